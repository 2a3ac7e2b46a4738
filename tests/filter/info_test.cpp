// The information query: what fltInfo reports, what it refuses, and that a
// refusal leaves the host's record exactly as it was.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "filter/abi/host_records.h"
#include "filter/abi/kernel_services.h"
#include "filter/abi/record_fields.h"
#include "filter/abi/result_codes.h"
#include "filter/format/header.h"
#include "host/kernel/test_support.h"
#include "tests/support/files.h"
#include "tests/support/fsave.h"

extern "C" int32_t IRAST_CALL fltInfo(void* request);

namespace {

constexpr uint8_t RECORD_FILL = 0xA5;
constexpr size_t RECORD_BYTES = 256;

std::vector<uint8_t> Utf16(const char* text)
{
    std::vector<uint8_t> out;
    for (const char* p = text;; ++p) {
        out.push_back(uint8_t(*p));
        out.push_back(0);
        if (*p == 0)
            break;
    }
    return out;
}

struct InfoRun {
    int32_t result;
    std::vector<uint8_t> record;
    int32_t positionAfter;
};

class InfoTest : public ::testing::Test {
protected:
    HostTestGuard guard;
    ScratchDir dir;
    int fileCount = 0;

    int32_t OpenFile(const std::vector<uint8_t>& bytes)
    {
        std::string path = dir.File("f" + std::to_string(fileCount++));
        WriteWholeFile(path, bytes);
        return kernelOpen(path.c_str(), 0, 0x100);
    }

    InfoRun RunInfoOnHandle(int32_t handle)
    {
        InfoRun run;
        run.record.assign(RECORD_BYTES, RECORD_FILL);
        alignas(4) uint8_t request[16];
        std::memset(request, 0xCC, sizeof request);
        WriteField(request, INFO_REQUEST_HANDLE, uint32_t(handle));
        WriteField(request, INFO_REQUEST_RECORD, PointerValue(run.record.data()));
        run.result = fltInfo(request);
        run.positionAfter = kernelSeek(handle, 0, 1);
        return run;
    }

