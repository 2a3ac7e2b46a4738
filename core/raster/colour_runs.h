// Run-length colour data areas (data type 10): every line a four-word line
// header (u16 0x5900, u16 words to follow, u16 line number, u16 0) when the
// header's scannable flag is set, then pairs of u16 colour index and u16 run
// length that sum to the width; all little-endian. Rows come out as one
// 16-bit index a pixel, in the machine's byte order. Handed over in pieces of
// any size, the decoder resumes between any two pairs; its whole place is in
// the record.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/status.h"

namespace irast {

constexpr uint32_t COLOUR_LINE_HEADER_BYTES = 8;
constexpr uint32_t COLOUR_PAIR_BYTES = 4;

struct ColourRunDecoder {
    uint32_t width;      // pixels per row
    uint32_t position;   // pixels of the current row decoded so far
    uint32_t wordsLeft;  // words of the line's pairs still to come (scannable lines)
    bool scannable;      // every line begins with a line header
    bool inLine;         // the current line's header has been read
};

// Sets up a decoder for rows of `width` pixels in buffers of `rowBufferBytes`
// bytes (2 * width at least: RowTooNarrow otherwise).
Status StartColourRunDecoder(ColourRunDecoder* decoder, uint32_t width, size_t rowBufferBytes, bool scannable);

// Decodes from `input` (`length` bytes) into `row` until:
// - RowReady: the row is complete; with line headers, once the line's words
//   are used up (a pair of run 0 after the width is taken as part of it);
// - NeedInput: the input is used up but for less than a line header or a pair,
//   which is not taken;
// - RunPastWidth: a run passes the width;
// - LineLengthMismatch: a line header's words to follow is not 2 more than a
//   whole number of pairs, or its pairs end before the width.
// `*used` is set to the bytes taken. Line numbers and the fourth word are not
// checked (their meaning beyond order is not known). Only 2 * width bytes of
// `row` are written.
Status DecodeColourRunRow(ColourRunDecoder* decoder, const uint8_t* input, size_t length, size_t* used,
                          uint8_t* row);

}  // namespace irast
