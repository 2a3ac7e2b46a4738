// Rows read ahead on a thread of their own (cli/pipeline/read_ahead.h): in
// this process, ReadAheadSource against sources and a sink of the test's own
// (every row in order, a failure after exactly the rows before it, as the
// source said it, a sink that gives up stopping the thread at once, pages);
// then irast itself, whose outputs and failures must be the same with the
// read-ahead (-j 4, a second processor) and without it (-j 1), and whose
// outputs libtiff and the tests' own readers read as the picture.
#include <dirent.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "cli/pipeline/read_ahead.h"
#include "cli/system/file_io.h"
#include "tests/support/cli_run.h"
#include "tests/support/files.h"

namespace {

using clitest::Picture;
using clitest::RunResult;

// The threads of this process, from /proc.
int ThreadsNow()
{
    int count = 0;
    if (DIR* tasks = opendir("/proc/self/task")) {
        while (dirent* entry = readdir(tasks))
            count += entry->d_name[0] != '.';
        closedir(tasks);
    }
    return count;
}

// The threads of the process once `expected` is reached, or after a second
// of waiting: a joined thread may stay listed for a moment after join
// returns, until the kernel has reaped it; one left running stays.
int ThreadsSettleTo(int expected)
{
    int count = ThreadsNow();
    for (int wait = 0; count != expected && wait < 1000; ++wait) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        count = ThreadsNow();
    }
    return count;
}

// Byte i of row y of page p: different for every row of a page, so that a
// row lost, repeated or swapped shows.
uint8_t Expected(uint32_t page, uint32_t y, size_t i)
{
    return uint8_t(y * 131 + i * 7 + page * 29 + (y >> 8));
}

struct Page {
    uint32_t width;
    uint32_t height;
};

// Pages of rows as Expected gives them; row `failAt` of the last page fails
// (with `failure`), or throws where `throwAt`; an environment fault noted
// with the failure where `fault`.
class TestSource : public RowSource {
public:
    explicit TestSource(std::vector<Page> pages) : pages_(std::move(pages)) { Describe(); }

    Status ReadRow(uint8_t* row) override
    {
        reads.fetch_add(1);
        readers.push_back(std::this_thread::get_id());
        uint32_t y = next_++;
        bool last = page_ + 1 == pages_.size();
        if (last && y == failAt) {
            if (fault != 0)
                NoteSystemError(fault, false);
            return failure;
        }
        if (last && y == throwAt)
            throw std::runtime_error("the test's source gave up");
        for (size_t i = 0; i < RowBytes(info); ++i)
            row[i] = Expected(page_, y, i);
        return Ok();
    }

    Status NextPage(bool* more) override
    {
        pageTurners.push_back(std::this_thread::get_id());
        *more = page_ + 1 < pages_.size();
        if (*more) {
            ++page_;
            next_ = 0;
            Describe();
        }
        return Ok();
    }

    uint32_t failAt = UINT32_MAX;
    uint32_t throwAt = UINT32_MAX;
    Status failure = Fail("corrupt data", CODE_FILE_FORMAT);
    int fault = 0;
    std::atomic<uint64_t> reads{0};
    // Who read, and who turned the pages; read only once the reader is joined.
    std::vector<std::thread::id> readers;
    std::vector<std::thread::id> pageTurners;

private:
    void Describe()
    {
        info.width = pages_[page_].width;
        info.height = pages_[page_].height;
        info.dpiX = info.dpiY = 100 + page_;
    }

    std::vector<Page> pages_;
    size_t page_ = 0;
    uint32_t next_ = 0;
};

// Takes rows until row `failAt`, which fails as a full disk does.
class TestSink : public RowSink {
public:
    Status WriteRow(uint8_t* row) override
    {
        (void)row;
        if (rows++ == failAt)
            return Fail("no space left on the device", CODE_FILE_WRITE);
        return Ok();
    }
    Status Finish() override { return Ok(); }

    uint64_t failAt = UINT64_MAX;
    uint64_t rows = 0;
};

// Rows of 64 KiB: four to a batch, so that a page of a few rows crosses
// batches and the ring wraps.
constexpr uint32_t WIDE = 64 * 1024 * 8;

