// The run-length decoder on data held in memory: rows, corrupt data, chunk
// boundaries anywhere between two values, the off-run skip, stop results of the
// row callback, and the decoder's allocations.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/run_length/format.h"
#include "filter/abi/kernel_services.h"
#include "filter/abi/record_fields.h"
#include "filter/abi/result_codes.h"
#include "host/kernel/test_support.h"
#include "filter/load/decoder.h"
#include "tests/support/fsave.h"
#include "tests/support/load.h"
#include "tests/support/raster_files.h"
#include "tests/support/reference_codec.h"

namespace {

using irast::COLOUR_OFF;
using irast::COLOUR_ON;
using irast::LINE_STATE_HEADER_FIRST;

// Four line-header words that hold values beyond any width used here.
const std::vector<uint16_t> LINE_HEADER = {0x5900, 0xFFFF, 40000, 21};

RasterHeader HeaderWithScannable(bool scannable)
{
    RasterFileFields fields;
    fields.scannable = scannable ? 1 : 0;
    std::vector<uint8_t> bytes = BuildRasterHeader(fields);
    RasterHeader header;
    std::memcpy(header.bytes, bytes.data(), sizeof header.bytes);
    return header;
}

// A bitmap, a recording request and a decoder over them.
struct DecoderSetup {
    HostBitmap* bitmap;
    RowRecorder recorder;
    LoadRequestRecord request;
    DecodeState state{};
    int32_t initResult;

    // bytesPerLine 0: the bitmap's own, padded to 4 bytes.
    DecoderSetup(int32_t width, int32_t height, bool scannable, int32_t bytesPerLine = 0)
        : bitmap(hostCreateBitmap(width, height, 1))
    {
        if (bytesPerLine != 0)
            bitmap->bytesPerLine = bytesPerLine;
        request = RecordingRequest(nullptr, bitmap, &recorder);
        RasterHeader header = HeaderWithScannable(scannable);
        initResult = InitDecoder(&state, request.bytes, &header);
    }
    ~DecoderSetup()
    {
        if (initResult == RESULT_OK)
            FreeDecoder(&state);
        hostDestroyBitmap(bitmap);
    }
    DecoderSetup(const DecoderSetup&) = delete;
    DecoderSetup& operator=(const DecoderSetup&) = delete;

