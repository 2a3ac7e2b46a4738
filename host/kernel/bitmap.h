// The host stand-in's bitmap record. The fields the filter reads sit at the
// offsets the filter reads them (filter/abi/record_fields.h); the rest is the
// stand-in's own.
#pragma once

#include <cstddef>
#include <cstdint>

#include "filter/abi/host_records.h"
#include "filter/abi/kernel_services.h"

struct HostBitmap {
    uint32_t firstField;       // 0x00 identifies the bitmap to the row-order and decompress services
    uint32_t reserved04;
    uint32_t reserved08;
    int32_t width;             // 0x0C
    int32_t height;            // 0x10
    uint32_t reserved14;
    int32_t bytesPerLine;      // 0x18 row length, padded to 4 bytes
    uint32_t reserved1C[5];
    int32_t rowOrder;          // 0x30 1: storage row 0 is the top row; 2: storage is bottom-up
    int32_t field34;           // 0x34
    int32_t bitsPerPixel;      // 0x38 1 or 8
    uint8_t* pixels;           // 0x3C bytesPerLine * height bytes, owned
    int32_t paletteCount;      // 0x40
    uint8_t palette[256][4];   // 0x44 red, green, blue, 0
    int32_t rowAccessDepth;    // begin/end row access nesting
    int32_t resolutionDpi;     // carried from the file into converted outputs; 0 when unknown
    RawInfoCallbackFn rawInfoCallback;  // registration of the current load
    void* rawInfoValue;
};

static_assert(offsetof(HostBitmap, firstField) == BITMAP_FIRST_FIELD);
static_assert(offsetof(HostBitmap, width) == BITMAP_WIDTH);
static_assert(offsetof(HostBitmap, height) == BITMAP_HEIGHT);
static_assert(offsetof(HostBitmap, bytesPerLine) == BITMAP_BYTES_PER_LINE);
static_assert(offsetof(HostBitmap, rowOrder) == BITMAP_ROW_ORDER);
static_assert(offsetof(HostBitmap, field34) == BITMAP_FIELD_34);

extern "C" {
// Creates a bitmap of 1 or 8 bits per pixel, pixels zeroed, row order 1, and for
// 1 bit per pixel the palette white, black. Returns null for a size that does
// not fit (bytes per line or the storage beyond 32 bits) or out of memory.
// Width or height 0 is allowed (no storage). An 8-bit bitmap gets a grey ramp.
// Each bitmap counts as one live allocation (hostLiveAllocations) from its
// creation to its destruction, so tests see bitmaps the host services leak.
HostBitmap* hostCreateBitmap(int32_t width, int32_t height, int32_t bitsPerPixel);
void hostDestroyBitmap(HostBitmap* bitmap);
// Re-sizes the storage (contents zeroed) keeping bits per pixel; returns 1 or a negative result.
int32_t hostResizeBitmap(HostBitmap* bitmap, int32_t width, int32_t height);
// Storage row, not row-order adjusted: row i of the storage array.
uint8_t* hostBitmapStorageRow(HostBitmap* bitmap, int32_t storageRow);
// Row in row-order terms: row 0 is the top row whatever the row-order code.
uint8_t* hostBitmapRow(HostBitmap* bitmap, int32_t row);
// Bytes per line for a width and bits per pixel, padded to 4; -1 when it does not fit.
int32_t hostBytesPerLine(int32_t width, int32_t bitsPerPixel);
}