    InfoRun RunInfo(const std::vector<uint8_t>& bytes)
    {
        int32_t handle = OpenFile(bytes);
        EXPECT_GE(handle, 0);
        InfoRun run = RunInfoOnHandle(handle);
        kernelClose(handle);
        return run;
    }
};

// The record as fltInfo must leave it: the fill everywhere but in the listed fields.
std::vector<uint8_t> ExpectedRecord(uint32_t format, uint32_t width, uint32_t height,
                                    uint32_t imageSize, const char* name, uint32_t resolution)
{
    std::vector<uint8_t> r(RECORD_BYTES, RECORD_FILL);
    PutU32At(r, 0x04, format);
    PutU32At(r, 0x28, width);
    PutU32At(r, 0x2C, height);
    PutU32At(r, 0x30, 1);
    PutU32At(r, 0x38, imageSize);
    std::vector<uint8_t> text = Utf16(name);
    std::copy(text.begin(), text.end(), r.begin() + 0x3C);
    PutU32At(r, 0x64, 1);
    PutU32At(r, 0x68, 0);
    PutU32At(r, 0x74, resolution);
    PutU32At(r, 0x78, resolution);
    return r;
}

TEST_F(InfoTest, DescribesValidFiles)
{
    const struct {
        uint16_t dataType;
        uint32_t width;
        uint32_t height;
        int16_t deviceResolution;
        uint32_t imageSize;
        uint32_t resolution;
    } cases[] = {
        {9, 1, 1, 0, 4, 126},
        {24, 31, 2, -300, 8, 300},
        {9, 32, 2, 1, 8, 25400},
        {24, 33, 2, 7, 16, 3628},
        {9, 100, 10, 127, 160, 200},
        {9, 0, 5, 32767, 0, 0},
        {24, 7, 0, 254, 0, 100},
        {9, 64, 1, 300, 8, 84},
        {9, 1728, 2200, 25400, 216 * 2200, 1},
        {24, 2, 2, 25401, 8, 0},
        {9, 2, 2, -1, 8, 1},
        {9, 2, 2, -32768, 8, 32768},
        {9, 0, 0xFFFFFFFF, 0, 0, 126},
        {24, 65536, 65536, 0, 0x20000000, 126},
        {9, 0x80000000u, 15, 0, 0xF0000000u, 126},
        // The largest row whose length in bits plus 31 still fits.
        {9, 0xFFFFFFE0u, 1, 0, 0x1FFFFFFCu, 126},
        // Sizes beyond 32 bits are all ones, never a wrapped value.
        {9, 0xFFFFFFE1u, 1, 0, 0xFFFFFFFFu, 126},
        {24, 0xFFFFFFFFu, 1, 0, 0xFFFFFFFFu, 126},
        {9, 0x80000000u, 16, 0, 0xFFFFFFFFu, 126},
        {24, 1, 0xFFFFFFFFu, 0, 0xFFFFFFFFu, 126},
        {9, 0xFFFFFFFFu, 0xFFFFFFFFu, 0, 0xFFFFFFFFu, 126},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> bytes = MakeHeaderBytes(c.dataType, c.width, c.height);
        PutU16At(bytes, 192, uint16_t(c.deviceResolution));
        InfoRun run = RunInfo(bytes);
        bool runLength = c.dataType == 9;
        EXPECT_EQ(run.result, RESULT_OK);
        EXPECT_EQ(run.record, ExpectedRecord(runLength ? 122 : 301, c.width, c.height, c.imageSize,
                                             runLength ? "Run Length" : "CCITT Groub 4",
                                             c.resolution))
            << "type " << c.dataType << " width " << c.width << " height " << c.height
            << " resolution " << c.deviceResolution;
    }
}

TEST_F(InfoTest, DescribesAHeaderThisFilterWrote)
{
    const struct {
        int32_t dataType;
        uint32_t format;
        const char* name;
    } cases[] = {{9, 122, "Run Length"}, {24, 301, "CCITT Groub 4"}};
    for (const auto& c : cases) {
        std::string path = dir.File("written" + std::to_string(c.dataType));
        int32_t out = kernelOpen(path.c_str(), 0x302, 0x180);
        ASSERT_GE(out, 0);
        ASSERT_EQ(WriteHeader(out, c.dataType, 40, 7), RESULT_OK);
        kernelClose(out);
        InfoRun run = RunInfo(ReadWholeFile(path));
        EXPECT_EQ(run.result, RESULT_OK);
        EXPECT_EQ(run.record, ExpectedRecord(c.format, 40, 7, 56, c.name, 126));
    }
}

TEST_F(InfoTest, RefusalsLeaveTheRecordUntouched)
{
    std::vector<uint8_t> valid = MakeHeaderBytes(9, 20, 3);
    auto with = [&](size_t offset, uint8_t value) {
        std::vector<uint8_t> b = valid;
        b[offset] = value;
        return b;
    };
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
        int32_t expected;
    } cases[] = {
        {"535 bytes with a valid first block", std::vector<uint8_t>(valid.begin(), valid.begin() + 535),
         ERR_FILE_READ},
        {"512 bytes", std::vector<uint8_t>(valid.begin(), valid.begin() + 512), ERR_FILE_READ},
        {"empty file", {}, ERR_FILE_READ},
        {"bad type code", with(0, 0x09), ERR_FILE_FORMAT},
        {"bad data type", with(4, 10), ERR_FILE_FORMAT},
        {"bad application type", with(6, 1), ERR_FILE_FORMAT},
        {"bad scannable flag", with(195, 2), ERR_FILE_FORMAT},
        {"bad modifier", with(212, 1), ERR_FILE_FORMAT},
        {"bad version", with(511, 4), ERR_FILE_FORMAT},
        {"bad words to follow", with(2, 0xFF), ERR_FILE_FORMAT},
    };
    for (const auto& c : cases) {
        InfoRun run = RunInfo(c.bytes);
        EXPECT_EQ(run.result, c.expected) << c.name;
        EXPECT_EQ(run.record, std::vector<uint8_t>(RECORD_BYTES, RECORD_FILL)) << c.name;
    }
}

