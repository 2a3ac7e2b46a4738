// The Group 4 codec of the host stand-in: streams worked out by hand from the
// T.6 coding rules, round trips against libtiff's own file path, hostile data,
// the fax writer on a kernel file handle, and the decompress and registration
// services of a load.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "filter/abi/kernel_services.h"
#include "filter/abi/record_fields.h"
#include "filter/abi/result_codes.h"
#include "host/fax/fax_codec.h"
#include "host/kernel/bitmap.h"
#include "host/kernel/test_support.h"
#include "host/platform/load_services.h"
#include "tests/support/files.h"
#include "tests/support/fsave.h"
#include "tests/support/g4.h"
#include "tests/support/pictures.h"

namespace {

// The image must already have its size, stride and row buffer set: they are passed on as they are,
// and the decoder writes only into the buffer. The codec's result comes back untouched, so a test
// can tell success from a negative refusal.
int32_t Decode(const std::vector<uint8_t>& data, BilevelImage* image)
{
    return faxDecodeGroup4(data.data(), int32_t(data.size()), image->width, image->height,
                           image->bits.data(), image->stride);
}

// A failed encode is reported with EXPECT, because the ASSERT macros return without a value and
// cannot stand in a function that returns one. The caller then goes on with whatever is in the
// vector.
std::vector<uint8_t> Encode(const BilevelImage& image)
{
    std::vector<uint8_t> data;
    EXPECT_EQ(faxEncodeGroup4(image.bits.data(), image.width, image.height, image.stride, &data),
              RESULT_OK);
    return data;
}

// Bits in the order they are sent, packed as stored: the first bit in the
// least significant bit of the first byte. Spaces are for reading only.
std::vector<uint8_t> PackLeastSignificantFirst(const std::string& bits)
{
    std::vector<uint8_t> bytes;
    // Counts the bits sent, not the characters, so a space does not shift what follows. Bit n goes
    // to byte n / 8 under the mask 1 << (n % 8): "001 1" sets bits 2 and 3 and gives 0x0C.
    size_t n = 0;
    for (char c : bits) {
        if (c == ' ')
            continue;
        // A byte is added only when a bit needs it, and it starts at 0, so the unused high bits of
        // the last byte are the zero padding that the encoder's output is compared with.
        if (n % 8 == 0)
            bytes.push_back(0);
        if (c == '1')
            bytes.back() |= uint8_t(1 << (n % 8));
        ++n;
    }
    return bytes;
}

// Two end-of-line codes of eleven zeros and a one, 24 bits in all. The ones are bits 11 and 23, so
// packed on their own they give 0x00, 0x08, 0x80. The leading space only keeps the codes readable
// when this is appended to a row's bits.
const std::string END_OF_BLOCK = " 000000000001 000000000001";

// ---------------------------------------------------------------------------
// Streams derived by hand. Codes: V0 1, VR1 011, VL1 010, pass 0001,
// horizontal 001 followed by a white and a black run (white 0: 00110101,
// white 1: 000111; black 1: 010, 2: 11, 3: 10, 8: 000101).

struct KnownStream {
    const char* name;
    std::vector<std::string> rows;
    std::string bits;  // without the end-of-block code
};

// Each row is coded against the one above, the first against an all-white row. In the last entry
// row 0 is horizontal with white 1 and black 1, then V0 to the end of the row; row 1 passes over
// the black run above it and reaches the end with V0. In "edge one right" the black run ends at 3
// under an edge at 2, hence VR1.
const KnownStream KNOWN_STREAMS[] = {
    {"white row", {"........"}, "1"},
    {"black first pixel", {"#......."}, "001 00110101 010  1"},
    {"black row", {"########"}, "001 00110101 000101"},
    {"repeated row", {"##..", "##.."}, "001 00110101 11  1   1 1 1"},
    {"edge one right", {"##......", "###....."}, "001 00110101 11  1   1 011 1"},
    {"edge one left", {"###.....", "##......"}, "001 00110101 10  1   1 010 1"},
    {"pass over a black run", {".#......", "........"}, "001 000111 010  1   0001 1"},
};

TEST(FaxKnownStreams, EncoderWritesTheStreamLeastSignificantBitFirst)
{
    for (const KnownStream& known : KNOWN_STREAMS) {
        SCOPED_TRACE(known.name);
        // Whole byte vectors are compared, so the end-of-block code and the zero bits that fill
        // the last byte must match as well as the row codes.
        EXPECT_EQ(Encode(ImageFromRows(known.rows)), PackLeastSignificantFirst(known.bits + END_OF_BLOCK));
    }
}

TEST(FaxKnownStreams, DecoderReadsTheStream)
{
    for (const KnownStream& known : KNOWN_STREAMS) {
        SCOPED_TRACE(known.name);
        BilevelImage expected = ImageFromRows(known.rows);
        // Gives the decoder a buffer of the right size. The stream carries no width or height, so
        // both have to come from the caller.
        BilevelImage decoded = WhiteImage(expected.width, expected.height);
        ASSERT_EQ(Decode(PackLeastSignificantFirst(known.bits + END_OF_BLOCK), &decoded), RESULT_OK);
        EXPECT_EQ(decoded.bits, expected.bits);
    }
}

// Data from other programs may end without the end-of-block code.
TEST(FaxKnownStreams, DecoderNeedsNoEndOfBlock)
{
    // The repeated row. Its codes take 3 + 8 + 2 + 1 + 3 = 17 bits, so the last one stands alone
    // in a third byte, followed by seven padding zeros that must not be taken for a further code.
    const KnownStream& known = KNOWN_STREAMS[3];
    BilevelImage expected = ImageFromRows(known.rows);
    BilevelImage decoded = WhiteImage(expected.width, expected.height);
    ASSERT_EQ(Decode(PackLeastSignificantFirst(known.bits), &decoded), RESULT_OK);
    EXPECT_EQ(decoded.bits, expected.bits);
}

// ---------------------------------------------------------------------------
// Round trips, each direction checked against libtiff's file path.

void CheckBothDirections(const BilevelImage& image)
{
    std::vector<uint8_t> ours = Encode(image);
    BilevelImage theirs;
    // An ASSERT here leaves only this helper, so a caller's loop goes on with its next picture.
    // The image may have padded rows, so this direction is compared by pixels and not by bytes.
    ASSERT_TRUE(ReferenceGroup4Decode(ours, image.width, image.height, &theirs));
    EXPECT_TRUE(SamePixels(theirs, image)) << "libtiff reads our stream differently";

    std::vector<uint8_t> reference = ReferenceGroup4Encode(image);
    ASSERT_FALSE(reference.empty());
    // Uses the stride of the source image, so both buffers have the same length and can be
    // compared whole at the end, padding included.
    BilevelImage decoded = WhiteImage(image.width, image.height, image.stride);
    std::fill(decoded.bits.begin(), decoded.bits.end(), 0xA5);  // padding must come back 0
    ASSERT_EQ(Decode(reference, &decoded), RESULT_OK);
    EXPECT_EQ(decoded.bits, image.bits) << "we read libtiff's stream differently";
}

TEST(FaxRoundTrip, EveryNarrowWidth)
{
    // Widths 1 to 80 end a row at each of the eight bit positions of a byte ten times, whole bytes
    // included.
    for (int32_t width = 1; width <= 80; ++width) {
        for (PictureKind picture : {PictureKind::Noise, PictureKind::Drift}) {
            SCOPED_TRACE("width " + std::to_string(width));
            // Heights run from 1 to 13 as the width grows: width 12 gives 13 rows and width 13 a
            // single one. The width is also the seed, so the trace is enough to rebuild a failing
            // picture.
            int32_t height = 1 + width % 13;
            CheckBothDirections(MakePicture(picture, width, height, uint32_t(width)));
        }
    }
}

// One picture of the parameterised round trip. The kind of picture matters as much as the size,
// since noise makes short runs and many codes.
struct SizeCase {
    int32_t width;
    int32_t height;
    int32_t stride;  // 0: packed
    PictureKind picture;
};

class FaxRoundTripSizes : public testing::TestWithParam<SizeCase> {};

TEST_P(FaxRoundTripSizes, BothDirectionsAgree)
{
    const SizeCase& size = GetParam();
    // The seed is fixed, so a failing size gives the same picture on the next run.
    CheckBothDirections(MakePicture(size.picture, size.width, size.height, 7, size.stride));
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, FaxRoundTripSizes,
    testing::Values(SizeCase{1728, 40, 0, PictureKind::Drift}, SizeCase{1728, 8, 0, PictureKind::Noise},
                    SizeCase{5000, 30, 0, PictureKind::Drift}, SizeCase{5000, 4, 0, PictureKind::Noise},
                    SizeCase{1, 300, 0, PictureKind::Noise},
                    // rows padded to 4 bytes, as bitmaps keep them
                    SizeCase{37, 23, 8, PictureKind::Drift}, SizeCase{33, 5, 12, PictureKind::Noise}));

// The extremes of run length. A white row costs one bit, V0. The first black row is horizontal
// with white 0 and black 1728, a run over 63 that needs a make-up code followed by a terminating
// code for 0; the black rows below it only repeat its edges.
TEST(FaxRoundTrip, WhiteAndBlackImages)
{
    for (bool black : {false, true}) {
        BilevelImage image = WhiteImage(1728, 20);
        if (black)
            for (int32_t y = 0; y < image.height; ++y)
                for (int32_t x = 0; x < image.width; ++x)
                    image.SetBlack(x, y);
        CheckBothDirections(image);
    }
}

// Bits past the width in the caller's rows are not pixels.
TEST(FaxRoundTrip, EncoderIgnoresBitsPastTheWidth)
{
    BilevelImage clean = MakePicture(PictureKind::Noise, 13, 9, 3, 4);
    BilevelImage dirty = clean;
    for (int32_t y = 0; y < dirty.height; ++y) {
        uint8_t* row = dirty.bits.data() + size_t(y) * dirty.stride;
        // Thirteen pixels fill byte 0 and the top five bits of byte 1. The mask 0x07 sets the
        // three bits left over, and the next line sets the two padding bytes of the four-byte
        // stride.
        row[1] |= 0x07;
        row[2] = row[3] = 0xFF;
    }
    EXPECT_EQ(Encode(dirty), Encode(clean));
}

// The stored order is least significant bit first: libtiff writing the same
// image most significant bit first gives every byte reversed, and that order
// is not what the decoder reads.
TEST(FaxBitOrder, StreamIsLeastSignificantBitFirst)
{
    for (uint32_t seed = 1; seed <= 5; ++seed) {
        BilevelImage image = MakePicture(PictureKind::Drift, 61, 17, seed);
        std::vector<uint8_t> ours = Encode(image);
        // The argument 1 asks libtiff for most significant bit first. Reversing each byte must
        // then give our stream exactly, so both encoders also have to choose the same codes and
        // the same end padding.
        EXPECT_EQ(ReverseBitOrder(ReferenceGroup4Encode(image, 1)), ours);

        BilevelImage decoded = WhiteImage(image.width, image.height);
        int32_t result = Decode(ReverseBitOrder(ours), &decoded);
        // Reversed data might by chance still form a valid stream, so the test accepts either a
        // refusal or other pixels, but not the original picture.
        EXPECT_TRUE(result < 0 || decoded.bits != image.bits);
    }
}

// ---------------------------------------------------------------------------
// Hostile data: a negative result, nothing on the terminal.

class FaxHostileData : public testing::Test {
protected:
    // Starts before each test body and is read back in TearDown, so each test on this fixture also
    // checks that libtiff's messages stay off stderr. Googletest allows one stderr capture at a
    // time, so a test here must not start its own.
    void SetUp() override { testing::internal::CaptureStderr(); }
    void TearDown() override { EXPECT_EQ(testing::internal::GetCapturedStderr(), ""); }
};

// Random bytes almost never code a whole image of many rows.
TEST_F(FaxHostileData, RandomBytesAreRefused)
{
    // A fixed seed keeps the cases the same from run to run, so the case number in a failure
    // message is enough to find it again.
    std::mt19937 random(11);
    for (int i = 0; i < 300; ++i) {
        // At least one byte: empty data is refused for its size alone and would not reach the
        // decoder's handling of codes.
        std::vector<uint8_t> data(1 + random() % 400);
        for (uint8_t& byte : data)
            byte = uint8_t(random());
        // Widths of 100 to 299 and heights of 20 to 59 need many codes in a row to be valid, which
        // is why a refusal can be demanded here and not for tiny images.
        BilevelImage image = WhiteImage(100 + int32_t(random() % 200), 20 + int32_t(random() % 40));
        EXPECT_LT(Decode(data, &image), 0) << "case " << i;
    }
}

// Whatever hostile data decodes to, the result is a clean refusal or rows
// with nothing set past the width (the rows start all ones to show it).
void ExpectCleanOutcome(const std::vector<uint8_t>& data, int32_t width, int32_t height, int* decoded)
{
    // Three spare bytes a row leave padding to check even when the width fills whole bytes: width
    // 8 gives a stride of 4, width 12 a stride of 5.
    int32_t stride = (width + 7) / 8 + 3;
    BilevelImage image = WhiteImage(width, height, stride);
    std::fill(image.bits.begin(), image.bits.end(), 0xFF);
    int32_t result = Decode(data, &image);
    // A result that is neither RESULT_OK nor negative fails the test, since callers could take it
    // for either outcome.
    ASSERT_TRUE(result == RESULT_OK || result < 0) << result;
    // A refused decode says nothing about the rows, so what they hold after it is not looked at.
    if (result != RESULT_OK)
        return;
    // Lets a caller see that some case got as far as the check of the rows.
    ++*decoded;
    // Clears the bit of each real pixel, whatever was decoded, so that only padding can still be
    // set. The leftmost pixel is the high bit: x = 9 is byte 1, mask 0x40. A bit that survives was
    // left over from the 0xFF fill or set by the decoder.
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x)
            image.bits[size_t(y) * stride + x / 8] &= uint8_t(~(0x80 >> (x % 8)));
    EXPECT_TRUE(std::all_of(image.bits.begin(), image.bits.end(), [](uint8_t b) { return b == 0; }));
}

