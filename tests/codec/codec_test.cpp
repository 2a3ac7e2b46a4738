// The codec layer: its byte sources and sinks, the header block it writes,
// run-length rows against the literal reference codec, and the Group 4 bridge
// against libtiff's own reading and writing of TIFF files, with its three
// kinds of failure (corrupt data, a picture beyond its memory cap, a real
// shortage) told apart.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <tiffio.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "codec/group4.h"
#include "codec/header.h"
#include "codec/raster.h"
#include "codec/run_length.h"
#include "codec/stream.h"
#include "core/group4/lines.h"
#include "core/run_length/format.h"
#include "tests/support/bilevel_image.h"
#include "tests/support/pictures.h"
#include "tests/support/reference_codec.h"

namespace {

// A source over bytes in memory that hands out at most `step` bytes a call,
// so that every reader meets its data split at every place.
struct Trickle {
    // Made from a pointer and a length over a buffer that the test keeps in its own vector, so
    // that vector must stay alive and unmoved while the source is read.
    codec::MemoryBytes bytes;
    // Must be above zero: with a step of 0 each read would give 0 bytes, which a reader takes for
    // the end of the data.
    size_t step;
    int calls = 0;
};

// Shortens the request and hands it to the memory source, which stays in charge of offsets at or
// past the end. With a step of 7, a request for 13 bytes at offset 0 gives 7, and the reader has
// to come back at offset 7 for the other 6.
int64_t TrickleReadAt(void* context, uint64_t offset, uint8_t* buffer, size_t size)
{
    Trickle* trickle = static_cast<Trickle*>(context);
    ++trickle->calls;
    codec::ByteSource inner = codec::MemorySource(&trickle->bytes);
    return inner.ReadAt(offset, buffer, std::min(size, trickle->step));
}

// Tells the full size whatever the step is, so a short read can be known from the end of the data.
int64_t TrickleSize(void* context)
{
    return int64_t(static_cast<Trickle*>(context)->bytes.size);
}

// The source carries a bare pointer to `trickle` as its context, so the Trickle has to outlive
// each reader made on it.
codec::ByteSource TrickleSource(Trickle* trickle)
{
    return {trickle, TrickleReadAt, TrickleSize};
}

// A sink that takes `room` bytes and refuses the rest.
struct Cramped {
    // What was accepted so far; its size is what counts against `room`.
    std::vector<uint8_t> taken;
    // A total over all writes together, not a limit for one call.
    size_t room;
};

// Takes a piece whole or not at all. With a room of 1000 and 990 bytes taken, a piece of 11 is
// refused and leaves `taken` as it was, while a later piece of 10 would still fit.
bool CrampedWrite(void* context, const uint8_t* bytes, size_t size)
{
    Cramped* cramped = static_cast<Cramped*>(context);
    if (cramped->taken.size() + size > cramped->room)
        return false;
    cramped->taken.insert(cramped->taken.end(), bytes, bytes + size);
    return true;
}

// Bytes that show a misplaced read. i * 7 alone repeats every 256 bytes, so i / 251 is added to
// shift the pattern: byte 0 is 0, while byte 256 is 1792 + 1, which is 1 in eight bits.
std::vector<uint8_t> Counting(size_t size)
{
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = uint8_t(i * 7 + i / 251);
    return bytes;
}

// The process id keeps test processes running side by side apart. Within one process the same stem
// gives the same path, so a test must be done with its file before the next one with that stem is
// made.
std::string TempPath(const char* stem)
{
    return std::string("/tmp/codec-test-") + stem + "-" + std::to_string(::getpid());
}

// Fields not set here are zero. The data offset is one header block, which is why the files built
// in these tests start with that many filler bytes: the readers get these fields directly and do
// not parse the block.
irast::HeaderFields Fields(uint16_t dataType, uint32_t width, uint32_t height, bool scannable = false)
{
    irast::HeaderFields fields{};
    fields.dataType = dataType;
    fields.width = width;
    fields.height = height;
    fields.scannable = scannable;
    fields.dataOffset = irast::HEADER_BLOCK_SIZE;
    return fields;
}

// The rows a reader gives, into an image; the first failure in `*status`.
BilevelImage ReadAll(codec::RowReader* reader, int32_t width, int32_t height, codec::Status* status)
{
    // Starts white, so rows after a failure stay white in the result. The image is worth comparing
    // only once the caller has found `*status` ok.
    BilevelImage image = WhiteImage(width, height);
    // A height of 0 leaves `*status` as the caller set it, since it is assigned only inside the
    // loop.
    for (int32_t y = 0; y < height; ++y) {
        *status = reader->Read(uint32_t(y), image.Row(y));
        if (!status->ok())
            break;
    }
    return image;
}

// --- Sources and sinks

TEST(ByteStreams, EveryReadAtAnyOffsetAndLengthGivesTheBytesThere)
{
    const std::vector<uint8_t> bytes = Counting(300);
    codec::MemoryBytes memory{bytes.data(), bytes.size()};
    std::string path = TempPath("source");
    FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
    int fd = ::open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    // 7 divides neither 13 nor 300, so those reads end on a short piece: 13 is 7 + 6, and 300 is
    // 42 pieces of 7 and one of 6.
    Trickle trickle{memory, 7};
    const struct {
        const char* name;
        codec::ByteSource source;
    } sources[] = {
        {"memory", codec::MemorySource(&memory)},
        {"descriptor", codec::FdSource(&fd)},
        {"trickle", TrickleSource(&trickle)},
    };
    for (const auto& s : sources) {
        SCOPED_TRACE(s.name);
        EXPECT_EQ(s.source.Size(), 300);
        // 299 is the last byte, 300 is exactly the end, and 301 and 5000 lie past it. Reading at
        // or past the end has to give 0 bytes and not an error.
        for (uint64_t offset : {0u, 1u, 150u, 299u, 300u, 301u, 5000u}) {
            for (size_t length : {size_t(0), size_t(1), size_t(13), size_t(300)}) {
                std::vector<uint8_t> got(length, 0xEE);
                int64_t count = codec::ReadFully(s.source, offset, got.data(), length);
                // The offset is tested first because 300 - offset is unsigned and would wrap to a
                // huge number at 301. Offset 150 with length 300 expects 150 bytes; offset 299
                // with length 13 expects 1.
                size_t expected = offset >= 300 ? 0 : std::min<size_t>(length, 300 - offset);
                ASSERT_EQ(count, int64_t(expected)) << offset << " " << length;
                // The clamp to 300 keeps the iterator inside `bytes` for offsets such as 5000,
                // where the compared range is empty anyway.
                EXPECT_TRUE(std::equal(got.begin(), got.begin() + expected, bytes.begin() + std::min<uint64_t>(offset, 300)));
            }
        }
    }
    ::close(fd);
    ::unlink(path.c_str());
    // A descriptor that is no longer open cannot be read, nor its size told.
    int closed = fd;
    uint8_t byte = 0;
    // Nothing may open a file between the close and these two calls: the system gives out the
    // lowest free descriptor number, so `closed` could then name a live file and the calls would
    // succeed.
    EXPECT_EQ(codec::FdSource(&closed).ReadAt(0, &byte, 1), -1);
    EXPECT_EQ(codec::FdSource(&closed).Size(), -1);
}

// Writes the same 1000 bytes in three ways of splitting to a file and to a vector, then compares
// each sink's whole contents with the pieces in order.
TEST(ByteStreams, SinksTakeEveryPieceInOrder)
{
    const std::vector<uint8_t> bytes = Counting(1000);
    std::string path = TempPath("sink");
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    std::vector<uint8_t> memory;
    codec::ByteSink sinks[] = {codec::FdSink(&fd), codec::MemorySink(&memory)};
    // A split of 1 makes 1000 writes, 3 makes 333 full ones and a last one of a single byte, and
    // 999 makes one large write and one of a single byte.
    for (size_t split : {size_t(1), size_t(3), size_t(999)}) {
        for (codec::ByteSink& sink : sinks) {
            for (size_t at = 0; at < bytes.size(); at += split)
                ASSERT_TRUE(sink.Write(bytes.data() + at, std::min(split, bytes.size() - at)));
        }
    }
    ::close(fd);
    // The sinks are not emptied between the splits, so each ends with three copies, 3000 bytes,
    // one after the other.
    std::vector<uint8_t> thrice;
    for (int k = 0; k < 3; ++k)
        thrice.insert(thrice.end(), bytes.begin(), bytes.end());
    EXPECT_EQ(memory, thrice);
    FILE* file = std::fopen(path.c_str(), "rb");
    // One byte more than expected, so that a file that came out too long reads as 3001 bytes and
    // fails the count. The spare byte is dropped before the comparison.
    std::vector<uint8_t> written(thrice.size() + 1);
    EXPECT_EQ(std::fread(written.data(), 1, written.size(), file), thrice.size());
    std::fclose(file);
    written.resize(thrice.size());
    EXPECT_EQ(written, thrice);
    ::unlink(path.c_str());
    int closed = fd;
    EXPECT_FALSE(codec::FdSink(&closed).Write(bytes.data(), 1));
}

// --- The header block

TEST(HeaderBlock, WhatIsWrittenReadsBackAsTheCoreChecksIt)
{
    const struct {
        uint16_t dataType;
        uint32_t width, height, dpi;
        // The resolution is stored negated: 200 dpi becomes -200. 40000 is above the 32767 a
        // signed 16-bit field can hold, so it is written as 0, the same as no resolution given.
        int16_t field;  // the device resolution field the core reads
    } cases[] = {
        {irast::DATA_TYPE_RUN_LENGTH, 37, 13, 0, 0},
        {irast::DATA_TYPE_GROUP4, 1728, 2200, 200, -200},
        {irast::DATA_TYPE_GROUP4, 0, 0, 600, -600},
        {irast::DATA_TYPE_RUN_LENGTH, 0xFFFFFFFF, 1, 40000, 0},  // a resolution the field cannot hold
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.width);
        std::vector<uint8_t> written;
        codec::PictureHeader picture{c.dataType, c.width, c.height, c.dpi};
        ASSERT_TRUE(codec::WriteHeaderBlock(codec::MemorySink(&written), picture).ok());
        ASSERT_EQ(written.size(), irast::HEADER_BLOCK_SIZE);
        // Five bytes a call, so the header has to be put together from many short reads.
        Trickle trickle{{written.data(), written.size()}, 5};
        codec::Header header;
        codec::HeaderResult read = codec::ReadHeader(TrickleSource(&trickle), &header);
        ASSERT_EQ(read.outcome, codec::HeaderOutcome::Ok);
        EXPECT_EQ(header.fields.dataType, c.dataType);
        EXPECT_EQ(header.fields.width, c.width);
        EXPECT_EQ(header.fields.height, c.height);
        EXPECT_EQ(header.fields.deviceResolution, c.field);
        EXPECT_EQ(header.fields.dataOffset, irast::HEADER_BLOCK_SIZE);
        EXPECT_FALSE(header.fields.scannable);
        // A field of -200 reads back as 200 dpi. A field of 0 reads back as 0, also in the case
        // that asked for 40000.
        EXPECT_EQ(codec::GivenResolutionDpi(header.fields), c.field == 0 ? 0u : c.dpi);
    }
}

