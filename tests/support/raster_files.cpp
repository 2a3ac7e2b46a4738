/*
 * Builds raster files in memory as a header followed by a data area, and reads or writes
 * little-endian fields at byte offsets. The header comes from the shared header builder and is
 * then cut or grown to the wanted length; the run-length variant appends rows encoded by the
 * reference codec. The field helpers index with vector::at, so an offset past the end throws
 * std::out_of_range.
 */
#include "tests/support/raster_files.h"

#include <algorithm>
#include <fstream>
#include <stdexcept>

#include "tests/support/raster_header_builder.h"

namespace {

constexpr size_t FIRST_BLOCK = 512;

}  // namespace

std::vector<uint8_t> BuildRasterHeader(const RasterFileFields& fields, uint8_t padding)
{
    header_builder::RasterHeaderLayout layout;
    layout.wordsToFollow = fields.wordsToFollow;
    layout.dataType = fields.dataType;
    layout.applicationType = fields.applicationType;
    layout.width = fields.width;
    layout.height = fields.height;
    layout.deviceResolution = fields.deviceResolution;
    layout.orientation = fields.scanlineOrientation;
    layout.scannable = fields.scannable;
    layout.dataTypeModifier = fields.dataTypeModifier;
    layout.gridFileVersion = fields.gridFileVersion;
    std::vector<uint8_t> bytes = header_builder::BuildRasterHeader(layout);
    // The builder writes 0x0908 whatever the fields say, so the chosen type code has to go in
    // afterwards.
    PutU16At(bytes, raster_field::TYPE_CODE, fields.typeCode);
    // These fields name no text: the names and the description stay 0, as
    // every byte of the first block not named here.
    std::fill(bytes.begin() + std::ptrdiff_t(raster_field::NAMES), bytes.begin() + std::ptrdiff_t(raster_field::NAMES_END),
              uint8_t(0));

    // (W + 2) * 2 bytes and at least the first block, or `size`; past the
    // first block, `padding`.
    size_t size = fields.size != 0 ? fields.size : (size_t(fields.wordsToFollow) + 2) * 2;
    // The builder returns at least 1024 bytes, so this can shorten as well as grow: W = 510 keeps
    // 1024, while W = 0 asks for 4 and gets 512. A nonzero `size` changes only the bytes present,
    // not the length field, so the two may disagree.
    bytes.resize(std::max(size, FIRST_BLOCK));
    std::fill(bytes.begin() + std::ptrdiff_t(FIRST_BLOCK), bytes.end(), padding);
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
    // A failed open turns the write into a no-op and leaves the stream failed, so this one test
    // covers it too.
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

std::vector<uint8_t> RunLengthFileOf(const BilevelImage& image, RasterFileFields fields,
                                     const ReferenceEncodeOptions& options)
{
    fields.width = uint32_t(image.width);
    fields.height = uint32_t(image.height);
    // A nonzero flag from the caller is kept, and without line headers the flag stays as given, so
    // a header that disagrees with its data can be built.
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
    // The low byte is stored before the second index is checked: an offset on the last byte
    // changes that byte, then throws.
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
    // Widening to 32 bits before the shift keeps a high half of 0x8000 or more out of int's sign
    // bit.
    return uint32_t(GetU16At(bytes, offset)) | uint32_t(GetU16At(bytes, offset + 2)) << 16;
}
