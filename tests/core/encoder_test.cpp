// The run-length encoder: runs of random rows against the literal reference,
// bytes handed to the sink little-endian whatever the machine, whole buffers
// while rows go in and the rest at the end, rows and run buffers that end at
// a guard page, and its error exits.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "core/run_length/encoder.h"
#include "core/run_length/format.h"
#include "core/status.h"
#include "tests/core/guarded_memory.h"
#include "tests/core/random_rows.h"
#include "tests/support/reference_codec.h"

using namespace irast;

namespace {

using Bytes = std::vector<uint8_t>;

constexpr size_t NO_REFUSAL = ~size_t(0);

// The reference's runs of `rows`, one after another, as little-endian bytes.
Bytes ReferenceStream(const PixelRows& rows, uint32_t width, uint32_t startColour, std::vector<size_t>* rowEnds)
{
    Bytes bytes;
    for (const Bytes& row : rows) {
        for (uint16_t run : ReferenceEncodeRow(row.data(), int32_t(width), int32_t(startColour))) {
            bytes.push_back(uint8_t(run));
            bytes.push_back(uint8_t(run >> 8));
        }
        if (rowEnds)
            rowEnds->push_back(bytes.size());
    }
    return bytes;
}

// An encoder whose run buffer ends at a guard page, whose rows are placed
// against one, and whose sink keeps every hand-over; it checks after every
// call that the sink got whole buffers only and that handed and waiting
// entries add up to the runs so far.
class EncoderRig {
public:
    EncoderRig(uint32_t width, uint32_t startColour, uint32_t capacity, size_t refuseCall = NO_REFUSAL)
        : capacity_(capacity),
          refuseCall_(refuseCall),
          runMemory_(size_t(capacity) * 2), rowMemory_(RowBytesForWidth(width))
    {
        auto* runs = reinterpret_cast<uint16_t*>(runMemory_.EndingAtGuard(size_t(capacity) * 2));
        started = StartRunEncoder(&encoder, runs, capacity, width, startColour, RunSink{this, &EncoderRig::Take});
    }
    EncoderRig(const EncoderRig&) = delete;
    EncoderRig& operator=(const EncoderRig&) = delete;

    // Encodes `row`, copied so that it ends at a guard page, or starts at one.
    Status Encode(const Bytes& row, bool endAtGuard = true)
    {
        const uint8_t* at = endAtGuard ? rowMemory_.CopyEndingAtGuard(row.data(), row.size())
                                       : rowMemory_.CopyStartingAtGuard(row.data(), row.size());
        Status status = EncodeRunRow(&encoder, at);
        if (status == Status::Ok)
            CheckWholeBuffers(calls.size(), "EncodeRunRow");
        return status;
    }

    // The last hand-over, the one at the finish, may be shorter.
    Status Finish()
    {
        size_t before = calls.size();
        Status status = FinishRunEncoder(&encoder);
        if (status == Status::Ok) {
            CheckWholeBuffers(before, "FinishRunEncoder");
            EXPECT_LE(calls.size(), before + 1) << "FinishRunEncoder hands over once";
            if (calls.size() > before) {
                EXPECT_LE(calls.back().size(), size_t(capacity_) * 2);
            }
        }
        return status;
    }

    // Entries handed over so far plus those waiting.
    size_t Entries() const { return Handed().size() / 2 + encoder.count; }

    Bytes Handed() const
    {
        Bytes all;
        for (const Bytes& call : calls)
            all.insert(all.end(), call.begin(), call.end());
        return all;
    }

    Status started;
    RunEncoder encoder{};
    std::vector<Bytes> calls;  // the bytes of every hand-over, in order

private:
    static bool Take(void* context, const uint8_t* bytes, uint32_t size)
    {
        auto* rig = static_cast<EncoderRig*>(context);
        rig->calls.emplace_back(bytes, bytes + size);
        return rig->calls.size() - 1 != rig->refuseCall_;
    }