// Each part breaks one thing: the length of the header, its first byte, or the room in the sink.
// Each must come back as its own outcome.
TEST(HeaderBlock, AShortOrForeignHeaderAndARefusingSinkFail)
{
    std::vector<uint8_t> block;
    ASSERT_TRUE(codec::WriteHeaderBlock(codec::MemorySink(&block), {}).ok());
    codec::Header header;
    // One byte less than the reader needs, the closest a header can come to being long enough.
    codec::MemoryBytes shortBytes{block.data(), irast::HEADER_READ_SIZE - 1};
    EXPECT_EQ(codec::ReadHeader(codec::MemorySource(&shortBytes), &header).outcome, codec::HeaderOutcome::Short);
    std::vector<uint8_t> foreign = block;
    // The length stays right and one byte changes, so the refusal comes from checking the contents
    // and not from a short read.
    foreign[0] = 'P';
    codec::MemoryBytes foreignBytes{foreign.data(), foreign.size()};
    codec::HeaderResult read = codec::ReadHeader(codec::MemorySource(&foreignBytes), &header);
    EXPECT_EQ(read.outcome, codec::HeaderOutcome::Unreadable);
    EXPECT_EQ(read.check, irast::Status::NotIntergraph);
    // One byte too little. As the sink counts its total, the write fails whether the block arrives
    // in one piece or in several.
    Cramped cramped{{}, irast::HEADER_BLOCK_SIZE - 1};
    codec::Status status = codec::WriteHeaderBlock({&cramped, CrampedWrite}, {});
    EXPECT_EQ(status.failure, codec::Failure::WriteFailed);
    EXPECT_FALSE(status.reason.empty());
}

// --- Run-length rows

TEST(RunLengthRows, ReadAsTheReferenceDecodesAtEverySplitAndInAnyOrder)
{
    const struct {
        PictureKind kind;
        int32_t width, height;
        bool lineHeaders;
    } cases[] = {
        {PictureKind::Mixed, 61, 45, false},
        {PictureKind::Dither, 300, 40, true},
        {PictureKind::Text, 1000, 70, false},
        {PictureKind::Stretches, 70001, 3, true},  // stretches longer than one run holds
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.width);
        BilevelImage picture = MakePicture(c.kind, c.width, c.height, 5);
        ReferenceEncodeOptions options;
        // The same flag goes to the encoder here and into the header fields below. Both have to
        // agree, or the reader would look for another row layout than the data has.
        options.lineHeaders = c.lineHeaders;
        options.splitSeed = 3;
        std::vector<uint8_t> data = ReferenceEncode(picture, options);
        std::vector<uint8_t> file(irast::HEADER_BLOCK_SIZE, 0);
        file.insert(file.end(), data.begin(), data.end());
        irast::HeaderFields fields = Fields(irast::DATA_TYPE_RUN_LENGTH, c.width, c.height, c.lineHeaders);
        // A run takes two bytes, so a step of 1 splits each run in the middle and a step of 3
        // splits every other piece inside a run.
        for (size_t step : {size_t(1), size_t(3), size_t(64), size_t(1) << 20}) {
            SCOPED_TRACE(step);
            Trickle trickle{{file.data(), file.size()}, step};
            // Each step gets a new reader, so no row start kept under one splitting helps the
            // next.
            std::unique_ptr<codec::RowReader> reader = codec::MakeRunLengthReader(TrickleSource(&trickle), fields);
            codec::Status status;
            BilevelImage rows = ReadAll(reader.get(), c.width, c.height, &status);
            ASSERT_TRUE(status.ok()) << status.reason;
            EXPECT_EQ(ImageDifference(picture, rows), "");
            // Back up and down: rows come from kept row starts, the same rows.
            std::vector<uint8_t> row(irast::RowBytesForWidth(c.width));
            // For the picture of height 3 this is 2, 0, 1, 0, 2. A height of 1 would put -1 in the
            // list, which the check below skips.
            for (int32_t y : {c.height - 1, 0, c.height / 2, c.height / 2 - 1, c.height - 1}) {
                if (y < 0)
                    continue;
                ASSERT_TRUE(reader->Read(uint32_t(y), row.data()).ok());
                EXPECT_TRUE(std::equal(row.begin(), row.end(), picture.Row(y))) << y;
            }
        }
    }
}

