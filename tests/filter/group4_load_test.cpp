// fltLoad on Group 4 files: the registration and decompress calls, the raw
// information the filter gives, the read-back of rows, every exit with its
// releases, and agreement with run-length files of the same picture.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "core/group4/encoder.h"
#include "filter/abi/host_records.h"
#include "filter/abi/kernel_services.h"
#include "filter/abi/record_fields.h"
#include "filter/abi/result_codes.h"
#include "filter/load/decoder.h"
#include "host/fax/fax_codec.h"
#include "host/kernel/test_support.h"
#include "filter/load/group4_loader.h"
#include "filter/load/load_driver.h"
#include "tests/support/files.h"
#include "tests/support/fsave.h"
#include "tests/support/load.h"
#include "tests/support/raster_files.h"
#include "tests/support/reference_codec.h"

namespace {

// Packs the rows into one block with exactly stride bytes per row, which is the layout the host's
// encoder is told to expect. A failed encode marks the test failed but does not stop it, so the
// caller still gets whatever is in out.
std::vector<uint8_t> EncodeGroup4(const PixelRows& picture, int32_t width, uint32_t stride)
{
    std::vector<uint8_t> rows;
    // Each row must hold at least stride bytes, because the range is taken without a check. Bytes
    // past stride are dropped.
    for (const auto& row : picture)
        rows.insert(rows.end(), row.begin(), row.begin() + stride);
    std::vector<uint8_t> out;
    EXPECT_EQ(faxEncodeGroup4(rows.data(), width, int32_t(picture.size()), int32_t(stride), &out),
              1);
    return out;
}

// The same stream made by the core's own Group 4 encoder, which irast and the
// plugin write with: the host's decoder must read it as it reads libtiff's.
bool AppendCoded(void* context, const uint8_t* bytes, uint32_t size)
{
    // The context is the address of the output vector that EncodeGroup4WithCore passes beside this
    // function, so the cast has to match that type.
    auto* out = static_cast<std::vector<uint8_t>*>(context);
    out->insert(out->end(), bytes, bytes + size);
    return true;
}

std::vector<uint8_t> EncodeGroup4WithCore(const PixelRows& picture, int32_t width)
{
    // The encoder works in these two line buffers and is told one length for both. lineB takes its
    // size from lineA, so lineA has to be declared first.
    std::vector<uint32_t> lineA(irast::Group4LineEntries(uint32_t(width))), lineB(lineA.size());
    // The encoder keeps using the 4096-byte buffer between calls, so it must live until the finish
    // call. Coded bytes reach out through AppendCoded.
    std::vector<uint8_t> buffer(4096), out;
    irast::Group4Encoder encoder{};
    EXPECT_EQ(irast::StartGroup4Encoder(&encoder, buffer.data(), uint32_t(buffer.size()), uint32_t(width),
                                        irast::Group4BitOrder::LeastSignificantFirst, lineA.data(), lineB.data(),
                                        lineA.size(), {&out, AppendCoded}),
              irast::Status::Ok);
    for (const auto& row : picture)
        EXPECT_EQ(irast::EncodeGroup4Row(&encoder, row.data()), irast::Status::Ok);
    // Finishing comes after the last row and before out is returned, since anything the encoder
    // hands over here still belongs to the stream.
    EXPECT_EQ(irast::FinishGroup4Encoder(&encoder), irast::Status::Ok);
    return out;
}

// The same stream made by libtiff itself, independently of the host's codec: a
// one-strip TIFF, Group 4, least-significant bit first, 1 black, whose raw strip
// is the data area.
std::vector<uint8_t> EncodeGroup4WithLibtiff(const PixelRows& picture, int32_t width,
                                             const std::string& scratchPath)
{
    TIFF* tiff = TIFFOpen(scratchPath.c_str(), "w");
    EXPECT_NE(tiff, nullptr);
    if (tiff == nullptr)
        return {};
    // The height also serves as the rows per strip below. That puts the whole picture in strip 0,
    // so reading that one strip later gives the complete stream.
    const uint32_t height = uint32_t(picture.size());
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, uint32_t(width));
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(tiff, TIFFTAG_FILLORDER, FILLORDER_LSB2MSB);
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, height);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    for (uint32_t r = 0; r < height; ++r) {
        // TIFFWriteScanline takes a non-const buffer, so it gets a copy of the row and not the
        // caller's picture.
        std::vector<uint8_t> row = picture[r];
        EXPECT_EQ(TIFFWriteScanline(tiff, row.data(), r, 0), 1);
    }
    // Closing writes out the strip and the directory. The file can only be opened for reading
    // after this.
    TIFFClose(tiff);

    tiff = TIFFOpen(scratchPath.c_str(), "r");
    EXPECT_NE(tiff, nullptr);
    if (tiff == nullptr)
        return {};
    // libtiff fills this with a pointer to its own array, valid only while the file is open. The
    // length is therefore used before the TIFFClose below, and a missing tag leaves the pointer
    // null and gives an empty result.
    uint64_t* stripBytes = nullptr;
    TIFFGetField(tiff, TIFFTAG_STRIPBYTECOUNTS, &stripBytes);
    std::vector<uint8_t> raw(stripBytes != nullptr ? size_t(stripBytes[0]) : 0);
    // The raw read returns the strip's bytes still coded. An error gives -1, which cannot equal
    // the size, so it shows up here as a failed expectation.
    EXPECT_EQ(TIFFReadRawStrip(tiff, 0, raw.data(), tmsize_t(raw.size())), tmsize_t(raw.size()));
    TIFFClose(tiff);
    return raw;
}

