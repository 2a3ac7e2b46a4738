// fltSave: what it writes, what it hands the host's save services and the fax
// writer, and what every exit releases, in which order.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <array>
#include <csignal>
#include <cstring>
#include <deque>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "filter/abi/host_records.h"
#include "filter/abi/kernel_services.h"
#include "filter/abi/record_fields.h"
#include "filter/abi/result_codes.h"
#include "host/kernel/bitmap.h"
#include "host/kernel/test_support.h"
#include "host/platform/save_services.h"
#include "tests/support/files.h"
#include "tests/support/fsave.h"
#include "tests/support/reference_codec.h"

// Declared by hand with the raw request pointer; the tests reach it through SaveTest::Save, which
// adds the call log and the faults.
extern "C" int32_t IRAST_CALL fltSave(void* request);

namespace {

// A writer that runs away must fail with a short write, not fill the disk.
const bool fileSizesCapped = CapFileSizes();

// The three options and THIRD_LEFT all differ, so an argument passed in the wrong position cannot
// compare equal by chance.
constexpr uint32_t OPTION1 = 0x11110001;
constexpr uint32_t OPTION2 = 0x22220002;
constexpr uint32_t OPTION3 = 0x33330003;
constexpr uint32_t THIRD_LEFT = 0x7E570003;

struct BitmapDeleter {
    void operator()(HostBitmap* b) const { hostDestroyBitmap(b); }
};
using BitmapPtr = std::unique_ptr<HostBitmap, BitmapDeleter>;

using Rows = std::vector<std::vector<uint8_t>>;

// Returns null when the bitmap cannot be created, which callers assert on. Rows beyond the height
// are ignored, and rows not given keep what the creation left there. Each given row is copied at
// its own length, so it must not be longer than a bitmap row.
BitmapPtr MakeBitmap(int32_t width, int32_t height, const Rows& rows = {})
{
    BitmapPtr bitmap(hostCreateBitmap(width, height, 1));
    if (!bitmap)
        return bitmap;
    for (size_t y = 0; y < rows.size() && int32_t(y) < height; ++y)
        std::memcpy(hostBitmapRow(bitmap.get(), int32_t(y)), rows[y].data(), rows[y].size());
    return bitmap;
}

// Three rows of 20 pixels, high bit first. 0x1F is 00011111, so row 0 is 3 zeros, 5 ones and 12
// zeros; row 1 is 20 ones and row 2 is 20 zeros. The low four bits of each third byte are padding.
const Rows WORKED_ROWS = {{0x1F, 0x00, 0x00}, {0xFF, 0xFF, 0xF0}, {0x00, 0x00, 0x00}};

// What the test's own save services do and what they were given.
struct CleanupSeen {
    // The raw arguments, in the order of the cleanup's own parameters: source, prep1, prep3, row
    // buffer, prep2.
    std::vector<uint32_t> args;
    uint32_t first, second, third;  // the values behind the addresses at the call
};

// Holds both the instructions a test gives the scripted services and the record of their calls. A
// test that saves more than once must reset it or clear the vectors, because the cleanup and row
// records are appended to.
struct SaveScript {
    // With 1 the save goes on; the exit table uses 0 and -3 to end it right after the preparation,
    // with that number as the result.
    int32_t prepareResult = 1;
    // Must be set before a save that gets past the preparation, as ScriptSaveRow reads its pixels
    // from here.
    HostBitmap* converted = nullptr;
    std::array<uint8_t, 16> palette{};  // 8-byte header, then entries
    // No row has index -1, so by default no row fails.
    int32_t failRowIndex = -1;
    int32_t failRowResult = 0;
    std::vector<uint32_t> prepareArgs;
    std::vector<CleanupSeen> cleanups;
    std::vector<std::vector<uint32_t>> saveRowArgs;
};

// The scripted services are plain functions without a context argument, so they find the running
// test's script through this pointer. It is set for the length of one test, by SetUp and TearDown.
SaveScript* script = nullptr;

// The three value addresses are not in numeric order: prep1 is argument 1, prep3 is argument 3 and
// prep2 comes last as argument 8. The tests index prepareArgs by these positions.
int32_t IRAST_CALL ScriptPrepare(void* source, uint32_t* prep1, int32_t bitsPerPixel, uint32_t* prep3,
                                 void* rowBuffer, int32_t one, uint32_t option2, uint32_t option3,
                                 uint32_t* prep2)
{
    script->prepareArgs = {PointerValue(source), PointerValue(prep1), uint32_t(bitsPerPixel),
                           PointerValue(prep3), PointerValue(rowBuffer), uint32_t(one), option2,
                           option3, PointerValue(prep2)};
    // The values are left set even by a failing preparation: the cleanup must
    // see them whatever the result.
    *prep1 = PointerValue(script->converted);
    *prep2 = PointerValue(script->palette.data());
    *prep3 = THIRD_LEFT;
    // Logging into the host's own log puts the scripted services in one sequence with the open,
    // alloc, write and close calls, which is what lets the exit table compare their order.
    hostLogCall(SERVICE_SAVE_PREPARE, script->prepareArgs, script->prepareResult);
    return script->prepareResult;
}

int32_t IRAST_CALL ScriptCleanup(void* source, uint32_t* prep1, uint32_t* prep3, void* rowBuffer,
                                 uint32_t* prep2)
{
    std::vector<uint32_t> args = {PointerValue(source), PointerValue(prep1), PointerValue(prep3),
                                  PointerValue(rowBuffer), PointerValue(prep2)};
    // The values are read now because the addresses belong to the caller and may mean nothing once
    // the save has returned. They are stored as first, second, third, although prep3 comes before
    // prep2 among the arguments.
    script->cleanups.push_back({args, *prep1, *prep2, *prep3});
    hostLogCall(SERVICE_SAVE_CLEANUP, args, 1);
    return 1;
}

// Gives the requested row of the converted bitmap to the caller's row buffer and answers 1, unless
// the script names this row as the failing one. The call is recorded either way, so a failed row
// still counts among the rows asked for.
int32_t IRAST_CALL ScriptSaveRow(void* source, void* converted, void* rowBuffer, int32_t rowIndex,
                                 int32_t one, uint32_t option1, uint32_t option2, uint32_t option3,
                                 void* palette)
{
    std::vector<uint32_t> args = {PointerValue(source), PointerValue(converted), PointerValue(rowBuffer),
                                  uint32_t(rowIndex), uint32_t(one), option1, option2, option3,
                                  PointerValue(palette)};
    script->saveRowArgs.push_back(args);
    int32_t result = 1;
    if (rowIndex == script->failRowIndex) {
        // A failing row leaves the row buffer untouched.
        result = script->failRowResult;
    } else {
        auto* bitmap = static_cast<HostBitmap*>(converted);
        // Rounds up to whole bytes: width 20 gives 27 / 8 = 3. Widths from -7 to 0 give 0 and
        // lower ones a negative count, which must not reach size_t, hence the check before
        // copying.
        int32_t bytes = (bitmap->width + 7) / 8;
        const uint8_t* row = hostBitmapRow(bitmap, rowIndex);
        if (bytes > 0) {
            if (row)
                std::memcpy(rowBuffer, row, size_t(bytes));
            else
                std::memset(rowBuffer, 0, size_t(bytes));
        }
    }
    hostLogCall(SERVICE_SAVE_ROW, args, result);
    return result;
}

// Sets the entry of pixel value 0, which follows the 8-byte header. The entry of pixel value 1
// stays as it was.
void SetPaletteColour(std::array<uint8_t, 16>& palette, uint8_t r, uint8_t g, uint8_t b)
{
    palette[8] = r;
    palette[9] = g;
    palette[10] = b;
}

// The services whose order an exit fixes.
bool Tracked(int32_t service)
{
    // Calls to services outside this list are dropped from the compared sequences, so an expected
    // sequence in the exit table can name just these.
    switch (service) {
    case ORDINAL_SET_ROW_ORDER:
    case SERVICE_SAVE_PREPARE:
    case SERVICE_SAVE_ROW:
    case SERVICE_SAVE_CLEANUP:
    case ORDINAL_OPEN:
    case ORDINAL_ALLOC:
    case ORDINAL_FREE:
    case ORDINAL_WRITE:
    case ORDINAL_CLOSE:
    case ORDINAL_FAX_WRITE_GROUP4:
        return true;
    default:
        return false;
    }
}

std::vector<int32_t> Services(const std::vector<CallRecord>& log)
{
    std::vector<int32_t> services;
    for (const CallRecord& call : log)
        if (Tracked(call.service))
            services.push_back(call.service);
    return services;
}

// Gives the first matching call, or null when there is none. The pointer leads into the log, so
// the log must outlive it.
const CallRecord* FindCall(const std::vector<CallRecord>& log, int32_t service)
{
    for (const CallRecord& call : log)
        if (call.service == service)
            return &call;
    return nullptr;
}

int Count(const std::vector<CallRecord>& log, int32_t service)
{
    int n = 0;
    for (const CallRecord& call : log)
        n += call.service == service;
    return n;
}

std::vector<uint8_t> WrittenHeader(uint16_t dataType, uint32_t width, uint32_t height)
{
    // The 1024 bytes a save must put at the start of the file. Byte 194 is set on top of what
    // MakeHeaderBytes builds from the type and the size.
    std::vector<uint8_t> header = MakeHeaderBytes(dataType, width, height, 1024);
    header[194] = 4;
    return header;
}

// Lays out runs as the file holds them, two bytes each with the low byte first: 300 is 0x012C and
// becomes 0x2C, 0x01.
std::vector<uint8_t> RunBytes(const std::vector<uint16_t>& runs)
{
    std::vector<uint8_t> bytes;
    for (uint16_t run : runs) {
        bytes.push_back(uint8_t(run));
        bytes.push_back(uint8_t(run >> 8));
    }
    return bytes;
}

struct SaveRun {
    int32_t result;
    std::vector<CallRecord> log;
};

class SaveTest : public ::testing::Test {
protected:
    // Members are destroyed in reverse order, so the guard outlasts the directory, the script and
    // the names.
    HostTestGuard guard;
    ScratchDir dir;
    SaveScript ownScript;

