// Every header field of blocks 1 and 2 read from hand-built headers of 2 to
// 21 blocks, the check of any data type the core reads (in its order), colour
// tables of both kinds, application packets, the matrix and the signedness of
// 16- and 32-bit samples. The filter's check keeps refusing every data type
// but 9 and 24.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/header.h"
#include "core/status.h"
#include "tests/core/guarded_memory.h"
#include "tests/support/raster_header_builder.h"

using namespace irast;
using header_builder::Bytes;
using header_builder::RasterHeaderLayout;

namespace {

// A header whose every field holds a value of its own.
RasterHeaderLayout FullContent(uint16_t wordsToFollow)
{
    // Each value is chosen to expose a wrong offset, width or sign when read back, so a changed
    // value should still differ from its neighbours and fit its field.
    RasterHeaderLayout s;
    s.wordsToFollow = wordsToFollow;
    s.dataType = DATA_TYPE_INT32;
    s.applicationType = 0x0102;
    for (int k = 0; k < 3; ++k)
        s.viewOrigin[k] = 100.5 + k, s.viewExtent[k] = -7.25 * (k + 1);
    // Elements 3 and 7 carry map coordinates and the others 0.5 * k - 2, from -2 at k = 0 to 5.5
    // at k = 15. All of them are exact in binary, which is why the test can compare doubles for
    // equality without a tolerance.
    for (int k = 0; k < 16; ++k)
        s.matrix[k] = k == 3 ? 440690.0 : k == 7 ? 3751290.0 : 0.5 * k - 2;
    // The top bit is set and the four bytes differ, so a signed read or a swapped byte order gives
    // another number.
    s.width = 0x89ABCDEF;
    s.height = 0x00010203;
    // -129 does not fit a signed byte, so the test notices a reader that drops the high byte or
    // the sign.
    s.deviceResolution = -129;
    s.orientation = 6;
    s.scannable = 1;
    s.rotationAngle = 12.5;
    s.skewAngle = -0.125;
    s.dataTypeModifier = 0x0405;
    s.nameFill = 0x30;
    // As a little-endian 32-bit number the minimum is 74, not negative, so the INT32 samples count
    // as unsigned. The last four bytes differ between the two arrays to show that all eight are
    // carried over.
    const uint8_t minimum[8] = {74, 0, 0, 0, 1, 2, 3, 4}, maximum[8] = {255, 0, 0, 0, 5, 6, 7, 8};
    std::memcpy(s.minimum, minimum, 8);
    std::memcpy(s.maximum, maximum, 8);
    s.gridFileVersion = 3;
    const uint8_t block2[5] = {11, 12, 13, 14, 15};
    std::memcpy(s.block2Bytes, block2, 5);
    s.aspectRatio = 1.0;
    s.catenatedFilePointer = 0x11223344;
    s.colourTableType = COLOUR_TABLE_EIGHT_BYTE;
    // Two entries of eight bytes take 16 bytes after the first two blocks, which is where the 1024
    // + 16 of the packet pointer comes from. Change the count and the pointer has to move with it.
    s.colourTableEntries = 2;
    s.colours = {{0, 0, 0, 0}, {1, 0xFF00, 0xFF00, 0xFF00}};
    s.packetPointer = 1024 + 16;
    // A packet with 32 words to follow also has eight bytes of its own in front: 8 + 32 * 2 = 72
    // bytes, or 36 words.
    s.packetWords = 36;
    s.packets = header_builder::Packet(PACKET_TYPE_JPEG, PACKET_SUBTYPE_JPEG, 32, {0, 0, 30, 0});
    if (wordsToFollow == 510) {
        // Two blocks hold neither a table nor a packet: the fields alone.
        s.colourTableType = COLOUR_TABLE_NONE;
        // Only the contents and the table type go. The entry count of 2, the packet pointer 1040
        // and the 36 packet words stay in the header, because the test expects them to be read
        // back at every length.
        s.colours.clear();
        s.packets.clear();
    }
    return s;
}

TEST(ReadRasterHeader, EveryFieldOfBlocksOneAndTwoAtEveryLength)
{
    // The header takes (words + 2) * 2 bytes in blocks of 512: 510 gives 1024 bytes or 2 blocks,
    // 0x02FE gives 1536 or 3, 0x10FE gives 8704 or 17, and 0x14FE gives 10752 or 21.
    for (uint16_t words : {uint16_t(510), uint16_t(0x02FE), uint16_t(0x10FE), uint16_t(0x14FE)}) {
        SCOPED_TRACE(testing::Message() << "words to follow " << words);
        const RasterHeaderLayout s = FullContent(words);
        const Bytes bytes = header_builder::BuildRasterHeader(s);
        // Stops here if the builder made another length than the field announces, since the later
        // comparisons would then say nothing about the reader.
        ASSERT_EQ(bytes.size(), (words + 2u) * 2);
        GuardedMemory memory(bytes.size());
        // With the header's last byte against the guard page, a check or read that runs past the
        // header crashes instead of picking up stray bytes.
        const uint8_t* h = memory.CopyEndingAtGuard(bytes.data(), bytes.size());
        // ReadRasterHeader takes no length, so the check, which does, comes first and a refusal
        // ends the test before any field is read.
        ASSERT_EQ(CheckRasterHeader(h, bytes.size()), Status::Ok);
        RasterHeaderFields f;
        ReadRasterHeader(h, &f);
        EXPECT_EQ(f.typeCode, HEADER_TYPE_CODE);
        EXPECT_EQ(f.wordsToFollow, words);
        EXPECT_EQ(f.headerBytes, bytes.size());
        EXPECT_EQ(f.dataType, s.dataType);
        EXPECT_EQ(f.applicationType, 0x0102);
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(f.viewOrigin[k], s.viewOrigin[k]);
            EXPECT_EQ(f.viewExtent[k], s.viewExtent[k]);
        }
        for (int k = 0; k < 16; ++k)
            EXPECT_EQ(f.matrix[k], s.matrix[k]) << "matrix element " << k;
        EXPECT_EQ(f.width, 0x89ABCDEFu);
        EXPECT_EQ(f.height, 0x00010203u);
        EXPECT_EQ(f.deviceResolution, -129);
        EXPECT_EQ(f.orientation, 6);
        EXPECT_TRUE(f.scannable);
        EXPECT_EQ(f.rotationAngle, 12.5);
        EXPECT_EQ(f.skewAngle, -0.125);
        EXPECT_EQ(f.dataTypeModifier, 0x0405);
        // The builder's fill counts up from 0x30 through the three names and the description
        // without restarting, each name beginning 66 bytes after the one before. The cast matters
        // where the count passes 255: in the description, 0x30 + 198 + 10 is 256 and is stored as
        // 0.
        for (uint32_t i = 0; i < HEADER_NAME_BYTES; ++i) {
            ASSERT_EQ(f.designFileName[i], uint8_t(0x30 + i));
            ASSERT_EQ(f.databaseFileName[i], uint8_t(0x30 + 66 + i));
            ASSERT_EQ(f.parentGridFileName[i], uint8_t(0x30 + 132 + i));
        }
        for (uint32_t i = 0; i < HEADER_DESCRIPTION_BYTES; ++i)
            ASSERT_EQ(f.fileDescription[i], uint8_t(0x30 + 198 + i));
        EXPECT_EQ(Bytes(f.minimum, f.minimum + 8), Bytes(s.minimum, s.minimum + 8));
        EXPECT_EQ(Bytes(f.maximum, f.maximum + 8), Bytes(s.maximum, s.maximum + 8));
        EXPECT_EQ(f.gridFileVersion, 3);
        // The five bytes 11 to 15 of block 2 must arrive in this order, one in each field.
        EXPECT_EQ(f.gain, 11);
        EXPECT_EQ(f.offsetThreshold, 12);
        EXPECT_EQ(f.view1, 13);
        EXPECT_EQ(f.view2, 14);
        EXPECT_EQ(f.viewNumber, 15);
        EXPECT_EQ(f.aspectRatio, 1.0);
        EXPECT_EQ(f.catenatedFilePointer, 0x11223344u);
        EXPECT_EQ(f.colourTableType, s.colourTableType);
        EXPECT_EQ(f.colourTableEntries, 2u);
        // The entry count field is reported as stored, while the number of usable entries depends
        // on the type: without a table it is 0 although the field still says 2.
        EXPECT_EQ(ColourTableEntryCount(f), s.colourTableType == COLOUR_TABLE_NONE ? 0u : 2u);
        EXPECT_EQ(f.packetPointer, 1040u);
        EXPECT_EQ(f.packetWords, 36u);
        EXPECT_FALSE(SamplesSigned(f));  // minimum 74
        // The fields the filter's reader shares read alike.
        const HeaderFields old = ReadHeaderFields(h);
        EXPECT_EQ(old.width, f.width);
        // The filter's reader must put the data right after the whole header, however many blocks
        // that has.
        EXPECT_EQ(old.dataOffset, f.headerBytes);
    }
}

