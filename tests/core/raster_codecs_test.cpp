// The codecs of the uncompressed (2 to 6, 28), run-length colour (10) and
// adaptive run-length (27, 29) data areas: each against rows written out
// literally here, whatever pieces its data comes in (every split into two and
// three pieces), every failure with its own status, and nothing read or
// written outside the input and the row. Samples are written as their
// little-endian bytes and expected as values of the machine, so that a
// big-endian machine shows a sample read in the wrong order.
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "core/header.h"
#include "core/raster/adaptive.h"
#include "core/raster/colour_runs.h"
#include "core/raster/uncompressed.h"
#include "core/status.h"
#include "tests/core/split_decode.h"

using namespace irast;
using split_decode::Bytes;

namespace {

// Values as the machine holds them, for comparing with decoded rows.
template <typename T>
Bytes Native(std::initializer_list<T> values)
{
    // T is named at each call, as in Native<uint16_t>({7, 7}); left to deduction, plain numbers
    // would be int and take four bytes each.
    Bytes bytes(values.size() * sizeof(T));
    size_t at = 0;
    for (T v : values) {
        // Copies the value as it lies in memory: 0x1234 becomes 0x34, 0x12 on a little-endian
        // machine and 0x12, 0x34 on a big-endian one, just as a decoder must leave it in the row.
        std::memcpy(bytes.data() + at, &v, sizeof v);
        at += sizeof v;
    }
    return bytes;
}

// One data area and the rows it must decode to. There must be at least one row, and all of the
// same size, because the test takes the row size from the first.
struct CodecCase {
    const char* name;
    uint16_t dataType;
    uint32_t width;
    // Whether lines start with a line header. CodecStep passes it on for run-length colour only.
    bool scannable;
    Bytes data;
    std::vector<Bytes> rows;  // as the machine holds them
};

// Sets up the codec of a data type and hands back its step.
split_decode::RowStep CodecStep(uint16_t dataType, uint32_t width, bool scannable, size_t rowBytes, Status* start)
{
    // One place for whichever decoder the data type calls for; a call starts only one of the
    // three.
    struct Codecs {
        UncompressedDecoder raw;
        ColourRunDecoder colours;
        AdaptiveDecoder adaptive;
    };
    // The returned step holds this pointer, so the decoder lives on after this function has
    // returned, and copies of the step go on with the same state. Every call of CodecStep makes a
    // new decoder.
    auto codecs = std::make_shared<Codecs>();
    if (dataType == DATA_TYPE_RUN_LENGTH_COLOUR) {
        *start = StartColourRunDecoder(&codecs->colours, width, rowBytes, scannable);
        return [codecs](const uint8_t* in, size_t n, size_t* used, uint8_t* row) {
            return DecodeColourRunRow(&codecs->colours, in, n, used, row);
        };
    }
    // Grey and RGB share a decoder, which is why it is told the data type and the colour one is
    // not.
    if (dataType == DATA_TYPE_ADAPTIVE_GREY || dataType == DATA_TYPE_ADAPTIVE_RGB) {
        *start = StartAdaptiveDecoder(&codecs->adaptive, dataType, width, rowBytes);
        return [codecs](const uint8_t* in, size_t n, size_t* used, uint8_t* row) {
            return DecodeAdaptiveRow(&codecs->adaptive, in, n, used, row);
        };
    }
    *start = StartUncompressedDecoder(&codecs->raw, dataType, width, rowBytes);
    // Every other data type ends up here, also one the uncompressed decoder refuses. A caller must
    // therefore look at *start before it runs the step.
    return [codecs](const uint8_t* in, size_t n, size_t* used, uint8_t* row) {
        return DecodeUncompressedRow(&codecs->raw, in, n, used, row);
    };
}

// The first colour line counts 6 words to follow: two for the line number and the 0 after it, four
// for its two pairs. Without line headers, (1, 1), (2, 0), (3, 3) give 1, 3, 3, 3, since a run of
// 0 adds no pixel. An adaptive count is a signed byte: 0x03 copies three bytes, 0xFD is -3 and
// repeats the next byte three times. The RGB line holds red 10 11, green 20 20 and blue 30 31 and
// comes out pixel by pixel as 10 20 30, 11 20 31.
const CodecCase CASES[] = {
    {"8-bit grey", DATA_TYPE_GREY8, 3, false, {0x00, 0x7F, 0xFF, 0x01, 0x80, 0xFE},
     {{0x00, 0x7F, 0xFF}, {0x01, 0x80, 0xFE}}},
    {"8-bit grey, data past the last row", DATA_TYPE_GREY8, 2, false, {1, 2, 3, 4, 0, 0, 0},
     {{1, 2}, {3, 4}}},
    {"16-bit", DATA_TYPE_GREY16, 3, false,
     {0x34, 0x12, 0xFF, 0xFF, 0x00, 0x80, 0x01, 0x00, 0x00, 0x01, 0xCD, 0xAB},
     {Native<uint16_t>({0x1234, 0xFFFF, 0x8000}), Native<uint16_t>({0x0001, 0x0100, 0xABCD})}},
    {"32-bit", DATA_TYPE_INT32, 2, false,
     {0x4A, 0x00, 0x00, 0x00, 0xFF, 0x00, 0x00, 0x00, 0x78, 0x56, 0x34, 0x12, 0x01, 0x02, 0x03, 0x84},
     {Native<uint32_t>({74, 255}), Native<uint32_t>({0x12345678, 0x84030201})}},
    {"32-bit floating point", DATA_TYPE_FLOAT32, 3, false,
     {0x00, 0x00, 0xC0, 0x3F, 0x00, 0x00, 0x00, 0xC0, 0xCD, 0xCC, 0xCC, 0x3D},
     {Native<float>({1.5f, -2.0f, 0.1f})}},
    {"64-bit floating point", DATA_TYPE_FLOAT64, 2, false,
     {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF8, 0x3F, 0x00, 0x00, 0x00, 0x00, 0xC8, 0xE5, 0x1A, 0x41,
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80, 0x00, 0x00, 0x00, 0x00, 0xBD, 0x9E, 0x4C, 0x41},
     {Native<double>({1.5, 440690.0}), Native<double>({-0.0, 3751290.0})}},
    {"RGB", DATA_TYPE_RGB, 2, false, {10, 20, 30, 40, 50, 60, 1, 2, 3, 4, 5, 6},
     {{10, 20, 30, 40, 50, 60}, {1, 2, 3, 4, 5, 6}}},
    {"run-length colour, line headers", DATA_TYPE_RUN_LENGTH_COLOUR, 5, true,
     {0x00, 0x59, 0x06, 0x00, 0x01, 0x00, 0x00, 0x00,  // line header: 6 words to follow, line 1
      0x07, 0x00, 0x02, 0x00, 0x2C, 0x01, 0x03, 0x00,  // index 7 twice, index 300 three times
      0x00, 0x59, 0x06, 0x00, 0x02, 0x00, 0x00, 0x00,  // its second pair closes with run 0
      0xF8, 0x00, 0x05, 0x00, 0x09, 0x00, 0x00, 0x00},
     {Native<uint16_t>({7, 7, 300, 300, 300}), Native<uint16_t>({248, 248, 248, 248, 248})}},
    {"run-length colour, no line headers", DATA_TYPE_RUN_LENGTH_COLOUR, 4, false,
     {0x01, 0x00, 0x01, 0x00, 0x02, 0x00, 0x00, 0x00, 0x03, 0x00, 0x03, 0x00,  // a zero run inside
      0xFF, 0xFF, 0x04, 0x00},
     {Native<uint16_t>({1, 3, 3, 3}), Native<uint16_t>({0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF})}},
    {"adaptive grey", DATA_TYPE_ADAPTIVE_GREY, 6, false,
     {0x03, 0x0A, 0x0B, 0x0C, 0xFD, 0x44,  // three literals, then 0x44 three times
      0xFA, 0x00,                          // 0 six times
      0x01, 0x09, 0xFF, 0x08, 0x02, 0x07, 0x06, 0xFE, 0x05},
     {{0x0A, 0x0B, 0x0C, 0x44, 0x44, 0x44}, {0, 0, 0, 0, 0, 0}, {0x09, 0x08, 0x07, 0x06, 0x05, 0x05}}},
    {"adaptive RGB: a red, a green and a blue row a line", DATA_TYPE_ADAPTIVE_RGB, 2, false,
     {0x02, 0x10, 0x11, 0xFE, 0x20, 0x01, 0x30, 0xFF, 0x31,  // line 1: red, green, blue
      0xFE, 0x01, 0xFE, 0x02, 0xFE, 0x03},
     {{0x10, 0x20, 0x30, 0x11, 0x20, 0x31}, {1, 2, 3, 1, 2, 3}}},
};

TEST(RasterCodecs, DecodeTheirRowsWhateverPiecesTheDataComesIn)
{
    for (const CodecCase& c : CASES) {
        const size_t rowBytes = c.rows[0].size();
        for (const auto& plan : split_decode::EveryPlan(c.data.size())) {
            SCOPED_TRACE(testing::Message() << c.name << ", " << split_decode::Describe(plan));
            Status start;
            // A new decoder for every plan, because the state left by the last plan would spoil
            // the next.
            auto step = CodecStep(c.dataType, c.width, c.scannable, rowBytes, &start);
            ASSERT_EQ(start, Status::Ok);
            // Decoding stops after the expected number of rows, so in the case with data past the
            // last row the extra zeros are never turned into a row.
            split_decode::Result r = split_decode::DecodeInPieces(c.data, plan, rowBytes, c.rows.size(), step);
            // The fault comes first: its text says more than the status or rows that would be
            // wrong along with it.
            ASSERT_EQ(r.fault, "");
            ASSERT_EQ(r.status, Status::RowReady);
            ASSERT_EQ(r.rows, c.rows);
        }
    }
}

TEST(RasterCodecs, TakeWholeUnitsOnlyAndStopAtTheRowsEnd)
{
    // 16-bit samples: an odd byte is left; a row ends before the next one's bytes.
    UncompressedDecoder raw;
    // Two samples of two bytes, so a row is 4 bytes.
    ASSERT_EQ(StartUncompressedDecoder(&raw, DATA_TYPE_GREY16, 2, 4), Status::Ok);
    const uint8_t samples[] = {1, 0, 2, 0, 3, 0};
    uint8_t row[4];
    // Starts at a value no call can give, so that a decoder which leaves it unset is noticed.
    size_t used = 99;
    // Of the three bytes, 1, 0 is a sample and the third is half of the next. It stays with the
    // caller, who must offer it again.
    EXPECT_EQ(DecodeUncompressedRow(&raw, samples, 3, &used, row), Status::NeedInput);
    EXPECT_EQ(used, 2u);
    // Offered again from the third byte on: 2, 0 completes the row, and 3, 0 is left for the next
    // one.
    EXPECT_EQ(DecodeUncompressedRow(&raw, samples + 2, 4, &used, row), Status::RowReady);
    EXPECT_EQ(used, 2u);

    // Run-length colour: less than a line header or a pair is not taken.
    ColourRunDecoder colours;
    ASSERT_EQ(StartColourRunDecoder(&colours, 1, 2, true), Status::Ok);
    // A line header of 8 bytes with 4 words to follow, two in the header itself and two for the
    // single pair: index 5, once.
    const uint8_t line[] = {0, 0x59, 4, 0, 1, 0, 0, 0, 5, 0, 1, 0};
    // Seven bytes are one short of the line header, so nothing is taken.
    EXPECT_EQ(DecodeColourRunRow(&colours, line, 7, &used, row), Status::NeedInput);
    EXPECT_EQ(used, 0u);
    // Now the header is taken, and the three bytes after it are one short of a pair.
    EXPECT_EQ(DecodeColourRunRow(&colours, line, 11, &used, row), Status::NeedInput);
    EXPECT_EQ(used, 8u);
    // The decoder remembers between the calls that it has passed the line header, so the pair
    // alone completes the row.
    EXPECT_EQ(DecodeColourRunRow(&colours, line + 8, 4, &used, row), Status::RowReady);
    EXPECT_EQ(used, 4u);

    // Adaptive: a repeat's count without its value is not taken; a literal's bytes are, one by one.
    AdaptiveDecoder adaptive;
    ASSERT_EQ(StartAdaptiveDecoder(&adaptive, DATA_TYPE_ADAPTIVE_GREY, 4, 4), Status::Ok);
    // 0xFE is -2 and repeats 7 twice; 0x02 announces the two literals 8 and 9.
    const uint8_t atoms[] = {0xFE, 7, 0x02, 8, 9};
    EXPECT_EQ(DecodeAdaptiveRow(&adaptive, atoms, 1, &used, row), Status::NeedInput);
    EXPECT_EQ(used, 0u);
    // Takes the repeat, the literal count and the 8. One literal is still owed, and the decoder
    // has to keep that count for the next call.
    EXPECT_EQ(DecodeAdaptiveRow(&adaptive, atoms, 4, &used, row), Status::NeedInput);
    EXPECT_EQ(used, 4u);
    EXPECT_EQ(DecodeAdaptiveRow(&adaptive, atoms + 4, 1, &used, row), Status::RowReady);
    EXPECT_EQ(used, 1u);
    // The row was filled over two calls, so a caller must pass the same buffer until the row is
    // ready.
    EXPECT_EQ(Bytes(row, row + 4), (Bytes{7, 7, 8, 9}));
}

TEST(AdaptiveDecoder, CountsOfEveryMagnitude)
{
    // -128 repeats, 127 literals: the extremes of the count byte.
    Bytes data = {0x80, 0x5A, 0x7F};
    // 0x80 is -128 as a signed byte and repeats 0x5A 128 times. Its sign cannot be turned within 8
    // bits, as 128 does not fit. With the 127 literals the row is 255 bytes.
    Bytes row(128, 0x5A);
    // The literals are all different, so one lost, doubled or moved shows in the comparison.
    for (uint32_t k = 0; k < 127; ++k) {
        data.push_back(uint8_t(k));
        row.push_back(uint8_t(k));
    }
    // Once in one piece and once in several. The data is 3 + 127 = 130 bytes long.
    for (const auto& plan : {std::vector<size_t>{data.size()}, std::vector<size_t>{1, 2, 3, 100, data.size()}}) {
        Status start;
        auto step = CodecStep(DATA_TYPE_ADAPTIVE_GREY, 255, false, 255, &start);
        ASSERT_EQ(start, Status::Ok);
        split_decode::Result r = split_decode::DecodeInPieces(data, plan, 255, 1, step);
        ASSERT_EQ(r.fault, "");
        EXPECT_EQ(r.status, Status::RowReady);
        EXPECT_EQ(r.rows, std::vector<Bytes>{row});
    }
}

// Data that must fail, with how far decoding gets first and the status it ends with.
struct FailureCase {
    const char* name;
    uint16_t dataType;
    uint32_t width;
    bool scannable;
    Bytes data;
    size_t rowsBefore;  // rows complete before the failure
    // The place where the refused unit starts: the header, pair or atom that fails is not counted
    // as taken.
    size_t usedBefore;  // bytes taken before it
    Status status;
};

TEST(RasterCodecs, RefuseWhatDoesNotAddUp)
{
    // With line headers a row ends with its line's words, not when the width is reached: in the
    // case with a run of 1 after the width, the first pair fills both pixels, but 6 words promise
    // a second pair, and its run no longer fits. Too few words fail at once, before the next line
    // header is read. An adaptive atom must end within its own colour row: at width 2, 0xFD would
    // repeat three times in a green row of two, although the line has four bytes left.
    const FailureCase cases[] = {
        {"colour run past the width", DATA_TYPE_RUN_LENGTH_COLOUR, 3, false,
         {1, 0, 2, 0, 1, 0, 2, 0}, 0, 4, Status::RunPastWidth},
        {"colour run past the width after a line", DATA_TYPE_RUN_LENGTH_COLOUR, 2, true,
         {0, 0x59, 4, 0, 1, 0, 0, 0, 1, 0, 2, 0, 0, 0x59, 4, 0, 2, 0, 0, 0, 1, 0, 3, 0}, 1, 20,
         Status::RunPastWidth},
        {"colour run of 1 after the width", DATA_TYPE_RUN_LENGTH_COLOUR, 2, true,
         {0, 0x59, 6, 0, 1, 0, 0, 0, 1, 0, 2, 0, 1, 0, 1, 0}, 0, 12, Status::RunPastWidth},
        {"colour line's words odd", DATA_TYPE_RUN_LENGTH_COLOUR, 2, true,
         {0, 0x59, 5, 0, 1, 0, 0, 0, 1, 0, 2, 0}, 0, 0, Status::LineLengthMismatch},
        {"colour line's words fewer than its header's", DATA_TYPE_RUN_LENGTH_COLOUR, 2, true,
         {0, 0x59, 1, 0, 1, 0, 0, 0}, 0, 0, Status::LineLengthMismatch},
        {"colour line's pairs end before the width", DATA_TYPE_RUN_LENGTH_COLOUR, 3, true,
         {0, 0x59, 4, 0, 1, 0, 0, 0, 1, 0, 2, 0, 0, 0x59, 4, 0}, 0, 12, Status::LineLengthMismatch},
        {"adaptive count 0", DATA_TYPE_ADAPTIVE_GREY, 4, false, {0x02, 1, 2, 0x00, 3}, 0, 3,
         Status::AtomCountZero},
        {"adaptive literal past the row", DATA_TYPE_ADAPTIVE_GREY, 4, false, {0x02, 1, 2, 0x03, 3, 4, 5}, 0, 3,
         Status::AtomPastRow},
        {"adaptive repeat past the row", DATA_TYPE_ADAPTIVE_GREY, 4, false, {0xFD, 1, 0xFE, 2}, 0, 2,
         Status::AtomPastRow},
        {"adaptive atom across colour rows", DATA_TYPE_ADAPTIVE_RGB, 2, false, {0xFE, 1, 0xFD, 2}, 0, 2,
         Status::AtomPastRow},
        {"adaptive count 0 in the blue row of line 2", DATA_TYPE_ADAPTIVE_RGB, 1, false,
         {0xFF, 1, 0xFF, 2, 0xFF, 3, 0xFF, 4, 0xFF, 5, 0x00}, 1, 10, Status::AtomCountZero},
    };
    for (const FailureCase& c : cases) {
        // The exact size of a row, so that the start succeeds: two bytes for a colour index, three
        // for a pixel of data type 27, one for grey.
        const size_t rowBytes =
            c.dataType == DATA_TYPE_RUN_LENGTH_COLOUR ? 2 * c.width : c.width * (c.dataType == 27 ? 3 : 1);
        for (const auto& plan : split_decode::EveryPlan(c.data.size())) {
            SCOPED_TRACE(testing::Message() << c.name << ", " << split_decode::Describe(plan));
            Status start;
            auto step = CodecStep(c.dataType, c.width, c.scannable, rowBytes, &start);
            ASSERT_EQ(start, Status::Ok);
            // The limit of 100 rows is more than any case holds, so decoding ends by the failure
            // and not by the row count.
            split_decode::Result r = split_decode::DecodeInPieces(c.data, plan, rowBytes, 100, step);
            ASSERT_EQ(r.fault, "");
            ASSERT_EQ(r.status, c.status);
            EXPECT_EQ(r.rows.size(), c.rowsBefore);
            // The same count is expected for every plan, so how the data was cut must not change
            // where the failure is found.
            EXPECT_EQ(r.used, c.usedBefore);
        }
    }
}

TEST(RasterCodecs, RowBufferMustHoldTheRowAndTheDataTypeBeTheirs)
{
    // Rows mostly come in pairs, one that just fits and one a byte short: 5 samples of 16 bits
    // need 10 bytes, so 9 are refused. The widest row needs 0xFFFFFFFF * 8 = 0x7FFFFFFF8 bytes,
    // which no 32-bit size_t can hold, so the answer there depends on the machine. The foreign
    // data types get 100 bytes, so that their refusal cannot come from a narrow row.
    const struct {
        uint16_t dataType;
        uint32_t width;
        size_t rowBytes;
        Status expected;
    } cases[] = {
        {DATA_TYPE_GREY8, 5, 5, Status::Ok},        {DATA_TYPE_GREY8, 5, 4, Status::RowTooNarrow},
        {DATA_TYPE_GREY16, 5, 9, Status::RowTooNarrow}, {DATA_TYPE_GREY16, 5, 10, Status::Ok},
        {DATA_TYPE_INT32, 3, 12, Status::Ok},       {DATA_TYPE_FLOAT32, 3, 11, Status::RowTooNarrow},
        {DATA_TYPE_FLOAT64, 3, 24, Status::Ok},     {DATA_TYPE_FLOAT64, 3, 23, Status::RowTooNarrow},
        {DATA_TYPE_RGB, 3, 9, Status::Ok},          {DATA_TYPE_RGB, 3, 8, Status::RowTooNarrow},
        {DATA_TYPE_FLOAT64, 0xFFFFFFFF, size_t(-1), sizeof(size_t) == 8 ? Status::Ok : Status::RowTooNarrow},
        {DATA_TYPE_RUN_LENGTH, 3, 100, Status::UnknownDataType},
        {DATA_TYPE_GROUP4, 0, 100, Status::UnknownDataType},
        {DATA_TYPE_RUN_LENGTH_COLOUR, 3, 6, Status::Ok}, {DATA_TYPE_RUN_LENGTH_COLOUR, 3, 5, Status::RowTooNarrow},
        {DATA_TYPE_ADAPTIVE_GREY, 3, 3, Status::Ok}, {DATA_TYPE_ADAPTIVE_GREY, 3, 2, Status::RowTooNarrow},
        {DATA_TYPE_ADAPTIVE_RGB, 3, 9, Status::Ok},  {DATA_TYPE_ADAPTIVE_RGB, 3, 8, Status::RowTooNarrow},
    };
    for (const auto& c : cases) {
        Status got;
        if (c.dataType == DATA_TYPE_RUN_LENGTH_COLOUR) {
            ColourRunDecoder d;
            got = StartColourRunDecoder(&d, c.width, c.rowBytes, true);
        } else if (c.dataType == DATA_TYPE_ADAPTIVE_GREY || c.dataType == DATA_TYPE_ADAPTIVE_RGB) {
            AdaptiveDecoder d;
            got = StartAdaptiveDecoder(&d, c.dataType, c.width, c.rowBytes);
        } else {
            // The run-length and group 4 types land here as well and must be refused as unknown.
            UncompressedDecoder d;
            got = StartUncompressedDecoder(&d, c.dataType, c.width, c.rowBytes);
        }
        EXPECT_EQ(got, c.expected) << "data type " << c.dataType << ", width " << c.width << ", " << c.rowBytes;
    }
    AdaptiveDecoder d;
    // 100 bytes are plenty for 3 pixels, so only the data type can be the reason.
    EXPECT_EQ(StartAdaptiveDecoder(&d, DATA_TYPE_GREY8, 3, 100), Status::UnknownDataType);
    // The product must be formed in 64 bits; cut to 32 it would be 0xFFFFFFF8, and a far too small
    // row would pass.
    EXPECT_EQ(UncompressedRowBytes(DATA_TYPE_FLOAT64, 0xFFFFFFFF), 0x7FFFFFFF8ull);
    // A data type that is not uncompressed has no row size here and gives 0.
    EXPECT_EQ(UncompressedRowBytes(DATA_TYPE_ADAPTIVE_GREY, 10), 0u);
}

TEST(RasterCodecs, RowsOfWidthZero)
{
    // Nothing to read: every row is complete at once, without input.
    UncompressedDecoder raw;
    ASSERT_EQ(StartUncompressedDecoder(&raw, DATA_TYPE_RGB, 0, 0), Status::Ok);
    // Not 0 beforehand, so that the 0 expected below must have been written by the decoder.
    size_t used = 9;
    // Both pointers are null, so the decoder must not touch input or row. NeedInput would be wrong
    // here: a caller would wait for bytes that an empty row does not have.
    EXPECT_EQ(DecodeUncompressedRow(&raw, nullptr, 0, &used, nullptr), Status::RowReady);
    EXPECT_EQ(used, 0u);
    AdaptiveDecoder adaptive;
    // A line of this type has three colour rows, all empty here, and one call must get past all of
    // them.
    ASSERT_EQ(StartAdaptiveDecoder(&adaptive, DATA_TYPE_ADAPTIVE_RGB, 0, 0), Status::Ok);
    EXPECT_EQ(DecodeAdaptiveRow(&adaptive, nullptr, 0, &used, nullptr), Status::RowReady);
    ColourRunDecoder colours;
    // Started without line headers, so there is no header to wait for either.
    ASSERT_EQ(StartColourRunDecoder(&colours, 0, 0, false), Status::Ok);
    EXPECT_EQ(DecodeColourRunRow(&colours, nullptr, 0, &used, nullptr), Status::RowReady);
}

}  // namespace
