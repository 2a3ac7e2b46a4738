// The host kernel stand-in: file, memory and bitmap services, the fault plan,
// the call log and the live counts.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "filter/abi/kernel_services.h"
#include "filter/abi/record_fields.h"
#include "host/kernel/bitmap.h"
#include "host/kernel/test_support.h"
#include "tests/support/files.h"

#if defined(__SANITIZE_ADDRESS__)
// The allocation tests ask for more memory than there is and expect null back.
extern "C" const char* __asan_default_options()
{
    // By default the sanitizer ends the process on an allocation it cannot meet, so the test that
    // asks for 0xFFFFFFF0 bytes would never get to check the null.
    return "allocator_may_return_null=1";
}
#endif

namespace {

// Calls the kernel services directly and checks their results together with the side effects: file
// contents, buffer bytes, live counts and log entries. The fault plan and the call log are shared
// by the whole process, so they are reset on both sides of each test, and a rule left over from
// one test cannot fail a call in the next. The live counts are not reset, so most tests measure a
// difference.
class KernelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        hostClearFaultPlan();
        hostEnableCallLog(false);
        hostTakeCallLog();
    }
    void TearDown() override
    {
        hostClearFaultPlan();
        hostEnableCallLog(false);
        hostTakeCallLog();
    }
    // GoogleTest builds a new fixture object for each test, so each test has its own directory
    // object.
    ScratchDir dir;
};

// The text without its terminating zero, which makes the result comparable with a file's whole
// content.
std::vector<uint8_t> Bytes(const char* text)
{
    return std::vector<uint8_t>(text, text + std::strlen(text));
}

// Restores the process's file creation mask at the end of a test.
struct UmaskGuard {
    mode_t saved;
    // umask sets the new mask and returns the old one, so a single call does both jobs. The mask
    // belongs to the process, not to the thread.
    explicit UmaskGuard(mode_t mask) : saved(umask(mask)) {}
    ~UmaskGuard() { umask(saved); }
};

// ---------------------------------------------------------------- files

struct OpenCase {
    const char* name;
    bool exists;          // the file exists (holding "existing") before the open
    // The low part chooses reading (0), writing (1) or both (2); 0x100 adds create and 0x200 adds
    // truncate. Other values, such as 3 or 0x402, are refused.
    int32_t access;
    // Matters only when the open creates the file: 0x100 alone makes it read-only, and with 0x80
    // set it is writable.
    int32_t permission;
    bool opens;
    bool canWrite;
    // Writing three bytes over "existing" without truncation leaves its last five, which gives
    // "newsting"; after truncation only "new" remains.
    const char* contentAfter;  // after writing "new" at the start, or null when not written
    mode_t createdMode;        // mode of a file the open created; 0 when none
};

// The row that creates a read-only file still expects the write to succeed. POSIX applies the mode
// of a creating open to later opens, not to the descriptor it returns.
const OpenCase OPEN_CASES[] = {
    {"read only, existing", true, 0, 0x100, true, false, "existing", 0},
    {"read only, missing", false, 0, 0x100, false, false, nullptr, 0},
    {"read-write, missing, no create", false, 2, 0x80, false, false, nullptr, 0},
    {"read-write, existing", true, 2, 0x80, true, true, "newsting", 0},
    {"create, missing, writable", false, 0x102, 0x80, true, true, "new", 0644},
    {"create, missing, readable and writable", false, 0x102, 0x180, true, true, "new", 0644},
    {"create, missing, readable only", false, 0x102, 0x100, true, true, "new", 0444},
    {"create keeps an existing file's length", true, 0x102, 0x80, true, true, "newsting", 0},
    {"create and truncate cuts an existing file", true, 0x302, 0x80, true, true, "new", 0},
    {"truncate without create, missing", false, 0x202, 0x80, false, false, nullptr, 0},
    {"write only, existing", true, 1, 0x80, true, true, "newsting", 0},
    {"mode 3 is refused", true, 3, 0x80, false, false, nullptr, 0},
    {"unknown access bit is refused", true, 0x402, 0x80, false, false, nullptr, 0},
};

TEST_F(KernelTest, OpenHonoursAccessAndPermissionWords)
{
    // With a mask of 0 the mode on disk is exactly the one the service asked for. A mask of 077
    // inherited from the shell would turn 0644 into 0600 and fail the test.
    UmaskGuard mask(0);
    for (const OpenCase& c : OPEN_CASES) {
        SCOPED_TRACE(c.name);
        // The index comes from the address of c, which works only because the loop variable is a
        // reference into the table. It gives each case a file of its own.
        std::string path = dir.File(std::string("open-") + std::to_string(&c - OPEN_CASES));
        if (c.exists)
            WriteWholeFile(path, Bytes("existing"));
        int32_t before = hostLiveHandles();
        int32_t handle = kernelOpen(path.c_str(), c.access, c.permission);
        if (!c.opens) {
            EXPECT_EQ(handle, -1);
            EXPECT_EQ(hostLiveHandles(), before);
            // A refused open must neither create a missing file nor remove an existing one.
            EXPECT_EQ(FileExists(path), c.exists);
            continue;
        }
        ASSERT_GE(handle, 0);
        EXPECT_EQ(hostLiveHandles(), before + 1);
        // A handle is a real descriptor, so fcntl can inspect it. Close-on-exec keeps it from
        // being inherited by a program the process starts.
        EXPECT_NE(fcntl(handle, F_GETFD) & FD_CLOEXEC, 0);
        // The handle stands at the start of the file, so the three bytes replace the first three.
        EXPECT_EQ(kernelWrite(handle, "new", 3), c.canWrite ? 3 : -1);
        EXPECT_EQ(kernelClose(handle), 0);
        EXPECT_EQ(hostLiveHandles(), before);
        std::vector<uint8_t> expected = Bytes(c.contentAfter ? c.contentAfter : "existing");
        EXPECT_EQ(ReadWholeFile(path), expected);
        if (c.createdMode) {
            struct stat info {};
            ASSERT_EQ(stat(path.c_str(), &info), 0);
            EXPECT_EQ(info.st_mode & 0777, c.createdMode);
        }
    }
}

TEST_F(KernelTest, OpenRefusesNullName)
{
    EXPECT_EQ(kernelOpen(nullptr, 0, 0x100), -1);
    EXPECT_EQ(kernelOpen(nullptr, 0x102, 0x80), -1);
    // An absolute count, unlike the differences used elsewhere: it also requires that tests run
    // earlier in the same process closed their handles.
    EXPECT_EQ(hostLiveHandles(), 0);
}