// Builds a file whose data starts at (wordsToFollow + 2) * 2 bytes: the default 510 gives 1024,
// and 5374 gives 10752.
std::vector<uint8_t> MakeGroup4File(const std::vector<uint8_t>& data, uint16_t wordsToFollow = 510)
{
    RasterFileFields fields;
    // Data type 24 is the one for which CheckHeader answers HEADER_KIND_GROUP4, which sends the
    // load down the Group 4 branch.
    fields.dataType = 24;
    fields.wordsToFollow = wordsToFollow;
    // Not the bitmap's sizes: the load must take those from the bitmap.
    fields.width = 9999;
    fields.height = 7777;
    return BuildRasterFile(fields, data);
}

// Copies every row at its full bytesPerLine, padding included, so the result stays valid after the
// bitmap is destroyed and compares directly with a generated picture.
PixelRows BitmapRows(HostBitmap* bitmap)
{
    PixelRows rows;
    for (int32_t r = 0; r < bitmap->height; ++r) {
        const uint8_t* row = hostBitmapRow(bitmap, r);
        rows.emplace_back(row, row + bitmap->bytesPerLine);
    }
    return rows;
}

// Reduces a call log to its service numbers in call order, so a whole sequence can be compared or
// searched without the arguments.
std::vector<int32_t> Services(const std::vector<CallRecord>& log)
{
    std::vector<int32_t> services;
    for (const CallRecord& call : log)
        services.push_back(call.service);
    return services;
}

// Fake registration and decompress services that log their calls beside the
// kernel's, so that the order of everything is visible, and let the test see
// what the filter handed them.
struct FakeHost {
    // Stays null until FakeRegister runs. FakeDecompress tests for that, so a load that skipped
    // registration shows up as an empty answer and not as a jump through null.
    RawInfoCallbackFn callback = nullptr;
    void* callbackValue = nullptr;
    // A copy made during the decompress call, because the filter frees its data buffer right after
    // it.
    std::vector<uint8_t> dataSeen;
    std::vector<uint8_t> rawInfo;     // the record after the filter's callback
    int32_t callbackAnswer = 0;
    // The answer to a second callback call that differs only in its first argument. Comparing both
    // answers and both records shows that this argument has no influence.
    int32_t callbackAnswerOtherFirst = 0;
    std::vector<uint8_t> rawInfoOtherFirst;
    PixelRows picture;                // what the decompress "decodes"
    // Returned by the fake decompress. A value other than RESULT_OK makes fltLoad stop there and
    // return it.
    int32_t result = RESULT_OK;
};
// The service signatures have no parameter for test state, so the fakes reach it through this
// pointer. A test must set it before fltLoad and clear it before its local FakeHost goes out of
// scope.
FakeHost* fakeHost = nullptr;

// A pattern put in every byte before the callback runs, so a byte the filter did not write can be
// told from one it set to zero.
constexpr uint8_t RAW_INFO_FILL = 0xCC;
constexpr size_t RAW_INFO_BYTES = 0x40;

// Stores what the filter registers, so that FakeDecompress can call it back later as a host would.
// The call is logged under the real service number and takes its place among the kernel calls.
int32_t IRAST_CALL FakeRegister(RawInfoCallbackFn callback, void* bitmap)
{
    fakeHost->callback = callback;
    fakeHost->callbackValue = bitmap;
    hostLogCall(SERVICE_REGISTER, {uint32_t(reinterpret_cast<uintptr_t>(callback)),
                                   PointerValue(bitmap)},
                -77);  // a refusal the filter must ignore
    return -77;
}

