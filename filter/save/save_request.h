// Fields of the host's SaveRequest, a byte-packed record.
#pragma once

#include <cstdint>

#include "filter/abi/bitmap_fields.h"
#include "filter/abi/host_records.h"
#include "filter/abi/record_fields.h"

// The request stays an untyped pointer, and each accessor reads its field at a named offset, so
// compiler padding cannot shift the fields of the packed record.
inline const char* SaveFileName(const void* request)
{
    return ReadPointerField<const char>(request, SAVE_REQUEST_FILE_NAME);
}

inline void* SaveSourceBitmap(const void* request)
{
    return ReadPointerField(request, SAVE_REQUEST_BITMAP);
}

inline int32_t SaveBitsPerPixel(const void* request)
{
    // Signed, unlike the three options, so a negative value from the host stays negative and range
    // checks have to cover values below zero.
    return ReadSignedField(request, SAVE_REQUEST_BITS_PER_PIXEL);
}

inline int32_t SaveFormatCode(const void* request)
{
    return ReadSignedField(request, SAVE_REQUEST_FORMAT);
}

inline uint32_t SaveOption1(const void* request)
{
    return ReadField(request, SAVE_REQUEST_OPTION1);
}

inline uint32_t SaveOption2(const void* request)
{
    return ReadField(request, SAVE_REQUEST_OPTION2);
}

inline uint32_t SaveOption3(const void* request)
{
    return ReadField(request, SAVE_REQUEST_OPTION3);
}

// The host supplies the service as a function pointer inside the record. The type named here fixes
// the arguments and calling convention of the call, so it must match what the host provides.
inline SavePrepareFn SavePrepareService(const void* request)
{
    return ReadFunctionField<SavePrepareFn>(request, SAVE_REQUEST_PREPARE);
}

inline SaveCleanupFn SaveCleanupService(const void* request)
{
    return ReadFunctionField<SaveCleanupFn>(request, SAVE_REQUEST_CLEANUP);
}

inline SaveRowFn SaveRowService(const void* request)
{
    return ReadFunctionField<SaveRowFn>(request, SAVE_REQUEST_SAVE_ROW);
}