TEST_F(KernelTest, ReadSeekWriteFollowTheFile)
{
    std::string path = dir.File("rw");
    int32_t handle = kernelOpen(path.c_str(), 0x102, 0x180);
    ASSERT_GE(handle, 0);
    EXPECT_EQ(kernelWrite(handle, "0123456789", 10), 10);
    // Writing nothing is a success with the result 0, not an error.
    EXPECT_EQ(kernelWrite(handle, "", 0), 0);

    // One seek followed by one read. The steps share a handle, so a relative seek builds on the
    // step before: the first read ends at 4, and 2 further on is 6. Seeking to -3 from the end of
    // 10 bytes gives 7, where a request for 10 bytes returns the 3 that are left.
    struct Step {
        const char* what;
        int32_t offset;
        int32_t origin;
        int32_t position;  // expected seek result
        int32_t readCount;
        const char* readBytes;  // expected bytes, null when the read is to give 0
    };
    const Step steps[] = {
        {"start", 0, 0, 0, 4, "0123"},
        {"forward from current", 2, 1, 6, 2, "67"},
        {"back from the end", -3, 2, 7, 10, "789"},
        {"at the end", 0, 2, 10, 5, nullptr},
        {"past the end", 5, 0, 5, 0, nullptr},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        EXPECT_EQ(kernelSeek(handle, s.offset, s.origin), s.position);
        char buffer[16] = {};
        int32_t expected = s.readBytes ? int32_t(std::strlen(s.readBytes)) : 0;
        ASSERT_EQ(kernelRead(handle, buffer, s.readCount), expected);
        if (s.readBytes) {
            EXPECT_EQ(std::string(buffer, size_t(expected)), s.readBytes);
        }
    }
    EXPECT_EQ(kernelClose(handle), 0);
}

TEST_F(KernelTest, FileServicesRefuseBadArguments)
{
    std::string path = dir.File("bad");
    WriteWholeFile(path, Bytes("abc"));
    int32_t handle = kernelOpen(path.c_str(), 0, 0x100);
    ASSERT_GE(handle, 0);
    char buffer[8];
    struct Case {
        const char* what;
        // Held as a function so that each call runs inside the loop, under its own trace.
        // Descriptor 9999 stands for one that is not open, which assumes that the process has not
        // opened that many.
        std::function<int32_t()> call;
    };
    const Case cases[] = {
        {"read with a negative count", [&] { return kernelRead(handle, buffer, -1); }},
        {"read into a null buffer", [&] { return kernelRead(handle, nullptr, 2); }},
        {"read from handle -1", [&] { return kernelRead(-1, buffer, 2); }},
        {"read from a closed descriptor", [&] { return kernelRead(9999, buffer, 2); }},
        {"seek with origin 3", [&] { return kernelSeek(handle, 0, 3); }},
        {"seek before the start", [&] { return kernelSeek(handle, -1, 0); }},
        {"seek on handle -1", [&] { return kernelSeek(-1, 0, 0); }},
        {"write to a read-only handle", [&] { return kernelWrite(handle, "x", 1); }},
        {"write with a negative count", [&] { return kernelWrite(handle, "x", -1); }},
        {"write from a null buffer", [&] { return kernelWrite(handle, nullptr, 1); }},
        {"write to handle -1", [&] { return kernelWrite(-1, "x", 1); }},
        {"close handle -1", [&] { return kernelClose(-1); }},
        {"close a descriptor that is not open", [&] { return kernelClose(9999); }},
    };
    int32_t live = hostLiveHandles();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.call(), -1);
    }
    // The two refused closes must not have lowered the count.
    EXPECT_EQ(hostLiveHandles(), live);
    // The file is still readable from where it was.
    EXPECT_EQ(kernelRead(handle, buffer, 8), 3);
    // A count of 0 gives 0 and is no error, unlike a negative count.
    EXPECT_EQ(kernelRead(handle, buffer, 0), 0);
    EXPECT_EQ(kernelClose(handle), 0);
}

// Positions are 32-bit results: a file past 2 GiB still opens and reads, but a
// seek whose position does not fit is refused and leaves the position alone.
TEST_F(KernelTest, SeekRefusesPositionsBeyond32Bits)
{
    std::string path = dir.File("large");
    WriteWholeFile(path, Bytes("head"));
    // 3 << 30 is 3221225472, above INT32_MAX. The cast comes before the shift because the value
    // would not fit a 32-bit int.
    ASSERT_EQ(truncate64(path.c_str(), off64_t(3) << 30), 0);  // sparse: takes no room
    int32_t handle = kernelOpen(path.c_str(), 0, 0x100);
    ASSERT_GE(handle, 0);
    char buffer[2];
    ASSERT_EQ(kernelRead(handle, buffer, 2), 2);
    // The end lies at 3221225472, which a 32-bit result cannot hold.
    EXPECT_EQ(kernelSeek(handle, 0, 2), -1);
    // From position 2 this would reach 2147483649, two past the largest result.
    EXPECT_EQ(kernelSeek(handle, INT32_MAX, 1), -1);
    // Both refused seeks left the position where the first read ended.
    EXPECT_EQ(kernelSeek(handle, 0, 1), 2);
    EXPECT_EQ(kernelSeek(handle, INT32_MAX, 0), INT32_MAX);
    // Only the reported position is limited. This read starts at 2147483647, the last position a
    // seek can give, and goes on beyond it.
    EXPECT_EQ(kernelRead(handle, buffer, 2), 2);
    EXPECT_EQ(kernelClose(handle), 0);
}

TEST_F(KernelTest, ReadCollectsShortReadsUntilCountOrEnd)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    std::thread writer([&] {
        // Separate writes arrive as separate short reads at the other end.
        for (const char* piece : {"abc", "def", "gh"})
            ASSERT_EQ(write(fds[1], piece, std::strlen(piece)), ssize_t(std::strlen(piece)));
        // Closing the writing end is what lets the last two reads see the end of the data; with it
        // open they would wait for more.
        close(fds[1]);
    });
    char buffer[16] = {};
    // One call has to go on reading after "abc" until it has the 6 bytes asked for.
    EXPECT_EQ(kernelRead(fds[0], buffer, 6), 6);
    EXPECT_EQ(std::string(buffer, 6), "abcdef");
    // Only two bytes are left before the end, so the short count is returned as a success.
    EXPECT_EQ(kernelRead(fds[0], buffer, 10), 2);
    EXPECT_EQ(std::string(buffer, 2), "gh");
    EXPECT_EQ(kernelRead(fds[0], buffer, 10), 0);
    writer.join();
    // The pipe did not come from kernelOpen, so it is closed directly and stays out of the live
    // handle count.
    close(fds[0]);
}

