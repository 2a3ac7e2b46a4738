// Tiled data areas: the tile directory's fields and checks, and tiles of each
// data type with a core codec assembled into the picture's rows, whatever
// pieces each tile's data comes in, with clipped edge tiles, absent tiles,
// tiles left to a caller's codec (full-size edge tiles, as JPEG codes them),
// and every failure. The tiles are written here from pictures defined pixel
// by pixel, by writers of the data types' definitions that share nothing
// with the core.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/header.h"
#include "core/run_length/format.h"
#include "core/status.h"
#include "core/tiles/assembly.h"
#include "core/tiles/directory.h"
#include "tests/core/guarded_memory.h"

using namespace irast;

namespace {

using Bytes = std::vector<uint8_t>;

void PutLE(Bytes& b, size_t at, uint64_t value, size_t bytes)
{
    for (size_t k = 0; k < bytes; ++k)
        b.at(at + k) = uint8_t(value >> (8 * k));
}

// A picture: `bitsPerPixel` as the core delivers it, rows of stripRowBytes.
struct Picture {
    uint32_t width, height, bitsPerPixel;
    std::function<uint64_t(uint32_t x, uint32_t y)> pixel;  // a sample (an RGB triple as 0xRRGGBB)

    size_t RowBytes() const
    {
        return bitsPerPixel == 1 ? (width + 7) / 8 : size_t(width) * bitsPerPixel / 8;
    }
    // Pixels x0 .. x0 + count - 1 of row y, as the core delivers them.
    Bytes Span(uint32_t x0, uint32_t count, uint32_t y) const
    {
        Bytes out;
        if (bitsPerPixel == 1) {
            out.assign((count + 7) / 8, 0);
            for (uint32_t x = 0; x < count; ++x)
                if (pixel(x0 + x, y))
                    out[x / 8] |= uint8_t(0x80 >> (x % 8));
            return out;
        }
        for (uint32_t x = x0; x < x0 + count; ++x) {
            const uint64_t v = pixel(x, y);
            if (bitsPerPixel == 24) {
                out.insert(out.end(), {uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)});
            } else if (bitsPerPixel == 16) {
                const uint16_t s = uint16_t(v);
                out.insert(out.end(), reinterpret_cast<const uint8_t*>(&s), reinterpret_cast<const uint8_t*>(&s) + 2);
            } else {
                out.push_back(uint8_t(v));
            }
        }
        return out;
    }
    std::vector<Bytes> Rows() const
    {
        std::vector<Bytes> rows;
        for (uint32_t y = 0; y < height; ++y)
            rows.push_back(Span(0, width, y));
        return rows;
    }
};

// One tile row's data in a data type, from the definitions of the data areas.
using TileRowWriter = std::function<Bytes(const Picture&, uint32_t x0, uint32_t count, uint32_t y)>;

Bytes WriteRuns(const Picture& p, uint32_t x0, uint32_t count, uint32_t y)
{
    // Runs alternate from colour 0; a row whose last run is of colour 1 closes with a run of 0.
    Bytes out;
    uint32_t colour = 0, run = 0;
    for (uint32_t x = 0; x < count; ++x) {
        const uint32_t v = p.pixel(x0 + x, y) ? 1 : 0;
        if (v != colour) {
            out.insert(out.end(), {uint8_t(run), uint8_t(run >> 8)});
            colour = v, run = 0;
        }
        ++run;
    }
    out.insert(out.end(), {uint8_t(run), uint8_t(run >> 8)});
    if (colour == 1)
        out.insert(out.end(), {0, 0});
    return out;
}

Bytes WriteUncompressed(const Picture& p, uint32_t x0, uint32_t count, uint32_t y)
{
    Bytes out;
    for (uint32_t x = x0; x < x0 + count; ++x) {
        const uint64_t v = p.pixel(x, y);
        if (p.bitsPerPixel == 24)
            out.insert(out.end(), {uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)});
        else
            for (uint32_t k = 0; k < p.bitsPerPixel / 8; ++k)
                out.push_back(uint8_t(v >> (8 * k)));
    }
    return out;
}