// Plays the host's decoder: it keeps the data, asks the registered callback for the raw
// information twice, fills the bitmap from the prepared picture and answers the chosen result.
// Nothing is decoded, so the data may be arbitrary bytes.
int32_t IRAST_CALL FakeDecompress(const void* data, void* bitmap, uint32_t firstField, int32_t arg4,
                                  int32_t arg5, int32_t byteCount, int32_t arg7, int32_t arg8)
{
    FakeHost& fake = *fakeHost;
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    fake.dataSeen.assign(bytes, bytes + byteCount);
    // Each callback call gets its own freshly filled record, so the second cannot pass by finding
    // what the first one wrote.
    std::vector<uint8_t> info(RAW_INFO_BYTES, RAW_INFO_FILL);
    fake.callbackAnswer = fake.callback ? fake.callback(0, info.data(), fake.callbackValue) : 0;
    fake.rawInfo = info;
    std::vector<uint8_t> other(RAW_INFO_BYTES, RAW_INFO_FILL);
    fake.callbackAnswerOtherFirst =
        fake.callback ? fake.callback(0xDEADBEEF, other.data(), fake.callbackValue) : 0;
    fake.rawInfoOtherFirst = other;
    auto* target = static_cast<HostBitmap*>(bitmap);
    // Copies no more rows than both the picture and the bitmap have. An empty picture leaves the
    // bitmap untouched, and each picture row must hold at least bytesPerLine bytes.
    for (size_t r = 0; r < fake.picture.size() && int32_t(r) < target->height; ++r)
        std::memcpy(hostBitmapRow(target, int32_t(r)), fake.picture[r].data(),
                    size_t(target->bytesPerLine));
    // Logged after the callback calls, so any logged call the callback made would appear ahead of
    // this entry and break the expected order.
    hostLogCall(SERVICE_DECOMPRESS,
                {PointerValue(data), PointerValue(bitmap), firstField, uint32_t(arg4),
                 uint32_t(arg5), uint32_t(byteCount), uint32_t(arg7), uint32_t(arg8)},
                fake.result);
    return fake.result;
}

