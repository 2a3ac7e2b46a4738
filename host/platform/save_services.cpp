// The host's side of a save: the request builder and the save preparation,
// save row and save cleanup services.
//
// The preparation leaves two things for the filter: in the first preparation
// value a converted bitmap (1 bit per pixel, row order 1: the source itself
// when it already is one, otherwise a converted copy), and in the second a palette record allocated through the kernel's
// allocation service: an 8-byte header (entry count, entry size) and then the
// converted bitmap's two entries, red, green, blue, 0. The third value is not
// used. The cleanup releases what it made and zeroes the values.
#include <cstring>

#include "filter/abi/record_fields.h"
#include "host/kernel/service_support.h"
#include "host/platform/save_services.h"

namespace {

constexpr int32_t BILEVEL_ENTRIES = 2;
constexpr int32_t PALETTE_ENTRY_SIZE = 4;
constexpr uint32_t PALETTE_RECORD_COUNT = 0;
constexpr uint32_t PALETTE_RECORD_ENTRY_SIZE = 4;
// Grey levels below this are black (bit 1) in the converted bitmap.
constexpr int32_t GREY_THRESHOLD = 128;

HostBitmap* BitmapAt(uint32_t value)
{
    return reinterpret_cast<HostBitmap*>(uintptr_t(value));
}

// Mask of the pixels of the last byte of a row that lie inside the width.
uint8_t LastByteMask(int32_t width)
{
    int32_t used = width % 8;
    return used == 0 ? 0xFF : uint8_t(0xFF << (8 - used));
}

// Grey level of an 8-bit pixel, through its palette entry (Rec. 601 weights,
// which give the value itself for a grey ramp).
int32_t GreyLevel(const HostBitmap* source, uint8_t value)
{
    if (value >= source->paletteCount)
        return value;
    const uint8_t* entry = source->palette[value];
    return (entry[0] * 77 + entry[1] * 150 + entry[2] * 29) >> 8;
}

void CopyBilevelRows(HostBitmap* source, HostBitmap* converted)
{
    int32_t rowBytes = (converted->width + 7) / 8;
    if (rowBytes == 0)
        return;
    for (int32_t y = 0; y < converted->height; ++y) {
        uint8_t* to = hostBitmapRow(converted, y);
        std::memcpy(to, hostBitmapRow(source, y), size_t(rowBytes));
        to[rowBytes - 1] &= LastByteMask(converted->width);
    }
    std::memcpy(converted->palette, source->palette, size_t(BILEVEL_ENTRIES) * PALETTE_ENTRY_SIZE);
}

void ThresholdGreyRows(HostBitmap* source, HostBitmap* converted)
{
    for (int32_t y = 0; y < converted->height; ++y) {
        const uint8_t* from = hostBitmapRow(source, y);
        uint8_t* to = hostBitmapRow(converted, y);
        for (int32_t x = 0; x < converted->width; ++x) {
            if (GreyLevel(source, from[x]) < GREY_THRESHOLD)
                to[x / 8] |= uint8_t(0x80 >> (x % 8));
        }
    }
    // hostCreateBitmap left the converted palette white, black.
}

// The converted bitmap of a 1- or 8-bit source, or null. A top-down 1-bit
// source is its own view: copying it would cost a pass over the whole image.
HostBitmap* ConvertSource(HostBitmap* source)
{
    if (source->bitsPerPixel != 1 && source->bitsPerPixel != 8)
        return nullptr;
    if (source->bitsPerPixel == 1 && source->rowOrder == 1)
        return source;
    HostBitmap* converted = hostCreateBitmap(source->width, source->height, 1);
    if (!converted)
        return nullptr;
    converted->resolutionDpi = source->resolutionDpi;
    if (source->bitsPerPixel == 1)
        CopyBilevelRows(source, converted);
    else
        ThresholdGreyRows(source, converted);
    return converted;
}

uint8_t* NewPaletteRecord(const HostBitmap* converted)
{
    uint32_t size = PALETTE_RECORD_FIRST_ENTRY + BILEVEL_ENTRIES * PALETTE_ENTRY_SIZE;
    auto* record = static_cast<uint8_t*>(kernelAlloc(size));
    if (!record)
        return nullptr;
    WriteField(record, PALETTE_RECORD_COUNT, BILEVEL_ENTRIES);
    WriteField(record, PALETTE_RECORD_ENTRY_SIZE, PALETTE_ENTRY_SIZE);
    for (int32_t i = 0; i < BILEVEL_ENTRIES; ++i) {
        uint8_t* entry = record + PALETTE_RECORD_FIRST_ENTRY + i * PALETTE_ENTRY_SIZE;
        std::memcpy(entry, converted->palette[i], 3);
        entry[3] = 0;
    }
    return record;
}

uint32_t FunctionValue(void* function)
{
    return uint32_t(reinterpret_cast<uintptr_t>(function));
}

}  // namespace