// For a tiny image random bytes may well be a valid stream.
TEST_F(FaxHostileData, RandomBytesForTinyImagesDecodeCleanlyOrNot)
{
    std::mt19937 random(12);
    int decoded = 0;
    for (int i = 0; i < 500; ++i) {
        SCOPED_TRACE(i);
        // One to sixteen bytes for at most 12 by 3 pixels: three white rows need only three one
        // bits, so some of the random streams are bound to decode.
        std::vector<uint8_t> data(1 + random() % 16);
        for (uint8_t& byte : data)
            byte = uint8_t(random());
        ExpectCleanOutcome(data, 1 + int32_t(random() % 12), 1 + int32_t(random() % 3), &decoded);
    }
    // Without this the test would also pass if the decoder refused everything, and the padding
    // check would never have run.
    EXPECT_GT(decoded, 0) << "no case reached the rows";
}

// Valid streams with a few bits flipped: the decoder's error paths.
TEST_F(FaxHostileData, StreamsWithFlippedBitsDecodeCleanlyOrNot)
{
    std::mt19937 random(13);
    BilevelImage image = MakePicture(PictureKind::Drift, 203, 40, 8);
    std::vector<uint8_t> data = Encode(image);
    int decoded = 0;
    for (int i = 0; i < 400; ++i) {
        SCOPED_TRACE(i);
        // A fresh copy for each case, so damage does not add up from one case to the next.
        std::vector<uint8_t> flipped = data;
        // One to three flips. Two of them may hit the same bit and cancel out, which leaves a
        // valid stream; the helper accepts that outcome too.
        for (int flips = 1 + int(random() % 3); flips > 0; --flips)
            flipped[random() % flipped.size()] ^= uint8_t(1 << (random() % 8));
        ExpectCleanOutcome(flipped, image.width, image.height, &decoded);
    }
}

