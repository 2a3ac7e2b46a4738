// The host's side of a load: request builder, row sink, and the Group 4
// decompress and registration services.
#pragma once

#include <cstdint>

#include "filter/abi/host_records.h"
#include "host/kernel/bitmap.h"

struct LoadRequestRecord {
    alignas(4) uint8_t bytes[LOAD_REQUEST_SIZE];
};

extern "C" {
// Row callback that copies each delivered row into the target bitmap at its row
// index (row-order terms). Returns 1, or 0 for a row index outside the bitmap.
int32_t IRAST_CALL hostRowSink(uint32_t userValue, void* bitmap, const uint8_t* row, int32_t flags,
                               int32_t rowIndex, int32_t rowCount, uint32_t passThrough);

// Decompress service: decodes headerless Group 4 data (least-significant bit
// first) into the bitmap, asking the registered RawInfoCallback for width and
// height. Sets the palette white, black and row order 1. 1 on success, negative
// for corrupt or truncated data or a bitmap that cannot be sized.
int32_t IRAST_CALL hostDecompress(const void* data, void* bitmap, uint32_t firstField, int32_t arg4,
                                  int32_t arg5, int32_t byteCount, int32_t arg7, int32_t arg8);

// Registration service: keeps the callback and its value with the bitmap.
int32_t IRAST_CALL hostRegisterRawInfo(RawInfoCallbackFn callback, void* bitmap);
}

// A load request for `target`, with the host's row sink, decompress and
// registration services unless others are given.
LoadRequestRecord hostMakeLoadRequest(const char* fileName, HostBitmap* target,
                                      RowCallbackFn rowCallback = hostRowSink,
                                      uint32_t userValue = 0, uint32_t passThrough = 0,
                                      DecompressFn decompress = hostDecompress,
                                      RegistrationFn registration = hostRegisterRawInfo);