    void SetUp() override { script = &ownScript; }
    void TearDown() override { script = nullptr; }

    // fltSave with the call log on and the given fault plan.
    SaveRun Save(SaveRequestRecord* request, const std::vector<FaultRule>& faults = {})
    {
        // The log is on for the length of the call alone, so bitmaps a test creates or frees
        // around it do not appear among the logged services.
        hostEnableCallLog(true);
        if (!faults.empty())
            hostSetFaultPlan(faults);
        SaveRun run;
        run.result = fltSave(request->bytes);
        // Cleared at once, so that a rule which never fired cannot hit a later host call of the
        // same test.
        hostClearFaultPlan();
        run.log = hostTakeCallLog();
        hostEnableCallLog(false);
        return run;
    }

    SaveRequestRecord ScriptRequest(const std::string& path, HostBitmap* source, int32_t format,
                                    int32_t bitsPerPixel = 1)
    {
        // The request keeps the address of the characters. A deque does not move its elements on
        // push_back, whereas a growing vector would, and a short string stored inside its own
        // object would then leave the earlier request with a dead pointer. The exit test also
        // compares this address with the one the open call got.
        paths.push_back(path);
        return hostMakeSaveRequest(paths.back().c_str(), source, format, bitsPerPixel, OPTION1,
                                   OPTION2, OPTION3, ScriptPrepare, ScriptCleanup, ScriptSaveRow);
    }

