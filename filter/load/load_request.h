// Fields of the host's LoadRequest that the load uses (its target bitmap's
// fields are in filter/abi/bitmap_fields.h).
// The request is the host's record: it is read through the field helpers and
// never written.
#pragma once

#include <cstdint>

#include "filter/abi/bitmap_fields.h"
#include "filter/abi/host_records.h"
#include "filter/abi/record_fields.h"

inline const char* LoadFileName(const void* request)
{
    return ReadPointerField<const char>(request, LOAD_REQUEST_FILE_NAME);
}

inline void* LoadTargetBitmap(const void* request)
{
    return ReadPointerField<void>(request, LOAD_REQUEST_BITMAP);
}

inline RowCallbackFn LoadRowCallback(const void* request)
{
    return ReadFunctionField<RowCallbackFn>(request, LOAD_REQUEST_ROW_CALLBACK);
}

inline uint32_t LoadPassThrough(const void* request)
{
    return ReadField(request, LOAD_REQUEST_PASS_THROUGH);
}

inline DecompressFn LoadDecompressService(const void* request)
{
    return ReadFunctionField<DecompressFn>(request, LOAD_REQUEST_DECOMPRESS);
}

inline RegistrationFn LoadRegistrationService(const void* request)
{
    return ReadFunctionField<RegistrationFn>(request, LOAD_REQUEST_REGISTER);
}

inline uint32_t LoadUserValue(const void* request)
{
    return ReadField(request, LOAD_REQUEST_USER_VALUE);
}