    uint32_t Stride() const { return uint32_t(bitmap->bytesPerLine); }
    std::vector<uint8_t> RowBuffer() const
    {
        const uint8_t* row = state.rowWriter->rowBuffer;
        return std::vector<uint8_t>(row, row + state.bytesPerLine);
    }
};

// Feeds the data in chunks of `chunkSize` bytes, each in a buffer of its own
// exact size, until the decoder answers anything but "more data" or the data
// runs out. Returns the last answer. Whether each chunk resumed where the one
// before ended shows in the rows delivered, which every caller compares.
int32_t DecodeInChunks(DecodeState* state, const std::vector<uint8_t>& data, size_t chunkSize)
{
    int32_t result = DECODE_MORE_DATA;
    for (size_t at = 0; at < data.size() && result == DECODE_MORE_DATA; at += chunkSize) {
        size_t length = std::min(chunkSize, data.size() - at);
        std::vector<uint8_t> chunk(data.begin() + at, data.begin() + at + length);
        result = DecodeRuns(state, chunk.data(), int32_t(length));
    }
    return result;
}

int32_t ExpectedFlags(size_t index, int32_t height)
{
    return 3 + (index == 0 ? 4 : 0) + (int32_t(index) + 1 == height ? 8 : 0);
}

// The values of each row, given row by row so that line headers can be put
// before each one; `trailing` follows the last row without a header.
struct RowCase {
    const char* name;
    int32_t width;
    int32_t height;
    std::vector<std::vector<uint16_t>> rowValues;
    std::vector<uint16_t> trailing;
    int32_t result;
    // The first bytes of each delivered row (whole rows are compared with the
    // reference decoder).
    std::vector<std::vector<uint8_t>> rowStarts;
};

std::vector<uint8_t> CaseData(const RowCase& c, bool scannable)
{
    std::vector<uint16_t> values;
    for (const auto& row : c.rowValues) {
        if (scannable)
            values.insert(values.end(), LINE_HEADER.begin(), LINE_HEADER.end());
        values.insert(values.end(), row.begin(), row.end());
    }
    values.insert(values.end(), c.trailing.begin(), c.trailing.end());
    return RunValueBytes(values);
}

const RowCase ROW_CASES[] = {
    {"worked rows", 20, 5, {{3, 5, 12}, {0, 20, 0}, {20}, {0, 1, 18, 1, 0}, {8, 8, 4}}, {},
     RESULT_OK,
     {{0x1F, 0x00, 0x00}, {0xFF, 0xFF, 0xF0}, {0x00, 0x00, 0x00}, {0x80, 0x00, 0x10},
      {0x00, 0xFF, 0x00}}},
    {"on run to the width then 3", 20, 2, {{0, 20, 3}}, {}, ERR_FILE_FORMAT, {}},
    {"on run to the width then 0", 20, 1, {{0, 20, 0}}, {}, RESULT_OK, {{0xFF, 0xFF, 0xF0}}},
    {"first value past the width", 20, 1, {{21}}, {}, ERR_FILE_FORMAT, {}},
    {"zero-length on run joins two off runs", 20, 1, {{3, 0, 17}}, {}, RESULT_OK,
     {{0x00, 0x00, 0x00}}},
    {"zero-length runs anywhere", 20, 1, {{0, 0, 0, 5, 0, 5, 10}}, {}, RESULT_OK,
     {{0xFF, 0xC0, 0x00}}},
    {"error in the second row after one delivered", 20, 3, {{20}, {4, 17}}, {}, ERR_FILE_FORMAT,
     {{0x00, 0x00, 0x00}}},
    {"skip from pixel 3", 40, 1, {{0, 3, 17, 5, 15}}, {}, RESULT_OK,
     {{0xE0, 0x00, 0x0F, 0x80, 0x00}}},
    {"skip from pixel 0", 40, 1, {{16, 8, 16}}, {}, RESULT_OK, {{0x00, 0x00, 0xFF, 0x00, 0x00}}},
    {"values after the last row are not examined", 20, 1, {{20}}, {0xFFFF, 7, 0}, RESULT_OK,
     {{0x00, 0x00, 0x00}}},
    {"width 0, three rows", 0, 3, {{0}, {0}, {0}}, {}, RESULT_OK, {{}, {}, {}}},
    {"width 0, a value other than 0", 0, 3, {{0}, {1}}, {}, ERR_FILE_FORMAT, {{}}},
    {"height 1", 9, 1, {{0, 1, 7, 1, 0}}, {}, RESULT_OK, {{0x80, 0x80}}},
    {"stretch longer than one run, off", 70000, 1, {{65535, 0, 4465}}, {}, RESULT_OK,
     {{0x00, 0x00}}},
    {"stretch longer than one run, on", 70000, 1, {{0, 65535, 0, 4465, 0}}, {}, RESULT_OK,
     {{0xFF, 0xFF}}},
    {"data that ends inside a row", 20, 2, {{20}, {3, 5}}, {}, DECODE_MORE_DATA,
     {{0x00, 0x00, 0x00}}},
};

class DecoderRows : public testing::TestWithParam<bool> {};

TEST_P(DecoderRows, DeliverTheRowsOfEachCase)
{
    const bool scannable = GetParam();
    for (const RowCase& c : ROW_CASES) {
        SCOPED_TRACE(c.name);
        DecoderSetup setup(c.width, c.height, scannable);
        ASSERT_EQ(setup.initResult, RESULT_OK);
        const std::vector<uint8_t> data = CaseData(c, scannable);
        EXPECT_EQ(DecodeInChunks(&setup.state, data, data.size()), c.result);

        PixelRows reference;
        const int32_t referenceResult = ReferenceDecodeRuns(data, c.width, c.height, setup.Stride(),
                                                            scannable, &reference);
        EXPECT_EQ(referenceResult, c.result == RESULT_OK ? RESULT_OK : ERR_FILE_FORMAT);
        EXPECT_EQ(DeliveredBytes(setup.recorder), reference);

        ASSERT_EQ(setup.recorder.rows.size(), c.rowStarts.size());
        for (size_t i = 0; i < c.rowStarts.size(); ++i) {
            const DeliveredRow& row = setup.recorder.rows[i];
            ASSERT_GE(row.bytes.size(), c.rowStarts[i].size());
            EXPECT_EQ(std::vector<uint8_t>(row.bytes.begin(),
                                           row.bytes.begin() + c.rowStarts[i].size()),
                      c.rowStarts[i])
                << "row " << i;
            EXPECT_EQ(row.index, int32_t(i));
            EXPECT_EQ(row.flags, ExpectedFlags(i, c.height));
            EXPECT_EQ(row.count, 1);
            EXPECT_EQ(row.bitmap, setup.bitmap);
            EXPECT_EQ(row.passThrough, 0x5A5A0001u);
        }
        EXPECT_EQ(setup.state.rowsDelivered, int32_t(c.rowStarts.size()));
    }
}

INSTANTIATE_TEST_SUITE_P(LineHeaders, DecoderRows, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                             return info.param ? std::string("With") : std::string("Without");
                         });