    std::deque<std::string> paths{};  // file names live as long as the test
};

TEST_F(SaveTest, ThreeRowsMakeOneWriteOfFourteenBytes)
{
    BitmapPtr source = MakeBitmap(20, 3, WORKED_ROWS);
    ASSERT_TRUE(source);
    std::string path = dir.File("three.cit");
    SaveRequestRecord request = hostMakeSaveRequest(path.c_str(), source.get(), FORMAT_RUN_LENGTH);
    // Counted after the source exists, so the difference covers the save alone.
    int32_t handles = hostLiveHandles();
    int32_t allocations = hostLiveAllocations();
    SaveRun run = Save(&request);

    EXPECT_EQ(run.result, RESULT_OK);
    std::vector<uint8_t> expected = WrittenHeader(9, 20, 3);
    // Pixel value 0 opens each row here. Row 0 gives 3, 5, 12. Row 1 is all ones, so it gives an
    // empty run, 20 and an empty closing run. Row 2 gives 20. Seven runs of two bytes make 14.
    std::vector<uint8_t> data = {0x03, 0x00, 0x05, 0x00, 0x0C, 0x00, 0x00, 0x00,
                                 0x14, 0x00, 0x00, 0x00, 0x14, 0x00};
    expected.insert(expected.end(), data.begin(), data.end());
    EXPECT_EQ(ReadWholeFile(path), expected);
    std::vector<uint32_t> writes;
    for (const CallRecord& call : run.log)
        if (call.service == ORDINAL_WRITE)
            writes.push_back(call.args.at(2));
    // Argument 2 of a write is its length. Two writes mean that the three rows were gathered in
    // the buffer and written together after the header.
    EXPECT_EQ(writes, (std::vector<uint32_t>{1024, 14}));
    // The preparation's converted bitmap and palette were released again.
    EXPECT_EQ(hostLiveHandles(), handles);
    EXPECT_EQ(hostLiveAllocations(), allocations);
}

enum Picture { PICTURE_WORKED, PICTURE_NOISE };

// One way out of fltSave: the request, the script and the faults that lead there, then the result
// and the exact sequence of tracked calls expected.
struct ExitCase {
    const char* name;
    int32_t format;
    int32_t bitsPerPixel;
    // 1 is a top-down source and 2 a bottom-up one, which must be converted first.
    int32_t rowOrder;
    Picture picture;
    int32_t prepareResult;
    int32_t failRowIndex;
    int32_t failRowResult;
    std::vector<FaultRule> faults;
    int32_t expected;
    std::vector<int32_t> services;
    // Comes last with a default, so that cases with a file name can leave it out.
    bool nullName = false;
};

// Short names keep the call sequences in the table readable.
constexpr int32_t RO = ORDINAL_SET_ROW_ORDER;
constexpr int32_t PREP = SERVICE_SAVE_PREPARE;
constexpr int32_t ROW = SERVICE_SAVE_ROW;
constexpr int32_t CLEAN = SERVICE_SAVE_CLEANUP;
constexpr int32_t OPEN = ORDINAL_OPEN;
constexpr int32_t ALLOC = ORDINAL_ALLOC;
constexpr int32_t FREE = ORDINAL_FREE;
constexpr int32_t WRITE = ORDINAL_WRITE;
constexpr int32_t CLOSE = ORDINAL_CLOSE;
constexpr int32_t G4 = ORDINAL_FAX_WRITE_GROUP4;

TEST_F(SaveTest, EveryExitReleasesWhatItTookInOrder)
{
    // The sequences fix the order of release: the cleanup service first, then the close, then the
    // free, each only if its counterpart succeeded, except that the cleanup also follows a failed
    // preparation. A fault rule's second number picks the call, so {WRITE, 2, ...} spares the
    // header and hits the first data write. The Group 4 writer is logged when it ends, which is
    // why its own write stands before G4 in the complete case; a faulted writer writes nothing.
    const ExitCase cases[] = {
        {"bits per pixel 2, bottom-up source", 122, 2, 2, PICTURE_WORKED, 1, -1, 0, {},
         ERR_BITS_PER_PIXEL, {RO}},
        {"bits per pixel 2, top-down source", 301, 2, 1, PICTURE_WORKED, 1, -1, 0, {},
         ERR_BITS_PER_PIXEL, {}},
        {"preparation 0", 122, 1, 1, PICTURE_WORKED, 0, -1, 0, {}, 0, {PREP, CLEAN}},
        {"preparation -3", 301, 1, 1, PICTURE_WORKED, -3, -1, 0, {}, -3, {PREP, CLEAN}},
        {"open fails", 122, 1, 1, PICTURE_WORKED, 1, -1, 0, {{OPEN, 1, FAULT_FAIL, 0, false}},
         ERR_FILE_CREATE, {PREP, OPEN, CLEAN}},
        {"null file name", 122, 1, 1, PICTURE_WORKED, 1, -1, 0, {}, ERR_FILE_CREATE,
         {PREP, OPEN, CLEAN}, true},
        {"buffers not allocated", 122, 1, 1, PICTURE_WORKED, 1, -1, 0,
         {{ALLOC, 1, FAULT_FAIL, 0, false}}, ERR_NO_MEMORY, {PREP, OPEN, ALLOC, CLEAN, CLOSE}},
        {"header write short", 122, 1, 1, PICTURE_WORKED, 1, -1, 0,
         {{WRITE, 1, FAULT_SHORT, 1, false}}, ERR_FILE_WRITE,
         {PREP, OPEN, ALLOC, WRITE, CLEAN, CLOSE, FREE}},
        {"header write fails, group 4", 301, 1, 1, PICTURE_WORKED, 1, -1, 0,
         {{WRITE, 1, FAULT_FAIL, 0, false}}, ERR_FILE_WRITE,
         {PREP, OPEN, ALLOC, WRITE, CLEAN, CLOSE, FREE}},
        {"save row 0 answers 0", 122, 1, 1, PICTURE_WORKED, 1, 0, 0, {}, 0,
         {PREP, OPEN, ALLOC, WRITE, ROW, CLEAN, CLOSE, FREE}},
        {"save row 2 answers -42", 122, 1, 1, PICTURE_WORKED, 1, 2, -42, {}, -42,
         {PREP, OPEN, ALLOC, WRITE, ROW, ROW, ROW, CLEAN, CLOSE, FREE}},
        {"final write short", 122, 1, 1, PICTURE_WORKED, 1, -1, 0,
         {{WRITE, 2, FAULT_SHORT, 1, false}}, ERR_FILE_WRITE,
         {PREP, OPEN, ALLOC, WRITE, ROW, ROW, ROW, WRITE, CLEAN, CLOSE, FREE}},
        {"full buffer write short in row 0", 122, 1, 1, PICTURE_NOISE, 1, -1, 0,
         {{WRITE, 2, FAULT_SHORT, 1, false}}, ERR_FILE_WRITE,
         {PREP, OPEN, ALLOC, WRITE, ROW, WRITE, CLEAN, CLOSE, FREE}},
        {"run length complete, bottom-up source", 122, 1, 2, PICTURE_WORKED, 1, -1, 0, {}, RESULT_OK,
         {RO, PREP, OPEN, ALLOC, WRITE, ROW, ROW, ROW, WRITE, CLEAN, CLOSE, FREE}},
        {"group 4 writer 0", 301, 1, 1, PICTURE_WORKED, 1, -1, 0, {{G4, 1, FAULT_FAIL, 0, true}}, 0,
         {PREP, OPEN, ALLOC, WRITE, G4, CLEAN, CLOSE, FREE}},
        {"group 4 writer 7", 301, 1, 1, PICTURE_WORKED, 1, -1, 0, {{G4, 1, FAULT_FAIL, 7, true}},
         RESULT_OK, {PREP, OPEN, ALLOC, WRITE, G4, CLEAN, CLOSE, FREE}},
        {"group 4 writer -2, format 0", 0, 1, 1, PICTURE_WORKED, 1, -1, 0,
         {{G4, 1, FAULT_FAIL, -2, true}}, -2, {PREP, OPEN, ALLOC, WRITE, G4, CLEAN, CLOSE, FREE}},
        {"group 4 complete", 301, 1, 1, PICTURE_WORKED, 1, -1, 0, {}, RESULT_OK,
         {PREP, OPEN, ALLOC, WRITE, WRITE, G4, CLEAN, CLOSE, FREE}},
    };
    int index = 0;
    for (const ExitCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The noise row has to overflow the 4096-byte output buffer by itself. Its 5000 random
        // pixels change about every second pixel, so some 2500 runs of two bytes make about 5000
        // bytes, and the first data write falls inside row 0.
        int32_t width = c.picture == PICTURE_NOISE ? 5000 : 20;
        Rows rows;
        if (c.picture == PICTURE_NOISE) {
            std::mt19937 random(5);
            for (int r = 0; r < 2; ++r) {
                std::vector<uint8_t> row(625);
                for (uint8_t& byte : row)
                    byte = uint8_t(random());
                rows.push_back(row);
            }
        } else {
            rows = WORKED_ROWS;
        }
        BitmapPtr source = MakeBitmap(width, int32_t(rows.size()), rows);
        ASSERT_TRUE(source);
        source->rowOrder = c.rowOrder;
        // The cases share one fixture, so records of the previous case must go. Assigning to the
        // object keeps the address that the script pointer holds.
        ownScript = SaveScript{};
        ownScript.prepareResult = c.prepareResult;
        // Using the source as its own converted bitmap means that the scripted preparation
        // allocates nothing, so the live counts measure fltSave's own handles and blocks.
        ownScript.converted = source.get();
        SetPaletteColour(ownScript.palette, 255, 255, 255);
        ownScript.failRowIndex = c.failRowIndex;
        ownScript.failRowResult = c.failRowResult;
        std::string path = dir.File("exit" + std::to_string(index++));
        SaveRequestRecord request = ScriptRequest(path, source.get(), c.format, c.bitsPerPixel);
        // Only the field in the request is nulled. The open call is still expected, with 0 as its
        // name, and its failure gives the result.
        if (c.nullName)
            WriteField(request.bytes, SAVE_REQUEST_FILE_NAME, 0);

        int32_t handles = hostLiveHandles();
        int32_t allocations = hostLiveAllocations();
        SaveRun run = Save(&request, c.faults);

        EXPECT_EQ(run.result, c.expected);
        EXPECT_EQ(Services(run.log), c.services);
        EXPECT_EQ(hostLiveHandles(), handles);
        EXPECT_EQ(hostLiveAllocations(), allocations);
        // A bottom-up source stays converted even when the save is then refused for its bits per
        // pixel, since the conversion comes before that check.
        EXPECT_EQ(source->rowOrder, 1);

        // The last argument, 1, is the order asked for, the same value that the source must hold
        // afterwards.
        if (const CallRecord* rowOrder = FindCall(run.log, RO)) {
            EXPECT_EQ(rowOrder->args, (std::vector<uint32_t>{0, PointerValue(source.get()),
                                                             source->firstField, 1}));
        }
        if (const CallRecord* open = FindCall(run.log, OPEN)) {
            EXPECT_EQ(open->args,
                      (std::vector<uint32_t>{c.nullName ? 0u : PointerValue(paths.back().c_str()),
                                             0x302, 0x80}));
        }
        // Cleanup: once whenever the preparation ran, with the preparation's
        // own value addresses and what it left in them.
        bool prepared = !ownScript.prepareArgs.empty();
        // An empty prepareArgs shows that the preparation never ran, and then there must be no
        // cleanup either. This is an ASSERT because cleanups[0] is read below.
        ASSERT_EQ(ownScript.cleanups.size(), prepared ? 1u : 0u);
        if (!prepared)
            continue;
        // The buffers are allocated after the preparation and the open, so the preparation gets no
        // row buffer yet.
        EXPECT_EQ(ownScript.prepareArgs.at(4), 0u) << "row buffer before the preparation";
        const CleanupSeen& cleanup = ownScript.cleanups[0];
        EXPECT_EQ(cleanup.args.at(0), PointerValue(source.get()));
        // The two services order their parameters differently: cleanup arguments 1, 2 and 4 are
        // the preparation's 1, 3 and 8.
        EXPECT_EQ(cleanup.args.at(1), ownScript.prepareArgs.at(1));
        EXPECT_EQ(cleanup.args.at(2), ownScript.prepareArgs.at(3));
        EXPECT_EQ(cleanup.args.at(4), ownScript.prepareArgs.at(8));
        EXPECT_EQ(cleanup.first, PointerValue(source.get()));
        EXPECT_EQ(cleanup.second, PointerValue(ownScript.palette.data()));
        EXPECT_EQ(cleanup.third, THIRD_LEFT);
        const CallRecord* alloc = FindCall(run.log, ALLOC);
        bool allocated = alloc && alloc->result != 0;
        // One block holds both buffers, the 4096 output bytes first and the row buffer behind
        // them. When the allocation fails, the cleanup must see 0 and not 0 + 4096.
        uint32_t rowBuffer = allocated ? uint32_t(alloc->result) + 4096 : 0;
        EXPECT_EQ(cleanup.args.at(3), rowBuffer) << "row buffer at the cleanup";
        for (const auto& rowArgs : ownScript.saveRowArgs)
            EXPECT_EQ(rowArgs.at(2), rowBuffer);
        if (allocated) {
            const CallRecord* release = FindCall(run.log, FREE);
            ASSERT_NE(release, nullptr);
            // The free must get the start of the block, not the row buffer inside it.
            EXPECT_EQ(release->args.at(0), uint32_t(alloc->result));
        }
    }
}

TEST_F(SaveTest, HandsTheServicesAndTheWriterTheirArguments)
{
    BitmapPtr source = MakeBitmap(20, 3, WORKED_ROWS);
    ASSERT_TRUE(source);
    ownScript.converted = source.get();
    for (int32_t format : {FORMAT_RUN_LENGTH, FORMAT_GROUP4}) {
        SCOPED_TRACE(format);
        // Without clearing, the three row calls of the run-length pass would still be there when
        // the Group 4 pass expects none.
        ownScript.prepareArgs.clear();
        ownScript.saveRowArgs.clear();
        ownScript.cleanups.clear();
        SaveRequestRecord request = ScriptRequest(dir.File("args" + std::to_string(format)),
                                                  source.get(), format);
        SaveRun run = Save(&request);
        ASSERT_EQ(run.result, RESULT_OK);
        const std::vector<uint32_t>& prep = ownScript.prepareArgs;
        ASSERT_EQ(prep.size(), 9u);
        EXPECT_EQ(prep[0], PointerValue(source.get()));
        EXPECT_EQ(prep[2], 1u);
        EXPECT_EQ(prep[4], 0u);
        EXPECT_EQ(prep[5], 1u);
        EXPECT_EQ(prep[6], OPTION2);
        EXPECT_EQ(prep[7], OPTION3);
        // Three distinct values.
        EXPECT_NE(prep[1], prep[3]);
        // ScriptPrepare writes through all three addresses, so two that were equal would lose one
        // of the values.
        EXPECT_NE(prep[1], prep[8]);
        EXPECT_NE(prep[3], prep[8]);

        const CallRecord* open = FindCall(run.log, OPEN);
        ASSERT_NE(open, nullptr);
        uint32_t handle = uint32_t(open->result);
        if (format == FORMAT_RUN_LENGTH) {
            ASSERT_EQ(ownScript.saveRowArgs.size(), 3u);
            for (uint32_t i = 0; i < 3; ++i) {
                const std::vector<uint32_t>& a = ownScript.saveRowArgs[i];
                EXPECT_EQ(a[0], PointerValue(source.get()));
                // The script made the source its own converted bitmap, so arguments 0 and 1 hold
                // the same address.
                EXPECT_EQ(a[1], PointerValue(source.get()));  // the converted bitmap
                // Rows are asked for from 0 upwards, one call for each.
                EXPECT_EQ(a[3], i);
                EXPECT_EQ(a[4], 1u);
                EXPECT_EQ(a[5], OPTION1);
                EXPECT_EQ(a[6], OPTION2);
                EXPECT_EQ(a[7], OPTION3);
                EXPECT_EQ(a[8], PointerValue(ownScript.palette.data()));
            }
            EXPECT_EQ(Count(run.log, G4), 0);
        } else {
            EXPECT_TRUE(ownScript.saveRowArgs.empty());
            const CallRecord* g4 = FindCall(run.log, G4);
            ASSERT_NE(g4, nullptr);
            // Group 4 gets the whole bitmap in one call instead of row by row. Argument 1 is the
            // handle that the header was written to, and argument 3 is the request's bits per
            // pixel.
            EXPECT_EQ(g4->args, (std::vector<uint32_t>{PointerValue(request.bytes), handle,
                                                       PointerValue(source.get()), 1, 68, OPTION1,
                                                       OPTION2, OPTION3, 0, 9, 0, 0}));
        }
        // For both formats, the writes and the close must use the handle that the open returned.
        for (const CallRecord& call : run.log) {
            if (call.service == WRITE || call.service == CLOSE) {
                EXPECT_EQ(call.args.at(0), handle);
            }
        }
    }
}

TEST_F(SaveTest, BitsPerPixelUpToOnePassUnchanged)
{
    // The limit is a signed comparison: values above 1 are refused, while zero and negative ones
    // pass. INT32_MIN is the far end, which an unsigned comparison would see as huge.
    const struct {
        int32_t bitsPerPixel;
        int32_t format;
    } cases[] = {{1, 122}, {0, 122}, {-5, 122}, {0, 301}, {-5, 301}, {INT32_MIN, 301}};
    BitmapPtr source = MakeBitmap(20, 3, WORKED_ROWS);
    ASSERT_TRUE(source);
    ownScript.converted = source.get();
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bitsPerPixel);
        SaveRequestRecord request = ScriptRequest(dir.File("bpp" + std::to_string(index++)),
                                                  source.get(), c.format, c.bitsPerPixel);
        SaveRun run = Save(&request);
        EXPECT_EQ(run.result, RESULT_OK);
        ASSERT_EQ(ownScript.prepareArgs.size(), 9u);
        // The log keeps arguments as uint32_t, so -5 is cast back before comparing. It must arrive
        // unchanged and not be raised to 1.
        EXPECT_EQ(int32_t(ownScript.prepareArgs[2]), c.bitsPerPixel);
        const CallRecord* g4 = FindCall(run.log, G4);
        if (c.format == 301) {
            ASSERT_NE(g4, nullptr);
            EXPECT_EQ(int32_t(g4->args.at(3)), c.bitsPerPixel);
        } else {
            EXPECT_EQ(g4, nullptr);
        }
    }
}