extern "C" {

// 1, or -1 (a null source or value address, a source that is neither 1 nor 8
// bits per pixel, memory short); on failure nothing is left allocated and the
// values are unchanged.
int32_t IRAST_CALL hostSavePrepare(void* source, uint32_t* prep1, int32_t bitsPerPixel,
                                   uint32_t* prep3, void* rowBuffer, int32_t one, uint32_t option2,
                                   uint32_t option3, uint32_t* prep2)
{
    ServiceFault fault = CheckServiceFault(SERVICE_SAVE_PREPARE, -1);
    int32_t result = fault.failResult;
    if (!fault.fail) {
        result = -1;
        HostBitmap* converted =
            source && prep1 && prep2 ? ConvertSource(static_cast<HostBitmap*>(source)) : nullptr;
        uint8_t* record = converted ? NewPaletteRecord(converted) : nullptr;
        if (record) {
            *prep1 = PointerValue(converted);
            *prep2 = PointerValue(record);
            result = 1;
        } else if (converted != source) {
            hostDestroyBitmap(converted);
        }
    }
    return LogServiceCall(SERVICE_SAVE_PREPARE,
                          {PointerValue(source), PointerValue(prep1), uint32_t(bitsPerPixel),
                           PointerValue(prep3), PointerValue(rowBuffer), uint32_t(one), option2,
                           option3, PointerValue(prep2)},
                          result);
}

// Releases what the values hold and zeroes them; values of 0 (or null
// addresses) are left alone, so a second call does nothing. 1. Told to fail,
// it still releases (its caller ignores the result and cannot retry), so the
// live counts show only what the caller leaked.
int32_t IRAST_CALL hostSaveCleanup(void* source, uint32_t* prep1, uint32_t* prep3, void* rowBuffer,
                                   uint32_t* prep2)
{
    ServiceFault fault = CheckServiceFault(SERVICE_SAVE_CLEANUP, -1);
    if (prep1 && *prep1) {
        if (*prep1 != PointerValue(source))  // a view of the source is not ours
            hostDestroyBitmap(BitmapAt(*prep1));
        *prep1 = 0;
    }
    if (prep2 && *prep2) {
        kernelFree(reinterpret_cast<void*>(uintptr_t(*prep2)));
        *prep2 = 0;
    }
    int32_t result = fault.fail ? fault.failResult : 1;
    return LogServiceCall(SERVICE_SAVE_CLEANUP,
                          {PointerValue(source), PointerValue(prep1), PointerValue(prep3),
                           PointerValue(rowBuffer), PointerValue(prep2)},
                          result);
}

// 1, or -1 for a null converted bitmap or row buffer or a row outside it.
int32_t IRAST_CALL hostSaveRow(void* source, void* converted, void* rowBuffer, int32_t rowIndex,
                               int32_t one, uint32_t option1, uint32_t option2, uint32_t option3,
                               void* palette)
{
    ServiceFault fault = CheckServiceFault(SERVICE_SAVE_ROW, -1);
    int32_t result = fault.failResult;
    if (!fault.fail) {
        result = -1;
        auto* bitmap = static_cast<HostBitmap*>(converted);
        if (bitmap && rowBuffer && rowIndex >= 0 && rowIndex < bitmap->height) {
            int32_t rowBytes = (bitmap->width + 7) / 8;
            if (rowBytes > 0) {
                auto* row = static_cast<uint8_t*>(rowBuffer);
                std::memcpy(row, hostBitmapRow(bitmap, rowIndex), size_t(rowBytes));
                row[rowBytes - 1] &= LastByteMask(bitmap->width);
            }
            result = 1;
        }
    }
    return LogServiceCall(SERVICE_SAVE_ROW,
                          {PointerValue(source), PointerValue(converted), PointerValue(rowBuffer),
                           uint32_t(rowIndex), uint32_t(one), option1, option2, option3,
                           PointerValue(palette)},
                          result);
}

}  // extern "C"

SaveRequestRecord hostMakeSaveRequest(const char* fileName, HostBitmap* source, int32_t formatCode,
                                      int32_t bitsPerPixel, uint32_t option1, uint32_t option2,
                                      uint32_t option3, SavePrepareFn prepare,
                                      SaveCleanupFn cleanup, SaveRowFn saveRow)
{
    SaveRequestRecord request{};
    WriteField(request.bytes, SAVE_REQUEST_FILE_NAME, PointerValue(fileName));
    WriteField(request.bytes, SAVE_REQUEST_BITMAP, PointerValue(source));
    WriteField(request.bytes, SAVE_REQUEST_BITS_PER_PIXEL, uint32_t(bitsPerPixel));
    WriteField(request.bytes, SAVE_REQUEST_FORMAT, uint32_t(formatCode));
    WriteField(request.bytes, SAVE_REQUEST_OPTION1, option1);
    WriteField(request.bytes, SAVE_REQUEST_OPTION2, option2);
    WriteField(request.bytes, SAVE_REQUEST_OPTION3, option3);
    WriteField(request.bytes, SAVE_REQUEST_PREPARE, FunctionValue(reinterpret_cast<void*>(prepare)));
    WriteField(request.bytes, SAVE_REQUEST_CLEANUP, FunctionValue(reinterpret_cast<void*>(cleanup)));
    WriteField(request.bytes, SAVE_REQUEST_SAVE_ROW, FunctionValue(reinterpret_cast<void*>(saveRow)));
    return request;
}
