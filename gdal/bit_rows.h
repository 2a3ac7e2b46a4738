// From the core's packed rows (1 bit per pixel, leftmost pixel in the top
// bit) to GDAL's byte rows (one byte per pixel, 0 or 1).
#pragma once

#include <cstddef>
#include <cstdint>

namespace irast_gdal {

// Writes `count` bytes to `pixels`, each 0 or 1: the pixels of the packed row
// from pixel `first` on.
void ExpandBitsToBytes(const uint8_t* packed, size_t first, size_t count, uint8_t* pixels);

}  // namespace irast_gdal