Bytes WriteColourPairs(const Picture& p, uint32_t x0, uint32_t count, uint32_t y)
{
    Bytes out;
    for (uint32_t x = 0; x < count;) {
        const uint16_t index = uint16_t(p.pixel(x0 + x, y));
        uint32_t run = 0;
        while (x + run < count && p.pixel(x0 + x + run, y) == index)
            ++run;
        out.insert(out.end(), {uint8_t(index), uint8_t(index >> 8), uint8_t(run), uint8_t(run >> 8)});
        x += run;
    }
    return out;
}

Bytes WriteAdaptiveGrey(const Picture& p, uint32_t x0, uint32_t count, uint32_t y)
{
    // Pairs of equal samples as a repeat of 2, everything else as literals of one.
    Bytes out;
    for (uint32_t x = 0; x < count;) {
        const uint8_t v = uint8_t(p.pixel(x0 + x, y));
        if (x + 1 < count && uint8_t(p.pixel(x0 + x + 1, y)) == v) {
            out.insert(out.end(), {0xFE, v});
            x += 2;
        } else {
            out.insert(out.end(), {0x01, v});
            x += 1;
        }
    }
    return out;
}

Bytes WriteAdaptiveRgb(const Picture& p, uint32_t x0, uint32_t count, uint32_t y)
{
    Bytes out;
    for (uint32_t shift : {16u, 8u, 0u}) {
        out.push_back(uint8_t(count));  // one literal atom a colour row (count <= 127 here)
        for (uint32_t x = x0; x < x0 + count; ++x)
            out.push_back(uint8_t(p.pixel(x, y) >> shift));
    }
    return out;
}

// The tiles of a picture, each its rows inside the picture (clipped), or
// with `fullSize` every tile whole, edge tiles holding pixels past the
// picture's edge too; `absent` tiles have no data.
std::vector<Bytes> WriteTiles(const Picture& p, uint32_t tileSize, const TileRowWriter& writer,
                              std::vector<uint32_t> absent = {}, bool fullSize = false)
{
    std::vector<Bytes> tiles;
    for (uint32_t ty = 0; ty * tileSize < p.height; ++ty)
        for (uint32_t tx = 0; tx * tileSize < p.width; ++tx) {
            Bytes tile;
            const bool skip = std::find(absent.begin(), absent.end(), uint32_t(tiles.size())) != absent.end();
            const uint32_t w = fullSize ? tileSize : std::min(tileSize, p.width - tx * tileSize);
            const uint32_t h = fullSize ? tileSize : std::min(tileSize, p.height - ty * tileSize);
            for (uint32_t y = 0; y < h && !skip; ++y) {
                Bytes row = writer(p, tx * tileSize, w, ty * tileSize + y);
                tile.insert(tile.end(), row.begin(), row.end());
            }
            tiles.push_back(tile);
        }
    return tiles;
}

// The data area: the directory (fields as real files hold them) and the tiles
// packed after it; an empty tile gets entry 0, 0, 0.
Bytes BuildArea(uint16_t tileDataType, uint32_t tileSize, const std::vector<Bytes>& tiles)
{
    const size_t directoryBytes = TILE_DIRECTORY_FIXED_BYTES + TILE_ENTRY_BYTES * tiles.size();
    Bytes area(directoryBytes, 0);
    PutLE(area, 0x00, 1, 2);
    PutLE(area, 0x02, 7, 2);
    PutLE(area, 0x04, (directoryBytes - 8) / 2, 4);
    PutLE(area, 0x08, 1, 2);
    PutLE(area, 0x0A, 1, 2);
    PutLE(area, 0x10, 1, 2);
    PutLE(area, 0x12, tileDataType, 2);
    PutLE(area, 0x78, tileSize, 4);
    for (size_t t = 0; t < tiles.size(); ++t) {
        const size_t entry = TILE_DIRECTORY_FIXED_BYTES + TILE_ENTRY_BYTES * t;
        if (tiles[t].empty())
            continue;
        PutLE(area, entry, area.size(), 4);
        PutLE(area, entry + 4, tiles[t].size(), 4);
        PutLE(area, entry + 8, tiles[t].size(), 4);
        area.insert(area.end(), tiles[t].begin(), tiles[t].end());
    }
    return area;
}

// Ends of the pieces one tile's data (`bytes`) is handed over in, by tile.
using TilePlan = std::function<std::vector<size_t>(uint32_t tile, size_t bytes)>;

