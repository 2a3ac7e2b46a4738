#include "cli/pipeline/orientation.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <utility>

#include "cli/pipeline/rows.h"
#include "cli/pipeline/whole_picture.h"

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

namespace {
// The 8 x 8 bits of `x` turned over their diagonal: bit 7 - j of byte 7 - i
// (row i, column j, both counted from the top bit) goes to bit 7 - i of byte
// 7 - j. Each step swaps the off-diagonal halves of every 2 x 2, then 4 x 4,
// then the whole block's 4 x 4 quarters (Hacker's Delight, 7-3).
uint64_t TurnOver8x8(uint64_t x)
{
    uint64_t t = (x ^ (x >> 7)) & 0x00AA00AA00AA00AAull;
    x ^= t ^ (t << 7);
    t = (x ^ (x >> 14)) & 0x0000CCCC0000CCCCull;
    x ^= t ^ (t << 14);
    t = (x ^ (x >> 28)) & 0x00000000F0F0F0F0ull;
    x ^= t ^ (t << 28);
    return x;
}
}  // namespace

Status TransposedRows::Start(uint32_t storedWidth, uint32_t storedHeight, const Orientation& orientation)
{
    storedWidth_ = storedWidth;
    storedHeight_ = storedHeight;
    orientation_ = orientation;
    rowBytes_ = RowBytes(storedHeight);
    // A power of two, so that a band lies within a stored byte or covers whole ones.
    columns_ = 512;
    while (columns_ > 1 && uint64_t(columns_) * rowBytes_ > BAND_BYTES)
        columns_ /= 2;
    bandFirst_ = UINT32_MAX;
    try {
        band_.assign(std::max<size_t>(size_t(columns_) * rowBytes_, 1), 0);
    } catch (const std::bad_alloc&) {
        return Fail("out of memory for " + std::to_string(columns_) + " rows of " + std::to_string(storedHeight) +
                        " pixels",
                    CODE_NO_MEMORY);
    }
    return Ok();
}

void TransposedRows::MakeBand(const uint8_t* stored, size_t storedRowBytes, uint32_t first)
{
    bandFirst_ = first;
    std::fill(band_.begin(), band_.end(), 0);
    // The stored bytes that hold the band's columns, and which of each byte's
    // eight columns belong to it (all eight unless the band is narrower).
    size_t firstByte = first / 8;
    size_t lastByte = std::min<size_t>((uint64_t(first) + columns_ + 7) / 8, RowBytes(storedWidth_));
    unsigned firstBit = columns_ < 8 ? first % 8 : 0;
    unsigned bits = columns_ < 8 ? columns_ : 8;
    for (uint32_t r0 = 0; r0 < storedHeight_; r0 += 8) {
        unsigned rows = unsigned(std::min<uint32_t>(8, storedHeight_ - r0));
        const uint8_t* top = stored + size_t(r0) * storedRowBytes;
        for (size_t j = firstByte; j < lastByte; ++j) {
            // Stored byte j of rows r0 to r0 + 7, row r0 in the top byte; rows
            // past the height are white.
            uint64_t block = 0;
            for (unsigned i = 0; i < rows; ++i)
                block |= uint64_t(top[size_t(i) * storedRowBytes + j]) << (56 - 8 * i);
            if (block == 0)
                continue;  // the band starts white
            block = TurnOver8x8(block);
            // Now byte 7 - k is column 8j + k over those rows, row r0 in its top bit.
            for (unsigned k = firstBit; k < firstBit + bits; ++k) {
                uint8_t column = uint8_t(block >> (56 - 8 * k));
                band_[(j * 8 + k - first) * rowBytes_ + r0 / 8] = column;
            }
        }
    }
}

void TransposedRows::Row(const uint8_t* stored, size_t storedRowBytes, uint32_t y, uint8_t* row)
{
    uint32_t column = orientation_.bottomUp ? storedWidth_ - 1 - y : y;
    uint32_t first = column / columns_ * columns_;
    if (first != bandFirst_)
        MakeBand(stored, storedRowBytes, first);
    std::memcpy(row, band_.data() + size_t(column - first) * rowBytes_, rowBytes_);
    // Read bottom to top: pixel x is stored row storedHeight - 1 - x.
    if (orientation_.mirrored)
        MirrorRow(row, storedHeight_);
}

Orientation OrientationFromScanLineCode(uint8_t code)
{
    Orientation o;
    o.transposed = (code & 4) == 0;
    o.mirrored = (code & 1) != 0;
    o.bottomUp = (code & 2) != 0;
    return o;
}

