// The fax codec stand-in: CCITT Group 4 (T.6) on libtiff, for headerless data
// stored least-significant bit first, white 0 and black 1.
#pragma once

#include <cstdint>
#include <vector>

// Decodes `size` bytes into `height` rows of `stride` bytes (1 bit per pixel,
// most significant bit leftmost, bits past the width 0). 1 on success; a
// negative result for corrupt or truncated data. Prints nothing.
int32_t faxDecodeGroup4(const uint8_t* data, int32_t size, int32_t width, int32_t height,
                        uint8_t* rows, int32_t stride);

// Encodes `height` rows of `stride` bytes (1 = black) as headerless Group 4.
// 1 on success, negative on failure.
int32_t faxEncodeGroup4(const uint8_t* rows, int32_t width, int32_t height, int32_t stride,
                        std::vector<uint8_t>* out);
