// The load entry point.
#pragma once

#include <cstdint>

#include "filter/abi/conventions.h"

// Loads the file that the LoadRequest names into its target bitmap, one row at a
// time through the request's row callback. RESULT_OK once the last row of the
// target bitmap has been delivered, otherwise the first failure.
extern "C" IRAST_EXPORT int32_t IRAST_CALL fltLoad(void* request);
