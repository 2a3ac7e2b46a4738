// How grey and colour pixels become black or white.
#pragma once

#include <cstddef>
#include <cstdint>

#include "codec/tone.h"

// Whether a pixel of this colour becomes black at a threshold: the rule the
// plugin follows too.
using codec::IsBlack;

// The same for a colour whose alpha is associated (premultiplied, as
// libtiff's RGBA interface gives every pixel): over white each channel
// gains 255 - alpha, and so does the luma.
inline bool IsBlackPremultiplied(uint32_t red, uint32_t green, uint32_t blue, uint32_t alpha, int32_t threshold)
{
    uint32_t luma = (299 * red + 587 * green + 114 * blue + 500) / 1000;
    uint32_t overWhite = luma + 255 - alpha;
    return int32_t(overWhite > 255 ? 255 : overWhite) < threshold;
}

// What the two values of a bi-level source become: black has luma 0 and white
// 255, so black stays black unless the threshold is 0, and white turns black
// only at 256. Each is a whole byte, 0x00 (white) or 0xFF (black), so that a
// packed row converts a byte at a time: (bits & ifOne) | (~bits & ifZero).
struct BilevelMapping {
    uint8_t ifOne;
    uint8_t ifZero;
};

inline BilevelMapping MappingFor(bool oneIsBlack, int32_t threshold)
{
    bool blackStays = 0 < threshold;
    bool whiteTurns = 255 < threshold;
    return {uint8_t((oneIsBlack ? blackStays : whiteTurns) ? 0xFF : 0x00),
            uint8_t((oneIsBlack ? whiteTurns : blackStays) ? 0xFF : 0x00)};
}

inline void MapBilevelRow(const uint8_t* from, uint8_t* to, size_t bytes, BilevelMapping mapping)
{
    for (size_t i = 0; i < bytes; ++i)
        to[i] = uint8_t((from[i] & mapping.ifOne) | (~from[i] & mapping.ifZero));
}