// A cut that removes row data is refused; one that removes only part of the
// end-of-block code (in the last four bytes) may decode, but only to the image.
TEST_F(FaxHostileData, TruncatedStreamIsRefused)
{
    BilevelImage image = MakePicture(PictureKind::Drift, 150, 30, 5);
    std::vector<uint8_t> data = Encode(image);
    // Makes sure that there are lengths on both sides of the four-byte limit used in the loop.
    ASSERT_GT(data.size(), 8u);
    for (size_t length = 1; length < data.size(); ++length) {
        std::vector<uint8_t> cut(data.begin(), data.begin() + ptrdiff_t(length));
        BilevelImage decoded = WhiteImage(image.width, image.height);
        int32_t result = Decode(cut, &decoded);
        // The end-of-block code is 24 bits and at most 7 padding bits follow it, 31 in all, so a
        // cut of four bytes or more always takes some row data. With 100 bytes, lengths 1 to 96
        // must be refused, while 97 to 99 may decode.
        if (length + 4 <= data.size()) {
            EXPECT_LT(result, 0) << "length " << length;
        } else {
            EXPECT_TRUE(result < 0 || decoded.bits == image.bits) << "length " << length;
        }
    }
}

// A stream coded for one size and decoded as another. Group 4 data does not record its size, so
// the decoder can notice only because the codes do not fit the rows asked for.
struct MismatchCase {
    const char* name;
    int32_t encodedWidth;
    int32_t encodedHeight;
    int32_t decodedWidth;
    int32_t decodedHeight;
    size_t zeroPadding;  // bytes of zeros after the stream
};

// The zero-padded entry keeps data available after the five rows and their end code, so the
// decoder cannot rely on running out of bytes to find that rows are missing.
const MismatchCase MISMATCHES[] = {
    {"stream of a wider image", 120, 20, 100, 20, 0},
    {"stream of a narrower image", 100, 20, 120, 20, 0},
    {"stream of fewer rows", 100, 5, 100, 20, 0},
    {"stream of fewer rows, zero padded", 100, 5, 100, 20, 64},
};

TEST_F(FaxHostileData, StreamOfAnotherLayoutIsRefused)
{
    for (const MismatchCase& mismatch : MISMATCHES) {
        SCOPED_TRACE(mismatch.name);
        std::vector<uint8_t> data =
            Encode(MakePicture(PictureKind::Drift, mismatch.encodedWidth, mismatch.encodedHeight, 9));
        // Adds nothing for the entries with no padding, so one path serves the whole table.
        data.resize(data.size() + mismatch.zeroPadding, 0);
        BilevelImage decoded = WhiteImage(mismatch.decodedWidth, mismatch.decodedHeight);
        EXPECT_LT(Decode(data, &decoded), 0);
    }
}

// Rows the caller did not ask for are not read: a taller stream gives its top.
TEST_F(FaxHostileData, StreamOfMoreRowsGivesTheTopRows)
{
    BilevelImage tall = MakePicture(PictureKind::Drift, 90, 30, 4);
    BilevelImage decoded = WhiteImage(90, 12);
    ASSERT_EQ(Decode(Encode(tall), &decoded), RESULT_OK);
    // Both pictures have the same width and the default stride, so the top 12 rows are simply the
    // first bytes of the taller one and can be compared without a loop.
    EXPECT_TRUE(std::equal(decoded.bits.begin(), decoded.bits.end(), tall.bits.begin()));
}

// One bad call. The -1 in size and stride is a marker that the test replaces with the good value,
// so a row of the table names just what it spoils.
struct ArgumentCase {
    const char* name;
    bool nullData;
    int32_t size;  // -1: the stream's own
    int32_t width;
    int32_t height;
    int32_t stride;  // -1: packed
    bool nullRows;
};

// Apart from the last, each entry spoils one argument of a valid 16 by 4 call, so a refusal points
// to one check. The last sets height and stride together: their product is near 2 to the power 62,
// which also overflows 32-bit arithmetic.
const ArgumentCase BAD_DECODE_ARGUMENTS[] = {
    {"no data", true, -1, 16, 4, -1, false},
    {"empty data", false, 0, 16, 4, -1, false},
    {"negative size", false, -5, 16, 4, -1, false},
    {"width 0", false, -1, 0, 4, -1, false},
    {"negative width", false, -1, -16, 4, -1, false},
    {"height 0", false, -1, 16, 0, -1, false},
    {"negative height", false, -1, 16, -4, -1, false},
    {"stride shorter than a row", false, -1, 16, 4, 1, false},
    {"no rows", false, -1, 16, 4, -1, true},
    {"rows beyond the address space", false, -1, 16, 0x7FFFFFFF, 0x7FFFFFFF, false},
};

