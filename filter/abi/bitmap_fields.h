// The fields of the host's BitmapRecord that the filter reads, shared by the
// load and the save. They are read each time they are used, since the host's
// callbacks may change them.
#pragma once

#include <cstdint>

#include "filter/abi/host_records.h"
#include "filter/abi/record_fields.h"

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

inline int32_t BitmapRowOrder(const void* bitmap)
{
    return ReadSignedField(bitmap, BITMAP_ROW_ORDER);
}