std::vector<size_t> Pieces(size_t piece, size_t bytes)
{
    std::vector<size_t> ends;
    for (size_t end = piece; end < bytes; end += piece)
        ends.push_back(end);
    ends.push_back(bytes);
    return ends;
}

struct Assembled {
    std::vector<Bytes> rows;
    Status status = Status::Ok;  // the first answer other than NeedInput, RowReady and Ok
    std::string fault;
};

// Reads the directory and assembles every tile, as a reader does: the strip
// and each piece of tile data against guard pages.
Assembled Assemble(const Bytes& area, uint32_t width, uint32_t height, const TileHook* hook, const TilePlan& plan,
                   size_t stripSlack = 0)
{
    Assembled result;
    TileDirectory d;
    result.status = ReadTileDirectory(area.data(), area.size(), width, height, &d);
    if (result.status != Status::Ok)
        return result;
    const size_t stripBytes = size_t(TileStripBytes(d, width, height)) - stripSlack;
    GuardedMemory stripMemory(stripBytes + 1), input(area.size() + 1);
    uint8_t* strip = stripMemory.EndingAtGuard(stripBytes);
    std::memset(strip, 0xEE, stripBytes);
    TileAssembler a;
    result.status = StartTileAssembler(&a, d, width, height, hook, stripBytes);
    if (result.status != Status::Ok)
        return result;
    for (uint32_t t = 0; t < d.tileCount; ++t) {
        const TileEntry e = ReadTileEntry(area.data() + TILE_DIRECTORY_FIXED_BYTES, t);
        Status s = BeginTile(&a, e, area.size(), strip);
        size_t at = 0;  // bytes of the tile taken
        const std::vector<size_t> ends = plan(t, e.used);
        for (size_t k = 0; s == Status::NeedInput; ++k) {
            if (k == ends.size()) {
                result.fault = "tile " + std::to_string(t) + ": NeedInput after all its data";
                return result;
            }
            size_t used = 0;
            // Bytes of the file past the tile's are handed over too: never taken.
            const size_t length = ends[k] - at + (k + 1 == ends.size() ? area.size() - e.offset - e.used : 0);
            s = DecodeTile(&a, input.CopyEndingAtGuard(area.data() + e.offset + at, length), length, &used, strip);
            if (at + used > e.used) {
                result.fault = "tile " + std::to_string(t) + ": took bytes past its data";
                return result;
            }
            at += used;
            if (s == Status::NeedInput)
                continue;
        }
        if (s == Status::RowReady) {
            for (uint32_t y = 0; y < StripRows(&a, t / d.tilesAcross); ++y) {
                const uint8_t* row = strip + y * size_t(TileStripRowBytes(d, width));
                result.rows.emplace_back(row, row + TileStripRowBytes(d, width));
            }
        } else if (s != Status::Ok) {
            result.status = s;
            return result;
        }
    }
    return result;
}

const TilePlan WHOLE = [](uint32_t, size_t bytes) { return std::vector<size_t>{bytes}; };

std::vector<TilePlan> EveryTilePlan(uint32_t tiles, size_t largestTile)
{
    std::vector<TilePlan> plans = {WHOLE};
    for (size_t piece : {1, 2, 3, 5})
        plans.push_back([piece](uint32_t, size_t bytes) { return Pieces(piece, bytes); });
    // Every split of each tile's data into two pieces, one tile at a time.
    for (uint32_t t = 0; t < tiles; ++t)
        for (size_t k = 0; k <= largestTile; ++k)
            plans.push_back([t, k](uint32_t tile, size_t bytes) {
                return tile == t && k < bytes ? std::vector<size_t>{k, bytes} : std::vector<size_t>{bytes};
            });
    return plans;
}

struct TiledCase {
    const char* name;
    uint16_t dataType;
    Picture picture;
    uint32_t tileSize;
    TileRowWriter writer;
    std::vector<uint32_t> absent;
    bool fullSize = false;  // edge tiles coded whole
};

