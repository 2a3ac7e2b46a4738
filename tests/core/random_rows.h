// Random pictures for the codec's differential tests, from fixed seeds:
// stretches of random length, so that one knob gives anything from noise to
// rows of one colour, and long stretches that need split runs.
#pragma once

#include <algorithm>
#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/run_length/format.h"
#include "tests/support/reference_codec.h"

struct Density {
    const char* name;
    uint32_t meanStretch;  // stretches of 1 to 2 * meanStretch pixels; 0: every pixel on its own
};

inline constexpr Density DENSITIES[] = {
    {"noise", 0}, {"fine", 3}, {"text", 24}, {"sparse", 700}, {"blank", 200000},
};

// Widths around the edges of bytes, words, 16-byte blocks and 16-bit runs.
inline constexpr uint32_t EDGE_WIDTHS[] = {0, 1, 7, 8, 31, 32, 33, 127, 128, 129, 65535, 65536, 70000};

// Rows enough for a few tens of thousands of pixels, at least two.
inline uint32_t HeightForWidth(uint32_t width)
{
    return std::clamp<uint32_t>(24000 / std::max<uint32_t>(width, 1), 2, 40);
}

// One row of `width` pixels in RowBytesForWidth(width) bytes. The bits past
// the width are 0, or random with `garbagePadding`.
inline std::vector<uint8_t> RandomRow(std::mt19937& random, uint32_t width, uint32_t meanStretch,
                                      bool garbagePadding)
{
    std::vector<uint8_t> row(irast::RowBytesForWidth(width), 0);
    bool on = random() & 1;
    for (uint32_t x = 0; x < width;) {
        uint32_t stretch = 1;
        if (meanStretch == 0)
            on = random() & 1;
        else
            stretch = 1 + random() % (2 * meanStretch);
        for (uint32_t end = std::min(width, x + stretch); x < end; ++x)
            if (on)
                row[x / 8] |= irast::PIXEL_MASKS[x % 8];
        on = !on;
    }
    if (garbagePadding && width % 8 != 0)
        row.back() |= uint8_t(random() & (0xFF >> (width % 8)));
    return row;
}

inline PixelRows RandomPicture(uint32_t seed, uint32_t width, uint32_t height, uint32_t meanStretch,
                               bool garbagePadding = false)
{
    std::mt19937 random(seed);
    PixelRows rows;
    for (uint32_t r = 0; r < height; ++r)
        rows.push_back(RandomRow(random, width, meanStretch, garbagePadding));
    return rows;
}

// The row with the bits past the width cleared (and, with `invert`, every
// pixel inverted).
inline std::vector<uint8_t> PixelsOnly(std::vector<uint8_t> row, uint32_t width, bool invert = false)
{
    if (invert)
        for (uint8_t& byte : row)
            byte = uint8_t(~byte);
    if (width % 8 != 0)
        row.back() &= uint8_t(0xFF << (8 - width % 8));
    return row;
}

// Where two lists of rows first differ, "" when they are equal: a short
// message instead of two printed pictures.
inline std::string FirstDifference(const PixelRows& got, const PixelRows& want)
{
    std::ostringstream out;
    for (size_t r = 0; r < std::min(got.size(), want.size()); ++r) {
        if (got[r].size() != want[r].size()) {
            out << "row " << r << ": " << got[r].size() << " bytes, want " << want[r].size();
            return out.str();
        }
        for (size_t b = 0; b < got[r].size(); ++b)
            if (got[r][b] != want[r][b]) {
                out << "row " << r << " byte " << b << ": 0x" << std::hex << int(got[r][b]) << ", want 0x"
                    << int(want[r][b]);
                return out.str();
            }
    }
    if (got.size() != want.size())
        out << got.size() << " rows, want " << want.size();
    return out.str();
}

// Where two byte strings first differ, "" when they are equal.
inline std::string FirstDifference(const std::vector<uint8_t>& got, const std::vector<uint8_t>& want)
{
    std::ostringstream out;
    for (size_t b = 0; b < std::min(got.size(), want.size()); ++b)
        if (got[b] != want[b]) {
            out << "byte " << b << ": 0x" << std::hex << int(got[b]) << ", want 0x" << int(want[b]);
            return out.str();
        }
    if (got.size() != want.size())
        out << got.size() << " bytes, want " << want.size();
    return out.str();
}