TEST(Group4Load, CallsAndTheirArgumentsInOrder)
{
    HostTestGuard guard;
    ScratchDir dir;
    const std::string path = dir.File("calls.cit");
    const std::vector<uint8_t> data = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77};
    // With 5374 the data starts at byte 10752, far past the default 1024, so a load that assumed a
    // fixed offset would read the wrong bytes.
    WriteWholeFile(path, MakeGroup4File(data, 5374));
    HostBitmap* bitmap = hostCreateBitmap(40, 3, 1);
    FakeHost fake;
    fakeHost = &fake;
    fake.picture = RandomPicture(40, 3, uint32_t(bitmap->bytesPerLine), 8, PictureKind::Noise);
    RowRecorder recorder;
    LoadRequestRecord request =
        RecordingRequest(path.c_str(), bitmap, &recorder, 0x99, FakeDecompress, FakeRegister);

    // Logging starts after the bitmap exists and the file is written, so the first entry is the
    // filter's own open.
    hostEnableCallLog(true);
    EXPECT_EQ(fltLoad(request.bytes), RESULT_OK);
    std::vector<CallRecord> log = hostTakeCallLog();
    hostEnableCallLog(false);

    // Registration precedes the decompress call, which needs the callback. The data buffer is
    // freed before the row buffer is allocated, so the two are not held together. Every get-row is
    // followed at once by its row callback, three pairs for three rows, all between the begin and
    // end of row access.
    const std::vector<int32_t> expected = {
        ORDINAL_OPEN,        ORDINAL_READ,  ORDINAL_SEEK,    ORDINAL_ALLOC,
        ORDINAL_SEEK,        ORDINAL_READ,  SERVICE_REGISTER, SERVICE_DECOMPRESS,
        ORDINAL_FREE,        ORDINAL_ALLOC, ORDINAL_BEGIN_ROW_ACCESS,
        ORDINAL_GET_ROW,     SERVICE_ROW_CALLBACK, ORDINAL_GET_ROW, SERVICE_ROW_CALLBACK,
        ORDINAL_GET_ROW,     SERVICE_ROW_CALLBACK, ORDINAL_END_ROW_ACCESS, ORDINAL_FREE,
        ORDINAL_CLOSE};
    // This one must stop the test, because everything below picks log entries by position.
    ASSERT_EQ(Services(log), expected);
    const uint32_t handle = uint32_t(log[0].result);
    // (5374 + 2) * 2 is 10752, and the seven data bytes bring the file length to 10759.
    const uint32_t dataOffset = (5374 + 2) * 2;
    const uint32_t fileLength = dataOffset + uint32_t(data.size());
    // The first seek goes to the end of the file, and its result is the file length. The data size
    // is that length less the data offset, 10759 - 10752 = 7.
    EXPECT_EQ(log[2].args, (std::vector<uint32_t>{handle, 0, 2}));
    EXPECT_EQ(log[2].result, int32_t(fileLength));
    EXPECT_EQ(log[3].args[0], uint32_t(data.size()));
    const uint32_t dataBuffer = uint32_t(log[3].result);
    // The second seek returns from the end to the data offset, counted from the start of the file.
    // Without it the read would find nothing.
    EXPECT_EQ(log[4].args, (std::vector<uint32_t>{handle, dataOffset, 0}));
    EXPECT_EQ(log[5].args, (std::vector<uint32_t>{handle, dataBuffer, uint32_t(data.size())}));
    EXPECT_EQ(log[6].args, (std::vector<uint32_t>{
                               uint32_t(reinterpret_cast<uintptr_t>(&RawInfoCallback)),
                               PointerValue(bitmap)}));
    // The data size passed on is the seven bytes read, and firstField is taken from the bitmap
    // record itself.
    EXPECT_EQ(log[7].args,
              (std::vector<uint32_t>{dataBuffer, PointerValue(bitmap), bitmap->firstField, 1, 0,
                                     uint32_t(data.size()), 0, 0}));
    EXPECT_EQ(fake.dataSeen, data);
    EXPECT_EQ(log[8].args[0], dataBuffer);
    EXPECT_EQ(log[9].args[0], uint32_t(bitmap->bytesPerLine));
    const uint32_t rowBuffer = uint32_t(log[9].result);
    // The pairs start at entry 11: rows 0, 1 and 2 are read at entries 11, 13 and 15 and handed on
    // at 12, 14 and 16. One buffer serves all rows, so a callback that wants to keep a row has to
    // copy it.
    for (uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(log[11 + 2 * i].args, (std::vector<uint32_t>{PointerValue(bitmap), rowBuffer, i,
                                                               uint32_t(bitmap->bytesPerLine)}));
        EXPECT_EQ(log[12 + 2 * i].args[2], rowBuffer);  // the row handed on is the one read
    }
    // Entry 17 ends row access, so the row buffer is freed only after that, and the file is closed
    // last.
    EXPECT_EQ(log[18].args[0], rowBuffer);
    EXPECT_EQ(log[19].args[0], handle);

    // The rows read back are what the decompress service left in the bitmap.
    EXPECT_EQ(DeliveredBytes(recorder), fake.picture);
    // Each row carries 3, the first adds 4 and the last adds 8. For three rows that gives 3 + 4 =
    // 7, then 3, then 3 + 8 = 11.
    const int32_t flags[] = {7, 3, 11};
    for (size_t i = 0; i < recorder.rows.size(); ++i) {
        EXPECT_EQ(recorder.rows[i].flags, flags[i]);
        EXPECT_EQ(recorder.rows[i].index, int32_t(i));
        EXPECT_EQ(recorder.rows[i].passThrough, 0x99u);
    }
    // Zero means that every begin of row access was matched by an end.
    EXPECT_EQ(bitmap->rowAccessDepth, 0);
    hostDestroyBitmap(bitmap);
    // The FakeHost is a local of this test, so the global must not keep pointing at it.
    fakeHost = nullptr;
}

