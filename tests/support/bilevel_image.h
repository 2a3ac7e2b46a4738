// The one bi-level picture of the tests, the benchmarks, the fuzzers' seeds and
// the sample maker: packed rows of `stride` bytes, leftmost pixel in the most
// significant bit, 1 black (an on pixel), bits past the width 0. Plain data,
// sharing nothing with the code under test.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct BilevelImage {
    int32_t width = 0;
    int32_t height = 0;
    int32_t stride = 0;
    std::vector<uint8_t> bits;

    const uint8_t* Row(int32_t y) const { return bits.data() + size_t(y) * size_t(stride); }
    uint8_t* Row(int32_t y) { return bits.data() + size_t(y) * size_t(stride); }
    bool Black(int32_t x, int32_t y) const { return (Row(y)[x / 8] & (0x80 >> (x % 8))) != 0; }
    void SetBlack(int32_t x, int32_t y) { Row(y)[x / 8] |= uint8_t(0x80 >> (x % 8)); }
    uint64_t Pixels() const { return uint64_t(width) * uint64_t(height); }
};

// Bytes of a row of `width` pixels: packed, and padded to 4 bytes as the host pads its bitmaps.
int32_t PackedStride(int32_t width);
int32_t PaddedStride(int32_t width);

// A white image; `stride` 0 means PackedStride(width).
BilevelImage WhiteImage(int32_t width, int32_t height, int32_t stride = 0);

// An image from rows of '#' (black) and '.' (white).
BilevelImage ImageFromRows(const std::vector<std::string>& rows);

// `height` rows of `stride` bytes copied in, bits past the width cleared.
BilevelImage ImageFromBytes(const uint8_t* rows, int32_t width, int32_t height, int32_t stride);

// The same pixels with another stride (0: packed).
BilevelImage WithStride(const BilevelImage& image, int32_t stride);

// Pixels [x0, x1) of row y set to `black`; the caller keeps them inside the width.
void FillSpan(BilevelImage* image, int32_t y, int32_t x0, int32_t x1, bool black);

// Every pixel equal (bits past the width and the strides are not compared).
bool SamePixels(const BilevelImage& a, const BilevelImage& b);

// Where two images differ, in words ("" when their sizes and pixels agree).
std::string ImageDifference(const BilevelImage& expected, const BilevelImage& actual);

// Share of black pixels, 0 to 1.
double BlackFraction(const BilevelImage& image);

// Raw PBM (P4) of the image, and back; ReadPbm says why a file is not one.
std::vector<uint8_t> PbmBytes(const BilevelImage& image);
bool ReadPbm(const std::vector<uint8_t>& bytes, BilevelImage* image, std::string* error);
