// Files built byte by byte, so that a test can say anything in them, true or
// not: TIFF directories entry by entry, PNG chunks with their CRCs, zlib
// streams of stored blocks. Header-only, for the CLI tests and the fuzz
// seeds' generator.
#pragma once

#include <tiffio.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace clitest {

// A classic little-endian TIFF built entry by entry, so that a test can say
// anything in it, true or not. Values that do not fit an entry follow the
// directory; then comes `data`. Strip and tile offsets given by Offsets()
// count from the start of `data`.
class TiffBuilder {
public:
    TiffBuilder& Short(uint16_t tag, uint16_t value) { return Entry(tag, 3, {value}); }
    TiffBuilder& Long(uint16_t tag, uint32_t value) { return Entry(tag, 4, {value}); }
    TiffBuilder& Longs(uint16_t tag, const std::vector<uint32_t>& values) { return Entry(tag, 4, values); }
    // Offsets into `data` (StripOffsets, TileOffsets).
    TiffBuilder& Offsets(uint16_t tag, const std::vector<uint32_t>& intoData)
    {
        Entry(tag, 4, intoData);
        items_.back().intoData = true;
        return *this;
    }
    TiffBuilder& Data(std::vector<uint8_t> data)
    {
        data_ = std::move(data);
        return *this;
    }
    // The file, its data cut to `keep` bytes (the byte counts still claim the whole).
    std::vector<uint8_t> Build(size_t keep = SIZE_MAX) const
    {
        std::vector<Item> items = items_;
        std::sort(items.begin(), items.end(), [](const Item& a, const Item& b) { return a.tag < b.tag; });
        uint32_t extraOffset = uint32_t(8 + 2 + items.size() * 12 + 4);
        uint32_t extraSize = 0;
        for (const Item& item : items)
            extraSize += item.values.size() * Size(item.type) > 4 ? uint32_t(item.values.size() * Size(item.type)) : 0;
        uint32_t dataOffset = extraOffset + extraSize;
        std::vector<uint8_t> out = {'I', 'I', 42, 0, 8, 0, 0, 0};
        std::vector<uint8_t> extra;
        Put(&out, uint32_t(items.size()), 2);
        for (const Item& item : items) {
            std::vector<uint8_t> bytes;
            for (uint32_t value : item.values)
                Put(&bytes, item.intoData ? dataOffset + value : value, Size(item.type));
            Put(&out, item.tag, 2);
            Put(&out, item.type, 2);
            Put(&out, uint32_t(item.values.size()), 4);
            if (bytes.size() <= 4) {
                bytes.resize(4, 0);
                out.insert(out.end(), bytes.begin(), bytes.end());
            } else {
                Put(&out, extraOffset + uint32_t(extra.size()), 4);
                extra.insert(extra.end(), bytes.begin(), bytes.end());
            }
        }
        Put(&out, 0, 4);
        out.insert(out.end(), extra.begin(), extra.end());
        out.insert(out.end(), data_.begin(), data_.begin() + std::ptrdiff_t(std::min(keep, data_.size())));
        return out;
    }

private:
    struct Item {
        uint16_t tag, type;
        std::vector<uint32_t> values;
        bool intoData = false;
    };
    static int Size(uint16_t type) { return type == 3 ? 2 : 4; }
    TiffBuilder& Entry(uint16_t tag, uint16_t type, const std::vector<uint32_t>& values)
    {
        items_.push_back({tag, type, values, false});
        return *this;
    }
    static void Put(std::vector<uint8_t>* out, uint32_t value, int bytes)
    {
        for (int i = 0; i < bytes; ++i)
            out->push_back(uint8_t(value >> (8 * i)));
    }
    std::vector<Item> items_;
    std::vector<uint8_t> data_;
};

// One strip of `data`, uncompressed unless said otherwise.
inline TiffBuilder StripTiff(uint32_t width, uint32_t height, uint16_t bits, uint16_t samples, uint16_t photometric,
                      std::vector<uint8_t> data, uint16_t compression = COMPRESSION_NONE)
{
    TiffBuilder b;
    uint32_t size = uint32_t(data.size());
    b.Long(TIFFTAG_IMAGEWIDTH, width)
        .Long(TIFFTAG_IMAGELENGTH, height)
        .Short(TIFFTAG_BITSPERSAMPLE, bits)
        .Short(TIFFTAG_COMPRESSION, compression)
        .Short(TIFFTAG_PHOTOMETRIC, photometric)
        .Offsets(TIFFTAG_STRIPOFFSETS, {0})
        .Short(TIFFTAG_SAMPLESPERPIXEL, samples)
        .Long(TIFFTAG_ROWSPERSTRIP, height)
        .Long(TIFFTAG_STRIPBYTECOUNTS, size)
        .Data(std::move(data));
    return b;
}

inline uint32_t Crc32(const uint8_t* bytes, size_t size)
{
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < size; ++i) {
        crc ^= bytes[i];
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    return ~crc;
}

inline void PutBigEndian(std::vector<uint8_t>* out, uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out->push_back(uint8_t(value >> shift));
}

inline std::vector<uint8_t> PngChunk(const char* type, const std::vector<uint8_t>& data)
{
    std::vector<uint8_t> chunk;
    PutBigEndian(&chunk, uint32_t(data.size()));
    std::vector<uint8_t> body(type, type + 4);
    body.insert(body.end(), data.begin(), data.end());
    chunk.insert(chunk.end(), body.begin(), body.end());
    PutBigEndian(&chunk, Crc32(body.data(), body.size()));
    return chunk;
}

// A PNG of the header's claims and the given (zlib) image data.
inline std::vector<uint8_t> PngFile(uint32_t width, uint32_t height, uint8_t depth, uint8_t colourType,
                             const std::vector<uint8_t>& zlibData, const std::vector<std::vector<uint8_t>>& before = {})
{
    std::vector<uint8_t> file = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<uint8_t> header;
    PutBigEndian(&header, width);
    PutBigEndian(&header, height);
    header.insert(header.end(), {depth, colourType, 0, 0, 0});
    std::vector<uint8_t> ihdr = PngChunk("IHDR", header);
    file.insert(file.end(), ihdr.begin(), ihdr.end());
    for (const std::vector<uint8_t>& chunk : before)
        file.insert(file.end(), chunk.begin(), chunk.end());
    std::vector<uint8_t> idat = PngChunk("IDAT", zlibData);
    file.insert(file.end(), idat.begin(), idat.end());
    std::vector<uint8_t> iend = PngChunk("IEND", {});
    file.insert(file.end(), iend.begin(), iend.end());
    return file;
}

// `raw` as a zlib stream of stored blocks, so that a test knows every byte of it.
inline std::vector<uint8_t> StoredZlib(const std::vector<uint8_t>& raw)
{
    std::vector<uint8_t> out = {0x78, 0x01};
    size_t at = 0;
    do {
        size_t length = std::min<size_t>(65535, raw.size() - at);
        bool last = at + length == raw.size();
        out.push_back(last ? 1 : 0);
        out.push_back(uint8_t(length));
        out.push_back(uint8_t(length >> 8));
        out.push_back(uint8_t(~length));
        out.push_back(uint8_t(~length >> 8));
        out.insert(out.end(), raw.begin() + std::ptrdiff_t(at), raw.begin() + std::ptrdiff_t(at + length));
        at += length;
    } while (at < raw.size());
    uint32_t a = 1, b = 0;
    for (uint8_t byte : raw) {
        a = (a + byte) % 65521;
        b = (b + a) % 65521;
    }
    PutBigEndian(&out, b << 16 | a);
    return out;
}

}  // namespace clitest