TEST_F(SaveTest, FormatCodeChoosesTheDataType)
{
    // Only 122 selects run length; the other codes here go to Group 4. 121 is its neighbour and
    // -122 shows that the sign counts.
    const struct {
        int32_t format;
        uint16_t dataType;
    } cases[] = {{122, 9}, {301, 24}, {0, 24}, {68, 24}, {121, 24}, {-122, 24}};
    BitmapPtr source = MakeBitmap(20, 3, WORKED_ROWS);
    ASSERT_TRUE(source);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        std::string path = dir.File("format" + std::to_string(c.format));
        SaveRequestRecord request = hostMakeSaveRequest(path.c_str(), source.get(), c.format);
        SaveRun run = Save(&request);
        ASSERT_EQ(run.result, RESULT_OK);
        std::vector<uint8_t> file = ReadWholeFile(path);
        ASSERT_GE(file.size(), 1024u);
        EXPECT_EQ(std::vector<uint8_t>(file.begin(), file.begin() + 1024),
                  WrittenHeader(c.dataType, 20, 3));
        // The data type in the header and the path taken must agree: type 24 means one writer call
        // and no rows, type 9 means a row call for each of the three rows and no writer.
        EXPECT_EQ(Count(run.log, G4), c.dataType == 24 ? 1 : 0);
        EXPECT_EQ(Count(run.log, ROW), c.dataType == 9 ? 3 : 0);
    }
}