TEST(TileAssembly, EveryCoreDataTypeInEveryPieceOfItsTiles)
{
    // 20 x 10 in tiles of 8: three across (the last 4 wide), two down (the last 2 high).
    const TiledCase cases[] = {
        {"bi-level run-length", DATA_TYPE_RUN_LENGTH,
         {20, 10, 1, [](uint32_t x, uint32_t y) { return uint64_t((x * 3 + y * 5) % 7 < 3); }}, 8, WriteRuns, {}},
        {"bi-level run-length, all on, one tile absent", DATA_TYPE_RUN_LENGTH,
         {20, 10, 1, [](uint32_t x, uint32_t y) { return uint64_t(!(x >= 8 && x < 16 && y < 8)); }}, 8, WriteRuns,
         {1}},
        {"8-bit grey, a tile absent", DATA_TYPE_GREY8,
         {20, 10, 8, [](uint32_t x, uint32_t y) { return x >= 16 && y >= 8 ? 0 : uint64_t(y * 20 + x + 1); }}, 8,
         WriteUncompressed, {5}},
        {"RGB", DATA_TYPE_RGB, {20, 10, 24, [](uint32_t x, uint32_t y) { return uint64_t(x << 16 | y << 8 | (x + y)); }},
         8, WriteUncompressed, {}},
        {"8-bit grey, edge tiles coded whole", DATA_TYPE_GREY8,
         {20, 10, 8, [](uint32_t x, uint32_t y) { return uint64_t(y * 20 + x + 1); }}, 8, WriteUncompressed, {}, true},
        {"RGB, edge tiles coded whole, one absent", DATA_TYPE_RGB,
         {13, 9, 24, [](uint32_t x, uint32_t y) { return x >= 8 && y < 8 ? 0 : uint64_t(x << 16 | y << 8 | 0x80); }}, 8,
         WriteUncompressed, {1}, true},
        {"16-bit, tiles larger than the picture", DATA_TYPE_GREY16,
         {5, 3, 16, [](uint32_t x, uint32_t y) { return uint64_t(0x1234 + 0x101 * x + 0x1000 * y); }}, 16,
         WriteUncompressed, {}},
        {"run-length colour", DATA_TYPE_RUN_LENGTH_COLOUR,
         {20, 10, 16, [](uint32_t x, uint32_t y) { return uint64_t(x / 3 + 0x100 * y); }}, 8, WriteColourPairs, {}},
        {"adaptive grey", DATA_TYPE_ADAPTIVE_GREY,
         {20, 10, 8, [](uint32_t x, uint32_t y) { return uint64_t((x / 2) * 7 + y); }}, 8, WriteAdaptiveGrey, {}},
        {"adaptive RGB", DATA_TYPE_ADAPTIVE_RGB,
         {20, 10, 24, [](uint32_t x, uint32_t y) { return uint64_t(x << 16 | (y * 9) << 8 | (x ^ y)); }}, 8,
         WriteAdaptiveRgb, {}},
    };
    for (const TiledCase& c : cases) {
        const std::vector<Bytes> tiles = WriteTiles(c.picture, c.tileSize, c.writer, c.absent, c.fullSize);
        const Bytes area = BuildArea(c.dataType, c.tileSize, tiles);
        size_t largest = 0;
        for (const Bytes& t : tiles)
            largest = std::max(largest, t.size());
        const std::vector<Bytes> expected = c.picture.Rows();
        for (const TilePlan& plan : EveryTilePlan(uint32_t(tiles.size()), largest)) {
            SCOPED_TRACE(c.name);
            Assembled got = Assemble(area, c.picture.width, c.picture.height, nullptr, plan);
            ASSERT_EQ(got.fault, "");
            ASSERT_EQ(got.status, Status::Ok);
            ASSERT_EQ(got.rows, expected);
        }
    }
}

// A caller's codec for the tests: a tile's data is its full tileSize x
// tileSize samples, one byte each (as a JPEG decoder would deliver them),
// and the hook keeps the part inside the picture. Bi-level tiles: each row
// RowBytesForWidth(window width) bytes, clipped.
struct FakeCodec {
    size_t taken = 0;
    uint32_t starts = 0;
    Status failWith = Status::Ok;
};

