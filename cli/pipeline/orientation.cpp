#include "cli/pipeline/orientation.h"

#include <cstring>
#include <utility>

#include "cli/pipeline/rows.h"

namespace {
// Each byte with its bits in the opposite order.
constexpr struct ReversedBytes {
    uint8_t value[256];
    constexpr ReversedBytes() : value()
    {
        for (int b = 0; b < 256; ++b) {
            int reversed = 0;
            for (int bit = 0; bit < 8; ++bit)
                reversed |= ((b >> bit) & 1) << (7 - bit);
            value[b] = uint8_t(reversed);
        }
    }
} REVERSED;
}  // namespace

bool OrientationFromTag(uint16_t tag, Orientation* orientation)
{
    if (tag < 1 || tag > 8)
        return false;
    orientation->transposed = tag >= 5;
    orientation->mirrored = tag == 2 || tag == 3 || tag == 6 || tag == 7;
    orientation->bottomUp = tag == 3 || tag == 4 || tag == 7 || tag == 8;
    return true;
}

void MirrorRow(uint8_t* row, uint32_t width)
{
    size_t bytes = RowBytes(width);
    if (bytes == 0)
        return;
    // Reversing the bytes and the bits in each reverses the whole row of
    // bytes * 8 pixels, so the padding comes first: the row is then moved
    // left by the padding, which brings pixel width - 1 to position 0 and
    // leaves zeros past the width.
    for (size_t i = 0, j = bytes - 1; i < j; ++i, --j)
        std::swap(row[i], row[j]);
    for (size_t i = 0; i < bytes; ++i)
        row[i] = REVERSED.value[row[i]];
    unsigned padding = unsigned(bytes * 8 - width);
    if (padding == 0)
        return;
    for (size_t i = 0; i + 1 < bytes; ++i)
        row[i] = uint8_t(row[i] << padding | row[i + 1] >> (8 - padding));
    row[bytes - 1] = uint8_t(row[bytes - 1] << padding);
}

void TransposedRow(const uint8_t* stored, size_t storedRowBytes, uint32_t storedWidth, uint32_t storedHeight,
                   const Orientation& orientation, uint32_t y, uint8_t* row)
{
    // Pixel x of the picture's row y is the stored pixel in column c of
    // stored row r: the column is fixed by y, the rows run with x.
    uint32_t column = orientation.bottomUp ? storedWidth - 1 - y : y;
    const uint8_t* byte = stored + column / 8;
    unsigned shift = 7 - column % 8;
    std::memset(row, 0, RowBytes(storedHeight));
    for (uint32_t x = 0; x < storedHeight; ++x) {
        uint32_t r = orientation.mirrored ? storedHeight - 1 - x : x;
        if ((byte[size_t(r) * storedRowBytes] >> shift) & 1)
            row[x >> 3] |= uint8_t(0x80 >> (x & 7));
    }
}
