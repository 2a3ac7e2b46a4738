// Header validation, the data offset and the header block a save writes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "filter/abi/kernel_services.h"
#include "filter/abi/result_codes.h"
#include "filter/format/header.h"
#include "host/kernel/test_support.h"
#include "tests/support/files.h"
#include "tests/support/fsave.h"

namespace {

// One byte to overwrite in an otherwise valid header block, with the offset counted from the start
// of the file.
struct BytePatch {
    size_t offset;
    uint8_t value;
};

struct CheckCase {
    const char* name;
    uint16_t dataType;
    std::vector<BytePatch> patches;
    int32_t expected;
};

// Starts from a header that passes every test and changes only the listed bytes, so a refusal can
// be traced to the patch or the data type. The at() call throws for an offset outside the block,
// so a mistyped one is not lost.
std::vector<uint8_t> Patched(uint16_t dataType, const std::vector<BytePatch>& patches)
{
    std::vector<uint8_t> bytes = MakeHeaderBytes(dataType, 20, 3);
    for (const BytePatch& p : patches)
        bytes.at(p.offset) = p.value;
    return bytes;
}

// W as the two bytes at offset 2.
std::vector<BytePatch> Words(uint16_t w)
{
    // The low byte comes first: 5374 is 0x14FE, so byte 2 becomes 0xFE and byte 3 becomes 0x14.
    return {{2, uint8_t(w)}, {3, uint8_t(w >> 8)}};
}

// Puts b's patches after a's, so where both name the same offset b's value stays.
std::vector<BytePatch> Join(std::vector<BytePatch> a, const std::vector<BytePatch>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(CheckHeader, AnswersEveryTestInOrder)
{
    // A passing header answers RESULT_OK for data type 9 and HEADER_KIND_GROUP4 for 24, so the
    // answer also tells the caller how to decode. W passes only if W + 2 is a multiple of 256: 766
    // gives 768 = 3 * 256, while 509 gives 511 and is refused.
    const CheckCase cases[] = {
        {"valid run length", 9, {}, RESULT_OK},
        {"valid group 4", 24, {}, HEADER_KIND_GROUP4},
        // 1. header type code
        {"type code bytes swapped", 9, {{0, 0x09}, {1, 0x08}}, ERR_FILE_FORMAT},
        {"type code zero", 9, {{0, 0}, {1, 0}}, ERR_FILE_FORMAT},
        // 2. data type code
        {"data type 0", 0, {}, ERR_FILE_FORMAT},
        {"data type 8", 8, {}, ERR_FILE_FORMAT},
        {"data type 10", 10, {}, ERR_FILE_FORMAT},
        {"data type 23", 23, {}, ERR_FILE_FORMAT},
        {"data type 9 in the high byte", 0x0900, {}, ERR_FILE_FORMAT},
        {"data type 24 plus 65536 is not 24", 24, {{5, 1}}, ERR_FILE_FORMAT},
        // 3. application type
        {"application type 1", 9, {{6, 1}}, ERR_FILE_FORMAT},
        {"application type 0x100", 9, {{7, 1}}, ERR_FILE_FORMAT},
        // 4. scannable flag
        {"scannable 1", 9, {{195, 1}}, RESULT_OK},
        {"scannable 2", 9, {{195, 2}}, ERR_FILE_FORMAT},
        {"scannable 255", 24, {{195, 255}}, ERR_FILE_FORMAT},
        // 5. data type modifier
        {"modifier 1", 9, {{212, 1}}, ERR_FILE_FORMAT},
        {"modifier 0x100", 24, {{213, 1}}, ERR_FILE_FORMAT},
        // 6. grid file version
        {"version 0", 9, {{511, 0}}, ERR_FILE_FORMAT},
        {"version 1", 9, {{511, 1}}, RESULT_OK},
        {"version 2", 24, {{511, 2}}, HEADER_KIND_GROUP4},
        {"version 4", 9, {{511, 4}}, ERR_FILE_FORMAT},
        {"version 255", 24, {{511, 255}}, ERR_FILE_FORMAT},
        // 7. words to follow
        {"W 254", 9, Words(254), RESULT_OK},
        {"W 766", 24, Words(766), HEADER_KIND_GROUP4},
        {"W 5374", 9, Words(5374), RESULT_OK},
        {"W 65534", 9, Words(65534), RESULT_OK},
        {"W 0", 9, Words(0), ERR_FILE_FORMAT},
        {"W 253", 9, Words(253), ERR_FILE_FORMAT},
        {"W 255", 9, Words(255), ERR_FILE_FORMAT},
        {"W 509", 24, Words(509), ERR_FILE_FORMAT},
        {"W 511", 9, Words(511), ERR_FILE_FORMAT},
        {"W 65535", 9, Words(65535), ERR_FILE_FORMAT},
        // Two failed tests still give the one refusal.
        {"type code and W", 9, Join({{0, 0x09}, {1, 0x08}}, Words(0)), ERR_FILE_FORMAT},
        {"data type and version", 10, {{511, 0}}, ERR_FILE_FORMAT},
        {"group 4 with modifier and scannable", 24, {{212, 1}, {195, 9}}, ERR_FILE_FORMAT},
        {"application type and W", 24, Join({{6, 1}}, Words(1)), ERR_FILE_FORMAT},
        // Fields that are not tested.
        {"width and height 0", 9, {{184, 0}, {188, 0}}, RESULT_OK},
        {"resolution 0x8000", 9, {{192, 0x00}, {193, 0x80}}, RESULT_OK},
        {"resolution 0x7FFF", 24, {{192, 0xFF}, {193, 0x7F}}, HEADER_KIND_GROUP4},
        {"scan-line orientation 255", 9, {{194, 255}}, RESULT_OK},
        {"other bytes of the first block", 9, {{8, 0xFF}, {200, 0xFF}, {510, 0xFF}}, RESULT_OK},
        {"bytes 512 to 535", 24, {{512, 0xFF}, {535, 0xFF}}, HEADER_KIND_GROUP4},
    };
    for (const CheckCase& c : cases) {
        RasterHeader header = ToRasterHeader(Patched(c.dataType, c.patches));
        EXPECT_EQ(CheckHeader(&header), c.expected) << c.name;
    }
}

// Tries all 65536 values of W, so the rule is checked in both directions and not just at sample
// points.
TEST(CheckHeader, PassesExactlyTheWholeBlockHeaderLengths)
{
    std::vector<uint8_t> bytes = MakeHeaderBytes(9, 1, 1);
    int passes = 0;
    // The counter is wider than 16 bits because a uint16_t would wrap from 0xFFFF to 0 and the
    // loop would never end.
    for (uint32_t w = 0; w <= 0xFFFF; ++w) {
        PutU16At(bytes, 2, uint16_t(w));
        RasterHeader header = ToRasterHeader(bytes);
        int32_t answer = CheckHeader(&header);
        if (answer == RESULT_OK) {
            ++passes;
        } else {
            ASSERT_EQ(answer, ERR_FILE_FORMAT) << "W " << w;
        }
        // Since w is 32 bits wide, w + 2 does not wrap: 65534 gives 65536 and must pass, 65535
        // gives 65537 and must not.
        if ((w + 2) % 256 == 0) {
            EXPECT_EQ(answer, RESULT_OK) << "W " << w;
        }
    }
    // The multiples are W = 254, 510 and so on up to 65534, which makes 256 values. All of them
    // passed above, so a total of 256 leaves no room for another value to pass.
    EXPECT_EQ(passes, 256);
}

TEST(DataOffset, IsTheHeaderLengthInBytes)
{
    const struct {
        uint16_t w;
        uint32_t offset;
    } cases[] = {{254, 512}, {510, 1024}, {5374, 10752}, {65534, 131072}};
    // The offset is (W + 2) * 2. The largest, (65534 + 2) * 2 = 131072, does not fit in 16 bits,
    // so arithmetic cut to that width would fail here.
    for (const auto& c : cases) {
        std::vector<uint8_t> bytes = MakeHeaderBytes(9, 1, 1);
        PutU16At(bytes, 2, c.w);
        RasterHeader header = ToRasterHeader(bytes);
        EXPECT_EQ(DataOffset(&header), c.offset) << "W " << c.w;
    }
}

class WriteHeaderTest : public ::testing::Test {
protected:
    HostTestGuard guard;
    ScratchDir dir;

    // Returns a kernel handle, which is negative on failure. The test that opens it must close it
    // with kernelClose.
    int32_t OpenForWriting(const std::string& path)
    {
        return kernelOpen(path.c_str(), 0x302, 0x180);
    }
};

TEST_F(WriteHeaderTest, WritesTheExactBlockInOneCall)
{
    const struct {
        int32_t dataType;
        int32_t width;
        int32_t height;
        // The type expected in the file. 9 is kept, while 24, 0 and 301 all end up as 24.
        uint16_t writtenType;
        int32_t check;
    } cases[] = {
        {9, 20, 3, 9, RESULT_OK},
        {24, 1728, 2200, 24, HEADER_KIND_GROUP4},
        {0, 70000, 65536, 24, HEADER_KIND_GROUP4},
        {301, 0, 0, 24, HEADER_KIND_GROUP4},
        {9, -1, int32_t(0x80000000), 9, RESULT_OK},
    };
    for (const auto& c : cases) {
        // Type and width together differ in every case, so each one writes a file of its own.
        std::string path = dir.File("h" + std::to_string(c.dataType) + "-" + std::to_string(c.width));
        int32_t handle = OpenForWriting(path);
        ASSERT_GE(handle, 0);
        // The log covers only WriteHeader, with the open before it and the close after it, so a
        // single entry proves that the block went out in one write.
        hostEnableCallLog(true);
        EXPECT_EQ(WriteHeader(handle, c.dataType, c.width, c.height), RESULT_OK);
        std::vector<CallRecord> log = hostTakeCallLog();
        hostEnableCallLog(false);
        kernelClose(handle);

        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log[0].service, ORDINAL_WRITE);
        EXPECT_EQ(int32_t(log[0].args.at(0)), handle);
        EXPECT_EQ(log[0].args.at(2), 1024u);

        // The sizes are compared as unsigned 32-bit values. 70000 and 65536 would lose their upper
        // bits in 16-bit fields, and -1 is stored as 0xFFFFFFFF.
        std::vector<uint8_t> expected = MakeHeaderBytes(c.writtenType, uint32_t(c.width),
                                                        uint32_t(c.height), 1024);
        // Byte 194 is the scan-line orientation. WriteHeader sets it to 4, which differs from what
        // MakeHeaderBytes puts there.
        expected[194] = 4;
        std::vector<uint8_t> file = ReadWholeFile(path);
        // Comparing the whole file also shows that nothing follows the 1024-byte block.
        EXPECT_EQ(file, expected) << "data type " << c.dataType;
        // The block starts 08 09 FE 01.
        ASSERT_GE(file.size(), 4u);
        // FE 01 read low byte first is 0x01FE = 510, and (510 + 2) * 2 = 1024, the size of the
        // block itself.
        EXPECT_EQ(file[2], 0xFE);
        EXPECT_EQ(file[3], 0x01);

        // The written block goes back through the reading side. Sizes of 0 or -1 still pass,
        // because CheckHeader does not look at them.
        RasterHeader header = ToRasterHeader(file);
        EXPECT_EQ(CheckHeader(&header), c.check);
        EXPECT_EQ(DataOffset(&header), 1024u);
    }
}

TEST_F(WriteHeaderTest, AnyOtherWriteResultIsAWriteFailure)
{
    // For FAULT_SHORT the number is how many bytes are missing, so 1 leaves 1023 written and 1024
    // leaves none. The last rule answers 2048, which shows that the result must equal 1024 and not
    // merely reach it.
    const struct {
        const char* name;
        FaultRule rule;
    } cases[] = {
        {"1023 bytes", {ORDINAL_WRITE, 1, FAULT_SHORT, 1, false}},
        {"nothing written", {ORDINAL_WRITE, 1, FAULT_SHORT, 1024, false}},
        {"failure -1", {ORDINAL_WRITE, 1, FAULT_FAIL, 0, false}},
        {"more than asked", {ORDINAL_WRITE, 1, FAULT_FAIL, 2048, true}},
    };
    for (const auto& c : cases) {
        int32_t handle = OpenForWriting(dir.File(c.name));
        ASSERT_GE(handle, 0);
        // Set after the open and cleared before the close, so only the write is affected.
        hostSetFaultPlan({c.rule});
        EXPECT_EQ(WriteHeader(handle, 9, 20, 3), ERR_FILE_WRITE) << c.name;
        // Exactly one call means that a short write is reported at once and not continued or tried
        // again.
        EXPECT_EQ(hostCallCount(ORDINAL_WRITE), 1) << c.name;
        hostClearFaultPlan();
        kernelClose(handle);
    }
}

}  // namespace