TEST(Decoder, RunPastTheWidthWritesNothingOfIt)
{
    DecoderSetup setup(20, 1, false);
    // Pixels 2 to 4 on, then an on run of 15 from pixel 6 that would end at 21.
    const std::vector<uint8_t> data = RunValueBytes({2, 3, 1, 15});
    EXPECT_EQ(DecodeRuns(&setup.state, data.data(), int32_t(data.size())), ERR_FILE_FORMAT);
    EXPECT_EQ(setup.RowBuffer(), (std::vector<uint8_t>{0x38, 0x00, 0x00, 0x00}));
    EXPECT_TRUE(setup.recorder.rows.empty());
}

TEST(Decoder, ChunkInsideARowKeepsRowColourAndPosition)
{
    DecoderSetup setup(20, 1, false);
    const std::vector<uint8_t> first = RunValueBytes({3, 5});
    ASSERT_EQ(DecodeRuns(&setup.state, first.data(), int32_t(first.size())), DECODE_MORE_DATA);
    EXPECT_EQ(setup.state.pixelPosition, 8);
    EXPECT_EQ(setup.state.colourFlag, COLOUR_ON);
    EXPECT_EQ(setup.RowBuffer(), (std::vector<uint8_t>{0x1F, 0x00, 0x00, 0x00}));
    // The second chunk goes on at pixel 8: its on pixel lands at 10.
    const std::vector<uint8_t> second = RunValueBytes({2, 1, 9});
    ASSERT_EQ(DecodeRuns(&setup.state, second.data(), int32_t(second.size())), RESULT_OK);
    ASSERT_EQ(setup.recorder.rows.size(), 1u);
    EXPECT_EQ(setup.recorder.rows[0].bytes, (std::vector<uint8_t>{0x1F, 0x20, 0x00, 0x00}));
}

// Random pictures through the test-side encoder, decoded with many chunk sizes
// and compared with the pictures themselves.
struct PictureCase {
    int32_t width;
    int32_t height;
    PictureKind kind;
    ReferenceEncodeOptions encoding;
};

const PictureCase PICTURE_CASES[] = {
    {1, 9, PictureKind::Noise, {true, 0}},
    {20, 6, PictureKind::Noise, {true, 7}},
    {63, 5, PictureKind::Blocks, {false, 0}},
    {64, 5, PictureKind::Sparse, {true, 0}},
    {65, 4, PictureKind::Noise, {false, 3}},
    {300, 4, PictureKind::Blocks, {true, 11}},
    {1000, 3, PictureKind::Sparse, {true, 0}},
};

TEST(DecoderChunks, EveryChunkSizeGivesThePicture)
{
    std::vector<size_t> sizes;
    // Chunks hold whole values: only the last chunk of a data area can be odd.
    for (size_t size = 2; size <= 64; size += 2)
        sizes.push_back(size);
    sizes.push_back(2048);
    uint32_t seed = 1;
    for (const PictureCase& c : PICTURE_CASES) {
        const uint32_t stride = uint32_t(hostBytesPerLine(c.width, 1));
        const PixelRows picture = RandomPicture(c.width, c.height, stride, seed++, c.kind);
        const std::vector<uint8_t> data = ReferenceEncodeRuns(picture, c.width, c.encoding);
        for (size_t size : sizes) {
            SCOPED_TRACE("width " + std::to_string(c.width) + ", chunks of " +
                         std::to_string(size));
            DecoderSetup setup(c.width, c.height, c.encoding.lineHeaders);
            EXPECT_EQ(DecodeInChunks(&setup.state, data, size), RESULT_OK);
            EXPECT_EQ(DeliveredBytes(setup.recorder), picture);
        }
    }
}

