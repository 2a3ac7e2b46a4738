// The codec's reader of every data type against files written by the tests
// alone (raster_fixtures.h; Group 4 data by libtiff): every data type, untiled
// and tiled, in several orientations, each row as the fixture defines it.
#include <tiffio.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "codec/raster.h"
#include "codec/stream.h"
#include "tests/codec/libtiff_group4.h"
#include "tests/codec/raster_fixtures.h"

namespace {

using fixtures::Bytes;
using fixtures::Spec;

using fixtures::LibtiffGroup4;

// The members depend on each other: `memory` points into the buffer of `file`, and `source` is
// made from the address of `memory`. A copied or moved Opened would still refer to the old one, so
// the tests declare it locally, fill it through a pointer and keep it alive while they use its
// reader.
struct Opened {
    Bytes file;
    codec::MemoryBytes memory;
    codec::ByteSource source;
    codec::RasterInfo info;
    codec::Status status;
};

// Copies the bytes first, so that `memory` points at the copy the Opened owns and not at the
// caller's vector, which may be a temporary. A refusal is not a test failure here: it stays in
// `status` for the caller to judge. The same Opened may be filled again, after which readers made
// from its former bytes must not be used.
void Open(const Bytes& file, Opened* o)
{
    o->file = file;
    o->memory = {o->file.data(), o->file.size()};
    o->source = codec::MemorySource(&o->memory);
    o->status = codec::OpenRaster(o->source, &o->info);
}

// Spells out the fields the looping tests vary, so that a failure inside nested loops tells which
// Spec it came from.
std::string Name(const Spec& s)
{
    return "type " + std::to_string(s.dataType) + " orientation " + std::to_string(s.orientation) + " tiles " +
           std::to_string(s.tileSize) + " absent " + std::to_string(s.absentTile) + " " + std::to_string(s.width) +
           "x" + std::to_string(s.height);
}

// Every row of `s` read through the codec, in order, then a few again out of
// order (which restarts from kept row starts or other rows of tiles).
void ExpectRowsOf(const Spec& s)
{
    // The ASSERTs below leave only this function, so a calling loop goes on with its next Spec;
    // the trace names the one that failed.
    SCOPED_TRACE(Name(s));
    Opened o;
    // The Group 4 encoder is handed over for every type, but EncodeRegion calls it for type 24
    // alone.
    Open(fixtures::File(s, LibtiffGroup4), &o);
    ASSERT_TRUE(o.status.ok()) << o.status.reason;
    EXPECT_EQ(o.info.width, s.width);
    EXPECT_EQ(o.info.height, s.height);
    // The header of a tiled file holds 65, so this value has to come from the tile directory
    // there.
    EXPECT_EQ(o.info.pixelDataType, s.dataType);
    EXPECT_EQ(o.info.tiled, s.tileSize != 0);
    EXPECT_EQ(o.info.bands, fixtures::BandsOf(s.dataType));
    EXPECT_EQ(o.info.bitsPerSample, fixtures::Bilevel(s.dataType) ? 1u : 8 * fixtures::SampleBytesOf(s.dataType));
    // Orientations 0 to 3 swap the axes: the default 21 x 13 picture is 13 x 21 upright. Only the
    // upright sizes change; the rows compared below are the stored lines whatever the orientation.
    const bool transposed = s.orientation < 4;
    EXPECT_EQ(o.info.uprightWidth, transposed ? s.height : s.width);
    EXPECT_EQ(o.info.uprightHeight, transposed ? s.width : s.height);
    codec::Status made;
    auto reader = codec::MakeRasterReader(o.source, o.info, &made);
    ASSERT_TRUE(reader) << made.reason;
    Bytes row(codec::RasterRowBytes(o.info));
    // Checked before any read, since Read gets a bare pointer and no length. For 21 pixels a row
    // is 3 bytes of bits, 21 of grey, 63 of RGB or 168 of doubles.
    ASSERT_EQ(row.size(), fixtures::ExpectedRow(s, 0).size());
    std::vector<uint32_t> order;
    for (uint32_t y = 0; y < s.height; ++y)
        order.push_back(y);
    // For 13 rows this adds 12, 0, 6, 1 and 11. For a height of 1, `s.height - 2` wraps round to
    // 4294967295; the test against the height drops it, and row 1 with it, leaving row 0 three
    // times.
    for (uint32_t y : {s.height - 1, 0u, s.height / 2, 1u, s.height - 2})
        if (y < s.height)
            order.push_back(y);
    for (uint32_t y : order) {
        // Wipes the previous row, so that bytes the reader leaves unwritten differ from the
        // expected ones instead of passing as leftovers; this matters most where zeros are
        // expected.
        std::fill(row.begin(), row.end(), 0xEE);
        codec::Status status = reader->Read(y, row.data());
        ASSERT_TRUE(status.ok()) << "row " << y << ": " << status.reason;
        ASSERT_EQ(row, fixtures::ExpectedRow(s, y)) << "row " << y;
    }
}

TEST(RasterReader, EveryDataTypeUntiledAndTiledInEveryOrientation)
{
    // With the default 21 x 13 picture, tiles of 8 make three columns and two rows, the last ones
    // 5 pixels wide and 5 lines high; tiles of 16 make two columns and one row. So both sizes have
    // tiles cut off by the picture's edge. Orientations 4 and 6 keep the axes, 0 and 3 swap them.
    for (uint16_t type : fixtures::AllDataTypes())
        for (uint32_t tileSize : {0u, 8u, 16u})
            for (uint8_t orientation : {4, 6, 0, 3}) {
                Spec s;
                s.dataType = type;
                s.orientation = orientation;
                s.tileSize = tileSize;
                ExpectRowsOf(s);
            }
}

TEST(RasterReader, SizesAtAndAroundTheTileSize)
{
    // One type for each branch of EncodeRegion: runs, Group 4, adaptive atoms, index and run
    // pairs, plain samples. The widths also straddle the byte limits of packed bits. A width of
    // 300 takes 38 tiles, the last 4 pixels wide; a height of 33 takes 5 rows of tiles, the last a
    // single line.
    for (uint16_t type : {uint16_t(9), uint16_t(24), uint16_t(29), uint16_t(10), uint16_t(4)})
        for (uint32_t w : {1u, 7u, 8u, 9u, 16u, 17u, 300u})
            for (uint32_t h : {1u, 8u, 9u, 33u}) {
                Spec s;
                s.dataType = type;
                s.width = w;
                s.height = h;
                s.tileSize = 8;
                ExpectRowsOf(s);
                s.tileSize = 0;
                ExpectRowsOf(s);
            }
}

// Compares two readers with each other and not with ExpectedRow, so the agreement does not depend
// on the fixture's idea of a delivered row.
TEST(RasterReader, TiledAndUntiledFilesOfOnePictureGiveTheSameRows)
{
    for (uint16_t type : fixtures::AllDataTypes()) {
        Spec s;
        s.dataType = type;
        s.width = 37;
        s.height = 29;
        Opened flat, tiled;
        Open(fixtures::File(s, LibtiffGroup4), &flat);
        // Only the tile size changes, and a pixel's value depends on its type and place alone, so
        // both files hold one picture. At 37 x 29 the tiles form three columns and two rows, the
        // right column 5 pixels wide and the bottom row 13 lines high.
        s.tileSize = 16;
        Open(fixtures::File(s, LibtiffGroup4), &tiled);
        ASSERT_TRUE(flat.status.ok() && tiled.status.ok()) << type;
        codec::Status made;
        auto a = codec::MakeRasterReader(flat.source, flat.info, &made);
        auto b = codec::MakeRasterReader(tiled.source, tiled.info, &made);
        ASSERT_EQ(codec::RasterRowBytes(flat.info), codec::RasterRowBytes(tiled.info));
        Bytes ra(codec::RasterRowBytes(flat.info)), rb(ra.size());
        for (uint32_t y = 0; y < s.height; ++y) {
            ASSERT_TRUE(a->Read(y, ra.data()).ok());
            ASSERT_TRUE(b->Read(y, rb.data()).ok());
            ASSERT_EQ(ra, rb) << "type " << type << " row " << y;
        }
    }
}

TEST(RasterReader, AbsentTilesReadAsZero)
{
    // A 20 x 20 picture has 3 x 3 tiles of 8. Tile 0 is the top left one, 3 starts the second row,
    // and 5 ends it, clipped to 4 pixels wide. The directory entry of an absent tile stays all
    // zero, and its neighbours on the same rows must still deliver their own values.
    for (uint16_t type : {uint16_t(9), uint16_t(24), uint16_t(2), uint16_t(27)})
        for (int absent : {0, 3, 5}) {
            Spec s;
            s.dataType = type;
            s.width = 20;
            s.height = 20;
            s.tileSize = 8;
            s.absentTile = absent;
            ExpectRowsOf(s);
        }
}

TEST(RasterReader, DescribesTheColourTableMatrixResolutionAndSamples)
{
    Spec s;
    s.dataType = 9;
    s.colourTable = true;
    // Laid out row by row: index 3 ends the first row with the x offset, and index 5 is the y
    // scale, negative here. Those two are checked below.
    double m[16] = {60, 0, 0, 440690, 0, -60, 0, 3751290, 0, 0, 0, 0, 0, 0, 0, 1};
    std::memcpy(s.matrix, m, sizeof m);
    Opened o;
    Open(fixtures::File(s), &o);
    ASSERT_TRUE(o.status.ok()) << o.status.reason;
    ASSERT_EQ(o.info.colourTable.size(), 256u);
    EXPECT_EQ(o.info.colourTable[0].red + o.info.colourTable[0].green + o.info.colourTable[0].blue, 0);
    // The file holds 16-bit channels: 0xFF00 there is to come out as 255.
    EXPECT_EQ(o.info.colourTable[1].red, 255);
    EXPECT_EQ(o.info.colourTable[1].blue, 255);
    EXPECT_EQ(o.info.matrixKind, irast::MatrixKind::Affine);
    EXPECT_EQ(o.info.matrix[3], 440690);
    EXPECT_EQ(o.info.matrix[5], -60);
    // The header's resolution is the fixture's default of -300; the reader is expected to give it
    // without the sign.
    EXPECT_EQ(o.info.dpi, 300u);
    EXPECT_TRUE(o.info.bilevel());
    EXPECT_EQ(o.info.dataTypeName, "bi-level run-length");

    // The default Spec has no colour table and a matrix of zeros, which must be told apart from a
    // real transformation.
    Spec plain;
    Opened p;
    Open(fixtures::File(plain), &p);
    ASSERT_TRUE(p.status.ok());
    EXPECT_TRUE(p.info.colourTable.empty());
    EXPECT_EQ(p.info.matrixKind, irast::MatrixKind::None);
    EXPECT_EQ(p.info.dataTypeName, "8-bit grey");

    for (uint16_t type : {uint16_t(5), uint16_t(6)}) {
        Spec f;
        f.dataType = type;
        Opened q;
        Open(fixtures::File(f), &q);
        EXPECT_EQ(q.info.sampleKind, codec::SampleKind::Float);
    }
}

TEST(RasterReader, SixteenAndThirtyTwoBitSamplesAreSignedWhenTheMinimumIsNegative)
{
    for (uint16_t type : {uint16_t(3), uint16_t(4)}) {
        // Built from the header alone, since only the description is tested. Zeros then fill the
        // data area to its full length: 21 * 13 * 2 = 546 bytes for type 3, 1092 for type 4.
        header_builder::RasterHeaderLayout h = fixtures::HeaderOf(Spec{});
        h.dataType = type;
        Bytes file = header_builder::BuildRasterHeader(h);
        file.resize(file.size() + size_t(21) * 13 * fixtures::SampleBytesOf(type));
        Opened o;
        Open(file, &o);
        ASSERT_TRUE(o.status.ok());
        EXPECT_EQ(o.info.sampleKind, codec::SampleKind::Unsigned);
        // All bits set read as -1 at either sample width, so one fill serves both types. Nothing
        // else changes between the two files, hence the sign can only come from this field.
        std::memset(h.minimum, 0xFF, sizeof h.minimum);  // -1
        Bytes signedFile = header_builder::BuildRasterHeader(h);
        signedFile.resize(file.size());
        Open(signedFile, &o);
        ASSERT_TRUE(o.status.ok());
        EXPECT_EQ(o.info.sampleKind, codec::SampleKind::Signed);
    }
}

TEST(RasterReader, JpegAndUnknownDataTypesAreRefusedByName)
{
    struct Case {
        // A `tileType` of 0 means an untiled file, refused on its header's type; otherwise the
        // header says 65 and the type refused is the one in the directory.
        uint16_t headerType, tileType;
        const char* reason;
    };
    const Case cases[] = {
        {30, 0, "data type 30, JPEG grey tiles, whose quantisation tables the file does not hold"},
        {65, 30, "data type 30, JPEG grey tiles, whose quantisation tables the file does not hold"},
        {65, 31, "data type 31, JPEG RGB tiles, whose quantisation tables the file does not hold"},
        {32, 0, "data type 32, JPEG CMYK tiles, whose quantisation tables the file does not hold"},
        {67, 0, "data type 67 (continuous tone), which irast does not read"},
        {65, 67, "its tiles are of data type 67 (continuous tone), which irast does not read"},
    };
    for (const Case& c : cases) {
        Spec s;
        s.dataType = c.tileType ? c.tileType : c.headerType;
        s.tileSize = c.tileType ? 128 : 0;
        header_builder::RasterHeaderLayout h = fixtures::HeaderOf(s);
        h.dataType = c.headerType;
        h.packetPointer = 1024;
        h.packetWords = 36;
        // The same count as HeaderOf gives for a colour table: (1534 + 2) * 2 = 3072 bytes of
        // header. The packet, 36 words or 72 bytes from 1024, ends at 1096 and so lies inside it.
        h.wordsToFollow = 1534;
        header_builder::Bytes body(4, 0);
        body[2] = 30;  // quality
        h.packets = header_builder::Packet(2, 12, 32, body);
        Bytes file = header_builder::BuildRasterHeader(h);
        if (c.tileType) {
            // The 21 x 13 picture fits in one tile of 128, hence a single 12-byte entry. The
            // directory is 140 bytes long, and its length field holds (140 - 8) / 2 = 66 words.
            Bytes directory(0x80 + 12, 0);
            header_builder::PutLE(directory, 4, (directory.size() - 8) / 2, 4);
            header_builder::PutLE(directory, 0x12, c.tileType, 2);
            header_builder::PutLE(directory, 0x78, 128, 4);
            file.insert(file.end(), directory.begin(), directory.end());
        }
        file.resize(file.size() + 64);
        Opened o;
        Open(file, &o);
        EXPECT_FALSE(o.status.ok());
        EXPECT_EQ(o.status.reason, c.reason);
        // The info must be filled in even though opening failed, so that a caller can still
        // describe the refused file.
        EXPECT_TRUE(codec::RefusedDataType(o.info)) << c.reason;
        if (c.headerType == 30 || c.tileType == 30) {
            // The 30 expected below is the quality byte put in the packet, not the data type,
            // which happens to be the same number.
            EXPECT_TRUE(o.info.hasJpegQuality);
            EXPECT_EQ(o.info.jpegQuality, 30);
        }
    }
}

// Damage: the row it is found at, every later row failing alike, earlier ones readable.
TEST(RasterReader, DamagedDataFailsAtItsRow)
{
    struct Case {
        Spec spec;
        size_t cutTo;         // bytes of the file kept (0: all)
        size_t poke;          // a byte set to `value` (0: none)
        uint8_t value;
        codec::Failure failure;
        uint32_t row;
    };
    Spec grey;
    Spec adaptive;
    adaptive.dataType = 29;
    Spec tiled;
    tiled.dataType = 9;
    tiled.width = 16;
    tiled.height = 24;
    tiled.tileSize = 8;
    const size_t header = 1024;
    const Case cases[] = {
        {grey, header + 21 * 5 + 3, 0, 0, codec::Failure::Truncated, 5},
        // The first atom of row 0 is a count: 0 is refused.
        {adaptive, 0, header, 0, codec::Failure::Corrupt, 0},
        {adaptive, header + 10, 0, 0, codec::Failure::Truncated, 0},
        // A tile of the third row of tiles past the end of the file.
        {tiled, 0, header + 0x80 + 12 * 4 + 1, 0x7F, codec::Failure::Corrupt, 16},
    };
    for (const Case& c : cases) {
        Bytes file = fixtures::File(c.spec);
        if (c.cutTo)
            file.resize(c.cutTo);
        if (c.poke)
            file[c.poke] = c.value;
        Opened o;
        Open(file, &o);
        // Opening must succeed on damaged data; the damage is reported by Read, at the row it
        // affects.
        ASSERT_TRUE(o.status.ok()) << o.status.reason;
        codec::Status made;
        auto reader = codec::MakeRasterReader(o.source, o.info, &made);
        Bytes row(codec::RasterRowBytes(o.info));
        codec::Status status;
        uint32_t y = 0;
        // Leaves `y` at the first row that fails, or at the height if none does, so it can be
        // checked against the row the status names.
        for (; y < c.spec.height; ++y) {
            status = reader->Read(y, row.data());
            if (!status.ok())
                break;
        }
        EXPECT_EQ(status.failure, c.failure) << status.reason;
        EXPECT_EQ(status.row, c.row) << status.reason;
        EXPECT_EQ(y, c.row);
        if (c.row + 1 < c.spec.height) {
            EXPECT_FALSE(reader->Read(c.row + 1, row.data()).ok());
        }
        if (c.row > 0) {
            // A failed read must not spoil the reader for rows before the damage.
            EXPECT_TRUE(reader->Read(0, row.data()).ok());
        }
    }
}

TEST(RasterReader, HeadersThatDoNotAddUpAreRefused)
{
    Spec s;
    Bytes file = fixtures::File(s);
    Opened o;
    // Cut inside the 1024-byte header.
    Bytes shortFile(file.begin(), file.begin() + 600);
    Open(shortFile, &o);
    EXPECT_EQ(o.status.failure, codec::Failure::Truncated);
    Bytes other = file;
    other[0] = 0;
    Open(other, &o);
    EXPECT_EQ(o.status.reason, "not an Intergraph raster file");
    Bytes badOrientation = file;
    badOrientation[0xC2] = 9;
    Open(badOrientation, &o);
    EXPECT_EQ(o.status.failure, codec::Failure::Corrupt);
    // A directory whose entries do not match the picture.
    Spec t;
    t.tileSize = 8;
    Bytes tiled = fixtures::File(t);
    // Doubles the tile size in the directory from 8 to 16. The 21 x 13 picture would then need 2
    // tiles, while the directory still has the 6 entries written for tiles of 8.
    tiled[1024 + 0x78] = 16;
    Open(tiled, &o);
    EXPECT_EQ(o.status.reason, "its tile directory does not match the picture");
}

}  // namespace