TEST(ReadRasterHeader, DoublesAsTheirLittleEndianBytes)
{
    // 60.0 and 440690.0 written as bytes, as in a georeferenced file.
    RasterHeaderLayout s;
    Bytes h = header_builder::BuildRasterHeader(s);
    // Lowest byte first, this is 0x404E000000000000: exponent 0x404 - 0x3FF = 5 and fraction
    // 1.875, so 32 * 1.875 = 60.
    const uint8_t sixty[8] = {0, 0, 0, 0, 0, 0, 0x4E, 0x40};
    const uint8_t east[8] = {0, 0, 0, 0, 0xC8, 0xE5, 0x1A, 0x41};
    // The matrix starts at byte 0x38 with eight bytes an element, so element 3 lies at 0x38 + 24 =
    // 0x50. Patching the built bytes keeps the builder's own way of storing doubles out of this
    // test.
    std::memcpy(&h[0x38], sixty, 8);
    std::memcpy(&h[0x38 + 3 * 8], east, 8);
    RasterHeaderFields f;
    ReadRasterHeader(h.data(), &f);
    EXPECT_EQ(f.matrix[0], 60.0);
    EXPECT_EQ(f.matrix[3], 440690.0);
    EXPECT_EQ(LoadLEDouble(sixty), 60.0);
    // Compares the raw 64 bits as well, so that a wrong byte order shows apart from any conversion
    // to double.
    EXPECT_EQ(LoadLE64(east), 0x411AE5C800000000ull);
}

