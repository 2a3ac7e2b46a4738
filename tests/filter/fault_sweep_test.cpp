// Every host call of a load or a save, failed in turn. Each scenario runs once
// on a sound host to log the calls it makes, then once per logged call with
// that call failing in each way it can fail. Every run must end with the one
// result that exit is to give, deliver only rows the sound run delivered (all
// of them when the failed call's result is of no consequence), and leave no
// file open and nothing allocated.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "filter/abi/host_records.h"
#include "filter/abi/kernel_services.h"
#include "filter/abi/record_fields.h"
#include "filter/abi/result_codes.h"
#include "filter/load/decoder.h"
#include "host/fax/fax_codec.h"
#include "host/kernel/bitmap.h"
#include "host/kernel/test_support.h"
#include "host/platform/load_services.h"
#include "host/platform/save_services.h"
#include "tests/support/files.h"
#include "tests/support/pictures.h"
#include "tests/support/raster_files.h"
#include "tests/support/reference_codec.h"

extern "C" int32_t IRAST_CALL fltInfo(void* request);
extern "C" int32_t IRAST_CALL fltLoad(void* request);
extern "C" int32_t IRAST_CALL fltSave(void* request);

namespace {

// ---------------------------------------------------------------- pictures

// Worked rows of the run-length layout, or pseudo-random pixels in stretches
// of 1 to 12 pixels (many runs, so data areas span several chunks and several
// run buffers). Packed rows, 0 past the width.
BilevelImage SweepPicture(int32_t width, int32_t height, bool worked)
{
    if (worked)
        return MakePicture(PictureKind::Worked, width, height, 0);
    return MakePicture(PictureKind::Stretches, width, height, 12345u + uint32_t(width) * 31u + uint32_t(height));
}

// The picture's rows as a load delivers them: bytes-per-line long, 0 past the width.
PixelRows DeliveredRows(const BilevelImage& p, int32_t bytesPerLine)
{
    PixelRows rows;
    for (int32_t y = 0; y < p.height; ++y) {
        std::vector<uint8_t> delivered(size_t(bytesPerLine), 0);
        std::memcpy(delivered.data(), p.Row(y), size_t(p.stride));
        rows.push_back(std::move(delivered));
    }
    return rows;
}

// ---------------------------------------------------------------- faults

struct Variant {
    const char* name;
    FaultKind kind;
    int32_t value;
    bool hasValue;
};

constexpr Variant OWN_FAILURE = {"fails", FAULT_FAIL, 0, false};
constexpr Variant SHORT_BY_ONE = {"one byte short", FAULT_SHORT, 1, true};
constexpr Variant SHORT_BY_ALL = {"transfers nothing", FAULT_SHORT, 1 << 30, true};
constexpr Variant ANSWERS_ZERO = {"answers 0", FAULT_FAIL, 0, true};
constexpr Variant ANSWERS_MINUS_3 = {"answers -3", FAULT_FAIL, -3, true};
constexpr Variant ANSWERS_TWO = {"answers 2", FAULT_FAIL, 2, true};
constexpr Variant ANSWERS_MORE_DATA = {"answers 105", FAULT_FAIL, DECODE_MORE_DATA, true};

// The ways each service can fail. The save cleanup is left out: a cleanup told
// to fail keeps what it was to release, which no filter can then release.
std::vector<Variant> VariantsOf(int32_t service)
{
    switch (service) {
    case ORDINAL_READ:
    case ORDINAL_WRITE:
        return {OWN_FAILURE, SHORT_BY_ONE, SHORT_BY_ALL};
    case SERVICE_ROW_CALLBACK:
        return {OWN_FAILURE, ANSWERS_ZERO, ANSWERS_MINUS_3, ANSWERS_TWO, ANSWERS_MORE_DATA};
    case SERVICE_DECOMPRESS:
    case ORDINAL_FAX_WRITE_GROUP4:
        return {OWN_FAILURE, ANSWERS_ZERO, ANSWERS_MINUS_3, ANSWERS_TWO};
    case ORDINAL_GET_ROW:
    case SERVICE_SAVE_PREPARE:
    case SERVICE_SAVE_ROW:
        // A positive answer is success: it promises work the fault did not do.
        return {OWN_FAILURE, ANSWERS_ZERO, ANSWERS_MINUS_3};
    case SERVICE_SAVE_CLEANUP:
        return {};
    default:
        return {OWN_FAILURE};
    }
}

int32_t FailureValue(const Variant& v)
{
    return v.hasValue ? v.value : -1;
}

// One logged call: its service and which call of that service it was.
struct PlannedCall {
    int32_t service;
    int32_t nth;
};

std::vector<PlannedCall> CallsOf(const std::vector<CallRecord>& log)
{
    std::map<int32_t, int32_t> seen;
    std::vector<PlannedCall> calls;
    for (const CallRecord& record : log)
        calls.push_back({record.service, ++seen[record.service]});
    return calls;
}

int32_t CountOf(const std::vector<PlannedCall>& calls, int32_t service)
{
    return int32_t(std::count_if(calls.begin(), calls.end(),
                                 [service](const PlannedCall& c) { return c.service == service; }));
}

std::string Describe(const PlannedCall& call, const Variant& v)
{
    return "call " + std::to_string(call.nth) + " of service " + std::to_string(call.service) + " " + v.name;
}

// What a run may have left: the counts of the kernel stand-in before and after.
struct Held {
    int32_t handles;
    int32_t allocations;
};

Held HeldNow()
{
    return {hostLiveHandles(), hostLiveAllocations()};
}

// ---------------------------------------------------------------- loads

enum class Data { RunLength, Group4 };

struct LoadScenario {
    const char* name;
    Data data;
    int32_t width;
    int32_t height;
    bool worked;
    bool lineHeaders;
    uint16_t wordsToFollow;  // longer headers have their skipped bytes filled, not zero
    int32_t minimumReads;    // read calls of the sound run: the header and at least one chunk
};

const LoadScenario LOAD_SCENARIOS[] = {
    {"RunLength_20x5", Data::RunLength, 20, 5, true, false, 510, 2},
    {"RunLength_20x5_LineHeaders", Data::RunLength, 20, 5, true, true, 510, 2},
    {"RunLength_1x1", Data::RunLength, 1, 1, false, false, 510, 2},
    {"RunLength_640x48_Chunks", Data::RunLength, 640, 48, false, false, 766, 4},
    {"RunLength_640x48_Chunks_LineHeaders", Data::RunLength, 640, 48, false, true, 766, 4},
    {"Group4_20x5", Data::Group4, 20, 5, true, false, 510, 2},
    {"Group4_1x1", Data::Group4, 1, 1, false, false, 510, 2},
    {"Group4_640x48", Data::Group4, 640, 48, false, false, 766, 2},
};

std::vector<uint8_t> LoadFileBytes(const LoadScenario& s, const BilevelImage& p)
{
    RasterFileFields fields;
    fields.wordsToFollow = s.wordsToFollow;
    fields.width = uint32_t(s.width);
    fields.height = uint32_t(s.height);
    fields.scannable = s.lineHeaders ? 1 : 0;
    std::vector<uint8_t> area;
    if (s.data == Data::Group4) {
        fields.dataType = 24;
        EXPECT_EQ(faxEncodeGroup4(p.bits.data(), p.width, p.height, p.stride, &area), RESULT_OK);
    } else {
        ReferenceEncodeOptions options;
        options.lineHeaders = s.lineHeaders;
        area = ReferenceEncode(p, options);
    }
    return BuildRasterFile(fields, area);
}

struct LoadRun {
    int32_t result;
    PixelRows rows;
};

struct LoadSink {
    PixelRows rows;
};

// Keeps a copy of every row, then answers as the host's row sink does (which
// is where a planted row callback fault acts).
int32_t IRAST_CALL KeepRow(uint32_t userValue, void* bitmap, const uint8_t* row, int32_t flags,
                           int32_t rowIndex, int32_t rowCount, uint32_t passThrough)
{
    auto* sink = reinterpret_cast<LoadSink*>(uintptr_t(userValue));
    auto* target = static_cast<HostBitmap*>(bitmap);
    sink->rows.emplace_back(row, row + target->bytesPerLine);
    return hostRowSink(0, bitmap, row, flags, rowIndex, rowCount, passThrough);
}

LoadRun RunLoad(const LoadScenario& s, const std::string& path, const char* fileName)
{
    (void)path;
    HostBitmap* target = hostCreateBitmap(s.width, s.height, 1);
    LoadSink sink;
    LoadRequestRecord request =
        hostMakeLoadRequest(fileName, target, KeepRow, uint32_t(uintptr_t(&sink)));
    int32_t result = fltLoad(request.bytes);
    hostDestroyBitmap(target);
    return {result, sink.rows};
}

// The one result a load gives when `call` fails as `v` says.
int32_t ExpectedLoadResult(const LoadScenario& s, const PlannedCall& call, const Variant& v)
{
    const bool group4 = s.data == Data::Group4;
    switch (call.service) {
    case ORDINAL_OPEN:
        return ERR_FILE_OPEN;
    case ORDINAL_READ:
        if (call.nth == 1)
            return ERR_FILE_READ;  // the header
        if (group4)
            return ERR_FILE_READ;  // the data area is read whole
        // The chunk loop: a failed read, or the end of the data before the last row.
        if (v.kind == FAULT_SHORT)
            return v.value >= 2048 ? ERR_FILE_FORMAT : RESULT_OK;
        return ERR_FILE_READ;
    case ORDINAL_SEEK:
        // Group 4: without the file length there is no data area; without the
        // seek to the data, the read from the end of the file comes up short.
        if (group4)
            return call.nth == 1 ? ERR_FILE_FORMAT : ERR_FILE_READ;
        // Run-length: a seek that does not reach the data offset is a failed read.
        return ERR_FILE_READ;
    case ORDINAL_ALLOC:
        return ERR_NO_MEMORY;
    case SERVICE_REGISTER:
        // The stand-in's decompress refuses data it has no layout for.
        return ERR_FILE_FORMAT;
    case SERVICE_DECOMPRESS:
    case ORDINAL_GET_ROW:
        return FailureValue(v);
    case SERVICE_ROW_CALLBACK:
        if (group4)
            return FailureValue(v);
        return FailureValue(v) < 0 ? FailureValue(v) : ERR_FILE_FORMAT;
    default:
        // Palette, row access, release and close: their results change nothing.
        return RESULT_OK;
    }
}

class LoadFaultSweep : public ::testing::TestWithParam<LoadScenario> {};

TEST_P(LoadFaultSweep, EveryFailingCallEndsWithItsResultAndReleasesAll)
{
    const LoadScenario& s = GetParam();
    const BilevelImage picture = SweepPicture(s.width, s.height, s.worked);
    ScratchDir dir;
    const std::string path = dir.File("sweep.cit");
    WriteWholeFile(path, LoadFileBytes(s, picture));
    const PixelRows want = DeliveredRows(picture, hostBytesPerLine(s.width, 1));
    const Held before = HeldNow();

    hostSetFaultPlan({});
    hostEnableCallLog(true);
    LoadRun sound = RunLoad(s, path, path.c_str());
    hostEnableCallLog(false);
    const std::vector<PlannedCall> calls = CallsOf(hostTakeCallLog());
    ASSERT_EQ(sound.result, RESULT_OK);
    ASSERT_EQ(sound.rows, want);
    ASSERT_GE(CountOf(calls, ORDINAL_READ), s.minimumReads);
    ASSERT_EQ(CountOf(calls, SERVICE_ROW_CALLBACK), s.height);

    int runs = 0;
    for (const PlannedCall& call : calls) {
        for (const Variant& v : VariantsOf(call.service)) {
            SCOPED_TRACE(Describe(call, v));
            hostSetFaultPlan({{call.service, call.nth, v.kind, v.value, v.hasValue}});
            LoadRun run = RunLoad(s, path, path.c_str());
            hostClearFaultPlan();
            ++runs;

            const int32_t expected = ExpectedLoadResult(s, call, v);
            EXPECT_EQ(run.result, expected);
            EXPECT_EQ(hostLiveHandles(), before.handles) << "a file was left open";
            EXPECT_EQ(hostLiveAllocations(), before.allocations) << "memory was left allocated";
            ASSERT_LE(run.rows.size(), want.size());
            for (size_t r = 0; r < run.rows.size(); ++r)
                EXPECT_EQ(run.rows[r], want[r]) << "row " << r;
            if (expected == RESULT_OK) {
                EXPECT_EQ(run.rows.size(), want.size());
            }
        }
    }
    EXPECT_GT(runs, 0);
    RecordProperty("fault_runs", runs);
}

INSTANTIATE_TEST_SUITE_P(Scenarios, LoadFaultSweep, ::testing::ValuesIn(LOAD_SCENARIOS),
                         [](const ::testing::TestParamInfo<LoadScenario>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- saves

struct SaveScenario {
    const char* name;
    int32_t format;
    int32_t width;
    int32_t height;
    bool worked;
    bool bottomUp;
    int32_t minimumWrites;  // write calls of the sound run: the header, full run buffers, the rest
};

const SaveScenario SAVE_SCENARIOS[] = {
    {"RunLength_20x5", FORMAT_RUN_LENGTH, 20, 5, true, false, 2},
    {"RunLength_1x1_BottomUp", FORMAT_RUN_LENGTH, 1, 1, false, true, 2},
    {"RunLength_640x48_Buffers_BottomUp", FORMAT_RUN_LENGTH, 640, 48, false, true, 3},
    {"Group4_20x5", FORMAT_GROUP4, 20, 5, true, false, 2},
    {"Group4_640x48_BottomUp", FORMAT_GROUP4, 640, 48, false, true, 2},
};

HostBitmap* MakeSource(const SaveScenario& s, const BilevelImage& p)
{
    HostBitmap* source = hostCreateBitmap(s.width, s.height, 1);
    if (s.bottomUp)
        source->rowOrder = 2;  // rows are placed in row-order terms, so stored last first
    for (int32_t y = 0; y < s.height; ++y)
        std::memcpy(hostBitmapRow(source, y), p.Row(y), size_t(p.stride));
    return source;
}

int32_t RunSave(const SaveScenario& s, const BilevelImage& p, const std::string& path)
{
    HostBitmap* source = MakeSource(s, p);
    SaveRequestRecord request = hostMakeSaveRequest(path.c_str(), source, s.format);
    int32_t result = fltSave(request.bytes);
    hostDestroyBitmap(source);
    return result;
}

// The picture as a load of the saved file gives it back, or the load's failure.
LoadRun LoadSaved(const SaveScenario& s, const std::string& path)
{
    LoadScenario as{"", s.format == FORMAT_RUN_LENGTH ? Data::RunLength : Data::Group4, s.width, s.height,
                    false, false, 510, 2};
    return RunLoad(as, path, path.c_str());
}

// The one result a save gives when `call` fails as `v` says.
int32_t ExpectedSaveResult(const PlannedCall& call, const Variant& v)
{
    switch (call.service) {
    case SERVICE_SAVE_PREPARE:
    case SERVICE_SAVE_ROW:
        return FailureValue(v);
    case ORDINAL_FAX_WRITE_GROUP4:
        return FailureValue(v) < 1 ? FailureValue(v) : RESULT_OK;
    case ORDINAL_OPEN:
        return ERR_FILE_CREATE;
    case ORDINAL_ALLOC:
        // The first allocation is the preparation's own palette record.
        return call.nth == 1 ? -1 : ERR_NO_MEMORY;
    case ORDINAL_WRITE:
        // The header, a full run buffer, the last runs, or the fax writer's data.
        return ERR_FILE_WRITE;
    default:
        // Row order, close and release: their results change nothing.
        return RESULT_OK;
    }
}

class SaveFaultSweep : public ::testing::TestWithParam<SaveScenario> {};

TEST_P(SaveFaultSweep, EveryFailingCallEndsWithItsResultAndReleasesAll)
{
    const SaveScenario& s = GetParam();
    const BilevelImage picture = SweepPicture(s.width, s.height, s.worked);
    const PixelRows want = DeliveredRows(picture, hostBytesPerLine(s.width, 1));
    ScratchDir dir;
    const std::string path = dir.File("sweep.out");
    const Held before = HeldNow();

    hostSetFaultPlan({});
    hostEnableCallLog(true);
    ASSERT_EQ(RunSave(s, picture, path), RESULT_OK);
    hostEnableCallLog(false);
    const std::vector<CallRecord> soundLog = hostTakeCallLog();
    const std::vector<PlannedCall> calls = CallsOf(soundLog);
    const std::vector<uint8_t> soundFile = ReadWholeFile(path);
    LoadRun back = LoadSaved(s, path);
    ASSERT_EQ(back.result, RESULT_OK);
    ASSERT_EQ(back.rows, want);
    ASSERT_GE(CountOf(calls, ORDINAL_WRITE), s.minimumWrites);
    ASSERT_EQ(CountOf(calls, ORDINAL_SET_ROW_ORDER), s.bottomUp ? 1 : 0);
    ASSERT_EQ(CountOf(calls, SERVICE_SAVE_ROW), s.format == FORMAT_RUN_LENGTH ? s.height : 0);
    // The preparation's palette record, then one block for the run and row buffers.
    ASSERT_EQ(CountOf(calls, ORDINAL_ALLOC), 2);
    // The cleanup is handed the very values the preparation filled.
    const CallRecord* prepare = nullptr;
    const CallRecord* cleanup = nullptr;
    for (const CallRecord& record : soundLog) {
        if (record.service == SERVICE_SAVE_PREPARE)
            prepare = &record;
        if (record.service == SERVICE_SAVE_CLEANUP)
            cleanup = &record;
    }
    ASSERT_TRUE(prepare && cleanup);
    EXPECT_EQ(cleanup->args[1], prepare->args[1]);  // first preparation value
    EXPECT_EQ(cleanup->args[2], prepare->args[3]);  // third
    EXPECT_EQ(cleanup->args[4], prepare->args[8]);  // second

    int runs = 0;
    for (const PlannedCall& call : calls) {
        for (const Variant& v : VariantsOf(call.service)) {
            SCOPED_TRACE(Describe(call, v));
            std::remove(path.c_str());
            hostSetFaultPlan({{call.service, call.nth, v.kind, v.value, v.hasValue}});
            int32_t result = RunSave(s, picture, path);
            hostClearFaultPlan();
            ++runs;

            const int32_t expected = ExpectedSaveResult(call, v);
            EXPECT_EQ(result, expected);
            EXPECT_EQ(hostLiveHandles(), before.handles) << "a file was left open";
            EXPECT_EQ(hostLiveAllocations(), before.allocations) << "memory was left allocated";
            if (expected == RESULT_OK && call.service != ORDINAL_FAX_WRITE_GROUP4) {
                EXPECT_EQ(ReadWholeFile(path), soundFile) << "a failure of no consequence changed the file";
            }
        }
    }
    EXPECT_GT(runs, 0);
    RecordProperty("fault_runs", runs);
}

INSTANTIATE_TEST_SUITE_P(Scenarios, SaveFaultSweep, ::testing::ValuesIn(SAVE_SCENARIOS),
                         [](const ::testing::TestParamInfo<SaveScenario>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- information query

// fltInfo makes two calls on the host's handle: a seek to the start, whose
// failure the read after it shows, and the header read.
TEST(InfoFaultSweep, EveryFailingCallEndsWithItsResultAndLeavesTheRecord)
{
    ScratchDir dir;
    const std::string path = dir.File("info.cit");
    RasterFileFields fields;
    fields.width = 20;
    fields.height = 5;
    WriteWholeFile(path, BuildRasterFile(fields, RunValueBytes({20, 20, 20, 20, 20})));

    // The handle is left past the header, as a host may leave it: only the
    // seek brings the read back to the start.
    struct Case {
        const char* name;
        int32_t service;
        Variant variant;
        int32_t result;
    };
    const Case cases[] = {
        {"no fault", 0, OWN_FAILURE, RESULT_OK},
        {"seek fails", ORDINAL_SEEK, OWN_FAILURE, ERR_FILE_READ},
        {"read fails", ORDINAL_READ, OWN_FAILURE, ERR_FILE_READ},
        {"read one byte short", ORDINAL_READ, SHORT_BY_ONE, ERR_FILE_READ},
        {"read transfers nothing", ORDINAL_READ, SHORT_BY_ALL, ERR_FILE_READ},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int32_t handle = kernelOpen(path.c_str(), 0, 0x100);
        ASSERT_NE(handle, -1);
        ASSERT_EQ(kernelSeek(handle, 600, 0), 600);
        uint8_t record[FILE_INFO_SIZE];
        std::memset(record, 0xA5, sizeof record);
        uint8_t request[16] = {};
        WriteField(request, INFO_REQUEST_HANDLE, uint32_t(handle));
        WriteField(request, INFO_REQUEST_RECORD, PointerValue(record));
        if (c.service != 0)
            hostSetFaultPlan({{c.service, 1, c.variant.kind, c.variant.value, c.variant.hasValue}});
        int32_t result = fltInfo(request);
        hostClearFaultPlan();
        kernelClose(handle);
        EXPECT_EQ(result, c.result);
        if (result == RESULT_OK) {
            EXPECT_EQ(ReadSignedField(record, FILE_INFO_WIDTH), 20);
        } else {
            uint8_t untouched[FILE_INFO_SIZE];
            std::memset(untouched, 0xA5, sizeof untouched);
            EXPECT_EQ(std::memcmp(record, untouched, sizeof record), 0) << "a refused query wrote the record";
        }
    }
}

// ---------------------------------------------------------------- exits that no failing call causes

// The exits a file or a request leads to on a sound host, with the calls that
// show how far the load went before it ended.
struct LoadExit {
    const char* name;
    bool group4;
    uint16_t wordsToFollow;
    std::vector<uint8_t> area;   // the data area behind a valid two-block header
    int32_t fileBytes;           // cut the file to this many bytes; -1 keeps it whole
    bool swapTypeCode;           // header type code bytes 0x09, 0x08
    bool noFileName;
    int32_t width;
    int32_t height;
    int32_t bytesPerLine;        // -1: the host's own
    int32_t result;
    size_t rows;
    int32_t allocations;         // allocation calls made; -1: not checked
    int32_t reads;               // read calls made; -1: not checked
};

const LoadExit LOAD_EXITS[] = {
    {"NoFileName", false, 510, RunValueBytes({20}), -1, false, true, 20, 1, -1, ERR_NO_FILE_NAME, 0, 0, 0},
    {"ShorterThanTheHeaderRead", false, 510, RunValueBytes({20}), 535, false, false, 20, 1, -1, ERR_FILE_READ, 0, 0, 1},
    {"HeaderNotHandled", false, 510, RunValueBytes({20}), -1, true, false, 20, 1, -1, ERR_FILE_FORMAT, 0, 0, 1},
    {"RunPassesTheWidth", false, 510, RunValueBytes({0, 20, 3}), -1, false, false, 20, 1, -1, ERR_FILE_FORMAT, 0, 3, 2},
    {"DataEndsBeforeTheLastRow", false, 510, RunValueBytes({20}), -1, false, false, 20, 2, -1, ERR_FILE_FORMAT, 1, 3, 3},
    {"DataEndsInAnOddByte", false, 510, {20, 0, 5}, -1, false, false, 20, 2, -1, ERR_FILE_FORMAT, 1, 3, 3},
    {"RowsShorterThanTheWidth", false, 510, RunValueBytes({20}), -1, false, false, 20, 1, 2, ERR_FILE_FORMAT, 0, 0, 1},
    {"NoRows", false, 510, RunValueBytes({20}), -1, false, false, 20, 0, -1, RESULT_OK, 0, -1, 1},
    {"DataAfterTheLastRowUnread", false, 510, RunValueBytes({20, 999, 999}), -1, false, false, 20, 1, -1, RESULT_OK, 1, 3, 2},
    {"CallbackSeesEveryRow", false, 510, RunValueBytes({20, 0, 20, 0, 20}), -1, false, false, 20, 3, -1, RESULT_OK, 3, 3, 2},
    {"Group4EmptyDataArea", true, 510, {}, -1, false, false, 20, 1, -1, ERR_FILE_FORMAT, 0, 0, 1},
    {"Group4CorruptData", true, 510, std::vector<uint8_t>(16, 0x00), -1, false, false, 20, 2, -1, ERR_FILE_FORMAT, 0, 1, 2},
    {"NegativeHeight", false, 510, RunValueBytes({20}), -1, false, false, 20, -3, -1, RESULT_OK, 0, -1, 1},
    {"Group4FileEndsInsideTheHeader", true, 766, {}, 1000, false, false, 20, 1, -1, ERR_FILE_FORMAT, 0, 0, 1},
};

class LoadExits : public ::testing::TestWithParam<LoadExit> {};

TEST_P(LoadExits, EndWithTheirResultAndReleaseAll)
{
    const LoadExit& e = GetParam();
    RasterFileFields fields;
    fields.dataType = e.group4 ? 24 : 9;
    fields.wordsToFollow = e.wordsToFollow;
    fields.width = 20;
    fields.height = 1;
    std::vector<uint8_t> bytes = BuildRasterFile(fields, e.area);
    if (e.fileBytes >= 0)
        bytes.resize(size_t(e.fileBytes));
    if (e.swapTypeCode)
        std::swap(bytes[0], bytes[1]);
    ScratchDir dir;
    const std::string path = dir.File("exit.cit");
    WriteWholeFile(path, bytes);
    const Held before = HeldNow();

    HostBitmap* target = hostCreateBitmap(e.width, e.height > 0 ? e.height : 0, 1);
    target->height = e.height;
    if (e.bytesPerLine >= 0)
        target->bytesPerLine = e.bytesPerLine;
    LoadSink sink;
    LoadRequestRecord request = hostMakeLoadRequest(e.noFileName ? nullptr : path.c_str(), target, KeepRow,
                                                    uint32_t(uintptr_t(&sink)));
    hostSetFaultPlan({});
    hostEnableCallLog(true);
    int32_t result = fltLoad(request.bytes);
    hostEnableCallLog(false);
    const std::vector<PlannedCall> calls = CallsOf(hostTakeCallLog());
    target->bytesPerLine = hostBytesPerLine(e.width, 1);
    hostDestroyBitmap(target);

    EXPECT_EQ(result, e.result);
    EXPECT_EQ(sink.rows.size(), e.rows);
    if (e.allocations >= 0) {
        EXPECT_EQ(CountOf(calls, ORDINAL_ALLOC), e.allocations);
    }
    if (e.reads >= 0) {
        EXPECT_EQ(CountOf(calls, ORDINAL_READ), e.reads);
    }
    if (e.noFileName) {
        EXPECT_TRUE(calls.empty()) << "a request without a file name called the host";
    }
    EXPECT_EQ(hostLiveHandles(), before.handles);
    EXPECT_EQ(hostLiveAllocations(), before.allocations);
}

INSTANTIATE_TEST_SUITE_P(Files, LoadExits, ::testing::ValuesIn(LOAD_EXITS),
                         [](const ::testing::TestParamInfo<LoadExit>& info) { return std::string(info.param.name); });

enum class SavedFile { None, HeaderOnly, WholePicture };

struct SaveExit {
    const char* name;
    int32_t format;
    int32_t bitsPerPixel;
    int32_t height;
    bool bottomUp;
    int32_t result;
    int32_t prepares;      // save preparation calls (each with its cleanup)
    int32_t opens;
    int32_t rowOrderCalls;
    SavedFile file;
    bool overLongerFile;   // the file exists beforehand and is longer than the save makes it
};

const SaveExit SAVE_EXITS[] = {
    {"TwoBitsPerPixel", FORMAT_RUN_LENGTH, 2, 5, true, ERR_BITS_PER_PIXEL, 0, 0, 1, SavedFile::None, false},
    {"EightBitsPerPixelGroup4", FORMAT_GROUP4, 8, 5, false, ERR_BITS_PER_PIXEL, 0, 0, 0, SavedFile::None, false},
    {"ZeroBitsPerPixel", FORMAT_RUN_LENGTH, 0, 5, false, RESULT_OK, 1, 1, 0, SavedFile::WholePicture, false},
    {"NegativeBitsPerPixel", FORMAT_GROUP4, -5, 5, true, RESULT_OK, 1, 1, 1, SavedFile::WholePicture, false},
    {"NoRows", FORMAT_RUN_LENGTH, 1, 0, false, RESULT_OK, 1, 1, 0, SavedFile::HeaderOnly, false},
    {"RunLengthOverALongerFile", FORMAT_RUN_LENGTH, 1, 5, false, RESULT_OK, 1, 1, 0, SavedFile::WholePicture, true},
    {"Group4OverALongerFile", FORMAT_GROUP4, 1, 5, false, RESULT_OK, 1, 1, 0, SavedFile::WholePicture, true},
    {"HeaderOnlyOverALongerFile", FORMAT_RUN_LENGTH, 1, 0, false, RESULT_OK, 1, 1, 0, SavedFile::HeaderOnly, true},
};

class SaveExits : public ::testing::TestWithParam<SaveExit> {};

TEST_P(SaveExits, EndWithTheirResultAndReleaseAll)
{
    const SaveExit& e = GetParam();
    const BilevelImage picture = SweepPicture(20, e.height, true);
    ScratchDir dir;
    const std::string path = dir.File("exit.out");
    const Held before = HeldNow();
    HostBitmap* source = hostCreateBitmap(20, e.height, 1);
    if (e.bottomUp)
        source->rowOrder = 2;  // rows below are placed in row-order terms, so stored last first
    for (int32_t y = 0; y < e.height; ++y)
        std::memcpy(hostBitmapRow(source, y), picture.Row(y), 3);

    // A longer file in the way must be cut: a Group 4 load takes every byte
    // to the end of the file as data.
    if (e.overLongerFile)
        WriteWholeFile(path, std::vector<uint8_t>(20000, 0x5A));
    SaveRequestRecord request = hostMakeSaveRequest(path.c_str(), source, e.format, e.bitsPerPixel);
    hostSetFaultPlan({});
    hostEnableCallLog(true);
    int32_t result = fltSave(request.bytes);
    hostEnableCallLog(false);
    const std::vector<CallRecord> log = hostTakeCallLog();
    const int32_t prepares = hostCallCount(SERVICE_SAVE_PREPARE);
    const int32_t cleanups = hostCallCount(SERVICE_SAVE_CLEANUP);
    const int32_t opens = hostCallCount(ORDINAL_OPEN);
    const int32_t rowOrderCalls = hostCallCount(ORDINAL_SET_ROW_ORDER);
    const int32_t finalOrder = source->rowOrder;
    hostDestroyBitmap(source);

    EXPECT_EQ(result, e.result);
    EXPECT_EQ(prepares, e.prepares);
    EXPECT_EQ(cleanups, e.prepares);
    EXPECT_EQ(opens, e.opens);
    EXPECT_EQ(rowOrderCalls, e.rowOrderCalls);
    EXPECT_EQ(finalOrder, 1) << "the source was not brought to row-order code 1";
    for (const CallRecord& call : log) {
        if (call.service == ORDINAL_OPEN) {
            EXPECT_EQ(call.args, (std::vector<uint32_t>{PointerValue(path.c_str()), 0x302, 0x80}))
                << "the save opens read-write, creating and cutting the file";
        }
    }
    switch (e.file) {
    case SavedFile::None:
        EXPECT_FALSE(FileExists(path));
        break;
    case SavedFile::HeaderOnly:
        EXPECT_EQ(ReadWholeFile(path).size(), 1024u);
        break;
    case SavedFile::WholePicture: {
        LoadScenario as{"", e.format == FORMAT_RUN_LENGTH ? Data::RunLength : Data::Group4, 20, e.height,
                        true, false, 510, 2};
        LoadRun back = RunLoad(as, path, path.c_str());
        EXPECT_EQ(back.result, RESULT_OK);
        EXPECT_EQ(back.rows, DeliveredRows(picture, hostBytesPerLine(20, 1)));
        break;
    }
    }
    EXPECT_EQ(hostLiveHandles(), before.handles);
    EXPECT_EQ(hostLiveAllocations(), before.allocations);
}

INSTANTIATE_TEST_SUITE_P(Requests, SaveExits, ::testing::ValuesIn(SAVE_EXITS),
                         [](const ::testing::TestParamInfo<SaveExit>& info) { return std::string(info.param.name); });

}  // namespace
