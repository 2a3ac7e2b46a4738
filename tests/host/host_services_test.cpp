// The host platform's request builders, row sink and save services.
#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <set>
#include <vector>

#include "filter/abi/host_records.h"
#include "filter/abi/kernel_services.h"
#include "filter/abi/record_fields.h"
#include "filter/abi/result_codes.h"
#include "host/kernel/bitmap.h"
#include "host/kernel/test_support.h"
#include "host/platform/load_services.h"
#include "host/platform/save_services.h"

namespace {

// Drives the request builders, the row sink and the save services directly, then compares raw
// record bytes, copied pixels, logged calls and live allocation counts with worked-out values. The
// fault plan and the call log outlive a single test, so the fixture resets both before and after
// each one; live counts are not reset, so tests compare them with a value read beforehand. The
// save tests follow one path: prepare stores two addresses as 32-bit values, save-row reads from
// the first, and cleanup zeroes both and releases what prepare allocated, before the source bitmap
// is destroyed.
class HostServicesTest : public ::testing::Test {
protected:
    void SetUp() override { Reset(); }
    void TearDown() override { Reset(); }
    // Logging is switched off before the log is taken, because switching it off keeps the calls
    // already recorded; without the take they would be waiting for the next test.
    static void Reset()
    {
        hostClearFaultPlan();
        hostEnableCallLog(false);
        hostTakeCallLog();
    }
};

// Narrows a function address to the 32 bits a record field holds. It is a template because each
// callback has its own pointer type. On a build with wider pointers the upper half is dropped, so
// only addresses below 4 GiB come through whole.
template <typename Fn>
uint32_t FunctionValue(Fn function)
{
    return uint32_t(reinterpret_cast<uintptr_t>(function));
}

struct Field {
    // Byte offset from the start of the record; the field covers the four bytes from here.
    uint32_t offset;
    uint32_t value;
};

// Checks the fields and that every byte outside them is 0.
void ExpectRecord(const uint8_t* record, uint32_t size, const std::vector<Field>& fields)
{
    // Offsets of the bytes the listed fields account for. Being a set, it takes overlapping or
    // repeated fields without upsetting the check below.
    std::set<uint32_t> covered;
    for (const Field& field : fields) {
        EXPECT_EQ(ReadField(record, field.offset), field.value) << "field at " << field.offset;
        for (uint32_t i = 0; i < 4; ++i)
            covered.insert(field.offset + i);
    }
    // A wrong field value above lets the check go on, so one run reports all wrong fields. A stray
    // byte here ends the helper at once, which avoids one message per byte, but the calling test
    // still continues.
    for (uint32_t i = 0; i < size; ++i) {
        if (!covered.count(i)) {
            ASSERT_EQ(record[i], 0) << "byte " << i;
        }
    }
}

// This and the five functions after it serve for their addresses. Each has the signature of one
// callback parameter and differs from the default, so a builder that ignored the argument would
// leave the default's address in the record and fail the comparison.
int32_t IRAST_CALL OtherRowCallback(uint32_t, void*, const uint8_t*, int32_t, int32_t, int32_t, uint32_t)
{
    return 1;
}
int32_t IRAST_CALL OtherDecompress(const void*, void*, uint32_t, int32_t, int32_t, int32_t, int32_t, int32_t)
{
    return 1;
}
int32_t IRAST_CALL OtherRegistration(RawInfoCallbackFn, void*)
{
    return 1;
}
int32_t IRAST_CALL OtherPrepare(void*, uint32_t*, int32_t, uint32_t*, void*, int32_t, uint32_t, uint32_t,
                                uint32_t*)
{
    return 1;
}
int32_t IRAST_CALL OtherCleanup(void*, uint32_t*, uint32_t*, void*, uint32_t*)
{
    return 1;
}
int32_t IRAST_CALL OtherSaveRow(void*, void*, void*, int32_t, int32_t, uint32_t, uint32_t, uint32_t, void*)
{
    return 1;
}

// ---------------------------------------------------------------- request builders

TEST_F(HostServicesTest, LoadRequestPlacesEveryField)
{
    const char* name = "in.cit";
    HostBitmap* target = hostCreateBitmap(8, 8, 1);
    LoadRequestRecord defaults = hostMakeLoadRequest(name, target);
    // The user value and the pass-through value are not listed, so this also proves that they
    // default to 0. The file name is held as an address and not as text, so the string must live
    // as long as the record is used.
    ExpectRecord(defaults.bytes, LOAD_REQUEST_SIZE,
                 {{LOAD_REQUEST_FILE_NAME, PointerValue(name)},
                  {LOAD_REQUEST_BITMAP, PointerValue(target)},
                  {LOAD_REQUEST_ROW_CALLBACK, FunctionValue(&hostRowSink)},
                  {LOAD_REQUEST_DECOMPRESS, FunctionValue(&hostDecompress)},
                  {LOAD_REQUEST_REGISTER, FunctionValue(&hostRegisterRawInfo)}});

    // The two numbers have eight different bytes between them, so a swapped byte order or a
    // shifted offset shows up. Mind the argument order: the user value comes before the
    // pass-through value.
    LoadRequestRecord given = hostMakeLoadRequest(name, target, OtherRowCallback, 0xA1B2C3D4u,
                                                  0x01020304u, OtherDecompress, OtherRegistration);
    ExpectRecord(given.bytes, LOAD_REQUEST_SIZE,
                 {{LOAD_REQUEST_FILE_NAME, PointerValue(name)},
                  {LOAD_REQUEST_BITMAP, PointerValue(target)},
                  {LOAD_REQUEST_ROW_CALLBACK, FunctionValue(&OtherRowCallback)},
                  {LOAD_REQUEST_PASS_THROUGH, 0x01020304u},
                  {LOAD_REQUEST_DECOMPRESS, FunctionValue(&OtherDecompress)},
                  {LOAD_REQUEST_REGISTER, FunctionValue(&OtherRegistration)},
                  {LOAD_REQUEST_USER_VALUE, 0xA1B2C3D4u}});
    hostDestroyBitmap(target);
}

TEST_F(HostServicesTest, SaveRequestPlacesEveryFieldIncludingTheOddOffsets)
{
    const char* name = "out.cit";
    HostBitmap* source = hostCreateBitmap(8, 8, 1);
    SaveRequestRecord defaults = hostMakeSaveRequest(name, source, FORMAT_RUN_LENGTH);
    // The three option fields are left out of the list and so must be 0 by default, while the
    // depth is 1 without being passed.
    ExpectRecord(defaults.bytes, SAVE_REQUEST_SIZE,
                 {{SAVE_REQUEST_FILE_NAME, PointerValue(name)},
                  {SAVE_REQUEST_BITMAP, PointerValue(source)},
                  {SAVE_REQUEST_BITS_PER_PIXEL, 1},
                  {SAVE_REQUEST_FORMAT, uint32_t(FORMAT_RUN_LENGTH)},
                  {SAVE_REQUEST_PREPARE, FunctionValue(&hostSavePrepare)},
                  {SAVE_REQUEST_CLEANUP, FunctionValue(&hostSaveCleanup)},
                  {SAVE_REQUEST_SAVE_ROW, FunctionValue(&hostSaveRow)}});

    // The depth of -5 is no usable one. It must arrive as 0xFFFFFFFB, which shows that the builder
    // stores its arguments as given and leaves judging them to whoever reads the record.
    SaveRequestRecord given = hostMakeSaveRequest(name, source, FORMAT_GROUP4, -5, 0x11, 0x22, 0x33,
                                                  OtherPrepare, OtherCleanup, OtherSaveRow);
    ExpectRecord(given.bytes, SAVE_REQUEST_SIZE,
                 {{SAVE_REQUEST_FILE_NAME, PointerValue(name)},
                  {SAVE_REQUEST_BITMAP, PointerValue(source)},
                  {SAVE_REQUEST_BITS_PER_PIXEL, uint32_t(-5)},
                  {SAVE_REQUEST_FORMAT, uint32_t(FORMAT_GROUP4)},
                  {SAVE_REQUEST_OPTION1, 0x11},
                  {SAVE_REQUEST_OPTION2, 0x22},
                  {SAVE_REQUEST_OPTION3, 0x33},
                  {SAVE_REQUEST_PREPARE, FunctionValue(&OtherPrepare)},
                  {SAVE_REQUEST_CLEANUP, FunctionValue(&OtherCleanup)},
                  {SAVE_REQUEST_SAVE_ROW, FunctionValue(&OtherSaveRow)}});
    hostDestroyBitmap(source);
}

// ---------------------------------------------------------------- row sink

TEST_F(HostServicesTest, RowSinkCopiesEachRowToItsIndex)
{
    for (int32_t rowOrder : {1, 2}) {
        SCOPED_TRACE(rowOrder);
        // 40 pixels take 5 bytes, padded to 8. All 8 are compared below, so the sink has to copy
        // the padding along with the pixels.
        HostBitmap* target = hostCreateBitmap(40, 3, 1);  // 8 bytes per line
        target->rowOrder = rowOrder;
        for (int32_t index = 0; index < 3; ++index) {
            // Each row is filled with its own value, 0x10 to 0x12, so a row stored in the wrong
            // place cannot pass for another.
            std::vector<uint8_t> row(8, uint8_t(0x10 + index));
            EXPECT_EQ(hostRowSink(0, target, row.data(), 3, index, 1, 0), 1);
        }
        for (int32_t index = 0; index < 3; ++index) {
            // With row order 2 the storage runs bottom-up: index 0 of 3 belongs in storage row 2 -
            // 0 = 2, and index 2 in storage row 0. With row order 1 both numbers agree.
            int32_t storage = rowOrder == 2 ? 2 - index : index;
            EXPECT_EQ(std::vector<uint8_t>(hostBitmapStorageRow(target, storage),
                                           hostBitmapStorageRow(target, storage) + 8),
                      std::vector<uint8_t>(8, uint8_t(0x10 + index)))
                << "row " << index;
        }
        hostDestroyBitmap(target);
    }
}

TEST_F(HostServicesTest, RowSinkRefusesRowsOutsideTheBitmap)
{
    HostBitmap* target = hostCreateBitmap(8, 2, 1);
    // Non-zero filler, so a row copied in spite of a refusal would show in the pixels, which start
    // out as 0.
    uint8_t row[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    struct Case {
        const char* what;
        void* bitmap;
        const uint8_t* row;
        int32_t index;
    };
    const Case cases[] = {
        {"index -1", target, row, -1},
        {"index at the height", target, row, 2},
        {"null bitmap", nullptr, row, 0},
        {"null row", target, nullptr, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A refused row gives 0, unlike a planned failure without a value, which gives -1.
        EXPECT_EQ(hostRowSink(0, c.bitmap, c.row, 3, c.index, 1, 0), 0);
    }
    // Two rows of 4 bytes each make up the whole storage.
    for (int32_t i = 0; i < 8; ++i)
        EXPECT_EQ(target->pixels[i], 0) << i;
    hostDestroyBitmap(target);

    // A width of 0 leaves the bitmap without pixel storage, so its pixel pointer is null. The sink
    // must not take that for a bad bitmap: index 0 is within the height and gives 1.
    HostBitmap* empty = hostCreateBitmap(0, 2, 1);  // rows of 0 bytes are still rows
    EXPECT_EQ(hostRowSink(0, empty, row, 7, 0, 1, 0), 1);
    hostDestroyBitmap(empty);
}

TEST_F(HostServicesTest, RowSinkLogsItsArgumentsAndHonoursTheFaultPlan)
{
    HostBitmap* target = hostCreateBitmap(8, 2, 1);
    uint8_t row[4] = {0xAB, 0, 0, 0};
    // Calls are counted from here. The first runs normally, the second fails with the default -1
    // because its rule says it has no value, and the third fails with the rule's own value, 5.
    hostSetFaultPlan({{SERVICE_ROW_CALLBACK, 2, FAULT_FAIL, 0, false},
                      {SERVICE_ROW_CALLBACK, 3, FAULT_FAIL, 5, true}});
    hostEnableCallLog(true);
    EXPECT_EQ(hostRowSink(11, target, row, 7, 0, 1, 22), 1);
    EXPECT_EQ(hostRowSink(11, target, row, 11, 1, 1, 22), -1);
    EXPECT_EQ(hostRowSink(11, target, row, 11, 1, 1, 22), 5);
    std::vector<CallRecord> log = hostTakeCallLog();
    // Failed calls are logged too, with the result the caller received. The size is asserted
    // because the lines below index into the log.
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].service, SERVICE_ROW_CALLBACK);
    EXPECT_EQ(log[0].args, (std::vector<uint32_t>{11, PointerValue(target), PointerValue(row), 7, 0, 1, 22}));
    EXPECT_EQ(log[0].result, 1);
    EXPECT_EQ(log[2].result, 5);
    EXPECT_EQ(hostBitmapRow(target, 0)[0], 0xAB);
    EXPECT_EQ(hostBitmapRow(target, 1)[0], 0);  // the failed calls copied nothing
    hostDestroyBitmap(target);
}

// ---------------------------------------------------------------- save services

struct Prepared {
    // Address of the converted bitmap, 0 before prepare and after cleanup. It can be the source's
    // own address, and then cleanup must leave the bitmap itself alone.
    uint32_t prep1 = 0;
    // Address of the palette record that prepare allocates and cleanup frees; 0 when there is
    // none.
    uint32_t prep2 = 0;
    // A marker. Prepare and cleanup both receive its address, and the tests check that neither
    // changes it.
    uint32_t prep3 = 0x5A5A;
    HostBitmap* converted() const { return reinterpret_cast<HostBitmap*>(uintptr_t(prep1)); }
    const uint8_t* palette() const { return reinterpret_cast<const uint8_t*>(uintptr_t(prep2)); }
};

// Hands over the value addresses in the service's own order, which is not their numeric order:
// prep1 is second, prep3 fourth and prep2 last.
int32_t Prepare(HostBitmap* source, Prepared* p)
{
    return hostSavePrepare(source, &p->prep1, 1, &p->prep3, nullptr, 1, 0, 0, &p->prep2);
}

// Takes the value addresses and not the values, so the service can set them to 0. The tests call
// it while the source still exists, since the converted bitmap may be that source.
int32_t Cleanup(HostBitmap* source, Prepared* p)
{
    return hostSaveCleanup(source, &p->prep1, &p->prep3, nullptr, &p->prep2);
}

// Needs a successful Prepare, since it reads the converted bitmap's width. The buffer has exactly
// the bytes the pixels need, (12 + 7) / 8 = 2 for 12 pixels and not the 4 of a storage line, so
// the service may not write padding bytes.
std::vector<uint8_t> SavedRow(Prepared* p, int32_t row)
{
    std::vector<uint8_t> buffer(size_t((p->converted()->width + 7) / 8));
    EXPECT_EQ(hostSaveRow(nullptr, p->converted(), buffer.data(), row, 1, 0, 0, 0, nullptr), 1);
    return buffer;
}

// Bilevel sources: the converted bitmap is the source itself when it is
// top-down, a top-down copy otherwise; saved rows have the padding bits
// cleared, and the palette record carries the source's palette.
TEST_F(HostServicesTest, PrepareGivesATopDownViewOfABilevelSource)
{
    struct Case {
        const char* what;
        int32_t rowOrder;
        uint8_t colour0[3];
        uint8_t colour1[3];
    };
    const Case cases[] = {
        {"top-down, white 0", 1, {255, 255, 255}, {0, 0, 0}},
        {"bottom-up, black 0", 2, {0, 0, 0}, {255, 255, 255}},
        {"coloured palette", 1, {200, 10, 30}, {1, 2, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Read before the source is created, so the source itself counts in the totals expected
        // below.
        int32_t live = hostLiveAllocations();
        HostBitmap* source = hostCreateBitmap(12, 3, 1);  // 2 bytes used, 4 per line
        for (int32_t y = 0; y < 3; ++y) {
            uint8_t* storage = hostBitmapStorageRow(source, y);
            std::memset(storage, 0xFF, 4);  // padding bits set too
            // Storage rows start with 0x11, 0x22 and 0x33. Seen through row order 2, row 0 is the
            // last of them and so starts with 0x33.
            storage[0] = uint8_t(0x11 * (y + 1));
        }
        // Set after the fill, which goes by storage index: the bytes stay where they are and only
        // the meaning of a row number changes.
        source->rowOrder = c.rowOrder;
        std::memcpy(source->palette[0], c.colour0, 3);
        std::memcpy(source->palette[1], c.colour1, 3);

        Prepared p;
        // Asserted, as are the two addresses, because the rest of the loop reads through them.
        ASSERT_EQ(Prepare(source, &p), 1);
        ASSERT_NE(p.converted(), nullptr);
        ASSERT_NE(p.palette(), nullptr);
        EXPECT_EQ(p.prep3, 0x5A5Au);
        // source, palette record, and a converted copy unless the source is its own view
        const bool view = c.rowOrder == 1;
        EXPECT_EQ(p.converted() == source, view);
        EXPECT_EQ(hostLiveAllocations(), live + (view ? 2 : 3));
        HostBitmap* converted = p.converted();
        EXPECT_EQ(converted->bitsPerPixel, 1);
        EXPECT_EQ(ReadSignedField(converted, BITMAP_WIDTH), 12);
        EXPECT_EQ(ReadSignedField(converted, BITMAP_HEIGHT), 3);
        // The converted bitmap is top-down even when the source is bottom-up, so whoever saves it
        // need not look at the source's row order.
        EXPECT_EQ(ReadSignedField(converted, BITMAP_ROW_ORDER), 1);
        for (int32_t row = 0; row < 3; ++row) {
            // Of the second byte only pixels 8 to 11 are real, and they sit in its upper half. The
            // stored 0xFF must therefore come out as 0xF0.
            std::vector<uint8_t> expected = {hostBitmapRow(source, row)[0], 0xF0};
            EXPECT_EQ(SavedRow(&p, row), expected) << "row " << row;
        }
        // A palette entry takes 4 bytes, three of colour and a fourth that is 0, so the second
        // entry starts 4 bytes after the first.
        EXPECT_EQ(std::memcmp(p.palette() + PALETTE_RECORD_FIRST_ENTRY, c.colour0, 3), 0);
        EXPECT_EQ(p.palette()[PALETTE_RECORD_FIRST_ENTRY + 3], 0);
        EXPECT_EQ(std::memcmp(p.palette() + PALETTE_RECORD_FIRST_ENTRY + 4, c.colour1, 3), 0);

        EXPECT_EQ(Cleanup(source, &p), 1);
        EXPECT_EQ(p.prep1, 0u);
        EXPECT_EQ(p.prep2, 0u);
        EXPECT_EQ(p.prep3, 0x5A5Au);
        hostDestroyBitmap(source);
        EXPECT_EQ(hostLiveAllocations(), live);
    }
}

// Grey sources: grey level below 128 is black, bit 1, in a white, black bitmap.
TEST_F(HostServicesTest, PrepareThresholdsAGreySourceAt128)
{
    // 127 is the last black level and 128 the first white one. The last two levels, 200 and 100,
    // go into a second byte as 0 and 1, followed by six clear padding bits, which gives 0x40.
    const uint8_t levels[10] = {0, 1, 127, 128, 129, 254, 255, 64, 200, 100};
    const uint8_t expectedBits[2] = {0xE1, 0x40};  // 1 1 1 0 0 0 0 1 | 0 1
    HostBitmap* source = hostCreateBitmap(10, 2, 8);
    std::memcpy(hostBitmapRow(source, 0), levels, 10);
    // An all-white row has to come out as zeros, so converting the first row twice would be
    // noticed.
    std::memset(hostBitmapRow(source, 1), 255, 10);
    Prepared p;
    ASSERT_EQ(Prepare(source, &p), 1);
    EXPECT_EQ(p.converted()->bitsPerPixel, 1);
    std::vector<uint8_t> first = SavedRow(&p, 0);
    EXPECT_EQ(first, std::vector<uint8_t>(expectedBits, expectedBits + 2));
    EXPECT_EQ(SavedRow(&p, 1), std::vector<uint8_t>(2, 0));
    // White comes first because bit 0 stands for white in the converted bitmap, whatever palette
    // the grey source had.
    const uint8_t whiteBlack[8] = {255, 255, 255, 0, 0, 0, 0, 0};
    EXPECT_EQ(std::memcmp(p.palette() + PALETTE_RECORD_FIRST_ENTRY, whiteBlack, 8), 0);
    Cleanup(source, &p);
    hostDestroyBitmap(source);
}

// Grey levels come through the source palette, so an inverted palette inverts the result.
TEST_F(HostServicesTest, PrepareReadsGreyLevelsThroughThePalette)
{
    HostBitmap* source = hostCreateBitmap(8, 1, 8);
    // Entry i gets the level 255 - i, so pixel value 0 means white and 255 means black.
    for (int32_t i = 0; i < 256; ++i)
        std::memset(source->palette[i], 255 - i, 3);
    const uint8_t values[8] = {0, 0, 0, 0, 255, 255, 255, 255};
    std::memcpy(hostBitmapRow(source, 0), values, 8);
    Prepared p;
    ASSERT_EQ(Prepare(source, &p), 1);
    // The four 0 pixels are white and give 0 bits, the four 255 pixels are black and give 1 bits.
    // Taking the pixel values themselves as levels would give 0xF0.
    EXPECT_EQ(SavedRow(&p, 0), std::vector<uint8_t>{0x0F});
    Cleanup(source, &p);
    hostDestroyBitmap(source);
}

TEST_F(HostServicesTest, PrepareRefusesWhatItCannotConvertAndLeavesNothing)
{
    HostBitmap* source = hostCreateBitmap(8, 2, 1);
    HostBitmap* odd = hostCreateBitmap(8, 2, 8);
    odd->bitsPerPixel = 4;  // a depth the stand-in cannot create
    struct Case {
        const char* what;
        HostBitmap* source;
        bool nullValues;
        std::vector<FaultRule> plan;
        int32_t result;
    };
    const Case cases[] = {
        {"null source", nullptr, false, {}, -1},
        {"null value addresses", source, true, {}, -1},
        {"4 bits per pixel", odd, false, {}, -1},
        {"palette record not allocated", source, false, {{ORDINAL_ALLOC, 1, FAULT_FAIL, 0, false}}, -1},
        {"told to fail", source, false, {{SERVICE_SAVE_PREPARE, 1, FAULT_FAIL, 0, false}}, -1},
        {"told to give 0", source, false, {{SERVICE_SAVE_PREPARE, 1, FAULT_FAIL, 0, true}}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int32_t live = hostLiveAllocations();
        // Setting a plan restarts the call counts, so allocation number 1 is the one made inside
        // prepare and not an earlier one.
        hostSetFaultPlan(c.plan);
        Prepared p;
        // The null case calls the service directly because the Prepare helper always passes real
        // addresses.
        int32_t result = c.nullValues
            ? hostSavePrepare(c.source, nullptr, 1, &p.prep3, nullptr, 1, 0, 0, nullptr)
            : Prepare(c.source, &p);
        hostClearFaultPlan();
        EXPECT_EQ(result, c.result);
        // A refusal leaves the values at 0, even when the planned result is 0 and not negative, so
        // there is nothing for a caller to release.
        EXPECT_EQ(p.prep1, 0u);
        EXPECT_EQ(p.prep2, 0u);
        EXPECT_EQ(p.prep3, 0x5A5Au);
        EXPECT_EQ(hostLiveAllocations(), live);
    }
    odd->bitsPerPixel = 8;
    hostDestroyBitmap(odd);
    hostDestroyBitmap(source);
}

TEST_F(HostServicesTest, CleanupReleasesOnceAndIsHarmlessAfterwards)
{
    HostBitmap* source = hostCreateBitmap(9, 4, 1);
    int32_t live = hostLiveAllocations();
    Prepared p;
    ASSERT_EQ(Prepare(source, &p), 1);
    EXPECT_EQ(hostLiveAllocations(), live + 1);  // the palette record; the bitmap is a view
    EXPECT_EQ(Cleanup(source, &p), 1);
    EXPECT_EQ(hostLiveAllocations(), live);
    EXPECT_EQ(Cleanup(source, &p), 1);  // values are 0 now: nothing more to release
    EXPECT_EQ(hostLiveAllocations(), live);
    // Null value addresses are accepted too and count as nothing to release.
    EXPECT_EQ(hostSaveCleanup(source, nullptr, nullptr, nullptr, nullptr), 1);

    // Told to fail, the cleanup still releases: the save ignores its result.
    for (bool hasValue : {false, true}) {
        // The same values can be used again because cleanup has set them back to 0. The plan is
        // set only after this call, so the failure falls on the cleanup.
        ASSERT_EQ(Prepare(source, &p), 1);
        hostSetFaultPlan({{SERVICE_SAVE_CLEANUP, 1, FAULT_FAIL, -6, hasValue}});
        // Without the has-value flag the rule's -6 is ignored and the default -1 comes back.
        EXPECT_EQ(Cleanup(source, &p), hasValue ? -6 : -1);
        hostClearFaultPlan();
        EXPECT_EQ(p.prep1, 0u);
        EXPECT_EQ(p.prep2, 0u);
        EXPECT_EQ(hostLiveAllocations(), live);
    }
    hostDestroyBitmap(source);
}

TEST_F(HostServicesTest, SaveRowCopiesExactlyOneRowOrRefuses)
{
    HostBitmap* source = hostCreateBitmap(20, 2, 1);  // 3 bytes per saved row
    std::memset(hostBitmapRow(source, 0), 0x81, 3);
    // Pixels 16 to 19 fill the upper half of the third byte. Its lower half is already clear, so
    // masking the padding leaves this row unchanged.
    hostBitmapRow(source, 0)[2] = 0xF0;
    Prepared p;
    ASSERT_EQ(Prepare(source, &p), 1);
    // Twice the size of a saved row, so the last three bytes show whether a copy went too far.
    uint8_t buffer[6];
    struct Case {
        const char* what;
        void* converted;
        bool nullBuffer;
        int32_t row;
        int32_t result;
        std::vector<uint8_t> after;
    };
    const std::vector<uint8_t> untouched(6, 0xCC);
    const Case cases[] = {
        {"first row", p.converted(), false, 0, 1, {0x81, 0x81, 0xF0, 0xCC, 0xCC, 0xCC}},
        {"second row", p.converted(), false, 1, 1, {0, 0, 0, 0xCC, 0xCC, 0xCC}},
        {"row -1", p.converted(), false, -1, -1, untouched},
        {"row at the height", p.converted(), false, 2, -1, untouched},
        {"null converted bitmap", nullptr, false, 0, -1, untouched},
        {"null buffer", p.converted(), true, 0, -1, untouched},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Filled anew for each case, so a refused call can be seen to have written nothing.
        std::memset(buffer, 0xCC, sizeof buffer);
        EXPECT_EQ(hostSaveRow(source, c.converted, c.nullBuffer ? nullptr : buffer, c.row, 1, 0, 0, 0,
                              reinterpret_cast<void*>(uintptr_t(p.prep2))),
                  c.result);
        EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 6), c.after);
    }
    hostSetFaultPlan({{SERVICE_SAVE_ROW, 1, FAULT_FAIL, -4, true}});
    EXPECT_EQ(hostSaveRow(source, p.converted(), buffer, 0, 1, 0, 0, 0, nullptr), -4);
    hostClearFaultPlan();
    Cleanup(source, &p);
    hostDestroyBitmap(source);
}

TEST_F(HostServicesTest, SaveServicesLogTheirArguments)
{
    HostBitmap* source = hostCreateBitmap(8, 1, 1);
    uint32_t prep1 = 0, prep2 = 0, prep3 = 9;
    uint8_t rowBuffer[4];
    hostEnableCallLog(true);
    ASSERT_EQ(hostSavePrepare(source, &prep1, 1, &prep3, rowBuffer, 1, 0x22, 0x33, &prep2), 1);
    // Kept before cleanup sets both values to 0; the expected log needs the addresses they held.
    uint32_t converted = prep1, palette = prep2;
    hostSaveRow(source, reinterpret_cast<void*>(uintptr_t(prep1)), rowBuffer, 0, 1, 0x11, 0x22, 0x33,
                reinterpret_cast<void*>(uintptr_t(prep2)));
    hostSaveCleanup(source, &prep1, &prep3, rowBuffer, &prep2);
    std::vector<CallRecord> log = hostTakeCallLog();
    hostEnableCallLog(false);

    uint32_t s = PointerValue(source), b = PointerValue(rowBuffer);
    // Prepare and cleanup are logged with the addresses of the values, save-row with the values
    // themselves.
    uint32_t a1 = PointerValue(&prep1), a2 = PointerValue(&prep2), a3 = PointerValue(&prep3);
    // One expected log entry. A call made inside a service is logged before the service's own
    // entry, so the allocation precedes prepare and the free precedes cleanup. The source is
    // top-down and serves as its own view, so there is just one allocation, the 16-byte palette
    // record.
    struct Expected {
        int32_t service;
        std::vector<uint32_t> args;
        int32_t result;
    };
    // The palette record goes through the kernel's allocation and release services.
    const Expected expected[] = {
        {ORDINAL_ALLOC, {16}, int32_t(palette)},
        {SERVICE_SAVE_PREPARE, {s, a1, 1, a3, b, 1, 0x22, 0x33, a2}, 1},
        {SERVICE_SAVE_ROW, {s, converted, b, 0, 1, 0x11, 0x22, 0x33, palette}, 1},
        {ORDINAL_FREE, {palette}, 1},
        {SERVICE_SAVE_CLEANUP, {s, a1, a3, b, a2}, 1},
    };
    // Stops on a length mismatch, since the loop below uses one index for both lists.
    ASSERT_EQ(log.size(), std::size(expected));
    for (size_t i = 0; i < log.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(log[i].service, expected[i].service);
        EXPECT_EQ(log[i].args, expected[i].args);
        EXPECT_EQ(log[i].result, expected[i].result);
    }
    hostDestroyBitmap(source);
}

}  // namespace