// One header and the status it must get. The two functions act at different stages: `content`
// changes the layout before the header is built, `bytes` patches the finished header, for values
// such as a wrong type code or length that should not change how it is built.
struct CheckCase {
    const char* name;
    std::function<void(RasterHeaderLayout&)> content;
    std::function<void(Bytes&)> bytes;
    size_t cut;  // bytes handed over fewer than the header's
    Status expected;
};

TEST(CheckRasterHeader, EachCheckInItsOrder)
{
    auto none = [](RasterHeaderLayout&) {};
    auto asIs = [](Bytes&) {};
    // The returned lambda holds its own copy of `t`, as it is called long after this one has
    // returned.
    auto dataType = [](uint16_t t) { return [t](RasterHeaderLayout& s) { s.dataType = t; }; };
    // A case named "X before Y" has both faults and expects the status of X, which pins the order
    // of the checks. Lengths are patched through bytes 2 and 3: 0x00FE makes (254 + 2) * 2 = 512
    // bytes, one block; 0x01FD makes 1022, no whole number of blocks. Tables must fit between byte
    // 1024 and the header's end: in three blocks 64 entries of eight bytes fill the 512 exactly,
    // 65 need 520, and 256 entries of three bytes need 768.
    const CheckCase cases[] = {
        {"readable", none, asIs, 0, Status::Ok},
        {"21 blocks", [](RasterHeaderLayout& s) { s.wordsToFollow = 0x14FE; }, asIs, 0, Status::Ok},
        {"type code", none, [](Bytes& b) { b[0] = 0x09; }, 0, Status::NotIntergraph},
        {"type code before length", none, [](Bytes& b) { b[1] = 0, b[2] = 0; }, 0, Status::NotIntergraph},
        {"one byte", none, asIs, 1023, Status::NotIntergraph},
        {"three bytes", none, asIs, 1021, Status::HeaderTooShort},
        {"a byte short", none, asIs, 1, Status::HeaderTooShort},
        {"21 blocks, a block short", [](RasterHeaderLayout& s) { s.wordsToFollow = 0x14FE; }, asIs, 512,
         Status::HeaderTooShort},
        {"one block", none, [](Bytes& b) { b[3] = 0; }, 0, Status::BadHeader},
        {"not whole blocks", none, [](Bytes& b) { b[2] = 0xFD; }, 0, Status::BadHeader},
        {"length before data type", dataType(67), [](Bytes& b) { b[2] = 0xFD; }, 0, Status::BadHeader},
        {"JPEG grey", dataType(30), asIs, 0, Status::JpegTablesMissing},
        {"JPEG CMYK", dataType(32), asIs, 0, Status::JpegTablesMissing},
        {"continuous tone", dataType(67), asIs, 0, Status::UnknownDataType},
        {"data type before flags", dataType(1), [](Bytes& b) { b[0xC3] = 2; }, 0, Status::UnknownDataType},
        {"scannable 2", none, [](Bytes& b) { b[0xC3] = 2; }, 0, Status::BadHeader},
        {"orientation 7", [](RasterHeaderLayout& s) { s.orientation = 7; }, asIs, 0, Status::Ok},
        {"orientation 8", [](RasterHeaderLayout& s) { s.orientation = 8; }, asIs, 0, Status::BadHeader},
        {"grid version 1", [](RasterHeaderLayout& s) { s.gridFileVersion = 1; }, asIs, 0, Status::Ok},
        {"grid version 0", [](RasterHeaderLayout& s) { s.gridFileVersion = 0; }, asIs, 0, Status::BadHeader},
        {"grid version 4", [](RasterHeaderLayout& s) { s.gridFileVersion = 4; }, asIs, 0, Status::BadHeader},
        {"application type and modifier reported, not checked",
         [](RasterHeaderLayout& s) { s.applicationType = 7, s.dataTypeModifier = 9; }, asIs, 0, Status::Ok},
        {"colour table type 3", [](RasterHeaderLayout& s) { s.colourTableType = 3; }, asIs, 0, Status::BadColourTable},
        {"flags before colour table", [](RasterHeaderLayout& s) { s.colourTableType = 3, s.orientation = 9; }, asIs, 0,
         Status::BadHeader},
        {"eight-byte table filling the third block",
         [](RasterHeaderLayout& s) { s.wordsToFollow = 0x02FE, s.colourTableType = 2, s.colourTableEntries = 64; },
         asIs, 0, Status::Ok},
        {"eight-byte table past the header",
         [](RasterHeaderLayout& s) { s.wordsToFollow = 0x02FE, s.colourTableType = 2, s.colourTableEntries = 65; },
         asIs, 0, Status::BadColourTable},
        {"a table in a header of two blocks",
         [](RasterHeaderLayout& s) { s.colourTableType = 1, s.colourTableEntries = 1; }, asIs, 0,
         Status::BadColourTable},
        {"three-byte table of the default 256 entries past the header",
         [](RasterHeaderLayout& s) { s.wordsToFollow = 0x02FE, s.colourTableType = 1; }, asIs, 0,
         Status::BadColourTable},
        {"three-byte table of 256 entries",
         [](RasterHeaderLayout& s) { s.wordsToFollow = 0x04FE, s.colourTableType = 1; }, asIs, 0, Status::Ok},
        {"entries past 32 bits", [](RasterHeaderLayout& s) { s.colourTableType = 2, s.colourTableEntries = 0xFFFFFFFF; },
         asIs, 0, Status::BadColourTable},
        {"no table, any count", [](RasterHeaderLayout& s) { s.colourTableEntries = 0xFFFFFFFF; }, asIs, 0, Status::Ok},
    };
    for (const CheckCase& c : cases) {
        RasterHeaderLayout s;
        // The order is fixed: layout, build, patch, then cut. A patch made before the build would
        // have no bytes to change.
        c.content(s);
        Bytes b = header_builder::BuildRasterHeader(s);
        c.bytes(b);
        const size_t length = b.size() - c.cut;
        // Sized to the shortened length for each case, so the bytes cut off do not exist behind
        // the guard and a check that trusts the header's announced length over the one handed in
        // crashes.
        GuardedMemory memory(length);
        EXPECT_EQ(CheckRasterHeader(memory.CopyEndingAtGuard(b.data(), length), length), c.expected) << c.name;
    }
}