// Compares the writer's bytes with the reference encoder's, not just the decoded picture, because
// different splits of a run can decode to the same row. Decoding them again then checks the
// picture on its own.
TEST(RunLengthRows, WrittenAsTheReferenceEncodesAtAnySinkSplit)
{
    for (PictureKind kind : {PictureKind::Mixed, PictureKind::DenseMap, PictureKind::Stretches}) {
        // A run is a 16-bit number and holds at most 65535 pixels, so a width of 70001 gives room
        // for stretches that have to be written as several runs.
        BilevelImage picture = MakePicture(kind, kind == PictureKind::Stretches ? 70001 : 517, 33, 9);
        std::vector<uint8_t> written;
        std::unique_ptr<codec::RowWriter> writer = codec::MakeRunLengthWriter(codec::MemorySink(&written), picture.width);
        ASSERT_NE(writer, nullptr);
        for (int32_t y = 0; y < picture.height; ++y)
            ASSERT_TRUE(writer->WriteRow(picture.Row(y)).ok());
        // The bytes are compared only after Finish, when the writer can hold nothing back.
        ASSERT_TRUE(writer->Finish().ok());
        EXPECT_EQ(written, ReferenceEncode(picture));
        BilevelImage decoded;
        EXPECT_EQ(ReferenceDecode(written, picture.width, picture.height, false, &decoded), 1);
        EXPECT_EQ(ImageDifference(picture, decoded), "");
    }
}

// Each failure names the row where the data breaks, and stays: rows before
// it stay readable, rows after it fail alike.
TEST(RunLengthRows, DamageIsNamedWithItsRow)
{
    const int32_t width = 20;
    // Builds a file from rows of runs: filler for the header block, then each run as two bytes
    // with the low one first, so 20 becomes 0x14 0x00. The rows follow each other with no mark
    // between them.
    const auto runs = [](std::vector<std::vector<uint16_t>> rows) {
        std::vector<uint8_t> bytes(irast::HEADER_BLOCK_SIZE, 0);
        for (const auto& row : rows)
            for (uint16_t run : row) {
                bytes.push_back(uint8_t(run));
                bytes.push_back(uint8_t(run >> 8));
            }
        return bytes;
    };
    // The runs of each row add up to the width of 20, as 3 + 5 + 12 do, and their colours take
    // turns. A leading 0 lets a row begin with the other colour, and the number of runs is odd.
    const std::vector<std::vector<uint16_t>> good = {{3, 5, 12}, {0, 20, 0}, {20}, {0, 1, 18, 1, 0}};
    const struct {
        const char* name;
        // A run of 21 passes the width of 20 by one pixel. The runs {0, 20} do reach the width,
        // but the closing 0 of {0, 20, 0} is absent, so the row counts as cut and not as finished.
        std::vector<uint8_t> file;
        // The first row the data cannot give, counted from 0.
        uint32_t row;
        codec::Failure failure;
        const char* reason;
    } cases[] = {
        {"past the width", runs({good[0], good[1], {21}, good[2]}), 2, codec::Failure::Corrupt,
         "its run-length data is corrupt (a run passes the end of row 2)"},
        {"cut between rows", runs({good[0], good[1], good[2]}), 3, codec::Failure::Truncated,
         "its run-length data ends before its last row (row 3)"},
        {"cut inside a row", runs({good[0], {0, 20}}), 1, codec::Failure::Truncated,
         "its run-length data ends before its last row (row 1)"},
        {"no data", runs({}), 0, codec::Failure::Truncated, "its run-length data ends before its last row (row 0)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        codec::MemoryBytes bytes{c.file.data(), c.file.size()};
        std::unique_ptr<codec::RowReader> reader =
            codec::MakeRunLengthReader(codec::MemorySource(&bytes), Fields(irast::DATA_TYPE_RUN_LENGTH, width, 4));
        // 20 pixels take 2.5 bytes, rounded up to 3.
        std::vector<uint8_t> row(3);
        // Row 3 comes first, so in most cases the damage is met while skipping towards a later
        // row. The damaged row is then asked for itself, and row 0 last, to show that the earlier
        // failure did not spoil it.
        for (uint32_t y : {3u, c.row, 0u}) {
            codec::Status status = reader->Read(y, row.data());
            if (y < c.row) {
                EXPECT_TRUE(status.ok()) << y;
                continue;
            }
            EXPECT_EQ(status.failure, c.failure);
            // Asking for row 3 must still name the row that is broken: with the damage in row 1,
            // the status says 1.
            EXPECT_EQ(status.row, c.row);
            EXPECT_EQ(status.reason, c.reason);
        }
    }
}

// A source that fails must give ReadFailed and a sink that refuses must give WriteFailed; neither
// may come out as corrupt or truncated data.
TEST(RunLengthRows, AFailingSourceOrSinkIsNotBlamedOnTheData)
{
    std::vector<uint8_t> file(irast::HEADER_BLOCK_SIZE + 2, 0);
    file[irast::HEADER_BLOCK_SIZE] = 20;
    bool failing = true;
    // The size is refused as well, so the reader has nothing but the result of the read to judge
    // by.
    codec::ByteSource broken{&failing,
                             [](void* context, uint64_t, uint8_t*, size_t) -> int64_t {
                                 // -1 is a failed read and 0 is the end of the data. The two must
                                 // lead to different failures.
                                 return *static_cast<bool*>(context) ? -1 : 0;
                             },
                             [](void*) -> int64_t { return -1; }};
    std::unique_ptr<codec::RowReader> reader =
        codec::MakeRunLengthReader(broken, Fields(irast::DATA_TYPE_RUN_LENGTH, 20, 2));
    std::vector<uint8_t> row(3);
    codec::Status status = reader->Read(0, row.data());
    EXPECT_EQ(status.failure, codec::Failure::ReadFailed);
    EXPECT_EQ(status.reason, "the file cannot be read (row 0)");
    // A read that failed may succeed later: the source now says the data ends.
    failing = false;
    // The same reader is asked again on purpose: a failed read must not be remembered, whereas
    // damage in the data stays.
    EXPECT_EQ(reader->Read(0, row.data()).failure, codec::Failure::Truncated);

    BilevelImage picture = MakePicture(PictureKind::Dither, 4000, 40, 2);
    // 1000 bytes is far below what 40 dithered rows of 4000 pixels need as two-byte runs, so the
    // room runs out before the picture is written.
    Cramped cramped{{}, 1000};
    std::unique_ptr<codec::RowWriter> writer = codec::MakeRunLengthWriter({&cramped, CrampedWrite}, 4000);
    codec::Status written;
    // Stops at the first failure to keep its status. Finish is tried only when all rows went
    // through, because a writer that gathers bytes may meet the refusal only there.
    for (int32_t y = 0; y < picture.height && written.ok(); ++y)
        written = writer->WriteRow(picture.Row(y));
    if (written.ok())
        written = writer->Finish();
    EXPECT_EQ(written.failure, codec::Failure::WriteFailed);
}

// --- The Group 4 bridge

// A real TIFF of `picture`, Group 4 in `fillOrder`, written by libtiff alone.
std::vector<uint8_t> LibtiffGroup4Strip(const BilevelImage& picture, uint16_t fillOrder)
{
    std::string path = TempPath("g4.tif");
    TIFF* tiff = TIFFOpen(path.c_str(), "w");
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, uint32_t(picture.width));
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, uint32_t(picture.height));
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(tiff, TIFFTAG_FILLORDER, fillOrder);
    // As many rows a strip as the picture has puts all the coded data into strip 0, the one read
    // back below.
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, uint32_t(picture.height));
    TIFFWriteEncodedStrip(tiff, 0, const_cast<uint8_t*>(picture.bits.data()), tmsize_t(picture.bits.size()));
    TIFFClose(tiff);
    // Closing writes out the strip and the directory, so the file has to be closed and opened
    // again before its coded bytes can be read.
    tiff = TIFFOpen(path.c_str(), "r");
    // The size of the coded strip, not of the picture's rows.
    std::vector<uint8_t> strip(size_t(TIFFGetStrileByteCount(tiff, 0)));
    // A raw read hands over the stored bytes undecoded, with their bits in the fill order they
    // were written in.
    TIFFReadRawStrip(tiff, 0, strip.data(), tmsize_t(strip.size()));
    TIFFClose(tiff);
    ::unlink(path.c_str());
    return strip;
}

