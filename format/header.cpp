// Header validation and the header block a save writes.
#include "format/header.h"

#include <cstring>

#include "filter/kernel_services.h"
#include "filter/record_fields.h"
#include "filter/result_codes.h"

namespace {

// With the 2 words before the count this makes 512 words, or 1024 bytes: exactly
// HEADER_BLOCK_SIZE, and a multiple of 256 words as CheckHeader demands.
constexpr uint16_t WORDS_TO_FOLLOW_WRITTEN = 510;
constexpr uint8_t SCANLINE_ORIENTATION_WRITTEN = 4;
constexpr uint8_t GRID_FILE_VERSION_WRITTEN = 3;

// Stores the low byte first whatever the machine's byte order, so 0x0908 becomes 08 09. The caller
// must leave two bytes of room at the offset.
void PutU16(uint8_t* block, uint32_t offset, uint16_t value)
{
    block[offset] = uint8_t(value);
    block[offset + 1] = uint8_t(value >> 8);
}

}  // namespace

// There are two successful results, so a caller that accepts RESULT_OK alone turns away data type
// 24. The version byte sits at offset 511, so at least 512 bytes must have been read.
int32_t CheckHeader(const RasterHeader* header)
{
    const uint8_t* b = header->bytes;
    if (ReadU16(b + HEADER_OFFSET_TYPE_CODE) != HEADER_TYPE_CODE)
        return ERR_FILE_FORMAT;
    uint16_t dataType = ReadU16(b + HEADER_OFFSET_DATA_TYPE);
    if (dataType != DATA_TYPE_RUN_LENGTH && dataType != DATA_TYPE_GROUP4)
        return ERR_FILE_FORMAT;
    if (ReadU16(b + HEADER_OFFSET_APPLICATION_TYPE) != 0)
        return ERR_FILE_FORMAT;
    if (b[HEADER_OFFSET_SCANNABLE] > 1)
        return ERR_FILE_FORMAT;
    if (ReadU16(b + HEADER_OFFSET_DATA_TYPE_MODIFIER) != 0)
        return ERR_FILE_FORMAT;
    uint8_t version = b[HEADER_OFFSET_GRID_FILE_VERSION];
    if (version < 1 || version > 3)
        return ERR_FILE_FORMAT;
    // The header must be whole 512-byte blocks: W + 2 words, a multiple of 256.
    uint32_t words = uint32_t(ReadU16(b + HEADER_OFFSET_WORDS_TO_FOLLOW)) + 2;
    // A count of 254 gives 256 words and passes; 255 gives 257 and is refused.
    if (words % 256 != 0)
        return ERR_FILE_FORMAT;
    return dataType == DATA_TYPE_GROUP4 ? HEADER_KIND_GROUP4 : RESULT_OK;
}

// Does no checking of its own: a count of 510 gives 1024, and the largest, 65535, gives 131074.
uint32_t DataOffset(const RasterHeader* header)
{
    return (uint32_t(ReadU16(header->bytes + HEADER_OFFSET_WORDS_TO_FOLLOW)) + 2) * 2;
}

int32_t WriteHeader(int32_t handle, int32_t dataType, int32_t width, int32_t height)
{
    uint8_t block[HEADER_BLOCK_SIZE];
    // The application type, scannable flag and data type modifier are not set below; they rely on
    // this clearing to hold the zeros that CheckHeader accepts.
    std::memset(block, 0, sizeof block);
    PutU16(block, HEADER_OFFSET_TYPE_CODE, HEADER_TYPE_CODE);
    PutU16(block, HEADER_OFFSET_WORDS_TO_FOLLOW, WORDS_TO_FOLLOW_WRITTEN);
    // Any data type other than run length is written as Group 4.
    PutU16(block, HEADER_OFFSET_DATA_TYPE,
           uint16_t(dataType == DATA_TYPE_RUN_LENGTH ? DATA_TYPE_RUN_LENGTH : DATA_TYPE_GROUP4));
    WriteField(block, HEADER_OFFSET_PIXELS_PER_LINE, uint32_t(width));
    WriteField(block, HEADER_OFFSET_NUMBER_OF_LINES, uint32_t(height));
    block[HEADER_OFFSET_SCANLINE_ORIENTATION] = SCANLINE_ORIENTATION_WRITTEN;
    block[HEADER_OFFSET_GRID_FILE_VERSION] = GRID_FILE_VERSION_WRITTEN;
    // A short write counts as a failure too.
    if (kernelWrite(handle, block, int32_t(HEADER_BLOCK_SIZE)) != int32_t(HEADER_BLOCK_SIZE))
        return ERR_FILE_WRITE;
    return RESULT_OK;
}