// Rows as long as the width needs and a few bytes longer: runs that end in the
// last bytes of the row buffer are set exactly, and nothing beyond the width.
TEST(DecoderChunks, RowBuffersOfEveryLengthNearTheWidth)
{
    uint32_t seed = 500;
    for (int32_t width = 1; width <= 80; ++width) {
        for (int32_t extra = 0; extra <= 3; ++extra) {
            const int32_t bytesPerLine = int32_t(irast::RowBytesForWidth(uint32_t(width))) + extra;
            for (PictureKind kind : {PictureKind::Noise, PictureKind::Blocks}) {
                SCOPED_TRACE("width " + std::to_string(width) + " in " +
                             std::to_string(bytesPerLine) + " bytes");
                const PixelRows picture =
                    RandomPicture(width, 3, uint32_t(bytesPerLine), seed++, kind);
                const std::vector<uint8_t> data = ReferenceEncodeRuns(picture, width);
                DecoderSetup setup(width, 3, false, bytesPerLine);
                ASSERT_EQ(setup.initResult, RESULT_OK);
                EXPECT_EQ(DecodeInChunks(&setup.state, data, 2048), RESULT_OK);
                EXPECT_EQ(DeliveredBytes(setup.recorder), picture);
            }
        }
    }
}

// Two chunks split at every even offset: inside a line header after one, two or
// three of its words, just before it, just after the last run of a row.
TEST(DecoderChunks, SplitAtEveryEvenOffsetGivesThePicture)
{
    const int32_t width = 37;
    const int32_t height = 4;
    const uint32_t stride = uint32_t(hostBytesPerLine(width, 1));
    for (bool lineHeaders : {true, false}) {
        const PixelRows picture = RandomPicture(width, height, stride, 99, PictureKind::Noise);
        const std::vector<uint8_t> data = ReferenceEncodeRuns(picture, width, {lineHeaders, 5});
        for (size_t split = 2; split < data.size(); split += 2) {
            SCOPED_TRACE("split at " + std::to_string(split));
            DecoderSetup setup(width, height, lineHeaders);
            std::vector<uint8_t> first(data.begin(), data.begin() + split);
            std::vector<uint8_t> second(data.begin() + split, data.end());
            ASSERT_EQ(DecodeRuns(&setup.state, first.data(), int32_t(first.size())),
                      DECODE_MORE_DATA);
            EXPECT_EQ(DecodeRuns(&setup.state, second.data(), int32_t(second.size())), RESULT_OK);
            EXPECT_EQ(DeliveredBytes(setup.recorder), picture);
        }
    }
}

// An off run of 16 or more pixels from any bit position leaves the writer where
// stepping pixel by pixel would, so a one-pixel on run after it lands right.
TEST(DecoderSkip, EveryStartAndLengthLandsOnTheNextPixel)
{
    const int32_t width = 64;
    for (int32_t start = 0; start < 8; ++start) {
        for (int32_t length = 16; length <= 24; ++length) {
            SCOPED_TRACE("start " + std::to_string(start) + ", length " + std::to_string(length));
            DecoderSetup setup(width, 1, false);
            std::vector<uint16_t> before;
            if (start > 0)
                before = {0, uint16_t(start)};
            before.push_back(uint16_t(length));
            const std::vector<uint8_t> first = RunValueBytes(before);
            ASSERT_EQ(DecodeRuns(&setup.state, first.data(), int32_t(first.size())),
                      DECODE_MORE_DATA);
            EXPECT_EQ(setup.state.pixelPosition, start + length);

            const std::vector<uint8_t> rest =
                RunValueBytes({1, uint16_t(width - start - length - 1)});
            ASSERT_EQ(DecodeRuns(&setup.state, rest.data(), int32_t(rest.size())), RESULT_OK);
            std::vector<uint8_t> expected(setup.Stride(), 0);
            for (int32_t x = 0; x < start; ++x)
                expected[x / 8] |= uint8_t(0x80 >> (x % 8));
            const int32_t lit = start + length;
            expected[lit / 8] |= uint8_t(0x80 >> (lit % 8));
            ASSERT_EQ(setup.recorder.rows.size(), 1u);
            EXPECT_EQ(setup.recorder.rows[0].bytes, expected);
        }
    }
}

