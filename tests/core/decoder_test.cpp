// The run-length decoder: random pictures coded by the literal reference
// decode to their rows whatever pieces the data comes in; the resumable
// interface keeps its promises (whole values taken, a row's end, an odd byte
// left over); every error exit; and nothing written past the width's bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "core/run_length/decoder.h"
#include "core/run_length/format.h"
#include "core/status.h"
#include "tests/core/guarded_memory.h"
#include "tests/core/random_rows.h"
#include "tests/support/reference_codec.h"

using namespace irast;

namespace {

using Bytes = std::vector<uint8_t>;

// Row-buffer bytes past RowBytesForWidth(width): the decoder never writes them.
constexpr uint8_t CANARY = 0xA5;

// Values of a data area, as its little-endian bytes.
Bytes Values(std::initializer_list<uint32_t> values)
{
    Bytes bytes;
    for (uint32_t v : values) {
        bytes.push_back(uint8_t(v));
        bytes.push_back(uint8_t(v >> 8));
    }
    return bytes;
}

// Ends of the pieces a data area of `size` bytes is handed over in.
std::vector<size_t> PiecesOf(size_t pieceSize, size_t size)
{
    std::vector<size_t> ends;
    for (size_t end = pieceSize; end < size; end += pieceSize)
        ends.push_back(end);
    ends.push_back(size);
    return ends;
}

std::vector<size_t> RandomPieces(uint32_t seed, size_t largest, size_t size)
{
    std::mt19937 random(seed);
    std::vector<size_t> ends;
    for (size_t end = 1 + random() % largest; end < size; end += 1 + random() % largest)
        ends.push_back(end);
    ends.push_back(size);
    return ends;
}

// What the row buffer holds when a row begins: 0s (a caller that clears
// it), the row before (one that leaves it as it was delivered; a pattern
// before the first row), or 1s. The decoder sets every byte of the width's.
enum class Between { Zeros, Stale, Ones };

struct Decoded {
    PixelRows rows;     // the complete rows, RowBytesForWidth(width) bytes each
    Status status = Status::Ok;  // the last answer
    size_t used = 0;    // bytes taken in all
    Bytes partial;      // the row buffer's first RowBytesForWidth(width) bytes after an error
    std::string fault;  // a broken promise of the interface; empty when none
};

// Decodes a data area handed over piece by piece, the way a reader with a
// small input buffer does: each call gets the bytes left from the last piece
// and the new piece, copied against a guard page. The row buffer has
// `rowBytes` bytes, against a guard page too; those past
// RowBytesForWidth(width) hold a canary.
class PieceDecoder {
public:
    PieceDecoder(const Bytes& data, std::vector<size_t> pieceEnds, uint32_t width, uint32_t rowBytes,
                 bool scannable, size_t height, Between between = Between::Zeros)
        : data_(data),
          ends_(std::move(pieceEnds)),
          height_(height),
          written_(RowBytesForWidth(width)),
          rowBytes_(rowBytes),
          input_(data.size()),
          rowMemory_(rowBytes),
          between_(between)
    {
        if (!input_.Ready() || !rowMemory_.Ready()) {
            Fail("no guarded memory");
            return;
        }
        row_ = rowMemory_.EndingAtGuard(rowBytes);
        std::memset(row_, between == Between::Zeros ? 0x00 : between == Between::Ones ? 0xFF : 0x5A, written_);
        std::memset(row_ + written_, CANARY, rowBytes - written_);
        result_.status = StartRunDecoder(&decoder_, width, rowBytes, scannable);
        if (result_.status != Status::Ok)
            Fail(std::string("StartRunDecoder: ") + StatusText(result_.status));
    }

    // Hands over the next piece and decodes until it needs more; false once
    // decoding has ended (every row, an error, or no piece left).
    bool Step()
    {
        if (done_ || next_ == ends_.size())
            return Stop();
        size_t available = ends_[next_++];
        for (;;) {
            size_t length = available - result_.used;
            const uint8_t* input = input_.CopyEndingAtGuard(data_.data() + result_.used, length);
            size_t used = ~size_t(0);
            result_.status = DecodeRunRow(&decoder_, input, length, &used, row_);
            if (used > length || used % 2 != 0)
                return Fail("took " + std::to_string(used) + " of " + std::to_string(length) + " bytes");
            result_.used += used;
            for (size_t i = written_; i < rowBytes_; ++i)
                if (row_[i] != CANARY)
                    return Fail("wrote row byte " + std::to_string(i) + ", past the width's bytes");
            if (result_.status == Status::RowReady) {
                result_.rows.emplace_back(row_, row_ + written_);
                if (between_ != Between::Stale)
                    std::memset(row_, between_ == Between::Ones ? 0xFF : 0x00, written_);
                if (result_.rows.size() == height_)
                    return Stop();
            } else if (result_.status == Status::NeedInput) {
                if (length - used >= 2)
                    return Fail("NeedInput with " + std::to_string(length - used) + " bytes left");
                return true;
            } else {
                result_.partial.assign(row_, row_ + written_);
                return Stop();
            }
        }
    }

