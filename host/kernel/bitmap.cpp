// The stand-in's bitmaps and the kernel's bitmap services.
#include "host/kernel/bitmap.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "filter/abi/record_fields.h"
#include "host/kernel/service_support.h"

namespace {

constexpr int32_t ROW_ORDER_TOP_DOWN = 1;
constexpr int32_t ROW_ORDER_BOTTOM_UP = 2;
constexpr int32_t PALETTE_ENTRIES = 256;
constexpr int32_t PALETTE_ENTRY_SIZE = 4;

// Bitmaps are told apart by their first field, as the host's are.
std::atomic<uint32_t> nextBitmapId{0x4D420001};

// Storage bytes for a layout, or -1 when it does not fit 32 bits (or this
// process's address space).
int64_t StorageSize(int32_t width, int32_t height, int32_t bitsPerPixel, int32_t* bytesPerLine)
{
    if (height < 0)
        return -1;
    int32_t perLine = hostBytesPerLine(width, bitsPerPixel);
    if (perLine < 0)
        return -1;
    int64_t size = int64_t(perLine) * height;
    if (size > int64_t(UINT32_MAX) || uint64_t(size) > uint64_t(SIZE_MAX))
        return -1;
    *bytesPerLine = perLine;
    return size;
}

// Zeroed storage for `size` bytes; null (and no error) for 0 bytes.
bool NewStorage(int64_t size, uint8_t** pixels)
{
    *pixels = nullptr;
    if (size == 0)
        return true;
    *pixels = static_cast<uint8_t*>(std::calloc(size_t(size), 1));
    return *pixels != nullptr;
}

void SetPaletteEntry(HostBitmap* bitmap, int32_t index, uint8_t red, uint8_t green, uint8_t blue)
{
    bitmap->palette[index][0] = red;
    bitmap->palette[index][1] = green;
    bitmap->palette[index][2] = blue;
    bitmap->palette[index][3] = 0;
}

void SetDefaultPalette(HostBitmap* bitmap)
{
    if (bitmap->bitsPerPixel == 1) {
        SetPaletteEntry(bitmap, 0, 255, 255, 255);
        SetPaletteEntry(bitmap, 1, 0, 0, 0);
        bitmap->paletteCount = 2;
        return;
    }
    for (int32_t i = 0; i < PALETTE_ENTRIES; ++i)
        SetPaletteEntry(bitmap, i, uint8_t(i), uint8_t(i), uint8_t(i));
    bitmap->paletteCount = PALETTE_ENTRIES;
}

void ReverseStorageRows(HostBitmap* bitmap)
{
    for (int32_t top = 0, bottom = bitmap->height - 1; top < bottom; ++top, --bottom) {
        uint8_t* a = hostBitmapStorageRow(bitmap, top);
        uint8_t* b = hostBitmapStorageRow(bitmap, bottom);
        std::swap_ranges(a, a + bitmap->bytesPerLine, b);
    }
}

}  // namespace