TEST(CheckDataType, TheDataTypesTheCoreReads)
{
    // The counter is 32 bits wide because a 16-bit one would wrap from 0xFFFF to 0 and the loop
    // would not end.
    for (uint32_t t = 0; t <= 0xFFFF; ++t) {
        const bool read = t == 2 || t == 3 || t == 4 || t == 5 || t == 6 || t == 9 || t == 10 || t == 24 ||
                          t == 27 || t == 28 || t == 29 || t == 65;
        const bool jpeg = t == 30 || t == 31 || t == 32;
        const Status expected = read ? Status::Ok : jpeg ? Status::JpegTablesMissing : Status::UnknownDataType;
        ASSERT_EQ(CheckDataType(uint16_t(t)), expected) << "data type " << t;
        // Having a name and being readable are separate: 67 is refused as unknown yet has a name,
        // and the three JPEG types have names although they are refused for their missing tables.
        ASSERT_EQ(DataTypeName(uint16_t(t)) != nullptr, read || jpeg || t == 67) << "data type " << t;
        // Type 65 is readable but has no decoded pixel size and gives 0, so a caller must not take
        // a zero here to mean a refused type. The JPEG types do have a size.
        ASSERT_EQ(DecodedBitsPerPixel(uint16_t(t)) != 0, (read && t != 65) || jpeg) << "data type " << t;
    }
    EXPECT_EQ(DecodedBitsPerPixel(DATA_TYPE_RUN_LENGTH), 1u);
    EXPECT_EQ(DecodedBitsPerPixel(DATA_TYPE_ADAPTIVE_RGB), 24u);
    EXPECT_EQ(DecodedBitsPerPixel(DATA_TYPE_RUN_LENGTH_COLOUR), 16u);
    EXPECT_EQ(DecodedBitsPerPixel(DATA_TYPE_FLOAT64), 64u);
    EXPECT_STREQ(DataTypeName(DATA_TYPE_JPEG_GREY), "JPEG grey");
}

