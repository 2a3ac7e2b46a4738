// The core's Group 4 codec on its own: streams worked out by hand from T.6
// for each mode decode to their rows and are what the encoder writes; random
// pictures at many widths go round through both, as packed rows and as
// changes, in either bit order; any split of the data gives the same rows;
// every failure has its own status; nothing is read past the data handed over.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/group4/decoder.h"
#include "core/group4/encoder.h"
#include "core/group4/lines.h"
#include "core/run_length/format.h"
#include "core/status.h"
#include "tests/core/group4_coding.h"
#include "tests/core/guarded_memory.h"
#include "tests/core/random_rows.h"

using namespace irast;
using namespace group4_test;

namespace {

constexpr Group4BitOrder MSB = Group4BitOrder::MostSignificantFirst;
constexpr Group4BitOrder LSB = Group4BitOrder::LeastSignificantFirst;
constexpr Group4BitOrder ORDERS[] = {MSB, LSB};

const char* OrderName(Group4BitOrder order)
{
    return order == LSB ? "LSB first" : "MSB first";
}

// Bits written as '0' and '1' (anything else is ignored), packed most
// significant bit first and padded with 0s to a byte.
Bytes FromBits(const std::string& text)
{
    Bytes bytes;
    uint32_t count = 0;
    for (char c : text) {
        if (c != '0' && c != '1')
            continue;
        if (count % 8 == 0)
            bytes.push_back(0);
        if (c == '1')
            bytes.back() |= uint8_t(0x80 >> (count % 8));
        ++count;
    }
    return bytes;
}

Bytes InOrder(Bytes bytes, Group4BitOrder order)
{
    if (order == LSB)
        for (uint8_t& b : bytes) {
            uint8_t r = 0;
            for (int k = 0; k < 8; ++k)
                r |= uint8_t(((b >> k) & 1) << (7 - k));
            b = r;
        }
    return bytes;
}

const std::string EOFB = "000000000001 000000000001";

using Changes = std::vector<uint32_t>;

PixelRows RowsOf(const std::vector<Changes>& rows, uint32_t width)
{
    PixelRows packed;
    for (const Changes& c : rows) {
        packed.emplace_back(RowBytesForWidth(width));
        ChangesToRow(c.data(), uint32_t(c.size()), width, packed.back().data());
    }
    return packed;
}

struct HandCase {
    const char* name;
    uint32_t width;
    std::vector<Changes> rows;
    std::string bits;  // the rows' codes, without the end of block
};

// Each worked from T.6's rules: a0, a1, b1, b2 at every step.
const HandCase HAND_CASES[] = {
    // a1 = b1 = 8: V0.
    {"white row: V0", 8, {{}, {}}, "1 1"},
    // a1 = 2, b1 = 8: horizontal, white 2 (0111) black 3 (10); then a1 = b1 = 8.
    {"horizontal, then V0 under the same row", 8, {{2, 5}, {2, 5}}, "001 0111 10 1  1 1 1"},
    // Row 0: horizontal white 8 (10011) black 4 (011), V0. Row 1 starts
    // 1 to 3 pixels right or left of b1 = 8; V0 to 12 and to the end.
    {"VR1", 16, {{8, 12}, {9, 12}}, "001 10011 011 1  011 1 1"},
    {"VR2", 16, {{8, 12}, {10, 12}}, "001 10011 011 1  000011 1 1"},
    {"VR3", 16, {{8, 12}, {11, 12}}, "001 10011 011 1  0000011 1 1"},
    {"VL1", 16, {{8, 12}, {7, 12}}, "001 10011 011 1  010 1 1"},
    {"VL2", 16, {{8, 12}, {6, 12}}, "001 10011 011 1  000010 1 1"},
    {"VL3", 16, {{8, 12}, {5, 12}}, "001 10011 011 1  0000010 1 1"},
    // Row 1 white: b2 = 4 lies before a1 = 16: pass, a0 = 4; then V0.
    {"pass", 16, {{2, 4}, {}}, "001 0111 11 1  0001 1"},
    // A row that starts black: horizontal white 0 (00110101) black 5 (0011).
    {"row starting black", 8, {{0, 5}}, "001 00110101 0011 1"},
    // White 100 = make-up 64 (11011) + 36 (00010101); black 2800 = 2560
    // (000000011111) + make-up 192 (000011001001) + 48 (000001100100).
    {"make-up codes", 3000, {{100, 2900}}, "001 11011 00010101 000000011111 000011001001 000001100100 1"},
    // Black 6000 = 2560 + 2560 + make-up 832 (0000001001101) + 48.
    {"2560 repeated", 6000, {{0}}, "001 00110101 000000011111 000000011111 0000001001101 000001100100"},
    // White 2600 = 2560 + 40 (00101001): less than 2624 takes no second
    // make-up; black 100 = make-up 64 (0000001111) + 36 (000011010100).
    {"2560 and a terminating code", 2700, {{2600}}, "001 000000011111 00101001 0000001111 000011010100"},
};

TEST(Group4HandStreams, DecodeToTheirRowsAndAreWhatTheEncoderWrites)
{
    for (const HandCase& c : HAND_CASES) {
        for (Group4BitOrder order : ORDERS) {
            SCOPED_TRACE(testing::Message() << c.name << ", " << OrderName(order));
            const Bytes data = InOrder(FromBits(c.bits + EOFB), order);
            const Decoded d = CoreDecode(data, WholeData(data.size()), c.width, c.rows.size(), order);
            ASSERT_EQ(d.fault, "");
            EXPECT_EQ(d.status, Status::Ok);
            EXPECT_EQ(d.changes, c.rows);
            EXPECT_EQ(FirstDifference(CoreEncode(RowsOf(c.rows, c.width), c.width, order), data), "");
        }
    }
}

// The widths of the round trips: every width to 80, and widths about the
// largest make-up code, a fax line and far past 65535.
std::vector<uint32_t> RoundTripWidths()
{
    std::vector<uint32_t> widths;
    for (uint32_t w = 1; w <= 80; ++w)
        widths.push_back(w);
    for (uint32_t w : {127u, 128u, 129u, 1728u, 2559u, 2560u, 2561u, 2624u, 5000u, 70000u})
        widths.push_back(w);
    return widths;
}

std::vector<size_t> PiecesOf(size_t pieceSize, size_t size)
{
    std::vector<size_t> ends;
    for (size_t end = pieceSize; end < size; end += pieceSize)
        ends.push_back(end);
    ends.push_back(size);
    return ends;
}

TEST(Group4RoundTrip, RandomPicturesAtManyWidths)
{
    for (uint32_t width : RoundTripWidths()) {
        const uint32_t height = std::max<uint32_t>(HeightForWidth(width), 4);
        uint32_t seed = width * 8;
        for (const Density& density : DENSITIES) {
            PixelRows picture = RandomPicture(++seed, width, height, density.meanStretch, true);
            for (size_t r = 2; r < picture.size(); r += 3)
                picture[r] = picture[r - 1];  // rows like the one before: vertical modes
            PixelRows expected;
            for (const auto& row : picture)
                expected.push_back(PixelsOnly(row, width));
            for (Group4BitOrder order : ORDERS) {
                SCOPED_TRACE(testing::Message() << "width " << width << ", " << density.name << ", "
                                                << OrderName(order));
                const Bytes data = CoreEncode(picture, width, order);
                ASSERT_FALSE(data.empty());
                for (size_t pieceSize : {data.size(), size_t(1), size_t(5)}) {
                    const Decoded d = CoreDecode(data, PiecesOf(pieceSize, data.size()), width, height, order);
                    ASSERT_EQ(d.fault, "");
                    EXPECT_EQ(d.status, Status::Ok);
                    EXPECT_EQ(d.used, data.size());
                    ASSERT_EQ(FirstDifference(d.rows, expected), "") << "pieces of " << pieceSize;
                }
            }
        }
    }
}

TEST(Group4RoundTrip, TheBitOrdersAreEachOthersBytesReversed)
{
    const PixelRows picture = RandomPicture(5, 333, 20, 24);
    EXPECT_EQ(FirstDifference(CoreEncode(picture, 333, LSB), InOrder(CoreEncode(picture, 333, MSB), LSB)), "");
}

// Changes in, changes out: the encoder codes a row given as changes to the
// bytes of the same row packed, and the decoder's changes are the row's.
TEST(Group4RoundTrip, RowsAsChanges)
{
    for (uint32_t width : {1u, 9u, 64u, 65u, 200u, 2561u, 70000u}) {
        const PixelRows picture = RandomPicture(width, width, 12, 5, true);
        std::vector<Changes> rows;
        std::vector<uint32_t> line(Group4LineEntries(width));
        for (const auto& row : picture) {
            const uint32_t count = RowToChanges(row.data(), width, line.data());
            rows.emplace_back(line.begin(), line.begin() + count);
        }
        Bytes fromChanges;
        std::vector<uint32_t> a(Group4LineEntries(width)), b(a.size());
        uint8_t buffer[64];
        Group4Encoder encoder;
        ASSERT_EQ(StartGroup4Encoder(&encoder, buffer, sizeof buffer, width, MSB, a.data(), b.data(), a.size(),
                                     {&fromChanges, AppendBytes}),
                  Status::Ok);
        for (const Changes& c : rows)
            ASSERT_EQ(EncodeGroup4Changes(&encoder, c.data(), uint32_t(c.size())), Status::Ok);
        ASSERT_EQ(FinishGroup4Encoder(&encoder), Status::Ok);
        EXPECT_EQ(FirstDifference(fromChanges, CoreEncode(picture, width, MSB)), "") << "width " << width;
        const Decoded d = CoreDecode(fromChanges, WholeData(fromChanges.size()), width, rows.size(), MSB);
        ASSERT_EQ(d.fault, "");
        EXPECT_EQ(d.changes, rows) << "width " << width;
    }
}

TEST(Group4Lines, ChangesAndPackedRowsAtEveryNarrowWidth)
{
    // Rows of every length to 25 bytes, so that changes fall at every place
    // in a byte and a 64-pixel word; the bits past the width are noise.
    for (uint32_t width = 0; width <= 200; ++width) {
        for (uint32_t meanStretch : {0u, 3u, 40u}) {
            const PixelRows picture = RandomPicture(width * 3 + meanStretch, width, 3, meanStretch, true);
            for (const auto& row : picture) {
                std::vector<uint32_t> changes(Group4LineEntries(width), 0xDEAD);
                const uint32_t count = RowToChanges(row.data(), width, changes.data());
                // Literally: pixel x differs from pixel x - 1, white before 0.
                Changes want;
                for (uint32_t x = 0; x < width; ++x) {
                    const bool here = row[x / 8] & PIXEL_MASKS[x % 8];
                    const bool before = x > 0 && (row[(x - 1) / 8] & PIXEL_MASKS[(x - 1) % 8]);
                    if (here != before)
                        want.push_back(x);
                }
                ASSERT_EQ(Changes(changes.begin(), changes.begin() + count), want) << "width " << width;
                EXPECT_EQ(Changes(changes.begin() + count, changes.begin() + count + 3), Changes(3, width));
                GuardedMemory memory(RowBytesForWidth(width));
                uint8_t* packed = memory.EndingAtGuard(RowBytesForWidth(width));
                std::memset(packed, 0x5A, RowBytesForWidth(width));
                ChangesToRow(changes.data(), count, width, packed);
                ASSERT_EQ(Bytes(packed, packed + RowBytesForWidth(width)), PixelsOnly(row, width))
                    << "width " << width;
            }
        }
    }
}

// Rows given as changes, dense enough for the word-at-a-time fill and sparse
// enough for the run-by-run one, with the colour after the last change
// running over whole words, into a last part word or to a width that ends
// inside a byte: each against the literal definition, pixel by pixel.
TEST(Group4Lines, ChangesToRowAgreesWithEachPixelsCount)
{
    std::mt19937 random(0x6A4);
    for (uint32_t width : {60u, 64u, 127u, 128u, 200u, 511u, 1000u, 2480u, 6622u}) {
        // Changes only in the first `reach` pixels, `perWord` of them a word.
        for (uint32_t reach : {width / 8 + 1, width / 2, width}) {
            for (uint32_t perWord : {1u, 4u, 16u, 64u}) {
                std::vector<uint32_t> changes;
                std::bernoulli_distribution change(perWord / 64.0);
                for (uint32_t x = 0; x < reach && x < width; ++x)
                    if (change(random))
                        changes.push_back(x);
                for (bool blackToTheEnd : {false, true}) {
                    std::vector<uint32_t> row = changes;
                    if ((row.size() % 2 == 1) != blackToTheEnd) {
                        if (!row.empty() && row.back() + 1 < width)
                            row.push_back(row.back() + 1);
                        else if (!row.empty())
                            row.pop_back();
                        else
                            row.push_back(0);
                    }
                    Bytes want(RowBytesForWidth(width), 0);
                    for (uint32_t x = 0; x < width; ++x) {
                        uint32_t before = 0;
                        while (before < row.size() && row[before] <= x)
                            ++before;
                        if (before % 2 == 1)
                            want[x / 8] |= uint8_t(0x80u >> (x % 8));
                    }
                    GuardedMemory memory(RowBytesForWidth(width));
                    uint8_t* packed = memory.EndingAtGuard(RowBytesForWidth(width));
                    std::memset(packed, 0xA5, RowBytesForWidth(width));
                    ChangesToRow(row.data(), uint32_t(row.size()), width, packed);
                    ASSERT_EQ(Bytes(packed, packed + RowBytesForWidth(width)), want)
                        << "width " << width << ", " << row.size() << " changes below " << reach;
                }
            }
        }
    }
}

TEST(Group4Lines, RunLengthsAndChanges)
{
    const struct {
        uint32_t width;
        std::vector<uint32_t> runs;
        Changes changes;
    } cases[] = {
        {8, {8}, {}},
        {8, {0, 8}, {0}},                    // a row that starts black
        {8, {2, 3, 3}, {2, 5}},
        {8, {2, 0, 3, 3}, {5}},              // an empty black run joins two white ones
        {8, {0, 0, 8}, {}},
        {8, {8, 0}, {}},                     // a closing empty run, as run-length rows have
        {8, {3, 5, 0}, {3}},
        {20, {5, 0, 5, 0, 5, 5}, {15}},
        {0, {0}, {}},
    };
    for (const auto& c : cases) {
        std::vector<uint32_t> changes(Group4LineEntries(c.width));
        uint32_t count = 99;
        ASSERT_EQ(RunsToChanges(c.runs.data(), uint32_t(c.runs.size()), c.width, changes.data(), &count), Status::Ok)
            << c.runs.size() << " runs, width " << c.width;
        EXPECT_EQ(Changes(changes.begin(), changes.begin() + count), c.changes);
        EXPECT_EQ(Changes(changes.begin() + count, changes.begin() + count + 3), Changes(3, c.width));
    }
    const std::vector<uint32_t> wrong[] = {{7}, {9}, {4, 5}, {3, 3, 3}, {}};
    for (const auto& runs : wrong) {
        std::vector<uint32_t> changes(Group4LineEntries(8));
        uint32_t count = 0;
        EXPECT_EQ(RunsToChanges(runs.data(), uint32_t(runs.size()), 8, changes.data(), &count), Status::BadChanges)
            << runs.size() << " runs";
    }
    // Back to lengths, and round again, for random rows.
    for (uint32_t width : {1u, 33u, 70000u}) {
        for (const auto& row : RandomPicture(width, width, 6, 4)) {
            std::vector<uint32_t> changes(Group4LineEntries(width)), again(changes.size()), runs(width + 1);
            const uint32_t count = RowToChanges(row.data(), width, changes.data());
            const uint32_t runCount = ChangesToRuns(changes.data(), count, width, runs.data());
            ASSERT_EQ(runCount, count + 1);
            uint64_t sum = 0;
            for (uint32_t k = 0; k < runCount; ++k) {
                sum += runs[k];
                if (k != 0) {
                    ASSERT_NE(runs[k], 0u) << "an empty run after the first";
                }
            }
            EXPECT_EQ(sum, width);
            uint32_t againCount = 0;
            ASSERT_EQ(RunsToChanges(runs.data(), runCount, width, again.data(), &againCount), Status::Ok);
            EXPECT_EQ(Changes(again.begin(), again.begin() + againCount), Changes(changes.begin(), changes.begin() + count));
        }
    }
}

TEST(Group4Decoder, EveryTwoPieceSplitGivesTheSameRows)
{
    for (uint32_t width : {13u, 70u}) {
        const PixelRows picture = RandomPicture(width, width, 6, 4);
        for (Group4BitOrder order : ORDERS) {
            const Bytes data = CoreEncode(picture, width, order);
            for (size_t first = 0; first <= data.size(); ++first) {
                for (size_t second = first; second <= data.size(); ++second) {
                    const Decoded d = CoreDecode(data, {first, second, data.size()}, width, picture.size(), order);
                    ASSERT_EQ(d.fault, "") << "pieces end at " << first << ", " << second;
                    ASSERT_EQ(d.status, Status::Ok) << "pieces end at " << first << ", " << second;
                    ASSERT_EQ(FirstDifference(d.rows, picture), "") << "pieces end at " << first << ", " << second;
                }
            }
        }
    }
}

TEST(Group4Decoder, TwoDecodersInTurnKeepApart)
{
    const PixelRows wide = RandomPicture(1, 300, 9, 6);
    const PixelRows narrow = RandomPicture(2, 17, 30, 2);
    const Bytes wideData = CoreEncode(wide, 300, MSB);
    const Bytes narrowData = CoreEncode(narrow, 17, LSB);
    std::vector<uint32_t> lines[4] = {std::vector<uint32_t>(303), std::vector<uint32_t>(303),
                                      std::vector<uint32_t>(20), std::vector<uint32_t>(20)};
    Group4Decoder decoders[2];
    ASSERT_EQ(StartGroup4Decoder(&decoders[0], 300, MSB, lines[0].data(), lines[1].data(), 303), Status::Ok);
    ASSERT_EQ(StartGroup4Decoder(&decoders[1], 17, LSB, lines[2].data(), lines[3].data(), 20), Status::Ok);
    const Bytes* data[2] = {&wideData, &narrowData};
    const PixelRows* want[2] = {&wide, &narrow};
    size_t at[2] = {0, 0};
    PixelRows got[2];
    // Three bytes at a time to each in turn, until both have every row.
    while (got[0].size() < wide.size() || got[1].size() < narrow.size()) {
        for (int k = 0; k < 2; ++k) {
            if (got[k].size() == want[k]->size())
                continue;
            const size_t length = std::min<size_t>(3, data[k]->size() - at[k]);
            size_t used = 0;
            const Status status =
                DecodeGroup4Row(&decoders[k], data[k]->data() + at[k], length, at[k] + length == data[k]->size(), &used);
            at[k] += used;
            ASSERT_TRUE(status == Status::RowReady || status == Status::NeedInput) << StatusText(status);
            if (status == Status::RowReady) {
                uint32_t count = 0;
                const uint32_t* changes = Group4DecodedRow(&decoders[k], &count);
                got[k].emplace_back(RowBytesForWidth(decoders[k].width));
                ChangesToRow(changes, count, decoders[k].width, got[k].back().data());
            }
        }
    }
    EXPECT_EQ(FirstDifference(got[0], wide), "");
    EXPECT_EQ(FirstDifference(got[1], narrow), "");
}

struct FailureCase {
    const char* name;
    uint32_t width;
    size_t height;
    std::string bits;
    size_t rowsBefore;  // rows decoded before the failure
    Status status;
};

TEST(Group4Decoder, EachFailureHasItsStatus)
{
    const FailureCase cases[] = {
        {"twelve 0s, no EOL", 8, 1, "000000000000 1", 0, Status::Group4BadCode},
        {"an extension other than uncompressed mode", 8, 1, "0000001 000 1111", 0, Status::Group4BadCode},
        {"no white run code", 8, 1, "001 000000000000", 0, Status::Group4BadCode},
        {"no black run code", 8, 1, "001 0111 0000000000000", 0, Status::Group4BadCode},
        {"uncompressed mode", 8, 1, "0000001 111 1111", 0, Status::Group4Uncompressed},
        {"a white run past the row", 8, 1, "001 10100 " + EOFB, 0, Status::Group4RunPastRow},
        {"a black run past the row", 8, 1, "001 0111 00011 " + EOFB, 0, Status::Group4RunPastRow},
        {"make-up code past the row", 60, 1, "001 11011 " + EOFB, 0, Status::Group4RunPastRow},
        {"VR1 past the row", 8, 1, "011 " + EOFB, 0, Status::Group4RunPastRow},
        // Under a white row b1 = b2 = 8: no a1 can lie past that b2.
        {"pass to the end of the row", 8, 1, "0001 " + EOFB, 0, Status::Group4RunPastRow},
        // Row 0 changes at 2, 5; row 1: pass to 5, VL3 from b1 = 16 to 13,
        // then a pass from 13, where b1 = b2 = 16.
        {"pass after the reference row's last change", 16, 2, "001 0111 10 1  0001 0000010 0001 " + EOFB, 1,
         Status::Group4RunPastRow},
        // Row 0 black from pixel 0 (white 0, black 8); VL1 from b1 = 0
        // reaches pixel -1.
        {"VL1 before the row", 8, 2, "001 00110101 000101  010 " + EOFB, 1, Status::Group4RunPastRow},
        // Row 0 changes at 2, 5; row 1: V0 to 2, VR2 from b1 = 5 to 7, then
        // VL3 from b1 = 8 back to 5, before a0.
        {"VL3 before a0", 8, 2, "001 0111 10 1  1 000011 0000010 " + EOFB, 1, Status::Group4RunPastRow},
        {"the end of block before the last row", 8, 3, "1 1 " + EOFB, 2, Status::Group4EndsEarly},
        {"an EOL within a row", 8, 1, "001 0111 000000000001 " + EOFB, 0, Status::Group4EndsEarly},
        {"the data ends within a row", 16, 1, "001 10011", 0, Status::Group4EndsEarly},
        {"the data ends within a code", 16, 2, "1 00", 1, Status::Group4EndsEarly},
        {"no data at all", 8, 1, "", 0, Status::Group4EndsEarly},
        {"no end of block", 8, 2, "1 1", 2, Status::Group4NoEndOfBlock},
        {"half an end of block", 8, 1, "1 000000000001", 1, Status::Group4NoEndOfBlock},
        {"more rows than the picture's", 8, 1, "1 1 " + EOFB, 1, Status::Group4NoEndOfBlock},
    };
    for (const FailureCase& c : cases) {
        // A code that is bad, or reaches past its bounds, is so however many
        // bits follow it: each such case again with 64 more.
        std::vector<std::string> streams = {c.bits};
        if (c.status == Status::Group4BadCode || c.status == Status::Group4RunPastRow ||
            c.status == Status::Group4Uncompressed)
            streams.push_back(c.bits + std::string(64, '1'));
        for (const std::string& bits : streams) {
            for (Group4BitOrder order : ORDERS) {
                const Bytes data = InOrder(FromBits(bits), order);
                for (size_t pieceSize : {data.size(), size_t(1)}) {
                    SCOPED_TRACE(testing::Message() << c.name << ", " << bits.size() << " bits, "
                                                    << OrderName(order) << ", pieces of " << pieceSize);
                    const Decoded d = CoreDecode(data, PiecesOf(std::max<size_t>(pieceSize, 1), data.size()),
                                                 c.width, c.height, order);
                    ASSERT_EQ(d.fault, "");
                    EXPECT_EQ(d.status, c.status) << StatusText(d.status);
                    EXPECT_EQ(d.rows.size(), c.rowsBefore);
                }
            }
        }
    }
}

// `rows`, then `white` rows of no changes.
std::vector<Changes> RowsThen(std::vector<Changes> rows, size_t white)
{
    rows.resize(rows.size() + white);
    return rows;
}

TEST(Group4Decoder, RunsOfNoPixelsCancelAndAreCounted)
{
    const struct {
        const char* name;
        std::string bits;
        std::vector<Changes> rows;
        uint32_t emptyRuns;
    } cases[] = {
        // Horizontal white 2, black 0 (0000110111): pixels 2 on stay white.
        {"an empty second run", "001 0111 0000110111 1", {{}}, 1},
        // Row 1: V0 to 2, then VL3 from b1 = 5 to 2, a0 itself; then V0.
        {"a vertical code to a0", "001 0111 10 1  1 0000010 1", {{2, 5}, {}}, 1},
        // The row's first run may be empty: a row that starts black.
        {"a row that starts black", "001 00110101 0011 1", {{0, 5}}, 0},
        // As above with forty white rows after, so that the decoder has
        // many bits waiting at the vertical code to a0.
        {"a vertical code to a0, more rows after", "001 0111 10 1  1 0000010 1" + std::string(40, '1'),
         RowsThen({{2, 5}, {}}, 40), 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes data = FromBits(c.bits);
        std::vector<uint32_t> a(11), b(11);
        Group4Decoder decoder;
        ASSERT_EQ(StartGroup4Decoder(&decoder, 8, MSB, a.data(), b.data(), 11), Status::Ok);
        size_t at = 0;
        for (const Changes& want : c.rows) {
            size_t used = 0;
            ASSERT_EQ(DecodeGroup4Row(&decoder, data.data() + at, data.size() - at, true, &used), Status::RowReady);
            at += used;
            uint32_t count = 0;
            const uint32_t* changes = Group4DecodedRow(&decoder, &count);
            EXPECT_EQ(Changes(changes, changes + count), want);
        }
        EXPECT_EQ(decoder.emptyRuns, c.emptyRuns);
    }
}

TEST(Group4Decoder, AFailureStaysWhereItWas)
{
    // The decoder stops before the bad code: asked again, it answers the same.
    const Bytes data = FromBits("1 0000001 111");
    std::vector<uint32_t> a(11), b(11);
    Group4Decoder decoder;
    ASSERT_EQ(StartGroup4Decoder(&decoder, 8, MSB, a.data(), b.data(), 11), Status::Ok);
    size_t used = 0;
    ASSERT_EQ(DecodeGroup4Row(&decoder, data.data(), data.size(), true, &used), Status::RowReady);
    const size_t at = used;
    EXPECT_EQ(DecodeGroup4Row(&decoder, data.data() + at, data.size() - at, true, &used), Status::Group4Uncompressed);
    const size_t rest = at + used;
    EXPECT_EQ(DecodeGroup4Row(&decoder, data.data() + rest, data.size() - rest, true, &used),
              Status::Group4Uncompressed);
}

TEST(Group4Decoder, NeedInputOnlyInsideACode)
{
    // "1" is a whole row of width 8; "0000" is not yet a code.
    const Bytes data = FromBits("1 1 1 1 1 1 1 0000");  // one byte
    std::vector<uint32_t> a(11), b(11);
    Group4Decoder decoder;
    ASSERT_EQ(StartGroup4Decoder(&decoder, 8, MSB, a.data(), b.data(), 11), Status::Ok);
    size_t used = 0;
    GuardedMemory memory(1);
    const uint8_t* input = memory.CopyEndingAtGuard(data.data(), 1);
    for (int row = 0; row < 7; ++row) {
        ASSERT_EQ(DecodeGroup4Row(&decoder, input, row == 0 ? 1 : 0, false, &used), Status::RowReady) << row;
        EXPECT_EQ(used, row == 0 ? 1u : 0u);
    }
    EXPECT_EQ(DecodeGroup4Row(&decoder, input, 0, false, &used), Status::NeedInput);
    EXPECT_EQ(DecodeGroup4Row(&decoder, input, 0, true, &used), Status::Group4EndsEarly);
}

TEST(Group4Codec, LinesAndBuffersTooSmallAreRefused)
{
    std::vector<uint32_t> a(103), b(103);
    uint8_t buffer[4];
    Group4Decoder decoder;
    EXPECT_EQ(StartGroup4Decoder(&decoder, 100, MSB, a.data(), b.data(), 102), Status::BufferTooSmall);
    EXPECT_EQ(StartGroup4Decoder(&decoder, 100, MSB, a.data(), b.data(), 103), Status::Ok);
    Bytes out;
    Group4Encoder encoder;
    EXPECT_EQ(StartGroup4Encoder(&encoder, buffer, 4, 100, MSB, a.data(), b.data(), 102, {&out, AppendBytes}),
              Status::BufferTooSmall);
    EXPECT_EQ(StartGroup4Encoder(&encoder, buffer, 0, 100, MSB, a.data(), b.data(), 103, {&out, AppendBytes}),
              Status::BufferTooSmall);
    EXPECT_EQ(StartGroup4Encoder(&encoder, buffer, 4, 100, MSB, a.data(), b.data(), 103, {&out, AppendBytes}),
              Status::Ok);
}

TEST(Group4Encoder, ChangesOutOfOrderOrPastTheWidthAreRefused)
{
    std::vector<uint32_t> a(13), b(13);
    uint8_t buffer[16];
    Bytes out;
    Group4Encoder encoder;
    ASSERT_EQ(StartGroup4Encoder(&encoder, buffer, 16, 10, MSB, a.data(), b.data(), 13, {&out, AppendBytes}),
              Status::Ok);
    const Changes bad[] = {{10}, {3, 3}, {5, 2}, {0, 1, 11}};
    for (const Changes& c : bad)
        EXPECT_EQ(EncodeGroup4Changes(&encoder, c.data(), uint32_t(c.size())), Status::BadChanges);
    const Changes good = {0, 9};
    EXPECT_EQ(EncodeGroup4Changes(&encoder, good.data(), 2), Status::Ok);
    ASSERT_EQ(FinishGroup4Encoder(&encoder), Status::Ok);
    // Only the good row was coded: horizontal white 0, black 9 (000100), V0.
    EXPECT_EQ(FirstDifference(out, FromBits("001 00110101 000100 1" + EOFB)), "");
}

// A sink that keeps every hand-over and refuses from a given one on.
struct CountingSink {
    std::vector<Bytes> calls;
    size_t refuseFrom = SIZE_MAX;
    static bool Take(void* context, const uint8_t* bytes, uint32_t size)
    {
        auto* sink = static_cast<CountingSink*>(context);
        if (sink->calls.size() >= sink->refuseFrom)
            return false;
        sink->calls.emplace_back(bytes, bytes + size);
        return true;
    }
};

TEST(Group4Encoder, AnyBufferSizeGivesTheSameBytesInFullHandOvers)
{
    const PixelRows picture = RandomPicture(9, 150, 12, 3);
    const Bytes whole = CoreEncode(picture, 150, MSB);
    for (uint32_t capacity = 1; capacity <= 40; ++capacity) {
        SCOPED_TRACE(testing::Message() << "buffer of " << capacity);
        std::vector<uint32_t> a(153), b(153);
        std::vector<uint8_t> buffer(capacity);
        CountingSink sink;
        Group4Encoder encoder;
        ASSERT_EQ(StartGroup4Encoder(&encoder, buffer.data(), capacity, 150, MSB, a.data(), b.data(), 153,
                                     {&sink, CountingSink::Take}),
                  Status::Ok);
        for (const auto& row : picture)
            ASSERT_EQ(EncodeGroup4Row(&encoder, row.data()), Status::Ok);
        ASSERT_EQ(FinishGroup4Encoder(&encoder), Status::Ok);
        Bytes joined;
        for (size_t k = 0; k < sink.calls.size(); ++k) {
            if (k + 1 < sink.calls.size()) {
                EXPECT_EQ(sink.calls[k].size(), capacity);
            }
            joined.insert(joined.end(), sink.calls[k].begin(), sink.calls[k].end());
        }
        EXPECT_EQ(FirstDifference(joined, whole), "");
    }
}

TEST(Group4Encoder, ARefusingSinkStopsIt)
{
    const PixelRows picture = RandomPicture(4, 100, 10, 3);
    for (size_t refuseFrom : {0u, 1u, 3u}) {
        std::vector<uint32_t> a(103), b(103);
        uint8_t buffer[8];
        CountingSink sink;
        sink.refuseFrom = refuseFrom;
        Group4Encoder encoder;
        ASSERT_EQ(StartGroup4Encoder(&encoder, buffer, 8, 100, MSB, a.data(), b.data(), 103,
                                     {&sink, CountingSink::Take}),
                  Status::Ok);
        Status status = Status::Ok;
        size_t rows = 0;
        for (; rows < picture.size() && status == Status::Ok; ++rows)
            status = EncodeGroup4Row(&encoder, picture[rows].data());
        if (status == Status::Ok)
            status = FinishGroup4Encoder(&encoder);
        EXPECT_EQ(status, Status::SinkFailed) << "refusing from hand-over " << refuseFrom;
        EXPECT_EQ(sink.calls.size(), refuseFrom);
        // Once failed, it stays failed.
        EXPECT_EQ(EncodeGroup4Row(&encoder, picture[0].data()), Status::SinkFailed);
        EXPECT_EQ(FinishGroup4Encoder(&encoder), Status::SinkFailed);
    }
}


// Pictures for the vertical loops' shortcuts, each row given by its changes
// as a function of the row before: a run of V0 codes copies reference
// changes while they lie below the width, a vertical code whose a1 passes
// the reference change after b1 (or falls before the one before it) needs a
// search, and many of those in a row hand it to the searching loop.
using NextRow = Changes (*)(const Changes& before, uint32_t width, uint32_t y);

struct ShortcutCase {
    const char* name;
    std::vector<uint32_t> widths;
    uint32_t height;
    NextRow next;
};

// Changes every `step` pixels from `first` on.
Changes Every(uint32_t first, uint32_t step, uint32_t width)
{
    Changes c;
    for (uint32_t x = first; x < width; x += step)
        c.push_back(x);
    return c;
}

const ShortcutCase SHORTCUT_CASES[] = {
    // The same row again and again: V0 codes only, the 1 bits of one row
    // running on into the next (its V0 to the width, then its first ones),
    // runs of more than 64 codes at the wide widths.
    {"one row repeated, a change every 3 pixels", {1, 2, 4, 5, 7, 9, 31, 200, 700}, 12,
     [](const Changes&, uint32_t width, uint32_t) { return Every(1, 3, width); }},
    // Every pixel a change, each row in turn starting white and black: a V0
    // run to the last pixel, the lines' ends reached by the copying.
    {"a change at every pixel", {1, 2, 3, 4, 5, 6, 8, 11, 64, 65}, 8,
     [](const Changes&, uint32_t width, uint32_t y) { return Every(y % 2, 1, width); }},
    // V0 runs up to the reference's last change, then changes past it coded
    // against b1 at the width (VL3, VL1), then the row's end.
    {"changes past the reference's last, near the width", {12, 40, 129}, 10,
     [](const Changes&, uint32_t width, uint32_t y) {
         Changes c = Every(2, 4, width - 6);
         if (c.size() % 2 == 1)
             c.pop_back();
         if (y % 2 == 1) {
             c.push_back(width - 3);
             c.push_back(width - 1);
         }
         return c;
     }},
    // Pairs of changes two pixels apart, one pair in five moved right by 2
    // in turn: VR2 to the reference change after b1, which a search must
    // pass; then V0 runs again.
    {"a1 on the reference change after b1", {60, 301}, 16,
     [](const Changes&, uint32_t width, uint32_t y) {
         Changes c;
         for (uint32_t x = 4, k = 0; x + 12 < width; x += 10, ++k) {
             const uint32_t shift = (k + y) % 5 == 0 ? 2 : 0;
             c.push_back(x + shift);
             c.push_back(x + 2 + shift);
         }
         return c;
     }},
    // Runs of 1 to 3 pixels, each change then moved by up to a pixel
    // either way from row to row: most codes are VL1 or VR1 with another
    // reference change within a pixel or two, so each needs a search, more
    // than enough in each row for the searching loop to take over; then the
    // same row again and again, V0 codes only.
    {"busy rows shifting, then quiet ones", {97, 1000}, 24,
     [](const Changes& before, uint32_t width, uint32_t y) {
         std::mt19937 random(y);
         Changes c;
         if (y == 0) {
             for (uint32_t x = 1 + random() % 3; x < width; x += 1 + random() % 3)
                 c.push_back(x);
             return c;
         }
         if (y >= 16)
             return before;
         for (uint32_t x : before) {
             const uint32_t moved = x + random() % 3 - 1;
             if (moved < width && (c.empty() || moved > c.back()))
                 c.push_back(moved);
         }
         return c;
     }},
    // Pairs two pixels apart under blocks of two pairs: VR2 to b2 (p <=
    // a1 = q, so the reference change after b1 is no longer past a0), then a
    // V0 to the block's last change, which only a search finds as b1.
    {"a1 at q, then V0 to the change after q", {50, 243}, 12,
     [](const Changes&, uint32_t width, uint32_t y) {
         Changes c;
         for (uint32_t x = 3, k = 0; x + 12 < width; x += 12, ++k) {
             if ((k + y) % 3 == 0) {
                 c.insert(c.end(), {x + 2, x + 7});
             } else {
                 c.insert(c.end(), {x, x + 2, x + 5, x + 7});
             }
         }
         return c;
     }},
    // Rows that start black under rows that start black: a1 = b1 = 0 at
    // a0 itself, the row's first code, before a V0 run.
    {"rows starting black", {16, 100}, 6,
     [](const Changes&, uint32_t width, uint32_t) { return Every(0, 5, width); }},
};

std::vector<PixelRows> ShortcutPictures(const ShortcutCase& c)
{
    std::vector<PixelRows> pictures;
    for (uint32_t width : c.widths) {
        std::vector<Changes> rows;
        Changes before;
        for (uint32_t y = 0; y < c.height; ++y) {
            before = c.next(before, width, y);
            rows.push_back(before);
        }
        pictures.push_back(RowsOf(rows, width));
    }
    return pictures;
}

TEST(Group4Decoder, ShortcutPicturesWhateverThePieces)
{
    for (const ShortcutCase& c : SHORTCUT_CASES) {
        const std::vector<PixelRows> pictures = ShortcutPictures(c);
        for (size_t p = 0; p < pictures.size(); ++p) {
            const uint32_t width = c.widths[p];
            const PixelRows& picture = pictures[p];
            for (Group4BitOrder order : ORDERS) {
                const Bytes data = CoreEncode(picture, width, order);
                ASSERT_FALSE(data.empty()) << c.name;
                // Whole, a few bytes at a time, and cut once at every byte.
                std::vector<std::vector<size_t>> splits = {WholeData(data.size()), PiecesOf(1, data.size()),
                                                           PiecesOf(5, data.size())};
                for (size_t cut = 1; cut < data.size(); ++cut)
                    splits.push_back({cut, data.size()});
                for (const std::vector<size_t>& pieces : splits) {
                    SCOPED_TRACE(testing::Message() << c.name << ", width " << width << ", " << OrderName(order)
                                                    << ", first piece " << pieces[0] << " of " << data.size());
                    const Decoded d = CoreDecode(data, pieces, width, picture.size(), order);
                    ASSERT_EQ(d.fault, "");
                    ASSERT_EQ(d.status, Status::Ok) << StatusText(d.status);
                    ASSERT_EQ(FirstDifference(d.rows, picture), "");
                    ASSERT_EQ(d.used, data.size());
                }
            }
        }
    }
}

// The same data ending early at every byte: the rows complete before the
// end come out as they are, then the end is told (within a row, or before
// the end of block); never a wrong row.
TEST(Group4Decoder, ShortcutPicturesCutShortAtEveryByte)
{
    for (const ShortcutCase& c : SHORTCUT_CASES) {
        const std::vector<PixelRows> pictures = ShortcutPictures(c);
        for (size_t p = 0; p < pictures.size(); ++p) {
            const uint32_t width = c.widths[p];
            const PixelRows& picture = pictures[p];
            const Bytes data = CoreEncode(picture, width, MSB);
            for (size_t size = 0; size < data.size(); ++size) {
                SCOPED_TRACE(testing::Message() << c.name << ", width " << width << ", " << size << " of "
                                                << data.size() << " bytes");
                const Bytes cut(data.begin(), data.begin() + ptrdiff_t(size));
                const Decoded d = CoreDecode(cut, WholeData(cut.size()), width, picture.size(), MSB);
                ASSERT_EQ(d.fault, "");
                ASSERT_LE(d.rows.size(), picture.size());
                EXPECT_EQ(d.status, d.rows.size() == picture.size() ? Status::Group4NoEndOfBlock
                                                                    : Status::Group4EndsEarly)
                    << StatusText(d.status);
                EXPECT_EQ(FirstDifference(d.rows, PixelRows(picture.begin(), picture.begin() + ptrdiff_t(d.rows.size()))),
                          "");
            }
        }
    }
}

// Bad codes met inside the vertical loops, with 64 bits after them so that
// the loops see them: each fails as the general loop would, after the same
// rows. Row 0 of each, 20 pixels: horizontal codes for changes at 2, 4, ...
// 16 (white 2 is 0111, black 2 is 11), then V0 to the width.
TEST(Group4Decoder, BadCodesAfterRunsOfV0)
{
    const std::string row0 = "001 0111 11 001 0111 11 001 0111 11 001 0111 11  1  ";
    const FailureCase cases[] = {
        // Row 1 as row 0 (eight V0 and V0 to the width), then row 2: V0 to
        // 2 .. 16, and VR3 from b1 = 20, the width: past the row.
        {"VR3 past the width after V0 codes", 20, 3, row0 + "111111111  11111111 0000011", 2,
         Status::Group4RunPastRow},
        // Row 1: V0 to 2 .. 14, a0 = 14 and b1 = 16; VL3 to 13, before a0.
        {"VL3 before a0 after V0 codes", 20, 2, row0 + "1111111 0000010", 1, Status::Group4RunPastRow},
        // Row 1: V0 to 2 .. 8, then the uncompressed mode's extension.
        {"uncompressed mode after V0 codes", 20, 2, row0 + "1111 0000001 111", 1, Status::Group4Uncompressed},
        // Row 1: V0 to 2 .. 8, then twelve 0s that are no EOL.
        {"a bad code after V0 codes", 20, 2, row0 + "1111 000000000000 1", 1, Status::Group4BadCode},
    };
    for (const FailureCase& c : cases) {
        for (Group4BitOrder order : ORDERS) {
            const Bytes data = InOrder(FromBits(c.bits + std::string(64, '1')), order);
            for (size_t pieceSize : {data.size(), size_t(1), size_t(3)}) {
                SCOPED_TRACE(testing::Message() << c.name << ", " << OrderName(order) << ", pieces of " << pieceSize);
                const Decoded d = CoreDecode(data, PiecesOf(pieceSize, data.size()), c.width, c.height, order);
                ASSERT_EQ(d.fault, "");
                EXPECT_EQ(d.status, c.status) << StatusText(d.status);
                EXPECT_EQ(d.rows.size(), c.rowsBefore);
            }
        }
    }
}

}  // namespace

// Vertical codes where an encoder would write a pass: VR3 from b1 = x + 4 to
// x + 7, past b2 = x + 5 and the changes at x + 6 and x + 7 itself, in each
// block of 12 pixels. The decoder takes them as T.6 defines b1 (the first
// reference change past a0 of the colour opposite to a0's), so that the next
// b1 is x + 11, four changes on: in thirty blocks a row, enough for the
// searching loop to take over.
TEST(Group4Decoder, VerticalCodesPastThreeReferenceChanges)
{
    const uint32_t blocks = 30;
    const uint32_t width = 12 * blocks;
    // Row 0, block by block: white 4 (5 after the first block) and black 1,
    // white 1 and black 1, white 3 and black 1.
    std::string bits = "001 1011 010  001 000111 010  001 1000 010 ";
    for (uint32_t k = 1; k < blocks; ++k)
        bits += "001 1100 010  001 000111 010  001 1000 010 ";
    bits += "1 ";  // V0 to the width
    Changes row0, row1;
    for (uint32_t x = 0; x < width; x += 12) {
        row0.insert(row0.end(), {x + 4, x + 5, x + 6, x + 7, x + 10, x + 11});
        row1.insert(row1.end(), {x + 7, x + 11});
        bits += "0000011 1 ";  // row 1: VR3, then V0 to x + 11
    }
    bits += "1 ";  // row 1: V0 to the width
    std::vector<Changes> rows = {row0, row1};
    for (int r = 0; r < 5; ++r) {
        rows.push_back(row1);  // V0 codes only
        bits += std::string(2 * blocks + 1, '1') + " ";
    }
    bits += EOFB;
    const PixelRows picture = RowsOf(rows, width);
    for (Group4BitOrder order : ORDERS) {
        const Bytes data = InOrder(FromBits(bits), order);
        for (size_t pieceSize : {data.size(), size_t(1), size_t(7)}) {
            SCOPED_TRACE(testing::Message() << OrderName(order) << ", pieces of " << pieceSize);
            const Decoded d = CoreDecode(data, PiecesOf(pieceSize, data.size()), width, rows.size(), order);
            ASSERT_EQ(d.fault, "");
            EXPECT_EQ(d.status, Status::Ok) << StatusText(d.status);
            ASSERT_EQ(d.changes.size(), rows.size());
            for (size_t r = 0; r < rows.size(); ++r)
                EXPECT_EQ(d.changes[r], rows[r]) << "row " << r;
            EXPECT_EQ(FirstDifference(d.rows, picture), "");
        }
    }
}
