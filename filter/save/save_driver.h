// The save driver: brackets every save between BeginSave and EndSave.
#pragma once

#include <cstdint>

#include "filter/save/save_context.h"

// The three values the save preparation service may change, and that the save
// cleanup service receives back as the preparation left them. After a
// successful preparation the first holds the converted bitmap and the second
// the palette record.
struct PreparationValues {
    uint32_t first;
    uint32_t second;
    uint32_t third;
};

// Prepares the source bitmap, opens the file, allocates the run and row
// buffers and sets the start colour. RESULT_OK, or a result below 1 with
// everything it took released.
int32_t BeginSave(SaveContext* context, const void* request, PreparationValues* preparation);

// Releases the preparation, closes the file and frees the buffers.
void EndSave(SaveContext* context, const void* request, PreparationValues* preparation);
