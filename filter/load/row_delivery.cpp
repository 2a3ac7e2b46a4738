/*
 * Hands one row to the host's callback, counting it beforehand, so a row the callback stops at is
 * still counted.
 */
#include "filter/load/row_delivery.h"

#include "filter/load/load_request.h"

int32_t DeliverRow(const void* request, int32_t* rowsDelivered, const uint8_t* row)
{
    const int32_t delivered = ++*rowsDelivered;
    void* bitmap = LoadTargetBitmap(request);
    int32_t flags = ROW_FLAGS_BASE;
    if (delivered == 1)
        flags += ROW_FLAG_FIRST;
    // The height is read afresh for each row; a bitmap of height 1 gets 3 + 4 + 8 = 15.
    if (delivered == BitmapHeight(bitmap))
        flags += ROW_FLAG_LAST;
    const int32_t rowCount = 1;
    return LoadRowCallback(request)(LoadUserValue(request), bitmap, row, flags, delivered - 1,
                                    rowCount, LoadPassThrough(request));
}