// A read-only handle reads ahead; what the caller sees must be the file's bytes
// at the caller's position, whatever mix of read sizes and seeks it makes.
TEST_F(KernelTest, ReadsAndSeeksOnAReadOnlyHandleFollowTheFile)
{
    std::vector<uint8_t> bytes(200000);
    // i * 7 alone would repeat every 256 bytes. The i / 251 term shifts the pattern slowly, so
    // data taken from a place 256 bytes or 64 KiB off does not match.
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = uint8_t(i * 7 + i / 251);
    const std::string path = dir.File("big.bin");
    WriteWholeFile(path, bytes);
    int32_t handle = kernelOpen(path.c_str(), 0, 0x100);
    ASSERT_GE(handle, 0);

    struct Step {
        int32_t seekOffset;  // applied first when seekOrigin >= 0
        // 0, 1 and 2 mean start, current position and end; -1 skips the seek, and the read goes on
        // from where the last one stopped.
        int32_t seekOrigin;
        int32_t readCount;
    };
    // Each step starts where the previous one ended. The first three reads reach 72584, the seek
    // by 100 gives 72684, and after 10 more bytes the seek by -500 goes back to 72194, among bytes
    // already delivered.
    const Step steps[] = {
        {0, -1, 536},      {0, -1, 2048},      {0, -1, 70000},  // a read larger than the read-ahead
        {100, 1, 10},      {-500, 1, 2048},    {1024, 0, 4096},
        {-10, 2, 2048},    {0, -1, 5},         {0, 1, 1},       // reads at the end of the file
        {65530, 0, 20},    {0, -1, 65536},     {3, 0, 0},
    };
    int64_t position = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE("at " + std::to_string(position) + ", read " + std::to_string(step.readCount));
        if (step.seekOrigin >= 0) {
            // Works out the position independently of the service, in 64 bits, from the same three
            // origins.
            int64_t base = step.seekOrigin == 0 ? 0 : step.seekOrigin == 1 ? position : int64_t(bytes.size());
            position = base + step.seekOffset;
            ASSERT_EQ(kernelSeek(handle, step.seekOffset, step.seekOrigin), position);
        }
        // The extra byte keeps the buffer pointer from being null in the step that reads 0 bytes;
        // an empty vector may give null.
        std::vector<uint8_t> got(size_t(step.readCount) + 1);
        // A read near the end gives what is left: at 199990 of 200000 bytes, a request for 2048
        // returns 10. No step seeks past the end, so this never goes below 0.
        int64_t expected = std::min<int64_t>(step.readCount, int64_t(bytes.size()) - position);
        ASSERT_EQ(kernelRead(handle, got.data(), step.readCount), expected);
        EXPECT_TRUE(std::equal(got.begin(), got.begin() + expected, bytes.begin() + position));
        position += expected;
        // The handle may have fetched more of the file than was asked for, but the position it
        // reports must count only the bytes delivered.
        EXPECT_EQ(kernelSeek(handle, 0, 1), position) << "the position the caller reached";
    }
    EXPECT_EQ(kernelClose(handle), 0);
}

// A seek drops what was read ahead, so bytes written meanwhile through another
// handle are seen.
TEST_F(KernelTest, ASeekSeesWhatAnotherHandleWroteMeanwhile)
{
    const std::string path = dir.File("shared.bin");
    WriteWholeFile(path, std::vector<uint8_t>(100, 0xAA));
    int32_t reader = kernelOpen(path.c_str(), 0, 0x100);
    ASSERT_GE(reader, 0);
    uint8_t byte = 0;
    // This single byte makes the reader fetch ahead, before the other handle writes.
    ASSERT_EQ(kernelRead(reader, &byte, 1), 1);
    int32_t writer = kernelOpen(path.c_str(), 2, 0x180);
    ASSERT_GE(writer, 0);
    const uint8_t fresh[4] = {1, 2, 3, 4};
    ASSERT_EQ(kernelSeek(writer, 50, 0), 50);
    ASSERT_EQ(kernelWrite(writer, fresh, 4), 4);
    // Without dropping the bytes fetched earlier, the read after this seek would still give 0xAA
    // for all four.
    ASSERT_EQ(kernelSeek(reader, 50, 0), 50);
    uint8_t got[4] = {};
    ASSERT_EQ(kernelRead(reader, got, 4), 4);
    EXPECT_EQ(std::memcmp(got, fresh, 4), 0);
    kernelClose(writer);
    kernelClose(reader);
}

// ---------------------------------------------------------------- memory

TEST_F(KernelTest, AllocationGivesUsableMemoryAndIsCounted)
{
    int32_t live = hostLiveAllocations();
    // A size of 0 still gives a real block: not null, different from other empty blocks, counted
    // as live, and to be freed like the rest.
    void* empty = kernelAlloc(0);
    void* otherEmpty = kernelAlloc(0);
    auto* block = static_cast<uint8_t*>(kernelAlloc(100));
    ASSERT_NE(empty, nullptr);
    ASSERT_NE(otherEmpty, nullptr);
    ASSERT_NE(block, nullptr);
    EXPECT_NE(empty, otherEmpty);
    std::memset(block, 0xA5, 100);
    EXPECT_EQ(block[99], 0xA5);
    EXPECT_EQ(hostLiveAllocations(), live + 3);
    EXPECT_EQ(kernelFree(block), 1);
    EXPECT_EQ(kernelFree(empty), 1);
    EXPECT_EQ(kernelFree(otherEmpty), 1);
    EXPECT_EQ(hostLiveAllocations(), live);
    // Null is refused and leaves the count alone, so a stray free cannot hide a leak elsewhere.
    EXPECT_EQ(kernelFree(nullptr), -1);
    EXPECT_EQ(hostLiveAllocations(), live);
}

TEST_F(KernelTest, AllocationOfMoreThanTheAddressSpaceFails)
{
    int32_t live = hostLiveAllocations();
    // The size is 16 bytes short of 4 GiB, more than a 32-bit process can get in one block.
    EXPECT_EQ(kernelAlloc(0xFFFFFFF0u), nullptr);
    EXPECT_EQ(hostLiveAllocations(), live);
}

// ---------------------------------------------------------------- bitmaps

struct CreateCase {
    int32_t width;
    int32_t height;
    int32_t bitsPerPixel;
    int32_t bytesPerLine;  // -1: creation refused
};

