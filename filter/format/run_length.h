// The run-length data area as the filter's records see it: the core's
// definitions, and the two value helpers the filter's tests and fuzzers use.
#pragma once

#include <cstdint>

#include "core/header.h"
#include "core/run_length/format.h"

using irast::COLOUR_OFF;
using irast::COLOUR_ON;
using irast::LINE_HEADER_WORDS;
using irast::LINE_STATE_HEADER_FIRST;
using irast::LINE_STATE_HEADER_LAST;
using irast::LINE_STATE_RUN;
using irast::MAX_RUN_LENGTH;
using irast::PIXEL_MASKS;
using irast::RUN_VALUE_BYTES;

// One value of the data area; p points at its first (low) byte.
inline uint16_t ReadRunValue(const uint8_t* p)
{
    return irast::LoadLE16(p);
}

// Stores one value of the data area at p, low byte first.
inline void WriteRunValue(uint8_t* p, uint16_t value)
{
    irast::StoreLE16(p, value);
}

// Bytes that hold `width` pixels at one bit per pixel, (width + 7) div 8,
// for any width from 0 to INT32_MAX.
inline uint32_t RowBytesForWidth(int32_t width)
{
    return irast::RowBytesForWidth(uint32_t(width));
}