// libtiff's reading of `data` as the strip of a TIFF file of its own.
BilevelImage LibtiffDecode(const std::vector<uint8_t>& data, int32_t width, int32_t height, uint16_t fillOrder)
{
    std::string path = TempPath("wrap.tif");
    TIFF* tiff = TIFFOpen(path.c_str(), "w");
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, uint32_t(width));
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, uint32_t(height));
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    // This tag only tells libtiff how the bits in `data` already lie. If it disagrees with the
    // data, libtiff decodes the wrong bits.
    TIFFSetField(tiff, TIFFTAG_FILLORDER, fillOrder);
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, uint32_t(height));
    // A raw write stores the coded bytes as they are, so the decoder tested below gets exactly
    // what the caller passed in.
    TIFFWriteRawStrip(tiff, 0, const_cast<uint8_t*>(data.data()), tmsize_t(data.size()));
    TIFFClose(tiff);
    tiff = TIFFOpen(path.c_str(), "r");
    // Starts white and is filled by libtiff. Rows it cannot decode do not receive the picture, and
    // the caller's comparison has to show that.
    BilevelImage image = WhiteImage(width, height);
    TIFFReadEncodedStrip(tiff, 0, image.bits.data(), tmsize_t(image.bits.size()));
    TIFFClose(tiff);
    ::unlink(path.c_str());
    return image;
}

// Codes a whole picture into memory, one row after the other from the top. Without a writer it
// records the failure and returns no bytes.
std::vector<uint8_t> Encode(const BilevelImage& picture, codec::Group4BitOrder order)
{
    std::vector<uint8_t> data;
    codec::Status status;
    std::unique_ptr<codec::RowWriter> writer =
        codec::MakeGroup4Writer(codec::MemorySink(&data), picture.width, picture.height, order, &status);
    // EXPECT and not ASSERT, because ASSERT returns without a value and so cannot stand in a
    // function that returns one.
    EXPECT_TRUE(status.ok()) << status.reason;
    if (!writer)
        return data;
    for (int32_t y = 0; y < picture.height; ++y)
        EXPECT_TRUE(writer->WriteRow(picture.Row(y)).ok());
    // The data is complete only after Finish: without it the end-of-facsimile block would be
    // absent, and a reader refuses such data.
    EXPECT_TRUE(writer->Finish().ok());
    return data;
}

// Takes libtiff as the judge of the writer: the coded bytes go into a TIFF whose fill order
// matches, and its decoded rows must be the picture.
TEST(Group4Bridge, WhatItWritesLibtiffReadsInBothBitOrders)
{
    for (PictureKind kind : {PictureKind::Drawing, PictureKind::Dither, PictureKind::Mixed}) {
        // 333 pixels are 41 full bytes and 5 bits, so each row ends inside a byte.
        BilevelImage picture = MakePicture(kind, 333, 71, 4);
        EXPECT_EQ(ImageDifference(picture, LibtiffDecode(Encode(picture, codec::Group4BitOrder::LeastSignificantFirst),
                                                         333, 71, FILLORDER_LSB2MSB)),
                  "");
        EXPECT_EQ(ImageDifference(picture, LibtiffDecode(Encode(picture, codec::Group4BitOrder::MostSignificantFirst),
                                                         333, 71, FILLORDER_MSB2LSB)),
                  "");
    }
    // An empty picture is the end-of-facsimile block alone.
    BilevelImage empty = WhiteImage(0, 5);
    // The block is the 12-bit code 000000000001 twice, 24 bits, which is 00 10 01 with the most
    // significant bit first. Reversing the bits within each byte turns 10 into 08 and 01 into 80.
    // Rows of no pixels add no bits before it.
    EXPECT_EQ(Encode(empty, codec::Group4BitOrder::LeastSignificantFirst), (std::vector<uint8_t>{0x00, 0x08, 0x80}));
    EXPECT_EQ(Encode(empty, codec::Group4BitOrder::MostSignificantFirst), (std::vector<uint8_t>{0x00, 0x10, 0x01}));
}

// The other direction: libtiff codes the picture, and the reader must give the same rows however
// its source splits the data.
TEST(Group4Bridge, WhatLibtiffWritesItReadsAtEverySplitAndInAnyOrder)
{
    BilevelImage picture = MakePicture(PictureKind::Text, 517, 90, 8);
    std::vector<uint8_t> file(irast::HEADER_BLOCK_SIZE, 0);
    std::vector<uint8_t> strip = LibtiffGroup4Strip(picture, FILLORDER_LSB2MSB);
    file.insert(file.end(), strip.begin(), strip.end());
    for (size_t step : {size_t(1), size_t(5), size_t(1) << 20}) {
        SCOPED_TRACE(step);
        Trickle trickle{{file.data(), file.size()}, step};
        std::unique_ptr<codec::RowReader> reader =
            codec::MakeGroup4Reader(TrickleSource(&trickle), Fields(irast::DATA_TYPE_GROUP4, 517, 90));
        codec::Status status;
        BilevelImage rows = ReadAll(reader.get(), 517, 90, &status);
        ASSERT_TRUE(status.ok()) << status.reason;
        EXPECT_EQ(ImageDifference(picture, rows), "");
        std::vector<uint8_t> row(irast::RowBytesForWidth(517));
        // After reading to the end, row 10 lies behind the reader, row 89 is the last one ahead of
        // it, and row 3 lies behind again.
        for (int32_t y : {10, 89, 3}) {
            ASSERT_TRUE(reader->Read(uint32_t(y), row.data()).ok());
            EXPECT_TRUE(std::equal(row.begin(), row.end(), picture.Row(y))) << y;
        }
    }
}

// A Group 4 file's bytes: a header's room, then `data` as its data area.
std::vector<uint8_t> Group4File(const std::vector<uint8_t>& data)
{
    std::vector<uint8_t> file(irast::HEADER_BLOCK_SIZE, 0);
    file.insert(file.end(), data.begin(), data.end());
    return file;
}

// Starts a reader, reads each row in order and returns the first failure, or ok. The reader and
// its view of `file` end with the call; just the status leaves it.
codec::Status StartReader(const std::vector<uint8_t>& file, uint32_t width, uint32_t height)
{
    codec::MemoryBytes bytes{file.data(), file.size()};
    std::unique_ptr<codec::RowReader> reader =
        codec::MakeGroup4Reader(codec::MemorySource(&bytes), Fields(irast::DATA_TYPE_GROUP4, width, height));
    codec::Status status = reader->Start();
    std::vector<uint8_t> row(irast::RowBytesForWidth(width));
    // The loop has to reach the last row, because data that goes on too long or has no end of
    // block is reported there. If Start failed, no row is read.
    for (uint32_t y = 0; status.ok() && y < height; ++y)
        status = reader->Read(y, row.data());
    return status;
}