// The rows of a page, in order and as the source made them; the first that
// is not, in words.
::testing::AssertionResult RowsAsMade(ReadAheadSource* ahead, uint32_t page, uint32_t rows, bool inPlace)
{
    std::vector<uint8_t> copy(RowBytes(ahead->info));
    for (uint32_t y = 0; y < rows; ++y) {
        uint8_t* row = copy.data();
        Status status = inPlace ? ahead->NextRow(&row) : ahead->ReadRow(row);
        if (!status.ok)
            return ::testing::AssertionFailure() << "row " << y << ": " << status.reason;
        for (size_t i = 0; i < copy.size(); ++i) {
            if (row[i] != Expected(page, y, i))
                return ::testing::AssertionFailure() << "row " << y << " byte " << i << " is " << int(row[i]);
        }
    }
    return ::testing::AssertionSuccess();
}

TEST(ReadAheadSource, GivesEveryRowInOrderOnAThreadOfItsOwn)
{
    struct Case {
        const char* what;
        Page page;
        bool inPlace;
    };
    const Case cases[] = {
        {"one batch, part filled", {1000, 37}, true},
        {"rows over several batches, the ring wrapping", {WIDE, 23}, true},
        {"rows filling their batches exactly", {WIDE, 16}, false},
        {"a row of one byte", {3, 5000}, false},
        {"rows of up to 1 MiB, a batch each", {8 << 20, 6}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestSource source({c.page});
        {
            ReadAheadSource ahead(&source);
            EXPECT_EQ(ahead.info.width, c.page.width);
            EXPECT_FALSE(ahead.Running());
            EXPECT_TRUE(RowsAsMade(&ahead, 0, c.page.height, c.inPlace));
        }
        ASSERT_EQ(source.reads.load(), c.page.height);
        for (std::thread::id reader : source.readers)
            EXPECT_NE(reader, std::this_thread::get_id());
    }
}

TEST(ReadAheadSource, ReadsOnTheCallersThreadWhereRowsAreTooWide)
{
    TestSource source({{uint32_t(READ_AHEAD_MAX_ROW_BYTES * 8 + 8), 3}});
    {
        ReadAheadSource ahead(&source);
        EXPECT_TRUE(RowsAsMade(&ahead, 0, 3, true));
        EXPECT_FALSE(ahead.Running());
    }
    ASSERT_EQ(source.readers.size(), 3u);
    for (std::thread::id reader : source.readers)
        EXPECT_EQ(reader, std::this_thread::get_id());
}

TEST(ReadAheadSource, AFailureComesAfterTheRowsBeforeItUnchanged)
{
    struct Case {
        const char* what;
        Page page;
        uint32_t failAt;
        Status failure;
        int fault;
    };
    const Case cases[] = {
        {"at the first row", {WIDE, 12}, 0, Fail("corrupt Group 4 data", CODE_FILE_FORMAT), 0},
        {"first in a batch", {WIDE, 12}, 4, Fail("its data ends before its last row", CODE_FILE_READ), 0},
        {"inside a batch", {WIDE, 12}, 6, Fail("out of memory for the coder", CODE_NO_MEMORY), 0},
        {"at the last row", {WIDE, 12}, 11, Fail("corrupt (a run passes the end of row 11)", CODE_FILE_FORMAT), 0},
        {"of the storage, its fault kept", {500, 3000}, 2100, Fail("input/output error", CODE_FILE_READ), EIO},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TakeEnvironmentFault();
        TestSource source({c.page});
        source.failAt = c.failAt;
        source.failure = c.failure;
        source.fault = c.fault;
        ReadAheadSource ahead(&source);
        EXPECT_TRUE(RowsAsMade(&ahead, 0, c.failAt, true));
        uint8_t* row = nullptr;
        Status status = ahead.NextRow(&row);
        EXPECT_FALSE(status.ok);
        EXPECT_EQ(status.reason, c.failure.reason);
        EXPECT_EQ(status.code, c.failure.code);
        // The fault the source's thread noted is this thread's to tell.
        EXPECT_EQ(TakeEnvironmentFault(), c.fault);
        // Asked again, it says the same, and the source is read no further.
        status = ahead.NextRow(&row);
        EXPECT_EQ(status.reason, c.failure.reason);
        EXPECT_EQ(source.reads.load(), c.failAt + 1);
    }
}

TEST(ReadAheadSource, ThrowsWhatTheSourceThrewAfterTheRowsBeforeIt)
{
    TestSource source({{WIDE, 10}});
    source.throwAt = 5;
    ReadAheadSource ahead(&source);
    EXPECT_TRUE(RowsAsMade(&ahead, 0, 5, false));
    std::vector<uint8_t> row(RowBytes(ahead.info));
    try {
        (void)ahead.ReadRow(row.data());
        ADD_FAILURE() << "row 5 did not throw";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "the test's source gave up");
    }
    EXPECT_EQ(source.reads.load(), 6u);
}

