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

}  // namespace irast_gdal
