// The run-length encoder: the runs of single rows, the run buffer and its
// writes, and agreement with a literal pixel-by-pixel reference.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>

#include <climits>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "filter/abi/host_records.h"
#include "filter/abi/kernel_services.h"
#include "filter/abi/record_fields.h"
#include "filter/abi/result_codes.h"
#include "host/kernel/test_support.h"
#include "host/platform/save_services.h"
#include "filter/save/run_length_writer.h"
#include "filter/save/save_context.h"
#include "tests/support/files.h"
#include "tests/support/fsave.h"
#include "tests/support/reference_codec.h"

namespace {

using Runs = std::vector<uint16_t>;

// A writer that runs away must fail with a short write, not fill the disk.
const bool fileSizesCapped = CapFileSizes();

// Row bytes placed so that their last byte is the last readable byte before an
// inaccessible page: reading past (width + 7) div 8 bytes crashes the test.
class GuardedRow {
public:
    // Maps 64 pages and makes the last one inaccessible. If the mapping fails, base_ stays null,
    // and Place then refuses every row, so the tests report a failure instead of running
    // unguarded.
    GuardedRow()
    {
        page_ = size_t(sysconf(_SC_PAGESIZE));
        size_ = page_ * 64;  // room for rows of up to 64 pages less one
        void* at = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        base_ = at == MAP_FAILED ? nullptr : static_cast<uint8_t*>(at);
        // Protection works on whole pages, so the guard is the final page of the mapping. With
        // 4096-byte pages that leaves 258048 usable bytes, well above the 25000 of the widest test
        // row, 200000 pixels.
        if (base_)
            mprotect(base_ + size_ - page_, page_, PROT_NONE);
    }
    ~GuardedRow()
    {
        if (base_)
            munmap(base_, size_);
    }
    // The destructor unmaps base_, so a copy would unmap the same range a second time.
    GuardedRow(const GuardedRow&) = delete;
    GuardedRow& operator=(const GuardedRow&) = delete;

    // Copies the bytes so that they end at the guard page; null when they do not fit.
    uint8_t* Place(const std::vector<uint8_t>& bytes)
    {
        // The base check comes first. The limit excludes the guard page, since copying into it
        // would crash the test before the encoder ran.
        if (!base_ || bytes.size() > size_ - page_)
            return nullptr;
        // The end is fixed and the start moves with the length, so rows of different byte counts
        // also begin at different alignments. A new row overwrites the end of the previous one.
        uint8_t* at = base_ + size_ - page_ - bytes.size();
        std::memcpy(at, bytes.data(), bytes.size());
        return at;
    }

private:
    size_t page_ = 0;
    size_t size_ = 0;
    uint8_t* base_ = nullptr;
};

// Rounds up to whole bytes: 20 pixels give 27 / 8 = 3. Widening to size_t before adding 7 keeps
// the largest widths from overflowing, and a width of zero or less gives 0 instead of a huge
// unsigned value.
size_t RowBytes(int32_t width)
{
    return width > 0 ? (size_t(width) + 7) / 8 : 0;
}

// An encoder set up as BeginSave leaves it: a request whose source bitmap has
// the given width, a run buffer, and a file that receives the buffer's writes.
class EncoderRig {
public:
    // The request is given the address of bitmap_ and the context points into request_ and runs_,
    // so the bitmap is filled in first and runs_ must not be resized afterwards. Opening the file
    // can fail, which is why tests check Ready() before encoding.
    explicit EncoderRig(int32_t width, int32_t startColour = 0, int32_t height = 1)
    {
        std::memset(bitmap_, 0, sizeof bitmap_);
        WriteField(bitmap_, BITMAP_WIDTH, uint32_t(width));
        WriteField(bitmap_, BITMAP_HEIGHT, uint32_t(height));
        WriteField(bitmap_, BITMAP_ROW_ORDER, 1);
        path_ = dir_.File("runs");
        request_ = hostMakeSaveRequest(path_.c_str(), reinterpret_cast<HostBitmap*>(bitmap_),
                                       FORMAT_RUN_LENGTH);
        handle_ = kernelOpen(path_.c_str(), 0x302, 0x180);
        // The eight extra entries are a tripwire: an encoder that stores a run before checking for
        // a full buffer changes one of these markers, which BufferTailUntouched then finds.
        runs_.assign(RUN_BUFFER_ENTRIES + 8, 0xBEEF);  // entries past the buffer must stay
        context = SaveContext{};
        context.fileHandle = handle_;
        context.request = request_.bytes;
        context.runBuffer = runs_.data();
        // The colour that a row's first run counts. A row whose first pixel has the other colour
        // therefore begins with a run of 0.
        context.startColour = startColour;
    }
    ~EncoderRig()
    {
        // Runs before the members are destroyed, so the file is closed while dir_ still exists. A
        // negative handle means the open failed and there is nothing to close.
        if (handle_ >= 0)
            kernelClose(handle_);
    }
    // A copied context would still point at the first rig's buffer and request, and both
    // destructors would close the same handle.
    EncoderRig(const EncoderRig&) = delete;
    EncoderRig& operator=(const EncoderRig&) = delete;

