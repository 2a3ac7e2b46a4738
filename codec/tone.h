// The one rule by which irast and the plugin make a colour black or white.
#pragma once

#include <cstdint>

namespace codec {

// Whether a pixel of this colour (0..255 a channel) becomes black at
// `threshold`: its luma, after compositing over white by its alpha, is below
// the threshold (0..256).
inline bool IsBlack(uint32_t red, uint32_t green, uint32_t blue, uint32_t alpha, int32_t threshold)
{
    uint32_t luma = (299 * red + 587 * green + 114 * blue + 500) / 1000;
    uint32_t overWhite = (luma * alpha + 255 * (255 - alpha) + 127) / 255;
    return int32_t(overWhite) < threshold;
}

}  // namespace codec