// A width or height of 0 is allowed and gives a bitmap without storage; negative sizes and depths
// other than 1 and 8 are refused. The last two rows aim at overflow: 2147483647 bytes pad to
// 2147483648, and 16 rows of 268435424 bytes come to just 512 short of 4 GiB.
const CreateCase CREATE_CASES[] = {
    {1, 1, 1, 4},
    {32, 2, 1, 4},
    {33, 2, 1, 8},
    {3, 2, 8, 4},
    {5, 1, 8, 8},
    {0, 5, 1, 0},
    {5, 0, 8, 8},
    {0, 0, 1, 0},
    {8, 8, 2, -1},
    {8, 8, 24, -1},
    {8, 8, 0, -1},
    {-1, 8, 1, -1},
    {8, -1, 1, -1},
    {INT32_MAX, 1, 8, -1},             // bytes per line beyond 32 bits
    {0x7FFFFF00, 16, 1, -1},           // 256 MiB rows, 4 GiB of storage
};

TEST_F(KernelTest, CreateBitmapSizesStorageOrRefuses)
{
    for (const CreateCase& c : CREATE_CASES) {
        SCOPED_TRACE(::testing::Message() << c.width << " x " << c.height << " x " << c.bitsPerPixel);
        int32_t live = hostLiveAllocations();
        HostBitmap* bitmap = hostCreateBitmap(c.width, c.height, c.bitsPerPixel);
        if (c.bytesPerLine < 0) {
            EXPECT_EQ(bitmap, nullptr);
            EXPECT_EQ(hostLiveAllocations(), live);
            continue;
        }
        ASSERT_NE(bitmap, nullptr);
        // A bitmap counts as one live allocation, with or without pixel storage.
        EXPECT_EQ(hostLiveAllocations(), live + 1);
        EXPECT_EQ(ReadSignedField(bitmap, BITMAP_WIDTH), c.width);
        EXPECT_EQ(ReadSignedField(bitmap, BITMAP_HEIGHT), c.height);
        EXPECT_EQ(ReadSignedField(bitmap, BITMAP_BYTES_PER_LINE), c.bytesPerLine);
        EXPECT_EQ(ReadSignedField(bitmap, BITMAP_ROW_ORDER), 1);
        EXPECT_EQ(bitmap->bitsPerPixel, c.bitsPerPixel);
        size_t storage = size_t(c.bytesPerLine) * size_t(c.height);
        // The pixel pointer is null exactly when there is nothing to store, as for 0 x 5 or 5 x 0.
        EXPECT_EQ(bitmap->pixels == nullptr, storage == 0);
        for (size_t i = 0; i < storage; ++i)
            ASSERT_EQ(bitmap->pixels[i], 0) << "byte " << i;
        hostDestroyBitmap(bitmap);
        EXPECT_EQ(hostLiveAllocations(), live);
    }
}