TEST(Group4Bridge, CorruptDataAndAPictureBeyondTheCapAreToldApart)
{
    BilevelImage picture = MakePicture(PictureKind::Drawing, 200, 150, 3);
    std::vector<uint8_t> good = Encode(picture, codec::Group4BitOrder::LeastSignificantFirst);
    // Changes 16 bytes from a third of the way in, so there are sound rows before the damage and a
    // good deal of data after it.
    std::vector<uint8_t> flipped = good;
    for (size_t at = good.size() / 3; at < good.size() / 3 + 16; ++at)
        flipped[at] ^= 0xA5;
    // The flipped and the cut data share the start of their reason, so the failure kind is what
    // tells them apart. At 8 bytes a pixel, 100,000,000 pixels need 800 MB of lines and are
    // refused. 1,000,000 need 8 MB, pass the cap, and fail because 64 bytes of data soon run out.
    const struct {
        const char* name;
        std::vector<uint8_t> file;
        uint32_t width, height;
        codec::Failure failure;
        const char* reason;  // its start
    } cases[] = {
        {"good", Group4File(good), 200, 150, codec::Failure::None, ""},
        {"flipped", Group4File(flipped), 200, 150, codec::Failure::Corrupt, "corrupt Group 4 data (row "},
        {"cut", Group4File({good.begin(), good.begin() + good.size() / 2}), 200, 150, codec::Failure::Truncated,
         "corrupt Group 4 data (row "},
        {"no data", Group4File({}), 200, 150, codec::Failure::Truncated, "corrupt Group 4 data (row 0)"},
        // 8 bytes of line a pixel: far beyond the cap, a limit and not a shortage.
        {"too wide", Group4File(std::vector<uint8_t>(64, 0x5A)), 100'000'000, 100, codec::Failure::TooWide,
         "picture too wide for the Group 4 coder (rows of 100000000 pixels: "},
        {"wide within the cap", Group4File(std::vector<uint8_t>(64, 0x5A)), 1'000'000, 1000, codec::Failure::Truncated,
         "corrupt Group 4 data (row "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        codec::Status status = StartReader(c.file, c.width, c.height);
        EXPECT_EQ(status.failure, c.failure) << status.reason;
        // Searching backwards from position 0 can match only at the start, so this checks a
        // prefix. The rest of the text may vary, such as the row number.
        EXPECT_EQ(status.reason.rfind(c.reason, 0), 0u) << status.reason;
    }
    // The row of a damage is the first the data does not give.
    codec::Status cut = StartReader(Group4File({good.begin(), good.begin() + good.size() / 2}), 200, 150);
    // Half of the data gives some rows but not all 150, so the row must lie strictly between the
    // first and the end.
    EXPECT_GT(cut.row, 0u);
    EXPECT_LT(cut.row, 150u);
    EXPECT_EQ(cut.reason, "corrupt Group 4 data (row " + std::to_string(cut.row) + ")");
}

// A real shortage, under an address-space limit in a child process, is out
// of memory, not corrupt data and not the cap.
TEST(Group4Bridge, AShortageIsOutOfMemory)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer reserves more address space than the limit allows";
#else
    // 16 million pixels a row: lines within the cap, beyond the limit.
    const uint32_t width = 16u << 20;
    // At 8 bytes a pixel, 16,777,216 pixels need 128 MiB of lines, more than the 96 MiB the child
    // is allowed. What `data` holds does not matter, as the memory runs out first.
    std::vector<uint8_t> file = Group4File(std::vector<uint8_t>(64, 0x5A));
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Set only in the child: a process cannot in general raise its hard limit again, so the
        // tests after this one would be left with 96 MiB.
        rlimit limit{rlim_t(96) << 20, rlim_t(96) << 20};
        ::setrlimit(RLIMIT_AS, &limit);
        codec::Status status = StartReader(file, width, 4);
        // The child can report only through its exit status: 0 for the expected failure and text,
        // else 10 plus the failure kind. It leaves by _exit, so that the test program's own exit
        // handlers do not run a second time in the copy.
        bool named = status.reason.rfind("out of memory in the Group 4 coder (rows of ", 0) == 0;
        ::_exit(status.failure == codec::Failure::NoMemory && named ? 0 : 10 + int(status.failure));
    }
    int result = 0;
    ASSERT_EQ(::waitpid(child, &result, 0), child);
    // False if a signal ended the child, as when an uncaught std::bad_alloc aborts it. The
    // shortage has to come back as a status instead.
    ASSERT_TRUE(WIFEXITED(result));
    EXPECT_EQ(WEXITSTATUS(result), 0) << "failure kind " << WEXITSTATUS(result) - 10;
#endif
}

// The bytes libtiff's encoder writes for a picture, in both bit orders.
TEST(Group4Bridge, ItWritesTheBytesLibtiffWrites)
{
    // Stricter than having libtiff read the data, since different codings can decode to the same
    // picture. Equal bytes also fix the choice of codes and the way the data ends.
    for (PictureKind kind : {PictureKind::Drawing, PictureKind::Dither, PictureKind::Text, PictureKind::Mixed}) {
        SCOPED_TRACE(int(kind));
        BilevelImage picture = MakePicture(kind, 1203, 97, 5);
        EXPECT_EQ(Encode(picture, codec::Group4BitOrder::LeastSignificantFirst),
                  LibtiffGroup4Strip(picture, FILLORDER_LSB2MSB));
        EXPECT_EQ(Encode(picture, codec::Group4BitOrder::MostSignificantFirst),
                  LibtiffGroup4Strip(picture, FILLORDER_MSB2LSB));
    }
}