extern "C" {

int32_t hostBytesPerLine(int32_t width, int32_t bitsPerPixel)
{
    if (width < 0 || bitsPerPixel <= 0)
        return -1;
    int64_t bytes = (int64_t(width) * bitsPerPixel + 31) / 32 * 4;
    return bytes > INT32_MAX ? -1 : int32_t(bytes);
}

HostBitmap* hostCreateBitmap(int32_t width, int32_t height, int32_t bitsPerPixel)
{
    if (bitsPerPixel != 1 && bitsPerPixel != 8)
        return nullptr;
    int32_t bytesPerLine = 0;
    int64_t size = StorageSize(width, height, bitsPerPixel, &bytesPerLine);
    if (size < 0)
        return nullptr;
    auto* bitmap = static_cast<HostBitmap*>(std::calloc(1, sizeof(HostBitmap)));
    if (!bitmap)
        return nullptr;
    if (!NewStorage(size, &bitmap->pixels)) {
        std::free(bitmap);
        return nullptr;
    }
    bitmap->firstField = nextBitmapId.fetch_add(1);
    bitmap->width = width;
    bitmap->height = height;
    bitmap->bytesPerLine = bytesPerLine;
    bitmap->rowOrder = ROW_ORDER_TOP_DOWN;
    bitmap->bitsPerPixel = bitsPerPixel;
    SetDefaultPalette(bitmap);
    hostCountAllocation(+1);
    return bitmap;
}

void hostDestroyBitmap(HostBitmap* bitmap)
{
    if (!bitmap)
        return;
    std::free(bitmap->pixels);
    std::free(bitmap);
    hostCountAllocation(-1);
}

int32_t hostResizeBitmap(HostBitmap* bitmap, int32_t width, int32_t height)
{
    if (!bitmap)
        return -1;
    int32_t bytesPerLine = 0;
    int64_t size = StorageSize(width, height, bitmap->bitsPerPixel, &bytesPerLine);
    uint8_t* pixels = nullptr;
    if (size < 0 || !NewStorage(size, &pixels))
        return -1;
    std::free(bitmap->pixels);
    bitmap->pixels = pixels;
    bitmap->width = width;
    bitmap->height = height;
    bitmap->bytesPerLine = bytesPerLine;
    return 1;
}

uint8_t* hostBitmapStorageRow(HostBitmap* bitmap, int32_t storageRow)
{
    if (!bitmap || !bitmap->pixels || storageRow < 0 || storageRow >= bitmap->height)
        return nullptr;
    return bitmap->pixels + size_t(storageRow) * size_t(bitmap->bytesPerLine);
}

uint8_t* hostBitmapRow(HostBitmap* bitmap, int32_t row)
{
    if (!bitmap || row < 0 || row >= bitmap->height)
        return nullptr;
    int32_t storageRow = bitmap->rowOrder == ROW_ORDER_BOTTOM_UP ? bitmap->height - 1 - row : row;
    return hostBitmapStorageRow(bitmap, storageRow);
}

// Copies up to 256 entries; 1, or -1 for a null bitmap, a negative count or
// missing entries.
int32_t IRAST_CALL kernelSetPalette(void* bitmap, const void* entries, int32_t count)  // 126
{
    ServiceFault fault = CheckServiceFault(ORDINAL_SET_PALETTE, -1);
    int32_t result = fault.failResult;
    if (!fault.fail) {
        result = -1;
        if (bitmap && count >= 0 && (entries || count == 0)) {
            auto* target = static_cast<HostBitmap*>(bitmap);
            int32_t kept = std::min(count, PALETTE_ENTRIES);
            if (kept > 0)
                std::memcpy(target->palette, entries, size_t(kept) * PALETTE_ENTRY_SIZE);
            target->paletteCount = kept;
            result = 1;
        }
    }
    return LogServiceCall(ORDINAL_SET_PALETTE,
                          {PointerValue(bitmap), PointerValue(entries), uint32_t(count)}, result);
}

int32_t IRAST_CALL kernelBeginRowAccess(void* bitmap)  // 100
{
    ServiceFault fault = CheckServiceFault(ORDINAL_BEGIN_ROW_ACCESS, -1);
    int32_t result = fault.failResult;
    if (!fault.fail) {
        result = -1;
        if (bitmap) {
            ++static_cast<HostBitmap*>(bitmap)->rowAccessDepth;
            result = 1;
        }
    }
    return LogServiceCall(ORDINAL_BEGIN_ROW_ACCESS, {PointerValue(bitmap)}, result);
}

// Copies `bytes` bytes of the row, at most one row's worth; 1, or -1 for a
// null bitmap or buffer, a row outside the bitmap or a negative count.
int32_t IRAST_CALL kernelGetRow(void* bitmap, void* buffer, int32_t row, int32_t bytes)  // 129
{
    ServiceFault fault = CheckServiceFault(ORDINAL_GET_ROW, -1);
    int32_t result = fault.failResult;
    if (!fault.fail) {
        result = -1;
        auto* source = static_cast<HostBitmap*>(bitmap);
        if (source && buffer && bytes >= 0 && row >= 0 && row < source->height) {
            int32_t copied = std::min(bytes, source->bytesPerLine);
            const uint8_t* pixels = hostBitmapRow(source, row);
            if (copied > 0 && pixels)
                std::memcpy(buffer, pixels, size_t(copied));
            result = 1;
        }
    }
    return LogServiceCall(ORDINAL_GET_ROW,
                          {PointerValue(bitmap), PointerValue(buffer), uint32_t(row), uint32_t(bytes)},
                          result);
}

// 1, or -1 for a null bitmap or an end without a matching begin.
int32_t IRAST_CALL kernelEndRowAccess(void* bitmap)  // 141
{
    ServiceFault fault = CheckServiceFault(ORDINAL_END_ROW_ACCESS, -1);
    int32_t result = fault.failResult;
    if (!fault.fail) {
        result = -1;
        auto* target = static_cast<HostBitmap*>(bitmap);
        if (target && target->rowAccessDepth > 0) {
            --target->rowAccessDepth;
            result = 1;
        }
    }
    return LogServiceCall(ORDINAL_END_ROW_ACCESS, {PointerValue(bitmap)}, result);
}

// Brings the storage to row-order code 1 (row 0 on top): bottom-up storage is
// reversed, any other code is taken as top-down already. Only code 1 can be
// asked for. 1, or -1 for a null bitmap, a first field that is not this
// bitmap's, or another wanted code; the bitmap is then left as it was.
int32_t IRAST_CALL kernelSetRowOrder(int32_t zero, void* bitmap, uint32_t firstField,
                                     int32_t wantedCode)  // 221
{
    ServiceFault fault = CheckServiceFault(ORDINAL_SET_ROW_ORDER, -1);
    int32_t result = fault.failResult;
    if (!fault.fail) {
        result = -1;
        auto* target = static_cast<HostBitmap*>(bitmap);
        if (target && target->firstField == firstField && wantedCode == ROW_ORDER_TOP_DOWN) {
            if (target->rowOrder == ROW_ORDER_BOTTOM_UP)
                ReverseStorageRows(target);
            target->rowOrder = ROW_ORDER_TOP_DOWN;
            result = 1;
        }
    }
    return LogServiceCall(ORDINAL_SET_ROW_ORDER,
                          {uint32_t(zero), PointerValue(bitmap), firstField, uint32_t(wantedCode)},
                          result);
}

}  // extern "C"
