// The run-length data area of a data type 9 save.
#pragma once

#include <cstdint>

#include "filter/save/save_context.h"

// Fetches every row through the save row service, encodes it and writes the
// runs. RESULT_OK, a save row result below 1 unchanged, or ERR_FILE_WRITE.
int32_t WriteRunLengthData(const void* request, SaveContext* context);

// Adds the runs of the row in the row buffer to the run buffer, writing the
// buffer whenever it fills. RESULT_OK or ERR_FILE_WRITE.
int32_t EncodeRow(const void* request, SaveContext* context);