TEST_F(SaveTest, StartColourFollowsThePaletteColourOfPixelZero)
{
    // The sum of the three components decides, with the border at 381. 126 + 127 + 127 = 380 is
    // dark and gives start colour 1, while 127 three times is 381 and gives 0. The pairs with 255,
    // 0, 125 and 255, 0, 126 have the same sums, so no single component can be deciding.
    const struct {
        uint8_t r, g, b;
        int32_t startColour;
    } cases[] = {
        {126, 127, 127, 1}, {127, 127, 127, 0}, {0, 0, 0, 1},     {255, 255, 255, 0},
        {255, 0, 125, 1},   {255, 0, 126, 0},   {0, 0, 255, 1},   {255, 255, 0, 0},
    };
    // One row of 20 pixels of value 0: the single run 20 when 0 opens rows,
    // else an empty run, the 20 and an empty closing run.
    BitmapPtr source = MakeBitmap(20, 1);
    ASSERT_TRUE(source);
    ownScript.converted = source.get();
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(index);
        SetPaletteColour(ownScript.palette, c.r, c.g, c.b);
        std::string path = dir.File("colour" + std::to_string(index++));
        SaveRequestRecord request = ScriptRequest(path, source.get(), FORMAT_RUN_LENGTH);
        ASSERT_EQ(Save(&request).result, RESULT_OK);
        std::vector<uint8_t> file = ReadWholeFile(path);
        std::vector<uint8_t> expected = WrittenHeader(9, 20, 1);
        // With start colour 1 a row opens with a run of value 1. A row of zeros has none, so the
        // run is empty and 0, 20, 0 results.
        std::vector<uint8_t> data = RunBytes(c.startColour ? std::vector<uint16_t>{0, 20, 0}
                                                           : std::vector<uint16_t>{20});
        expected.insert(expected.end(), data.begin(), data.end());
        EXPECT_EQ(file, expected);
    }
}