TEST(CheckHeaderBytes, StillRefusesEveryDataTypeButNineAndTwentyFour)
{
    RasterHeaderLayout s;
    Bytes b = header_builder::BuildRasterHeader(s);
    for (uint32_t t = 0; t <= 0xFFFF; ++t) {
        // The data type sits at bytes 4 and 5, low byte first. One built header serves all 65536
        // values since nothing else in it changes.
        b[4] = uint8_t(t), b[5] = uint8_t(t >> 8);
        const Status expected = t == 9 || t == 24 ? Status::Ok : Status::UnsupportedDataType;
        ASSERT_EQ(CheckHeaderBytes(b.data()), expected) << "data type " << t;
    }
}

TEST(ReadColourTable, BothKindsAndTheirScales)
{
    // With type 2 the scale holds for the whole table: 0x0100 becomes 0x01 beside larger values,
    // though alone it would fit 12 bits. When no value exceeds 0x0FFF, each is scaled by 255 /
    // 4095 and rounded: 0x0800 gives 127.5 and so 128, 8 gives 0.498 and so 0, 9 gives 0.56 and so
    // 1. Entries of three bytes are numbered by their position, hence the slots 0 and 1.
    const struct {
        const char* name;
        uint16_t type;
        uint32_t entriesField;
        std::vector<header_builder::ColourEntryBytes> colours;
        // Both forms are checked: `stored` holds the values as they are in the header, `rgb` the
        // same scaled to 0 to 255.
        std::vector<ColourEntry> expected;
        ColourScale scale;
    } cases[] = {
        {"a map's table: slot 0 black, slot 1 white", 2, 3,
         {{0, 0, 0, 0}, {1, 0xFF00, 0xFF00, 0xFF00}, {2, 0, 0, 0}},
         {{0, {0, 0, 0}, {0, 0, 0}}, {1, {0xFF00, 0xFF00, 0xFF00}, {255, 255, 255}}, {2, {0, 0, 0}, {0, 0, 0}}},
         ColourScale::HighByte},
        {"high bytes, low bytes ignored", 2, 2, {{5, 0x80FF, 0x0100, 0x1234}, {9, 0xFFFF, 0x7F00, 0x0000}},
         {{5, {0x80FF, 0x0100, 0x1234}, {0x80, 0x01, 0x12}}, {9, {0xFFFF, 0x7F00, 0}, {0xFF, 0x7F, 0}}},
         ColourScale::HighByte},
        {"12-bit", 2, 2, {{0, 0x0FFF, 0x0800, 0}, {1, 0x0001, 0x0008, 0x0009}},
         {{0, {0x0FFF, 0x0800, 0}, {255, 128, 0}}, {1, {1, 8, 9}, {0, 0, 1}}}, ColourScale::TwelveBit},
        {"three-byte", 1, 2, {{0, 1, 2, 3}, {0, 0xFF, 0x80, 0}},
         {{0, {1, 2, 3}, {1, 2, 3}}, {1, {0xFF, 0x80, 0}, {0xFF, 0x80, 0}}}, ColourScale::Bytes},
        {"none", 0, 5, {}, {}, ColourScale::HighByte},
    };
    for (const auto& c : cases) {
        RasterHeaderLayout s;
        // Five blocks, 2560 bytes, leave 1536 after the first two, ample for every table here.
        s.wordsToFollow = 0x04FE;
        s.colourTableType = c.type;
        s.colourTableEntries = c.entriesField;
        s.colours = c.colours;
        const Bytes h = header_builder::BuildRasterHeader(s);
        GuardedMemory memory(h.size());
        // One entry more than expected, so that a surplus entry shows up as a wrong count and the
        // case without a table still passes a buffer that is not empty.
        std::vector<ColourEntry> got(c.expected.size() + 1);
        // No case expects 99, so a count left unwritten is noticed, also where the right answer is
        // 0.
        uint32_t count = 99;
        ColourScale scale;
        ASSERT_EQ(ReadColourTable(memory.CopyEndingAtGuard(h.data(), h.size()), h.size(), got.data(),
                                  uint32_t(got.size()), &count, &scale),
                  Status::Ok)
            << c.name;
        // Must stop on a mismatch, because the loop below uses `count` to index the expected
        // entries too.
        ASSERT_EQ(count, c.expected.size()) << c.name;
        EXPECT_EQ(scale, c.scale) << c.name;
        for (size_t i = 0; i < count; ++i) {
            EXPECT_EQ(got[i].slot, c.expected[i].slot) << c.name << ", entry " << i;
            for (int k = 0; k < 3; ++k) {
                EXPECT_EQ(got[i].stored[k], c.expected[i].stored[k]) << c.name << ", entry " << i;
                EXPECT_EQ(got[i].rgb[k], c.expected[i].rgb[k]) << c.name << ", entry " << i << ", " << k;
            }
        }
    }
}