namespace {

// A row the reader would deliver must be countable in a size_t: on a 32-bit
// machine a 2^28-pixel row of doubles (2 GiB) would wrap to a small buffer.
TEST(RasterReader, RowsWiderThanTheReaderTakesAreRefusedBeforeReading)
{
    struct Case {
        uint16_t dataType;
        uint32_t bands, bits, width;
        bool fits;
    } cases[] = {
        {6, 1, 64, uint32_t(1) << 27, true},         // exactly 1 GiB
        {10, 1, 16, (uint32_t(1) << 29) + 1, false},  // colour indices, just past 1 GiB
        {27, 3, 8, uint32_t(1) << 30, false},        // 3 GiB of RGB
        {24, 1, 1, uint32_t(1) << 30, true},         // 128 MiB of bits
    };
    for (const Case& c : cases) {
        codec::RasterInfo info;
        // The info is made by hand, as no real file of this size is wanted. Equal header and pixel
        // types describe an untiled picture.
        info.dataType = info.pixelDataType = c.dataType;
        info.bands = c.bands;
        info.bitsPerSample = c.bits;
        info.width = info.uprightWidth = c.width;
        info.height = info.uprightHeight = 1;
        EXPECT_EQ(codec::RasterRowFits(info), c.fits) << c.dataType << " " << c.width;
        if (c.fits)
            continue;
        // The source is empty, so a failure of TooWide and not Truncated shows that the width is
        // judged before the data.
        codec::MemoryBytes nothing;
        codec::ByteSource source = codec::MemorySource(&nothing);
        codec::Status status;
        EXPECT_EQ(codec::MakeRasterReader(source, info, &status), nullptr);
        EXPECT_EQ(status.failure, codec::Failure::TooWide) << c.dataType;
    }
}

}  // namespace