OrientedSource::OrientedSource(std::unique_ptr<RowSource> stored, const Orientation& orientation)
    : stored_(std::move(stored)), orientation_(orientation)
{
    storedWidth_ = stored_->info.width;
    storedHeight_ = stored_->info.height;
    info = stored_->info;
    if (orientation_.transposed) {
        std::swap(info.width, info.height);
        std::swap(info.dpiX, info.dpiY);
    }
}

namespace {
// Bytes of one pixel of a kind wider than a bit; 0 for bi-level rows.
size_t PixelBytes(const PixelFormat& format)
{
    return format.Bilevel() ? 0 : size_t(format.samples) * (format.bits / 8);
}

// MirrorRow for pixels of `pixelBytes` bytes each.
void MirrorPixels(uint8_t* row, uint32_t width, size_t pixelBytes)
{
    for (uint32_t a = 0, b = width ? width - 1 : 0; a < b; ++a, --b)
        std::swap_ranges(row + size_t(a) * pixelBytes, row + size_t(a + 1) * pixelBytes, row + size_t(b) * pixelBytes);
}
}  // namespace

Status OrientedSource::Gather()
{
    gathered_ = true;
    const size_t pixelBytes = PixelBytes(stored_->info.format);
    const size_t rowBytes = RowBytes(stored_->info);
    const uint64_t bytes = uint64_t(rowBytes) * storedHeight_;
    if (bytes > WHOLE_PICTURE_LIMIT)
        return Fail("picture too large to turn upright whole (" + std::to_string(storedWidth_) + " x " +
                        std::to_string(storedHeight_) + " pixels: " + std::to_string(bytes >> 20) +
                        (pixelBytes ? " MiB" : " MiB at one bit a pixel") + "; irast holds at most " + std::to_string(WHOLE_PICTURE_LIMIT >> 20) +
                        " MiB; --orientation stored takes the rows as stored)",
                    CODE_NO_MEMORY);
    try {
        whole_.assign(size_t(bytes), 0);
    } catch (const std::bad_alloc&) {
        return Fail("out of memory for a picture of " + std::to_string(storedWidth_) + " x " +
                        std::to_string(storedHeight_) + " pixels",
                    CODE_NO_MEMORY);
    }
    if (orientation_.transposed && !pixelBytes) {
        Status status = transposed_.Start(storedWidth_, storedHeight_, orientation_);
        if (!status.ok)
            return status;
    }
    for (uint32_t r = 0; r < storedHeight_; ++r) {
        uint8_t* row = whole_.data() + size_t(r) * rowBytes;
        Status status = stored_->ReadRow(row);
        if (!status.ok)
            return status;
        if (orientation_.mirrored && !orientation_.transposed) {
            if (pixelBytes)
                MirrorPixels(row, storedWidth_, pixelBytes);
            else
                MirrorRow(row, storedWidth_);
        }
    }
    return Ok();
}

Status OrientedSource::ReadRow(uint8_t* row)
{
    const size_t pixelBytes = PixelBytes(info.format);
    if (RowsInStoredOrder(orientation_)) {
        Status status = stored_->ReadRow(row);
        if (status.ok && orientation_.mirrored) {
            if (pixelBytes)
                MirrorPixels(row, storedWidth_, pixelBytes);
            else
                MirrorRow(row, storedWidth_);
        }
        return status;
    }
    if (!gathered_)
        gatherFailure_ = Gather();
    if (!gatherFailure_.ok)
        return gatherFailure_;
    if (next_ >= info.height)
        return Fail("no rows left", CODE_FILE_FORMAT);
    const uint32_t y = next_++;
    const size_t rowBytes = RowBytes(storedWidth_, info.format);
    if (orientation_.transposed && pixelBytes) {
        // Pixels wider than a bit, one at a time as the orientation defines
        // them (TransposedRow's rule): row y is stored column y (from the
        // right bottom up), read down the stored rows (up them mirrored).
        const uint32_t column = orientation_.bottomUp ? storedWidth_ - 1 - y : y;
        for (uint32_t x = 0; x < storedHeight_; ++x) {
            const uint32_t storedRow = orientation_.mirrored ? storedHeight_ - 1 - x : x;
            std::memcpy(row + size_t(x) * pixelBytes,
                        whole_.data() + size_t(storedRow) * rowBytes + size_t(column) * pixelBytes, pixelBytes);
        }
    } else if (orientation_.transposed)
        transposed_.Row(whole_.data(), rowBytes, y, row);
    else
        std::memcpy(row, whole_.data() + size_t(storedHeight_ - 1 - y) * rowBytes, rowBytes);
    return Ok();
}
