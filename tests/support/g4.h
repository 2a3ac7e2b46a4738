// Helpers for the Group 4 tests: an independent Group 4 path through
// libtiff's own file API (real TIFF files in a scratch directory), to check
// the codec against.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/bilevel_image.h"

// Headerless Group 4 data of `image` written by libtiff into a real TIFF file
// and read back as the raw strip. Fill order 2 stores the least significant
// bit first, fill order 1 the most significant.
std::vector<uint8_t> ReferenceGroup4Encode(const BilevelImage& image, uint16_t fillOrder = 2);

// Decodes headerless least-significant-bit-first Group 4 data with libtiff
// through a real TIFF file, scanline by scanline; false when libtiff fails.
bool ReferenceGroup4Decode(const std::vector<uint8_t>& data, int32_t width, int32_t height,
                           BilevelImage* image);

// The bytes with the bit order of each byte reversed.
std::vector<uint8_t> ReverseBitOrder(std::vector<uint8_t> bytes);
