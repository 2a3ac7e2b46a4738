// Row delivery: the one way both branches of the load hand a finished row to
// the host's row callback.
#pragma once

#include <cstdint>

// Row flags, summed: always the base, plus first for row index 0, plus last for
// the row that brings the count delivered to the target bitmap's height.
constexpr int32_t ROW_FLAGS_BASE = 3, ROW_FLAG_FIRST = 4, ROW_FLAG_LAST = 8;

// Adds 1 to *rowsDelivered, calls the request's row callback with the row and
// returns the callback's result unchanged (1 lets the load go on).
int32_t DeliverRow(const void* request, int32_t* rowsDelivered, const uint8_t* row);
