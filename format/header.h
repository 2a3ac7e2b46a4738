// The raster file header: the fields the filter reads and writes, validation
// and the header block a save writes.
#pragma once

#include <cstdint>

constexpr uint32_t HEADER_READ_SIZE = 536;     // bytes read from the start of a file
constexpr uint32_t HEADER_BLOCK_SIZE = 1024;   // bytes a save writes
constexpr uint16_t HEADER_TYPE_CODE = 0x0908;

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

// The first HEADER_READ_SIZE bytes of a file.
struct RasterHeader {
    uint8_t bytes[HEADER_READ_SIZE];
};

// RESULT_OK for a valid header of data type 9, HEADER_KIND_GROUP4 for data
// type 24, ERR_FILE_FORMAT otherwise.
int32_t CheckHeader(const RasterHeader* header);

// Byte at which the data area begins: (W + 2) * 2.
uint32_t DataOffset(const RasterHeader* header);

// Writes the 1024-byte header block; RESULT_OK or ERR_FILE_WRITE.
int32_t WriteHeader(int32_t handle, int32_t dataType, int32_t width, int32_t height);