// A stop of the row callback comes back at once, with the delivery counted, the
// place set for the next row and the delivered row still in the buffer. A stop
// of 105 must not read as "chunk used up".
TEST(DecoderStops, RowCallbackStopComesBackAtOnce)
{
    struct StopCase {
        int32_t callbackResult;
        int32_t decodeResult;
    };
    const StopCase cases[] = {{0, 0}, {2, 2}, {-3, -3}, {-9, -9},
                              {DECODE_MORE_DATA, ERR_FILE_FORMAT}};
    for (const StopCase& c : cases) {
        SCOPED_TRACE(c.callbackResult);
        DecoderSetup setup(20, 3, true);
        setup.recorder.stopAtCall = 1;
        setup.recorder.stopResult = c.callbackResult;
        std::vector<uint16_t> values = LINE_HEADER;
        values.insert(values.end(), {0, 20, 0});
        values.insert(values.end(), LINE_HEADER.begin(), LINE_HEADER.end());
        values.insert(values.end(), {20});
        const std::vector<uint8_t> data = RunValueBytes(values);
        EXPECT_EQ(DecodeRuns(&setup.state, data.data(), int32_t(data.size())), c.decodeResult);
        EXPECT_EQ(setup.recorder.rows.size(), 1u);
        EXPECT_EQ(setup.state.rowsDelivered, 1);
        EXPECT_EQ(setup.state.pixelPosition, 0);
        EXPECT_EQ(setup.state.colourFlag, COLOUR_ON);
        EXPECT_EQ(setup.state.lineState, LINE_STATE_HEADER_FIRST);
        EXPECT_EQ(setup.RowBuffer(), (std::vector<uint8_t>{0xFF, 0xFF, 0xF0, 0x00}));
    }
}

// The row callback may change the bitmap: the width is read again for the next
// row and must still fit the row buffer; a height lowered to the rows already
// delivered ends the load.
TEST(DecoderStops, BitmapChangedByTheRowCallback)
{
    struct ChangeCase {
        const char* name;
        int32_t newWidth;
        int32_t newHeight;
        std::vector<uint16_t> values;
        int32_t result;
        size_t rows;
    };
    constexpr int32_t UNCHANGED = RowRecorder::UNCHANGED;
    const ChangeCase cases[] = {
        {"narrower", 8, UNCHANGED, {20, 8, 8}, RESULT_OK, 3},
        {"wider than the row buffer", 33, UNCHANGED, {20, 33}, ERR_FILE_FORMAT, 1},
        {"negative width", -5, UNCHANGED, {20, 0}, ERR_FILE_FORMAT, 1},
        {"height lowered", UNCHANGED, 1, {20, 20, 20}, RESULT_OK, 1},
    };
    for (const ChangeCase& c : cases) {
        SCOPED_TRACE(c.name);
        DecoderSetup setup(20, 3, false);
        setup.recorder.changeAtCall = 1;
        setup.recorder.newWidth = c.newWidth;
        setup.recorder.newHeight = c.newHeight;
        const std::vector<uint8_t> data = RunValueBytes(c.values);
        EXPECT_EQ(DecodeRuns(&setup.state, data.data(), int32_t(data.size())), c.result);
        EXPECT_EQ(setup.recorder.rows.size(), c.rows);
    }
}

