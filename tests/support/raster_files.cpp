#include "tests/support/raster_files.h"

#include <algorithm>

#include "tests/support/files.h"

namespace {

void Put16(std::vector<uint8_t>& bytes, size_t offset, uint16_t value)
{
    bytes[offset] = uint8_t(value);
    bytes[offset + 1] = uint8_t(value >> 8);
}

void Put32(std::vector<uint8_t>& bytes, size_t offset, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[offset + i] = uint8_t(value >> (8 * i));
}

constexpr size_t FIRST_BLOCK = 512;

}  // namespace

std::vector<uint8_t> BuildRasterHeader(const RasterFileFields& fields, uint8_t padding)
{
    const size_t size = (size_t(fields.wordsToFollow) + 2) * 2;
    // A words-to-follow count too small for one block still gets the whole first
    // block, so that every field is present.
    std::vector<uint8_t> bytes(size < FIRST_BLOCK ? FIRST_BLOCK : size, padding);
    std::fill(bytes.begin(), bytes.begin() + FIRST_BLOCK, uint8_t(0));
    Put16(bytes, 0, fields.typeCode);
    Put16(bytes, 2, fields.wordsToFollow);
    Put16(bytes, 4, fields.dataType);
    Put16(bytes, 6, fields.applicationType);
    Put32(bytes, 184, fields.width);
    Put32(bytes, 188, fields.height);
    Put16(bytes, 192, uint16_t(fields.deviceResolution));
    bytes[194] = fields.scanlineOrientation;
    bytes[195] = fields.scannable;
    Put16(bytes, 212, fields.dataTypeModifier);
    bytes[511] = fields.gridFileVersion;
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
    WriteWholeFile(path, BuildRasterFile(fields, data));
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