TEST_F(FaxHostileData, BadDecodeArgumentsAreRefused)
{
    std::vector<uint8_t> data = Encode(MakePicture(PictureKind::Noise, 16, 4, 1));
    // Sixty-four bytes where a good call needs 4 rows of 2, so the buffer is never what makes an
    // argument bad.
    std::vector<uint8_t> rows(64, 0);
    for (const ArgumentCase& bad : BAD_DECODE_ARGUMENTS) {
        SCOPED_TRACE(bad.name);
        // Only -1 stands for the stream's real size. The 0 and the -5 of the table go through as
        // they are, since they are the values under test.
        int32_t size = bad.size >= 0 || bad.size < -1 ? bad.size : int32_t(data.size());
        // Two bytes hold exactly 16 pixels, the packed row for the widths of 16 in the table.
        int32_t stride = bad.stride >= 0 ? bad.stride : 2;
        EXPECT_LT(faxDecodeGroup4(bad.nullData ? nullptr : data.data(), size, bad.width, bad.height,
                                  bad.nullRows ? nullptr : rows.data(), stride),
                  0);
    }
}

TEST_F(FaxHostileData, BadEncodeArgumentsAreRefused)
{
    std::vector<uint8_t> rows(64, 0);
    std::vector<uint8_t> out;
    // Each call departs from a valid one of 16 by 4 pixels with stride 2. A stride of 1, for
    // instance, holds only 8 of the 16 pixels.
    EXPECT_LT(faxEncodeGroup4(nullptr, 16, 4, 2, &out), 0);
    EXPECT_LT(faxEncodeGroup4(rows.data(), 16, 4, 2, nullptr), 0);
    EXPECT_LT(faxEncodeGroup4(rows.data(), 0, 4, 2, &out), 0);
    EXPECT_LT(faxEncodeGroup4(rows.data(), 16, 0, 2, &out), 0);
    EXPECT_LT(faxEncodeGroup4(rows.data(), 16, 4, 1, &out), 0);
    EXPECT_LT(faxEncodeGroup4(rows.data(), 16, 0x7FFFFFFF, 0x7FFFFFFF, &out), 0);
}

