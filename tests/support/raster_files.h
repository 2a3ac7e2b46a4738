// Intergraph raster test files built byte by byte: a header with chosen fields
// and a data area, independent of the filter's own header writer.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

struct RasterFileFields {
    uint16_t typeCode = 0x0908;
    uint16_t wordsToFollow = 510;     // header of (W + 2) * 2 bytes
    uint16_t dataType = 9;
    uint16_t applicationType = 0;
    uint32_t width = 0;               // pixels per line
    uint32_t height = 0;              // number of lines
    int16_t deviceResolution = 0;
    uint8_t scanlineOrientation = 4;
    uint8_t scannable = 0;
    uint16_t dataTypeModifier = 0;
    uint8_t gridFileVersion = 3;
};

// The whole header, (wordsToFollow + 2) * 2 bytes and at least 512; bytes past the first block
// are filled with `padding` so that a loader reading them would notice.
std::vector<uint8_t> BuildRasterHeader(const RasterFileFields& fields, uint8_t padding = 0xA5);

// Header followed by the data area.
std::vector<uint8_t> BuildRasterFile(const RasterFileFields& fields,
                                     const std::vector<uint8_t>& data);

// Writes BuildRasterFile(...) to `path`.
void WriteRasterFile(const std::string& path, const RasterFileFields& fields,
                     const std::vector<uint8_t>& data);

// 16-bit values of a run-length data area as little-endian bytes.
std::vector<uint8_t> RunValueBytes(const std::vector<uint16_t>& values);
std::vector<uint8_t> RunValueBytes(std::initializer_list<uint16_t> values);