// The six fields come from the target bitmap at the moment of the call, not
// from the header; every other byte stays as the host left it.
TEST(Group4Load, RawInfoFieldsFromTheBitmap)
{
    HostTestGuard guard;
    ScratchDir dir;
    const std::string path = dir.File("info.cit");
    WriteWholeFile(path, MakeGroup4File({0x01, 0x02}));
    // 123 by 45 matches neither the 9999 by 7777 written in the header nor its swap, so the source
    // of each size is plain from its value.
    HostBitmap* bitmap = hostCreateBitmap(123, 45, 1);
    FakeHost fake;
    fakeHost = &fake;
    fake.result = 3;  // stop after the callback has been asked
    RowRecorder recorder;
    LoadRequestRecord request =
        RecordingRequest(path.c_str(), bitmap, &recorder, 0, FakeDecompress, FakeRegister);
    EXPECT_EQ(fltLoad(request.bytes), 3);
    EXPECT_EQ(fake.callbackValue, bitmap);
    EXPECT_EQ(fake.callbackAnswer, RESULT_OK);
    EXPECT_EQ(fake.callbackAnswerOtherFirst, RESULT_OK);
    // The expected record starts from the same fill pattern, so comparing all bytes also catches a
    // write outside the six fields.
    std::vector<uint8_t> expected(RAW_INFO_BYTES, RAW_INFO_FILL);
    WriteField(expected.data(), RAW_INFO_FORMAT, 68);
    WriteField(expected.data(), RAW_INFO_WIDTH, 123);
    WriteField(expected.data(), RAW_INFO_HEIGHT, 45);
    WriteField(expected.data(), RAW_INFO_BITS_PER_PIXEL, 1);
    WriteField(expected.data(), RAW_INFO_FIELD_1C, 0);
    WriteField(expected.data(), RAW_INFO_FIELD_20, 9);
    EXPECT_EQ(fake.rawInfo, expected);
    EXPECT_EQ(fake.rawInfoOtherFirst, expected);
    EXPECT_TRUE(recorder.rows.empty());

    // Called directly, it reads the bitmap as it stands.
    bitmap->width = -4;
    // With a negative width and the largest 32-bit height, the callback must pass the values on
    // without clamping or refusing them.
    bitmap->height = 0x7FFFFFFF;
    std::vector<uint8_t> info(RAW_INFO_BYTES, RAW_INFO_FILL);
    EXPECT_EQ(RawInfoCallback(5, info.data(), bitmap), RESULT_OK);
    // As an unsigned field, -4 is stored as 0xFFFFFFFC. The other four fields keep the values set
    // above.
    WriteField(expected.data(), RAW_INFO_WIDTH, uint32_t(-4));
    WriteField(expected.data(), RAW_INFO_HEIGHT, 0x7FFFFFFF);
    EXPECT_EQ(info, expected);
    hostDestroyBitmap(bitmap);
    fakeHost = nullptr;
}

// Every exit of the Group 4 branch and exactly what it releases, in order.
enum Group4FileKind {
    G4_GOOD,             // a picture of 64 x 5
    G4_HEADER_ONLY,      // the file ends at the data offset
    G4_BEFORE_OFFSET,    // the file ends inside the header, past the 536 bytes read
};

// One way out of the Group 4 load. The faults and the stop fields steer it there, and the
// remaining fields say what the test must then observe.
struct Group4ExitCase {
    const char* name;
    Group4FileKind file;
    std::vector<FaultRule> faults;
    // The row callback call, counted from 1, that answers stopResult. 0 means no call does, and
    // stopResult then plays no part.
    int32_t stopAtRow;
    int32_t stopResult;
    int32_t result;
    // In the order the calls are made, not only as a set: freeing the row buffer before ending row
    // access would fail the case.
    std::vector<std::string> releases;
    // Includes the row whose callback stopped the load, because the recorder has already received
    // it. Stopping at row 2 gives 2.
    size_t rowsDelivered;
    // Also stands for the registration, which is expected exactly when the decompress call is.
    bool decompressCalled;
};

// Makes the nth call of a service fail in the service's own way, with no chosen result. A get-row
// failed like this answers -1, which the load returns.
FaultRule Fail(int32_t service, int32_t nth)
{
    return {service, nth, FAULT_FAIL, 0, false};
}

// Makes the nth call answer exactly the given value. The final true marks the value as meant, so
// that 0 can be chosen too.
FaultRule FailWith(int32_t service, int32_t nth, int32_t value)
{
    return {service, nth, FAULT_FAIL, value, true};
}

// The list for a load that got as far as row access. The data buffer leads because it is released
// straight after decompressing.
const std::vector<std::string> ALL_RELEASED = {"free data", "end row access", "free row buffer",
                                               "close"};
const std::vector<std::string> DATA_AND_FILE = {"free data", "close"};
constexpr int32_t G4_WIDTH = 64;
constexpr int32_t G4_HEIGHT = 5;

