// Conversions between the core's packed rows (1 bit per pixel, leftmost pixel
// in the top bit) and GDAL's byte rows (one byte per pixel, 0 or 1).
#pragma once

#include <cstddef>
#include <cstdint>

namespace irast_gdal {

// Writes `count` bytes to `pixels`, each 0 or 1: the pixels of the packed row
// from pixel `first` on.
void ExpandBitsToBytes(const uint8_t* packed, size_t first, size_t count, uint8_t* pixels);

// Packs `width` values into a row of RowBytesForWidth(width) bytes: a value
// other than 0 is an on pixel (bit 1). Bits past the width are 0.
void PackNonZeroBytes(const uint8_t* pixels, size_t width, uint8_t* packed);
void PackNonZeroDoubles(const double* pixels, size_t width, uint8_t* packed);
// Complex values as (real, imaginary) pairs: on unless both parts are 0.
void PackNonZeroComplex(const double* pairs, size_t width, uint8_t* packed);

}  // namespace irast_gdal