TEST_F(SaveTest, BuffersCoverTheRowOfTheWiderBitmap)
{
    // The block is 4096 bytes plus the row bytes of the wider bitmap, rounded up, and at least
    // one. Width 9 needs 2 bytes and gives 4098; widths 20 and 100 give 4096 + 13 in either order;
    // widths 0 and -7 still get one byte, 4097.
    const struct {
        int32_t sourceWidth;
        int32_t convertedWidth;
        uint32_t blockSize;
    } cases[] = {
        {0, 0, 4097},     {1, 1, 4097},        {8, 8, 4097},      {9, 9, 4098},
        {20, 20, 4099},   {70000, 70000, 4096 + 8750},
        {-7, -7, 4097},   {20, 100, 4096 + 13}, {100, 20, 4096 + 13},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(index);
        // Height 0: the buffers are made and freed, no row is asked for.
        alignas(4) uint8_t sourceRecord[0x40] = {};
        // Raw zeroed records allow widths that have no pixels behind them, such as -7. They live
        // on the stack and must not be passed to hostDestroyBitmap.
        alignas(4) uint8_t convertedRecord[0x40] = {};
        WriteField(sourceRecord, BITMAP_WIDTH, uint32_t(c.sourceWidth));
        // Order 1 marks the source as already top-down, so no conversion is tried on a record
        // without pixels.
        WriteField(sourceRecord, BITMAP_ROW_ORDER, 1);
        WriteField(convertedRecord, BITMAP_WIDTH, uint32_t(c.convertedWidth));
        ownScript.converted = reinterpret_cast<HostBitmap*>(convertedRecord);
        SaveRequestRecord request =
            ScriptRequest(dir.File("buffers" + std::to_string(index++)),
                          reinterpret_cast<HostBitmap*>(sourceRecord), FORMAT_RUN_LENGTH);
        SaveRun run = Save(&request);
        EXPECT_EQ(run.result, RESULT_OK);
        const CallRecord* alloc = FindCall(run.log, ALLOC);
        ASSERT_NE(alloc, nullptr);
        EXPECT_EQ(alloc->args.at(0), c.blockSize);
        EXPECT_EQ(Count(run.log, ROW), 0);
        EXPECT_EQ(Count(run.log, WRITE), 1) << "the header alone";
    }
}

