#include "tests/support/raster_files.h"

#include <algorithm>
#include <fstream>
#include <stdexcept>

namespace {

constexpr size_t FIRST_BLOCK = 512;

}  // namespace

std::vector<uint8_t> BuildRasterHeader(const RasterFileFields& fields, uint8_t padding)
{
    using namespace raster_field;
    size_t size = fields.size != 0 ? fields.size : (size_t(fields.wordsToFollow) + 2) * 2;
    // A words-to-follow count too small for one block still gets the whole first
    // block, so that every field is present.
    std::vector<uint8_t> bytes(std::max(size, FIRST_BLOCK), padding);
    std::fill(bytes.begin(), bytes.begin() + FIRST_BLOCK, uint8_t(0));
    PutU16At(bytes, TYPE_CODE, fields.typeCode);
    PutU16At(bytes, WORDS_TO_FOLLOW, fields.wordsToFollow);
    PutU16At(bytes, DATA_TYPE, fields.dataType);
    PutU16At(bytes, APPLICATION_TYPE, fields.applicationType);
    PutU32At(bytes, PIXELS_PER_LINE, fields.width);
    PutU32At(bytes, NUMBER_OF_LINES, fields.height);
    PutU16At(bytes, DEVICE_RESOLUTION, uint16_t(fields.deviceResolution));
    bytes[SCANLINE_ORIENTATION] = fields.scanlineOrientation;
    bytes[SCANNABLE] = fields.scannable;
    PutU16At(bytes, DATA_TYPE_MODIFIER, fields.dataTypeModifier);
    bytes[GRID_FILE_VERSION] = fields.gridFileVersion;
    return bytes;
}

std::vector<uint8_t> BuildRasterFile(const RasterFileFields& fields,
                                     const std::vector<uint8_t>& data)
{
    std::vector<uint8_t> bytes = BuildRasterHeader(fields);
    bytes.insert(bytes.end(), data.begin(), data.end());
    return bytes;
}

void WriteRasterFile(const std::string& path, const RasterFileFields& fields,
                     const std::vector<uint8_t>& data)
{
    std::vector<uint8_t> bytes = BuildRasterFile(fields, data);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

std::vector<uint8_t> RunLengthFileOf(const BilevelImage& image, RasterFileFields fields,
                                     const ReferenceEncodeOptions& options)
{
    fields.width = uint32_t(image.width);
    fields.height = uint32_t(image.height);
    if (options.lineHeaders && fields.scannable == 0)
        fields.scannable = 1;
    std::vector<uint8_t> bytes = BuildRasterHeader(fields, 0);
    std::vector<uint8_t> data = ReferenceEncode(image, options);
    bytes.insert(bytes.end(), data.begin(), data.end());
    return bytes;
}

std::vector<uint8_t> RunValueBytes(const std::vector<uint16_t>& values)
{
    std::vector<uint8_t> bytes;
    bytes.reserve(values.size() * 2);
    for (uint16_t value : values) {
        bytes.push_back(uint8_t(value));
        bytes.push_back(uint8_t(value >> 8));
    }
    return bytes;
}

std::vector<uint8_t> RunValueBytes(std::initializer_list<uint16_t> values)
{
    return RunValueBytes(std::vector<uint16_t>(values));
}

void PutU16At(std::vector<uint8_t>& bytes, size_t offset, uint16_t value)
{
    bytes.at(offset) = uint8_t(value);
    bytes.at(offset + 1) = uint8_t(value >> 8);
}

void PutU32At(std::vector<uint8_t>& bytes, size_t offset, uint32_t value)
{
    PutU16At(bytes, offset, uint16_t(value));
    PutU16At(bytes, offset + 2, uint16_t(value >> 16));
}

uint16_t GetU16At(const std::vector<uint8_t>& bytes, size_t offset)
{
    return uint16_t(bytes.at(offset) | bytes.at(offset + 1) << 8);
}

uint32_t GetU32At(const std::vector<uint8_t>& bytes, size_t offset)
{
    return uint32_t(GetU16At(bytes, offset)) | uint32_t(GetU16At(bytes, offset + 2)) << 16;
}