// The nth numbers follow the load's call order: seek 1 finds the length, read 1 takes the header
// and read 2 the data, alloc 1 is the data buffer and alloc 2 the row buffer. Any answer but
// RESULT_OK from decompress, get-row or the row callback ends the load and becomes its result
// unchanged, even 0, even a positive value, and even on the last row, as 105 at row 5 of 5 shows.
const Group4ExitCase GROUP4_EXIT_CASES[] = {
    {"file ends at the data offset", G4_HEADER_ONLY, {}, 0, 1, ERR_FILE_FORMAT, {"close"}, 0,
     false},
    {"file ends before the data offset", G4_BEFORE_OFFSET, {}, 0, 1, ERR_FILE_FORMAT, {"close"}, 0,
     false},
    {"file length unknown", G4_GOOD, {Fail(ORDINAL_SEEK, 1)}, 0, 1, ERR_FILE_FORMAT, {"close"}, 0,
     false},
    {"data buffer not allocated", G4_GOOD, {Fail(ORDINAL_ALLOC, 1)}, 0, 1, ERR_NO_MEMORY,
     {"close"}, 0, false},
    {"data read fails", G4_GOOD, {Fail(ORDINAL_READ, 2)}, 0, 1, ERR_FILE_READ, DATA_AND_FILE, 0,
     false},
    {"data read short", G4_GOOD, {{ORDINAL_READ, 2, FAULT_SHORT, 1, true}}, 0, 1, ERR_FILE_READ,
     DATA_AND_FILE, 0, false},
    {"decompress answers 7", G4_GOOD, {FailWith(SERVICE_DECOMPRESS, 1, 7)}, 0, 1, 7,
     DATA_AND_FILE, 0, true},
    {"decompress answers 0", G4_GOOD, {FailWith(SERVICE_DECOMPRESS, 1, 0)}, 0, 1, 0,
     DATA_AND_FILE, 0, true},
    {"decompress answers -3", G4_GOOD, {FailWith(SERVICE_DECOMPRESS, 1, -3)}, 0, 1, -3,
     DATA_AND_FILE, 0, true},
    {"row buffer not allocated", G4_GOOD, {Fail(ORDINAL_ALLOC, 2)}, 0, 1, ERR_NO_MEMORY,
     DATA_AND_FILE, 0, true},
    {"get-row answers 0 for the second row", G4_GOOD, {FailWith(ORDINAL_GET_ROW, 2, 0)}, 0, 1, 0,
     ALL_RELEASED, 1, true},
    {"get-row fails for the first row", G4_GOOD, {Fail(ORDINAL_GET_ROW, 1)}, 0, 1, -1,
     ALL_RELEASED, 0, true},
    {"row callback answers 0 for the second row", G4_GOOD, {}, 2, 0, 0, ALL_RELEASED, 2, true},
    {"row callback answers -42", G4_GOOD, {}, 1, -42, -42, ALL_RELEASED, 1, true},
    {"row callback answers 2", G4_GOOD, {}, 3, 2, 2, ALL_RELEASED, 3, true},
    {"row callback answers 105", G4_GOOD, {}, 5, DECODE_MORE_DATA, DECODE_MORE_DATA, ALL_RELEASED,
     5, true},
    {"every row delivered", G4_GOOD, {}, 0, 1, RESULT_OK, ALL_RELEASED, G4_HEIGHT, true},
    {"row access and close results ignored", G4_GOOD,
     {Fail(ORDINAL_BEGIN_ROW_ACCESS, 1),
      Fail(ORDINAL_END_ROW_ACCESS, 1), Fail(ORDINAL_CLOSE, 1)},
     0, 1, RESULT_OK, ALL_RELEASED, G4_HEIGHT, true},
};

// The names are given in the order the load allocates the buffers, data first and row buffer
// second.
std::vector<std::string> Group4Releases(const std::vector<CallRecord>& log)
{
    return NamedReleases(log, {"data", "row buffer"});
}

TEST(Group4Load, EveryExitReleasesWhatItHolds)
{
    HostTestGuard guard;
    ScratchDir dir;
    // The stride comes from the host, so the picture's rows have the same length as the bitmap's
    // and can be compared whole.
    const uint32_t stride = uint32_t(hostBytesPerLine(G4_WIDTH, 1));
    const PixelRows picture = RandomPicture(G4_WIDTH, G4_HEIGHT, stride, 21, PictureKind::Blocks);
    const std::vector<uint8_t> data = EncodeGroup4(picture, G4_WIDTH, stride);
    for (const Group4ExitCase& c : GROUP4_EXIT_CASES) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> file;
        switch (c.file) {
        case G4_GOOD: file = MakeGroup4File(data); break;
        case G4_HEADER_ONLY: file = MakeGroup4File({}); break;
        // 700 bytes lie between the 536 that the header read needs and the data offset 1024. The
        // header is accepted, but the length less the offset would be negative.
        case G4_BEFORE_OFFSET: file = MakeGroup4File({}); file.resize(700); break;
        }
        const std::string path = dir.File("exit.cit");
        WriteWholeFile(path, file);
        HostBitmap* bitmap = hostCreateBitmap(G4_WIDTH, G4_HEIGHT, 1);
        RowRecorder recorder;
        // Set before the load, since the recorder counts calls as they arrive.
        recorder.stopAtCall = c.stopAtRow;
        recorder.stopResult = c.stopResult;
        LoadRequestRecord request = RecordingRequest(path.c_str(), bitmap, &recorder);

        // Taken once the bitmap exists and compared before it is destroyed, so a difference can
        // only come from what fltLoad left behind.
        const LiveCounts before = CurrentLiveCounts();
        // Installed after the setup and cleared before the checks, so the faults hit the calls of
        // fltLoad and no others.
        hostSetFaultPlan(c.faults);
        hostEnableCallLog(true);
        EXPECT_EQ(fltLoad(request.bytes), c.result);
        std::vector<CallRecord> log = hostTakeCallLog();
        hostEnableCallLog(false);
        hostClearFaultPlan();

        EXPECT_EQ(CurrentLiveCounts(), before);
        EXPECT_EQ(Group4Releases(log), c.releases);
        const std::vector<int32_t> services = Services(log);
        const bool registered =
            std::find(services.begin(), services.end(), SERVICE_REGISTER) != services.end();
        const bool decompressed =
            std::find(services.begin(), services.end(), SERVICE_DECOMPRESS) != services.end();
        // Both calls happen or neither does, because the load registers only once the data is
        // completely read.
        EXPECT_EQ(registered, c.decompressCalled);
        EXPECT_EQ(decompressed, c.decompressCalled);
        EXPECT_EQ(recorder.rows.size(), c.rowsDelivered);
        // Rows delivered before an early exit must be right as well, not just right in number.
        for (size_t i = 0; i < recorder.rows.size(); ++i)
            EXPECT_EQ(recorder.rows[i].bytes, picture[i]) << "row " << i;
        EXPECT_EQ(bitmap->rowAccessDepth, 0);
        hostDestroyBitmap(bitmap);
    }
}

