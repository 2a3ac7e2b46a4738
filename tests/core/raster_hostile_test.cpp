// Data that adds up to nothing: random bytes and random directories handed to
// every data-area codec and to the tile assembly, with the input and the row
// buffer (or strip) against guard pages on either side, so that a read or a
// write one byte outside crashes the test. Every answer must be one the
// codec documents, and no call may take bytes it was not given.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "core/header.h"
#include "core/raster/adaptive.h"
#include "core/raster/colour_runs.h"
#include "core/raster/uncompressed.h"
#include "core/status.h"
#include "core/tiles/assembly.h"
#include "core/tiles/directory.h"
#include "tests/core/guarded_memory.h"

using namespace irast;

namespace {

using Bytes = std::vector<uint8_t>;

// Each byte costs two draws from `random`, whichever branch is taken. `bias` is a percentage: 0
// leaves every byte uniform, while 60 makes about six bytes in ten lie in 0..3.
Bytes RandomBytes(std::mt19937& random, size_t size, uint32_t bias)
{
    // `bias`: how often a byte is small, so that runs and counts sometimes fit.
    Bytes bytes(size);
    for (uint8_t& b : bytes)
        b = random() % 100 < bias ? uint8_t(random() % 4) : uint8_t(random());
    return bytes;
}

// Hands `data` to a row decoder in random pieces until it fails or the data
// ends; checks every answer is in `allowed`.
template <typename Decode>
void Drive(std::mt19937& random, const Bytes& data, size_t rowBytes, bool rowAtStart,
           const std::set<Status>& allowed, Decode decode)
{
    // The extra byte keeps both sizes above zero, since `data` may be empty.
    GuardedMemory input(data.size() + 1), rowMemory(rowBytes + 1);
    // A failed ASSERT returns from Drive only; the calling test goes on with its next codec.
    ASSERT_TRUE(input.Ready() && rowMemory.Ready());
    // One run checks one side of the row buffer; the caller draws the side anew for each round.
    uint8_t* row = rowAtStart ? rowMemory.StartingAtGuard(rowBytes) : rowMemory.EndingAtGuard(rowBytes);
    // `at` counts the bytes the decoder took and `end` the bytes offered so far, so `at` <= `end`
    // <= `data.size()` throughout.
    size_t at = 0, end = 0;
    for (int calls = 0; calls < 100000; ++calls) {
        // The window grows by 1 to 16 bytes before every call, also after RowReady, until it
        // reaches the data's end. With 20 bytes and `end` at 15, a draw of 10 more gives min(20,
        // 25) = 20. Bytes not taken are offered again.
        if (end < data.size())
            end = std::min(data.size(), end + 1 + random() % 16);
        const size_t length = end - at;
        // The side is drawn per call, so one run tries reads before the first byte as well as past
        // the last.
        const uint8_t* in = random() & 1 ? input.CopyEndingAtGuard(data.data() + at, length)
                                         : input.CopyStartingAtGuard(data.data() + at, length);
        // Starts at the largest size_t, so a decoder that returns without setting `used` fails the
        // check against `length`.
        size_t used = ~size_t(0);
        const Status status = decode(in, length, &used, row);
        ASSERT_LE(used, length);
        ASSERT_TRUE(allowed.count(status)) << StatusText(status);
        at += used;
        // Any other allowed status is a final refusal: the decoder is not called again after it.
        if (status != Status::RowReady && status != Status::NeedInput)
            return;
        // NeedInput is a proper end only once all data was offered; before that, the next call
        // brings more.
        if (status == Status::NeedInput && end == data.size())
            return;
    }
    // Reached when a decoder keeps answering RowReady without using up its input. Every call
    // offers at least one new byte while some are left, so the callers' data of at most 299 bytes
    // is fully offered long before this.
    FAIL() << "no end after 100000 calls";
}

TEST(HostileData, EveryCodecAnswersAsDocumentedAndStaysInside)
{
    // The fixed seed gives the same rounds on every run, so a round number from the trace can be
    // reproduced. Adding or removing a draw changes all later rounds.
    std::mt19937 random(19);
    const uint16_t uncompressed[] = {DATA_TYPE_GREY8, DATA_TYPE_GREY16, DATA_TYPE_INT32, DATA_TYPE_FLOAT32,
                                     DATA_TYPE_FLOAT64, DATA_TYPE_RGB};
    for (int round = 0; round < 3000; ++round) {
        SCOPED_TRACE(round);
        const uint32_t width = 1 + random() % 40;  // rows of width 0 are complete without input, endlessly
        // The bias cycles through 0, 30 and 60 (round 5: 5 % 3 * 30 = 60), and the size may be 0.
        // All codecs of a round share these bytes but see them cut differently.
        const Bytes data = RandomBytes(random, random() % 300, round % 3 * 30);
        const bool atStart = random() & 1;
        {
            const uint16_t type = uncompressed[random() % 6];
            UncompressedDecoder d;
            const size_t rowBytes = size_t(UncompressedRowBytes(type, width));
            ASSERT_EQ(StartUncompressedDecoder(&d, type, width, rowBytes), Status::Ok);
            // No error status is allowed here: every byte pattern is a valid sample, so random
            // data can only complete rows or run out.
            Drive(random, data, rowBytes, atStart, {Status::RowReady, Status::NeedInput},
                  [&](const uint8_t* in, size_t n, size_t* used, uint8_t* row) {
                      return DecodeUncompressedRow(&d, in, n, used, row);
                  });
        }
        {
            ColourRunDecoder d;
            // A pixel takes two bytes in the row. `round & 1` alternates the last argument, and as
            // the bias has a period of three, each setting meets each bias.
            ASSERT_EQ(StartColourRunDecoder(&d, width, 2 * width, round & 1), Status::Ok);
            Drive(random, data, 2 * width, atStart,
                  {Status::RowReady, Status::NeedInput, Status::RunPastWidth, Status::LineLengthMismatch},
                  [&](const uint8_t* in, size_t n, size_t* used, uint8_t* row) {
                      return DecodeColourRunRow(&d, in, n, used, row);
                  });
        }
        for (uint16_t type : {DATA_TYPE_ADAPTIVE_GREY, DATA_TYPE_ADAPTIVE_RGB}) {
            AdaptiveDecoder d;
            const size_t rowBytes = width * (type == DATA_TYPE_ADAPTIVE_RGB ? 3 : 1);
            ASSERT_EQ(StartAdaptiveDecoder(&d, type, width, rowBytes), Status::Ok);
            Drive(random, data, rowBytes, atStart,
                  {Status::RowReady, Status::NeedInput, Status::AtomCountZero, Status::AtomPastRow},
                  [&](const uint8_t* in, size_t n, size_t* used, uint8_t* row) {
                      return DecodeAdaptiveRow(&d, in, n, used, row);
                  });
        }
    }
}

// Writes the lowest byte first: 0x1234 in 2 bytes becomes 34 12. The bytes must exist already, as
// `at()` throws past the end instead of growing the vector.
void PutLE(Bytes& b, size_t at, uint64_t value, size_t bytes)
{
    for (size_t k = 0; k < bytes; ++k)
        b.at(at + k) = uint8_t(value >> (8 * k));
}

TEST(HostileData, TileAssemblyOfRandomDirectoriesStaysInside)
{
    std::mt19937 random(65);
    const uint16_t tileTypes[] = {DATA_TYPE_RUN_LENGTH, DATA_TYPE_GREY8,          DATA_TYPE_GREY16,
                                  DATA_TYPE_RGB,        DATA_TYPE_RUN_LENGTH_COLOUR, DATA_TYPE_ADAPTIVE_GREY,
                                  DATA_TYPE_ADAPTIVE_RGB, DATA_TYPE_FLOAT64};
    const std::set<Status> allowed = {Status::Ok,           Status::RowReady,      Status::NeedInput,
                                      Status::RunPastWidth, Status::LineLengthMismatch, Status::AtomCountZero,
                                      Status::AtomPastRow,  Status::TilePastEnd,   Status::TileDataShort};
    int assembled = 0;
    for (int round = 0; round < 2000; ++round) {
        SCOPED_TRACE(round);
        // Sizes are 8, 16 or 24, because a directory of bi-level tiles is refused unless its tile
        // size is a multiple of 8.
        const uint32_t tileSize = 8 * (1 + random() % 3);
        const uint32_t width = random() % 50, height = random() % 50;
        // Rounds up so that a partial tile counts: width 49 in tiles of 8 gives 56 / 8 = 7. A
        // width or height of 0 gives no tiles, and the directory must still be accepted.
        const uint32_t across = (width + tileSize - 1) / tileSize, down = (height + tileSize - 1) / tileSize;
        const uint32_t tiles = across * down;
        const uint16_t type = tileTypes[random() % 8];
        // A directory that matches the picture, then random tiles at random places.
        Bytes area(TILE_DIRECTORY_FIXED_BYTES + TILE_ENTRY_BYTES * tiles, 0);
        // The length field counts the 16-bit words after the first 8 bytes: a directory of 176
        // bytes holds 84. It must be computed before the tile data is appended to `area`.
        PutLE(area, 0x04, (area.size() - 8) / 2, 4);
        PutLE(area, 0x12, type, 2);
        PutLE(area, 0x78, tileSize, 4);
        const Bytes data = RandomBytes(random, random() % 2000, round % 4 * 25);
        const size_t directoryBytes = area.size();
        area.insert(area.end(), data.begin(), data.end());
        for (uint32_t t = 0; t < tiles; ++t) {
            // One entry in eight has offset 0, which marks an absent tile. The others start at or
            // after the directory's end and up to 7 bytes past the area's end; the + 8 also keeps
            // the modulus above zero when `data` is empty.
            const uint32_t offset = random() % 8 == 0 ? 0 : uint32_t(directoryBytes + random() % (data.size() + 8));
            // One in eight is any 32-bit count, so that offset plus count can exceed 32 bits.
            const uint32_t used = random() % 8 == 0 ? uint32_t(random()) : uint32_t(random() % 400);
            PutLE(area, TILE_DIRECTORY_FIXED_BYTES + TILE_ENTRY_BYTES * t, offset, 4);
            PutLE(area, TILE_DIRECTORY_FIXED_BYTES + TILE_ENTRY_BYTES * t + 8, used, 4);
        }
        TileDirectory d;
        ASSERT_EQ(ReadTileDirectory(area.data(), area.size(), width, height, &d), Status::Ok);
        const size_t stripBytes = size_t(TileStripBytes(d, width, height));
        GuardedMemory stripMemory(stripBytes + 1), input(area.size() + 1);
        uint8_t* strip = random() & 1 ? stripMemory.EndingAtGuard(stripBytes) : stripMemory.StartingAtGuard(stripBytes);
        TileAssembler a;
        // The strip size passed is exact, and no hook is needed because the core decodes all of
        // `tileTypes` itself.
        ASSERT_EQ(StartTileAssembler(&a, d, width, height, nullptr, stripBytes), Status::Ok);
        Status s = Status::Ok;
        // Ok and RowReady both finish a tile, RowReady when the strip's rows are complete. Any
        // other status ends this picture.
        for (uint32_t t = 0; t < tiles && (s == Status::Ok || s == Status::RowReady); ++t) {
            const TileEntry e = ReadTileEntry(area.data() + TILE_DIRECTORY_FIXED_BYTES, t);
            s = BeginTile(&a, e, area.size(), strip);
            ASSERT_TRUE(allowed.count(s)) << StatusText(s);
            size_t at = 0;
            while (s == Status::NeedInput) {
                // Counts to the end of the area, not of the tile, so the decoder is also offered
                // bytes that belong to no row of this tile. The subtraction relies on BeginTile
                // having refused entries that reach past the area.
                const size_t left = area.size() - e.offset - at;
                const size_t length = std::min<size_t>(left, 1 + random() % 64);
                size_t used = 0;
                const uint8_t* in = input.CopyEndingAtGuard(area.data() + e.offset + at, length);
                s = DecodeTile(&a, in, length, &used, strip);
                ASSERT_TRUE(allowed.count(s)) << StatusText(s);
                ASSERT_LE(used, length);
                at += used;
                // The tile's own count is the limit, even when `length` reached beyond it.
                ASSERT_LE(at, e.used);
                // An accepted tile lies inside the area, so data too short for its rows must end
                // in TileDataShort, not in a request for more.
                if (s == Status::NeedInput && length == left)
                    FAIL() << "NeedInput at the end of the data area";
            }
        }
        assembled += s == Status::Ok || s == Status::RowReady;
    }
    EXPECT_GT(assembled, 0);  // some pictures made it through, so later tiles were reached
}

}  // namespace