// A data area that breaks off early: nothing past the given length is read.
TEST(DecoderTruncation, OddByteAndBrokenLineHeaderAnswerMoreData)
{
    {
        SCOPED_TRACE("odd length");
        DecoderSetup setup(20, 1, false);
        // The odd byte 0xFF, read as part of a value, would make an on run past the width.
        const std::vector<uint8_t> chunk = {0x01, 0x00, 0xFF};
        EXPECT_EQ(DecodeRuns(&setup.state, chunk.data(), int32_t(chunk.size())), DECODE_MORE_DATA);
        EXPECT_EQ(setup.state.pixelPosition, 1);
        EXPECT_EQ(setup.state.colourFlag, COLOUR_OFF);
        // The next chunk goes on at pixel 1 with an on run, the odd byte unread.
        const std::vector<uint8_t> rest = RunValueBytes({19, 0});
        EXPECT_EQ(DecodeRuns(&setup.state, rest.data(), int32_t(rest.size())), RESULT_OK);
        ASSERT_EQ(setup.recorder.rows.size(), 1u);
        EXPECT_EQ(setup.recorder.rows[0].bytes, (std::vector<uint8_t>{0x7F, 0xFF, 0xF0, 0x00}));
    }
    for (int32_t words = 1; words <= 3; ++words) {
        SCOPED_TRACE("line header broken after " + std::to_string(words) + " words");
        DecoderSetup setup(20, 1, true);
        std::vector<uint8_t> chunk = RunValueBytes(
            std::vector<uint16_t>(LINE_HEADER.begin(), LINE_HEADER.begin() + words));
        chunk.push_back(0x14);  // an odd byte after the words
        EXPECT_EQ(DecodeRuns(&setup.state, chunk.data(), int32_t(chunk.size())), DECODE_MORE_DATA);
        EXPECT_EQ(setup.state.lineState, LINE_STATE_HEADER_FIRST + words);
        EXPECT_TRUE(setup.recorder.rows.empty());
        // The rest of the header and the row, as the next chunk.
        std::vector<uint16_t> rest(LINE_HEADER.begin() + words, LINE_HEADER.end());
        rest.push_back(20);
        const std::vector<uint8_t> next = RunValueBytes(rest);
        EXPECT_EQ(DecodeRuns(&setup.state, next.data(), int32_t(next.size())), RESULT_OK);
        EXPECT_EQ(setup.recorder.rows.size(), 1u);
    }
}

// InitDecoder refuses a bitmap whose rows cannot hold its width before it
// allocates anything.
TEST(DecoderInit, BytesPerLineAgainstWidth)
{
    struct InitCase {
        int32_t width;
        uint32_t bytesPerLine;
        int32_t result;
    };
    const InitCase cases[] = {
        {20, 3, RESULT_OK},          {20, 2, ERR_FILE_FORMAT},  {9, 2, RESULT_OK},
        {9, 1, ERR_FILE_FORMAT},     {8, 1, RESULT_OK},         {0, 0, RESULT_OK},
        {-1, 4, ERR_FILE_FORMAT},    {INT32_MIN, 4, ERR_FILE_FORMAT},
        {INT32_MAX, 0x0FFFFFFF, ERR_FILE_FORMAT},
    };
    HostTestGuard guard;
    for (const InitCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " pixels in " + std::to_string(c.bytesPerLine) +
                     " bytes");
        HostBitmap* bitmap = hostCreateBitmap(1, 1, 1);
        bitmap->width = c.width;
        bitmap->bytesPerLine = int32_t(c.bytesPerLine);
        RowRecorder recorder;
        LoadRequestRecord request = RecordingRequest(nullptr, bitmap, &recorder);
        RasterHeader header = HeaderWithScannable(true);
        DecodeState state{};
        const LiveCounts before = CurrentLiveCounts();
        hostSetFaultPlan({});
        EXPECT_EQ(InitDecoder(&state, request.bytes, &header), c.result);
        if (c.result == RESULT_OK) {
            EXPECT_EQ(hostCallCount(ORDINAL_ALLOC), 2);
            EXPECT_EQ(state.request, request.bytes);
            EXPECT_EQ(state.bytesPerLine, c.bytesPerLine);
            EXPECT_EQ(state.pixelPosition, 0);
            EXPECT_EQ(state.rowsDelivered, 0);
            EXPECT_EQ(state.scannable, 1);
            EXPECT_EQ(state.lineState, LINE_STATE_HEADER_FIRST);
            EXPECT_EQ(state.colourFlag, COLOUR_ON);
            EXPECT_EQ(std::vector<uint8_t>(state.rowWriter->rowBuffer,
                                           state.rowWriter->rowBuffer + c.bytesPerLine),
                      std::vector<uint8_t>(c.bytesPerLine, 0));
            EXPECT_EQ(FreeDecoder(&state), RESULT_OK);
        } else {
            EXPECT_EQ(hostCallCount(ORDINAL_ALLOC), 0);
        }
        EXPECT_EQ(CurrentLiveCounts(), before);
        hostDestroyBitmap(bitmap);
    }
}

