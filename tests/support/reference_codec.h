// The literal reference codec for run-length data, for differential tests,
// the benchmarks' yardstick, the fuzzers' seeds and the sample maker: one
// value and one pixel at a time through the mask table, written from the
// definition of the data area (rows of alternating off and on runs, off first,
// each row closed by an off run that brings it to the width) and sharing no
// code with the codecs under test. Rows are 1 bit per pixel, leftmost pixel in
// the most significant bit, bit value 1 an on pixel.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tests/support/bilevel_image.h"

using PixelRows = std::vector<std::vector<uint8_t>>;

// --- The two loops everything else is made of

// Most bytes ReferenceEncodeRowInto writes for a row of `width` pixels: a run
// per pixel, a leading empty run, a closing one and the splits of stretches
// longer than a run holds.
size_t ReferenceRowBound(int32_t width);

// Runs of one row, read pixel by pixel from pixel 0, written to `out` as
// little-endian 16-bit values; returns the bytes written. The first run counts
// pixels equal to `startColour` (0 or 1) and runs alternate; a row whose last
// stretch is of the other value ends with a run of 0; a stretch longer than
// 65535 becomes runs of 65535 with runs of 0 between them. A width of 0 or
// less is the single run 0, and the row is then not read.
size_t ReferenceEncodeRowInto(const uint8_t* row, int32_t width, uint8_t* out, int32_t startColour = 0);

using ReferenceRowSink = void (*)(void* context, const uint8_t* row, int32_t rowIndex);

// Decodes a data area into `height` rows of `width` pixels, building each in
// `row` (`rowBytes` bytes, cleared before every row) and handing it to `sink`.
// With `scannable` every row opens with four words that are skipped unread.
// Returns 1 once `height` rows are complete, -9 for a run that passes the
// width or a data area that ends before the last row.
int32_t ReferenceDecodeInto(const uint8_t* data, size_t size, int32_t width, int32_t height,
                            bool scannable, uint8_t* row, size_t rowBytes, ReferenceRowSink sink,
                            void* context);

// --- Whole data areas

enum class LineHeaderWords {
    // 0x5900, 0xFFFF, the row number, 0xFFFE: values beyond any width, which a
    // reader must skip unread.
    Unread,
    // 0x5900, the words after this one (the row's runs + 2), the line number, 0:
    // as files made by other programs have them.
    Counted,
};

struct ReferenceEncodeOptions {
    // Four words before every row.
    bool lineHeaders = false;
    // Not 0: runs are split at random into a, 0, b (same pixels, more values).
    uint32_t splitSeed = 0;
    LineHeaderWords words = LineHeaderWords::Unread;
    uint16_t firstLineNumber = 0;  // the line number of row 0
};

// Encodes rows (at least (width + 7) / 8 bytes each) as a data area.
std::vector<uint8_t> ReferenceEncodeRuns(const PixelRows& rows, int32_t width,
                                         const ReferenceEncodeOptions& options = {});
std::vector<uint8_t> ReferenceEncode(const BilevelImage& image, const ReferenceEncodeOptions& options = {});

// Decodes a whole data area into `height` rows of `stride` bytes (`rows`
// receives every completed row). Returns as ReferenceDecodeInto.
int32_t ReferenceDecodeRuns(const std::vector<uint8_t>& data, int32_t width, int32_t height,
                            uint32_t stride, bool scannable, PixelRows* rows);
// The same into an image (`stride` 0: packed rows).
int32_t ReferenceDecode(const std::vector<uint8_t>& data, int32_t width, int32_t height, bool scannable,
                        BilevelImage* image, int32_t stride = 0);

// The runs of one row as values (see ReferenceEncodeRowInto).
std::vector<uint16_t> ReferenceEncodeRow(const uint8_t* row, int32_t width, int32_t startColour);