TEST_F(InfoTest, ReadFailuresAreReadErrorsAndLeaveTheRecordUntouched)
{
    const struct {
        const char* name;
        FaultRule rule;
    } cases[] = {
        {"read fails", {ORDINAL_READ, 1, FAULT_FAIL, 0, false}},
        {"read one byte short", {ORDINAL_READ, 1, FAULT_SHORT, 1, false}},
        {"read returns 0", {ORDINAL_READ, 1, FAULT_SHORT, 536, false}},
    };
    for (const auto& c : cases) {
        int32_t handle = OpenFile(MakeHeaderBytes(24, 20, 3));
        ASSERT_GE(handle, 0);
        hostSetFaultPlan({c.rule});
        InfoRun run = RunInfoOnHandle(handle);
        hostClearFaultPlan();
        kernelClose(handle);
        EXPECT_EQ(run.result, ERR_FILE_READ) << c.name;
        EXPECT_EQ(run.record, std::vector<uint8_t>(RECORD_BYTES, RECORD_FILL)) << c.name;
    }
}

TEST_F(InfoTest, AFailedSeekIsNotReported)
{
    int32_t handle = OpenFile(MakeHeaderBytes(9, 20, 3));
    ASSERT_GE(handle, 0);
    hostSetFaultPlan({{ORDINAL_SEEK, 1, FAULT_FAIL, 0, false}});
    InfoRun run = RunInfoOnHandle(handle);
    hostClearFaultPlan();
    kernelClose(handle);
    // The handle was at the start already, so the read still finds the header.
    EXPECT_EQ(run.result, RESULT_OK);
    EXPECT_EQ(run.record, ExpectedRecord(122, 20, 3, 12, "Run Length", 126));
}

TEST_F(InfoTest, ReadsFromTheStartWhereverTheHandleWasLeft)
{
    std::vector<uint8_t> bytes = MakeHeaderBytes(24, 50, 4, 2048);
    std::fill(bytes.begin() + 1024, bytes.end(), 0xEE);
    for (int32_t position : {0, 1, 535, 536, 1024, 2048, 10000}) {
        int32_t handle = OpenFile(bytes);
        ASSERT_GE(handle, 0);
        ASSERT_EQ(kernelSeek(handle, position, 0), position);
        InfoRun run = RunInfoOnHandle(handle);
        kernelClose(handle);
        EXPECT_EQ(run.result, RESULT_OK) << "position " << position;
        EXPECT_EQ(run.record, ExpectedRecord(301, 50, 4, 32, "CCITT Groub 4", 126))
            << "position " << position;
        EXPECT_EQ(run.positionAfter, 536) << "position " << position;
    }
}

TEST_F(InfoTest, LeavesTheFileOpenAfterTheHeader)
{
    std::vector<uint8_t> bytes = MakeHeaderBytes(9, 20, 3, 1030);
    bytes[536] = 0x5A;
    int32_t handle = OpenFile(bytes);
    ASSERT_GE(handle, 0);
    int32_t liveBefore = hostLiveHandles();
    hostEnableCallLog(true);
    InfoRun run = RunInfoOnHandle(handle);
    std::vector<CallRecord> log = hostTakeCallLog();
    hostEnableCallLog(false);

    EXPECT_EQ(run.result, RESULT_OK);
    EXPECT_EQ(run.positionAfter, 536);
    EXPECT_EQ(hostLiveHandles(), liveBefore);
    // The filter's own calls: one seek to the start and one read of 536 bytes,
    // then the test's own position query.
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].service, ORDINAL_SEEK);
    EXPECT_EQ(log[0].args, (std::vector<uint32_t>{uint32_t(handle), 0, 0}));
    EXPECT_EQ(log[1].service, ORDINAL_READ);
    EXPECT_EQ(log[1].args.at(0), uint32_t(handle));
    EXPECT_EQ(log[1].args.at(2), 536u);
    uint8_t next = 0;
    EXPECT_EQ(kernelRead(handle, &next, 1), 1);
    EXPECT_EQ(next, 0x5A);
    kernelClose(handle);
}

}  // namespace
