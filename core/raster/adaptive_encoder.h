// The adaptive run-length encoder: rows of data type 29 (grey, W samples) or
// 27 (RGB, W red, green, blue triples, coded as three rows of their own: all
// red, then all green, then all blue) become atoms the decoder in adaptive.h
// reads back: a count byte n of 1 to 127 and n literal bytes, or -2 to -128
// and one byte repeated -n times. Every stretch of three or more equal
// samples is a repeat (at most 128 an atom, a rest of one or two joining the
// next literal), everything else literals of at most 127 samples, so that no
// literal holds three equal samples in a row and no count of 0 or -1 is
// written, as files seen elsewhere are coded.
//
// The coded bytes go into the caller's output buffer; when it fills before the
// row is coded, the caller hands over a new one with the same row and coding
// resumes at the byte where it stopped: its whole place is in the record.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/status.h"

namespace irast {

struct AdaptiveEncoder {
    uint32_t width;        // pixels per row
    uint32_t planes;       // colour rows a line: 1 (grey) or 3 (RGB)
    uint32_t plane;        // the colour row being coded
    uint32_t position;     // samples of that colour row coded (or planned into the atom) before the atom
    uint32_t atomLength;   // samples of the atom being written; 0 when none is planned
    bool atomRepeat;       // the atom is a repeat (else a literal)
    uint32_t atomWritten;  // bytes of the atom written so far, its count byte first
};

// The most bytes one row of `width` pixels codes to, per colour row: every
// 127 samples a count byte more than the samples.
constexpr uint64_t AdaptivePlaneBytesMax(uint32_t width)
{
    return uint64_t(width) + (uint64_t(width) + 126) / 127;
}

// Sets up an encoder for data type 27 or 29 (UnknownDataType otherwise) and
// rows of `width` pixels.
Status StartAdaptiveEncoder(AdaptiveEncoder* encoder, uint16_t dataType, uint32_t width);

// Codes `row` (width bytes for grey, width red, green, blue triples for RGB;
// only read) into `output` (`capacity` bytes), `*written` set to the bytes put
// there:
// - Ok: the row's coding is complete;
// - BufferTooSmall: the output is full (`*written` is `capacity`) before the
//   row's end; call again with the same row and more room.
Status EncodeAdaptiveRow(AdaptiveEncoder* encoder, const uint8_t* row, uint8_t* output, size_t capacity,
                         size_t* written);

}  // namespace irast
