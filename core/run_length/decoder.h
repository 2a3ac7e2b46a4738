// The run-length decoder: turns the data area of a data type 9 file, handed
// over in pieces of any size, into rows of 1-bit pixels in the caller's row
// buffer. It resumes between any two values, inside a row or a line header;
// its whole place is in the record.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/status.h"

namespace irast {

struct RunDecoder {
    uint32_t width;     // pixels per row; the caller may change it between calls
    uint32_t rowBytes;  // bytes of the caller's row buffer
    uint32_t position;  // pixels of the current row decoded so far
    int32_t lineState;  // LINE_STATE_RUN, or which line-header word comes next
    int32_t colour;     // colour of the run decoded last; COLOUR_ON at the start of a row
    bool scannable;     // every row begins with a four-word line header
    // Where the last row's runs were mostly long on runs; how the next row
    // starts is chosen by it, but rows are decoded alike either way. False in
    // a record made anew, as a caller that keeps only the fields above makes
    // it for every call.
    bool onAhead = false;
};

// Sets up a decoder for rows of `width` pixels in buffers of `rowBytes`
// bytes. RowTooNarrow (and the decoder unusable) when the buffer cannot hold
// the width; Ok otherwise.
Status StartRunDecoder(RunDecoder* decoder, uint32_t width, uint32_t rowBytes, bool scannable);

// Decodes values from `input` (`length` bytes) into `row` until:
// - RowReady: the row is complete in `row`; the decoder stands at the start of
//   the next row;
// - NeedInput: the input is used up (a trailing odd byte is not taken);
// - RunPastWidth: a run would pass the width; `row` holds the row so far;
// - RowTooNarrow: the width was changed to more than the row buffer holds, or
//   to less than the position already reached.
// `*used` is set to the bytes taken, always even. At the start of a row the
// row buffer may hold anything (the row before, say): the call writes all of
// the row's bytes. Inside a row it holds what the last call left there, and
// after every answer but RowTooNarrow the pixels decoded so far and 0 in every
// bit after them. Only the first RowBytesForWidth(width) bytes are written.
Status DecodeRunRow(RunDecoder* decoder, const uint8_t* input, size_t length, size_t* used, uint8_t* row);

}  // namespace irast
