// The tests' one Intergraph header builder: headers of any length and data
// type, built byte by byte, independent of every header writer under test:
// every field of blocks 1 and 2, a colour table from byte 1024 and
// application packets at the packet pointer (raster_files.h gives the common
// bi-level fields a shorter form). Multi-byte values are written
// little-endian with shifts, never through the machine's own byte order, so
// that a big-endian machine shows a field the core reads in its own order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace header_builder {

using Bytes = std::vector<uint8_t>;

inline void PutLE(Bytes& b, size_t at, uint64_t value, size_t bytes)
{
    for (size_t k = 0; k < bytes; ++k)
        b.at(at + k) = uint8_t(value >> (8 * k));
}

inline uint64_t DoubleBits(double value)
{
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

inline void PutDouble(Bytes& b, size_t at, double value)
{
    PutLE(b, at, DoubleBits(value), 8);
}

struct ColourEntryBytes {
    uint16_t slot;
    uint16_t red, green, blue;  // three-byte tables keep the low byte of each
};

struct RasterHeaderLayout {
    uint16_t wordsToFollow = 510;  // header of (W + 2) * 2 bytes
    uint16_t dataType = 2;
    uint16_t applicationType = 0;
    double viewOrigin[3] = {};
    double viewExtent[3] = {};
    double matrix[16] = {};
    uint32_t width = 0;
    uint32_t height = 0;
    int16_t deviceResolution = 0;
    uint8_t orientation = 4;
    uint8_t scannable = 0;
    double rotationAngle = 0;
    double skewAngle = 0;
    uint16_t dataTypeModifier = 0;
    uint8_t nameFill = 0;  // byte the three names and the description are filled with
    uint8_t minimum[8] = {};
    uint8_t maximum[8] = {};
    uint8_t gridFileVersion = 3;
    uint8_t block2Bytes[5] = {};  // gain, offset, view 1, view 2, view number
    double aspectRatio = 0;
    uint32_t catenatedFilePointer = 0;
    uint16_t colourTableType = 0;
    uint32_t colourTableEntries = 0;  // the field; the entries below are written whatever it says
    std::vector<ColourEntryBytes> colours;
    uint32_t packetPointer = 0;
    uint32_t packetWords = 0;
    Bytes packets;  // written at the packet pointer
};

inline Bytes BuildRasterHeader(const RasterHeaderLayout& s)
{
    Bytes b((size_t(s.wordsToFollow) + 2) * 2, 0);
    if (b.size() < 1024)
        b.resize(1024, 0);
    PutLE(b, 0x000, 0x0908, 2);
    PutLE(b, 0x002, s.wordsToFollow, 2);
    PutLE(b, 0x004, s.dataType, 2);
    PutLE(b, 0x006, s.applicationType, 2);
    for (size_t k = 0; k < 3; ++k) {
        PutDouble(b, 0x008 + 8 * k, s.viewOrigin[k]);
        PutDouble(b, 0x020 + 8 * k, s.viewExtent[k]);
    }
    for (size_t k = 0; k < 16; ++k)
        PutDouble(b, 0x038 + 8 * k, s.matrix[k]);
    PutLE(b, 0x0B8, s.width, 4);
    PutLE(b, 0x0BC, s.height, 4);
    PutLE(b, 0x0C0, uint16_t(s.deviceResolution), 2);
    b[0x0C2] = s.orientation;
    b[0x0C3] = s.scannable;
    PutDouble(b, 0x0C4, s.rotationAngle);
    PutDouble(b, 0x0CC, s.skewAngle);
    PutLE(b, 0x0D4, s.dataTypeModifier, 2);
    for (size_t i = 0x0D6; i < 0x1EC; ++i)
        b[i] = uint8_t(s.nameFill + (i - 0x0D6));
    for (size_t k = 0; k < 8; ++k)
        b[0x1EC + k] = s.minimum[k], b[0x1F4 + k] = s.maximum[k];
    b[0x1FF] = s.gridFileVersion;
    for (size_t k = 0; k < 5; ++k)
        b[0x200 + k] = s.block2Bytes[k];
    PutDouble(b, 0x208, s.aspectRatio);
    PutLE(b, 0x210, s.catenatedFilePointer, 4);
    PutLE(b, 0x214, s.colourTableType, 2);
    PutLE(b, 0x218, s.colourTableEntries, 4);
    PutLE(b, 0x21C, s.packetPointer, 4);
    PutLE(b, 0x220, s.packetWords, 4);
    size_t at = 1024;
    for (const ColourEntryBytes& e : s.colours) {
        if (s.colourTableType == 1) {
            b.at(at) = uint8_t(e.red), b.at(at + 1) = uint8_t(e.green), b.at(at + 2) = uint8_t(e.blue);
            at += 3;
        } else {
            PutLE(b, at, e.slot, 2), PutLE(b, at + 2, e.red, 2), PutLE(b, at + 4, e.green, 2);
            PutLE(b, at + 6, e.blue, 2);
            at += 8;
        }
    }
    for (size_t k = 0; k < s.packets.size(); ++k)
        b.at(s.packetPointer + k) = s.packets[k];
    return b;
}

// An application packet: type, sub-type, words to follow, then `body`
// (padded with zeros to `words` 16-bit words).
inline Bytes Packet(uint16_t type, uint16_t subType, uint32_t words, const Bytes& body = {})
{
    Bytes p(8 + 2 * size_t(words), 0);
    PutLE(p, 0, type, 2);
    PutLE(p, 2, subType, 2);
    PutLE(p, 4, words, 4);
    for (size_t k = 0; k < body.size() && 8 + k < p.size(); ++k)
        p[8 + k] = body[k];
    return p;
}

}  // namespace header_builder