TEST(ReadAheadSource, ASinkThatGivesUpStopsTheThreadAtOnce)
{
    // Rows without end (2^30 of them): only a stop ends the reading.
    struct Case {
        const char* what;
        uint32_t width;
        uint64_t sinkFailsAt;
        bool readFirst;
    };
    const Case cases[] = {
        {"at the first row, the ring full", 8, 0, true},
        {"in the middle of a batch", WIDE, 9, true},
        {"after many batches", 4096, 5000, true},
        {"before any row was asked for", 8, 0, false},
    };
    const int threadsBefore = ThreadsNow();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestSource source({{c.width, uint32_t(1) << 30}});
        TestSink sink;
        sink.failAt = c.sinkFailsAt;
        {
            ReadAheadSource ahead(&source);
            for (bool writing = c.readFirst; writing;) {
                uint8_t* row = nullptr;
                ASSERT_TRUE(ahead.NextRow(&row).ok);
                writing = sink.WriteRow(row).ok;
            }
            if (c.readFirst) {
                EXPECT_TRUE(ahead.Running());
            }
        }
        EXPECT_EQ(ThreadsSettleTo(threadsBefore), threadsBefore);
        // The ring's rows at most, and one being read as it stopped.
        const uint64_t ring = READ_AHEAD_BATCHES * std::max<size_t>(READ_AHEAD_BATCH_BYTES / RowBytes(c.width), 1);
        EXPECT_LE(source.reads.load(), c.readFirst ? sink.rows + ring + 1 : 0);
        EXPECT_GE(source.reads.load(), sink.rows);
    }
}

TEST(ReadAheadSource, TurnsPagesOnTheCallersThreadWithTheReaderJoined)
{
    const std::vector<Page> pages = {{WIDE, 9}, {17, 3000}, {5, 0}, {1000, 1}};
    TestSource source(pages);
    ReadAheadSource ahead(&source);
    const int threadsBefore = ThreadsNow();
    for (uint32_t page = 0;; ++page) {
        SCOPED_TRACE("page " + std::to_string(page));
        EXPECT_EQ(ahead.info.width, pages[page].width);
        EXPECT_EQ(ahead.info.height, pages[page].height);
        EXPECT_EQ(ahead.info.dpiX, 100 + page);
        EXPECT_TRUE(RowsAsMade(&ahead, page, pages[page].height, page % 2 == 0));
        bool more = false;
        ASSERT_TRUE(ahead.NextPage(&more).ok);
        EXPECT_FALSE(ahead.Running());
        EXPECT_EQ(ThreadsSettleTo(threadsBefore), threadsBefore);
        if (!more) {
            // The last page's description stays.
            EXPECT_EQ(ahead.info.width, pages.back().width);
            EXPECT_EQ(page + 1, pages.size());
            break;
        }
    }
    EXPECT_EQ(source.pageTurners.size(), pages.size());
    for (std::thread::id turner : source.pageTurners)
        EXPECT_EQ(turner, std::this_thread::get_id());
    uint64_t rows = 0;
    for (const Page& page : pages)
        rows += page.height;
    EXPECT_EQ(source.reads.load(), rows);
}

// Rows given as Group 4 changes: row y's changes every `step` pixels from
// y % 5 on, the step taking turns over 1 to `maxStep` (a step past the width
// leaves a row of none); its packed row from the definition, pixel by pixel
// (black where an odd number of changes lie at or before the pixel). Row
// `failAt` fails, or throws where `throwAt`.
class ChangesSource : public RowSource {
public:
    ChangesSource(uint32_t width, uint32_t height, uint32_t maxStep) : maxStep_(maxStep)
    {
        info.width = width;
        info.height = height;
    }

    bool GivesChanges() const override { return true; }
    uint64_t CodedBytes() const override { return coded; }