// Decodes on several threads at once, valid and corrupt data mixed, keep
// their results apart: libtiff's messages are counted per handle.
TEST(FaxThreads, ConcurrentDecodesGiveTheirOwnResults)
{
    constexpr int THREADS = 8;
    constexpr int ROUNDS = 15;
    std::vector<BilevelImage> images;
    std::vector<std::vector<uint8_t>> streams;
    for (int t = 0; t < THREADS; ++t) {
        // Each thread gets its own width, height and seed, from 100 by 20 up to 359 by 27, so a
        // result that strays from one thread to another cannot pass for the right one.
        images.push_back(MakePicture(PictureKind::Drift, 100 + 37 * t, 20 + t, uint32_t(t + 1)));
        streams.push_back(Encode(images.back()));
        // Odd threads get half a stream, so decodes that fail run next to decodes that must not
        // notice.
        if (t % 2 == 1)
            streams.back().resize(streams.back().size() / 2);  // truncated
    }
    // Each thread writes only its own element of the counters, and the main thread reads them
    // after the joins, so no lock is needed.
    std::vector<int> good(THREADS, 0);
    std::vector<int> refused(THREADS, 0);
    std::vector<std::thread> threads;
    // The capture belongs to the whole process, so the main thread starts it before the first
    // worker and ends it after the last join.
    testing::internal::CaptureStderr();
    for (int t = 0; t < THREADS; ++t) {
        // The thread number is captured by value because the loop changes it while workers run.
        // The rest is captured by reference and outlives the threads, which are joined below.
        threads.emplace_back([&, t] {
            for (int round = 0; round < ROUNDS; ++round) {
                BilevelImage decoded = WhiteImage(images[t].width, images[t].height);
                int32_t result = Decode(streams[t], &decoded);
                // A decode that succeeds with wrong pixels counts as neither good nor refused, so
                // the total falls short of ROUNDS and the test fails.
                if (result == RESULT_OK && decoded.bits == images[t].bits)
                    ++good[t];
                else if (result < 0)
                    ++refused[t];
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    for (int t = 0; t < THREADS; ++t) {
        EXPECT_EQ(t % 2 == 0 ? good[t] : refused[t], ROUNDS) << "thread " << t;
    }
}

// ---------------------------------------------------------------------------
// The fax writer, through the kernel's file handle.

struct Colour {
    uint8_t red, green, blue;
};

// A source bitmap for the writer. Row order 1 stores the top row first and 2 the bottom row first;
// the picture that is meant stays the same.
struct WriterSource {
    const char* name;
    int32_t bitsPerPixel;
    Colour colour0;  // 1 bit: palette entries 0 and 1; 8 bit: unused (grey palette)
    Colour colour1;
    int32_t rowOrder;
};

// The palette decides what is black, not the pixel's index, so two light entries give a white page
// and two dark ones a black page. The limit lies between 127 and 126: (126 + 127 + 127) / 3 is 126
// in integers and counts as dark.
const WriterSource WRITER_SOURCES[] = {
    {"1 bit white, black", 1, {255, 255, 255}, {0, 0, 0}, 1},
    {"1 bit black, white", 1, {0, 0, 0}, {255, 255, 255}, 1},
    {"1 bit mean 127 light, mean 126 dark", 1, {127, 127, 127}, {126, 127, 127}, 1},
    {"1 bit mean 126 dark, mean 127 light", 1, {126, 127, 127}, {127, 127, 127}, 1},
    {"1 bit both light", 1, {200, 255, 90}, {255, 255, 255}, 1},
    {"1 bit both dark", 1, {0, 0, 0}, {10, 200, 100}, 1},
    {"1 bit bottom-up storage", 1, {255, 255, 255}, {0, 0, 0}, 2},
    {"8 bit grey", 8, {}, {}, 1},
    {"8 bit grey bottom-up storage", 8, {}, {}, 2},
};

bool ExpectedBlack(const WriterSource& source, uint8_t value)
{
    // The two depths have different limits. A grey pixel is black below 128, so 127 is black,
    // while a palette colour is black only below a mean of 127, so a mean of 127 is white.
    if (source.bitsPerPixel == 8)
        return value < 128;
    Colour c = value ? source.colour1 : source.colour0;
    return (c.red + c.green + c.blue) / 3 < 127;
}

// Owns the bitmap and destroys it when a test leaves early through an ASSERT. A copy would destroy
// it a second time, so it is handed to MakeSource by pointer.
struct WriterFixture {
    HostBitmap* bitmap = nullptr;
    BilevelImage expected;
    ~WriterFixture() { hostDestroyBitmap(bitmap); }
};

// A source bitmap of random pixels and the image the writer is to code.
void MakeSource(const WriterSource& source, int32_t width, int32_t height, uint32_t seed,
                WriterFixture* fixture)
{
    fixture->bitmap = hostCreateBitmap(width, height, source.bitsPerPixel);
    ASSERT_NE(fixture->bitmap, nullptr);
    HostBitmap* bitmap = fixture->bitmap;
    if (source.bitsPerPixel == 1) {
        const Colour colours[2] = {source.colour0, source.colour1};
        for (int i = 0; i < 2; ++i) {
            bitmap->palette[i][0] = colours[i].red;
            bitmap->palette[i][1] = colours[i].green;
            bitmap->palette[i][2] = colours[i].blue;
        }
    }
    bitmap->rowOrder = source.rowOrder;
    fixture->expected = WhiteImage(width, height);
    std::mt19937 random(seed);
    for (int32_t y = 0; y < height; ++y) {
        // With 19 rows stored bottom-up, picture row 0 goes to storage row 18. The expected image
        // is filled by y in both cases, so the writer has to undo the storage order to match it.
        int32_t storageRow = source.rowOrder == 2 ? height - 1 - y : y;
        uint8_t* row = bitmap->pixels + size_t(storageRow) * bitmap->bytesPerLine;
        for (int32_t x = 0; x < width; ++x) {
            uint8_t value = source.bitsPerPixel == 8 ? uint8_t(random()) : uint8_t(random() & 1);
            // Random bytes seldom fall right at the limit, so every seventeenth column is set
            // there: column 0 gets 128, column 17 gets 127, column 34 gets 128 again.
            if (x % 17 == 0 && source.bitsPerPixel == 8)
                value = x % 2 ? 127 : 128;  // both sides of the threshold
            // For one bit a pixel only ones are written, so this relies on a new bitmap having its
            // pixels cleared.
            if (source.bitsPerPixel == 8)
                row[x] = value;
            else if (value)
                row[x / 8] |= uint8_t(0x80 >> (x % 8));
            if (ExpectedBlack(source, value))
                fixture->expected.SetBlack(x, y);
        }
    }
}

int32_t OpenForWriting(const std::string& path)
{
    // Tests open the same path again for each case, and the failure test expects an empty file
    // afterwards, so this open has to discard what an earlier case wrote.
    return kernelOpen(path.c_str(), 0x102 | 0x200, 0x180);
}

// Holds the arguments that the tests do not vary. The test of the call log makes its own call,
// since there each of the twelve values matters.
int32_t CallWriter(int32_t handle, void* bitmap, int32_t rawFormat = FORMAT_RAW_GROUP4)
{
    return faxWriteGroup4(nullptr, handle, bitmap, 1, rawFormat, 0, 0, 0, 0, 9, 0, 0);
}

TEST(FaxWriter, WritesTheSourceAsGroup4ThroughTheHandle)
{
    // Declared first and so destroyed last, after the bitmaps and the scratch directory of the
    // test are gone.
    HostTestGuard guard;
    ScratchDir dir;
    for (const WriterSource& source : WRITER_SOURCES) {
        SCOPED_TRACE(source.name);
        WriterFixture fixture;
        // A width of 75 leaves three pixels in the last byte of a one-bit row, so the writer also
        // meets a partly used byte.
        MakeSource(source, 75, 19, 21, &fixture);
        std::string path = dir.File("out.g4");
        int32_t handle = OpenForWriting(path);
        ASSERT_GE(handle, 0);
        EXPECT_EQ(CallWriter(handle, fixture.bitmap), RESULT_OK);
        // Closed before the file is read back, so that nothing the writer produced is still held
        // by the handle.
        kernelClose(handle);
        BilevelImage written;
        ASSERT_TRUE(ReferenceGroup4Decode(ReadWholeFile(path), 75, 19, &written));
        EXPECT_TRUE(SamePixels(written, fixture.expected));
    }
}

// The writer appends at the handle's position: the filter's header goes first.
TEST(FaxWriter, WritesAfterWhatTheHandleAlreadyHolds)
{
    HostTestGuard guard;
    ScratchDir dir;
    WriterFixture fixture;
    MakeSource(WRITER_SOURCES[0], 40, 10, 2, &fixture);
    std::string path = dir.File("out.g4");
    int32_t handle = OpenForWriting(path);
    ASSERT_GE(handle, 0);
    std::vector<uint8_t> header(1024, 0x5A);
    ASSERT_EQ(kernelWrite(handle, header.data(), 1024), 1024);
    EXPECT_EQ(CallWriter(handle, fixture.bitmap), RESULT_OK);
    kernelClose(handle);
    std::vector<uint8_t> file = ReadWholeFile(path);
    ASSERT_GT(file.size(), 1024u);
    EXPECT_TRUE(std::equal(header.begin(), header.end(), file.begin()));
    BilevelImage written;
    // Decoding starts after the 1024 header bytes. It works only if the writer neither moved the
    // handle back nor put anything between the header and its stream.
    ASSERT_TRUE(ReferenceGroup4Decode({file.begin() + 1024, file.end()}, 40, 10, &written));
    EXPECT_TRUE(SamePixels(written, fixture.expected));
}

TEST(FaxWriter, EmptyBitmapWritesOnlyTheEndOfFacsimileBlock)
{
    HostTestGuard guard;
    ScratchDir dir;
    for (auto [width, height] : {std::pair{0, 5}, std::pair{5, 0}, std::pair{0, 0}}) {
        HostBitmap* bitmap = hostCreateBitmap(width, height, 1);
        ASSERT_NE(bitmap, nullptr);
        std::string path = dir.File("empty.g4");
        int32_t handle = OpenForWriting(path);
        ASSERT_GE(handle, 0);
        // An empty plan injects no fault. The count below is 1 on each of the three passes, so
        // setting a plan also has to restart the counting, and it must come before the call to the
        // writer.
        hostSetFaultPlan({});
        EXPECT_EQ(CallWriter(handle, bitmap), RESULT_OK);
        EXPECT_EQ(hostCallCount(ORDINAL_WRITE), 1);
        kernelClose(handle);
        // 000000000001 000000000001, each byte least-significant bit first.
        EXPECT_EQ(ReadWholeFile(path), (std::vector<uint8_t>{0x00, 0x08, 0x80}));
        hostDestroyBitmap(bitmap);
    }
}

// One way for the writer to fail, with the exact result where the table gives one.
struct WriterFailure {
    const char* name;
    std::vector<FaultRule> plan;
    int32_t rawFormat;
    // Overwritten after the bitmap was created, so only the field changes and the pixel buffer
    // stays that of a one-bit bitmap.
    int32_t bitsPerPixelField;  // 0: as created
    bool nullBitmap;
    bool badHandle;
    int32_t expected;  // 0: any negative result
};

// The last flag of a fault on the writer itself tells whether its value is returned: with true the
// caller gets -33, with false the service's own failure value, -1. A fault on the write below it
// comes out as ERR_FILE_WRITE, whether the write was short or failed outright.
const WriterFailure WRITER_FAILURES[] = {
    {"short write", {{ORDINAL_WRITE, 1, FAULT_SHORT, 1, false}}, FORMAT_RAW_GROUP4, 0, false, false, ERR_FILE_WRITE},
    {"failed write", {{ORDINAL_WRITE, 1, FAULT_FAIL, 0, false}}, FORMAT_RAW_GROUP4, 0, false, false, ERR_FILE_WRITE},
    {"writer fault", {{ORDINAL_FAX_WRITE_GROUP4, 1, FAULT_FAIL, -33, true}}, FORMAT_RAW_GROUP4, 0, false, false, -33},
    {"writer fault, own value", {{ORDINAL_FAX_WRITE_GROUP4, 1, FAULT_FAIL, 0, false}}, FORMAT_RAW_GROUP4, 0, false, false, -1},
    {"another raw format", {}, 67, 0, false, false, 0},
    {"no bitmap", {}, FORMAT_RAW_GROUP4, 0, true, false, 0},
    {"4 bits per pixel", {}, FORMAT_RAW_GROUP4, 4, false, false, 0},
    {"closed handle", {}, FORMAT_RAW_GROUP4, 0, false, true, ERR_FILE_WRITE},
};

TEST(FaxWriter, FailuresGiveANegativeResult)
{
    HostTestGuard guard;
    ScratchDir dir;
    for (const WriterFailure& failure : WRITER_FAILURES) {
        SCOPED_TRACE(failure.name);
        WriterFixture fixture;
        MakeSource(WRITER_SOURCES[0], 30, 6, 8, &fixture);
        if (failure.bitsPerPixelField)
            fixture.bitmap->bitsPerPixel = failure.bitsPerPixelField;
        std::string path = dir.File("fail.g4");
        int32_t handle = OpenForWriting(path);
        ASSERT_GE(handle, 0);
        // Set only once the file is open and cleared before it is closed, so the fault meets the
        // writer's call and not the test's own steps.
        hostSetFaultPlan(failure.plan);
        // The bad handle replaces the real one in this call only. The real one stays open, is
        // closed below, and shows that nothing was written to it.
        int32_t result = CallWriter(failure.badHandle ? 9999 : handle,
                                    failure.nullBitmap ? nullptr : fixture.bitmap, failure.rawFormat);
        hostClearFaultPlan();
        kernelClose(handle);
        if (failure.expected) {
            EXPECT_EQ(result, failure.expected);
        } else {
            EXPECT_LT(result, 0);
        }
        // A short write may leave bytes in the file, so emptiness is checked only where no write
        // fault was planned. The size test comes first because several plans are empty and have no
        // first rule.
        bool wrote = failure.plan.size() == 1 && failure.plan[0].service == ORDINAL_WRITE;
        if (!wrote) {
            EXPECT_TRUE(ReadWholeFile(path).empty());
        }
    }
}

TEST(FaxWriter, LogsItsTwelveArguments)
{
    HostTestGuard guard;
    ScratchDir dir;
    WriterFixture fixture;
    MakeSource(WRITER_SOURCES[0], 20, 3, 1, &fixture);
    int32_t handle = OpenForWriting(dir.File("log.g4"));
    ASSERT_GE(handle, 0);
    int request = 0;
    // Switched on after the file was opened, so the log holds the writer's call and what happens
    // inside it and nothing from the setup.
    hostEnableCallLog(true);
    // The values differ from one another where the argument is free (-5, 11, 22, 33), so a swapped
    // pair would show in the log.
    int32_t result = faxWriteGroup4(&request, handle, fixture.bitmap, -5, FORMAT_RAW_GROUP4, 11, 22,
                                    33, 0, 9, 0, 0);
    std::vector<CallRecord> log = hostTakeCallLog();
    hostEnableCallLog(false);
    kernelClose(handle);
    ASSERT_EQ(result, RESULT_OK);
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].service, ORDINAL_WRITE);  // the data, inside the writer's call
    EXPECT_EQ(log[1].service, ORDINAL_FAX_WRITE_GROUP4);
    EXPECT_EQ(log[1].result, RESULT_OK);
    // Arguments are logged as 32-bit words: pointers by their value and -5 as 0xFFFFFFFB. The
    // request is only an address here, which is why a plain int will do.
    std::vector<uint32_t> expected = {PointerValue(&request), uint32_t(handle),
                                      PointerValue(fixture.bitmap), uint32_t(-5), 68, 11, 22, 33, 0, 9, 0, 0};
    EXPECT_EQ(log[1].args, expected);
}

// ---------------------------------------------------------------------------
// Decompress and registration services.

struct CallbackCall {
    uint32_t first;
    void* value;
};
// Shared by all FixedLayout callbacks, since a plain function pointer cannot carry state of its
// own. It has no lock, so the threaded test uses LayoutOfBitmap instead, and a test must clear it
// before it counts calls.
std::vector<CallbackCall> callbackCalls;

// Writes a fixed layout, as a filter's callback describes its raw data.
template <int32_t WIDTH, int32_t HEIGHT, int32_t FORMAT = FORMAT_RAW_GROUP4, int32_t BITS = 1,
          int32_t RESULT = RESULT_OK>
int32_t IRAST_CALL FixedLayout(uint32_t first, void* info, void* value)
{
    // The layout comes from template arguments because registration takes a plain function
    // pointer: each set of numbers becomes a function of its own.
    callbackCalls.push_back({first, value});
    WriteField(info, RAW_INFO_FORMAT, uint32_t(FORMAT));
    WriteField(info, RAW_INFO_WIDTH, uint32_t(WIDTH));
    WriteField(info, RAW_INFO_HEIGHT, uint32_t(HEIGHT));
    WriteField(info, RAW_INFO_BITS_PER_PIXEL, uint32_t(BITS));
    // The fields are filled in before any failing result is returned, so a refusal in those cases
    // can come only from the result and not from a missing layout.
    return RESULT;
}

// Describes the bitmap handed back to it, as the filter's callback does.
int32_t IRAST_CALL LayoutOfBitmap(uint32_t, void* info, void* value)
{
    // Works only when the registered value is the bitmap itself. The size is read at the time of
    // the call and nothing shared is written, so threads with separate bitmaps do not meet here.
    const auto* bitmap = static_cast<const HostBitmap*>(value);
    WriteField(info, RAW_INFO_FORMAT, FORMAT_RAW_GROUP4);
    WriteField(info, RAW_INFO_WIDTH, uint32_t(bitmap->width));
    WriteField(info, RAW_INFO_HEIGHT, uint32_t(bitmap->height));
    WriteField(info, RAW_INFO_BITS_PER_PIXEL, 1);
    return RESULT_OK;
}

// Takes the first field from the bitmap at the moment of the call, since the service refuses a
// value that does not belong to that bitmap.
int32_t CallDecompress(const std::vector<uint8_t>& data, HostBitmap* bitmap)
{
    return hostDecompress(data.data(), bitmap, bitmap->firstField, 1, 0, int32_t(data.size()), 0, 0);
}

// The bitmap's rows, in row-order terms, as an image.
BilevelImage ImageOfBitmap(HostBitmap* bitmap)
{
    // Keeps the bitmap's own stride, so the copied rows include their padding and the result can
    // be compared byte for byte with an image of the same stride.
    BilevelImage image = WhiteImage(bitmap->width, bitmap->height, bitmap->bytesPerLine);
    for (int32_t y = 0; y < bitmap->height; ++y)
        std::memcpy(image.bits.data() + size_t(y) * image.stride, hostBitmapRow(bitmap, y),
                    size_t(bitmap->bytesPerLine));
    return image;
}

// Frees the bitmap at the end of its scope, also when an ASSERT returns from the test early.
struct BitmapOwner {
    HostBitmap* bitmap;
    ~BitmapOwner() { hostDestroyBitmap(bitmap); }
};

TEST(FaxDecompress, AsksTheCallbackAndDecodesIntoTheBitmap)
{
    HostTestGuard guard;
    BilevelImage image = MakePicture(PictureKind::Drift, 37, 23, 6, 8);
    std::vector<uint8_t> data = ReferenceGroup4Encode(image);
    for (int32_t bitsPerPixel : {1, 8}) {
        SCOPED_TRACE(bitsPerPixel);
        // The target starts with another size, a row order of 2, a changed palette and once with
        // eight bits a pixel, so the checks below hold only if the service replaces all of these.
        BitmapOwner target{hostCreateBitmap(5, 3, bitsPerPixel)};
        ASSERT_NE(target.bitmap, nullptr);
        target.bitmap->rowOrder = 2;
        target.bitmap->palette[0][0] = 9;
        callbackCalls.clear();
        ASSERT_EQ(hostRegisterRawInfo(FixedLayout<37, 23>, target.bitmap), RESULT_OK);
        ASSERT_EQ(CallDecompress(data, target.bitmap), RESULT_OK);
        // The callback is asked exactly once for a decompress, with 0 as its first argument and
        // the registered bitmap as its value.
        ASSERT_EQ(callbackCalls.size(), 1u);
        EXPECT_EQ(callbackCalls[0].first, 0u);
        EXPECT_EQ(callbackCalls[0].value, target.bitmap);

        HostBitmap* bitmap = target.bitmap;
        EXPECT_EQ(bitmap->width, 37);
        EXPECT_EQ(bitmap->height, 23);
        EXPECT_EQ(bitmap->bitsPerPixel, 1);
        // Thirty-seven pixels need 5 bytes, rounded up to a multiple of 4, which makes 8. The
        // source picture was made with that stride so that the rows can be compared whole.
        EXPECT_EQ(bitmap->bytesPerLine, 8);
        EXPECT_EQ(bitmap->rowOrder, 1);
        ASSERT_EQ(bitmap->paletteCount, 2);
        // Index 0 is white and index 1 is black, matching the decoder's rows, in which a set bit
        // is a black pixel.
        const uint8_t whiteBlack[2][4] = {{255, 255, 255, 0}, {0, 0, 0, 0}};
        EXPECT_EQ(std::memcmp(bitmap->palette, whiteBlack, sizeof whiteBlack), 0);
        EXPECT_EQ(ImageOfBitmap(bitmap).bits, image.bits);
    }
}

TEST(FaxDecompress, EmptyLayoutGivesAnEmptyBitmap)
{
    HostTestGuard guard;
    struct {
        RawInfoCallbackFn callback;
        int32_t width, height;
    } layouts[] = {{FixedLayout<0, 7>, 0, 7}, {FixedLayout<7, 0>, 7, 0}, {FixedLayout<0, 0>, 0, 0}};
    for (const auto& layout : layouts) {
        BitmapOwner target{hostCreateBitmap(16, 16, 1)};
        hostRegisterRawInfo(layout.callback, target.bitmap);
        // No data and a count of 0 succeed here but are refused for a 40 by 12 layout, so the
        // service must know that the layout is empty before it judges the data.
        EXPECT_EQ(hostDecompress(nullptr, target.bitmap, target.bitmap->firstField, 1, 0, 0, 0, 0), RESULT_OK);
        EXPECT_EQ(target.bitmap->width, layout.width);
        EXPECT_EQ(target.bitmap->height, layout.height);
    }
}

// One way for a decompress to fail; fields that a case does not need keep the values of a good
// call.
struct DecompressFailure {
    const char* name;
    RawInfoCallbackFn callback;  // null: nothing registered
    int dataKind;                // 0 the image's stream, 1 random bytes, 2 truncated, 3 none
    int32_t byteCount;           // -1: the data's size
    bool wrongFirstField;
    std::vector<FaultRule> plan;
    int32_t expected;  // 0: any negative result
};

// The good call is a 40 by 12 picture with its own stream. A negative answer of the callback is
// passed on unchanged, so -12 comes back as -12, while an answer of 0 is turned into some negative
// result.
const DecompressFailure DECOMPRESS_FAILURES[] = {
    {"nothing registered", nullptr, 0, -1, false, {}, 0},
    {"negative byte count", FixedLayout<40, 12>, 0, -3, false, {}, 0},
    {"no data", FixedLayout<40, 12>, 3, 10, false, {}, 0},
    {"zero bytes", FixedLayout<40, 12>, 0, 0, false, {}, 0},
    {"another bitmap's first field", FixedLayout<40, 12>, 0, -1, true, {}, 0},
    {"callback answers 0", FixedLayout<40, 12, 68, 1, 0>, 0, -1, false, {}, 0},
    {"callback answers -12", FixedLayout<40, 12, 68, 1, -12>, 0, -1, false, {}, -12},
    {"raw format not headerless Group 4", FixedLayout<40, 12, 301>, 0, -1, false, {}, 0},
    {"2 bits per pixel", FixedLayout<40, 12, 68, 2>, 0, -1, false, {}, 0},
    {"negative width", FixedLayout<-40, 12>, 0, -1, false, {}, 0},
    {"negative height", FixedLayout<40, -12>, 0, -1, false, {}, 0},
    {"random bytes", FixedLayout<40, 12>, 1, -1, false, {}, 0},
    {"truncated stream", FixedLayout<40, 12>, 2, -1, false, {}, 0},
    {"wider layout than the stream", FixedLayout<48, 12>, 0, -1, false, {}, 0},
    {"more rows than the stream", FixedLayout<40, 20>, 0, -1, false, {}, 0},
    {"fault", FixedLayout<40, 12>, 0, -1, false, {{SERVICE_DECOMPRESS, 1, FAULT_FAIL, -70, true}}, -70},
    {"size beyond the address space", FixedLayout<0x7FFFFFF0, 0x7FFFFFF0>, 0, -1, false, {}, 0},
};

TEST(FaxDecompress, FailuresGiveANegativeResultQuietly)
{
    HostTestGuard guard;
    BilevelImage image = MakePicture(PictureKind::Noise, 40, 12, 13);
    std::vector<uint8_t> stream = ReferenceGroup4Encode(image);
    std::vector<uint8_t> noise(200);
    std::mt19937 random(3);
    for (uint8_t& byte : noise)
        byte = uint8_t(random());
    std::vector<uint8_t> truncated(stream.begin(), stream.begin() + ptrdiff_t(stream.size() / 2));
    for (const DecompressFailure& failure : DECOMPRESS_FAILURES) {
        SCOPED_TRACE(failure.name);
        // A new bitmap for each case, so a registration or a size from the case before cannot
        // reach this one.
        BitmapOwner target{hostCreateBitmap(40, 12, 1)};
        if (failure.callback)
            hostRegisterRawInfo(failure.callback, target.bitmap);
        // Kind 3 also picks the stream here, but its address is replaced by null in the call and
        // its count comes from the table.
        const std::vector<uint8_t>* data = failure.dataKind == 1 ? &noise
                                         : failure.dataKind == 2 ? &truncated
                                                                 : &stream;
        int32_t count = failure.byteCount == -1 ? int32_t(data->size()) : failure.byteCount;
        // One more than the bitmap's own value is enough to make the service treat the call as
        // meant for another bitmap.
        uint32_t firstField = target.bitmap->firstField + (failure.wrongFirstField ? 1 : 0);
        callbackCalls.clear();
        // Set after the registration, so that the planned fault and its count concern the
        // decompress alone.
        hostSetFaultPlan(failure.plan);
        // Captured around this one call and ended before the next case, since a second capture
        // cannot start while one is open.
        testing::internal::CaptureStderr();
        int32_t result = hostDecompress(failure.dataKind == 3 ? nullptr : data->data(), target.bitmap,
                                        firstField, 1, 0, count, 0, 0);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        hostClearFaultPlan();
        if (failure.expected) {
            EXPECT_EQ(result, failure.expected);
        } else {
            EXPECT_LT(result, 0);
        }
        // With a planned fault the service must fail before it asks for the layout, so the list
        // cleared above has to stay empty.
        if (!failure.plan.empty()) {
            EXPECT_TRUE(callbackCalls.empty()) << "a failing service asks nothing";
        }
    }
}

TEST(FaxDecompress, RegistrationIsKeptPerBitmap)
{
    HostTestGuard guard;
    BilevelImage small = MakePicture(PictureKind::Drift, 20, 6, 1);
    BilevelImage large = MakePicture(PictureKind::Drift, 90, 31, 2);
    BitmapOwner a{hostCreateBitmap(1, 1, 1)};
    BitmapOwner b{hostCreateBitmap(1, 1, 1)};
    ASSERT_EQ(hostRegisterRawInfo(FixedLayout<20, 6>, a.bitmap), RESULT_OK);
    // Registered second but used first. If only the latest registration were kept, the decompress
    // into the first bitmap would get the layout of 90 by 31.
    ASSERT_EQ(hostRegisterRawInfo(FixedLayout<90, 31>, b.bitmap), RESULT_OK);
    ASSERT_EQ(CallDecompress(ReferenceGroup4Encode(large), b.bitmap), RESULT_OK);
    ASSERT_EQ(CallDecompress(ReferenceGroup4Encode(small), a.bitmap), RESULT_OK);
    EXPECT_TRUE(SamePixels(ImageOfBitmap(a.bitmap), small));
    EXPECT_TRUE(SamePixels(ImageOfBitmap(b.bitmap), large));
}

TEST(FaxDecompress, RegistrationWithoutABitmapIsRefused)
{
    HostTestGuard guard;
    EXPECT_LT(hostRegisterRawInfo(LayoutOfBitmap, nullptr), 0);
    // Planned only after the null bitmap was refused, so that refusal cannot be the work of the
    // fault.
    hostSetFaultPlan({{SERVICE_REGISTER, 1, FAULT_FAIL, 0, false}});
    BitmapOwner target{hostCreateBitmap(8, 8, 1)};
    EXPECT_EQ(hostRegisterRawInfo(LayoutOfBitmap, target.bitmap), -1);
    // A failed registration must leave the bitmap without a callback, or a later decompress would
    // act on it.
    EXPECT_EQ(target.bitmap->rawInfoCallback, nullptr);
}

TEST(FaxDecompress, ServicesLogTheirArguments)
{
    HostTestGuard guard;
    BilevelImage image = MakePicture(PictureKind::Noise, 24, 4, 5);
    std::vector<uint8_t> data = ReferenceGroup4Encode(image);
    BitmapOwner target{hostCreateBitmap(24, 4, 1)};
    // Switched on after the bitmap was created, so that exactly the two service calls are logged.
    hostEnableCallLog(true);
    hostRegisterRawInfo(LayoutOfBitmap, target.bitmap);
    int32_t result = hostDecompress(data.data(), target.bitmap, target.bitmap->firstField, 1, 0,
                                    int32_t(data.size()), 0, 0);
    std::vector<CallRecord> log = hostTakeCallLog();
    hostEnableCallLog(false);
    ASSERT_EQ(result, RESULT_OK);
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].service, SERVICE_REGISTER);
    EXPECT_EQ(log[0].args, (std::vector<uint32_t>{uint32_t(reinterpret_cast<uintptr_t>(LayoutOfBitmap)),
                                                  PointerValue(target.bitmap)}));
    EXPECT_EQ(log[1].service, SERVICE_DECOMPRESS);
    // The first field is read again here, after the call, so the comparison also needs a
    // decompress to leave that field unchanged.
    EXPECT_EQ(log[1].args, (std::vector<uint32_t>{PointerValue(data.data()), PointerValue(target.bitmap),
                                                  target.bitmap->firstField, 1, 0, uint32_t(data.size()),
                                                  0, 0}));
    EXPECT_EQ(log[1].result, RESULT_OK);
}

