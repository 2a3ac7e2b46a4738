// The encoder's runs decode to the rows it was given: the same pixels with
// start colour 0, every pixel inverted with start colour 1 (its runs of
// pixel value 1 are the file's off runs).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/run_length/decoder.h"
#include "core/run_length/encoder.h"
#include "core/run_length/format.h"
#include "core/status.h"
#include "tests/core/random_rows.h"

using namespace irast;

namespace {

using Bytes = std::vector<uint8_t>;

// The encoder's sink: `context` is the Bytes that Encode passes beside this function. It always
// reports success, so a sink failure plays no part in these tests.
bool Append(void* context, const uint8_t* bytes, uint32_t size)
{
    auto* data = static_cast<Bytes*>(context);
    data->insert(data->end(), bytes, bytes + size);
    return true;
}

Bytes Encode(const PixelRows& rows, uint32_t width, uint32_t startColour)
{
    Bytes data;
    // The encoder works in this buffer, so it has to live until FinishRunEncoder has returned.
    std::vector<uint16_t> runs(100);
    RunEncoder encoder;
    EXPECT_EQ(StartRunEncoder(&encoder, runs.data(), uint32_t(runs.size()), width, startColour, {&data, &Append}),
              Status::Ok);
    for (const Bytes& row : rows)
        EXPECT_EQ(EncodeRunRow(&encoder, row.data()), Status::Ok);
    EXPECT_EQ(FinishRunEncoder(&encoder), Status::Ok);
    return data;
}

// Decodes `height` rows from `data`, handed over in pieces of `pieceSize` bytes.
PixelRows Decode(const Bytes& data, uint32_t width, size_t height, size_t pieceSize)
{
    RunDecoder decoder;
    EXPECT_EQ(StartRunDecoder(&decoder, width, RowBytesForWidth(width), false), Status::Ok);
    Bytes row(RowBytesForWidth(width), 0);
    PixelRows rows;
    // `data[at, end)` is what the decoder may see. The min covers data shorter than one piece.
    size_t at = 0, end = std::min(pieceSize, data.size());
    while (rows.size() < height) {
        size_t used = 0;
        Status status = DecodeRunRow(&decoder, data.data() + at, end - at, &used, row.data());
        at += used;
        if (status == Status::RowReady) {
            rows.push_back(row);
            // Clears the finished row, so the next one starts from zeros as the first did and no
            // old pixels carry over.
            std::fill(row.begin(), row.end(), 0);
        } else if (status == Status::NeedInput && end < data.size()) {
            // Untaken bytes stay in the window as it grows: 12 bytes in pieces of 5 end at 5, 10
            // and 12.
            end = std::min(end + pieceSize, data.size());
        } else {
            // NeedInput with all data offered lands here too. The failure is non-fatal because
            // gtest's fatal macros cannot be used in a function returning a value; the rows so far
            // are still returned and compared.
            ADD_FAILURE() << "row " << rows.size() << ": " << StatusText(status);
            break;
        }
    }
    EXPECT_EQ(at, data.size()) << "bytes left after the last row";
    return rows;
}

class RoundTrip : public testing::TestWithParam<uint32_t> {};

TEST_P(RoundTrip, EncodedRowsDecodeToTheirPixels)
{
    const uint32_t width = GetParam();
    // Seeds depend on the width alone, so every run sees the same pictures: width 10 uses 41 for
    // the first density, then 42.
    uint32_t seed = width * 4;
    for (const Density& density : DENSITIES) {
        const PixelRows rows = RandomPicture(++seed, width, HeightForWidth(width), density.meanStretch, true);
        for (uint32_t startColour : {0u, 1u}) {
            PixelRows expected;
            for (const Bytes& row : rows)
                expected.push_back(PixelsOnly(row, width, startColour == 1));
            const Bytes data = Encode(rows, width, startColour);
            // An odd piece size splits 16-bit runs between calls: 5 bytes hold two runs and half
            // of a third.
            for (size_t pieceSize : {data.size(), size_t(5)}) {
                SCOPED_TRACE(testing::Message() << density.name << ", start colour " << startColour
                                                << ", pieces of " << pieceSize);
                // An empty string means that no difference was found.
                EXPECT_EQ(FirstDifference(Decode(data, width, rows.size(), pieceSize), expected), "");
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Widths, RoundTrip, testing::ValuesIn(EDGE_WIDTHS),
                         [](const testing::TestParamInfo<uint32_t>& info) {
                             // gtest needs unique test names of letters and digits, so EDGE_WIDTHS
                             // must not repeat a width.
                             return "Width" + std::to_string(info.param);
                         });

}  // namespace