TEST_F(KernelTest, BytesPerLinePadsToFourBytes)
{
    struct Case {
        int32_t width, bitsPerPixel, bytes;
    };
    // 33 bits need 5 bytes, padded to 8. At 1 bit INT32_MAX pixels give 268435456 bytes, though
    // adding 7 to that width would already overflow 32 bits. At 8 bits the padded length no longer
    // fits, hence -1.
    const Case cases[] = {
        {0, 1, 0}, {1, 1, 4}, {31, 1, 4}, {32, 1, 4}, {33, 1, 8},
        {4, 8, 4}, {5, 8, 8}, {INT32_MAX, 1, 268435456}, {INT32_MAX, 8, -1},
        {-1, 1, -1}, {8, 0, -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(hostBytesPerLine(c.width, c.bitsPerPixel), c.bytes) << c.width << " x " << c.bitsPerPixel;
}

TEST_F(KernelTest, NewBitmapsHaveTheirDefaultPaletteAndDistinctFirstFields)
{
    HostBitmap* bilevel = hostCreateBitmap(4, 4, 1);
    HostBitmap* grey = hostCreateBitmap(4, 4, 8);
    ASSERT_NE(bilevel, nullptr);
    ASSERT_NE(grey, nullptr);
    EXPECT_EQ(bilevel->paletteCount, 2);
    // In a new 1-bit bitmap bit 0 is white and bit 1 is black.
    const uint8_t white[4] = {255, 255, 255, 0}, black[4] = {0, 0, 0, 0};
    EXPECT_EQ(std::memcmp(bilevel->palette[0], white, 4), 0);
    EXPECT_EQ(std::memcmp(bilevel->palette[1], black, 4), 0);
    EXPECT_EQ(grey->paletteCount, 256);
    // The grey palette maps each value to the same level; the two ends and one value between are
    // sampled.
    for (int i : {0, 77, 255}) {
        const uint8_t level[4] = {uint8_t(i), uint8_t(i), uint8_t(i), 0};
        EXPECT_EQ(std::memcmp(grey->palette[i], level, 4), 0) << i;
    }
    // kernelSetRowOrder compares this field with a value from its caller, so two bitmaps must
    // differ here for a mix-up to be noticed.
    EXPECT_NE(ReadField(bilevel, BITMAP_FIRST_FIELD), ReadField(grey, BITMAP_FIRST_FIELD));
    hostDestroyBitmap(bilevel);
    hostDestroyBitmap(grey);
    hostDestroyBitmap(nullptr);  // harmless
}

TEST_F(KernelTest, ResizeReplacesStorageOrLeavesTheBitmapAlone)
{
    HostBitmap* bitmap = hostCreateBitmap(8, 2, 1);
    ASSERT_NE(bitmap, nullptr);
    int32_t live = hostLiveAllocations();
    bitmap->pixels[0] = 0xFF;
    // 40 pixels take 5 bytes, padded to 8, and three such rows make the 24 bytes checked below.
    // The 0xFF written before must not survive in them.
    ASSERT_EQ(hostResizeBitmap(bitmap, 40, 3), 1);
    EXPECT_EQ(bitmap->width, 40);
    EXPECT_EQ(bitmap->height, 3);
    EXPECT_EQ(bitmap->bytesPerLine, 8);
    EXPECT_EQ(bitmap->bitsPerPixel, 1);
    for (int i = 0; i < 24; ++i)
        ASSERT_EQ(bitmap->pixels[i], 0) << i;
    // The new storage takes the place of the old, so the bitmap still counts once.
    EXPECT_EQ(hostLiveAllocations(), live);

    // The refusals come after a successful resize, so the checks that follow can tell a bitmap
    // left alone from one changed halfway.
    EXPECT_EQ(hostResizeBitmap(bitmap, -1, 3), -1);
    EXPECT_EQ(hostResizeBitmap(bitmap, 3, -1), -1);
    EXPECT_EQ(hostResizeBitmap(bitmap, 0x7FFFFF00, 16), -1);
    EXPECT_EQ(hostResizeBitmap(nullptr, 1, 1), -1);
    EXPECT_EQ(bitmap->width, 40);
    EXPECT_EQ(bitmap->height, 3);
    EXPECT_NE(bitmap->pixels, nullptr);
    hostDestroyBitmap(bitmap);
}

// A 1-bit bitmap whose storage rows are filled with their storage index + 1.
HostBitmap* NumberedBitmap(int32_t height, int32_t rowOrder)
{
    HostBitmap* bitmap = hostCreateBitmap(16, height, 1);
    // Filling goes by storage index, which ignores the row order. With height 3 and row order 2,
    // row 0 is storage row 2 and holds 3.
    for (int32_t i = 0; i < height; ++i)
        std::memset(hostBitmapStorageRow(bitmap, i), i + 1, size_t(bitmap->bytesPerLine));
    bitmap->rowOrder = rowOrder;
    // The caller owns the bitmap and must destroy it.
    return bitmap;
}

TEST_F(KernelTest, RowAccessorsHonourRowOrder)
{
    HostBitmap* bottomUp = NumberedBitmap(3, 2);
    // These compare addresses, not contents: both accessors have to give the same memory, not a
    // copy.
    EXPECT_EQ(hostBitmapRow(bottomUp, 0), hostBitmapStorageRow(bottomUp, 2));
    EXPECT_EQ(hostBitmapRow(bottomUp, 2), hostBitmapStorageRow(bottomUp, 0));
    // The row order is read at each access, so a change takes effect without touching the storage.
    bottomUp->rowOrder = 1;
    EXPECT_EQ(hostBitmapRow(bottomUp, 0), hostBitmapStorageRow(bottomUp, 0));
    for (int32_t bad : {-1, 3}) {
        EXPECT_EQ(hostBitmapRow(bottomUp, bad), nullptr);
        EXPECT_EQ(hostBitmapStorageRow(bottomUp, bad), nullptr);
    }
    EXPECT_EQ(hostBitmapRow(nullptr, 0), nullptr);
    hostDestroyBitmap(bottomUp);
}

TEST_F(KernelTest, SetPaletteCopiesUpTo256Entries)
{
    HostBitmap* bitmap = hostCreateBitmap(4, 4, 8);
    // 300 entries of 4 bytes, more than a palette can take, so the case over the limit still has
    // real data behind it.
    std::vector<uint8_t> entries(300 * 4);
    for (size_t i = 0; i < entries.size(); ++i)
        entries[i] = uint8_t(i * 7 + 3);

    struct Case {
        const char* what;
        void* bitmap;
        const void* entries;
        int32_t count;
        int32_t result;
        int32_t paletteCount;  // afterwards
    };
    const Case cases[] = {
        {"three entries", bitmap, entries.data(), 3, 1, 3},
        {"more than 256", bitmap, entries.data(), 300, 1, 256},
        {"none", bitmap, nullptr, 0, 1, 0},
        {"null bitmap", nullptr, entries.data(), 2, -1, 0},
        {"negative count", bitmap, entries.data(), -1, -1, 0},
        {"null entries", bitmap, nullptr, 2, -1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Filler shows where the copying stopped: after three entries, entry 3 must still start
        // with 0xEE.
        std::memset(bitmap->palette, 0xEE, sizeof bitmap->palette);
        // Set to 0 before each call, which is why the refused cases expect 0 afterwards.
        bitmap->paletteCount = 0;
        EXPECT_EQ(kernelSetPalette(c.bitmap, c.entries, c.count), c.result);
        EXPECT_EQ(bitmap->paletteCount, c.paletteCount);
        if (c.paletteCount > 0) {
            EXPECT_EQ(std::memcmp(bitmap->palette, entries.data(), size_t(c.paletteCount) * 4), 0);
        }
        // With 256 entries copied there is no entry after the last to look at.
        if (c.paletteCount < 256) {
            EXPECT_EQ(bitmap->palette[c.paletteCount][0], 0xEE);
        }
    }
    hostDestroyBitmap(bitmap);
}

TEST_F(KernelTest, RowAccessNests)
{
    HostBitmap* bitmap = hostCreateBitmap(4, 4, 1);
    EXPECT_EQ(kernelBeginRowAccess(bitmap), 1);
    EXPECT_EQ(kernelBeginRowAccess(bitmap), 1);
    // Each begin adds one level, and each needs an end of its own.
    EXPECT_EQ(bitmap->rowAccessDepth, 2);
    EXPECT_EQ(kernelEndRowAccess(bitmap), 1);
    EXPECT_EQ(kernelEndRowAccess(bitmap), 1);
    EXPECT_EQ(bitmap->rowAccessDepth, 0);
    // Refused, and the depth stays at 0. Going to -1 would make the next begin look like no access
    // at all.
    EXPECT_EQ(kernelEndRowAccess(bitmap), -1);  // no matching begin
    EXPECT_EQ(bitmap->rowAccessDepth, 0);
    EXPECT_EQ(kernelBeginRowAccess(nullptr), -1);
    EXPECT_EQ(kernelEndRowAccess(nullptr), -1);
    hostDestroyBitmap(bitmap);
}

TEST_F(KernelTest, GetRowCopiesOneRowInRowOrderTerms)
{
    HostBitmap* bitmap = NumberedBitmap(3, 2);  // row 0 is storage row 2, filled with 3
    ASSERT_EQ(bitmap->bytesPerLine, 4);
    struct Case {
        const char* what;
        void* bitmap;
        bool nullBuffer;
        int32_t row;
        int32_t bytes;
        int32_t result;
        int32_t copied;   // bytes overwritten in the buffer
        uint8_t value;    // what they hold
    };
    // The copy is cut to the 4 bytes of a line, so asking for 12 still succeeds and writes 4. A
    // count of 0 also succeeds, while a row outside the bitmap or a negative count is refused with
    // nothing written.
    const Case cases[] = {
        {"top row of bottom-up storage", bitmap, false, 0, 4, 1, 4, 3},
        {"bottom row", bitmap, false, 2, 4, 1, 4, 1},
        {"fewer bytes than a row", bitmap, false, 1, 2, 1, 2, 2},
        {"more bytes than a row", bitmap, false, 1, 12, 1, 4, 2},
        {"no bytes", bitmap, false, 1, 0, 1, 0, 0},
        {"row -1", bitmap, false, -1, 4, -1, 0, 0},
        {"row past the bottom", bitmap, false, 3, 4, -1, 0, 0},
        {"negative byte count", bitmap, false, 0, -1, -1, 0, 0},
        {"null buffer", bitmap, true, 0, 4, -1, 0, 0},
        {"null bitmap", nullptr, false, 0, 4, -1, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        uint8_t buffer[16];
        std::memset(buffer, 0xCC, sizeof buffer);
        EXPECT_EQ(kernelGetRow(c.bitmap, c.nullBuffer ? nullptr : buffer, c.row, c.bytes), c.result);
        // All 16 bytes are checked, so a write beyond the copied part is caught as well.
        for (int32_t i = 0; i < 16; ++i)
            ASSERT_EQ(buffer[i], i < c.copied ? c.value : 0xCC) << "byte " << i;
    }
    hostDestroyBitmap(bitmap);
}

TEST_F(KernelTest, SetRowOrderBringsStorageTopDown)
{
    struct Case {
        const char* what;
        int32_t height;
        int32_t code;
        bool reversed;
    };
    // Only code 2 means bottom-up. Codes 0 and 5 are taken as top-down already: the rows stay put
    // and just the code becomes 1. An odd height has a middle row that keeps its place, and a
    // single row has nothing to swap.
    const Case cases[] = {
        {"bottom-up, odd height", 3, 2, true},
        {"bottom-up, even height", 4, 2, true},
        {"bottom-up, one row", 1, 2, false},
        {"already top-down", 3, 1, false},
        {"code 0", 3, 0, false},
        {"code 5", 3, 5, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HostBitmap* bitmap = NumberedBitmap(c.height, c.code);
        // What a reader sees from top to bottom before the call; it has to be the storage order
        // afterwards.
        std::vector<uint8_t> topDown;
        for (int32_t row = 0; row < c.height; ++row)
            topDown.push_back(hostBitmapRow(bitmap, row)[0]);
        EXPECT_EQ(kernelSetRowOrder(0, bitmap, ReadField(bitmap, BITMAP_FIRST_FIELD), 1), 1);
        EXPECT_EQ(ReadSignedField(bitmap, BITMAP_ROW_ORDER), 1);
        for (int32_t i = 0; i < c.height; ++i) {
            // Storage now holds the rows as they were seen top-down, whole rows moved.
            uint8_t expected = uint8_t(c.reversed ? c.height - i : i + 1);
            EXPECT_EQ(hostBitmapStorageRow(bitmap, i)[0], topDown[size_t(i)]) << "row " << i;
            // Byte 3 is the last of a 4-byte line and byte 0 the first, so together they show that
            // the whole line moved. For height 3 the reversed rows hold 3, 2, 1.
            EXPECT_EQ(hostBitmapStorageRow(bitmap, i)[3], expected) << "row " << i;
        }
        hostDestroyBitmap(bitmap);
    }
}

TEST_F(KernelTest, SetRowOrderRefusesAMismatchOrAnotherCode)
{
    HostBitmap* bitmap = NumberedBitmap(2, 2);
    uint32_t first = ReadField(bitmap, BITMAP_FIRST_FIELD);
    // The value passed has to equal the bitmap's first field; one off is enough for a refusal.
    EXPECT_EQ(kernelSetRowOrder(0, bitmap, first + 1, 1), -1);
    // Top-down, code 1, is the only order that can be asked for, even though this bitmap already
    // has order 2.
    EXPECT_EQ(kernelSetRowOrder(0, bitmap, first, 2), -1);
    EXPECT_EQ(kernelSetRowOrder(0, nullptr, first, 1), -1);
    EXPECT_EQ(bitmap->rowOrder, 2);
    EXPECT_EQ(hostBitmapStorageRow(bitmap, 0)[0], 1);
    hostDestroyBitmap(bitmap);
}

// ---------------------------------------------------------------- fault plan

TEST_F(KernelTest, FaultPlanFailsTheNthCallOnly)
{
    std::string path = dir.File("nth");
    WriteWholeFile(path, Bytes("abcdef"));
    int32_t handle = kernelOpen(path.c_str(), 0, 0x100);
    ASSERT_GE(handle, 0);
    // The file is opened before the plan is set, and the rule names reads only, so the open plays
    // no part in it.
    hostSetFaultPlan({{ORDINAL_READ, 2, FAULT_FAIL, 0, false}});
    char buffer[2];
    EXPECT_EQ(kernelRead(handle, buffer, 2), 2);
    EXPECT_EQ(kernelRead(handle, buffer, 2), -1);
    EXPECT_EQ(kernelRead(handle, buffer, 2), 2);
    EXPECT_EQ(std::string(buffer, 2), "cd");  // the failed call read nothing
    // The failed call counts as well; otherwise a rule for call 3 would hit the fourth.
    EXPECT_EQ(hostCallCount(ORDINAL_READ), 3);
    EXPECT_EQ(hostCallCount(ORDINAL_SEEK), 0);

    hostSetFaultPlan({{ORDINAL_READ, 1, FAULT_FAIL, 0, false}});  // counts restart
    EXPECT_EQ(hostCallCount(ORDINAL_READ), 0);
    EXPECT_EQ(kernelRead(handle, buffer, 2), -1);
    hostClearFaultPlan();
    EXPECT_EQ(hostCallCount(ORDINAL_READ), 0);
    // The remaining "ef" is still there, because the second failed read did not move the position
    // either.
    EXPECT_EQ(kernelRead(handle, buffer, 2), 2);
    EXPECT_EQ(kernelClose(handle), 0);
}

// Every kernel service fails with the rule's value, and does none of its work.
TEST_F(KernelTest, EveryServiceHonoursAFailRuleWithAValue)
{
    std::string path = dir.File("fail");
    WriteWholeFile(path, Bytes("abcdef"));
    int32_t handle = kernelOpen(path.c_str(), 2, 0x80);
    ASSERT_GE(handle, 0);
    HostBitmap* bitmap = NumberedBitmap(2, 2);
    uint32_t first = ReadField(bitmap, BITMAP_FIRST_FIELD);
    uint8_t entries[8] = {1, 2, 3, 0, 4, 5, 6, 0};
    uint8_t buffer[8] = {};
    struct Case {
        int32_t service;
        std::function<int32_t()> call;
    };
    // Allocation, free and close have tests of their own: the first returns a pointer, and the
    // other two release even when told to fail.
    const Case cases[] = {
        {ORDINAL_OPEN, [&] { return kernelOpen(path.c_str(), 0, 0x100); }},
        {ORDINAL_READ, [&] { return kernelRead(handle, buffer, 2); }},
        {ORDINAL_SEEK, [&] { return kernelSeek(handle, 0, 2); }},
        {ORDINAL_WRITE, [&] { return kernelWrite(handle, "zz", 2); }},
        {ORDINAL_SET_PALETTE, [&] { return kernelSetPalette(bitmap, entries, 2); }},
        {ORDINAL_BEGIN_ROW_ACCESS, [&] { return kernelBeginRowAccess(bitmap); }},
        {ORDINAL_GET_ROW, [&] { return kernelGetRow(bitmap, buffer, 0, 4); }},
        {ORDINAL_END_ROW_ACCESS, [&] { return kernelEndRowAccess(bitmap); }},
        {ORDINAL_SET_ROW_ORDER, [&] { return kernelSetRowOrder(0, bitmap, first, 1); }},
    };
    int32_t live = hostLiveHandles();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.service);
        // Setting a plan restarts the counts, so each of the two calls is number 1 for its own
        // rule: the first gives the rule's value, the second the default -1.
        hostSetFaultPlan({{c.service, 1, FAULT_FAIL, -77, true}});
        EXPECT_EQ(c.call(), -77);
        hostSetFaultPlan({{c.service, 1, FAULT_FAIL, 0, false}});
        EXPECT_EQ(c.call(), -1);
    }
    hostClearFaultPlan();
    // The open that was told to fail must not have left a handle behind.
    EXPECT_EQ(hostLiveHandles(), live);
    EXPECT_EQ(kernelSeek(handle, 0, 1), 0);            // no read, seek or write happened
    EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 8), std::vector<uint8_t>(8, 0));
    // The default palette is untouched: had the entries been copied, the first byte would be 1 and
    // not 255.
    EXPECT_EQ(bitmap->paletteCount, 2);
    EXPECT_EQ(bitmap->palette[0][0], 255);
    EXPECT_EQ(bitmap->rowAccessDepth, 0);
    EXPECT_EQ(bitmap->rowOrder, 2);
    EXPECT_EQ(ReadWholeFile(path), Bytes("abcdef"));
    EXPECT_EQ(kernelClose(handle), 0);
    hostDestroyBitmap(bitmap);
}

TEST_F(KernelTest, FailedAllocationGivesNullAndCountsNothing)
{
    int32_t live = hostLiveAllocations();
    // The rule's 1234 must not come back as if it were an address, so the result is null with and
    // without the has-value flag.
    for (bool hasValue : {false, true}) {
        hostSetFaultPlan({{ORDINAL_ALLOC, 2, FAULT_FAIL, 1234, hasValue}});
        void* first = kernelAlloc(16);
        // The rule names the second allocation, so this one has to succeed and is the only one
        // counted.
        EXPECT_NE(first, nullptr);
        EXPECT_EQ(kernelAlloc(16), nullptr);
        EXPECT_EQ(hostLiveAllocations(), live + 1);
        EXPECT_EQ(kernelFree(first), 1);
        EXPECT_EQ(hostLiveAllocations(), live);
    }
}

// Close and release still give the resource back when told to fail: their
// callers ignore the result, so a leak reported then would not be theirs.
TEST_F(KernelTest, FailedCloseAndFreeStillRelease)
{
    std::string path = dir.File("close");
    WriteWholeFile(path, Bytes("x"));
    int32_t handles = hostLiveHandles();
    int32_t allocations = hostLiveAllocations();
    int32_t handle = kernelOpen(path.c_str(), 0, 0x100);
    void* block = kernelAlloc(8);
    ASSERT_GE(handle, 0);
    ASSERT_NE(block, nullptr);
    // Rules for different services sit in one plan, and each service counts its own calls.
    hostSetFaultPlan({{ORDINAL_CLOSE, 1, FAULT_FAIL, 0, false}, {ORDINAL_FREE, 1, FAULT_FAIL, -3, true}});
    EXPECT_EQ(kernelClose(handle), -1);
    EXPECT_EQ(kernelFree(block), -3);
    EXPECT_EQ(hostLiveHandles(), handles);
    EXPECT_EQ(hostLiveAllocations(), allocations);
    // Asks the system itself: the descriptor is closed, not just taken off the live count.
    EXPECT_EQ(fcntl(handle, F_GETFD), -1);
}

TEST_F(KernelTest, ShortRuleTransfersFewerBytes)
{
    std::string path = dir.File("short");
    int32_t handle = kernelOpen(path.c_str(), 0x302, 0x180);
    ASSERT_GE(handle, 0);
    struct Case {
        int32_t service;
        // Bytes taken off the requested count, never below 0: 3 off 10 gives 7, and 25 off 10
        // gives 0.
        int32_t shortBy;
        int32_t count;
        int32_t result;
    };
    const Case writes[] = {
        {ORDINAL_WRITE, 3, 10, 7},
        {ORDINAL_WRITE, 10, 10, 0},
        {ORDINAL_WRITE, 25, 10, 0},
        {ORDINAL_WRITE, 0, 10, 10},
    };
    // Adds up to 7 + 0 + 0 + 10 = 17, the length the seek to the end must report.
    int32_t written = 0;
    for (const Case& c : writes) {
        hostSetFaultPlan({{c.service, 1, FAULT_SHORT, c.shortBy, false}});
        EXPECT_EQ(kernelWrite(handle, "0123456789", c.count), c.result) << c.shortBy;
        written += c.result;
    }
    hostClearFaultPlan();
    EXPECT_EQ(kernelSeek(handle, 0, 2), written);
    // "0123456" from the shortened write, followed directly by the full ten digits: a short write
    // moves the position only by what it wrote.
    EXPECT_EQ(ReadWholeFile(path), Bytes("01234560123456789"));

    const Case reads[] = {
        {ORDINAL_READ, 4, 6, 2},
        {ORDINAL_READ, 9, 6, 0},
        {ORDINAL_READ, 0, 6, 6},
    };
    ASSERT_EQ(kernelSeek(handle, 0, 0), 0);
    int32_t position = 0;
    for (const Case& c : reads) {
        hostSetFaultPlan({{c.service, 1, FAULT_SHORT, c.shortBy, false}});
        char buffer[8] = {};
        EXPECT_EQ(kernelRead(handle, buffer, c.count), c.result) << c.shortBy;
        position += c.result;
        // The position moves by the bytes delivered, not by those asked for: 2, still 2, then 8.
        EXPECT_EQ(kernelSeek(handle, 0, 1), position);
    }
    hostClearFaultPlan();
    EXPECT_EQ(kernelClose(handle), 0);
}

TEST_F(KernelTest, CheckFaultServesOtherServiceIds)
{
    hostSetFaultPlan({{SERVICE_DECOMPRESS, 2, FAULT_FAIL, -9, true}, {SERVICE_SAVE_ROW, 1, FAULT_SHORT, 4, false}});
    // Each check counts as one call of that service and returns the rule for that call number, or
    // null when no rule applies. That is how services outside the kernel take part in the plan.
    EXPECT_EQ(hostCheckFault(SERVICE_DECOMPRESS), nullptr);
    const FaultRule* rule = hostCheckFault(SERVICE_DECOMPRESS);
    ASSERT_NE(rule, nullptr);
    EXPECT_EQ(rule->value, -9);
    EXPECT_EQ(hostCheckFault(SERVICE_DECOMPRESS), nullptr);
    rule = hostCheckFault(SERVICE_SAVE_ROW);
    ASSERT_NE(rule, nullptr);
    EXPECT_EQ(rule->kind, FAULT_SHORT);
    // Checks that found no rule are counted too.
    EXPECT_EQ(hostCallCount(SERVICE_DECOMPRESS), 3);
    EXPECT_EQ(hostCheckFault(70000), nullptr);  // an id outside the usual range is counted too
    EXPECT_EQ(hostCallCount(70000), 1);
    hostClearFaultPlan();
    EXPECT_EQ(hostCheckFault(SERVICE_DECOMPRESS), nullptr);
}

// ---------------------------------------------------------------- call log

TEST_F(KernelTest, CallLogRecordsServicesArgumentsAndResults)
{
    std::string path = dir.File("log");
    WriteWholeFile(path, Bytes("abc"));
    HostBitmap* bitmap = hostCreateBitmap(8, 1, 1);
    hostEnableCallLog(true);
    int32_t handle = kernelOpen(path.c_str(), 0, 0x100);
    char buffer[4];
    kernelRead(handle, buffer, 4);
    kernelSeek(handle, 1, 0);
    kernelClose(handle);
    void* block = kernelAlloc(24);
    kernelFree(block);
    // Row 5 does not exist, so this call is refused; it must still be logged, with the result -1.
    kernelGetRow(bitmap, buffer, 5, 1);
    kernelSetRowOrder(0, bitmap, bitmap->firstField, 1);
    // Adds an entry by hand, the way a service outside the kernel would; arguments and result are
    // recorded as given.
    hostLogCall(SERVICE_ROW_CALLBACK, {7, 8}, 9);
    std::vector<CallRecord> log = hostTakeCallLog();
    hostEnableCallLog(false);

    // Arguments are logged as unsigned 32-bit values, pointers as their addresses. The path string
    // is not changed in between, so its address is still the one that was logged.
    uint32_t h = uint32_t(handle), b = PointerValue(bitmap), buf = PointerValue(buffer);
    struct Expected {
        int32_t service;
        std::vector<uint32_t> args;
        int32_t result;
    };
    const Expected expected[] = {
        {ORDINAL_OPEN, {PointerValue(path.c_str()), 0, 0x100}, handle},
        {ORDINAL_READ, {h, buf, 4}, 3},
        {ORDINAL_SEEK, {h, 1, 0}, 1},
        {ORDINAL_CLOSE, {h}, 0},
        {ORDINAL_ALLOC, {24}, int32_t(PointerValue(block))},
        {ORDINAL_FREE, {PointerValue(block)}, 1},
        {ORDINAL_GET_ROW, {b, buf, 5, 1}, -1},
        {ORDINAL_SET_ROW_ORDER, {0, b, bitmap->firstField, 1}, 1},
        {SERVICE_ROW_CALLBACK, {7, 8}, 9},
    };
    // The alloc entry carries the block's address as a signed result, and the two bitmap services
    // appear in the order called.
    ASSERT_EQ(log.size(), std::size(expected));
    for (size_t i = 0; i < log.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(log[i].service, expected[i].service);
        EXPECT_EQ(log[i].args, expected[i].args);
        EXPECT_EQ(log[i].result, expected[i].result);
    }
    EXPECT_TRUE(hostTakeCallLog().empty());  // taking empties it
    hostDestroyBitmap(bitmap);
}

TEST_F(KernelTest, CallLogIsOffUntilEnabledAndStartsEmpty)
{
    EXPECT_FALSE(hostCallLogOn());
    // Two calls made while logging is off; they must leave no trace.
    kernelFree(kernelAlloc(1));
    EXPECT_TRUE(hostTakeCallLog().empty());
    hostEnableCallLog(true);
    EXPECT_TRUE(hostCallLogOn());
    kernelFree(kernelAlloc(1));
    // Drops the alloc and free recorded just above, which is why only one entry is expected at the
    // end.
    hostEnableCallLog(true);  // enabling again starts afresh
    kernelFree(nullptr);
    hostEnableCallLog(false);
    kernelFree(nullptr);
    // Switching the log off keeps what it holds: the null free made while it was on is still
    // there, and the one made after is not.
    std::vector<CallRecord> log = hostTakeCallLog();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].service, ORDINAL_FREE);
    EXPECT_EQ(log[0].args, std::vector<uint32_t>{0});
    EXPECT_EQ(log[0].result, -1);
}

