// The picture irast moves between formats: one bit per pixel, 1 = black.
#pragma once

#include <cstdint>
#include <vector>

#include "cli/status.h"

struct BilevelImage {
    int32_t width = 0;
    int32_t height = 0;
    uint32_t stride = 0;        // bytes per row: (width + 7) / 8
    std::vector<uint8_t> bits;  // rows top first, leftmost pixel in the top bit; 1 = black, padding 0
    int32_t dpi = 0;            // resolution in dots per inch; 0 when unknown
};

// Sizes `image` to width x height, all white. Refuses negative sizes and
// pictures too large to hold in this 32-bit process.
Status ResizeBilevel(BilevelImage* image, int64_t width, int64_t height);

inline uint8_t* BilevelRow(BilevelImage* image, int32_t y) { return image->bits.data() + size_t(y) * image->stride; }
inline const uint8_t* BilevelRow(const BilevelImage* image, int32_t y)
{
    return image->bits.data() + size_t(y) * image->stride;
}
inline bool BilevelPixel(const BilevelImage& image, int32_t x, int32_t y)
{
    return (BilevelRow(&image, y)[x >> 3] >> (7 - (x & 7))) & 1;
}
inline void SetBlack(BilevelImage* image, int32_t x, int32_t y)
{
    BilevelRow(image, y)[x >> 3] |= uint8_t(0x80 >> (x & 7));
}

// Clears the bits past the width in every row, so that pictures compare equal
// whatever a source left there.
void ClearPadding(BilevelImage* image);

// Whether a pixel of this colour becomes black at `threshold`: its luma, after
// compositing over white by its alpha, is below the threshold (0..256).
inline bool IsBlack(uint32_t red, uint32_t green, uint32_t blue, uint32_t alpha, int32_t threshold)
{
    uint32_t luma = (299 * red + 587 * green + 114 * blue + 500) / 1000;
    uint32_t over_white = (luma * alpha + 255 * (255 - alpha) + 127) / 255;
    return int32_t(over_white) < threshold;
}
