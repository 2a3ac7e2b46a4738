// The run-length data area of data type 9 files: 16-bit little-endian values,
// each a run (a count of pixels of one colour) or a line-header word. Shared by
// the decoder and the encoder.
#pragma once

#include <cstdint>

namespace irast {

// Pixel masks by bit index within a byte; bit index 0 is the leftmost pixel,
// the most significant bit.
constexpr uint8_t PIXEL_MASKS[8] = {0x80, 0x40, 0x20, 0x10, 0x08, 0x04, 0x02, 0x01};

// Bytes per value of the data area, and words per line header.
constexpr uint32_t RUN_VALUE_BYTES = 2;
constexpr uint32_t LINE_HEADER_WORDS = 4;

// The largest count one run can hold; longer stretches take several runs of
// their colour with zero-length runs of the other colour between them.
constexpr uint32_t MAX_RUN_LENGTH = 65535;

// What the next value of the data area is: a run, or the first to fourth word
// of a line header (LINE_STATE_RUN + k: k - 1 words of the header already passed).
constexpr int32_t LINE_STATE_RUN = 1000;
constexpr int32_t LINE_STATE_HEADER_FIRST = 1001;
constexpr int32_t LINE_STATE_HEADER_LAST = 1004;

// Colour of a run: every row starts as if an on run had just ended, so that its
// first run is an off run.
constexpr int32_t COLOUR_OFF = 0;
constexpr int32_t COLOUR_ON = 1;

// Bytes that hold `width` pixels at one bit per pixel, (width + 7) div 8, for
// any width up to 2^32 - 1.
constexpr uint32_t RowBytesForWidth(uint32_t width)
{
    return uint32_t((uint64_t(width) + 7) / 8);
}

}  // namespace irast
