// Adaptive run-length data areas: data types 29 (grey, one row of 8-bit
// samples a line) and 27 (RGB: each line three rows, all its red samples,
// then all green, then all blue). Each row is coded on its own as atoms: a
// signed count byte n, then for n of 1 to 127 n literal bytes, for n of -1 to
// -128 one byte repeated -n times; a count of 0 is refused. (Not PackBits,
// whose counts mean n + 1 literals and 1 - n repeats.) Rows come out as W
// bytes (grey) or W red, green, blue triples. Handed over in pieces of any
// size, the decoder resumes between any two bytes but a repeat's count and
// its value; its whole place is in the record.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/status.h"

namespace irast {

struct AdaptiveDecoder {
    uint32_t width;        // pixels per row
    uint32_t planes;       // colour rows a line: 1 (grey) or 3 (RGB)
    uint32_t plane;        // the colour row being decoded
    uint32_t position;     // samples of that colour row decoded so far
    uint32_t literalLeft;  // bytes of the current literal atom still to come
};

// Sets up a decoder for data type 27 or 29 (UnknownDataType otherwise) and
// rows of `width` pixels in buffers of `rowBufferBytes` bytes (width times 1 or
// 3 at least: RowTooNarrow otherwise).
Status StartAdaptiveDecoder(AdaptiveDecoder* decoder, uint16_t dataType, uint32_t width, size_t rowBufferBytes);

// Decodes atoms from `input` (`length` bytes) into `row` until:
// - RowReady: the row (every colour row of the line) is complete;
// - NeedInput: the input is used up; a repeat's count byte without its value
//   is not taken;
// - AtomCountZero: a count byte of 0 (not taken);
// - AtomPastRow: an atom passes the end of its colour row (not taken).
// `*used` is set to the bytes taken. Only width * planes bytes of `row` are
// written.
Status DecodeAdaptiveRow(AdaptiveDecoder* decoder, const uint8_t* input, size_t length, size_t* used,
                         uint8_t* row);

}  // namespace irast