    bool Ready() const { return handle_ >= 0; }
    const void* Request() const { return request_.bytes; }

    // Encodes one row held in guarded memory.
    int32_t Encode(const std::vector<uint8_t>& row)
    {
        // An empty row is passed as a null pointer, so an encoder that reads even one byte of a
        // row without pixels crashes.
        context.rowBuffer = row.empty() ? nullptr : guarded_.Place(row);
        // The row did not fit or the mapping failed. The value differs from the result codes the
        // tests expect, so the caller's comparison fails without the encoder being run.
        if (!row.empty() && !context.rowBuffer)
            return INT32_MIN;
        return EncodeRow(request_.bytes, &context);
    }

    // The runs written to the file so far.
    Runs Written() const
    {
        std::vector<uint8_t> bytes = ReadWholeFile(path_);
        Runs runs;
        // Runs are stored low byte first: the bytes FF FF 00 00 01 00 read back as 65535, 0, 1.
        // Testing i + 1 against the size handles an empty file without wrapping below zero.
        for (size_t i = 0; i + 1 < bytes.size(); i += 2)
            runs.push_back(uint16_t(bytes[i] | bytes[i + 1] << 8));
        return runs;
    }

    // Written runs followed by those still in the buffer.
    Runs All() const
    {
        // The file comes first because a full buffer is written before later runs reuse it from
        // entry 0. The first runCount entries are the ones still waiting; anything after them is
        // left over from earlier use.
        Runs runs = Written();
        runs.insert(runs.end(), runs_.begin(), runs_.begin() + context.runCount);
        return runs;
    }

    // Checks the marker entries placed after the buffer's end by the constructor.
    bool BufferTailUntouched() const
    {
        for (size_t i = RUN_BUFFER_ENTRIES; i < runs_.size(); ++i)
            if (runs_[i] != 0xBEEF)
                return false;
        return true;
    }

