// The host's side of a save: request builder and the save preparation, save row
// and save cleanup services.
#pragma once

#include <cstdint>

#include "filter/abi/host_records.h"
#include "host/kernel/bitmap.h"

struct SaveRequestRecord {
    alignas(4) uint8_t bytes[SAVE_REQUEST_SIZE];
};

extern "C" {
// Leaves in *prep1 a 1 bit per pixel, row-order 1 view of the source (a
// HostBitmap) and in *prep2 the palette record (8-byte header, then 4-byte
// entries red, green, blue, 0). 8-bit sources are thresholded at 128.
// 1 on success, negative on failure (nothing left to clean up but what the
// values say).
int32_t IRAST_CALL hostSavePrepare(void* source, uint32_t* prep1, int32_t bitsPerPixel,
                                   uint32_t* prep3, void* rowBuffer, int32_t one, uint32_t option2,
                                   uint32_t option3, uint32_t* prep2);
// Releases what the preparation left in the values and sets them to 0.
int32_t IRAST_CALL hostSaveCleanup(void* source, uint32_t* prep1, uint32_t* prep3, void* rowBuffer,
                                   uint32_t* prep2);
// Copies row `rowIndex` of the converted bitmap, (width + 7) div 8 bytes, into
// the row buffer. 1, or a negative result for a bad index.
int32_t IRAST_CALL hostSaveRow(void* source, void* converted, void* rowBuffer, int32_t rowIndex,
                               int32_t one, uint32_t option1, uint32_t option2, uint32_t option3,
                               void* palette);
}

SaveRequestRecord hostMakeSaveRequest(const char* fileName, HostBitmap* source, int32_t formatCode,
                                      int32_t bitsPerPixel = 1, uint32_t option1 = 0,
                                      uint32_t option2 = 0, uint32_t option3 = 0,
                                      SavePrepareFn prepare = hostSavePrepare,
                                      SaveCleanupFn cleanup = hostSaveCleanup,
                                      SaveRowFn saveRow = hostSaveRow);
