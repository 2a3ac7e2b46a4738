// A literal reference codec for run-length data, for differential tests: one
// value and one pixel at a time, written for clarity and sharing no code with
// the filter. Rows are 1 bit per pixel, leftmost pixel in the most significant
// bit, bit value 1 an on pixel.
#pragma once

#include <cstdint>
#include <vector>

using PixelRows = std::vector<std::vector<uint8_t>>;

// Decodes a whole data area into `height` rows of `stride` bytes (`rows` receives
// every completed row). Returns 1 once `height` rows are complete, -9 for a run
// that passes the width or a data area that ends before the last row.
int32_t ReferenceDecodeRuns(const std::vector<uint8_t>& data, int32_t width, int32_t height,
                            uint32_t stride, bool scannable, PixelRows* rows);

struct ReferenceEncodeOptions {
    // Four words before every row: 0x5900, 0xFFFF, the row number, 0xFFFE
    // (values beyond any width, which a reader must skip unread).
    bool lineHeaders = false;
    // Not 0: runs are split at random into a, 0, b (same pixels, more values).
    uint32_t splitSeed = 0;
};

// Encodes rows (at least (width + 7) / 8 bytes each) as run-length data: every
// row its maximal stretches, off first, a zero-length off run closing a row that
// ends on; a stretch longer than 65535 pixels becomes runs of 65535 with zero-
// length runs of the other colour between them.
std::vector<uint8_t> ReferenceEncodeRuns(const PixelRows& rows, int32_t width,
                                         const ReferenceEncodeOptions& options = {});

// Runs of one row as the encoder defines them, read pixel by pixel through the
// mask table from pixel 0: the first run counts pixels equal to `startColour`
// (0 or 1) and runs alternate; a row whose last stretch is of the other value
// ends with a run of 0; a stretch longer than 65535 becomes runs of 65535 with
// runs of 0 between them. A width of 0 or less is the single run 0, and the row
// is then not read. Reads only pixels 0 to width - 1.
std::vector<uint16_t> ReferenceEncodeRow(const uint8_t* row, int32_t width, int32_t startColour);