// Data coded for another width, data that goes on after the last row's end
// of block, or that ends before it, is refused with the row, never read as a
// picture; zero bytes after the end of block are a writer's padding. (T.6
// does not code the width: rows whose last pixels are all white decode at
// any greater width as the same rows with more white, so the picture here
// has black at its right edge.)
TEST(Group4Bridge, DataThatDoesNotEndWhereThePictureDoesFailsWithTheRow)
{
    BilevelImage picture = MakePicture(PictureKind::Dither, 640, 120, 7);
    std::vector<uint8_t> good = Encode(picture, codec::Group4BitOrder::LeastSignificantFirst);
    // The end of block is 24 bits, so dropping the last 3 bytes leaves at most a few of its first
    // bits.
    std::vector<uint8_t> padded = good, extra = good, noEnd(good.begin(), good.end() - 3);
    padded.insert(padded.end(), 320, 0);
    // 4 MiB of padding is far more than a bounded piece of data, so the look at what follows the
    // picture has to go on over many reads.
    std::vector<uint8_t> zeros = good;
    zeros.insert(zeros.end(), size_t(4) << 20, 0);
    extra.insert(extra.end(), {0x00, 0x00, 0x17});
    std::vector<uint8_t> againAfter = good;
    // What follows is sound Group 4 data in itself. It must be refused because it lies past the
    // end of this picture.
    againAfter.insert(againAfter.end(), good.begin(), good.end());
    const struct {
        const char* name;
        std::vector<uint8_t> data;
        uint32_t width, height;
        bool ok;
    } cases[] = {
        {"as made", good, 640, 120, true},
        {"zero padding", padded, 640, 120, true},
        {"4 MiB of zeros after it", zeros, 640, 120, true},
        {"twice the width", good, 1280, 120, false},
        {"one pixel less", good, 639, 120, false},
        {"one pixel more", good, 641, 120, false},
        {"fewer rows", good, 640, 119, false},
        {"more rows", good, 640, 121, false},
        {"data after the end of block", extra, 640, 120, false},
        {"the picture again after it", againAfter, 640, 120, false},
        {"no end of block", noEnd, 640, 120, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        codec::Status status = StartReader(Group4File(c.data), c.width, c.height);
        EXPECT_EQ(status.ok(), c.ok) << status.reason;
        if (!c.ok) {
            EXPECT_EQ(status.reason, "corrupt Group 4 data (row " + std::to_string(status.row) + ")");
            // Also for data that goes on too long the row must be one of the picture's, not the
            // one after its last.
            EXPECT_LT(status.row, c.height);
        }
        // The verifying decode before a pass-through says the same.
        codec::MemoryBytes bytes{c.data.data(), c.data.size()};
        // The offset is 0 because `c.data` has no header block in front, unlike the file given to
        // the reader above.
        codec::Status verified = codec::VerifyGroup4Stream(codec::MemorySource(&bytes), 0, c.width, c.height,
                                                           codec::Group4BitOrder::LeastSignificantFirst);
        EXPECT_EQ(verified.ok(), c.ok) << verified.reason;
        // Both ways must name the same row, so it does not matter to a user which of them found
        // the damage.
        EXPECT_EQ(verified.row, status.row);
    }
    // The last row is named where the data does not end after it.
    EXPECT_EQ(StartReader(Group4File(extra), 640, 120).row, 119u);
    EXPECT_EQ(StartReader(Group4File(noEnd), 640, 120).row, 119u);
}

// Counts what a source is asked for.
struct Watched {
    codec::MemoryBytes bytes;
    // Bytes handed out in all. Data read again after a jump back counts again, so this can exceed
    // the size of the file.
    uint64_t taken = 0;
    // The largest size asked for, which may be more than was given.
    size_t largest = 0;
};

int64_t WatchedReadAt(void* context, uint64_t offset, uint8_t* buffer, size_t size)
{
    Watched* watched = static_cast<Watched*>(context);
    // Noted before the check for the end, so that requests past the end count as well.
    watched->largest = std::max(watched->largest, size);
    // Has to come before the subtraction below, which is unsigned and would wrap for an offset
    // past the end.
    if (offset >= watched->bytes.size)
        return 0;
    size_t length = std::min(size, size_t(watched->bytes.size - offset));
    std::memcpy(buffer, watched->bytes.data + offset, length);
    watched->taken += length;
    return int64_t(length);
}

int64_t WatchedSize(void* context)
{
    return int64_t(static_cast<Watched*>(context)->bytes.size);
}

// Rows come in any order, as the picture has them, with the data read in
// bounded pieces as the decoder asks: the top of a large data area costs a
// piece, a row further down restarts from a kept row start, and rows above
// damage stay readable after the damaged row was asked for.
TEST(Group4Bridge, RowsInAnyOrderStreamAndRowsAboveDamageStayReadable)
{
    BilevelImage picture = MakePicture(PictureKind::Dither, 1500, 700, 9);
    std::vector<uint8_t> file = Group4File(Encode(picture, codec::Group4BitOrder::LeastSignificantFirst));
    // More than 256 KiB, so that reading one piece of 64 KiB is clearly less than reading the
    // whole file.
    ASSERT_GT(file.size(), size_t(4) << 16);
    Watched watched{{file.data(), file.size()}};
    std::unique_ptr<codec::RowReader> reader = codec::MakeGroup4Reader(
        {&watched, WatchedReadAt, WatchedSize}, Fields(irast::DATA_TYPE_GROUP4, 1500, 700));
    std::vector<uint8_t> row(irast::RowBytesForWidth(1500));
    ASSERT_TRUE(reader->Read(0, row.data()).ok());
    EXPECT_TRUE(std::equal(row.begin(), row.end(), picture.Row(0)));
    // Checked before another row is asked for, since `taken` only grows. Row 0 may cost at most 64
    // KiB.
    EXPECT_LE(watched.taken, uint64_t(1) << 16);
    // Jumps far ahead and back. 64, 127 and 128 lie on and beside multiples of 64, the spacing of
    // the kept row starts, where a restart that is off by one would show.
    for (uint32_t y : {650u, 3u, 699u, 128u, 127u, 500u, 64u, 699u, 0u, 321u}) {
        ASSERT_TRUE(reader->Read(y, row.data()).ok()) << y;
        EXPECT_TRUE(std::equal(row.begin(), row.end(), picture.Row(int32_t(y)))) << y;
    }
    EXPECT_LE(watched.largest, size_t(1) << 16);

    std::vector<uint8_t> damaged = file;
    for (size_t at = file.size() / 2; at < file.size() / 2 + 32; ++at)
        damaged[at] ^= 0x5A;
    codec::MemoryBytes bytes{damaged.data(), damaged.size()};
    reader = codec::MakeGroup4Reader(codec::MemorySource(&bytes), Fields(irast::DATA_TYPE_GROUP4, 1500, 700));
    codec::Status status;
    // The image is dropped: this reading serves to find the broken row and to take the reader past
    // its sound rows first.
    ReadAll(reader.get(), 1500, 700, &status);
    ASSERT_FALSE(status.ok());
    uint32_t broken = status.row;
    // Leaves enough sound rows above the damage for the rows asked for below to differ from each
    // other.
    ASSERT_GT(broken, 10u);
    // Each sound row is followed by the broken one, so the reader has to recover from the failure
    // each time round.
    for (uint32_t y : {broken - 1, 0u, broken / 2, broken - 1}) {
        ASSERT_TRUE(reader->Read(y, row.data()).ok()) << y;
        EXPECT_TRUE(std::equal(row.begin(), row.end(), picture.Row(int32_t(y)))) << y;
        EXPECT_EQ(reader->Read(broken, row.data()).row, broken);
    }
}

// Kept row starts change nothing: on damaged data too, rows read in a
// scrambled order (restarting from kept starts) are the rows, or the
// failures, of one reading in order.
TEST(Group4Bridge, RowsInAnyOrderAreThoseOfOneReadingInOrderOnDamagedDataToo)
{
    BilevelImage picture = MakePicture(PictureKind::Mixed, 700, 400, 2);
    std::vector<uint8_t> good = Encode(picture, codec::Group4BitOrder::LeastSignificantFirst);
    // A fixed seed gives the same damage and the same order of rows on each run, so a failing
    // trial can be repeated by its number.
    uint64_t state = 12345;
    auto next = [&state](uint64_t bound) {
        state = state * 6364136223846793005u + 1442695040888963407u;
        // The low bits of such a generator repeat after short periods, so the upper ones are used.
        // `bound` must not be 0.
        return (state >> 33) % bound;
    };
    const size_t rowBytes = irast::RowBytesForWidth(700);
    for (int trial = 0; trial < 40; ++trial) {
        SCOPED_TRACE(trial);
        std::vector<uint8_t> data = good;
        // Trial 0 stays undamaged. The others change 1 to 4 bytes: trial 1 changes 2, trial 3
        // changes 4 and trial 4 changes 1. The mask is 1 to 255 and not 0, so each step really
        // alters its byte.
        if (trial > 0)
            for (int k = 0; k < trial % 4 + 1; ++k)
                data[size_t(next(data.size()))] ^= uint8_t(1 + next(255));
        std::vector<uint8_t> file = Group4File(data);
        codec::MemoryBytes bytes{file.data(), file.size()};
        codec::ByteSource source = codec::MemorySource(&bytes);
        irast::HeaderFields fields = Fields(irast::DATA_TYPE_GROUP4, 700, 400);
        std::unique_ptr<codec::RowReader> inOrder = codec::MakeGroup4Reader(source, fields);
        std::vector<std::vector<uint8_t>> rows(400, std::vector<uint8_t>(rowBytes));
        // A verdict for each row, also for those after the first failure, because the scrambled
        // reading may ask for any of them.
        std::vector<codec::Status> verdicts(400);
        for (uint32_t y = 0; y < 400; ++y)
            verdicts[y] = inOrder->Read(y, rows[y].data());
        // A fresh reader, so that the row starts it keeps come from its own scrambled order and
        // not from the reading above.
        std::unique_ptr<codec::RowReader> scrambled = codec::MakeGroup4Reader(source, fields);
        std::vector<uint8_t> row(rowBytes);
        for (int k = 0; k < 120; ++k) {
            uint32_t y = uint32_t(next(400));
            codec::Status status = scrambled->Read(y, row.data());
            ASSERT_EQ(status.failure, verdicts[y].failure) << y;
            ASSERT_EQ(status.row, verdicts[y].row) << y;
            // After a failure the buffer holds no row to speak of, so just the failure and its row
            // are compared.
            if (status.ok()) {
                ASSERT_EQ(row, rows[y]) << y;
            }
        }
        // Just the undamaged trial can be held against the picture. Damaged data may decode to
        // other rows without failing, so there the two readings are compared with each other.
        if (trial == 0) {
            for (uint32_t y = 0; y < 400; ++y)
                ASSERT_TRUE(std::equal(rows[y].begin(), rows[y].end(), picture.Row(int32_t(y)))) << y;
        }
    }
}

// A row's changes, as the reader gives them for packing elsewhere, pack to
// the row Read gives and the picture holds, in order and out of it (a row
// behind the reader restarts it), and fail where Read fails, with its row.
TEST(Group4Bridge, ARowsChangesPackToTheRowReadAndFailWhereItFails)
{
    struct Case {
        const char* what;
        PictureKind kind;
        int32_t width, height;
        size_t damagedByte;  // of the data, flipped; SIZE_MAX: none
    };
    const Case cases[] = {
        {"a drawing", PictureKind::Drawing, 517, 90, SIZE_MAX},
        {"a dithered page, four changes a word and more", PictureKind::Dither, 700, 120, SIZE_MAX},
        {"a filled map, rows black at either end", PictureKind::DenseMap, 1999, 150, SIZE_MAX},
        {"text", PictureKind::Text, 640, 100, SIZE_MAX},
        {"damaged mixed rows", PictureKind::Mixed, 700, 200, 900},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BilevelImage picture = MakePicture(c.kind, c.width, c.height, 3);
        std::vector<uint8_t> data = Encode(picture, codec::Group4BitOrder::LeastSignificantFirst);
        // The check on the size keeps the damage inside the data if a picture or the coding
        // changes.
        if (c.damagedByte != SIZE_MAX) {
            ASSERT_LT(c.damagedByte, data.size());
            data[c.damagedByte] ^= 0x5A;
        }
        std::vector<uint8_t> file = Group4File(data);
        codec::MemoryBytes bytes{file.data(), file.size()};
        irast::HeaderFields fields = Fields(irast::DATA_TYPE_GROUP4, uint32_t(c.width), uint32_t(c.height));
        // Two readers over the same bytes, so that a row read by one does not move the other's
        // place.
        std::unique_ptr<codec::RowReader> rows = codec::MakeGroup4Reader(codec::MemorySource(&bytes), fields);
        std::unique_ptr<codec::RowReader> reader = codec::MakeGroup4Reader(codec::MemorySource(&bytes), fields);
        // MakeGroup4Reader returns the general reader, which has no ReadChanges here. `reader`
        // keeps the ownership and `changes` must not outlive it.
        auto* changes = dynamic_cast<codec::Group4RowReader*>(reader.get());
        ASSERT_NE(changes, nullptr);
        const size_t rowBytes = irast::RowBytesForWidth(uint32_t(c.width));
        std::vector<uint8_t> row(rowBytes), packed(rowBytes);
        bool failed = false;
        // In order, then rows behind and ahead of the reader's place.
        std::vector<uint32_t> order;
        for (uint32_t y = 0; y < uint32_t(c.height); ++y)
            order.push_back(y);
        // Once all rows are read, 7 and 3 lie behind, the last row ahead, and 64 and 0 behind
        // again. The lowest picture has 90 rows, so row 64 exists in each.
        for (uint32_t y : {7u, 3u, uint32_t(c.height) - 1, 64u, 0u})
            order.push_back(y);
        for (uint32_t y : order) {
            SCOPED_TRACE("row " + std::to_string(y));
            codec::Status read = rows->Read(y, row.data());
            const uint32_t* at = nullptr;
            uint32_t count = 0;
            codec::Status given = changes->ReadChanges(y, &at, &count);
            ASSERT_EQ(given.failure, read.failure);
            ASSERT_EQ(given.row, read.row);
            if (!read.ok()) {
                failed = true;
                continue;
            }
            // After the `count` changes, three more entries hold the width. Code that walks the
            // changes may read that far without checking the count.
            for (uint32_t k = 0; k < 3; ++k)
                ASSERT_EQ(at[count + k], uint32_t(c.width));
            // Filled with other bits first, so that a byte ChangesToRow leaves unwritten shows as
            // a difference.
            std::fill(packed.begin(), packed.end(), 0xA5);
            irast::ChangesToRow(at, count, uint32_t(c.width), packed.data());
            ASSERT_EQ(packed, row);
            if (c.damagedByte == SIZE_MAX)
                ASSERT_TRUE(std::equal(row.begin(), row.end(), picture.Row(int32_t(y))));
        }
        // Also makes sure that the damaged case did fail somewhere; otherwise it would test
        // nothing but sound rows.
        EXPECT_EQ(failed, c.damagedByte != SIZE_MAX);
    }
}

// Coded data passed on keeps its bytes, reversed for the other bit order,
// which libtiff reads as the picture in a TIFF of that fill order; damaged
// data is refused by the verifying decode and nothing is handed on.
TEST(Group4Bridge, PassedOnDataIsTheCodedBytesAndDamageIsNotPassedOn)
{
    BilevelImage picture = MakePicture(PictureKind::Text, 517, 90, 4);
    std::vector<uint8_t> lsb = Encode(picture, codec::Group4BitOrder::LeastSignificantFirst);
    std::vector<uint8_t> msb = Encode(picture, codec::Group4BitOrder::MostSignificantFirst);
    lsb.insert(lsb.end(), 3, 0);  // a writer's padding goes along
    msb.insert(msb.end(), 3, 0);
    std::vector<uint8_t> file = Group4File(lsb);
    codec::MemoryBytes bytes{file.data(), file.size()};
    const irast::HeaderFields fields = Fields(irast::DATA_TYPE_GROUP4, 517, 90);
    for (codec::Group4BitOrder order :
         {codec::Group4BitOrder::LeastSignificantFirst, codec::Group4BitOrder::MostSignificantFirst}) {
        bool lsbFirst = order == codec::Group4BitOrder::LeastSignificantFirst;
        std::vector<uint8_t> passed;
        uint64_t size = 0;
        codec::Status status = codec::PassGroup4Data(codec::MemorySource(&bytes), fields, order,
                                                     codec::MemorySink(&passed), &size);
        ASSERT_TRUE(status.ok()) << status.reason;
        EXPECT_EQ(size, passed.size());
        // Both orders code the same bits, so reversing each byte of the first must give what the
        // writer makes for the second, padding included.
        EXPECT_EQ(passed, lsbFirst ? lsb : msb);
        EXPECT_EQ(ImageDifference(picture,
                                  LibtiffDecode(passed, 517, 90, lsbFirst ? FILLORDER_LSB2MSB : FILLORDER_MSB2LSB)),
                  "");
    }
    // The damage lies 40 to 31 bytes before the end. Passing data on while still checking it would
    // have handed out most of the picture by then, so an empty result shows that the check ran
    // first.
    std::vector<uint8_t> damaged = file;
    for (size_t at = file.size() - 40; at < file.size() - 30; ++at)
        damaged[at] ^= 0x3C;
    codec::MemoryBytes bad{damaged.data(), damaged.size()};
    std::vector<uint8_t> passed;
    // Starts at 1, so that the 0 expected below must have been set by the call.
    uint64_t size = 1;
    codec::Status status = codec::PassGroup4Data(codec::MemorySource(&bad), fields,
                                                 codec::Group4BitOrder::MostSignificantFirst,
                                                 codec::MemorySink(&passed), &size);
    EXPECT_FALSE(status.ok());
    EXPECT_EQ(status.reason, "corrupt Group 4 data (row " + std::to_string(status.row) + ")");
    EXPECT_TRUE(passed.empty());
    EXPECT_EQ(size, 0u);
}

// Coded data stands for the picture only where its rows are the stored rows
// as they are (an untiled Group 4 file across from the top left) and its
// colour table makes one stored value black and the other white; which one
// is black is what a PDF's BlackIs1 or a TIFF's photometric must say.
TEST(Group4Bridge, CodedDataStandsForThePictureOnlyUnturnedAndInTwoTones)
{
    using Tones = codec::Group4CodedTones;
    const codec::RasterColour black{0, 0, 0}, white{255, 255, 255}, grey{100, 100, 100};
    struct Case {
        const char* what;
        uint16_t dataType;
        bool tiled;
        // Bit 4 means lines across, bit 2 bottom first and bit 1 right first. So 4 is across from
        // the top left, 6 is across from the bottom, and 0 has vertical lines.
        uint8_t orientation;
        // The slot number is the stored pixel value. A value without a slot keeps its meaning from
        // a file with no table, where 0 is white and 1 is black.
        std::vector<codec::RasterColour> table;
        // A colour darker than this counts as black. The grey of 100 is black at 128, which leaves
        // two tones, but white at 50, where both values are white and the answer is None.
        int32_t threshold;
        Tones expected;
    } cases[] = {
        {"no table", irast::DATA_TYPE_GROUP4, false, 4, {}, 128, Tones::OneBlack},
        {"slot 0 black (real files)", irast::DATA_TYPE_GROUP4, false, 4, {black, white}, 128, Tones::ZeroBlack},
        {"slot 1 black", irast::DATA_TYPE_GROUP4, false, 4, {white, black}, 128, Tones::OneBlack},
        {"one slot, white: 1 keeps black", irast::DATA_TYPE_GROUP4, false, 4, {white}, 128, Tones::OneBlack},
        {"one slot, black: all black", irast::DATA_TYPE_GROUP4, false, 4, {black}, 128, Tones::None},
        {"grey and white, black below 128", irast::DATA_TYPE_GROUP4, false, 4, {grey, white}, 128, Tones::ZeroBlack},
        {"grey and white at threshold 50", irast::DATA_TYPE_GROUP4, false, 4, {grey, white}, 50, Tones::None},
        {"two whites", irast::DATA_TYPE_GROUP4, false, 4, {white, white}, 128, Tones::None},
        {"bottom line first", irast::DATA_TYPE_GROUP4, false, 6, {}, 128, Tones::None},
        {"vertical lines", irast::DATA_TYPE_GROUP4, false, 0, {}, 128, Tones::None},
        {"tiled", irast::DATA_TYPE_GROUP4, true, 4, {}, 128, Tones::None},
        {"run-length", irast::DATA_TYPE_RUN_LENGTH, false, 4, {}, 128, Tones::None},
    };
    for (const Case& c : cases) {
        codec::RasterInfo raster;
        // Both types are set alike, so in the tiled case it is the `tiled` flag alone that rules
        // the data out.
        raster.dataType = raster.pixelDataType = c.dataType;
        raster.tiled = c.tiled;
        raster.orientation = c.orientation;
        raster.colourTable = c.table;
        EXPECT_EQ(codec::Group4CodedTonesOf(raster, c.threshold), c.expected) << c.what;
    }
}

// A tall picture would keep more row starts than the reader's budget holds
// (24 million rows, a start every 64: 375,000 of them): the kept ones thin
// out and rows anywhere still read as the picture.
TEST(Group4Bridge, RowsOfATallPictureReadAnywhereOnceTheKeptStartsThinOut)
{
    const uint32_t width = 16, height = 24'000'000;
    // Gives the one black pixel of row y from its number, so the 48 MB picture need not be kept
    // for comparison. Row 1001 has x = (1 + 2) % 16 = 3, which is the byte 0x10. y % 3 makes
    // neighbouring rows differ.
    auto rowOf = [](uint32_t y, uint8_t* row) {
        row[0] = row[1] = 0;
        uint32_t x = (y / 1000 + y % 3) % 16;
        row[x / 8] = uint8_t(0x80 >> (x % 8));
    };
    std::vector<uint8_t> data;
    codec::Status status;
    std::unique_ptr<codec::RowWriter> writer = codec::MakeGroup4Writer(
        codec::MemorySink(&data), width, height, codec::Group4BitOrder::LeastSignificantFirst, &status);
    ASSERT_TRUE(status.ok()) << status.reason;
    uint8_t row[2], expected[2];
    for (uint32_t y = 0; y < height; ++y) {
        rowOf(y, row);
        ASSERT_TRUE(writer->WriteRow(row).ok());
    }
    ASSERT_TRUE(writer->Finish().ok());
    std::vector<uint8_t> file = Group4File(data);
    codec::MemoryBytes bytes{file.data(), file.size()};
    std::unique_ptr<codec::RowReader> reader =
        codec::MakeGroup4Reader(codec::MemorySource(&bytes), Fields(irast::DATA_TYPE_GROUP4, width, height));
    uint64_t state = 99;
    for (int k = 0; k < 300; ++k) {
        state = state * 6364136223846793005u + 1442695040888963407u;
        // The last row comes first, so the reader goes through all the data and has to thin out
        // its starts before the scattered reads begin. The other 299 rows are spread over the
        // whole height.
        uint32_t y = k == 0 ? height - 1 : uint32_t((state >> 33) % height);
        ASSERT_TRUE(reader->Read(y, row).ok()) << y;
        rowOf(y, expected);
        ASSERT_TRUE(row[0] == expected[0] && row[1] == expected[1]) << y;
    }
}

// The room of 100 bytes runs out long before 300 dithered rows are coded. The refusal may come up
// in a row or only in Finish, so the status of either is taken.
TEST(Group4Bridge, AFailingSinkIsAWriteFailure)
{
    BilevelImage picture = MakePicture(PictureKind::Dither, 2000, 300, 6);
    Cramped cramped{{}, 100};
    codec::Status status;
    std::unique_ptr<codec::RowWriter> writer = codec::MakeGroup4Writer(
        {&cramped, CrampedWrite}, 2000, 300, codec::Group4BitOrder::LeastSignificantFirst, &status);
    ASSERT_NE(writer, nullptr);
    for (int32_t y = 0; y < picture.height && status.ok(); ++y)
        status = writer->WriteRow(picture.Row(y));
    if (status.ok())
        status = writer->Finish();
    EXPECT_EQ(status.failure, codec::Failure::WriteFailed);
    EXPECT_EQ(status.reason, "cannot write the Group 4 data (disk full?)");
}

// Sets the tags through the codec and leaves the coding to libtiff's own scanline calls. The file
// is then opened again, so the tags checked are those stored in it and not those held in memory.
TEST(Group4Bridge, TheTagsOfATiffBeingWrittenAreGroup4AndItsBitOrder)
{
    for (codec::Group4BitOrder order : {codec::Group4BitOrder::LeastSignificantFirst, codec::Group4BitOrder::MostSignificantFirst}) {
        std::string path = TempPath("tags.tif");
        TIFF* tiff = TIFFOpen(path.c_str(), "w");
        // 10 rows at 5 a strip make two strips, so the rows read back below cross from one strip
        // into the next.
        ASSERT_TRUE(codec::SetGroup4Tags(tiff, 40, 10, 5, order));
        BilevelImage picture = MakePicture(PictureKind::Mixed, 40, 10, 1);
        for (int32_t y = 0; y < 10; ++y)
            ASSERT_EQ(TIFFWriteScanline(tiff, picture.Row(y), uint32_t(y), 0), 1);
        TIFFClose(tiff);
        tiff = TIFFOpen(path.c_str(), "r");
        uint16_t compression = 0, photometric = 0, fillOrder = 0, bits = 0;
        uint32_t rowsPerStrip = 0;
        TIFFGetField(tiff, TIFFTAG_COMPRESSION, &compression);
        TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric);
        TIFFGetField(tiff, TIFFTAG_BITSPERSAMPLE, &bits);
        TIFFGetField(tiff, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
        // TIFFGetField does not return 1 for a tag the file lacks. Most significant bit first is
        // TIFF's default and is left untagged, so the tag is expected for the other order alone.
        bool fillOrderTagged = TIFFGetField(tiff, TIFFTAG_FILLORDER, &fillOrder) == 1;
        EXPECT_EQ(compression, COMPRESSION_CCITTFAX4);
        EXPECT_EQ(photometric, PHOTOMETRIC_MINISWHITE);
        EXPECT_EQ(bits, 1);
        EXPECT_EQ(rowsPerStrip, 5u);
        EXPECT_EQ(fillOrderTagged, order == codec::Group4BitOrder::LeastSignificantFirst);
        BilevelImage read = WhiteImage(40, 10);
        for (int32_t y = 0; y < 10; ++y)
            ASSERT_EQ(TIFFReadScanline(tiff, read.Row(y), uint32_t(y), 0), 1);
        TIFFClose(tiff);
        ::unlink(path.c_str());
        EXPECT_EQ(ImageDifference(picture, read), "");
    }
}

}  // namespace
