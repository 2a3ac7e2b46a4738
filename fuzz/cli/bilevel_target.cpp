// The bi-level conversion against its definition: a pixel is black when its
// luma (0.299 R + 0.587 G + 0.114 B, rounded) over white by its alpha is
// below the threshold; packed bi-level rows convert byte by byte exactly as
// their pixels would one by one.
#include <vector>

#include "cli/pipeline/threshold.h"
#include "fuzz/cli/cli_targets.h"

namespace {
// The definition, in whole numbers, with the compositing done on the luma as
// irast documents it.
bool BlackByDefinition(uint32_t r, uint32_t g, uint32_t b, uint32_t a, int32_t threshold)
{
    uint32_t luma = (299 * r + 587 * g + 114 * b + 500) / 1000;
    uint32_t overWhite = (luma * a + 255 * (255 - a) + 127) / 255;
    return int32_t(overWhite) < threshold;
}
}  // namespace

const char* FuzzCliBilevelTarget(const uint8_t* data, size_t size)
{
    if (size < 3)
        return nullptr;
    int32_t threshold = int32_t((data[0] | data[1] << 8) % 257);
    bool oneIsBlack = data[2] & 1;
    data += 3;
    size -= 3;
    // Colours: four bytes each; every threshold's answer grows with it.
    for (size_t i = 0; i + 4 <= size && i < 64; i += 4) {
        uint32_t r = data[i], g = data[i + 1], b = data[i + 2], a = data[i + 3];
        bool black = IsBlack(r, g, b, a, threshold);
        if (black != BlackByDefinition(r, g, b, a, threshold))
            return "IsBlack differs from its definition";
        if (black && threshold < 256 && !IsBlack(r, g, b, a, threshold + 1))
            return "a higher threshold made a black pixel white";
        if (IsBlack(r, g, b, 0, threshold) != (threshold > 255))
            return "a transparent pixel is not white";
        if (IsBlackPremultiplied(r, g, b, 255, threshold) != IsBlack(r, g, b, 255, threshold))
            return "an opaque associated colour differs from an unassociated one";
        // Associated colours are at most their alpha; over white they are as
        // light as the unassociated colour they come from, up to rounding.
        uint32_t pa = a, pr = (r * a + 127) / 255, pg = (g * a + 127) / 255, pb = (b * a + 127) / 255;
        if (IsBlackPremultiplied(pr, pg, pb, pa, threshold) && !IsBlack(r, g, b, a, threshold + 2) && threshold < 255)
            return "an associated colour is darker than its unassociated one";
    }
    // Packed rows.
    BilevelMapping mapping = MappingFor(oneIsBlack, threshold);
    std::vector<uint8_t> to(size);
    MapBilevelRow(data, to.data(), size, mapping);
    for (size_t bit = 0; bit < size * 8; ++bit) {
        bool one = (data[bit / 8] >> (7 - bit % 8)) & 1;
        uint32_t value = one == oneIsBlack ? 0 : 255;
        bool black = (to[bit / 8] >> (7 - bit % 8)) & 1;
        if (black != IsBlack(value, value, value, 255, threshold))
            return "MapBilevelRow differs from converting its pixels one by one";
    }
    return nullptr;
}