    void CheckWholeBuffers(size_t count, const char* after)
    {
        for (size_t i = 0; i < count; ++i)
            EXPECT_EQ(calls[i].size(), size_t(capacity_) * 2) << "hand-over " << i << ", after " << after;
        EXPECT_LE(encoder.count, capacity_) << "after " << after;
    }

    uint32_t capacity_;
    size_t refuseCall_;
    GuardedMemory runMemory_;
    GuardedMemory rowMemory_;
};

// Encodes `rows` and finishes, checking after every row that the entries so
// far are the reference's; the bytes handed over in all.
Bytes EncodeAll(const PixelRows& rows, uint32_t width, uint32_t startColour, uint32_t capacity, bool endAtGuard,
                const std::vector<size_t>& rowEnds)
{
    EncoderRig rig(width, startColour, capacity);
    EXPECT_EQ(rig.started, Status::Ok);
    for (size_t r = 0; r < rows.size(); ++r) {
        EXPECT_EQ(rig.Encode(rows[r], endAtGuard), Status::Ok) << "row " << r;
        EXPECT_EQ(rig.Entries() * 2, rowEnds[r]) << "entries after row " << r;
    }
    EXPECT_EQ(rig.Finish(), Status::Ok);
    return rig.Handed();
}

Bytes Ones(uint32_t width)
{
    return PixelsOnly(Bytes(RowBytesForWidth(width), 0xFF), width);
}

struct WorkedRow {
    const char* name;
    uint32_t width;
    uint32_t startColour;
    Bytes row;
    Bytes bytes;  // what the sink gets, written out by hand
};

TEST(EncodeRunRow, WorkedRowsGiveTheseBytes)
{
    const WorkedRow cases[] = {
        {"pixels 3 to 7", 20, 0, {0x1F, 0x00, 0x00}, {0x03, 0, 0x05, 0, 0x0C, 0}},
        {"pixels 3 to 7", 20, 1, {0x1F, 0x00, 0x00}, {0, 0, 0x03, 0, 0x05, 0, 0x0C, 0, 0, 0}},
        {"all on", 20, 0, {0xFF, 0xFF, 0xF0}, {0, 0, 0x14, 0, 0, 0}},
        {"all on", 20, 1, {0xFF, 0xFF, 0xF0}, {0x14, 0}},
        {"all off", 20, 0, {0x00, 0x00, 0x00}, {0x14, 0}},
        {"all off", 20, 1, {0x00, 0x00, 0x00}, {0, 0, 0x14, 0, 0, 0}},
        {"pixels 0 and 19", 20, 0, {0x80, 0x00, 0x10}, {0, 0, 0x01, 0, 0x12, 0, 0x01, 0, 0, 0}},
        {"pixels 0 and 19", 20, 1, {0x80, 0x00, 0x10}, {0x01, 0, 0x12, 0, 0x01, 0}},
        {"pixels 8 to 15", 20, 0, {0x00, 0xFF, 0x00}, {0x08, 0, 0x08, 0, 0x04, 0}},
        {"pixels 8 to 15", 20, 1, {0x00, 0xFF, 0x00}, {0, 0, 0x08, 0, 0x08, 0, 0x04, 0, 0, 0}},
        {"bits past the width", 20, 0, {0x1F, 0x00, 0x0F}, {0x03, 0, 0x05, 0, 0x0C, 0}},
        {"one pixel off", 1, 0, {0x7F}, {0x01, 0}},
        {"one pixel on", 1, 0, {0x80}, {0, 0, 0x01, 0, 0, 0}},
        {"nine alternating", 9, 0, {0x55, 0x7F}, {1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0}},
        {"nine alternating, on first", 9, 0, {0xAA, 0x80},
         {0, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 0, 0}},
        {"width 0", 0, 0, {}, {0, 0}},
        {"width 0", 0, 1, {}, {0, 0}},
        {"300 off", 300, 0, Bytes(38, 0x00), {0x2C, 0x01}},
        {"256 on, 44 off", 300, 0, [] { Bytes r(38, 0); std::memset(r.data(), 0xFF, 32); return r; }(),
         {0, 0, 0x00, 0x01, 0x2C, 0}},
        {"65535 on", 65535, 0, Ones(65535), {0, 0, 0xFF, 0xFF, 0, 0}},
        {"65536 off", 65536, 0, Bytes(8192, 0x00), {0xFF, 0xFF, 0, 0, 0x01, 0}},
        {"70000 on", 70000, 0, Ones(70000), {0, 0, 0xFF, 0xFF, 0, 0, 0x71, 0x11, 0, 0}},
        {"70000 on", 70000, 1, Ones(70000), {0xFF, 0xFF, 0, 0, 0x71, 0x11}},
        {"131070 off", 131070, 0, Bytes(16384, 0x00), {0xFF, 0xFF, 0, 0, 0xFF, 0xFF}},
        {"131070 on", 131070, 0, Ones(131070), {0, 0, 0xFF, 0xFF, 0, 0, 0xFF, 0xFF, 0, 0}},
        {"131071 off", 131071, 0, Bytes(16384, 0x00), {0xFF, 0xFF, 0, 0, 0xFF, 0xFF, 0, 0, 0x01, 0}},
    };
    for (const WorkedRow& c : cases) {
        SCOPED_TRACE(testing::Message() << c.name << ", width " << c.width << ", start colour " << c.startColour);
        for (bool endAtGuard : {true, false}) {
            EncoderRig rig(c.width, c.startColour, 2048);
            ASSERT_EQ(rig.started, Status::Ok);
            ASSERT_EQ(rig.Encode(c.row, endAtGuard), Status::Ok);
            EXPECT_TRUE(rig.calls.empty());
            ASSERT_EQ(rig.Finish(), Status::Ok);
            EXPECT_EQ(FirstDifference(rig.Handed(), c.bytes), "");
        }
    }
}

// Groups of widths: every width up to 330, so that rows of every length up
// to 42 bytes end at every place in a byte, a 32-pixel word and a 16-byte
// block; rows around the edges of the larger chunks a scan may take at once;
// and rows wider than one run holds.
struct WidthGroup {
    const char* name;
    std::vector<uint32_t> widths;
};

// Test names show the group's name, not its bytes.
void PrintTo(const WidthGroup& group, std::ostream* out)
{
    *out << group.name;
}

std::vector<uint32_t> WidthsFromTo(std::initializer_list<std::pair<uint32_t, uint32_t>> ranges)
{
    std::vector<uint32_t> widths;
    for (auto [first, last] : ranges)
        for (uint32_t w = first; w <= last; ++w)
            widths.push_back(w);
    return widths;
}

const WidthGroup ENCODER_WIDTHS[] = {
    {"Widths0To109", WidthsFromTo({{0, 109}})},
    {"Widths110To219", WidthsFromTo({{110, 219}})},
    {"Widths220To330", WidthsFromTo({{220, 330}})},
    {"AroundChunksOf256Bytes", WidthsFromTo({{2040, 2056}, {2168, 2184}, {4088, 4104}})},
    {"Width65535", {65535}},
    {"Width65536", {65536}},
    {"Width70000", {70000}},
    {"Width131070", {131070}},
};

// Rows enough for a few thousand pixels, at least two.
uint32_t EncoderHeight(uint32_t width)
{
    return std::clamp<uint32_t>(3000 / std::max<uint32_t>(width, 1), 2, 16);
}

class EncoderAgreesWithReference : public testing::TestWithParam<WidthGroup> {};

TEST_P(EncoderAgreesWithReference, ForRandomRowsWithGarbagePastTheWidth)
{
    const uint32_t capacities[] = {2048, 64, 100, 65, 2048};
    for (uint32_t width : GetParam().widths) {
        uint32_t seed = width * 8;
        for (size_t k = 0; k < std::size(DENSITIES); ++k) {
            const PixelRows rows =
                RandomPicture(++seed, width, EncoderHeight(width), DENSITIES[k].meanStretch, true);
            for (uint32_t startColour : {0u, 1u}) {
                std::vector<size_t> rowEnds;
                const Bytes expected = ReferenceStream(rows, width, startColour, &rowEnds);
                for (bool endAtGuard : {true, false}) {
                    SCOPED_TRACE(testing::Message() << "width " << width << ", " << DENSITIES[k].name
                                                    << ", start colour " << startColour << ", capacity "
                                                    << capacities[k]
                                                    << (endAtGuard ? ", rows end at a guard page"
                                                                   : ", rows start at a guard page"));
                    Bytes got = EncodeAll(rows, width, startColour, capacities[k], endAtGuard, rowEnds);
                    ASSERT_EQ(FirstDifference(got, expected), "");
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Widths, EncoderAgreesWithReference, testing::ValuesIn(ENCODER_WIDTHS),
                         [](const testing::TestParamInfo<WidthGroup>& info) { return info.param.name; });

TEST(RunEncoder, HandsOverWholeBuffersWhileRowsGoInAndTheRestAtFinish)
{
    // Rows of many runs and of few, so that buffers fill at every place in a row.
    const uint32_t width = 1000;
    PixelRows rows = RandomPicture(7, width, 30, 3, true);
    const PixelRows blank = RandomPicture(8, width, 30, 200000, true);
    rows.insert(rows.end(), blank.begin(), blank.end());
    const PixelRows text = RandomPicture(9, width, 30, 24, true);
    rows.insert(rows.end(), text.begin(), text.end());
    for (uint32_t capacity : {64u, 65u, 100u, 127u, 2048u, 4096u}) {
        for (uint32_t startColour : {0u, 1u}) {
            SCOPED_TRACE(testing::Message() << "capacity " << capacity << ", start colour " << startColour);
            std::vector<size_t> rowEnds;
            const Bytes expected = ReferenceStream(rows, width, startColour, &rowEnds);
            EncoderRig rig(width, startColour, capacity);
            ASSERT_EQ(rig.started, Status::Ok);
            for (size_t r = 0; r < rows.size(); ++r) {
                ASSERT_EQ(rig.Encode(rows[r]), Status::Ok);
                ASSERT_EQ(rig.Entries() * 2, rowEnds[r]) << "row " << r;
                // A full buffer goes at once or with the next entry, never later.
                EXPECT_GE(rig.calls.size(), (rowEnds[r] / 2 - 1) / capacity) << "row " << r;
            }
            const size_t waiting = rig.encoder.count;
            const size_t callsBefore = rig.calls.size();
            ASSERT_EQ(rig.Finish(), Status::Ok);
            if (waiting > 0) {
                ASSERT_EQ(rig.calls.size(), callsBefore + 1);
                EXPECT_EQ(rig.calls.back().size(), waiting * 2);
            }
            EXPECT_EQ(FirstDifference(rig.Handed(), expected), "");
        }
    }
}

TEST(RunEncoder, EveryAmountOfRoomLeftInTheBuffer)
{
    // k rows of one run each leave capacity - k entries free for the row
    // under test; whatever the room, the runs come out the same.
    const uint32_t width = 300;
    const Bytes blank(RowBytesForWidth(width), 0x00);
    std::mt19937 random(11);
    const PixelRows tested = {RandomRow(random, width, 0, true), RandomRow(random, width, 3, true), Ones(width),
                              Bytes(RowBytesForWidth(width), 0x01),
                              Bytes(RowBytesForWidth(width), 0x55)};  // a change at every pixel
    for (uint32_t capacity : {64u, 65u}) {
        for (const Bytes& row : tested) {
            for (uint32_t k = 0; k <= capacity; ++k) {
                PixelRows rows(k, blank);
                rows.push_back(row);
                rows.push_back(Ones(width));
                std::vector<size_t> rowEnds;
                const Bytes expected = ReferenceStream(rows, width, 0, &rowEnds);
                SCOPED_TRACE(testing::Message() << "capacity " << capacity << ", row " << (&row - tested.data())
                                                << ", after " << k << " entries");
                Bytes got = EncodeAll(rows, width, 0, capacity, true, rowEnds);
                ASSERT_EQ(FirstDifference(got, expected), "");
            }
        }
    }
}

TEST(RunEncoder, SplitRunsAndEmptyRowsFillTheBufferToo)
{
    // Rows whose entries come from splitting long stretches, or from rows
    // without pixels; their entry counts are prime to the capacities, so that
    // the buffer fills at every entry of such a row in turn.
    std::mt19937 random(13);
    PixelRows wide;
    for (int r = 0; r < 80; ++r) {
        Bytes row(RowBytesForWidth(70000), 0);  // x on pixels, then 70000 - x off: 0, x, 65535, 0, rest
        uint32_t x = 1 + random() % 4000;
        for (uint32_t i = 0; i < x; ++i)
            row[i / 8] |= PIXEL_MASKS[i % 8];
        wide.push_back(row);
    }
    const PixelRows empty(200, Bytes{});
    const std::pair<uint32_t, const PixelRows*> pictures[] = {{70000, &wide}, {0, &empty}};
    for (uint32_t capacity : {64u, 65u, 66u, 100u}) {
        for (uint32_t startColour : {0u, 1u}) {
            for (const auto& [width, rows] : pictures) {
                SCOPED_TRACE(testing::Message() << "width " << width << ", capacity " << capacity
                                                << ", start colour " << startColour);
                std::vector<size_t> rowEnds;
                const Bytes expected = ReferenceStream(*rows, width, startColour, &rowEnds);
                Bytes got = EncodeAll(*rows, width, startColour, capacity, true, rowEnds);
                ASSERT_EQ(FirstDifference(got, expected), "");
            }
        }
    }
}

TEST(RunEncoder, ARefusedHandOverStopsTheEncoder)
{
    const uint32_t width = 300;
    const PixelRows rows = RandomPicture(12, width, 12, 0);  // about 150 runs a row
    std::vector<size_t> rowEnds;
    const Bytes expected = ReferenceStream(rows, width, 0, &rowEnds);
    for (size_t refused : {0u, 1u, 2u}) {
        SCOPED_TRACE(testing::Message() << "hand-over " << refused << " refused");
        EncoderRig rig(width, 0, 64, refused);
        ASSERT_EQ(rig.started, Status::Ok);
        Status status = Status::Ok;
        size_t r = 0;
        while (status == Status::Ok && r < rows.size())
            status = rig.Encode(rows[r++]);
        ASSERT_EQ(status, Status::SinkFailed);
        ASSERT_LT(r, rows.size());
        ASSERT_EQ(rig.calls.size(), refused + 1);
        EXPECT_EQ(rig.encoder.count, 64u);
        Bytes handed = rig.Handed();
        EXPECT_EQ(FirstDifference(handed, Bytes(expected.begin(), expected.begin() + handed.size())), "");

        // Nothing after: neither another row nor the finish reaches the sink.
        EXPECT_EQ(rig.Encode(rows[r]), Status::SinkFailed);
        EXPECT_EQ(rig.Finish(), Status::SinkFailed);
        EXPECT_EQ(rig.calls.size(), refused + 1);
    }

    // Refused at the finish.
    EncoderRig rig(20, 0, 64, 0);
    ASSERT_EQ(rig.started, Status::Ok);
    for (int r = 0; r < 3; ++r)
        ASSERT_EQ(rig.Encode({0x1F, 0x00, 0x00}), Status::Ok);
    EXPECT_EQ(rig.Finish(), Status::SinkFailed);
    ASSERT_EQ(rig.calls.size(), 1u);
    EXPECT_EQ(rig.calls[0].size(), 18u);
    EXPECT_EQ(rig.Finish(), Status::SinkFailed);
    EXPECT_EQ(rig.Encode({0x1F, 0x00, 0x00}), Status::SinkFailed);
    EXPECT_EQ(rig.calls.size(), 1u);
}

// Little-endian bytes of runs for stretches of alternating colours, each
// longer than a run holds split into runs of MAX_RUN_LENGTH with empty runs
// of the other colour between them.
Bytes SplitStretches(std::initializer_list<uint32_t> stretches)
{
    Bytes bytes;
    auto put = [&](uint32_t run) {
        bytes.push_back(uint8_t(run));
        bytes.push_back(uint8_t(run >> 8));
    };
    for (uint32_t length : stretches) {
        for (; length > MAX_RUN_LENGTH; length -= MAX_RUN_LENGTH)
            put(MAX_RUN_LENGTH), put(0);
        put(length);
    }
    return bytes;
}

TEST(EncodeRunRow, RowsOfTheLargestWidth)
{
    // 4 billion pixels in a row buffer whose pages stay untouched (all 0)
    // but for the last.
    const uint32_t width = 0xFFFFFFFF;  // 65537 runs of 65535
    const uint32_t rowBytes = RowBytesForWidth(width);
    GuardedMemory memory(rowBytes);
    ASSERT_TRUE(memory.Ready());
    uint8_t* row = memory.EndingAtGuard(rowBytes);
    const struct {
        const char* name;
        uint8_t lastByte;  // pixels 2^32 - 8 to 2^32 - 2, and one bit past the width
        uint32_t startColour;
        Bytes bytes;
    } cases[] = {
        {"all off", 0x00, 0, SplitStretches({width})},
        {"all off, bits past the width", 0x01, 0, SplitStretches({width})},
        {"all off, start colour 1", 0x00, 1, SplitStretches({0, width, 0})},
        {"last pixel on", 0x02, 0, SplitStretches({width - 1, 1, 0})},
        {"last 7 pixels on", 0xFE, 1, SplitStretches({0, width - 7, 7})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        row[rowBytes - 1] = c.lastByte;
        Bytes handed;
        std::vector<uint16_t> runs(2048);
        RunEncoder encoder;
        RunSink sink = {&handed, [](void* context, const uint8_t* bytes, uint32_t size) {
                            auto* all = static_cast<Bytes*>(context);
                            all->insert(all->end(), bytes, bytes + size);
                            return true;
                        }};
        ASSERT_EQ(StartRunEncoder(&encoder, runs.data(), uint32_t(runs.size()), width, c.startColour, sink),
                  Status::Ok);
        ASSERT_EQ(EncodeRunRow(&encoder, row), Status::Ok);
        ASSERT_EQ(FinishRunEncoder(&encoder), Status::Ok);
        EXPECT_EQ(FirstDifference(handed, c.bytes), "");
    }
}

TEST(StartRunEncoder, RunBufferOfTheFewestEntriesOrMore)
{
    for (uint32_t capacity : {0u, 1u, 2u, 63u}) {
        EncoderRig rig(20, 0, capacity);
        EXPECT_EQ(rig.started, Status::BufferTooSmall) << capacity << " entries";
    }
    for (uint32_t capacity : {RUN_ENCODER_MIN_ENTRIES, 65u, 4096u}) {
        EncoderRig rig(20, 0, capacity);
        EXPECT_EQ(rig.started, Status::Ok) << capacity << " entries";
        EXPECT_EQ(rig.encoder.count, 0u);
        // Nothing encoded, nothing handed over.
        EXPECT_EQ(rig.Finish(), Status::Ok);
        EXPECT_EQ(rig.Handed().size(), 0u);
    }
}

}  // namespace