TEST(ReadColourTable, RefusesWhatItCannotHold)
{
    RasterHeaderLayout s;
    s.wordsToFollow = 0x04FE;
    s.colourTableType = 1;  // count 0: 256 entries
    const Bytes h = header_builder::BuildRasterHeader(s);
    std::vector<ColourEntry> entries(256);
    uint32_t count = 0;
    ColourScale scale;
    // One entry too few is refused outright rather than filled in part, and the count stays 0.
    EXPECT_EQ(ReadColourTable(h.data(), h.size(), entries.data(), 255, &count, &scale), Status::TableBufferTooSmall);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(ReadColourTable(h.data(), h.size(), entries.data(), 256, &count, &scale), Status::Ok);
    EXPECT_EQ(count, 256u);
    // The table itself ends at 1024 + 768 = 1792, well inside the bytes given; what is refused is
    // a length below the 2560 the header announces.
    EXPECT_EQ(ReadColourTable(h.data(), h.size() - 1, entries.data(), 256, &count, &scale), Status::HeaderTooShort);
    // Three blocks leave 512 bytes for a table of 768, so the fault now lies in the header and not
    // in the caller's buffer.
    s.wordsToFollow = 0x02FE;
    const Bytes shortHeader = header_builder::BuildRasterHeader(s);
    EXPECT_EQ(ReadColourTable(shortHeader.data(), shortHeader.size(), entries.data(), 256, &count, &scale),
              Status::BadColourTable);
}