Status FakeStart(void* context, const TileWindow* w)
{
    auto* codec = static_cast<FakeCodec*>(context);
    codec->taken = 0;
    ++codec->starts;
    for (uint32_t y = 0; y < w->height; ++y)
        for (uint32_t x = 0; x < (w->dataType == DATA_TYPE_GROUP4 ? (w->width + 7) / 8 : w->width); ++x)
            if (w->pixels[y * w->stride + x] != 0)
                return Status::BadHeader;  // the window was not cleared
    return Status::Ok;
}

Status FakeDecode(void* context, const TileWindow* w, const uint8_t* input, size_t length, size_t* used)
{
    auto* codec = static_cast<FakeCodec*>(context);
    *used = 0;
    if (codec->failWith != Status::Ok)
        return codec->failWith;
    const bool bilevel = w->dataType == DATA_TYPE_GROUP4;
    const size_t rowBytes = bilevel ? (w->width + 7) / 8 : w->tileSize;
    const size_t total = rowBytes * (bilevel ? w->height : w->tileSize);
    for (; *used < length && codec->taken < total; ++*used, ++codec->taken) {
        const size_t y = codec->taken / rowBytes, x = codec->taken % rowBytes;
        if (y < w->height && x < (bilevel ? rowBytes : w->width))
            w->pixels[y * w->stride + x] = input[*used];
    }
    return codec->taken == total ? Status::Ok : Status::NeedInput;
}

TEST(TileAssembly, TilesOfOtherDataTypesGoToTheCallersCodec)
{
    // JPEG-like: full-size edge tiles, the outside dropped.
    const Picture grey{20, 10, 8, [](uint32_t x, uint32_t y) { return uint64_t(y * 20 + x); }};
    std::vector<Bytes> tiles;
    for (uint32_t ty = 0; ty < 2; ++ty)
        for (uint32_t tx = 0; tx < 3; ++tx) {
            Bytes tile;
            for (uint32_t y = 0; y < 8; ++y)
                for (uint32_t x = 0; x < 8; ++x) {
                    const uint32_t px = tx * 8 + x, py = ty * 8 + y;
                    tile.push_back(px < 20 && py < 10 ? uint8_t(grey.pixel(px, py)) : 0xFF);
                }
            tiles.push_back(tile);
        }
    FakeCodec codec;
    const TileHook hook = {&codec, FakeStart, FakeDecode};
    for (size_t piece : {size_t(1), size_t(7), size_t(64)}) {
        Assembled got = Assemble(BuildArea(DATA_TYPE_JPEG_GREY, 8, tiles), 20, 10, &hook,
                                 [piece](uint32_t, size_t bytes) { return Pieces(piece, bytes); });
        ASSERT_EQ(got.fault, "");
        ASSERT_EQ(got.status, Status::Ok);
        EXPECT_EQ(got.rows, grey.Rows());
    }
    EXPECT_EQ(codec.starts, 18u);

    // Group 4 tiles: bi-level windows on whole bytes, clipped; one absent tile never reaches the codec.
    const Picture bits{20, 10, 1, [](uint32_t x, uint32_t y) { return uint64_t(x > 8 && (x + y) % 3 == 0); }};
    std::vector<Bytes> raw;
    for (uint32_t ty = 0; ty < 2; ++ty)
        for (uint32_t tx = 0; tx < 3; ++tx) {
            Bytes tile;
            if (ty * 3 + tx != 0)
                for (uint32_t y = ty * 8; y < std::min(10u, ty * 8 + 8); ++y) {
                    Bytes span = bits.Span(tx * 8, std::min(8u, 20 - tx * 8), y);
                    tile.insert(tile.end(), span.begin(), span.end());
                }
            raw.push_back(tile);
        }
    codec = FakeCodec{};
    Assembled got = Assemble(BuildArea(DATA_TYPE_GROUP4, 8, raw), 20, 10, &hook, WHOLE);
    ASSERT_EQ(got.status, Status::Ok);
    EXPECT_EQ(got.rows, bits.Rows());
    EXPECT_EQ(codec.starts, 5u);

    // A failure of the caller's codec is passed up as it is.
    codec = FakeCodec{};
    codec.failWith = Status::RunPastWidth;
    EXPECT_EQ(Assemble(BuildArea(DATA_TYPE_JPEG_GREY, 8, tiles), 20, 10, &hook, WHOLE).status,
              Status::RunPastWidth);
}

