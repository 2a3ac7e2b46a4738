// Small Intergraph files of every data type, orientation and tiling, written
// by the tests alone: the header by tests/support/raster_header_builder.h,
// the data areas by the literal encoders below (each sample put down byte by
// byte, little-endian with shifts; runs and atoms found by plain scans), the
// tile directory field by field. Group 4 data comes from a caller's encoder
// (libtiff), since no literal T.6 coder is small. Nothing here uses the code
// under test. Every pixel's stored value is a function of its place, so that
// a test knows each row a reader must deliver.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/raster_header_builder.h"

namespace fixtures {

using Bytes = std::vector<uint8_t>;
using header_builder::PutLE;

// Group 4 data (least significant bit first, closed by the end of block) of
// `height` packed rows of `width` pixels, 1 black.
using Group4Encoder = std::function<Bytes(const Bytes& rows, uint32_t width, uint32_t height)>;

struct Spec {
    uint16_t dataType = 2;   // of the pixels (the tiles' for a tiled file)
    uint32_t width = 21;     // pixels per stored line
    uint32_t height = 13;    // stored lines
    uint8_t orientation = 4;
    uint32_t tileSize = 0;   // 0: untiled
    int absentTile = -1;     // a tile written without data (its pixels 0)
    bool colourTable = false;  // an eight-byte table: slot 0 black, slot 1 white, 254 zero slots
    double matrix[16] = {};
    int16_t deviceResolution = -300;
};

inline uint32_t BandsOf(uint16_t t)
{
    return t == 27 || t == 28 ? 3 : 1;
}

inline uint32_t SampleBytesOf(uint16_t t)
{
    switch (t) {
    case 3: case 10: return 2;
    case 4: case 5: return 4;
    case 6: return 8;
    default: return 1;
    }
}

inline bool Bilevel(uint16_t t)
{
    return t == 9 || t == 24;
}

// The stored value of pixel i of stored line j, band b: bi-level 0 or 1,
// otherwise the sample's bits (floats as their bit patterns). Values come in
// short runs so that the run-length and adaptive coders meet repeats,
// literals and single pixels.
inline uint64_t Value(uint16_t t, uint32_t i, uint32_t j, uint32_t b = 0)
{
    switch (t) {
    case 9:
    case 24: return ((i / 3 + j) % 5 == 0 || i == j || i + 1 == j) ? 1 : 0;
    case 2:
    case 29: return ((i / 3) * 13 + j * 7 + (i % 7 == 5 ? 1 : 0)) & 0xFF;
    case 28:
    case 27: return ((i / 2) * 11 + j * 5 + b * 80 + (i % 5 == 1 ? 3 : 0)) & 0xFF;
    case 3: return (i * 1000 + j * 77 + 3) & 0xFFFF;
    case 4: return (uint64_t(i) * 100003 + j * 7919 + 0x80000000u) & 0xFFFFFFFFu;
    case 10: return ((i / 4) + j * 3) % 251;
    case 5: {
        float f = float(i) * 0.5f - float(j) * 1.25f;
        uint32_t bits;
        std::memcpy(&bits, &f, 4);
        return bits;
    }
    case 6: {
        double d = double(i) * 0.25 + double(j) * 1e-3 - 7.0;
        uint64_t bits;
        std::memcpy(&bits, &d, 8);
        return bits;
    }
    default: return 0;
    }
}

// Whether pixel i of line j lies in the tile written without data.
inline bool InAbsentTile(const Spec& s, uint32_t i, uint32_t j)
{
    if (!s.tileSize || s.absentTile < 0)
        return false;
    const uint32_t across = (s.width + s.tileSize - 1) / s.tileSize;
    return j / s.tileSize * across + i / s.tileSize == uint32_t(s.absentTile);
}

// A stored row as a reader delivers it: bi-level packed, most significant
// bit first; others sample by sample in the machine's order (memcpy of the
// value's low bytes, read back as the type).
inline Bytes ExpectedRow(const Spec& s, uint32_t j)
{
    const uint16_t t = s.dataType;
    if (Bilevel(t)) {
        Bytes row((s.width + 7) / 8, 0);
        for (uint32_t i = 0; i < s.width; ++i)
            if (Value(t, i, j) && !InAbsentTile(s, i, j))
                row[i / 8] |= uint8_t(0x80 >> (i % 8));
        return row;
    }
    const uint32_t n = SampleBytesOf(t), bands = BandsOf(t);
    Bytes row(size_t(s.width) * bands * n);
    for (uint32_t i = 0; i < s.width; ++i)
        for (uint32_t b = 0; b < bands; ++b) {
            const uint64_t v = InAbsentTile(s, i, j) ? 0 : Value(t, i, j, b);
            uint8_t* at = row.data() + (size_t(i) * bands + b) * n;
            if (n == 1) *at = uint8_t(v);
            if (n == 2) { uint16_t x = uint16_t(v); std::memcpy(at, &x, 2); }
            if (n == 4) { uint32_t x = uint32_t(v); std::memcpy(at, &x, 4); }
            if (n == 8) std::memcpy(at, &v, 8);
        }
    return row;
}

inline void Put16(Bytes& out, uint32_t v)
{
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}

// Atoms of one colour row: a repeat (count -n, the byte) for 2 to 128 equal
// bytes, literals (count n, n bytes, at most 127) otherwise.
inline void AdaptiveRow(const Bytes& r, Bytes& out)
{
    size_t k = 0;
    while (k < r.size()) {
        size_t same = 1;
        while (k + same < r.size() && r[k + same] == r[k] && same < 128)
            ++same;
        if (same >= 2) {
            out.push_back(uint8_t(-int(same)));
            out.push_back(r[k]);
            k += same;
            continue;
        }
        size_t n = 0;
        while (k + n < r.size() && n < 127 && !(k + n + 1 < r.size() && r[k + n + 1] == r[k + n]))
            ++n;
        if (n == 0)
            n = 1;
        out.push_back(uint8_t(n));
        out.insert(out.end(), r.begin() + long(k), r.begin() + long(k + n));
        k += n;
    }
}

// The data of the pixels [x0, x0 + w) x [y0, y0 + h), coded in the data
// type, with line headers (numbered from 1) when `lineHeaders`.
inline Bytes EncodeRegion(const Spec& s, uint32_t x0, uint32_t y0, uint32_t w, uint32_t h, bool lineHeaders,
                          const Group4Encoder& g4)
{
    const uint16_t t = s.dataType;
    Bytes out;
    if (t == 24) {
        Bytes rows(size_t((w + 7) / 8) * h, 0);
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x)
                if (Value(t, x0 + x, y0 + y))
                    rows[size_t(y) * ((w + 7) / 8) + x / 8] |= uint8_t(0x80 >> (x % 8));
        return g4(rows, w, h);
    }
    for (uint32_t y = 0; y < h; ++y) {
        const uint32_t j = y0 + y;
        Bytes line;
        if (t == 9) {
            // Runs from colour 0, ending on colour 0 (a closing run of 0 after a final run of 1).
            uint32_t colour = 0, run = 0;
            for (uint32_t x = 0; x < w; ++x) {
                if (Value(t, x0 + x, j) != colour) {
                    Put16(line, run);
                    colour ^= 1;
                    run = 0;
                }
                ++run;
            }
            Put16(line, run);
            if (colour == 1)
                Put16(line, 0);
        } else if (t == 10) {
            uint32_t x = 0;
            while (x < w) {
                uint32_t run = 1;
                while (x + run < w && Value(t, x0 + x + run, j) == Value(t, x0 + x, j))
                    ++run;
                Put16(line, uint32_t(Value(t, x0 + x, j)));
                Put16(line, run);
                x += run;
            }
        } else if (t == 27 || t == 29) {
            for (uint32_t b = 0; b < BandsOf(t); ++b) {
                Bytes r(w);
                for (uint32_t x = 0; x < w; ++x)
                    r[x] = uint8_t(Value(t, x0 + x, j, b));
                AdaptiveRow(r, line);
            }
        } else {
            const uint32_t n = SampleBytesOf(t);
            for (uint32_t x = 0; x < w; ++x)
                for (uint32_t b = 0; b < BandsOf(t); ++b) {
                    const uint64_t v = Value(t, x0 + x, j, b);
                    for (uint32_t k = 0; k < n; ++k)
                        line.push_back(uint8_t(v >> (8 * k)));
                }
        }
        if (lineHeaders) {
            Put16(out, 0x5900);
            Put16(out, uint32_t(2 + line.size() / 2));
            Put16(out, j + 1);
            Put16(out, 0);
        }
        out.insert(out.end(), line.begin(), line.end());
    }
    return out;
}