    // Public so that tests can preset runCount and the buffer contents, and so choose where in a
    // row the buffer fills.
    SaveContext context;

private:
    ScratchDir dir_;
    std::string path_;
    int32_t handle_ = -1;
    alignas(4) uint8_t bitmap_[0x40];
    SaveRequestRecord request_;
    Runs runs_;
    GuardedRow guarded_;
};

// Runs of one row by the literal reference, pixel by pixel.
Runs Reference(const std::vector<uint8_t>& row, int32_t width, int32_t startColour)
{
    return ReferenceEncodeRow(row.data(), width, startColour);
}

// Uses a fresh rig, so runs from one row cannot affect another. The checks are EXPECT because
// gtest's ASSERT macros cannot be used in a function that returns a value. If the file cannot be
// opened, the single run 0xDEAD makes the caller's comparison fail.
Runs EncodeOne(const std::vector<uint8_t>& row, int32_t width, int32_t startColour)
{
    EncoderRig rig(width, startColour);
    if (!rig.Ready())
        return {0xDEAD};
    int32_t result = rig.Encode(row);
    EXPECT_EQ(result, RESULT_OK) << "width " << width;
    EXPECT_TRUE(rig.BufferTailUntouched());
    return rig.All();
}

// Runs alternate in colour, and a row both begins and ends with a run of the start colour, with 0
// standing in where that colour is absent. 0x1F 0x00 0x00 is 3 off, 5 on, 12 off: with start 0
// that is 3, 5, 12, and with start 1 it gains a 0 at both ends.
TEST(EncodeRow, WorkedRows)
{
    const struct {
        std::vector<uint8_t> row;
        Runs startZero;
        Runs startOne;
    } cases[] = {
        {{0x1F, 0x00, 0x00}, {3, 5, 12}, {0, 3, 5, 12, 0}},
        {{0xFF, 0xFF, 0xF0}, {0, 20, 0}, {20}},
        {{0x00, 0x00, 0x00}, {20}, {0, 20, 0}},
        {{0x80, 0x00, 0x10}, {0, 1, 18, 1, 0}, {1, 18, 1}},
        {{0x00, 0xFF, 0x00}, {8, 8, 4}, {0, 8, 8, 4, 0}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(EncodeOne(c.row, 20, 0), c.startZero) << "start 0, row " << int(c.row[0]);
        EXPECT_EQ(EncodeOne(c.row, 20, 1), c.startOne) << "start 1, row " << int(c.row[0]);
    }
}

// Edges at bit, byte and word positions. At width 20 the low four bits of the third byte lie past
// the row, so 0x0F there must give the same runs as 0x00. At width 1 just the top bit counts, so
// 0x7F is one off pixel.
TEST(EncodeRow, SmallRows)
{
    const struct {
        const char* name;
        std::vector<uint8_t> row;
        int32_t width;
        int32_t start;
        Runs runs;
    } cases[] = {
        {"bits after the last pixel", {0x1F, 0x00, 0x0F}, 20, 0, {3, 5, 12}},
        {"bits after the last pixel, start 1", {0x1F, 0x00, 0x0F}, 20, 1, {0, 3, 5, 12, 0}},
        {"bits after an on last pixel", {0xFF, 0xFF, 0xFF}, 20, 0, {0, 20, 0}},
        {"width 1, pixel 0, start 0", {0x00}, 1, 0, {1}},
        {"width 1, pixel 1, start 1", {0x80}, 1, 1, {1}},
        {"width 1, pixel 1, start 0", {0x80}, 1, 0, {0, 1, 0}},
        {"width 1, pixel 0, start 1", {0x00}, 1, 1, {0, 1, 0}},
        {"width 1, other bits set", {0x7F}, 1, 0, {1}},
        {"nine alternating from 0", {0x55, 0x00}, 9, 0, {1, 1, 1, 1, 1, 1, 1, 1, 1}},
        {"nine alternating from 1", {0xAA, 0x80}, 9, 0, {0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0}},
        {"change at a word boundary", {0, 0, 0, 0, 0x80}, 33, 0, {32, 1, 0}},
        {"change at the last pixel", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01}, 80, 0, {79, 1, 0}},
        {"on then off over words", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00}, 72, 0,
         {0, 48, 24}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(EncodeOne(c.row, c.width, c.start), c.runs) << c.name;
}

TEST(EncodeRow, RowsWithoutPixelsAreOneEmptyRunAndReadNothing)
{
    // Negative widths must be treated like zero, not converted to huge unsigned ones. INT32_MIN is
    // included because negating it or subtracting from it overflows.
    for (int32_t width : {0, -1, -65536, INT32_MIN}) {
        for (int32_t start : {0, 1}) {
            EncoderRig rig(width, start);
            ASSERT_TRUE(rig.Ready());
            EXPECT_EQ(rig.Encode({}), RESULT_OK);  // row buffer null
            EXPECT_EQ(rig.All(), (Runs{0})) << "width " << width << " start " << start;
        }
    }
}

// A run is 16 bits, so a longer stretch is cut into pieces of 65535 with a 0 of the other colour
// between them to keep the alternation. 200000 on pixels are 3 x 65535 + 3395. An exact multiple
// such as 131070 ends with its last full piece, with no extra 0, 1 or similar tail.
TEST(EncodeRow, LongStretchesAreSplitIntoRunsThatFit)
{
    const struct {
        int32_t width;
        uint8_t fill;
        int32_t start;
        Runs runs;
    } cases[] = {
        {65535, 0x00, 0, {65535}},
        {65535, 0xFF, 0, {0, 65535, 0}},
        {65536, 0x00, 0, {65535, 0, 1}},
        {65536, 0xFF, 1, {65535, 0, 1}},
        {65536, 0xFF, 0, {0, 65535, 0, 1, 0}},
        {70000, 0x00, 1, {0, 65535, 0, 4465, 0}},
        {131070, 0x00, 0, {65535, 0, 65535}},
        {131071, 0xFF, 1, {65535, 0, 65535, 0, 1}},
        {200000, 0xFF, 0, {0, 65535, 0, 65535, 0, 65535, 0, 3395, 0}},
    };
    for (const auto& c : cases) {
        // The fill also sets the spare bits of the last byte. At 65535 pixels one bit is left
        // over, and with 0xFF it is on but must not be counted.
        std::vector<uint8_t> row(RowBytes(c.width), c.fill);
        EXPECT_EQ(EncodeOne(row, c.width, c.start), c.runs) << "width " << c.width;
    }
}

// Rows of random pixels of every kind the encoder scans differently: noise
// (runs of 1 or 2), short runs, long runs across words, and sparse dots.
std::vector<uint8_t> RandomRow(int32_t width, std::mt19937& random, int kind)
{
    std::vector<uint8_t> row(RowBytes(width), 0);
    int32_t x = 0;
    int colour = int(random() & 1);
    while (x < width) {
        int32_t length = 1;
        switch (kind) {
        case 0: length = 1 + int32_t(random() % 2); break;
        case 1: length = 1 + int32_t(random() % 12); break;
        case 2: length = 1 + int32_t(random() % 300); break;
        // On stretches are single pixels and off stretches run up to 5000, which leaves many blank
        // words between dots.
        default: length = colour ? 1 : 1 + int32_t(random() % 5000); break;
        }
        for (int32_t i = 0; i < length && x < width; ++i, ++x)
            if (colour)
                row[size_t(x) / 8] |= uint8_t(0x80 >> (x % 8));
        // Colours strictly alternate, so neighbouring stretches never merge and the lengths drawn
        // above are the real run lengths, apart from the last, which the width may cut short.
        colour ^= 1;
    }
    // Bits after the last pixel hold garbage; they must change nothing.
    if (width % 8 != 0)
        row.back() |= uint8_t(random() & (0xFFu >> (width % 8)));
    return row;
}

TEST(EncodeRow, MatchesTheReferenceForRandomRowsOfEveryWidth)
{
    // Every width up to 300, and the widths around the scanner's 256-byte block
    // edges (2048 and 4096 pixels).
    std::vector<int32_t> widths;
    for (int32_t width = 1; width <= 300; ++width)
        widths.push_back(width);
    for (int32_t width = 2000; width <= 2100; ++width)
        widths.push_back(width);
    for (int32_t width = 4060; width <= 4140; ++width)
        widths.push_back(width);
    // A fixed seed makes a failing width and trial repeat on the next run.
    std::mt19937 random(20261222);
    for (int32_t width : widths) {
        // Eight trials pair each of the four kinds with both start colours once, through trial % 4
        // and trial / 4. Narrow rows get 24, three different rows per pairing.
        for (int trial = 0; trial < (width <= 80 ? 24 : 8); ++trial) {
            std::vector<uint8_t> row = RandomRow(width, random, trial % 4);
            int32_t start = (trial / 4) % 2;
            ASSERT_EQ(EncodeOne(row, width, start), Reference(row, width, start))
                << "width " << width << " trial " << trial;
        }
    }
}

// The noisy kind averages 1.5 pixels a run, so 65535 pixels already make over 40000 runs and fill
// the buffer many times within one row. Random stretches stop at 5000 pixels, so splitting at
// 65535 is left to the fixed cases of LongStretchesAreSplitIntoRunsThatFit.
TEST(EncodeRow, MatchesTheReferenceForWideRows)
{
    std::mt19937 random(7);
    for (int32_t width : {65535, 65536, 70000, 200000}) {
        for (int kind = 0; kind < 4; ++kind) {
            for (int32_t start : {0, 1}) {
                std::vector<uint8_t> row = RandomRow(width, random, kind);
                ASSERT_EQ(EncodeOne(row, width, start), Reference(row, width, start))
                    << "width " << width << " kind " << kind << " start " << start;
            }
        }
    }
}

TEST(EncodeRow, CarriesTheBufferFromRowToRow)
{
    // Many rows, so that full buffers are written in the middle of rows.
    std::mt19937 random(99);
    const int32_t width = 333;
    for (int32_t start : {0, 1}) {
        EncoderRig rig(width, start);
        ASSERT_TRUE(rig.Ready());
        Runs expected;
        for (int r = 0; r < 400; ++r) {
            std::vector<uint8_t> row = RandomRow(width, random, r % 4);
            ASSERT_EQ(rig.Encode(row), RESULT_OK);
            Runs runs = Reference(row, width, start);
            expected.insert(expected.end(), runs.begin(), runs.end());
        }
        // Proves that the test did what it is for: the buffer must have filled at least three
        // times.
        EXPECT_GT(expected.size(), size_t(3 * RUN_BUFFER_ENTRIES));
        // EncodeRow writes whole buffers and leaves the remainder in memory for the next row, so
        // the file length stays a multiple of the buffer size.
        EXPECT_EQ(rig.Written().size() % RUN_BUFFER_ENTRIES, 0u);
        EXPECT_EQ(rig.All(), expected);
        EXPECT_TRUE(rig.BufferTailUntouched());
    }
}

// The write happens as soon as the last entry is stored, not when the next run needs room. With
// two entries free, 3 and 5 fill the buffer and are written, then 12 goes to entry 0 and the count
// is 1. With four free, three runs leave 2047 and nothing is written.
TEST(EncodeRow, WritesTheBufferWhenItsLastEntryFills)
{
    const struct {
        const char* name;
        int32_t freeEntries;
        std::vector<uint8_t> row;
        Runs lastWritten;   // the last runs of the one full write, or empty for no write
        int32_t countAfter;
        Runs bufferHead;    // entries from 0 on after the row
    } cases[] = {
        {"two free before 3, 5, 12", 2, {0x1F, 0x00, 0x00}, {3, 5}, 1, {12}},
        {"three free before 0, 20, 0", 3, {0xFF, 0xFF, 0xF0}, {0, 20, 0}, 0, {}},
        {"four free before three runs", 4, {0x00, 0xFF, 0x00}, {}, 2047, {}},
        {"one free before 20", 1, {0x00, 0x00, 0x00}, {20}, 0, {}},
        {"one free before 0, 1, 18, 1, 0", 1, {0x80, 0x00, 0x10}, {0}, 4, {1, 18, 1, 0}},
    };
    for (const auto& c : cases) {
        EncoderRig rig(20, 0);
        ASSERT_TRUE(rig.Ready());
        int32_t used = RUN_BUFFER_ENTRIES - c.freeEntries;
        // Numbered entries show that runs already waiting reach the file unchanged and in order,
        // ahead of the new row's.
        for (int32_t i = 0; i < used; ++i)
            rig.context.runBuffer[i] = uint16_t(i + 1);
        rig.context.runCount = used;
        // Logging covers just the Encode call, so the open made by the rig does not appear. An
        // empty log then means that the row made no logged host call.
        hostEnableCallLog(true);
        EXPECT_EQ(rig.Encode(c.row), RESULT_OK) << c.name;
        std::vector<CallRecord> log = hostTakeCallLog();
        hostEnableCallLog(false);

        EXPECT_EQ(rig.context.runCount, c.countAfter) << c.name;
        Runs written = rig.Written();
        if (c.lastWritten.empty()) {
            EXPECT_TRUE(log.empty()) << c.name;
            EXPECT_TRUE(written.empty()) << c.name;
        } else {
            ASSERT_EQ(log.size(), 1u) << c.name;
            EXPECT_EQ(log[0].service, ORDINAL_WRITE);
            // The byte count of a full buffer: 2048 runs of two bytes.
            EXPECT_EQ(log[0].args.at(2), 4096u);
            ASSERT_EQ(written.size(), size_t(RUN_BUFFER_ENTRIES)) << c.name;
            for (int32_t i = 0; i < used; ++i)
                ASSERT_EQ(written[size_t(i)], uint16_t(i + 1)) << c.name << " entry " << i;
            EXPECT_EQ(Runs(written.begin() + used, written.end()), c.lastWritten) << c.name;
        }
        EXPECT_EQ(Runs(rig.context.runBuffer, rig.context.runBuffer + c.bufferHead.size()),
                  c.bufferHead)
            << c.name;
        EXPECT_TRUE(rig.BufferTailUntouched()) << c.name;
    }
}

TEST(EncodeRow, FillsTheBufferExactlyWhateverRoomIsLeft)
{
    // Rows that pass through every way of scanning a word, started with every
    // number of free entries, so that the buffer fills at every place of a row.
    std::mt19937 random(11);
    for (int kind = 0; kind < 4; ++kind) {
        // At least one entry is free at the start, because the encoder empties a full buffer
        // before it returns. The last value, the whole buffer, starts it empty.
        for (int32_t freeEntries = 1; freeEntries <= RUN_BUFFER_ENTRIES; ++freeEntries) {
            const int32_t width = 1000;
            std::vector<uint8_t> row = RandomRow(width, random, kind);
            int32_t start = freeEntries % 2;
            EncoderRig rig(width, start);
            ASSERT_TRUE(rig.Ready());
            int32_t used = RUN_BUFFER_ENTRIES - freeEntries;
            Runs expected;
            for (int32_t i = 0; i < used; ++i) {
                rig.context.runBuffer[i] = uint16_t(7 * i);
                expected.push_back(uint16_t(7 * i));
            }
            rig.context.runCount = used;
            ASSERT_EQ(rig.Encode(row), RESULT_OK);
            Runs runs = Reference(row, width, start);
            expected.insert(expected.end(), runs.begin(), runs.end());
            Runs written = rig.Written();
            // 1000 pixels give at most 1002 runs, counting a 0 at both ends, so with up to 2047
            // already waiting the buffer can fill once but never twice. The file holds one full
            // buffer or nothing.
            EXPECT_EQ(written.size(), expected.size() >= size_t(RUN_BUFFER_ENTRIES) ? size_t(RUN_BUFFER_ENTRIES) : 0u)
                << "kind " << kind << " free " << freeEntries;
            ASSERT_EQ(rig.All(), expected) << "kind " << kind << " free " << freeEntries;
            EXPECT_TRUE(rig.BufferTailUntouched());
        }
    }
}

TEST(EncodeRow, AFailedFullBufferWriteEndsTheRow)
{
    const struct {
        const char* name;
        FaultRule rule;
    } cases[] = {
        {"one byte short", {ORDINAL_WRITE, 1, FAULT_SHORT, 1, false}},
        {"write fails", {ORDINAL_WRITE, 1, FAULT_FAIL, 0, false}},
    };
    for (const auto& c : cases) {
        HostTestGuard guard;
        EncoderRig rig(20, 0);
        ASSERT_TRUE(rig.Ready());
        rig.context.runCount = RUN_BUFFER_ENTRIES - 2;
        // Set after the rig has opened its file, so the plan is in force for the encoding alone.
        hostSetFaultPlan({c.rule});
        // Runs 3, 5, 12: the 5 fills the buffer and its write fails.
        EXPECT_EQ(rig.Encode({0x1F, 0x00, 0x00}), ERR_FILE_WRITE) << c.name;
        // A failed write is not tried again, and the row makes no further write.
        EXPECT_EQ(hostCallCount(ORDINAL_WRITE), 1) << c.name;
        // The count goes back to 0 only after a successful write. It stays at the full 2048 here,
        // and the 12 is never stored, so encoding must not continue with this context.
        EXPECT_EQ(rig.context.runCount, RUN_BUFFER_ENTRIES) << c.name;
        EXPECT_TRUE(rig.BufferTailUntouched()) << c.name;
    }
}

TEST(EncodeRow, ASplitStretchCanFillTheBuffer)
{
    // 65535, 0, 4465 of the start colour: the zero between the pieces is the
    // last entry of a full buffer.
    EncoderRig rig(70000, 0);
    ASSERT_TRUE(rig.Ready());
    // With 2046 entries used, 65535 takes entry 2046 and the 0 takes 2047, which triggers the
    // write. The remaining 4465 must then go to entry 0, so the split has to carry on correctly
    // across a write.
    rig.context.runCount = RUN_BUFFER_ENTRIES - 2;
    ASSERT_EQ(rig.Encode(std::vector<uint8_t>(RowBytes(70000), 0)), RESULT_OK);
    Runs written = rig.Written();
    ASSERT_EQ(written.size(), size_t(RUN_BUFFER_ENTRIES));
    EXPECT_EQ(written[RUN_BUFFER_ENTRIES - 2], 65535);
    EXPECT_EQ(written[RUN_BUFFER_ENTRIES - 1], 0);
    EXPECT_EQ(rig.context.runCount, 1);
    EXPECT_EQ(rig.context.runBuffer[0], 4465);
}

}  // namespace
