// How the load and save targets read an input: a fixed block of parameter
// bytes, then the file (load) or the pixels (save). The seed generator writes
// inputs in the same layout. Bytes past the end of an input read as 0.
#pragma once

#include <cstddef>
#include <cstdint>

// Load input:
//   0      mode bits (LOAD_MODE_*)
//   1..2   target width, u16 (masked to LOAD_WIDTH_MASK)
//   3..4   target height, u16 (masked to LOAD_HEIGHT_MASK; negated with LOAD_MODE_NEGATIVE_HEIGHT)
//   5      bytes per line: low 2 bits the kind (LOAD_BPL_*), the rest an amount
//   6..7   row after which the row callback stops the load, u16
//   8      the callback's stop answer, an index into the target's answer table
//   9..11  a planted host fault: which service, which call, how
//   12..   the file; with LOAD_MODE_MADE_HEADER only its data area (the target
//          puts a valid header in front)
constexpr size_t LOAD_PARAMETER_BYTES = 12;
constexpr uint8_t LOAD_MODE_MADE_HEADER = 0x01;
constexpr uint8_t LOAD_MODE_GROUP4 = 0x02;         // made header: data type 24, else 9
constexpr uint8_t LOAD_MODE_SCANNABLE = 0x04;      // made header: line headers before every row
constexpr uint8_t LOAD_MODE_WORDS_SHIFT = 3;       // made header: 2 bits, index into the header lengths
constexpr uint8_t LOAD_MODE_NEGATIVE_HEIGHT = 0x20;
constexpr uint8_t LOAD_MODE_WIDE = 0x40;           // width 65536 + u16, height masked to WIDE_HEIGHT_MASK
// At the stop row the callback does not stop but shrinks the target bitmap's
// width, height and bytes per line, as far as the stop answer byte says.
constexpr uint8_t LOAD_MODE_RESHAPE = 0x80;
constexpr uint16_t LOAD_WIDTH_MASK = 0x1FFF;
constexpr uint16_t LOAD_HEIGHT_MASK = 0x03FF;
constexpr uint16_t WIDE_HEIGHT_MASK = 0x0003;
constexpr int32_t WIDE_WIDTH_BASE = 65536;
constexpr uint8_t LOAD_BPL_EXACT = 0;    // (width + 7) / 8
constexpr uint8_t LOAD_BPL_PADDED = 1;   // padded to 4 bytes, as the host's bitmaps are
constexpr uint8_t LOAD_BPL_LONGER = 2;   // exact plus amount
constexpr uint8_t LOAD_BPL_SHORTER = 3;  // exact minus 1 + amount % 4: too short for the width
constexpr uint16_t LOAD_NEVER_STOP = 0xFFFF;
// Words-to-follow counts of the made header: 1, 2, 3 and 21 blocks of 512 bytes.
constexpr uint16_t LOAD_MADE_WORDS[4] = {254, 510, 766, 5374};

// Save input:
//   0      format code index (SAVE_FORMATS)
//   1      bits per pixel index (SAVE_BITS_PER_PIXEL)
//   2..3   source width, u16 (masked to SAVE_WIDTH_MASK)
//   4..5   source height, u16 (masked to SAVE_HEIGHT_MASK)
//   6      source: bit 0 8 bits per pixel (else 1), bit 1 stored bottom-up,
//          bit 2 wide (width 65536 + u16, height masked to WIDE_HEIGHT_MASK,
//          always 1 bit per pixel)
//   7      palette index (SAVE_PALETTES), 1 bit per pixel sources
//   8..10  a planted host fault: which service, which call, how
//   11..   pixel bytes, repeated to fill the source's storage
constexpr size_t SAVE_PARAMETER_BYTES = 11;
constexpr int32_t SAVE_FORMATS[] = {122, 301, 0, 68, 122, 301, -1, 122};
constexpr int32_t SAVE_BITS_PER_PIXEL[] = {1, 1, 1, 0, -5, 2, 8, 1};
constexpr uint16_t SAVE_WIDTH_MASK = 0x03FF;
constexpr uint16_t SAVE_HEIGHT_MASK = 0x003F;
constexpr uint8_t SAVE_SOURCE_GREY = 0x01;
constexpr uint8_t SAVE_SOURCE_BOTTOM_UP = 0x02;
constexpr uint8_t SAVE_SOURCE_WIDE = 0x04;
// Entries 0 and 1 of a 1 bit per pixel source's palette, red, green, blue.
// The pairs straddle the light/dark threshold (sums 380 and 381) both ways.
struct SavePalette {
    uint8_t entries[2][3];
};
constexpr SavePalette SAVE_PALETTES[] = {
    {{{255, 255, 255}, {0, 0, 0}}},
    {{{0, 0, 0}, {255, 255, 255}}},
    {{{127, 127, 127}, {126, 127, 127}}},
    {{{126, 127, 127}, {127, 127, 127}}},
    {{{200, 10, 250}, {30, 90, 5}}},
    {{{255, 255, 255}, {255, 255, 255}}},
    {{{0, 0, 0}, {0, 0, 0}}},
    {{{254, 0, 127}, {0, 255, 0}}},
};