// ---------------------------------------------------------------- threads

TEST_F(KernelTest, ServicesCountCorrectlyFromManyThreads)
{
    std::string path = dir.File("threads");
    WriteWholeFile(path, Bytes("0123456789"));
    int32_t handles = hostLiveHandles();
    int32_t allocations = hostLiveAllocations();
    constexpr int THREADS = 8;
    constexpr int ROUNDS = 200;
    hostSetFaultPlan({});  // restart the counts
    hostEnableCallLog(true);
    std::vector<std::thread> threads;
    // One slot per thread, so the threads never write to the same element and need no lock here.
    std::vector<int> failures(THREADS, 0);
    for (int t = 0; t < THREADS; ++t) {
        // t is captured by value because the loop changes it while the threads run. The rest is
        // captured by reference, which holds because all threads are joined before the function
        // returns.
        threads.emplace_back([&, t] {
            for (int i = 0; i < ROUNDS; ++i) {
                int32_t handle = kernelOpen(path.c_str(), 0, 0x100);
                void* block = kernelAlloc(64);
                HostBitmap* bitmap = hostCreateBitmap(8, 8, 1);
                char buffer[10];
                // A failure is only noted, and the round still releases what it got; the counts
                // are compared after the join.
                if (handle < 0 || !block || !bitmap || kernelRead(handle, buffer, 10) != 10)
                    ++failures[size_t(t)];
                kernelClose(handle);
                kernelFree(block);
                hostDestroyBitmap(bitmap);
            }
        });
    }
    // The failures, the counts and the log are final only once every thread has ended.
    for (std::thread& thread : threads)
        thread.join();
    hostEnableCallLog(false);
    EXPECT_EQ(failures, std::vector<int>(THREADS, 0));
    EXPECT_EQ(hostLiveHandles(), handles);
    EXPECT_EQ(hostLiveAllocations(), allocations);
    EXPECT_EQ(hostCallCount(ORDINAL_OPEN), THREADS * ROUNDS);
    // Destroying a bitmap does not count as a call of the free service, so there is one free per
    // round: 8 * 200 = 1600.
    EXPECT_EQ(hostCallCount(ORDINAL_FREE), THREADS * ROUNDS);
    // Five logged calls a round, open, alloc, read, close and free, make 8000 entries. Creating
    // and destroying bitmaps adds none.
    EXPECT_EQ(hostTakeCallLog().size(), size_t(THREADS * ROUNDS * 5));
}

}  // namespace
