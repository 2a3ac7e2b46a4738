// The header: its checks in their order, its fields, the resolution field,
// and the header block a writer puts before the data area. Every multi-byte
// value is written here byte by byte, so that a big-endian machine shows a
// field read or written in its own byte order.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/header.h"
#include "core/status.h"
#include "tests/core/guarded_memory.h"

using namespace irast;

namespace {

using HeaderBytes = std::array<uint8_t, HEADER_READ_SIZE>;

// A readable header of data type 9 and W = 510, every byte that no check
// examines holding a pattern rather than 0.
HeaderBytes ReadableHeader()
{
    HeaderBytes h;
    h.fill(0xC3);
    // The low byte stands first, so 0x08 and 0x09 read as 0x09 * 256 + 0x08 = 0x0908.
    h[0] = 0x08, h[1] = 0x09;      // type code 0x0908
    // 0x01FE is 510 words. With the two words up to and including this field that makes 512 words,
    // or 1024 bytes: two whole blocks of 512.
    h[2] = 0xFE, h[3] = 0x01;      // words to follow 510
    h[4] = 0x09, h[5] = 0x00;      // data type 9
    h[6] = 0x00, h[7] = 0x00;      // application type 0
    h[195] = 0x00;                 // not scannable
    h[212] = 0x00, h[213] = 0x00;  // data type modifier 0
    // This is the last byte of the first block. The bytes from 512 on keep the pattern.
    h[511] = 0x03;                 // grid file version 3
    return h;
}

// Takes two bytes instead of a 16-bit number, so that the byte order stands in the call and a
// byte-swapped case is the same call with its arguments exchanged. The offset is not checked;
// offset + 1 must lie inside the array.
void SetWord(HeaderBytes& h, size_t offset, uint8_t low, uint8_t high)
{
    h[offset] = low;
    h[offset + 1] = high;
}

// The header's bytes placed against a guard page on either side: the check
// reads HEADER_READ_SIZE bytes and no more.
Status CheckGuarded(const HeaderBytes& h)
{
    GuardedMemory memory(HEADER_READ_SIZE);
    // An ASSERT macro needs a function that returns void, so the failure is recorded by hand. The
    // Ok returned next only satisfies the signature; the test has already failed by then.
    if (!memory.Ready()) {
        ADD_FAILURE() << "no guarded memory";
        return Status::Ok;
    }
    // With the last byte against the guard page, a read past the end faults. The other placement
    // does the same for a read before the first byte. The first check is finished before the
    // memory is filled again.
    Status atEnd = CheckHeaderBytes(memory.CopyEndingAtGuard(h.data(), h.size()));
    Status atStart = CheckHeaderBytes(memory.CopyStartingAtGuard(h.data(), h.size()));
    // Both copies hold the same bytes, so a difference would mean that the result depends on where
    // the header lies.
    EXPECT_EQ(atEnd, atStart);
    return atEnd;
}

// One change to a readable header and the status it must lead to. The change is applied to a fresh
// header, so a case names only the bytes it alters.
struct CheckCase {
    const char* name;
    std::function<void(HeaderBytes&)> change;
    Status expected;
};

TEST(CheckHeaderBytes, EachCheckInItsOrder)
{
    // These helpers return a closure that makes the change later, when the loop runs the case.
    // They capture by value because low and high are gone once the helper has returned.
    auto typeCode = [](uint8_t low, uint8_t high) { return [=](HeaderBytes& h) { SetWord(h, 0, low, high); }; };
    auto dataType = [](uint8_t low, uint8_t high) { return [=](HeaderBytes& h) { SetWord(h, 4, low, high); }; };
    auto words = [](uint8_t low, uint8_t high) { return [=](HeaderBytes& h) { SetWord(h, 2, low, high); }; };
    auto byteAt = [](size_t offset, uint8_t value) { return [=](HeaderBytes& h) { h[offset] = value; }; };
    // Makes the change of a, then that of b, so b would win on a byte both touch. It builds the
    // headers with two faults at once, where the expected status shows which check runs first.
    auto both = [](std::function<void(HeaderBytes&)> a, std::function<void(HeaderBytes&)> b) {
        return [=](HeaderBytes& h) { a(h), b(h); };
    };
    const CheckCase cases[] = {
        {"readable run length", [](HeaderBytes&) {}, Status::Ok},
        {"readable group 4", dataType(0x18, 0x00), Status::Ok},
        // the type code
        {"type code byte-swapped", typeCode(0x09, 0x08), Status::NotIntergraph},
        {"type code 0", typeCode(0x00, 0x00), Status::NotIntergraph},
        {"type code 0x0909", typeCode(0x09, 0x09), Status::NotIntergraph},
        {"type code 0x0808", typeCode(0x08, 0x08), Status::NotIntergraph},
        // the data type
        {"data type 0", dataType(0x00, 0x00), Status::UnsupportedDataType},
        {"data type 8", dataType(0x08, 0x00), Status::UnsupportedDataType},
        {"data type 10", dataType(0x0A, 0x00), Status::UnsupportedDataType},
        {"data type 23", dataType(0x17, 0x00), Status::UnsupportedDataType},
        {"data type 25", dataType(0x19, 0x00), Status::UnsupportedDataType},
        {"data type 9 byte-swapped", dataType(0x00, 0x09), Status::UnsupportedDataType},
        {"data type 24 byte-swapped", dataType(0x00, 0x18), Status::UnsupportedDataType},
        {"data type 0x0109", dataType(0x09, 0x01), Status::UnsupportedDataType},
        // application type, scannable flag, modifier, grid file version
        {"application type 1", byteAt(6, 1), Status::BadHeader},
        {"application type 0x100", byteAt(7, 1), Status::BadHeader},
        {"scannable 1", byteAt(195, 1), Status::Ok},
        {"scannable 2", byteAt(195, 2), Status::BadHeader},
        {"scannable 255", byteAt(195, 255), Status::BadHeader},
        {"modifier 1", byteAt(212, 1), Status::BadHeader},
        {"modifier 0x100", byteAt(213, 1), Status::BadHeader},
        {"grid version 0", byteAt(511, 0), Status::BadHeader},
        {"grid version 1", byteAt(511, 1), Status::Ok},
        {"grid version 2", byteAt(511, 2), Status::Ok},
        {"grid version 4", byteAt(511, 4), Status::BadHeader},
        {"grid version 255", byteAt(511, 255), Status::BadHeader},
        // the header's length in whole blocks
        {"words to follow 254", words(0xFE, 0x00), Status::Ok},
        {"words to follow 5374", words(0xFE, 0x14), Status::Ok},
        {"words to follow 65534", words(0xFE, 0xFF), Status::Ok},
        {"words to follow 0", words(0x00, 0x00), Status::BadHeader},
        {"words to follow 509", words(0xFD, 0x01), Status::BadHeader},
        {"words to follow 511", words(0xFF, 0x01), Status::BadHeader},
        {"words to follow 510 byte-swapped", words(0x01, 0xFE), Status::BadHeader},
        {"words to follow 65535", words(0xFF, 0xFF), Status::BadHeader},
        // fields no check examines
        {"width, height 0", [](HeaderBytes& h) { std::memset(&h[184], 0, 8); }, Status::Ok},
        {"ignored bytes 0", [](HeaderBytes& h) {
             // None of the bytes that ReadableHeader sets by hand is 0xC3, so this test picks out
             // exactly those left from the fill.
             for (uint8_t& byte : h)
                 if (byte == 0xC3)
                     byte = 0;
         }, Status::Ok},
        {"bytes 512 to 535 anything", [](HeaderBytes& h) { std::memset(&h[512], 0xFF, 24); }, Status::Ok},
        // the first failing check wins
        {"type code and data type", both(typeCode(0, 0), dataType(0, 0)), Status::NotIntergraph},
        {"type code and length", both(typeCode(0, 0), words(0, 0)), Status::NotIntergraph},
        {"data type and application type", both(dataType(8, 0), byteAt(6, 1)), Status::UnsupportedDataType},
        {"data type and grid version", both(dataType(8, 0), byteAt(511, 0)), Status::UnsupportedDataType},
        {"data type and length", both(dataType(8, 0), words(0, 0)), Status::UnsupportedDataType},
    };
    // Each case starts from a new header; otherwise the fault of one case would still be there in
    // the next.
    for (const CheckCase& c : cases) {
        HeaderBytes h = ReadableHeader();
        c.change(h);
        EXPECT_EQ(CheckGuarded(h), c.expected) << c.name;
    }
}

TEST(CheckHeaderBytes, AcceptsExactlyTheLengthsOfWholeBlocks)
{
    HeaderBytes h = ReadableHeader();
    // The counter is wider than the field on purpose: a 16-bit one would wrap from 0xFFFF to 0 and
    // the loop would never end.
    for (uint32_t w = 0; w <= 0xFFFF; ++w) {
        SetWord(h, 2, uint8_t(w), uint8_t(w >> 8));
        // The count leaves out the first two words, and 256 words make a block of 512 bytes. So
        // 254 + 2 = 256 and 510 + 2 = 512 pass, while 511 + 2 = 513 does not. The sum is taken in
        // 32 bits: 65534 + 2 = 65536 is a whole number of blocks, not a wrapped 0.
        Status expected = (w + 2) % 256 == 0 ? Status::Ok : Status::BadHeader;
        // ASSERT ends the test at the first wrong length, where EXPECT could print thousands of
        // failures.
        ASSERT_EQ(CheckHeaderBytes(h.data()), expected) << "words to follow " << w;
    }
}

// Bytes laid over a readable header and the fields that must come out. What a case leaves out
// keeps the value from ReadableHeader: the first one does not set the word at 2 and so expects 510
// words, or offset 1024.
struct FieldsCase {
    const char* name;
    std::vector<std::pair<size_t, std::vector<uint8_t>>> bytes;  // at offset, bytes
    HeaderFields expected;
};

TEST(ReadHeaderFields, ReadsEachFieldLittleEndian)
{
    // In the group 4 case 0xD4, 0xFE is 0xFED4, as a signed 16-bit value 65236 - 65536 = -300, and
    // 0x14FE is 5374 words, so the data starts at (5374 + 2) * 2 = 10752. The widths and heights
    // use distinct bytes or the far ends of 32 bits, so a swapped, dropped or sign-extended byte
    // changes the number.
    const FieldsCase cases[] = {
        {"run length, a two-block header",
         {{4, {0x09, 0x00}}, {184, {0x14, 0x00, 0x00, 0x00}}, {188, {0x03, 0x00, 0x00, 0x00}},
          {192, {0x00, 0x00}}, {195, {0x00}}},
         {DATA_TYPE_RUN_LENGTH, 20, 3, 0, false, 1024}},
        {"group 4, 21 blocks, scannable, dots per inch",
         {{2, {0xFE, 0x14}}, {4, {0x18, 0x00}}, {184, {0xEF, 0xCD, 0xAB, 0x89}},
          {188, {0x03, 0x02, 0x01, 0x00}}, {192, {0xD4, 0xFE}}, {195, {0x01}}},
         {DATA_TYPE_GROUP4, 0x89ABCDEF, 0x00010203, -300, true, 10752}},
        {"largest header, micrometres",
         {{2, {0xFE, 0xFF}}, {184, {0x00, 0x00, 0x01, 0x00}}, {188, {0xFF, 0xFF, 0xFF, 0xFF}},
          {192, {0xFF, 0x7F}}},
         {DATA_TYPE_RUN_LENGTH, 65536, 0xFFFFFFFF, 32767, false, 131072}},
        {"one block, smallest resolution",
         {{2, {0xFE, 0x00}}, {184, {0x01, 0x00, 0x00, 0x00}}, {188, {0x00, 0x01, 0x00, 0x00}},
          {192, {0x00, 0x80}}},
         {DATA_TYPE_RUN_LENGTH, 1, 256, -32768, false, 512}},
    };
    for (const FieldsCase& c : cases) {
        HeaderBytes h = ReadableHeader();
        for (const auto& [offset, bytes] : c.bytes)
            std::memcpy(&h[offset], bytes.data(), bytes.size());
        // The check comes first, so that a mistake in the table shows as a refused header and not
        // as a wrong field.
        ASSERT_EQ(CheckGuarded(h), Status::Ok) << c.name;
        GuardedMemory memory(HEADER_READ_SIZE);
        // The copy ends at the guard page, so reading the fields must also stay within
        // HEADER_READ_SIZE bytes.
        HeaderFields f = ReadHeaderFields(memory.CopyEndingAtGuard(h.data(), h.size()));
        EXPECT_EQ(f.dataType, c.expected.dataType) << c.name;
        EXPECT_EQ(f.width, c.expected.width) << c.name;
        EXPECT_EQ(f.height, c.expected.height) << c.name;
        EXPECT_EQ(f.deviceResolution, c.expected.deviceResolution) << c.name;
        EXPECT_EQ(f.scannable, c.expected.scannable) << c.name;
        EXPECT_EQ(f.dataOffset, c.expected.dataOffset) << c.name;
    }
}

TEST(DataOffset, IsTheHeaderLengthInBytes)
{
    // The offset is (words to follow + 2) * 2: 0x01FE gives (510 + 2) * 2 = 1024, and 0xFFFF gives
    // (65535 + 2) * 2 = 131074, which needs more than 16 bits.
    const struct {
        uint8_t low, high;
        uint32_t offset;
    } cases[] = {
        {0xFE, 0x00, 512},     // one block
        {0xFE, 0x01, 1024},    // what a writer puts
        {0xFE, 0x14, 10752},   // 21 blocks, common in files made elsewhere
        {0xFE, 0xFF, 131072},  // 256 blocks: past 16 bits
        {0xFF, 0xFF, 131074},  // not a checked header, still no overflow
        {0x00, 0x00, 4},
    };
    for (const auto& c : cases) {
        HeaderBytes h = ReadableHeader();
        SetWord(h, 2, c.low, c.high);
        // The casts print numbers; a uint8_t would be streamed as a character.
        EXPECT_EQ(DataOffset(h.data()), c.offset) << "bytes " << int(c.low) << ", " << int(c.high);
        // The same offset must come from both functions, also for the last two rows, whose lengths
        // CheckHeaderBytes refuses.
        EXPECT_EQ(ReadHeaderFields(h.data()).dataOffset, c.offset);
    }
}

TEST(ResolutionDpi, FromEachKindOfField)
{
    // A negative field is dots per inch with its sign turned; a positive one is micrometres per
    // pixel, and an inch has 25400 of them. So 7 gives 25400 / 7 = 3628 and 300 gives 84, both cut
    // down, and from 25401 on the result is 0. For -32768 the answer 32768 does not fit int16_t,
    // so the sign has to be turned in a wider type.
    const struct {
        int16_t field;
        uint32_t dpi;
    } cases[] = {
        {0, 126},  // none given
        {-1, 1},          {-300, 300},     {-32767, 32767}, {-32768, 32768},  // dots per inch
        {1, 25400},       {7, 3628},       {127, 200},      {254, 100},      {300, 84},
        {25400, 1},       {25401, 0},      {32767, 0},  // micrometres per pixel, truncated
    };
    for (const auto& c : cases)
        EXPECT_EQ(ResolutionDpi(c.field), c.dpi) << "field " << c.field;
}

TEST(DeviceResolutionForDpi, TheFieldHoldsDotsPerInchItCan)
{
    // The lowest int16_t is -32768, so 32768 dpi is the most the field can hold; anything above
    // becomes 0, the value for no resolution given. Cutting -32769 to 16 bits instead would leave
    // 32767, which a reader would take for micrometres.
    const struct {
        uint32_t dpi;
        int16_t field;
    } cases[] = {
        {0, 0},      {1, -1},         {72, -72},       {300, -300},      {600, -600},
        {32767, -32767}, {32768, -32768}, {32769, 0}, {65536, 0}, {0xFFFFFFFF, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DeviceResolutionForDpi(c.dpi), c.field) << c.dpi << " dpi";
}

TEST(DeviceResolutionForDpi, RoundTripsThroughResolutionDpi)
{
    for (uint32_t dpi = 1; dpi <= 32768; ++dpi) {
        int16_t field = DeviceResolutionForDpi(dpi);
        // The sign is checked apart from the round trip, which alone would not prove it: a field
        // of 25400 also reads back as 1 dpi, but as micrometres.
        ASSERT_LT(field, 0) << dpi << " dpi";
        ASSERT_EQ(ResolutionDpi(field), dpi);
    }
}

// The fields given to the writer, the bytes they must become, and the data type a reader then
// finds.
struct BlockCase {
    const char* name;
    HeaderBlockFields fields;
    std::vector<uint8_t> start;      // bytes 0 to 5
    std::vector<uint8_t> sizeBytes;  // bytes 184 to 191: width, height
    std::vector<uint8_t> resolution;  // bytes 192, 193
    // Kept apart from fields.dataType because the two can differ: data type 7 goes in and
    // DATA_TYPE_GROUP4 is read back.
    uint16_t readDataType;
};

TEST(FormatHeaderBlock, LittleEndianFieldsAndZerosElsewhere)
{
    // For the picture of 2550 by 3300, 2550 is 0x09F6 and 3300 is 0x0CE4, so their low bytes 0xF6
    // and 0xE4 come first. The run-length case has a different value in each of its eight size
    // bytes, so any two exchanged would show.
    const BlockCase cases[] = {
        {"run length",
         {DATA_TYPE_RUN_LENGTH, 0x01020304, 0x0A0B0C0D, 0},
         {0x08, 0x09, 0xFE, 0x01, 0x09, 0x00},
         {0x04, 0x03, 0x02, 0x01, 0x0D, 0x0C, 0x0B, 0x0A},
         {0x00, 0x00},
         DATA_TYPE_RUN_LENGTH},
        {"group 4 at 300 dpi",
         {DATA_TYPE_GROUP4, 2550, 3300, -300},
         {0x08, 0x09, 0xFE, 0x01, 0x18, 0x00},
         {0xF6, 0x09, 0x00, 0x00, 0xE4, 0x0C, 0x00, 0x00},
         {0xD4, 0xFE},
         DATA_TYPE_GROUP4},
        {"another data type is written as 24",
         {7, 0xFFFFFFFF, 0, 127},
         {0x08, 0x09, 0xFE, 0x01, 0x18, 0x00},
         {0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00},
         {0x7F, 0x00},
         DATA_TYPE_GROUP4},
        {"empty picture",
         {DATA_TYPE_RUN_LENGTH, 0, 0, -32768},
         {0x08, 0x09, 0xFE, 0x01, 0x09, 0x00},
         {0, 0, 0, 0, 0, 0, 0, 0},
         {0x00, 0x80},
         DATA_TYPE_RUN_LENGTH},
    };
    GuardedMemory memory(HEADER_BLOCK_SIZE);
    ASSERT_TRUE(memory.Ready());
    for (const BlockCase& c : cases) {
        // All zeros first, then the few bytes that carry a value, so that a stray byte anywhere
        // else in the block is caught too.
        std::vector<uint8_t> expected(HEADER_BLOCK_SIZE, 0);
        std::copy(c.start.begin(), c.start.end(), expected.begin());
        std::copy(c.sizeBytes.begin(), c.sizeBytes.end(), expected.begin() + 184);
        std::copy(c.resolution.begin(), c.resolution.end(), expected.begin() + 192);
        expected[194] = 4;  // scan-line orientation
        expected[511] = 3;  // grid file version

        // At the end of the memory a write past the block faults, at the start a write before it.
        for (bool atEnd : {true, false}) {
            uint8_t* block = atEnd ? memory.EndingAtGuard(HEADER_BLOCK_SIZE)
                                   : memory.StartingAtGuard(HEADER_BLOCK_SIZE);
            // No expected byte is 0xEE, so one the writer skipped cannot pass for a right one.
            std::memset(block, 0xEE, HEADER_BLOCK_SIZE);  // every byte must be written
            FormatHeaderBlock(block, c.fields);
            std::vector<uint8_t> got(block, block + HEADER_BLOCK_SIZE);
            for (size_t i = 0; i < got.size(); ++i)
                ASSERT_EQ(got[i], expected[i]) << c.name << ", byte " << i;
        }

        // The block is now read back through the reader's own functions. This needs the bytes
        // written at this place to be still there.
        const uint8_t* block = memory.EndingAtGuard(HEADER_BLOCK_SIZE);
        EXPECT_EQ(CheckHeaderBytes(block), Status::Ok) << c.name;
        HeaderFields f = ReadHeaderFields(block);
        EXPECT_EQ(f.dataType, c.readDataType) << c.name;
        EXPECT_EQ(f.width, c.fields.width) << c.name;
        EXPECT_EQ(f.height, c.fields.height) << c.name;
        EXPECT_EQ(f.deviceResolution, c.fields.deviceResolution) << c.name;
        EXPECT_FALSE(f.scannable) << c.name;
        // The 510 words written give (510 + 2) * 2 = 1024 bytes, which must be the size of the
        // block, or a reader would look for the data area in the wrong place.
        EXPECT_EQ(f.dataOffset, HEADER_BLOCK_SIZE) << c.name;
        EXPECT_EQ(DataOffset(block), HEADER_BLOCK_SIZE) << c.name;
    }
}

TEST(FormatHeaderBlock, CarriesAResolutionToAReader)
{
    // All of these lie between 1 and 32768, the range the field can hold as dots per inch.
    for (uint32_t dpi : {1u, 72u, 200u, 300u, 1200u, 32768u}) {
        HeaderBlockFields fields;
        fields.width = 100;
        fields.height = 50;
        fields.deviceResolution = DeviceResolutionForDpi(dpi);
        // The array is not initialised, so the check below also rests on FormatHeaderBlock filling
        // the whole block.
        std::array<uint8_t, HEADER_BLOCK_SIZE> block;
        FormatHeaderBlock(block.data(), fields);
        ASSERT_EQ(CheckHeaderBytes(block.data()), Status::Ok);
        // The whole way round: 300 becomes -300, is written as 0xD4, 0xFE, read back as -300 and
        // turned into 300 again.
        EXPECT_EQ(ResolutionDpi(ReadHeaderFields(block.data()).deviceResolution), dpi);
    }
    // Nothing is set here, so the default resolution field must be one that ResolutionDpi reads as
    // no resolution given.
    HeaderBlockFields none;
    std::array<uint8_t, HEADER_BLOCK_SIZE> block;
    FormatHeaderBlock(block.data(), none);
    EXPECT_EQ(ResolutionDpi(ReadHeaderFields(block.data()).deviceResolution), DEFAULT_RESOLUTION_DPI);
}

}  // namespace