    Status ReadChanges(const uint32_t** changes, uint32_t* count) override
    {
        changeReads.fetch_add(1);
        readers.push_back(std::this_thread::get_id());
        const uint32_t y = next_++;
        if (y == failAt)
            return failure;
        if (y == throwAt)
            throw std::runtime_error("the test's source gave up");
        changes_.resize(size_t(info.width) + 3);
        *count = Make(y, changes_.data());
        *changes = changes_.data();
        return Ok();
    }

    Status ReadRow(uint8_t* row) override
    {
        rowReads.fetch_add(1);
        readers.push_back(std::this_thread::get_id());
        const uint32_t y = next_++;
        if (y == failAt)
            return failure;
        const std::vector<uint8_t> packed = Packed(y);
        std::memcpy(row, packed.data(), packed.size());
        return Ok();
    }

    // Row y as the definition packs it.
    std::vector<uint8_t> Packed(uint32_t y) const
    {
        std::vector<uint32_t> changes(size_t(info.width) + 3);
        const uint32_t count = Make(y, changes.data());
        std::vector<uint8_t> row(RowBytes(info.width), 0);
        uint32_t before = 0;  // changes at or before x
        for (uint32_t x = 0; x < info.width; ++x) {
            while (before < count && changes[before] <= x)
                ++before;
            if (before % 2 == 1)
                row[x / 8] |= uint8_t(0x80u >> (x % 8));
        }
        return row;
    }

    uint64_t coded = 0;
    uint32_t failAt = UINT32_MAX;
    uint32_t throwAt = UINT32_MAX;
    Status failure = Fail("corrupt Group 4 data", CODE_FILE_FORMAT);
    std::atomic<uint64_t> changeReads{0};
    std::atomic<uint64_t> rowReads{0};
    std::vector<std::thread::id> readers;  // read only once the reader is joined

private:
    uint32_t Make(uint32_t y, uint32_t* changes) const
    {
        const uint64_t step = 1 + uint64_t(y) * 7 % maxStep_;
        uint32_t count = 0;
        for (uint64_t x = y % 5; x < info.width; x += step)
            changes[count++] = uint32_t(x);
        changes[count] = changes[count + 1] = changes[count + 2] = info.width;
        return count;
    }

    uint32_t maxStep_;
    uint32_t next_ = 0;
    std::vector<uint32_t> changes_;
};

// The rows of `source` through `ahead`, in order, as the definition packs
// them; the first that is not, in words.
::testing::AssertionResult RowsAsPacked(ReadAheadSource* ahead, const ChangesSource& source, uint32_t rows,
                                        bool inPlace)
{
    std::vector<uint8_t> copy(RowBytes(ahead->info));
    for (uint32_t y = 0; y < rows; ++y) {
        uint8_t* row = copy.data();
        Status status = inPlace ? ahead->NextRow(&row) : ahead->ReadRow(row);
        if (!status.ok)
            return ::testing::AssertionFailure() << "row " << y << ": " << status.reason;
        const std::vector<uint8_t> want = source.Packed(y);
        for (size_t i = 0; i < want.size(); ++i) {
            if (row[i] != want[i])
                return ::testing::AssertionFailure() << "row " << y << " byte " << i << " is " << int(row[i])
                                                     << ", not " << int(want[i]);
        }
    }
    return ::testing::AssertionSuccess();
}