// Heights 1 and 0: one row with flags 15; no row at all, row access begun and
// ended, no get-row call.
TEST(Group4Load, HeightOneAndZero)
{
    HostTestGuard guard;
    ScratchDir dir;
    const std::string path = dir.File("small.cit");
    for (int32_t height : {1, 0}) {
        SCOPED_TRACE("height " + std::to_string(height));
        const uint32_t stride = uint32_t(hostBytesPerLine(30, 1));
        // One row is encoded for both heights. At height 0 the file therefore still has data, and
        // the load does not end early for an empty file.
        const PixelRows picture = RandomPicture(30, 1, stride, 3, PictureKind::Noise);
        WriteWholeFile(path, MakeGroup4File(EncodeGroup4(picture, 30, stride)));
        HostBitmap* bitmap = hostCreateBitmap(30, height, 1);
        RowRecorder recorder;
        LoadRequestRecord request = RecordingRequest(path.c_str(), bitmap, &recorder);
        hostEnableCallLog(true);
        EXPECT_EQ(fltLoad(request.bytes), RESULT_OK);
        const std::vector<int32_t> services = Services(hostTakeCallLog());
        hostEnableCallLog(false);
        auto count = [&](int32_t service) {
            return std::count(services.begin(), services.end(), service);
        };
        EXPECT_EQ(count(ORDINAL_BEGIN_ROW_ACCESS), 1);
        EXPECT_EQ(count(ORDINAL_END_ROW_ACCESS), 1);
        EXPECT_EQ(count(ORDINAL_GET_ROW), height);
        // Stops the test on a wrong count, so that rows[0] below is never read from an empty list.
        ASSERT_EQ(recorder.rows.size(), size_t(height));
        if (height == 1) {
            // The only row is both first and last: 3 + 4 + 8 = 15.
            EXPECT_EQ(recorder.rows[0].flags, 15);
            EXPECT_EQ(recorder.rows[0].index, 0);
            EXPECT_EQ(recorder.rows[0].bytes, picture[0]);
        }
        hostDestroyBitmap(bitmap);
    }
}

