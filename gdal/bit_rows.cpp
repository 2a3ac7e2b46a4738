#include "gdal/bit_rows.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace irast_gdal {

namespace {

// For every byte value, the eight pixel bytes it stands for, leftmost first.
constexpr std::array<std::array<uint8_t, 8>, 256> MakeExpansionTable()
{
    std::array<std::array<uint8_t, 8>, 256> table{};
    for (int value = 0; value < 256; ++value)
        for (int bit = 0; bit < 8; ++bit)
            table[value][bit] = uint8_t((value >> (7 - bit)) & 1);
    return table;
}

constexpr std::array<std::array<uint8_t, 8>, 256> EXPANSION = MakeExpansionTable();

template <typename IsOn>
void Pack(size_t width, uint8_t* packed, IsOn isOn)
{
    size_t whole = width / 8;
    for (size_t i = 0; i < whole; ++i) {
        uint8_t byte = 0;
        for (size_t bit = 0; bit < 8; ++bit)
            byte = uint8_t(byte << 1 | (isOn(i * 8 + bit) ? 1 : 0));
        packed[i] = byte;
    }
    size_t rest = width % 8;
    if (rest != 0) {
        uint8_t byte = 0;
        for (size_t bit = 0; bit < rest; ++bit)
            byte |= uint8_t((isOn(whole * 8 + bit) ? 1 : 0) << (7 - bit));
        packed[whole] = byte;
    }
}

}  // namespace

void ExpandBitsToBytes(const uint8_t* packed, size_t first, size_t count, uint8_t* pixels)
{
    packed += first / 8;
    size_t lead = first % 8;
    if (lead != 0) {
        // The pixels of the first byte that lie at or after `first`.
        size_t take = std::min(count, 8 - lead);
        std::memcpy(pixels, EXPANSION[*packed++].data() + lead, take);
        pixels += take;
        count -= take;
    }
    size_t whole = count / 8;
    for (size_t i = 0; i < whole; ++i)
        std::memcpy(pixels + i * 8, EXPANSION[packed[i]].data(), 8);
    if (count % 8 != 0)
        std::memcpy(pixels + whole * 8, EXPANSION[packed[whole]].data(), count % 8);
}

void PackNonZeroBytes(const uint8_t* pixels, size_t width, uint8_t* packed)
{
    Pack(width, packed, [pixels](size_t x) { return pixels[x] != 0; });
}

void PackNonZeroDoubles(const double* pixels, size_t width, uint8_t* packed)
{
    // NaN is not 0, so it is on.
    Pack(width, packed, [pixels](size_t x) { return !(pixels[x] == 0.0); });
}

void PackNonZeroComplex(const double* pairs, size_t width, uint8_t* packed)
{
    Pack(width, packed, [pairs](size_t x) { return !(pairs[2 * x] == 0.0 && pairs[2 * x + 1] == 0.0); });
}

}  // namespace irast_gdal