    const Decoded& Result() const { return result_; }

private:
    bool Stop()
    {
        done_ = true;
        return false;
    }
    bool Fail(const std::string& fault)
    {
        result_.fault = fault;
        return Stop();
    }

    const Bytes& data_;
    std::vector<size_t> ends_;
    size_t next_ = 0;
    size_t height_;
    uint32_t written_;
    uint32_t rowBytes_;
    GuardedMemory input_;
    GuardedMemory rowMemory_;
    uint8_t* row_ = nullptr;
    Between between_;
    RunDecoder decoder_{};
    Decoded result_;
    bool done_ = false;
};

Decoded Decode(const Bytes& data, std::vector<size_t> pieceEnds, uint32_t width, uint32_t rowBytes,
               bool scannable, size_t height, Between between = Between::Zeros)
{
    PieceDecoder decoder(data, std::move(pieceEnds), width, rowBytes, scannable, height, between);
    while (decoder.Step()) {
    }
    return decoder.Result();
}

struct Plan {
    const char* name;
    std::function<std::vector<size_t>(size_t size)> pieces;
    uint32_t extraRowBytes;  // row buffer bytes past the width's
    Between between;         // what the row buffer holds as a row begins
};

const Plan PLANS[] = {
    {"whole", [](size_t n) { return std::vector<size_t>{n}; }, 0, Between::Stale},
    {"1-byte pieces", [](size_t n) { return PiecesOf(1, n); }, 1, Between::Zeros},
    {"2-byte pieces", [](size_t n) { return PiecesOf(2, n); }, 0, Between::Ones},
    {"3-byte pieces", [](size_t n) { return PiecesOf(3, n); }, 17, Between::Stale},
    {"7-byte pieces", [](size_t n) { return PiecesOf(7, n); }, 0, Between::Zeros},
    {"65-byte pieces", [](size_t n) { return PiecesOf(65, n); }, 40, Between::Stale},
    {"random pieces up to 9", [](size_t n) { return RandomPieces(uint32_t(n), 9, n); }, 1, Between::Ones},
    {"random pieces up to 999", [](size_t n) { return RandomPieces(uint32_t(n) + 1, 999, n); }, 3, Between::Stale},
};

class DecoderAgreesWithReference : public testing::TestWithParam<uint32_t> {};

TEST_P(DecoderAgreesWithReference, WhateverPiecesTheDataComesIn)
{
    const uint32_t width = GetParam();
    const uint32_t height = HeightForWidth(width);
    uint32_t seed = width * 16;
    for (const Density& density : DENSITIES) {
        const PixelRows picture = RandomPicture(++seed, width, height, density.meanStretch);
        for (bool lineHeaders : {false, true}) {
            for (uint32_t splitSeed : {0u, seed}) {
                const Bytes data = ReferenceEncodeRuns(picture, int32_t(width), {lineHeaders, splitSeed});
                for (const Plan& plan : PLANS) {
                    SCOPED_TRACE(testing::Message() << density.name << (lineHeaders ? ", line headers" : "")
                                                    << (splitSeed ? ", split runs" : "") << ", " << plan.name);
                    Decoded d = Decode(data, plan.pieces(data.size()), width,
                                       RowBytesForWidth(width) + plan.extraRowBytes, lineHeaders, height,
                                       plan.between);
                    ASSERT_EQ(d.fault, "");
                    EXPECT_EQ(d.status, Status::RowReady);
                    EXPECT_EQ(d.used, data.size());
                    ASSERT_EQ(FirstDifference(d.rows, picture), "");
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Widths, DecoderAgreesWithReference, testing::ValuesIn(EDGE_WIDTHS),
                         [](const testing::TestParamInfo<uint32_t>& info) {
                             return "Width" + std::to_string(info.param);
                         });

TEST(DecodeRunRow, AgreesWithReferenceAtEveryNarrowWidth)
{
    // Rows of every length up to 42 bytes, so that long on runs end at every
    // place in a byte, a word and a 16-byte block, near the row's end too.
    for (uint32_t width = 0; width <= 330; ++width) {
        for (uint32_t meanStretch : {0u, 40u}) {
            const PixelRows picture = RandomPicture(width + meanStretch, width, 4, meanStretch);
            const bool lineHeaders = width % 2 == 1;
            const Bytes data = ReferenceEncodeRuns(picture, int32_t(width), {lineHeaders, 0});
            for (size_t pieceSize : {data.size(), size_t(3)}) {
                Decoded d = Decode(data, PiecesOf(pieceSize, data.size()), width, RowBytesForWidth(width),
                                   lineHeaders, picture.size());
                ASSERT_EQ(d.fault, "") << "width " << width;
                ASSERT_EQ(FirstDifference(d.rows, picture), "") << "width " << width << ", mean stretch "
                                                                 << meanStretch << ", pieces of " << pieceSize;
            }
        }
    }
}

TEST(DecodeRunRow, EveryTwoAndThreePieceSplitOfASmallPicture)
{
    const uint32_t width = 33;
    const PixelRows picture = RandomPicture(33, width, 3, 3);
    for (bool lineHeaders : {false, true}) {
        const Bytes data = ReferenceEncodeRuns(picture, int32_t(width), {lineHeaders, 9});
        for (size_t first = 0; first <= data.size(); ++first) {
            for (size_t second = first; second <= data.size(); ++second) {
                Decoded d = Decode(data, {first, second, data.size()}, width, RowBytesForWidth(width),
                                   lineHeaders, picture.size());
                ASSERT_EQ(d.fault, "") << "pieces end at " << first << ", " << second;
                ASSERT_EQ(FirstDifference(d.rows, picture), "") << "pieces end at " << first << ", " << second;
            }
        }
    }
}

TEST(DecodeRunRow, RunsOfEveryLengthFromEveryBitPlace)
{
    // Rows of runs a (off), b (on), c (off), d (on) and the rest off: every
    // start of a run within its byte and its 16-byte block, short and long.
    const uint32_t width = 256;
    Bytes data;
    int32_t height = 0;
    for (uint32_t a = 0; a < 20; ++a)
        for (uint32_t b = 0; b < 40; ++b)
            for (uint32_t c : {0, 1, 7, 8, 9, 15, 16, 17, 31, 100})
                for (uint32_t d : {0, 1, 2, 7, 8, 9, 16, 17, 33, 64}) {
                    Bytes row = Values({a, b, c, d, width - a - b - c - d});
                    data.insert(data.end(), row.begin(), row.end());
                    ++height;
                }
    PixelRows expected;
    ASSERT_EQ(ReferenceDecodeRuns(data, int32_t(width), height, RowBytesForWidth(width), false, &expected), 1);
    Decoded got = Decode(data, PiecesOf(509, data.size()), width, RowBytesForWidth(width) + 16, false,
                         size_t(height));
    ASSERT_EQ(got.fault, "");
    EXPECT_EQ(FirstDifference(got.rows, expected), "");
}

TEST(DecodeRunRow, LongOnRunsOfEveryLengthAroundTheUnrolledFill)
{
    // On runs from 31 to 2200 pixels starting at several bit places of a
    // word, in rows wide enough for the unchecked stores: the fill of whole
    // words changes from clamped blocks to a loop near 1024 pixels, and every
    // length across that change must set exactly its own bits.
    const uint32_t width = 4096;
    Bytes data;
    int32_t height = 0;
    for (uint32_t a : {0, 1, 31, 32, 45})
        for (uint32_t b = 31; b <= 2200; b += (b > 900 && b < 1200) || b < 100 ? 1 : 37) {
            Bytes row = Values({a, b, 3, 5, width - a - b - 8});
            data.insert(data.end(), row.begin(), row.end());
            ++height;
        }
    PixelRows expected;
    ASSERT_EQ(ReferenceDecodeRuns(data, int32_t(width), height, RowBytesForWidth(width), false, &expected), 1);
    Decoded got = Decode(data, PiecesOf(4093, data.size()), width, RowBytesForWidth(width), false, size_t(height));
    ASSERT_EQ(got.fault, "");
    EXPECT_EQ(FirstDifference(got.rows, expected), "");
}

// Rows of a dense map: long on runs with short off holes, where the decoder
// turns the row past its place to 1s and paints the off runs instead; now and
// then a long off stretch, where it turns back to 0s, and a row of a drawing
// (short on runs on long off runs) between the maps, where the last row's
// choice no longer holds. Values of whole rows, each ending in an off run.
Bytes MapRows(uint32_t seed, uint32_t width, uint32_t height, bool lineHeaders)
{
    std::mt19937 random(seed);
    Bytes data;
    for (uint32_t y = 0; y < height; ++y) {
        if (lineHeaders) {
            const Bytes header = Values({0x5900, 0xFFFF, y, 0xFFFE});
            data.insert(data.end(), header.begin(), header.end());
        }
        const bool drawing = y % 5 == 3;
        std::vector<uint32_t> runs;
        uint32_t left = width;
        for (bool on = false; left > 0; on = !on) {
            uint32_t n;
            if (drawing)
                n = on ? 1 + random() % 4 : 20 + random() % 300;
            else if (on)
                n = 40 + random() % 1200;
            else
                n = random() % 23 == 0 ? 300 + random() % 2000 : random() % 20;
            n = std::min(n, left);
            runs.push_back(n);
            left -= n;
        }
        if (runs.size() % 2 == 0)
            runs.push_back(0);  // the row ends in an off run
        for (uint32_t v : runs) {
            data.push_back(uint8_t(v));
            data.push_back(uint8_t(v >> 8));
        }
    }
    return data;
}

TEST(DecodeRunRow, RowsOfMapsWhateverPiecesTheDataComesIn)
{
    for (uint32_t width : {300u, 4096u, 8200u, 20011u}) {
        const uint32_t height = 12;
        for (bool lineHeaders : {false, true}) {
            const Bytes data = MapRows(width, width, height, lineHeaders);
            PixelRows expected;
            ASSERT_EQ(ReferenceDecodeRuns(data, int32_t(width), int32_t(height), RowBytesForWidth(width),
                                          lineHeaders, &expected),
                      1);
            for (const Plan& plan : PLANS) {
                SCOPED_TRACE(testing::Message() << "width " << width << (lineHeaders ? ", line headers" : "") << ", "
                                                << plan.name);
                Decoded d = Decode(data, plan.pieces(data.size()), width, RowBytesForWidth(width) + plan.extraRowBytes,
                                   lineHeaders, height, plan.between);
                ASSERT_EQ(d.fault, "");
                EXPECT_EQ(d.status, Status::RowReady);
                EXPECT_EQ(d.used, data.size());
                ASSERT_EQ(FirstDifference(d.rows, expected), "");
            }
        }
    }
}

TEST(DecodeRunRow, EveryByteOfARowIsSetWhateverTheBufferHeld)
{
    // A row after one of 1s or of a map (decoded on 1s) in a buffer the
    // caller left as it was or filled with 1s: no bit of the row before, nor
    // of the pad bits past the width in its last byte, may stay set; nor may
    // a row on 1s leave any behind when the next one is a drawing's.
    const struct {
        const char* name;
        uint32_t width;
        std::vector<std::vector<uint32_t>> rows;  // runs of each row, from an off run
    } cases[] = {
        {"all on, then all off", 61, {{0, 61, 0}, {61}}},
        {"all on, then one pixel on at the end", 1000, {{0, 1000, 0}, {999, 1, 0}}},
        {"a map row, then a drawing row", 4100,
         {{3, 900, 5, 1200, 2, 1990, 0}, {100, 2, 3000, 1, 997}, {4100}}},
        {"map rows to the width, then empty rows", 8200,
         {{0, 3000, 7, 2000, 4, 3189, 0}, {9, 4000, 11, 4180, 0}, {8200}, {8200}}},
        {"a single pixel wide", 1, {{0, 1, 0}, {1}, {0, 1, 0}}},
        {"pad bits in the last byte", 203, {{0, 203, 0}, {2, 201, 0}, {200, 3, 0}, {203}}},
    };
    for (const auto& c : cases) {
        for (bool lineHeaders : {false, true}) {
            Bytes data;
            for (const auto& runs : c.rows) {
                if (lineHeaders) {
                    const Bytes header = Values({0x5900, 0xFFFF, 0, 0xFFFE});
                    data.insert(data.end(), header.begin(), header.end());
                }
                for (uint32_t v : runs) {
                    data.push_back(uint8_t(v));
                    data.push_back(uint8_t(v >> 8));
                }
            }
            PixelRows expected;
            ASSERT_EQ(ReferenceDecodeRuns(data, int32_t(c.width), int32_t(c.rows.size()), RowBytesForWidth(c.width),
                                          lineHeaders, &expected),
                      1)
                << c.name;
            for (Between between : {Between::Stale, Between::Ones}) {
                for (size_t pieceSize : {data.size(), size_t(2), size_t(5)}) {
                    SCOPED_TRACE(testing::Message() << c.name << (lineHeaders ? ", line headers" : "")
                                                    << (between == Between::Ones ? ", 1s" : ", the row before")
                                                    << ", pieces of " << pieceSize);
                    Decoded d = Decode(data, PiecesOf(pieceSize, data.size()), c.width, RowBytesForWidth(c.width),
                                       lineHeaders, c.rows.size(), between);
                    ASSERT_EQ(d.fault, "");
                    EXPECT_EQ(d.status, Status::RowReady);
                    EXPECT_EQ(FirstDifference(d.rows, expected), "");
                }
            }
        }
    }
}

TEST(DecodeRunRow, RowSoFarAfterEveryPieceOfAMap)
{
    // Between calls the row buffer holds the pixels decoded so far and 0s
    // after them, whichever background the decoder painted on meanwhile: a
    // caller may look at it, and the next call reads it back.
    const uint32_t width = 8200;
    const Bytes data = MapRows(7, width, 6, false);
    PixelRows expected;
    ASSERT_EQ(ReferenceDecodeRuns(data, int32_t(width), 6, RowBytesForWidth(width), false, &expected), 1);
    for (size_t pieceSize : {size_t(2), size_t(6), size_t(38)}) {
        SCOPED_TRACE(testing::Message() << "pieces of " << pieceSize);
        RunDecoder decoder;
        ASSERT_EQ(StartRunDecoder(&decoder, width, RowBytesForWidth(width), false), Status::Ok);
        Bytes row(RowBytesForWidth(width), 0);
        size_t rows = 0, at = 0;
        while (rows < expected.size() && at < data.size()) {
            size_t used = 0;
            const size_t length = std::min(pieceSize, data.size() - at);
            const Status status = DecodeRunRow(&decoder, data.data() + at, length, &used, row.data());
            at += used;
            if (status == Status::RowReady) {
                ASSERT_EQ(FirstDifference(row, expected[rows]), "") << "row " << rows;
                std::fill(row.begin(), row.end(), 0);
                ++rows;
                continue;
            }
            ASSERT_EQ(status, Status::NeedInput);
            Bytes soFar = expected[rows];
            for (uint32_t x = decoder.position; x < width; ++x)
                soFar[x / 8] &= uint8_t(~PIXEL_MASKS[x % 8]);
            ASSERT_EQ(FirstDifference(row, soFar), "") << "row " << rows << " at pixel " << decoder.position;
        }
        EXPECT_EQ(rows, expected.size());
    }
}

TEST(DecodeRunRow, RecordMadeAnewForEveryCall)
{
    // A caller that keeps the place in its own fields and makes a record of
    // them for every call (the choice of background is not among them) gets
    // the same rows.
    const uint32_t width = 8200;
    const Bytes data = MapRows(11, width, 10, true);
    PixelRows expected;
    ASSERT_EQ(ReferenceDecodeRuns(data, int32_t(width), 10, RowBytesForWidth(width), true, &expected), 1);
    RunDecoder kept;
    ASSERT_EQ(StartRunDecoder(&kept, width, RowBytesForWidth(width), true), Status::Ok);
    Bytes row(RowBytesForWidth(width), 0);
    PixelRows got;
    for (size_t at = 0; at < data.size() && got.size() < expected.size();) {
        RunDecoder decoder;
        decoder.width = kept.width;
        decoder.rowBytes = kept.rowBytes;
        decoder.position = kept.position;
        decoder.lineState = kept.lineState;
        decoder.colour = kept.colour;
        decoder.scannable = kept.scannable;
        size_t used = 0;
        const Status status =
            DecodeRunRow(&decoder, data.data() + at, std::min<size_t>(2048, data.size() - at), &used, row.data());
        at += used;
        kept = decoder;
        if (status == Status::RowReady) {
            got.push_back(row);
            std::fill(row.begin(), row.end(), 0);
        } else {
            ASSERT_EQ(status, Status::NeedInput);
        }
    }
    EXPECT_EQ(FirstDifference(got, expected), "");
}

TEST(DecodeRunRow, LongOffRunsOfEveryLengthAmongLongOnRuns)
{
    // Two on runs that cover whole words turn the row past the place to 1s;
    // then an off run from 31 to 2200 pixels from several bit places of a
    // word is painted on them, its whole words by the same clamped blocks
    // and loop as long on runs on 0s; then the rest of the row.
    const uint32_t width = 8192;
    Bytes data;
    int32_t height = 0;
    for (uint32_t a : {0, 1, 31, 32, 45})
        for (uint32_t b = 31; b <= 2200; b += (b > 900 && b < 1200) || b < 100 ? 1 : 37) {
            const uint32_t used = a + 400 + 2 + 400 + 3 + 400 + b + 3 + 5 + 400;
            Bytes row = Values({a, 400, 2, 400, 3, 400, b, 3, 5, 400, width - used});
            data.insert(data.end(), row.begin(), row.end());
            ++height;
        }
    PixelRows expected;
    ASSERT_EQ(ReferenceDecodeRuns(data, int32_t(width), height, RowBytesForWidth(width), false, &expected), 1);
    Decoded got = Decode(data, PiecesOf(4093, data.size()), width, RowBytesForWidth(width), false, size_t(height));
    ASSERT_EQ(got.fault, "");
    EXPECT_EQ(FirstDifference(got.rows, expected), "");
}

TEST(RunDecoder, HoldsItsWholePlaceInItsRecord)
{
    // Two decodings, piece by piece in turn: nothing of one leaks into the other.
    const PixelRows wide = RandomPicture(1, 129, 12, 3);
    const PixelRows narrow = RandomPicture(2, 31, 40, 2);
    const Bytes wideData = ReferenceEncodeRuns(wide, 129, {true, 3});
    const Bytes narrowData = ReferenceEncodeRuns(narrow, 31, {false, 0});
    PieceDecoder first(wideData, PiecesOf(3, wideData.size()), 129, 17, true, wide.size());
    PieceDecoder second(narrowData, PiecesOf(5, narrowData.size()), 31, 4, false, narrow.size());
    bool firstGoes = true, secondGoes = true;
    while (firstGoes || secondGoes) {
        firstGoes = firstGoes && first.Step();
        secondGoes = secondGoes && second.Step();
    }
    ASSERT_EQ(first.Result().fault, "");
    ASSERT_EQ(second.Result().fault, "");
    EXPECT_EQ(FirstDifference(first.Result().rows, wide), "");
    EXPECT_EQ(FirstDifference(second.Result().rows, narrow), "");
}

TEST(DecodeRunRow, RowReadyRightAfterTheRowsLastRun)
{
    const struct {
        Bytes values;
        Bytes row;
    } rows[] = {
        {Values({3, 5, 12}), {0x1F, 0x00, 0x00}},
        {Values({0, 20, 0}), {0xFF, 0xFF, 0xF0}},
        {Values({20}), {0x00, 0x00, 0x00}},
        {Values({0, 1, 18, 1, 0}), {0x80, 0x00, 0x10}},
        {Values({8, 8, 4}), {0x00, 0xFF, 0x00}},
        {Values({3, 0, 17}), {0x00, 0x00, 0x00}},  // a zero-length on run joins two off runs
    };
    for (bool lineHeaders : {false, true}) {
        Bytes data;
        for (const auto& r : rows) {
            if (lineHeaders) {
                Bytes header = Values({0x5900, 0xFFFF, uint32_t(&r - rows), 0xFFFE});
                data.insert(data.end(), header.begin(), header.end());
            }
            data.insert(data.end(), r.values.begin(), r.values.end());
        }
        const Bytes after = Values({0xFFFF, 21});  // after the last row: never examined
        data.insert(data.end(), after.begin(), after.end());

        RunDecoder decoder;
        ASSERT_EQ(StartRunDecoder(&decoder, 20, 4, lineHeaders), Status::Ok);
        uint8_t row[4] = {0, 0, 0, CANARY};
        size_t at = 0;
        for (const auto& r : rows) {
            SCOPED_TRACE(testing::Message() << "row " << (&r - rows) << (lineHeaders ? ", line headers" : ""));
            size_t used = 0;
            ASSERT_EQ(DecodeRunRow(&decoder, data.data() + at, data.size() - at, &used, row), Status::RowReady);
            EXPECT_EQ(used, r.values.size() + (lineHeaders ? 8 : 0));
            EXPECT_EQ(Bytes(row, row + 3), r.row);
            EXPECT_EQ(row[3], CANARY);
            at += used;
            std::memset(row, 0, 3);
        }
        EXPECT_EQ(data.size() - at, after.size());
    }
}

struct Step {
    size_t offset;  // of the bytes handed over, in the data area
    size_t length;
    Status status;
    size_t used;
    Bytes row;  // the row buffer afterwards
};

void RunSteps(const Bytes& data, bool scannable, const std::vector<Step>& steps)
{
    RunDecoder decoder;
    ASSERT_EQ(StartRunDecoder(&decoder, 20, 3, scannable), Status::Ok);
    uint8_t row[3] = {};
    for (const Step& s : steps) {
        SCOPED_TRACE(testing::Message() << "bytes " << s.offset << " to " << s.offset + s.length);
        GuardedMemory input(s.length);
        size_t used = 99;
        Status status = DecodeRunRow(&decoder, input.CopyEndingAtGuard(data.data() + s.offset, s.length),
                                     s.length, &used, row);
        EXPECT_EQ(status, s.status);
        EXPECT_EQ(used, s.used);
        EXPECT_EQ(Bytes(row, row + 3), s.row);
        if (status == Status::RowReady)
            std::memset(row, 0, sizeof row);
    }
}

TEST(DecodeRunRow, NeedInputTakesWholeValuesOnly)
{
    const Bytes runs = Values({3, 5, 12, 20});
    RunSteps(runs, false,
             {
                 {0, 0, Status::NeedInput, 0, {0, 0, 0}},
                 {0, 1, Status::NeedInput, 0, {0, 0, 0}},  // an odd byte is left
                 {0, 3, Status::NeedInput, 2, {0, 0, 0}},
                 {2, 3, Status::NeedInput, 2, {0x1F, 0, 0}},  // the on run, then an odd byte
                 {4, 3, Status::RowReady, 2, {0x1F, 0, 0}},   // the row's end before an odd byte
                 {6, 1, Status::NeedInput, 0, {0, 0, 0}},
                 {6, 2, Status::RowReady, 2, {0, 0, 0}},
             });
    const Bytes headed = Values({0x5900, 0xFFFF, 0, 0xFFFE, 20, 0x5900, 0xFFFF, 1, 0xFFFE, 0, 20, 0});
    RunSteps(headed, true,
             {
                 {0, 1, Status::NeedInput, 0, {0, 0, 0}},
                 {0, 3, Status::NeedInput, 2, {0, 0, 0}},  // inside the line header
                 {2, 5, Status::NeedInput, 4, {0, 0, 0}},
                 {6, 1, Status::NeedInput, 0, {0, 0, 0}},
                 {6, 2, Status::NeedInput, 2, {0, 0, 0}},  // the line header's last word
                 {8, 2, Status::RowReady, 2, {0, 0, 0}},
                 {10, 8, Status::NeedInput, 8, {0, 0, 0}},  // exactly the next line header
                 {18, 6, Status::RowReady, 6, {0xFF, 0xFF, 0xF0}},
             });
}

struct PastCase {
    const char* name;
    uint32_t width;
    bool scannable;
    Bytes data;
    size_t rowsBefore;  // rows complete before the run past the width
    Bytes partial;      // the row so far
};

Bytes FirstPixelsOn(uint32_t width, uint32_t on)
{
    Bytes row(RowBytesForWidth(width), 0);
    for (uint32_t x = 0; x < on; ++x)
        row[x / 8] |= PIXEL_MASKS[x % 8];
    return row;
}

// A row with the pixels of the given stretches [from, to) on.
Bytes PixelsOnIn(uint32_t width, std::initializer_list<std::pair<uint32_t, uint32_t>> stretches)
{
    Bytes row(RowBytesForWidth(width), 0);
    for (const auto& [from, to] : stretches)
        for (uint32_t x = from; x < to; ++x)
            row[x / 8] |= PIXEL_MASKS[x % 8];
    return row;
}

TEST(DecodeRunRow, RunPastTheWidthKeepsTheRowSoFar)
{
    const PastCase cases[] = {
        {"first run", 20, false, Values({21}), 0, {0, 0, 0}},
        {"off run after an on run", 20, false, Values({3, 5, 13}), 0, {0x1F, 0, 0}},
        {"on run", 20, false, Values({3, 18}), 0, {0, 0, 0}},
        {"on run at an earlier byte", 20, false, Values({0, 4, 4, 13}), 0, {0xF0, 0, 0}},
        {"closing run after an on run to the width", 20, false, Values({0, 20, 3}), 0, {0xFF, 0xFF, 0xF0}},
        {"in the second row", 20, false, Values({20, 0, 4, 17}), 1, {0xF0, 0, 0}},
        {"after a line header of large words", 20, true, Values({0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 5, 16}), 0,
         {0, 0, 0}},
        {"width 0", 0, false, Values({0, 0, 1}), 2, {}},
        {"long off stretch", 70000, false, Values({65535, 0, 4466}), 0, FirstPixelsOn(70000, 0)},
        {"long on stretch", 65536, false, Values({0, 65535, 0, 2}), 0, FirstPixelsOn(65536, 65535)},
        {"largest run", 65534, false, Values({0, 65535}), 0, FirstPixelsOn(65534, 0)},
        {"off run after long on runs", 1000, false, Values({0, 300, 2, 300, 1, 300, 8000}), 0,
         PixelsOnIn(1000, {{0, 300}, {302, 602}, {603, 903}})},
        {"on run after long on runs", 1000, false, Values({0, 300, 2, 300, 1, 300, 7, 91}), 0,
         PixelsOnIn(1000, {{0, 300}, {302, 602}, {603, 903}})},
    };
    for (const PastCase& c : cases) {
        for (size_t pieceSize : {c.data.size(), size_t(1), size_t(3)}) {
            SCOPED_TRACE(testing::Message() << c.name << ", pieces of " << pieceSize);
            Decoded d = Decode(c.data, PiecesOf(pieceSize, c.data.size()), c.width,
                               RowBytesForWidth(c.width) + 1, c.scannable, 100);
            ASSERT_EQ(d.fault, "");
            EXPECT_EQ(d.status, Status::RunPastWidth);
            EXPECT_EQ(d.rows.size(), c.rowsBefore);
            EXPECT_EQ(FirstDifference(PixelRows{d.partial}, PixelRows{c.partial}), "");
        }
    }
}

TEST(DecodeRunRow, RowsOfTheLargestWidths)
{
    // The record holds the decoder's whole place, so a place deep into a row
    // this wide is set in it rather than reached by decoding 4 billion pixels:
    // everything before it off, an on run last. The row buffer's pages stay
    // unused but for the last few.
    const struct {
        uint32_t toEnd;  // pixels from the place to the row's end
        Bytes values;
        Status status;
        uint32_t onToEnd;  // the last pixels of the row that are on, after it
    } cases[] = {
        {70000, Values({65535, 65535}), Status::RunPastWidth, 0},
        {70000, Values({65535, 0, 4466}), Status::RunPastWidth, 0},
        {70000, Values({65535, 0, 4465}), Status::RowReady, 0},
        {131070, Values({65535, 65535, 0}), Status::RowReady, 65535},
        {131070, Values({65535, 65535, 1}), Status::RunPastWidth, 65535},  // the row so far stays
        {65540, Values({5, 65535, 0}), Status::RowReady, 65535},
        {100, Values({50, 50, 0}), Status::RowReady, 50},
        {100, Values({50, 51}), Status::RunPastWidth, 0},
        {1, Values({0, 1, 0}), Status::RowReady, 1},
        {1, Values({0, 2}), Status::RunPastWidth, 0},
        {1, Values({0, 65535}), Status::RunPastWidth, 0},
    };
    for (uint32_t width : {0xFFFFFFFFu, 0xFFFF0003u}) {
        const uint32_t rowBytes = RowBytesForWidth(width);
        GuardedMemory memory(rowBytes);
        ASSERT_TRUE(memory.Ready());
        uint8_t* row = memory.EndingAtGuard(rowBytes);
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << "width " << width << ", from " << c.toEnd << " pixels before the end");
            RunDecoder decoder;
            ASSERT_EQ(StartRunDecoder(&decoder, width, rowBytes, false), Status::Ok);
            decoder.position = width - c.toEnd;
            size_t used = 0;
            EXPECT_EQ(DecodeRunRow(&decoder, c.values.data(), c.values.size(), &used, row), c.status);
            // The row's last bytes: those the case may touch and some before.
            const uint32_t windowStart = (width - c.toEnd) / 8 - 64;
            Bytes got(row + windowStart, row + rowBytes);
            Bytes want(got.size(), 0);
            for (uint32_t x = width - c.onToEnd; x < width; ++x)
                want[x / 8 - windowStart] |= PIXEL_MASKS[x % 8];
            EXPECT_EQ(FirstDifference(got, want), "");
            std::memset(row + windowStart, 0, rowBytes - windowStart);
        }
    }
}

TEST(StartRunDecoder, RowBufferMustHoldTheWidth)
{
    const struct {
        uint32_t width;
        uint32_t rowBytes;
        Status expected;
    } cases[] = {
        {0, 0, Status::Ok},
        {1, 0, Status::RowTooNarrow},
        {1, 1, Status::Ok},
        {8, 1, Status::Ok},
        {9, 1, Status::RowTooNarrow},
        {9, 2, Status::Ok},
        {20, 2, Status::RowTooNarrow},
        {20, 3, Status::Ok},
        {20, 1000, Status::Ok},
        {70000, 8749, Status::RowTooNarrow},
        {70000, 8750, Status::Ok},
        {0xFFFFFFF8, 0x1FFFFFFF, Status::Ok},
        {0xFFFFFFF9, 0x1FFFFFFF, Status::RowTooNarrow},
        {0xFFFFFFFF, 0x1FFFFFFF, Status::RowTooNarrow},
        {0xFFFFFFFF, 0x20000000, Status::Ok},
        {0xFFFFFFFF, 0xFFFFFFFF, Status::Ok},
    };
    for (const auto& c : cases) {
        for (bool scannable : {false, true}) {
            RunDecoder decoder;
            EXPECT_EQ(StartRunDecoder(&decoder, c.width, c.rowBytes, scannable), c.expected)
                << "width " << c.width << ", row buffer " << c.rowBytes;
        }
    }
}

TEST(DecodeRunRow, WidthChangedBetweenCalls)
{
    RunDecoder decoder;
    size_t used = 99;
    const Bytes offOn = Values({3, 5});
    const Bytes off8 = Values({8});

    // Raised past the row buffer, inside a row: refused, nothing taken or written.
    uint8_t row[3] = {0, 0, CANARY};
    ASSERT_EQ(StartRunDecoder(&decoder, 16, 2, false), Status::Ok);
    ASSERT_EQ(DecodeRunRow(&decoder, offOn.data(), offOn.size(), &used, row), Status::NeedInput);
    decoder.width = 17;
    EXPECT_EQ(DecodeRunRow(&decoder, off8.data(), off8.size(), &used, row), Status::RowTooNarrow);
    EXPECT_EQ(used, 0u);
    EXPECT_EQ(Bytes(row, row + 3), (Bytes{0x1F, 0x00, CANARY}));

    // Raised past the row buffer between rows.
    ASSERT_EQ(StartRunDecoder(&decoder, 16, 2, false), Status::Ok);
    decoder.width = 17;
    EXPECT_EQ(DecodeRunRow(&decoder, off8.data(), off8.size(), &used, row), Status::RowTooNarrow);

    // Lowered below the pixels already decoded.
    uint8_t wide[3] = {};
    ASSERT_EQ(StartRunDecoder(&decoder, 20, 3, false), Status::Ok);
    const Bytes twelve = Values({3, 5, 4});
    ASSERT_EQ(DecodeRunRow(&decoder, twelve.data(), twelve.size(), &used, wide), Status::NeedInput);
    decoder.width = 11;
    EXPECT_EQ(DecodeRunRow(&decoder, off8.data(), off8.size(), &used, wide), Status::RowTooNarrow);
    EXPECT_EQ(used, 0u);

    // Changed within the row buffer, inside a row and between rows: the new width counts.
    uint8_t buffer[3] = {};
    ASSERT_EQ(StartRunDecoder(&decoder, 16, 3, false), Status::Ok);
    ASSERT_EQ(DecodeRunRow(&decoder, offOn.data(), offOn.size(), &used, buffer), Status::NeedInput);
    decoder.width = 20;
    const Bytes rest = Values({12});
    ASSERT_EQ(DecodeRunRow(&decoder, rest.data(), rest.size(), &used, buffer), Status::RowReady);
    EXPECT_EQ(Bytes(buffer, buffer + 3), (Bytes{0x1F, 0x00, 0x00}));

    std::memset(buffer, 0, sizeof buffer);
    decoder.width = 24;
    const Bytes full24 = Values({0, 24, 0});
    ASSERT_EQ(DecodeRunRow(&decoder, full24.data(), full24.size(), &used, buffer), Status::RowReady);
    EXPECT_EQ(Bytes(buffer, buffer + 3), (Bytes{0xFF, 0xFF, 0xFF}));

    buffer[0] = 0;
    buffer[1] = buffer[2] = CANARY;  // past the new width's one byte
    decoder.width = 8;
    const Bytes full8 = Values({0, 8, 0});
    ASSERT_EQ(DecodeRunRow(&decoder, full8.data(), full8.size(), &used, buffer), Status::RowReady);
    EXPECT_EQ(Bytes(buffer, buffer + 3), (Bytes{0xFF, CANARY, CANARY}));
}

}  // namespace
