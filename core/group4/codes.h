// The codes of CCITT T.6 (the two-dimensional modes of T.4 without EOLs), as
// bit strings written most significant bit first, shared by the decoder and
// the encoder, and the decoder's lookup tables built from them at compile
// time. A table entry that two codes claim stops the build: the tables below
// are prefix-free, as T.4 defines them.
#pragma once

#include <cstdint>

namespace irast::group4 {

struct Code {
    uint16_t bits;    // the code, right-aligned
    uint8_t length;   // in bits
};

// Run codes: the terminating codes 0 to 63, then the make-up codes 64 to 1728
// of each colour, then the extended make-up codes 1792 to 2560 that both
// colours share.
constexpr Code WHITE_TERMINATING[64] = {
    {0x35, 8}, {0x07, 6}, {0x07, 4}, {0x08, 4}, {0x0B, 4}, {0x0C, 4}, {0x0E, 4}, {0x0F, 4},
    {0x13, 5}, {0x14, 5}, {0x07, 5}, {0x08, 5}, {0x08, 6}, {0x03, 6}, {0x34, 6}, {0x35, 6},
    {0x2A, 6}, {0x2B, 6}, {0x27, 7}, {0x0C, 7}, {0x08, 7}, {0x17, 7}, {0x03, 7}, {0x04, 7},
    {0x28, 7}, {0x2B, 7}, {0x13, 7}, {0x24, 7}, {0x18, 7}, {0x02, 8}, {0x03, 8}, {0x1A, 8},
    {0x1B, 8}, {0x12, 8}, {0x13, 8}, {0x14, 8}, {0x15, 8}, {0x16, 8}, {0x17, 8}, {0x28, 8},
    {0x29, 8}, {0x2A, 8}, {0x2B, 8}, {0x2C, 8}, {0x2D, 8}, {0x04, 8}, {0x05, 8}, {0x0A, 8},
    {0x0B, 8}, {0x52, 8}, {0x53, 8}, {0x54, 8}, {0x55, 8}, {0x24, 8}, {0x25, 8}, {0x58, 8},
    {0x59, 8}, {0x5A, 8}, {0x5B, 8}, {0x4A, 8}, {0x4B, 8}, {0x32, 8}, {0x33, 8}, {0x34, 8},
};
constexpr Code BLACK_TERMINATING[64] = {
    {0x37, 10}, {0x02, 3},  {0x03, 2},  {0x02, 2},  {0x03, 3},  {0x03, 4},  {0x02, 4},  {0x03, 5},
    {0x05, 6},  {0x04, 6},  {0x04, 7},  {0x05, 7},  {0x07, 7},  {0x04, 8},  {0x07, 8},  {0x18, 9},
    {0x17, 10}, {0x18, 10}, {0x08, 10}, {0x67, 11}, {0x68, 11}, {0x6C, 11}, {0x37, 11}, {0x28, 11},
    {0x17, 11}, {0x18, 11}, {0xCA, 12}, {0xCB, 12}, {0xCC, 12}, {0xCD, 12}, {0x68, 12}, {0x69, 12},
    {0x6A, 12}, {0x6B, 12}, {0xD2, 12}, {0xD3, 12}, {0xD4, 12}, {0xD5, 12}, {0xD6, 12}, {0xD7, 12},
    {0x6C, 12}, {0x6D, 12}, {0xDA, 12}, {0xDB, 12}, {0x54, 12}, {0x55, 12}, {0x56, 12}, {0x57, 12},
    {0x64, 12}, {0x65, 12}, {0x52, 12}, {0x53, 12}, {0x24, 12}, {0x37, 12}, {0x38, 12}, {0x27, 12},
    {0x28, 12}, {0x58, 12}, {0x59, 12}, {0x2B, 12}, {0x2C, 12}, {0x5A, 12}, {0x66, 12}, {0x67, 12},
};
// Make-up codes for 64 * (k + 1), k = 0 .. 26.
constexpr Code WHITE_MAKEUP[27] = {
    {0x1B, 5}, {0x12, 5}, {0x17, 6}, {0x37, 7}, {0x36, 8}, {0x37, 8}, {0x64, 8}, {0x65, 8}, {0x68, 8},
    {0x67, 8}, {0xCC, 9}, {0xCD, 9}, {0xD2, 9}, {0xD3, 9}, {0xD4, 9}, {0xD5, 9}, {0xD6, 9}, {0xD7, 9},
    {0xD8, 9}, {0xD9, 9}, {0xDA, 9}, {0xDB, 9}, {0x98, 9}, {0x99, 9}, {0x9A, 9}, {0x18, 6}, {0x9B, 9},
};
constexpr Code BLACK_MAKEUP[27] = {
    {0x0F, 10}, {0xC8, 12}, {0xC9, 12}, {0x5B, 12}, {0x33, 12}, {0x34, 12}, {0x35, 12}, {0x6C, 13},
    {0x6D, 13}, {0x4A, 13}, {0x4B, 13}, {0x4C, 13}, {0x4D, 13}, {0x72, 13}, {0x73, 13}, {0x74, 13},
    {0x75, 13}, {0x76, 13}, {0x77, 13}, {0x52, 13}, {0x53, 13}, {0x54, 13}, {0x55, 13}, {0x5A, 13},
    {0x5B, 13}, {0x64, 13}, {0x65, 13},
};
// 1792 + 64 * k, k = 0 .. 12, for either colour.
constexpr Code EXTENDED_MAKEUP[13] = {
    {0x08, 11}, {0x0C, 11}, {0x0D, 11}, {0x12, 12}, {0x13, 12}, {0x14, 12}, {0x15, 12},
    {0x16, 12}, {0x17, 12}, {0x1C, 12}, {0x1D, 12}, {0x1E, 12}, {0x1F, 12},
};
constexpr uint32_t LARGEST_MAKEUP = 2560;

// The end-of-line code; two of them are the end of block (EOFB).
constexpr Code EOL = {0x001, 12};
constexpr uint32_t END_OF_BLOCK = 0x001001;  // EOL EOL, 24 bits
constexpr uint32_t END_OF_BLOCK_BITS = 24;

// Mode codes.
constexpr Code PASS = {0x1, 4};
constexpr Code HORIZONTAL = {0x1, 3};
// Vertical codes by a1 - b1 + 3: VL3, VL2, VL1, V0, VR1, VR2, VR3.
constexpr Code VERTICAL[7] = {{0x02, 7}, {0x02, 6}, {0x02, 3}, {0x1, 1}, {0x03, 3}, {0x03, 6}, {0x03, 7}};
// Extensions: 0000001 and three bits; 111 is the uncompressed mode.
constexpr Code EXTENSION = {0x01, 7};
constexpr uint32_t EXTENSION_BITS = 10;
constexpr uint32_t UNCOMPRESSED_EXTENSION = 0x7;

// The decoder's tables: each indexed by the next `Bits` bits of the data, an
// entry says which code they begin with and how long it is (0: none).
enum class Mode : uint8_t { None, Pass, Horizontal, Vertical, Extension, Zeros };

struct ModeEntry {
    Mode mode;
    int8_t offset;   // vertical: a1 - b1
    uint8_t length;
};

struct RunEntry {
    uint16_t run;    // RUN_EOL for the end-of-line code
    uint8_t length;  // 0: no code begins so
};
constexpr uint16_t RUN_EOL = 0xFFFF;

constexpr uint32_t MODE_BITS = 7;
constexpr uint32_t WHITE_BITS = 12;
constexpr uint32_t BLACK_BITS = 13;

template <uint32_t Bits, typename Entry>
struct Table {
    Entry entries[1u << Bits];
    bool clash;  // some entry claimed twice
};

template <uint32_t Bits, typename Entry>
constexpr void Claim(Table<Bits, Entry>* table, Code code, Entry entry)
{
    entry.length = code.length;
    const uint32_t shift = Bits - code.length;
    for (uint32_t k = 0; k < (1u << shift); ++k) {
        Entry& at = table->entries[(uint32_t(code.bits) << shift) | k];
        if (at.length != 0)
            table->clash = true;
        at = entry;
    }
}

constexpr Table<MODE_BITS, ModeEntry> MakeModeTable()
{
    Table<MODE_BITS, ModeEntry> table{};
    Claim(&table, PASS, ModeEntry{Mode::Pass, 0, 0});
    Claim(&table, HORIZONTAL, ModeEntry{Mode::Horizontal, 0, 0});
    for (int k = 0; k < 7; ++k)
        Claim(&table, VERTICAL[k], ModeEntry{Mode::Vertical, int8_t(k - 3), 0});
    Claim(&table, EXTENSION, ModeEntry{Mode::Extension, 0, 0});
    // Seven 0s begin an EOL (or a bad code): the decoder looks further.
    Claim(&table, Code{0, 7}, ModeEntry{Mode::Zeros, 0, 0});
    return table;
}

template <uint32_t Bits>
constexpr Table<Bits, RunEntry> MakeRunTable(const Code (&terminating)[64], const Code (&makeup)[27])
{
    Table<Bits, RunEntry> table{};
    for (uint32_t run = 0; run < 64; ++run)
        Claim(&table, terminating[run], RunEntry{uint16_t(run), 0});
    for (uint32_t k = 0; k < 27; ++k)
        Claim(&table, makeup[k], RunEntry{uint16_t(64 * (k + 1)), 0});
    for (uint32_t k = 0; k < 13; ++k)
        Claim(&table, EXTENDED_MAKEUP[k], RunEntry{uint16_t(1792 + 64 * k), 0});
    Claim(&table, EOL, RunEntry{RUN_EOL, 0});
    return table;
}

constexpr Table<MODE_BITS, ModeEntry> MODE_TABLE = MakeModeTable();
constexpr Table<WHITE_BITS, RunEntry> WHITE_TABLE = MakeRunTable<WHITE_BITS>(WHITE_TERMINATING, WHITE_MAKEUP);
constexpr Table<BLACK_BITS, RunEntry> BLACK_TABLE = MakeRunTable<BLACK_BITS>(BLACK_TERMINATING, BLACK_MAKEUP);
static_assert(!MODE_TABLE.clash && !WHITE_TABLE.clash && !BLACK_TABLE.clash, "a code is the prefix of another");

// Each byte with its bits in the other order, for data written least
// significant bit first.
struct ReversedBytes {
    uint8_t bytes[256];
};
constexpr ReversedBytes MakeReversedBytes()
{
    ReversedBytes table{};
    for (uint32_t b = 0; b < 256; ++b) {
        uint32_t r = 0;
        for (uint32_t k = 0; k < 8; ++k)
            r |= ((b >> k) & 1) << (7 - k);
        table.bytes[b] = uint8_t(r);
    }
    return table;
}
constexpr ReversedBytes REVERSED = MakeReversedBytes();

}  // namespace irast::group4