TEST(TileAssembly, RefusesWhatDoesNotAddUp)
{
    const Picture grey{20, 10, 8, [](uint32_t x, uint32_t y) { return uint64_t(y + x); }};
    const std::vector<Bytes> tiles = WriteTiles(grey, 8, WriteUncompressed);
    const Bytes good = BuildArea(DATA_TYPE_GREY8, 8, tiles);
    auto changed = [&](std::function<void(Bytes&)> change) {
        Bytes area = good;
        change(area);
        return area;
    };
    const size_t entry0 = TILE_DIRECTORY_FIXED_BYTES;
    const size_t entry5 = TILE_DIRECTORY_FIXED_BYTES + 5 * TILE_ENTRY_BYTES;
    const struct {
        const char* name;
        Bytes area;
        uint32_t width, height;
        Status status;
    } cases[] = {
        {"readable", good, 20, 10, Status::Ok},
        {"more tiles than the picture has", good, 16, 10, Status::BadTileDirectory},
        {"fewer tiles than the picture has", good, 20, 17, Status::BadTileDirectory},
        {"tile size 0", changed([](Bytes& a) { PutLE(a, 0x78, 0, 4); }), 20, 10, Status::BadTileDirectory},
        {"bi-level tiles of a size not a multiple of 8",
         changed([](Bytes& a) { PutLE(a, 0x12, 9, 2), PutLE(a, 0x78, 12, 4); }), 24, 12, Status::BadTileDirectory},
        {"entries of part of 12 bytes", changed([](Bytes& a) { PutLE(a, 0x04, (TILE_DIRECTORY_FIXED_BYTES + 6 * TILE_ENTRY_BYTES - 8) / 2 + 1, 4); }), 20,
         10, Status::BadTileDirectory},
        {"shorter than its fixed fields", Bytes(good.begin(), good.begin() + 0x7F), 20, 10,
         Status::BadTileDirectory},
        {"tiles of tiles", changed([](Bytes& a) { PutLE(a, 0x12, 65, 2); }), 20, 10, Status::BadTileDirectory},
        {"tiles of an unknown data type", changed([](Bytes& a) { PutLE(a, 0x12, 67, 2); }), 20, 10,
         Status::BadTileDirectory},
        {"JPEG tiles without a codec", changed([](Bytes& a) { PutLE(a, 0x12, 31, 2); }), 20, 10,
         Status::JpegTablesMissing},
        {"Group 4 tiles without a codec", changed([](Bytes& a) { PutLE(a, 0x12, 24, 2); }), 20, 10,
         Status::NoTileCodec},
        {"a tile past the end", changed([](Bytes& a) { PutLE(a, entry5 + 8, 17, 4); }), 20, 10,
         Status::TilePastEnd},
        {"a tile inside the directory", changed([](Bytes& a) { PutLE(a, entry0, 0x7C, 4); }), 20, 10,
         Status::TilePastEnd},
        {"a tile's data shorter than its rows", changed([](Bytes& a) { PutLE(a, entry0 + 8, 63, 4); }), 20, 10,
         Status::TileDataShort},
    };
    for (const auto& c : cases)
        for (size_t piece : {size_t(1), size_t(1000)}) {
            Assembled got = Assemble(c.area, c.width, c.height, nullptr,
                                     [piece](uint32_t, size_t bytes) { return Pieces(piece, bytes); });
            EXPECT_EQ(got.fault, "") << c.name;
            EXPECT_EQ(got.status, c.status) << c.name << ", pieces of " << piece;
        }

    // A tile's codec failure is passed up: a run past a clipped tile's width.
    const Picture bits{20, 10, 1, [](uint32_t, uint32_t) { return uint64_t(0); }};
    std::vector<Bytes> runs = WriteTiles(bits, 8, WriteRuns);
    runs[2][0] = 5;  // the right edge tile is 4 wide
    EXPECT_EQ(Assemble(BuildArea(DATA_TYPE_RUN_LENGTH, 8, runs), 20, 10, nullptr, WHOLE).status,
              Status::RunPastWidth);

    // A strip smaller than the width times the tile size.
    EXPECT_EQ(Assemble(good, 20, 10, nullptr, WHOLE, 1).status, Status::RowTooNarrow);
}