TEST_F(SaveTest, HeaderTakesTheConvertedBitmapsSizeAndDataTheSources)
{
    BitmapPtr source = MakeBitmap(20, 3, WORKED_ROWS);
    BitmapPtr converted = MakeBitmap(20, 3, WORKED_ROWS);
    ASSERT_TRUE(source && converted);
    // A converted record that reports another size in its header fields.
    converted->width = 12;
    // The source stays 20 by 3, so a header taken from the wrong bitmap would show 20 and 3
    // instead of 12 and 2.
    converted->height = 2;
    ownScript.converted = converted.get();
    std::string path = dir.File("sizes");
    SaveRequestRecord request = ScriptRequest(path, source.get(), FORMAT_RUN_LENGTH);
    ASSERT_EQ(Save(&request).result, RESULT_OK);
    std::vector<uint8_t> file = ReadWholeFile(path);
    ASSERT_GE(file.size(), 1024u);
    EXPECT_EQ(GetU32At(file, 184), 12u);
    EXPECT_EQ(GetU32At(file, 188), 2u);
    // The rows asked for follow the source's height.
    EXPECT_EQ(ownScript.saveRowArgs.size(), 3u);
}

TEST_F(SaveTest, ConvertsABottomUpSourceAndSavesItTopRowFirst)
{
    BitmapPtr source = MakeBitmap(20, 3);
    ASSERT_TRUE(source);
    // Set before the rows are written, so that hostBitmapRow places them in a bitmap that is
    // already bottom-up; MakeBitmap would have filled them in before the change.
    source->rowOrder = 2;
    for (int32_t y = 0; y < 3; ++y)
        std::memcpy(hostBitmapRow(source.get(), y), WORKED_ROWS[size_t(y)].data(), 3);
    std::string path = dir.File("bottom-up");
    SaveRequestRecord request = hostMakeSaveRequest(path.c_str(), source.get(), FORMAT_RUN_LENGTH);
    SaveRun run = Save(&request);
    ASSERT_EQ(run.result, RESULT_OK);
    EXPECT_EQ(source->rowOrder, 1);
    EXPECT_EQ(Count(run.log, RO), 1);
    std::vector<uint8_t> file = ReadWholeFile(path);
    // The same runs as from a top-down source, with row 0 first. Saved in the reverse order, the
    // data would begin with the single 20 of row 2.
    EXPECT_EQ(std::vector<uint8_t>(file.begin() + 1024, file.end()),
              RunBytes({3, 5, 12, 0, 20, 0, 20}));
}