TEST(ApplicationPackets, WalkedByTheirLengths)
{
    using header_builder::Packet;
    // Eight bytes of packet header and three words of content make 14 bytes, so the next packet
    // starts at offset 14.
    Bytes area = Packet(5, 1, 3, {1, 2, 3, 4, 5, 6});
    const Bytes jpeg = Packet(PACKET_TYPE_JPEG, PACKET_SUBTYPE_JPEG, 32, {0, 0, 30, 0});
    area.insert(area.end(), jpeg.begin(), jpeg.end());
    // The padding must read as the end of the packets: a search that finds nothing reports an
    // absent packet, not a bad one.
    area.resize(area.size() + 16, 0);  // zero padding after the last packet

    GuardedMemory memory(area.size());
    const uint8_t* a = memory.CopyEndingAtGuard(area.data(), area.size());
    ApplicationPacket p;
    ASSERT_EQ(ReadApplicationPacket(a, area.size(), &p), Status::Ok);
    EXPECT_EQ(p.type, 5);
    EXPECT_EQ(p.subType, 1);
    EXPECT_EQ(p.wordsToFollow, 3u);
    EXPECT_EQ(p.bytes, 14u);
    size_t offset = 0;
    ASSERT_EQ(FindApplicationPacket(a, area.size(), PACKET_TYPE_JPEG, PACKET_SUBTYPE_JPEG, &offset, &p), Status::Ok);
    // The offset counts from the start of the area, so adding it to `a` gives the packet itself,
    // as the quality reader needs.
    EXPECT_EQ(offset, 14u);
    EXPECT_EQ(p.bytes, 72u);
    uint16_t quality = 0;
    ASSERT_EQ(ReadJpegQuality(a + offset, area.size() - offset, &quality), Status::Ok);
    EXPECT_EQ(quality, 30);
    EXPECT_EQ(FindApplicationPacket(a, area.size(), 1, 7, &offset, &p), Status::PacketAbsent);
    // The area may also end exactly with the last packet, without padding.
    EXPECT_EQ(FindApplicationPacket(a, 14 + 72, 1, 7, &offset, &p), Status::PacketAbsent);
    // One byte less cuts into the packet of 72 bytes, which makes it bad even though its type and
    // subtype match.
    EXPECT_EQ(FindApplicationPacket(a, 14 + 71, PACKET_TYPE_JPEG, PACKET_SUBTYPE_JPEG, &offset, &p),
              Status::BadApplicationPacket);
    // Seven bytes cannot hold the eight of a packet header; the 13 of the next line hold it but
    // miss the last byte of content.
    EXPECT_EQ(ReadApplicationPacket(a, 7, &p), Status::BadApplicationPacket);
    EXPECT_EQ(ReadApplicationPacket(a, 13, &p), Status::BadApplicationPacket);
    EXPECT_EQ(ReadJpegQuality(a, area.size(), &quality), Status::BadApplicationPacket);  // not a JPEG packet
    Bytes huge(64, 0);  // words to follow 0xFFFFFFFF: more bytes than 32 bits count
    // The true size is 8 + 2 * 0xFFFFFFFF = 0x200000006 bytes. Kept in 32 bits it would shrink to
    // 6 and seem to fit the 64 bytes given, so the sum needs a wider type.
    huge[0] = 2, huge[2] = 12, huge[4] = huge[5] = huge[6] = huge[7] = 0xFF;
    EXPECT_EQ(ReadApplicationPacket(huge.data(), huge.size(), &p), Status::BadApplicationPacket);
    // One word of content ends the packet at byte 10, just where the packet above held its 30.
    const Bytes tiny = Packet(2, 12, 1);
    EXPECT_EQ(ReadJpegQuality(tiny.data(), tiny.size(), &quality), Status::BadApplicationPacket);
}

TEST(ClassifyMatrix, NoneAffineOrMore)
{
    // Elements go row by row, with the shifts in 3 and 7. Identity and all zeros both count as no
    // matrix.
    const double identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    const double zero[16] = {};
    // The third row may be all zeros, as here, or hold a 1 as in `rotated`; both are affine.
    const double georeferenced[16] = {60, 0, 0, 440690, 0, 60, 0, 3751290, 0, 0, 0, 0, 0, 0, 0, 1};
    const double rotated[16] = {0.5, -0.5, 0, 10, 0.5, 0.5, 0, 20, 0, 0, 1, 0, 0, 0, 0, 1};
    // Each of the last three matrices differs from `georeferenced` in one element: 2 brings in z,
    // 12 makes the last row projective, and 15 is 0 instead of 1.
    const double withZ[16] = {60, 0, 2, 440690, 0, 60, 0, 3751290, 0, 0, 0, 0, 0, 0, 0, 1};
    const double projective[16] = {60, 0, 0, 440690, 0, 60, 0, 3751290, 0, 0, 0, 0, 0.1, 0, 0, 1};
    const double noLastOne[16] = {60, 0, 0, 440690, 0, 60, 0, 3751290, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(ClassifyMatrix(identity), MatrixKind::None);
    EXPECT_EQ(ClassifyMatrix(zero), MatrixKind::None);
    EXPECT_EQ(ClassifyMatrix(georeferenced), MatrixKind::Affine);
    EXPECT_EQ(ClassifyMatrix(rotated), MatrixKind::Affine);
    EXPECT_EQ(ClassifyMatrix(withZ), MatrixKind::Other);
    EXPECT_EQ(ClassifyMatrix(projective), MatrixKind::Other);
    EXPECT_EQ(ClassifyMatrix(noLastOne), MatrixKind::Other);
}

TEST(SamplesSigned, FromTheMinimumOfSixteenAndThirtyTwoBitData)
{
    // The sign is the top bit of the minimum at the sample's own width. {0xFF, 0xFF, 0, 0} is
    // 65535 as 32 bits but -1 as 16; {0xFF, 0x7F, 0xFF, 0xFF} is 32767 as 16 bits, its last two
    // bytes ignored. Bytes and floats are not reported as signed, even for the float -1.0 in the
    // last case.
    const struct {
        uint16_t dataType;
        std::vector<uint8_t> minimum;
        bool signedSamples;
    } cases[] = {
        {DATA_TYPE_INT32, {74, 0, 0, 0}, false},     {DATA_TYPE_INT32, {0xFF, 0xFF, 0xFF, 0xFF}, true},
        {DATA_TYPE_INT32, {0, 0, 0, 0x80}, true},    {DATA_TYPE_INT32, {0xFF, 0xFF, 0, 0}, false},
        {DATA_TYPE_GREY16, {0xFF, 0xFF, 0, 0}, true}, {DATA_TYPE_GREY16, {0xFF, 0x7F, 0xFF, 0xFF}, false},
        {DATA_TYPE_GREY8, {0xFF, 0xFF, 0xFF, 0xFF}, false}, {DATA_TYPE_FLOAT32, {0, 0, 0x80, 0xBF}, false},
    };
    for (const auto& c : cases) {
        RasterHeaderLayout s;
        s.dataType = c.dataType;
        std::memcpy(s.minimum, c.minimum.data(), c.minimum.size());
        const Bytes h = header_builder::BuildRasterHeader(s);
        RasterHeaderFields f;
        ReadRasterHeader(h.data(), &f);
        EXPECT_EQ(SamplesSigned(f), c.signedSamples) << "data type " << c.dataType;
    }
}

TEST(Orientation, TheCodesThreeBits)
{
    // Bit 2 (value 4) means horizontal lines, bit 1 (value 2) a start at the bottom and bit 0 a
    // start at the right: 6 = 4 + 2 is horizontal from the bottom left.
    const struct {
        uint8_t code;
        bool horizontal, right, bottom;
    } cases[] = {{0, false, false, false}, {1, false, true, false}, {2, false, false, true}, {3, false, true, true},
                 {4, true, false, false},  {5, true, true, false},  {6, true, false, true},  {7, true, true, true}};
    for (const auto& c : cases) {
        EXPECT_EQ(OrientationHorizontal(c.code), c.horizontal) << int(c.code);
        EXPECT_EQ(OrientationStartsRight(c.code), c.right) << int(c.code);
        EXPECT_EQ(OrientationStartsBottom(c.code), c.bottom) << int(c.code);
    }
}

}  // namespace