TEST(DecoderInit, ScannableFlagOfTheHeader)
{
    for (bool scannable : {false, true}) {
        DecoderSetup setup(8, 1, scannable);
        ASSERT_EQ(setup.initResult, RESULT_OK);
        EXPECT_EQ(setup.state.scannable, scannable ? 1 : 0);
    }
}

// Allocation failures of the row writer leave nothing allocated.
TEST(DecoderInit, AllocationFailures)
{
    HostTestGuard guard;
    HostBitmap* bitmap = hostCreateBitmap(20, 2, 1);
    RowRecorder recorder;
    LoadRequestRecord request = RecordingRequest(nullptr, bitmap, &recorder);
    RasterHeader header = HeaderWithScannable(false);
    for (int32_t failing : {1, 2}) {
        SCOPED_TRACE("allocation " + std::to_string(failing) + " fails");
        const LiveCounts before = CurrentLiveCounts();
        hostSetFaultPlan({{ORDINAL_ALLOC, failing, FAULT_FAIL, 0, false}});
        hostEnableCallLog(true);
        EXPECT_EQ(NewRowWriter(4), nullptr);
        std::vector<CallRecord> log = hostTakeCallLog();
        EXPECT_EQ(CurrentLiveCounts(), before);
        ASSERT_EQ(log.size(), size_t(failing == 1 ? 1 : 3));
        if (failing == 2) {
            // The record, the failed buffer, then the record released again.
            EXPECT_EQ(log[0].service, ORDINAL_ALLOC);
            EXPECT_EQ(log[0].args[0], sizeof(RowWriter));
            EXPECT_EQ(log[1].service, ORDINAL_ALLOC);
            EXPECT_EQ(log[1].args[0], 4u);
            EXPECT_EQ(log[2].service, ORDINAL_FREE);
            EXPECT_EQ(log[2].args[0], uint32_t(log[0].result));
        }
        hostSetFaultPlan({{ORDINAL_ALLOC, failing, FAULT_FAIL, 0, false}});
        DecodeState state{};
        EXPECT_EQ(InitDecoder(&state, request.bytes, &header), ERR_NO_MEMORY);
        EXPECT_EQ(CurrentLiveCounts(), before);
        hostEnableCallLog(false);
    }
    hostDestroyBitmap(bitmap);
}

TEST(DecoderInit, FreeRowWriterReleasesBufferThenRecord)
{
    HostTestGuard guard;
    const LiveCounts before = CurrentLiveCounts();
    hostEnableCallLog(true);
    EXPECT_EQ(FreeRowWriter(nullptr), RESULT_OK);
    EXPECT_TRUE(hostTakeCallLog().empty());

    RowWriter* writer = NewRowWriter(12);
    ASSERT_NE(writer, nullptr);
    // A new row starts blank: the decoder only sets the bits of on runs.
    EXPECT_EQ(std::vector<uint8_t>(writer->rowBuffer, writer->rowBuffer + 12), std::vector<uint8_t>(12, 0));
    const uint32_t record = PointerValue(writer);
    const uint32_t buffer = PointerValue(writer->rowBuffer);
    hostTakeCallLog();
    EXPECT_EQ(FreeRowWriter(writer), RESULT_OK);
    std::vector<CallRecord> log = hostTakeCallLog();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].service, ORDINAL_FREE);
    EXPECT_EQ(log[0].args[0], buffer);
    EXPECT_EQ(log[1].service, ORDINAL_FREE);
    EXPECT_EQ(log[1].args[0], record);
    EXPECT_EQ(CurrentLiveCounts(), before);
}

}  // namespace