TEST(TileAssembly, CallsOutOfOrderAreRefused)
{
    const Picture grey{4, 4, 8, [](uint32_t x, uint32_t y) { return uint64_t(x + y); }};
    const Bytes area = BuildArea(DATA_TYPE_GREY8, 8, WriteTiles(grey, 8, WriteUncompressed));
    TileDirectory d;
    ASSERT_EQ(ReadTileDirectory(area.data(), area.size(), 4, 4, &d), Status::Ok);
    uint8_t strip[32];
    TileAssembler a;
    ASSERT_EQ(StartTileAssembler(&a, d, 4, 4, nullptr, sizeof strip), Status::Ok);
    size_t used = 9;
    EXPECT_EQ(DecodeTile(&a, area.data(), area.size(), &used, strip), Status::BadTileDirectory);
    EXPECT_EQ(used, 0u);
    const TileEntry e = ReadTileEntry(area.data() + TILE_DIRECTORY_FIXED_BYTES, 0);
    ASSERT_EQ(BeginTile(&a, e, area.size(), strip), Status::NeedInput);
    EXPECT_EQ(BeginTile(&a, e, area.size(), strip), Status::BadTileDirectory);
    EXPECT_EQ(DecodeTile(&a, area.data() + e.offset, e.used, &used, strip), Status::RowReady);
    EXPECT_EQ(BeginTile(&a, e, area.size(), strip), Status::BadTileDirectory);  // no tile left
}

TEST(TileDirectory, ReadsItsFields)
{
    const Picture grey{189, 135, 8, [](uint32_t, uint32_t) { return uint64_t(0); }};
    Bytes area = BuildArea(DATA_TYPE_GREY8, 128, {{1}, {}, {}, {2, 3}});
    PutLE(area, 0x10, 0x0102, 2);
    PutLE(area, 0x08, 0x0304, 2);
    PutLE(area, 0x0A, 0x0506, 2);
    uint64_t bytes = 0;
    EXPECT_EQ(TileDirectoryBytes(area.data(), 7, &bytes), Status::BadTileDirectory);
    ASSERT_EQ(TileDirectoryBytes(area.data(), 8, &bytes), Status::Ok);
    EXPECT_EQ(bytes, 176u);  // as in real files of four tiles
    TileDirectory d;
    ASSERT_EQ(ReadTileDirectory(area.data(), area.size(), grey.width, grey.height, &d), Status::Ok);
    EXPECT_EQ(d.applicationType, 1);
    EXPECT_EQ(d.subType, 7);
    EXPECT_EQ(d.wordsToFollow, 84u);
    EXPECT_EQ(d.bytes, 176u);
    EXPECT_EQ(d.packetVersion, 0x0304);
    EXPECT_EQ(d.identifier, 0x0506);
    EXPECT_EQ(d.properties, 0x0102);
    EXPECT_EQ(d.tileDataType, DATA_TYPE_GREY8);
    EXPECT_EQ(d.tileSize, 128u);
    EXPECT_EQ(d.tilesAcross, 2u);
    EXPECT_EQ(d.tilesDown, 2u);
    EXPECT_EQ(d.tileCount, 4u);
    const uint8_t* entries = area.data() + TILE_DIRECTORY_FIXED_BYTES;
    const TileEntry first = ReadTileEntry(entries, 0), second = ReadTileEntry(entries, 1),
                    last = ReadTileEntry(entries, 3);
    EXPECT_EQ(first.offset, 176u);
    EXPECT_EQ(first.used, 1u);
    EXPECT_TRUE(TileAbsent(second));
    EXPECT_FALSE(TileAbsent(last));
    EXPECT_EQ(last.offset, 177u);
    EXPECT_EQ(last.allocated, 2u);
    EXPECT_EQ(CheckTileEntry(last, d.bytes, 179), Status::Ok);
    EXPECT_EQ(CheckTileEntry(last, d.bytes, 178), Status::TilePastEnd);
    EXPECT_EQ(CheckTileEntry({0xFFFFFFFF, 2, 2}, d.bytes, 0xFFFFFFFF), Status::TilePastEnd);
    EXPECT_EQ(CheckTileEntry({0, 5, 5}, d.bytes, 0), Status::Ok);  // absent: not looked at
    EXPECT_TRUE(TileAbsent({7, 0, 0}));
}

}  // namespace
