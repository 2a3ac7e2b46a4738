// fltLoad on run-length files from disk: rows and flags, what is read and what
// is not, header lengths, and every exit with exactly the releases it owes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "filter/abi/kernel_services.h"
#include "filter/abi/record_fields.h"
#include "filter/abi/result_codes.h"
#include "host/kernel/test_support.h"
#include "filter/load/decoder.h"
#include "filter/load/load_driver.h"
#include "tests/support/files.h"
#include "tests/support/fsave.h"
#include "tests/support/load.h"
#include "tests/support/raster_files.h"
#include "tests/support/reference_codec.h"

namespace {

size_t CountCalls(const std::vector<CallRecord>& log, int32_t service)
{
    size_t count = 0;
    for (const CallRecord& call : log)
        count += call.service == service ? 1 : 0;
    return count;
}

// Rows of a bitmap in row-order terms.
PixelRows BitmapRows(HostBitmap* bitmap)
{
    PixelRows rows;
    for (int32_t r = 0; r < bitmap->height; ++r) {
        const uint8_t* row = hostBitmapRow(bitmap, r);
        rows.emplace_back(row, row + bitmap->bytesPerLine);
    }
    return rows;
}

TEST(LoadRunLength, ThreeRowsWithFlagsAndCallbackArguments)
{
    ScratchDir dir;
    const std::string path = dir.File("three.cit");
    RasterFileFields fields;
    fields.width = 20;
    fields.height = 3;
    WriteRasterFile(path, fields, RunValueBytes({3, 5, 12, 0, 20, 0, 0, 1, 18, 1, 0}));
    HostBitmap* bitmap = hostCreateBitmap(20, 3, 1);
    RowRecorder recorder;
    LoadRequestRecord request = RecordingRequest(path.c_str(), bitmap, &recorder, 0xC0FFEE);
    EXPECT_EQ(fltLoad(request.bytes), RESULT_OK);
    const std::vector<std::vector<uint8_t>> expected = {
        {0x1F, 0x00, 0x00, 0x00}, {0xFF, 0xFF, 0xF0, 0x00}, {0x80, 0x00, 0x10, 0x00}};
    const int32_t flags[] = {7, 3, 11};
    ASSERT_EQ(recorder.rows.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(recorder.rows[i].bytes, expected[i]);
        EXPECT_EQ(recorder.rows[i].flags, flags[i]);
        EXPECT_EQ(recorder.rows[i].index, int32_t(i));
        EXPECT_EQ(recorder.rows[i].count, 1);
        EXPECT_EQ(recorder.rows[i].userValue, PointerValue(&recorder));
        EXPECT_EQ(recorder.rows[i].bitmap, bitmap);
        EXPECT_EQ(recorder.rows[i].passThrough, 0xC0FFEEu);
    }
    hostDestroyBitmap(bitmap);
}

// The host's own row sink fills the bitmap; header lengths of one block up to
// the largest, with and without line headers, widths past one run.
TEST(LoadRunLength, PicturesIntoTheHostBitmap)
{
    struct PictureCase {
        uint16_t wordsToFollow;
        int32_t width;
        int32_t height;
        bool lineHeaders;
        PictureKind kind;
    };
    const PictureCase cases[] = {
        {254, 77, 40, false, PictureKind::Noise},   {510, 200, 30, true, PictureKind::Blocks},
        {5374, 1, 50, true, PictureKind::Noise},    {65534, 64, 20, false, PictureKind::Sparse},
        {510, 70000, 3, true, PictureKind::Blocks}, {510, 1000, 60, false, PictureKind::Noise},
    };
    HostTestGuard guard;
    ScratchDir dir;
    uint32_t seed = 40;
    for (const PictureCase& c : cases) {
        SCOPED_TRACE("W " + std::to_string(c.wordsToFollow) + ", width " + std::to_string(c.width));
        HostBitmap* bitmap = hostCreateBitmap(c.width, c.height, 1);
        const PixelRows picture =
            RandomPicture(c.width, c.height, uint32_t(bitmap->bytesPerLine), seed++, c.kind);
        RasterFileFields fields;
        fields.wordsToFollow = c.wordsToFollow;
        fields.scannable = c.lineHeaders ? 1 : 0;
        fields.width = uint32_t(c.width);
        fields.height = uint32_t(c.height);
        const std::string path = dir.File("picture.cit");
        WriteRasterFile(path, fields, ReferenceEncodeRuns(picture, c.width, {c.lineHeaders, 3}));
        LoadRequestRecord request = hostMakeLoadRequest(path.c_str(), bitmap);
        hostEnableCallLog(true);
        EXPECT_EQ(fltLoad(request.bytes), RESULT_OK);
        std::vector<CallRecord> log = hostTakeCallLog();
        hostEnableCallLog(false);
        EXPECT_EQ(BitmapRows(bitmap), picture);
        // The data area is found by the words-to-follow count alone.
        bool seekSeen = false;
        for (const CallRecord& call : log) {
            if (call.service == ORDINAL_SEEK) {
                EXPECT_EQ(call.args[1], (uint32_t(c.wordsToFollow) + 2) * 2);
                EXPECT_EQ(call.args[2], 0u);
                seekSeen = true;
            }
        }
        EXPECT_TRUE(seekSeen);
        hostDestroyBitmap(bitmap);
    }
}

TEST(LoadRunLength, BitmapSizeGovernsNotTheHeader)
{
    ScratchDir dir;
    const std::string path = dir.File("sizes.cit");
    RasterFileFields fields;
    fields.width = 100;
    fields.height = 100;
    WriteRasterFile(path, fields, RunValueBytes({0, 9, 0, 0, 9, 0}));
    HostBitmap* bitmap = hostCreateBitmap(9, 2, 1);
    RowRecorder recorder;
    LoadRequestRecord request = RecordingRequest(path.c_str(), bitmap, &recorder);
    EXPECT_EQ(fltLoad(request.bytes), RESULT_OK);
    const PixelRows expected(2, std::vector<uint8_t>{0xFF, 0x80, 0x00, 0x00});
    EXPECT_EQ(DeliveredBytes(recorder), expected);
    hostDestroyBitmap(bitmap);
}

// Reads stop with the chunk that holds the last run, even when that run ends the
// chunk exactly; what follows is never read.
TEST(LoadRunLength, NoReadAfterTheLastRow)
{
    struct ReadCase {
        int32_t height;      // rows of the single value 20: two bytes each
        size_t garbage;      // bytes after the last row
        size_t dataReads;
    };
    const ReadCase cases[] = {{3, 5000, 1}, {1024, 3000, 1}, {1025, 3000, 2}, {2048, 1, 2}};
    HostTestGuard guard;
    ScratchDir dir;
    for (const ReadCase& c : cases) {
        SCOPED_TRACE("height " + std::to_string(c.height));
        std::vector<uint16_t> values(size_t(c.height), 20);
        values.insert(values.end(), c.garbage / 2, 0xFFFF);
        RasterFileFields fields;
        const std::string path = dir.File("tail.cit");
        WriteRasterFile(path, fields, RunValueBytes(values));
        HostBitmap* bitmap = hostCreateBitmap(20, c.height, 1);
        RowRecorder recorder;
        LoadRequestRecord request = RecordingRequest(path.c_str(), bitmap, &recorder);
        hostEnableCallLog(true);
        EXPECT_EQ(fltLoad(request.bytes), RESULT_OK);
        std::vector<CallRecord> log = hostTakeCallLog();
        hostEnableCallLog(false);
        EXPECT_EQ(recorder.rows.size(), size_t(c.height));
        EXPECT_EQ(CountCalls(log, ORDINAL_READ), 1 + c.dataReads);
        hostDestroyBitmap(bitmap);
    }
}

// A read that brings fewer bytes than asked, even an odd number, must not shift
// the values that follow.
TEST(LoadRunLength, ShortReadsInTheMiddleLoadTheSameRows)
{
    HostTestGuard guard;
    ScratchDir dir;
    const int32_t width = 50;
    const int32_t height = 300;
    HostBitmap* bitmap = hostCreateBitmap(width, height, 1);
    const PixelRows picture =
        RandomPicture(width, height, uint32_t(bitmap->bytesPerLine), 5, PictureKind::Noise);
    const std::string path = dir.File("short.cit");
    RasterFileFields fields;
    fields.scannable = 1;
    WriteRasterFile(path, fields, ReferenceEncodeRuns(picture, width, {true, 0}));
    for (int32_t shortBy : {1, 2, 3, 2047}) {
        SCOPED_TRACE("short by " + std::to_string(shortBy));
        RowRecorder recorder;
        LoadRequestRecord request = RecordingRequest(path.c_str(), bitmap, &recorder);
        hostSetFaultPlan({{ORDINAL_READ, 2, FAULT_SHORT, shortBy, true},
                          {ORDINAL_READ, 4, FAULT_SHORT, shortBy, true}});
        EXPECT_EQ(fltLoad(request.bytes), RESULT_OK);
        EXPECT_EQ(DeliveredBytes(recorder), picture);
    }
    hostDestroyBitmap(bitmap);
}

TEST(LoadRunLength, CallArguments)
{
    HostTestGuard guard;
    ScratchDir dir;
    const std::string path = dir.File("args.cit");
    RasterFileFields fields;
    WriteRasterFile(path, fields, RunValueBytes({20}));
    HostBitmap* bitmap = hostCreateBitmap(20, 1, 1);
    RowRecorder recorder;
    LoadRequestRecord request = RecordingRequest(path.c_str(), bitmap, &recorder);
    hostEnableCallLog(true);
    EXPECT_EQ(fltLoad(request.bytes), RESULT_OK);
    std::vector<CallRecord> log = hostTakeCallLog();
    const std::vector<int32_t> expectedServices = {
        ORDINAL_OPEN,  ORDINAL_READ,  ORDINAL_ALLOC, ORDINAL_ALLOC, ORDINAL_SET_PALETTE,
        ORDINAL_SEEK,  ORDINAL_ALLOC, ORDINAL_READ,  SERVICE_ROW_CALLBACK, ORDINAL_FREE,
        ORDINAL_FREE,  ORDINAL_FREE,  ORDINAL_CLOSE};
    std::vector<int32_t> services;
    for (const CallRecord& call : log)
        services.push_back(call.service);
    ASSERT_EQ(services, expectedServices);
    const uint32_t handle = uint32_t(log[0].result);
    EXPECT_EQ(log[0].args, (std::vector<uint32_t>{PointerValue(path.c_str()), 0, 0x100}));
    EXPECT_EQ(log[1].args[0], handle);
    EXPECT_EQ(log[1].args[2], 536u);
    EXPECT_EQ(log[2].args[0], uint32_t(sizeof(RowWriter)));
    EXPECT_EQ(log[3].args[0], uint32_t(bitmap->bytesPerLine));
    EXPECT_EQ(log[4].args[0], PointerValue(bitmap));
    EXPECT_EQ(log[4].args[2], 2u);
    EXPECT_EQ(log[5].args, (std::vector<uint32_t>{handle, 1024, 0}));
    EXPECT_EQ(log[6].args[0], 2048u);
    EXPECT_EQ(log[7].args, (std::vector<uint32_t>{handle, uint32_t(log[6].result), 2048}));
    EXPECT_EQ(log[8].args[2], uint32_t(log[3].result));  // the row buffer
    EXPECT_EQ(log[12].args[0], handle);
    hostDestroyBitmap(bitmap);
}

// Every exit of the load and exactly what it releases, in order.
enum FileKind {
    FILE_GOOD,            // a picture of 20 x 400, several chunks
    FILE_NONE,            // no file name
    FILE_MISSING,         // a name that does not exist
    FILE_SHORT_HEADER,    // 535 bytes whose first 512 are a valid header
    FILE_BAD_HEADER,      // grid file version 0
    FILE_NO_DATA,         // the header alone
    FILE_TRUNCATED,       // data cut in the middle of the picture
    FILE_ODD_END,         // data cut after an odd number of bytes
    FILE_BROKEN_HEADER,   // line headers; data cut inside the line header of row 10
    FILE_CORRUPT,         // a run past the width in row 5
};

struct ExitCase {
    const char* name;
    FileKind file;
    std::vector<FaultRule> faults;
    int32_t stopAtRow;       // row callback: call that answers stopResult
    int32_t stopResult;
    int32_t bytesPerLine;    // 0: the bitmap's own
    int32_t height;          // the bitmap's height
    int32_t result;
    std::vector<std::string> releases;
    bool bitmapFieldsSet;    // palette, row order and the field at 0x34
    int32_t rowsDelivered;   // -1: all rows
};

const std::vector<std::string> ALL_RELEASED = {"free chunk", "free row buffer", "free row writer",
                                               "close"};
constexpr int32_t HEIGHT = 400;
constexpr int32_t WIDTH = 20;

FaultRule Fail(int32_t service, int32_t nth)
{
    return {service, nth, FAULT_FAIL, 0, false};
}

const ExitCase EXIT_CASES[] = {
    {"no file name", FILE_NONE, {}, 0, 1, 0, HEIGHT, ERR_NO_FILE_NAME, {}, false, 0},
    {"file missing", FILE_MISSING, {}, 0, 1, 0, HEIGHT, ERR_FILE_OPEN, {}, false, 0},
    {"open refused", FILE_GOOD, {Fail(ORDINAL_OPEN, 1)}, 0, 1, 0, HEIGHT, ERR_FILE_OPEN, {},
     false, 0},
    {"header 535 bytes", FILE_SHORT_HEADER, {}, 0, 1, 0, HEIGHT, ERR_FILE_READ, {"close"}, false,
     0},
    {"header read fails", FILE_GOOD, {Fail(ORDINAL_READ, 1)}, 0, 1, 0, HEIGHT, ERR_FILE_READ,
     {"close"}, false, 0},
    {"header read short", FILE_GOOD, {{ORDINAL_READ, 1, FAULT_SHORT, 1, true}}, 0, 1, 0, HEIGHT,
     ERR_FILE_READ, {"close"}, false, 0},
    {"header refused", FILE_BAD_HEADER, {}, 0, 1, 0, HEIGHT, ERR_FILE_FORMAT, {"close"}, false, 0},
    {"row writer record not allocated", FILE_GOOD, {Fail(ORDINAL_ALLOC, 1)}, 0, 1, 0, HEIGHT,
     ERR_NO_MEMORY, {"close"}, false, 0},
    {"row buffer not allocated", FILE_GOOD, {Fail(ORDINAL_ALLOC, 2)}, 0, 1, 0, HEIGHT,
     ERR_NO_MEMORY, {"free row writer", "close"}, false, 0},
    {"bytes per line too short", FILE_GOOD, {}, 0, 1, 2, HEIGHT, ERR_FILE_FORMAT, {"close"}, false,
     0},
    {"seek to the data fails", FILE_GOOD, {Fail(ORDINAL_SEEK, 1)}, 0, 1, 0, HEIGHT, ERR_FILE_READ,
     {"close", "free row buffer", "free row writer"}, true, 0},
    {"chunk buffer not allocated", FILE_GOOD, {Fail(ORDINAL_ALLOC, 3)}, 0, 1, 0, HEIGHT,
     ERR_NO_MEMORY, {"close", "free row buffer", "free row writer"}, true, 0},
    {"first data read fails", FILE_GOOD, {Fail(ORDINAL_READ, 2)}, 0, 1, 0, HEIGHT, ERR_FILE_READ,
     ALL_RELEASED, true, 0},
    {"later data read fails", FILE_GOOD, {Fail(ORDINAL_READ, 3)}, 0, 1, 0, HEIGHT, ERR_FILE_READ,
     ALL_RELEASED, true, -2},
    {"data area empty", FILE_NO_DATA, {}, 0, 1, 0, HEIGHT, ERR_FILE_FORMAT, ALL_RELEASED, true, 0},
    {"data area ends early", FILE_TRUNCATED, {}, 0, 1, 0, HEIGHT, ERR_FILE_FORMAT, ALL_RELEASED,
     true, -2},
    {"data area ends in an odd byte", FILE_ODD_END, {}, 0, 1, 0, HEIGHT, ERR_FILE_FORMAT,
     ALL_RELEASED, true, -2},
    {"data area ends inside a line header", FILE_BROKEN_HEADER, {}, 0, 1, 0, HEIGHT,
     ERR_FILE_FORMAT, ALL_RELEASED, true, 10},
    {"run past the width", FILE_CORRUPT, {}, 0, 1, 0, HEIGHT, ERR_FILE_FORMAT, ALL_RELEASED, true,
     5},
    {"row callback answers -42", FILE_GOOD, {}, 2, -42, 0, HEIGHT, -42, ALL_RELEASED, true, 2},
    {"row callback answers 0", FILE_GOOD, {}, 3, 0, 0, HEIGHT, ERR_FILE_FORMAT, ALL_RELEASED, true,
     3},
    {"row callback answers 2", FILE_GOOD, {}, 1, 2, 0, HEIGHT, ERR_FILE_FORMAT, ALL_RELEASED, true,
     1},
    {"row callback answers 105", FILE_GOOD, {}, 1, DECODE_MORE_DATA, 0, HEIGHT, ERR_FILE_FORMAT,
     ALL_RELEASED, true, 1},
    {"every row delivered", FILE_GOOD, {}, 0, 1, 0, HEIGHT, RESULT_OK, ALL_RELEASED, true, -1},
    {"height 0", FILE_GOOD, {}, 0, 1, 0, 0, RESULT_OK, {"free row buffer", "free row writer", "close"},
     true, 0},
    {"height negative", FILE_GOOD, {}, 0, 1, 0, -3, RESULT_OK,
     {"free row buffer", "free row writer", "close"}, true, 0},
    {"close and release results ignored", FILE_GOOD,
     {Fail(ORDINAL_CLOSE, 1), Fail(ORDINAL_FREE, 1)}, 0, 1, 0, HEIGHT, RESULT_OK, ALL_RELEASED,
     true, -1},
};

std::vector<uint8_t> ExitCaseFile(FileKind kind, const PixelRows& picture)
{
    RasterFileFields fields;
    fields.width = WIDTH;
    fields.height = HEIGHT;
    const std::vector<uint8_t> data = ReferenceEncodeRuns(picture, WIDTH);
    switch (kind) {
    case FILE_NONE:
    case FILE_MISSING:
    case FILE_GOOD: return BuildRasterFile(fields, data);
    case FILE_SHORT_HEADER: {
        std::vector<uint8_t> bytes = BuildRasterFile(fields, data);
        bytes.resize(535);
        return bytes;
    }
    case FILE_BAD_HEADER: fields.gridFileVersion = 0; return BuildRasterFile(fields, data);
    case FILE_NO_DATA: return BuildRasterFile(fields, {});
    case FILE_TRUNCATED:
        return BuildRasterFile(fields, std::vector<uint8_t>(data.begin(), data.begin() + 3000));
    case FILE_ODD_END:
        return BuildRasterFile(fields, std::vector<uint8_t>(data.begin(), data.begin() + 2049));
    case FILE_BROKEN_HEADER: {
        fields.scannable = 1;
        const ReferenceEncodeOptions headers{true, 0};
        const size_t rowTen =
            ReferenceEncodeRuns(PixelRows(picture.begin(), picture.begin() + 10), WIDTH, headers)
                .size();
        std::vector<uint8_t> withHeaders = ReferenceEncodeRuns(picture, WIDTH, headers);
        withHeaders.resize(rowTen + 4);
        return BuildRasterFile(fields, withHeaders);
    }
    case FILE_CORRUPT: {
        std::vector<uint8_t> corrupt =
            ReferenceEncodeRuns(PixelRows(picture.begin(), picture.begin() + 5), WIDTH);
        const std::vector<uint8_t> pastWidth = RunValueBytes({7, 14});
        corrupt.insert(corrupt.end(), pastWidth.begin(), pastWidth.end());
        corrupt.insert(corrupt.end(), data.begin(), data.end());
        return BuildRasterFile(fields, corrupt);
    }
    }
    return {};
}

// The releases in the call log, with allocations named in the order the load
// makes them.
std::vector<std::string> Releases(const std::vector<CallRecord>& log)
{
    return NamedReleases(log, {"row writer", "row buffer", "chunk"});
}

TEST(LoadExits, EveryExitReleasesWhatItHolds)
{
    HostTestGuard guard;
    ScratchDir dir;
    const PixelRows picture = RandomPicture(WIDTH, HEIGHT, 4, 77, PictureKind::Noise);
    const uint8_t garbagePalette[2][4] = {{1, 2, 3, 4}, {5, 6, 7, 8}};
    for (const ExitCase& c : EXIT_CASES) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.File("exit.cit");
        WriteWholeFile(path, ExitCaseFile(c.file, picture));
        const std::string missing = dir.File("missing.cit");
        const char* name = c.file == FILE_NONE ? nullptr
                           : c.file == FILE_MISSING ? missing.c_str()
                                                    : path.c_str();

        HostBitmap* bitmap = hostCreateBitmap(WIDTH, HEIGHT, 1);
        bitmap->height = c.height;
        if (c.bytesPerLine != 0)
            bitmap->bytesPerLine = c.bytesPerLine;
        bitmap->rowOrder = 2;
        bitmap->field34 = 77;
        std::memcpy(bitmap->palette, garbagePalette, sizeof garbagePalette);
        bitmap->paletteCount = 0;
        RowRecorder recorder;
        recorder.stopAtCall = c.stopAtRow;
        recorder.stopResult = c.stopResult;
        LoadRequestRecord request = RecordingRequest(name, bitmap, &recorder);

        const LiveCounts before = CurrentLiveCounts();
        hostSetFaultPlan(c.faults);
        hostEnableCallLog(true);
        EXPECT_EQ(fltLoad(request.bytes), c.result);
        std::vector<CallRecord> log = hostTakeCallLog();
        hostEnableCallLog(false);
        hostClearFaultPlan();

        EXPECT_EQ(CurrentLiveCounts(), before);
        EXPECT_EQ(Releases(log), c.releases);
        if (c.file == FILE_NONE) {
            EXPECT_TRUE(log.empty());
        }

        if (c.bitmapFieldsSet) {
            EXPECT_EQ(bitmap->paletteCount, 2);
            const uint8_t white[3] = {255, 255, 255}, black[3] = {0, 0, 0};
            EXPECT_EQ(std::memcmp(bitmap->palette[0], white, 3), 0);
            EXPECT_EQ(std::memcmp(bitmap->palette[1], black, 3), 0);
            EXPECT_EQ(bitmap->rowOrder, 1);
            EXPECT_EQ(bitmap->field34, 0);
        } else {
            EXPECT_EQ(bitmap->paletteCount, 0);
            EXPECT_EQ(bitmap->rowOrder, 2);
            EXPECT_EQ(bitmap->field34, 77);
        }

        // Rows up to the stop are the picture's, delivered in order.
        if (c.rowsDelivered >= 0) {
            EXPECT_EQ(recorder.rows.size(), size_t(c.rowsDelivered));
        } else if (c.rowsDelivered == -1) {
            EXPECT_EQ(recorder.rows.size(), size_t(HEIGHT));
        } else {
            EXPECT_GT(recorder.rows.size(), 0u);
            EXPECT_LT(recorder.rows.size(), size_t(HEIGHT));
        }
        for (size_t i = 0; i < recorder.rows.size() && i < picture.size(); ++i)
            EXPECT_EQ(recorder.rows[i].bytes, picture[i]) << "row " << i;
        // Once the row callback has stopped the load, only releases follow.
        if (c.stopAtRow != 0) {
            auto stop = std::find_if(log.rbegin(), log.rend(), [](const CallRecord& call) {
                return call.service == SERVICE_ROW_CALLBACK;
            });
            ASSERT_NE(stop, log.rend());
            for (auto after = log.rbegin(); after != stop; ++after)
                EXPECT_TRUE(after->service == ORDINAL_FREE || after->service == ORDINAL_CLOSE)
                    << "service " << after->service << " after the stop";
        }
        // A bitmap without rows is never read beyond its header.
        if (c.height <= 0) {
            EXPECT_EQ(CountCalls(log, ORDINAL_READ), 1u);
        }
        hostDestroyBitmap(bitmap);
    }
}

}  // namespace