TEST(ReadAheadSource, TakesRowsAsChangesAheadAndPacksThemAsTheyAreTaken)
{
    struct Case {
        const char* what;
        uint32_t width, height, maxStep;
        bool inPlace;
        bool asChanges;  // else too wide for changes: packed rows read ahead
    };
    const Case cases[] = {
        {"a few rows, one batch", 1000, 37, 40, true, true},
        // About 2500 changes a row: some 26 rows a batch, the row that does
        // not fit carried to the next, the ring wrapping.
        {"busy rows over many batches", 5000, 700, 3, true, true},
        {"rows of a change at every pixel, filling a batch each", READ_AHEAD_MAX_CHANGES_WIDTH, 9, 1, false, true},
        {"rows of a few changes or none", 3, 5000, 100, false, true},
        {"rows too wide to be taken as changes", READ_AHEAD_MAX_CHANGES_WIDTH + 1, 5, 64, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ChangesSource source(c.width, c.height, c.maxStep);
        {
            ReadAheadSource ahead(&source);
            EXPECT_TRUE(RowsAsPacked(&ahead, source, c.height, c.inPlace));
        }
        EXPECT_EQ(source.changeReads.load(), c.asChanges ? c.height : 0u);
        EXPECT_EQ(source.rowReads.load(), c.asChanges ? 0u : c.height);
        ASSERT_EQ(source.readers.size(), c.height);
        for (std::thread::id reader : source.readers)
            EXPECT_NE(reader, std::this_thread::get_id());
    }
}

TEST(ReadAheadSource, RowsAsChangesFailOrThrowAfterTheRowsBeforeIt)
{
    struct Case {
        const char* what;
        uint32_t failAt, throwAt;
        Status failure;
    };
    // Rows of about 2500 changes, some 26 to a batch.
    const Case cases[] = {
        {"at the first row", 0, UINT32_MAX, Fail("corrupt Group 4 data (row 0)", CODE_FILE_FORMAT)},
        {"in a later batch", 130, UINT32_MAX, Fail("the file cannot be read (row 130)", CODE_FILE_READ)},
        {"at the last row", 299, UINT32_MAX, Fail("corrupt Group 4 data (row 299)", CODE_FILE_FORMAT)},
        {"a throw in a later batch", UINT32_MAX, 77, Ok()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ChangesSource source(5000, 300, 3);
        source.failAt = c.failAt;
        source.throwAt = c.throwAt;
        source.failure = c.failure;
        ReadAheadSource ahead(&source);
        const uint32_t before = std::min(c.failAt, c.throwAt);
        EXPECT_TRUE(RowsAsPacked(&ahead, source, before, true));
        uint8_t* row = nullptr;
        if (c.throwAt != UINT32_MAX) {
            EXPECT_THROW((void)ahead.NextRow(&row), std::runtime_error);
        } else {
            Status status = ahead.NextRow(&row);
            EXPECT_FALSE(status.ok);
            EXPECT_EQ(status.reason, c.failure.reason);
            EXPECT_EQ(status.code, c.failure.code);
        }
        EXPECT_EQ(source.changeReads.load(), before + 1);
    }
}

TEST(ReadAheadPays, OnLargePagesAndOnGroup4RowsFromMuchData)
{
    struct Case {
        const char* what;
        uint32_t width, height;
        bool givesChanges;
        uint64_t coded;
        bool pays;
    };
    const uint32_t wide = uint32_t(READ_AHEAD_MAX_ROW_BYTES * 8);
    const Case cases[] = {
        {"a page of 2 MiB of rows", 8192, 2048, false, 0, true},
        {"a byte short of 2 MiB", 8192, 2047, false, 0, false},
        {"an A4 page from much data, not as changes", 2480, 3508, false, 4 << 20, false},
        {"an A4 page as changes from 3.4 MB (dithered)", 2480, 3508, true, 3400000, true},
        {"an A4 page as changes from 62 kB (text)", 2480, 3508, true, 62000, false},
        {"changes from exactly the least data", 100, 100, true, READ_AHEAD_MIN_CODED_BYTES, true},
        {"changes from a byte less", 100, 100, true, READ_AHEAD_MIN_CODED_BYTES - 1, false},
        {"rows of 1 MiB", wide, 3, false, 0, true},
        {"rows of more than 1 MiB, as changes from much data", wide + 8, 300, true, 1 << 30, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ChangesSource changes(c.width, c.height, 1);
        changes.coded = c.coded;
        TestSource rows({{c.width, c.height}});
        const RowSource& source = c.givesChanges ? static_cast<const RowSource&>(changes) : rows;
        EXPECT_EQ(ReadAheadPays(source), c.pays);
    }
}

// irast with the read-ahead and without: the same files and messages.

std::vector<uint8_t> GreyPgm(uint32_t width, uint32_t height)
{
    std::string head = "P5\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
    std::vector<uint8_t> bytes(head.begin(), head.end());
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
            bytes.push_back(uint8_t((x * 3 + y * 5 + (x * y >> 7)) & 0xFF));
    return bytes;
}

struct Output {
    std::vector<std::string> names;
    std::vector<std::vector<uint8_t>> files;
};

// The files in `folder`, by name.
Output FilesIn(const std::string& folder)
{
    Output output;
    output.names = clitest::ListDirectory(folder);
    for (const std::string& name : output.names)
        output.files.push_back(ReadWholeFile(folder + "/" + name));
    return output;
}

// What irast said with -j 1, as it would say it of the folder of -j 4.
std::string AsSaidOfTheOtherFolder(std::string said)
{
    for (size_t at; (at = said.find("out-j1")) != std::string::npos;)
        said.replace(at, 6, "out-j4");
    return said;
}

// Runs `convert -j JOBS INPUT OUT/NAME` for both JOBS into folders of their own.
struct BothWays {
    RunResult alone, ahead;
    Output aloneOut, aheadOut;
};

BothWays ConvertBothWays(const ScratchDir& dir, const std::string& input, const std::string& target,
                         long fileSizeLimit = 0)
{
    BothWays both;
    for (const char* jobs : {"1", "4"}) {
        const std::string folder = dir.File(std::string("out-j") + jobs);
        std::filesystem::create_directories(folder);
        std::vector<std::string> args = {"convert", "-j", jobs, input, folder + "/" + target};
        RunResult r = fileSizeLimit > 0 ? clitest::RunWithLimit(IRAST_CLI_PATH, args, RLIMIT_FSIZE, fileSizeLimit)
                                        : clitest::RunIrast(args);
        (jobs[0] == '1' ? both.alone : both.ahead) = r;
        (jobs[0] == '1' ? both.aloneOut : both.aheadOut) = FilesIn(folder);
    }
    return both;
}

// Pages of at least READ_AHEAD_MIN_PAGE_BYTES of rows are read ahead; the
// pictures here are, but for two small pages that are read as they are.
bool ReadAhead(uint32_t width, uint32_t height, uint32_t bytesPerPixel = 0)
{
    const uint64_t row = bytesPerPixel ? uint64_t(width) * bytesPerPixel : RowBytes(width);
    return row * height >= READ_AHEAD_MIN_PAGE_BYTES;
}

TEST(ReadAheadConvert, WritesTheSameFilesWithAndWithoutIt)
{
    ScratchDir dir;
    const Picture picture = clitest::PatternPicture(6001, 2900);
    const std::vector<Picture> pages = {clitest::PatternPicture(5990, 3000), clitest::Noise(333, 77, 5),
                                        clitest::PatternPicture(64, 3000)};
    ASSERT_TRUE(ReadAhead(6001, 2900) && ReadAhead(5990, 3000) && ReadAhead(1600, 1400, 1));
    ASSERT_FALSE(ReadAhead(333, 77) || ReadAhead(64, 3000));
    WriteWholeFile(dir.File("in.cit"), clitest::Group4File(picture));
    WriteWholeFile(dir.File("in.rle"), clitest::RunLengthFile(picture));
    WriteWholeFile(dir.File("grey.pgm"), GreyPgm(1600, 1400));
    // Fewer bytes of rows than a page read ahead, but Group 4 data enough
    // for it (noise codes as a dithered page does).
    const Picture noise = clitest::Noise(3000, 2400, 11);
    const std::vector<uint8_t> noiseFile = clitest::Group4File(noise);
    ASSERT_FALSE(ReadAhead(3000, 2400));
    ASSERT_GE(noiseFile.size(), READ_AHEAD_MIN_CODED_BYTES + 1024);
    WriteWholeFile(dir.File("noise.cit"), noiseFile);
    clitest::WriteBilevelTiffPages(dir.File("pages.tif"), pages, 0, 4);
    std::filesystem::create_directories(dir.File("check"));
    struct Case {
        const char* input;
        const char* target;
        const std::vector<Picture>* expected;  // bi-level pages, each read back; null: grey
    };
    const std::vector<Picture> one = {picture};
    const std::vector<Picture> noisy = {noise};
    const Case cases[] = {
        {"in.cit", "out.pbm", &one},  {"in.rle", "out.pbm", &one},     {"in.rle", "out.tif", &one},
        {"noise.cit", "out.pbm", &noisy}, {"noise.cit", "out.tif", &noisy},
        {"in.cit", "out.rle", &one},  {"in.rle", "out.cit", &one},     {"grey.pgm", "out.tif", nullptr},
        {"grey.pgm", "out.png", nullptr}, {"pages.tif", "out.tif", &pages}, {"pages.tif", "out.pbm", &pages},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.input) + " -> " + c.target);
        BothWays both = ConvertBothWays(dir, dir.File(c.input), c.target);
        ASSERT_EQ(both.alone.exitCode, 0) << both.alone.err;
        ASSERT_EQ(both.ahead.exitCode, 0) << both.ahead.err;
        EXPECT_EQ(both.ahead.err, AsSaidOfTheOtherFolder(both.alone.err));
        ASSERT_EQ(both.aheadOut.names, both.aloneOut.names);
        ASSERT_FALSE(both.aheadOut.names.empty());
        for (size_t i = 0; i < both.aheadOut.names.size(); ++i)
            EXPECT_TRUE(both.aheadOut.files[i] == both.aloneOut.files[i]) << both.aheadOut.names[i] << " differs";
        // And what was written is the picture, as libtiff and the tests' readers see it.
        const std::string target = c.target, folder = dir.File("out-j4");
        if (!c.expected) {
            EXPECT_GT(both.aheadOut.files[0].size(), 1000u);
        } else if (target.ends_with(".tif")) {
            Picture read;
            uint32_t strips = 0;
            std::string error;
            ASSERT_TRUE(clitest::ReadBilevelTiff(folder + "/out.tif", &read, &strips, &error)) << error;
            EXPECT_EQ(clitest::PictureDifference((*c.expected)[0], read), "");
        } else if (c.expected->size() > 1) {
            ASSERT_EQ(both.aheadOut.names.size(), c.expected->size());
            for (size_t i = 0; i < c.expected->size(); ++i)
                EXPECT_TRUE(clitest::PbmHolds(folder + "/" + both.aheadOut.names[i], (*c.expected)[i]));
        } else {
            EXPECT_TRUE(clitest::LoadsAs(folder + "/" + target, (*c.expected)[0], dir.File("check")));
        }
        std::filesystem::remove_all(dir.File("out-j1"));
        std::filesystem::remove_all(dir.File("out-j4"));
    }
}

TEST(ReadAheadConvert, FailsTheSameWayWithAndWithoutItLeavingNothing)
{
    ScratchDir dir;
    const Picture picture = clitest::PatternPicture(6000, 3000);
    ASSERT_TRUE(ReadAhead(6000, 3000));
    auto truncated = [](std::vector<uint8_t> bytes) {
        bytes.resize(bytes.size() * 3 / 5);
        return bytes;
    };
    WriteWholeFile(dir.File("short.cit"), truncated(clitest::Group4File(picture)));
    // Read ahead for its Group 4 data, not its rows' bytes.
    WriteWholeFile(dir.File("short-noise.cit"), truncated(clitest::Group4File(clitest::Noise(3000, 2400, 11))));
    WriteWholeFile(dir.File("short.rle"), truncated(clitest::RunLengthFile(picture)));
    WriteWholeFile(dir.File("short.pbm"), truncated(clitest::RawPbm(picture)));
    WriteWholeFile(dir.File("whole.rle"), clitest::RunLengthFile(picture));
    struct Case {
        const char* input;
        const char* target;
        long fileSizeLimit;  // a write past it fails as on a full disk
        const char* said;
    };
    const Case cases[] = {
        {"short.cit", "out.pbm", 0, "fails at row "},
        {"short-noise.cit", "out.pbm", 0, "fails at row "},
        {"short-noise.cit", "out.rle", 0, "fails at row "},
        {"short.rle", "out.pbm", 0, "fails at row "},
        {"short.rle", "out.tif", 0, "fails at row "},
        {"short.pbm", "out.cit", 0, "fails at row "},
        {"whole.rle", "out.pbm", 200000, "out.pbm"},
        {"whole.rle", "out.cit", 20000, "out.cit"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.input) + " -> " + c.target);
        BothWays both = ConvertBothWays(dir, dir.File(c.input), c.target, c.fileSizeLimit);
        EXPECT_NE(both.alone.exitCode, 0);
        EXPECT_EQ(both.ahead.exitCode, both.alone.exitCode);
        EXPECT_NE(both.ahead.err.find(c.said), std::string::npos) << both.ahead.err;
        EXPECT_EQ(both.ahead.err, AsSaidOfTheOtherFolder(both.alone.err));
        EXPECT_TRUE(both.aloneOut.names.empty());
        EXPECT_TRUE(both.aheadOut.names.empty());
        std::filesystem::remove_all(dir.File("out-j1"));
        std::filesystem::remove_all(dir.File("out-j4"));
    }
}

}  // namespace