TEST_F(SaveTest, HeightZeroOrLessWritesTheHeaderAlone)
{
    for (int32_t height : {0, -1}) {
        alignas(4) uint8_t record[0x40] = {};
        WriteField(record, BITMAP_WIDTH, 20);
        WriteField(record, BITMAP_HEIGHT, uint32_t(height));
        WriteField(record, BITMAP_ROW_ORDER, 1);
        // Each pass has its own record on the stack, so the script must be pointed at the new one.
        ownScript = SaveScript{};
        ownScript.converted = reinterpret_cast<HostBitmap*>(record);
        std::string path = dir.File("empty" + std::to_string(-height));
        SaveRequestRecord request =
            ScriptRequest(path, reinterpret_cast<HostBitmap*>(record), FORMAT_RUN_LENGTH);
        SaveRun run = Save(&request);
        EXPECT_EQ(run.result, RESULT_OK);
        EXPECT_EQ(Count(run.log, ROW), 0);
        EXPECT_EQ(Count(run.log, WRITE), 1);
        // The height goes into the header as it is: -1 is stored as 0xFFFFFFFF, though the row
        // loop treats it as empty.
        EXPECT_EQ(ReadWholeFile(path), WrittenHeader(9, 20, uint32_t(height)));
    }
}

TEST_F(SaveTest, AFailedRowLeavesTheHeaderAlone)
{
    BitmapPtr source = MakeBitmap(20, 3, WORKED_ROWS);
    ASSERT_TRUE(source);
    ownScript.converted = source.get();
    ownScript.failRowIndex = 0;
    ownScript.failRowResult = 0;
    std::string path = dir.File("row0");
    SaveRequestRecord request = ScriptRequest(path, source.get(), FORMAT_RUN_LENGTH);
    EXPECT_EQ(Save(&request).result, 0);
    // The header is written before the first row is asked for and is not taken back, so it still
    // gives the full height of 3.
    EXPECT_EQ(ReadWholeFile(path), WrittenHeader(9, 20, 3));
}

TEST_F(SaveTest, SavingOverALongerFileLeavesExactlyTheNewFile)
{
    BitmapPtr source = MakeBitmap(20, 3, WORKED_ROWS);
    ASSERT_TRUE(source);
    for (int32_t format : {FORMAT_RUN_LENGTH, FORMAT_GROUP4}) {
        SCOPED_TRACE(format);
        std::string fresh = dir.File("fresh" + std::to_string(format));
        std::string replaced = dir.File("replaced" + std::to_string(format));
        // 100000 bytes is far more than the header and the data need, so anything left of the old
        // file would show as trailing 0xEE bytes.
        WriteWholeFile(replaced, std::vector<uint8_t>(100000, 0xEE));
        SaveRequestRecord first = hostMakeSaveRequest(fresh.c_str(), source.get(), format);
        SaveRequestRecord second = hostMakeSaveRequest(replaced.c_str(), source.get(), format);
        ASSERT_EQ(Save(&first).result, RESULT_OK);
        ASSERT_EQ(Save(&second).result, RESULT_OK);
        std::vector<uint8_t> expected = ReadWholeFile(fresh);
        // Makes sure that both files hold data, since two bare headers would also compare equal.
        EXPECT_GT(expected.size(), 1024u);
        EXPECT_EQ(ReadWholeFile(replaced), expected);
    }
}

TEST_F(SaveTest, RunLengthDataMatchesTheReferenceForEveryStartColour)
{
    // Whole saves through the stand-in's services: the data area is the
    // reference's runs of every row, back to back, across full buffers.
    std::mt19937 random(3);
    // 1, 7 and 33 end inside a byte and 1000 ends on a byte boundary. At 70000 a row has about
    // 26000 runs, or some 52000 bytes, so the 4096-byte buffer fills many times within one row.
    for (int32_t width : {1, 7, 33, 1000, 70000}) {
        for (int paletteOrder = 0; paletteOrder < 2; ++paletteOrder) {
            // Gives each pair its own number: width 33 is traced as 66 and 67.
            SCOPED_TRACE(width * 2 + paletteOrder);
            const int32_t height = 9;
            Rows rows;
            for (int32_t y = 0; y < height; ++y) {
                std::vector<uint8_t> row((size_t(width) + 7) / 8);
                for (uint8_t& byte : row)
                    byte = uint8_t(random() & random());  // sparse-ish
                // Padding bits are cleared, so the row holds nothing beyond its pixels.
                if (width % 8)
                    row.back() &= uint8_t(0xFF << (8 - width % 8));
                rows.push_back(row);
            }
            BitmapPtr source = MakeBitmap(width, height, rows);
            ASSERT_TRUE(source);
            if (paletteOrder == 1) {
                // Pixel 0 black: it opens every row.
                std::memcpy(source->palette[0], "\0\0\0\0", 4);
                std::memcpy(source->palette[1], "\xFF\xFF\xFF\0", 4);
            }
            std::string path = dir.File("ref" + std::to_string(width) + "-" + std::to_string(paletteOrder));
            SaveRequestRecord request = hostMakeSaveRequest(path.c_str(), source.get(), FORMAT_RUN_LENGTH);
            ASSERT_EQ(Save(&request).result, RESULT_OK);
            std::vector<uint16_t> runs;
            for (const auto& row : rows) {
                // The palette order serves directly as the start colour: 1 makes pixel value 0
                // black, and a dark value 0 lets rows open with a run of value 1.
                std::vector<uint16_t> r = ReferenceEncodeRow(row.data(), width, paletteOrder);
                runs.insert(runs.end(), r.begin(), r.end());
            }
            std::vector<uint8_t> expected = WrittenHeader(9, uint32_t(width), uint32_t(height));
            std::vector<uint8_t> data = RunBytes(runs);
            expected.insert(expected.end(), data.begin(), data.end());
            EXPECT_EQ(ReadWholeFile(path), expected);
        }
    }
}

}  // namespace
