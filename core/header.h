// The file header: its fields, the checks a readable file passes, and the
// 1024-byte header block a writer puts before the data area.
#pragma once

#include <cstdint>

#include "core/status.h"

namespace irast {

constexpr uint32_t HEADER_READ_SIZE = 536;    // bytes a reader needs from the start of a file
constexpr uint32_t HEADER_BLOCK_SIZE = 1024;  // bytes a writer puts before the data area
constexpr uint16_t HEADER_TYPE_CODE = 0x0908;

constexpr uint16_t DATA_TYPE_RUN_LENGTH = 9;
constexpr uint16_t DATA_TYPE_GROUP4 = 24;

// Byte offsets within the header.
constexpr uint32_t HEADER_OFFSET_TYPE_CODE = 0;
constexpr uint32_t HEADER_OFFSET_WORDS_TO_FOLLOW = 2;
constexpr uint32_t HEADER_OFFSET_DATA_TYPE = 4;
constexpr uint32_t HEADER_OFFSET_APPLICATION_TYPE = 6;
constexpr uint32_t HEADER_OFFSET_PIXELS_PER_LINE = 184;
constexpr uint32_t HEADER_OFFSET_NUMBER_OF_LINES = 188;
constexpr uint32_t HEADER_OFFSET_DEVICE_RESOLUTION = 192;
constexpr uint32_t HEADER_OFFSET_SCANLINE_ORIENTATION = 194;
constexpr uint32_t HEADER_OFFSET_SCANNABLE = 195;
constexpr uint32_t HEADER_OFFSET_DATA_TYPE_MODIFIER = 212;
constexpr uint32_t HEADER_OFFSET_GRID_FILE_VERSION = 511;

// The resolution a reader assumes when the header gives none.
constexpr uint32_t DEFAULT_RESOLUTION_DPI = 126;

// Little-endian values of the header (and of the data area).
inline uint16_t LoadLE16(const uint8_t* p)
{
    return uint16_t(p[0] | p[1] << 8);
}
inline uint32_t LoadLE32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline void StoreLE16(uint8_t* p, uint16_t value)
{
    p[0] = uint8_t(value);
    p[1] = uint8_t(value >> 8);
}
inline void StoreLE32(uint8_t* p, uint32_t value)
{
    for (int k = 0; k < 4; ++k)
        p[k] = uint8_t(value >> (8 * k));
}

// Checks the first HEADER_READ_SIZE bytes of a file, in this order: type code
// (NotIntergraph), data type 9 or 24 (UnsupportedDataType), application type 0,
// scannable flag 0 or 1, data type modifier 0, grid file version 1 to 3, a
// header of whole 512-byte blocks (BadHeader). Ok for a readable header.
Status CheckHeaderBytes(const uint8_t* header);

// What a checked header says about its picture.
struct HeaderFields {
    uint16_t dataType;         // DATA_TYPE_RUN_LENGTH or DATA_TYPE_GROUP4
    uint32_t width;            // pixels per line
    uint32_t height;           // number of lines
    int16_t deviceResolution;  // as stored: < 0 dots per inch, > 0 micrometres per pixel, 0 none
    bool scannable;            // every row of run-length data begins with a line header
    uint32_t dataOffset;       // byte at which the data area begins
};

// The fields of a header (any bytes; meaningful once CheckHeaderBytes said Ok).
HeaderFields ReadHeaderFields(const uint8_t* header);

// Byte at which the data area begins: (words to follow + 2) * 2.
uint32_t DataOffset(const uint8_t* header);

// The resolution in dots per inch that a device resolution field gives:
// -N is N dpi, +N is N micrometres per pixel, 0 is none (DEFAULT_RESOLUTION_DPI).
uint32_t ResolutionDpi(int16_t deviceResolution);

// The device resolution field for a resolution in dots per inch: -dpi, or 0
// (none) for 0 or a value the field cannot hold.
int16_t DeviceResolutionForDpi(uint32_t dpi);

// What a writer puts in the header block.
struct HeaderBlockFields {
    uint16_t dataType = DATA_TYPE_RUN_LENGTH;  // DATA_TYPE_RUN_LENGTH; anything else is written as 24
    uint32_t width = 0;
    uint32_t height = 0;
    int16_t deviceResolution = 0;  // 0: none given
};

// Fills the HEADER_BLOCK_SIZE bytes of `block`: a two-block header of grid
// file version 3, scan-line orientation 4, not scannable, zeros elsewhere.
void FormatHeaderBlock(uint8_t* block, const HeaderBlockFields& fields);

}  // namespace irast
