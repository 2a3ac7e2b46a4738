// Intergraph raster test files built byte by byte: a header with chosen fields
// and a data area, independent of every header writer under test. The
// bi-level fields of the tests' one header builder (raster_header_builder.h,
// for every field), for the tests, the benchmarks, the fuzzers' seeds and the
// sample maker; a field not named here is set with PutU16At/PutU32At.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "tests/support/bilevel_image.h"
#include "tests/support/reference_codec.h"

// Byte offsets of the fields the tests set.
namespace raster_field {
constexpr size_t TYPE_CODE = 0;
constexpr size_t WORDS_TO_FOLLOW = 2;
constexpr size_t DATA_TYPE = 4;
constexpr size_t APPLICATION_TYPE = 6;
constexpr size_t PIXELS_PER_LINE = 184;
constexpr size_t NUMBER_OF_LINES = 188;
constexpr size_t DEVICE_RESOLUTION = 192;
constexpr size_t SCANLINE_ORIENTATION = 194;
constexpr size_t SCANNABLE = 195;
constexpr size_t DATA_TYPE_MODIFIER = 212;
constexpr size_t NAMES = 214;      // the three names and the description, to byte 491
constexpr size_t NAMES_END = 492;
constexpr size_t GRID_FILE_VERSION = 511;
}  // namespace raster_field

struct RasterFileFields {
    uint16_t typeCode = 0x0908;
    uint16_t wordsToFollow = 510;     // header of (W + 2) * 2 bytes
    uint16_t dataType = 9;
    uint16_t applicationType = 0;
    uint32_t width = 0;               // pixels per line
    uint32_t height = 0;              // number of lines
    int16_t deviceResolution = 0;     // negative: dots per inch
    uint8_t scanlineOrientation = 4;
    uint8_t scannable = 0;
    uint16_t dataTypeModifier = 0;
    uint8_t gridFileVersion = 3;
    // Bytes of header to build; 0: (wordsToFollow + 2) * 2 and at least 512.
    size_t size = 0;
};

// The whole header; bytes past the first block are filled with `padding` so
// that a loader reading them would notice (0 for a plain header).
std::vector<uint8_t> BuildRasterHeader(const RasterFileFields& fields, uint8_t padding = 0xA5);

// Header followed by the data area.
std::vector<uint8_t> BuildRasterFile(const RasterFileFields& fields,
                                     const std::vector<uint8_t>& data);

// Writes BuildRasterFile(...) to `path`.
void WriteRasterFile(const std::string& path, const RasterFileFields& fields,
                     const std::vector<uint8_t>& data);

// A run-length file of `image`: a plain header (width and height from the
// image, the scannable flag set when the options ask for line headers, other
// fields from `fields`) and the reference encoding.
std::vector<uint8_t> RunLengthFileOf(const BilevelImage& image, RasterFileFields fields = {},
                                     const ReferenceEncodeOptions& options = {});

// 16-bit values of a run-length data area as little-endian bytes.
std::vector<uint8_t> RunValueBytes(const std::vector<uint16_t>& values);
std::vector<uint8_t> RunValueBytes(std::initializer_list<uint16_t> values);

// Little-endian fields at byte offsets.
void PutU16At(std::vector<uint8_t>& bytes, size_t offset, uint16_t value);
void PutU32At(std::vector<uint8_t>& bytes, size_t offset, uint32_t value);
uint16_t GetU16At(const std::vector<uint8_t>& bytes, size_t offset);
uint32_t GetU32At(const std::vector<uint8_t>& bytes, size_t offset);
