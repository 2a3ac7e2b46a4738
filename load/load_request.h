// Fields of the host's LoadRequest and of its target bitmap that the load uses.
// The request is the host's record: it is read through the field helpers and
// never written.
#pragma once

#include <cstdint>

#include "filter/host_records.h"
#include "filter/record_fields.h"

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

// The target bitmap's fields. Width, height and bytes per line govern the load;
// they are read each time they are used, since the host's callbacks may change them.
inline int32_t BitmapWidth(const void* bitmap)
{
    return ReadSignedField(bitmap, BITMAP_WIDTH);
}

inline int32_t BitmapHeight(const void* bitmap)
{
    return ReadSignedField(bitmap, BITMAP_HEIGHT);
}

inline uint32_t BitmapBytesPerLine(const void* bitmap)
{
    return ReadField(bitmap, BITMAP_BYTES_PER_LINE);
}

inline uint32_t BitmapFirstField(const void* bitmap)
{
    return ReadField(bitmap, BITMAP_FIRST_FIELD);
}