// Loads on several threads, each with its own bitmap and registration.
TEST(FaxThreads, ConcurrentDecompressesUseTheirOwnRegistration)
{
    constexpr int THREADS = 6;
    std::vector<BilevelImage> images;
    std::vector<std::vector<uint8_t>> streams;
    std::vector<HostBitmap*> bitmaps;
    for (int t = 0; t < THREADS; ++t) {
        images.push_back(MakePicture(PictureKind::Drift, 50 + 29 * t, 10 + 3 * t, uint32_t(40 + t)));
        streams.push_back(ReferenceGroup4Encode(images.back()));
        // Created in the picture's size, because LayoutOfBitmap reports the size of the bitmap it
        // is given.
        bitmaps.push_back(hostCreateBitmap(images.back().width, images.back().height, 1));
    }
    std::vector<int> good(THREADS, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 10; ++round) {
                // Registered anew in each round. The decode leaves the bitmap in the picture's
                // size, so the layout reported in the next round is still right.
                hostRegisterRawInfo(LayoutOfBitmap, bitmaps[t]);
                if (CallDecompress(streams[t], bitmaps[t]) == RESULT_OK &&
                    SamePixels(ImageOfBitmap(bitmaps[t]), images[t]))
                    ++good[t];
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    for (int t = 0; t < THREADS; ++t) {
        EXPECT_EQ(good[t], 10) << "thread " << t;
        // Only here, after the joins, is no thread using the bitmaps any more.
        hostDestroyBitmap(bitmaps[t]);
    }
}

}  // namespace
