// Uncompressed data areas: data types 2 (8-bit), 3 (16-bit), 4 (32-bit),
// 5 (32-bit floating point), 6 (64-bit floating point) and 28 (RGB). Lines in
// stored order, no padding, no line headers; samples little-endian in the
// file. Rows come out in the machine's own byte order, so that a row can be
// read as an array of uint16_t, uint32_t, float or double by memcpy; RGB as
// the file's red, green, blue bytes. Handed over in pieces of any size, the
// decoder resumes between any two samples; its whole place is in the record.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/status.h"

namespace irast {

struct UncompressedDecoder {
    uint32_t width;            // pixels per row
    uint32_t sampleBytes;      // bytes of one sample: 1, 2, 4 or 8
    uint32_t samplesPerPixel;  // 3 for RGB, else 1
    uint64_t rowBytes;         // bytes of one row, in the file and in the row buffer
    uint64_t position;         // bytes of the current row decoded so far
};

// Bytes of one row of `width` pixels of an uncompressed data type; 0 for
// another data type.
uint64_t UncompressedRowBytes(uint16_t dataType, uint32_t width);

// Sets up a decoder for rows of `width` pixels in buffers of `rowBufferBytes`
// bytes. UnknownDataType for a data type that is not uncompressed;
// RowTooNarrow when the buffer cannot hold a row; Ok otherwise.
Status StartUncompressedDecoder(UncompressedDecoder* decoder, uint16_t dataType, uint32_t width,
                                size_t rowBufferBytes);

// Decodes samples from `input` (`length` bytes) into `row` until:
// - RowReady: the row is complete; the decoder stands at the next row;
// - NeedInput: the input is used up, but for fewer bytes than one sample,
//   which are not taken.
// `*used` is set to the bytes taken, always whole samples. Only the row's
// `rowBytes` bytes are written. A data area may be longer than its rows:
// what follows the last row is never examined.
Status DecodeUncompressedRow(UncompressedDecoder* decoder, const uint8_t* input, size_t length, size_t* used,
                             uint8_t* row);

}  // namespace irast