inline header_builder::RasterHeaderLayout HeaderOf(const Spec& s)
{
    header_builder::RasterHeaderLayout h;
    h.dataType = s.tileSize ? 65 : s.dataType;
    h.width = s.width;
    h.height = s.height;
    h.orientation = s.orientation;
    h.deviceResolution = s.deviceResolution;
    h.scannable = !s.tileSize && (s.dataType == 9 || s.dataType == 10);
    std::memcpy(h.matrix, s.matrix, sizeof h.matrix);
    if (s.colourTable) {
        h.wordsToFollow = (1024 + 256 * 8) / 2 - 2;
        h.colourTableType = 2;
        h.colourTableEntries = 256;
        h.colours.resize(256);
        for (uint16_t k = 0; k < 256; ++k)
            h.colours[k].slot = k;
        h.colours[1] = {1, 0xFF00, 0xFF00, 0xFF00};
    }
    return h;
}

// The whole file of `s`.
inline Bytes File(const Spec& s, const Group4Encoder& g4 = nullptr)
{
    Bytes file = header_builder::BuildRasterHeader(HeaderOf(s));
    if (!s.tileSize) {
        Bytes data = EncodeRegion(s, 0, 0, s.width, s.height, HeaderOf(s).scannable != 0, g4);
        file.insert(file.end(), data.begin(), data.end());
        return file;
    }
    const uint32_t ts = s.tileSize;
    const uint32_t across = (s.width + ts - 1) / ts, down = (s.height + ts - 1) / ts;
    const uint32_t n = across * down;
    Bytes directory(0x80 + 12 * size_t(n), 0);
    PutLE(directory, 0x00, 1, 2);
    PutLE(directory, 0x02, 7, 2);
    PutLE(directory, 0x04, (directory.size() - 8) / 2, 4);
    PutLE(directory, 0x08, 1, 2);
    PutLE(directory, 0x0A, 1, 2);
    PutLE(directory, 0x10, 1, 2);
    PutLE(directory, 0x12, s.dataType, 2);
    PutLE(directory, 0x78, ts, 4);
    Bytes tiles;
    for (uint32_t k = 0; k < n; ++k) {
        const uint32_t x0 = (k % across) * ts, y0 = (k / across) * ts;
        const uint32_t w = std::min(ts, s.width - x0), h = std::min(ts, s.height - y0);
        if (int(k) == s.absentTile)
            continue;
        Bytes tile = EncodeRegion(s, x0, y0, w, h, false, g4);
        PutLE(directory, 0x80 + 12 * k, directory.size() + tiles.size(), 4);
        PutLE(directory, 0x80 + 12 * k + 4, tile.size(), 4);
        PutLE(directory, 0x80 + 12 * k + 8, tile.size(), 4);
        tiles.insert(tiles.end(), tile.begin(), tile.end());
    }
    file.insert(file.end(), directory.begin(), directory.end());
    file.insert(file.end(), tiles.begin(), tiles.end());
    return file;
}

// Every pixel data type a reader takes.
inline std::vector<uint16_t> AllDataTypes()
{
    return {2, 3, 4, 5, 6, 9, 10, 24, 27, 28, 29};
}

}  // namespace fixtures