// A picture stored as run-length data and as Group 4 data, made by the host's
// codec and by libtiff directly, loads to the same rows.
TEST(Group4Load, SamePictureAsRunLengthAndGroup4)
{
    struct PictureCase {
        int32_t width;
        int32_t height;
        PictureKind kind;
    };
    // The widths cover a single pixel, a full byte, one pixel past a byte, the usual fax width of
    // 1728, and 2001, where a run can be longer than 1728.
    const PictureCase cases[] = {{1, 7, PictureKind::Noise},    {8, 8, PictureKind::Blocks},
                                 {9, 3, PictureKind::Sparse},   {100, 40, PictureKind::Noise},
                                 {1728, 30, PictureKind::Blocks}, {2001, 12, PictureKind::Sparse}};
    HostTestGuard guard;
    ScratchDir dir;
    // Goes up by one per case, so each picture differs from the others yet stays the same from run
    // to run.
    uint32_t seed = 70;
    for (const PictureCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        const uint32_t stride = uint32_t(hostBytesPerLine(c.width, 1));
        const PixelRows picture = RandomPicture(c.width, c.height, stride, seed++, c.kind);

        const std::string runLengthPath = dir.File("picture.rle");
        RasterFileFields fields;
        // The run-length file carries the true sizes, while the Group 4 files made below keep the
        // false ones from MakeGroup4File.
        fields.width = uint32_t(c.width);
        fields.height = uint32_t(c.height);
        WriteRasterFile(runLengthPath, fields, ReferenceEncodeRuns(picture, c.width));
        const std::string group4Path = dir.File("picture.tg4");
        WriteWholeFile(group4Path, MakeGroup4File(EncodeGroup4(picture, c.width, stride)));
        const std::string libtiffPath = dir.File("libtiff.tg4");
        WriteWholeFile(libtiffPath, MakeGroup4File(EncodeGroup4WithLibtiff(
                                        picture, c.width, dir.File("picture.tif"))));
        const std::string corePath = dir.File("core.tg4");
        WriteWholeFile(corePath, MakeGroup4File(EncodeGroup4WithCore(picture, c.width)));

        for (const std::string& path : {runLengthPath, group4Path, libtiffPath, corePath}) {
            SCOPED_TRACE(path);
            // Each file gets a new bitmap, so rows left by an earlier load cannot make a later one
            // look right.
            HostBitmap* bitmap = hostCreateBitmap(c.width, c.height, 1);
            LoadRequestRecord request = hostMakeLoadRequest(path.c_str(), bitmap);
            EXPECT_EQ(fltLoad(request.bytes), RESULT_OK);
            // Whole rows are compared, so the padding bits after the last pixel must agree too.
            EXPECT_EQ(BitmapRows(bitmap), picture);
            hostDestroyBitmap(bitmap);
        }
    }
}

// Hostile Group 4 data gives a failure, not a crash, a leak or output.
TEST(Group4Load, HostileDataIsRefusedQuietly)
{
    HostTestGuard guard;
    ScratchDir dir;
    const int32_t width = 200;
    const int32_t height = 60;
    const uint32_t stride = uint32_t(hostBytesPerLine(width, 1));
    const PixelRows picture = RandomPicture(width, height, stride, 12, PictureKind::Noise);
    const std::vector<uint8_t> good = EncodeGroup4(picture, width, stride);

    std::vector<std::pair<std::string, std::vector<uint8_t>>> inputs;
    // The standard fixes the output of mt19937 for a given seed, so these inputs are the same on
    // every platform.
    std::mt19937 random(4);
    for (int i = 0; i < 8; ++i) {
        // The length runs from 1 to 3000. It is never 0, because an empty data area is refused
        // before the decoder is reached.
        std::vector<uint8_t> bytes(1 + random() % 3000);
        for (auto& b : bytes)
            b = uint8_t(random());
        inputs.emplace_back("random bytes " + std::to_string(i), bytes);
    }
    inputs.emplace_back("truncated to a tenth",
                        std::vector<uint8_t>(good.begin(), good.begin() + good.size() / 10));
    inputs.emplace_back("truncated by half",
                        std::vector<uint8_t>(good.begin(), good.begin() + good.size() / 2));
    // Valid Group 4 data, but for rows of 800 pixels where the bitmap has 200, so its codes run
    // past the end of the row.
    const uint32_t wideStride = uint32_t(hostBytesPerLine(4 * width, 1));
    inputs.emplace_back("a stream for a wider image",
                        EncodeGroup4(RandomPicture(4 * width, height, wideStride, 13,
                                                   PictureKind::Noise),
                                     4 * width, wideStride));

    for (const auto& [name, bytes] : inputs) {
        SCOPED_TRACE(name);
        const std::string path = dir.File("hostile.cit");
        WriteWholeFile(path, MakeGroup4File(bytes));
        HostBitmap* bitmap = hostCreateBitmap(width, height, 1);
        RowRecorder recorder;
        LoadRequestRecord request = RecordingRequest(path.c_str(), bitmap, &recorder);
        const LiveCounts before = CurrentLiveCounts();
        // Capturing starts just before the load, so a message that a library prints on its own
        // counts against the filter.
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        const int32_t result = fltLoad(request.bytes);
        // Both captures end before the first expectation, otherwise a failure message would be
        // swallowed with them.
        const std::string out = testing::internal::GetCapturedStdout();
        const std::string err = testing::internal::GetCapturedStderr();
        // Only the sign is checked, as different kinds of damage may give different negative
        // codes.
        EXPECT_LT(result, 0);
        // Rows are read back only after a successful decompress, so a refused stream must deliver
        // none, not even those decoded before the damage.
        EXPECT_TRUE(recorder.rows.empty());
        EXPECT_EQ(out, "");
        EXPECT_EQ(err, "");
        EXPECT_EQ(CurrentLiveCounts(), before);
        hostDestroyBitmap(bitmap);
    }
}

}  // namespace
