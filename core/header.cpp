// Header validation and the header block a writer puts before the data area.
#include "core/header.h"

namespace irast {

namespace {

constexpr uint16_t WORDS_TO_FOLLOW_WRITTEN = 510;  // two 512-byte blocks
constexpr uint8_t SCANLINE_ORIENTATION_WRITTEN = 4;
constexpr uint8_t GRID_FILE_VERSION_WRITTEN = 3;
constexpr uint32_t MICROMETRES_PER_INCH = 25400;

}  // namespace

Status CheckHeaderBytes(const uint8_t* b)
{
    if (LoadLE16(b + HEADER_OFFSET_TYPE_CODE) != HEADER_TYPE_CODE)
        return Status::NotIntergraph;
    const uint16_t dataType = LoadLE16(b + HEADER_OFFSET_DATA_TYPE);
    if (dataType != DATA_TYPE_RUN_LENGTH && dataType != DATA_TYPE_GROUP4)
        return Status::UnsupportedDataType;
    if (LoadLE16(b + HEADER_OFFSET_APPLICATION_TYPE) != 0)
        return Status::BadHeader;
    if (b[HEADER_OFFSET_SCANNABLE] > 1)
        return Status::BadHeader;
    if (LoadLE16(b + HEADER_OFFSET_DATA_TYPE_MODIFIER) != 0)
        return Status::BadHeader;
    const uint8_t version = b[HEADER_OFFSET_GRID_FILE_VERSION];
    if (version < 1 || version > 3)
        return Status::BadHeader;
    // The header must be whole 512-byte blocks: words to follow + 2, a multiple of 256.
    if ((uint32_t(LoadLE16(b + HEADER_OFFSET_WORDS_TO_FOLLOW)) + 2) % 256 != 0)
        return Status::BadHeader;
    return Status::Ok;
}

uint32_t DataOffset(const uint8_t* header)
{
    return (uint32_t(LoadLE16(header + HEADER_OFFSET_WORDS_TO_FOLLOW)) + 2) * 2;
}

HeaderFields ReadHeaderFields(const uint8_t* b)
{
    HeaderFields fields;
    fields.dataType = LoadLE16(b + HEADER_OFFSET_DATA_TYPE);
    fields.width = LoadLE32(b + HEADER_OFFSET_PIXELS_PER_LINE);
    fields.height = LoadLE32(b + HEADER_OFFSET_NUMBER_OF_LINES);
    fields.deviceResolution = int16_t(LoadLE16(b + HEADER_OFFSET_DEVICE_RESOLUTION));
    fields.scannable = b[HEADER_OFFSET_SCANNABLE] != 0;
    fields.dataOffset = DataOffset(b);
    return fields;
}

uint32_t ResolutionDpi(int16_t deviceResolution)
{
    if (deviceResolution == 0)
        return DEFAULT_RESOLUTION_DPI;
    if (deviceResolution < 0)
        return uint32_t(-int32_t(deviceResolution));  // dots per inch
    return MICROMETRES_PER_INCH / uint32_t(deviceResolution);  // micrometres per pixel
}

int16_t DeviceResolutionForDpi(uint32_t dpi)
{
    if (dpi == 0 || dpi > 32768)
        return 0;
    return int16_t(-int32_t(dpi));
}

void FormatHeaderBlock(uint8_t* block, const HeaderBlockFields& fields)
{
    for (uint32_t i = 0; i < HEADER_BLOCK_SIZE; ++i)
        block[i] = 0;
    StoreLE16(block + HEADER_OFFSET_TYPE_CODE, HEADER_TYPE_CODE);
    StoreLE16(block + HEADER_OFFSET_WORDS_TO_FOLLOW, WORDS_TO_FOLLOW_WRITTEN);
    StoreLE16(block + HEADER_OFFSET_DATA_TYPE,
              fields.dataType == DATA_TYPE_RUN_LENGTH ? DATA_TYPE_RUN_LENGTH : DATA_TYPE_GROUP4);
    StoreLE32(block + HEADER_OFFSET_PIXELS_PER_LINE, fields.width);
    StoreLE32(block + HEADER_OFFSET_NUMBER_OF_LINES, fields.height);
    StoreLE16(block + HEADER_OFFSET_DEVICE_RESOLUTION, uint16_t(fields.deviceResolution));
    block[HEADER_OFFSET_SCANLINE_ORIENTATION] = SCANLINE_ORIENTATION_WRITTEN;
    block[HEADER_OFFSET_GRID_FILE_VERSION] = GRID_FILE_VERSION_WRITTEN;
}

}  // namespace irast