namespace {

// A header of a few hundred bytes can claim rows of gigabytes; an
// uncompressed file that cannot hold even its first row is refused before a
// row's buffer is taken, and one that holds it reads up to its damage.
TEST(RasterReader, UncompressedFilesShorterThanOneRowAreRefusedBeforeAllocating)
{
    Spec s;
    s.dataType = 6;  // 21 doubles: 168 bytes a row
    const Bytes file = fixtures::File(s);
    Opened o;
    Open(file, &o);
    ASSERT_TRUE(o.status.ok()) << o.status.reason;
    const size_t header = size_t(o.info.headerBytes);
    // No data, one byte less than a row, and exactly one row.
    for (size_t kept : {size_t(0), size_t(167), size_t(168)}) {
        Opened cut;
        Open(Bytes(file.begin(), file.begin() + header + kept), &cut);
        // A missing data area does not stop the header from being read; the refusal is left to
        // MakeRasterReader.
        ASSERT_TRUE(cut.status.ok()) << cut.status.reason;
        codec::Status made;
        auto reader = codec::MakeRasterReader(cut.source, cut.info, &made);
        if (kept < 168) {
            EXPECT_EQ(reader, nullptr);
            EXPECT_EQ(made.failure, codec::Failure::Truncated);
            EXPECT_EQ(made.reason, "a row of its 21 pixels takes 168 bytes, its data holds " + std::to_string(kept));
        } else {
            ASSERT_NE(reader, nullptr) << made.reason;
            std::vector<uint8_t> row(168);
            EXPECT_TRUE(reader->Read(0, row.data()).ok());
            // The data ends exactly where row 1 would start.
            EXPECT_FALSE(reader->Read(1, row.data()).ok());
        }
    }
}

}  // namespace