namespace {

TEST(Orientation, EveryCodePlacesTheStoredPixelsUpright)
{
    // Stored: 3 pixels a line, 2 lines, pixel i of line j labelled 3 j + i.
    const struct {
        uint8_t code;
        std::vector<std::vector<int>> upright;  // rows, top first
    } cases[] = {
        {4, {{0, 1, 2}, {3, 4, 5}}},       // as stored
        {5, {{2, 1, 0}, {5, 4, 3}}},       // each line from the right
        {6, {{3, 4, 5}, {0, 1, 2}}},       // the bottom line first
        {7, {{5, 4, 3}, {2, 1, 0}}},
        {0, {{0, 3}, {1, 4}, {2, 5}}},     // lines are columns, from the upper left
        {1, {{3, 0}, {4, 1}, {5, 2}}},     // the first column on the right
        {2, {{2, 5}, {1, 4}, {0, 3}}},     // each column from the bottom
        {3, {{5, 2}, {4, 1}, {3, 0}}},
    };
    for (const auto& c : cases) {
        // Codes 4 to 7 keep 3 by 2; codes 0 to 3 turn lines into columns and give 2 wide by 3
        // high.
        const UprightSize size = UprightSizeOf(c.code, 3, 2);
        ASSERT_EQ(size.height, c.upright.size()) << int(c.code);
        ASSERT_EQ(size.width, c.upright[0].size()) << int(c.code);
        // Six pixels go to six places, so if two land on the same one, a -1 is left over and the
        // comparison fails.
        std::vector<std::vector<int>> got(size.height, std::vector<int>(size.width, -1));
        for (uint32_t j = 0; j < 2; ++j)
            for (uint32_t i = 0; i < 3; ++i) {
                const UprightPlace p = UprightPlaceOf(c.code, 3, 2, i, j);
                // Both bounds are asserted before the write, which would otherwise index outside
                // the grid.
                ASSERT_LT(p.x, size.width) << int(c.code);
                ASSERT_LT(p.y, size.height) << int(c.code);
                got[p.y][p.x] = int(3 * j + i);
            }
        EXPECT_EQ(got, c.upright) << "code " << int(c.code);
    }
}

}  // namespace