namespace {

// A picture of no columns has rows of no bytes: they read as empty rows, not
// as a division by a row's size.
TEST(RasterReader, UncompressedRowsOfNoColumnsReadAsEmpty)
{
    Spec s;
    // With no columns the fixture writes no data either, so the file ends with its header.
    s.width = 0;
    Opened o;
    Open(fixtures::File(s), &o);
    ASSERT_TRUE(o.status.ok()) << o.status.reason;
    codec::Status made;
    auto reader = codec::MakeRasterReader(o.source, o.info, &made);
    ASSERT_NE(reader, nullptr) << made.reason;
    // The byte is a guard: an empty row must leave the buffer as it was.
    uint8_t row[1] = {0xA5};
    for (uint32_t y = 0; y < o.info.height; ++y)
        EXPECT_TRUE(reader->Read(y, row).ok()) << y;
    EXPECT_EQ(row[0], 0xA5);
}

}  // namespace

namespace {

// A header may claim tiles of any size. Tiles taller or wider than the
// picture are clipped to it, so that they cost the picture's rows and not
// the tile's; rows of tiles beyond the reader's limits are refused by name
// when the reader is made, before their memory is taken.
TEST(RasterReader, TilesLargerThanThePictureCostOnlyThePicturesRows)
{
    for (uint16_t type : {uint16_t(2), uint16_t(6), uint16_t(9), uint16_t(24), uint16_t(28)}) {
        Spec s;
        s.dataType = type;
        s.width = 37;
        s.height = 29;
        // The picture lies in a single tile, which File encodes clipped to 37 x 29.
        s.tileSize = uint32_t(1) << 24;  // a strip of 2^24 rows would be 4.5 GiB of doubles
        ExpectRowsOf(s);
    }
}

TEST(RasterReader, RowsOfTilesBeyondTheLimitsAreRefusedBeforeReading)
{
    struct Case {
        uint16_t dataType;
        uint32_t width, height, tileSize;
        const char* reason;
    } cases[] = {
        {2, uint32_t(1) << 20, uint32_t(1) << 20, uint32_t(1) << 24,
         "its rows of tiles are too large to hold (1048576 MiB, at most 1024 MiB)"},
        {28, uint32_t(1) << 15, uint32_t(1) << 14, uint32_t(1) << 15, "its rows of tiles are too large to hold (1536 MiB, at most 1024 MiB)"},
        {24, uint32_t(1) << 26, 1, uint32_t(1) << 26,
         "its tiles are too wide for the Group 4 coder (their two lines would take 512 MiB, at most 256 MiB)"},
    };
    for (const Case& c : cases) {
        Spec s;
        s.dataType = c.dataType;
        s.width = c.width;
        s.height = c.height;
        s.tileSize = c.tileSize;
        s.absentTile = 0;  // the one tile has no data, so that nothing is encoded
        Opened o;
        Open(fixtures::File(s, LibtiffGroup4), &o);
        // The header and directory agree with each other, so opening succeeds; the limits apply
        // when the reader is made.
        ASSERT_TRUE(o.status.ok()) << o.status.reason;
        codec::Status made;
        EXPECT_EQ(codec::MakeRasterReader(o.source, o.info, &made), nullptr) << c.dataType;
        EXPECT_EQ(made.failure, codec::Failure::TooWide) << c.dataType;
        EXPECT_EQ(made.reason, c.reason);
    }
}

}  // namespace
