// The adaptive run-length encoder (data types 27 and 29): rows against their
// coding written out literally here, the same bytes whatever the output
// buffer's size and wherever it fills, and random rows decoded back by the
// core's decoder to the same samples, coded as the encoder promises (no count
// of 0 or -1, no three equal samples in a literal, within the stated bound).
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "core/header.h"
#include "core/raster/adaptive.h"
#include "core/raster/adaptive_encoder.h"
#include "core/status.h"

using namespace irast;

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Repeated(size_t n, uint8_t value)
{
    return Bytes(n, value);
}

Bytes Join(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

Bytes Alternating(size_t n)
{
    Bytes bytes(n);
    for (size_t k = 0; k < n; ++k)
        bytes[k] = uint8_t(k % 2);
    return bytes;
}

// Codes `rows` one after the other with one encoder, the output handed over in
// buffers of the sizes in `capacities` (the last one repeated), and returns
// every byte written; any status but Ok and BufferTooSmall fails the test.
Bytes Encode(uint16_t dataType, uint32_t width, const std::vector<Bytes>& rows, const std::vector<size_t>& capacities)
{
    AdaptiveEncoder encoder;
    EXPECT_EQ(StartAdaptiveEncoder(&encoder, dataType, width), Status::Ok);
    Bytes out;
    size_t call = 0;
    for (const Bytes& row : rows) {
        for (;;) {
            const size_t capacity = capacities[call < capacities.size() ? call : capacities.size() - 1];
            ++call;
            Bytes buffer(capacity + 1, 0xAB);  // one guard byte past the capacity
            size_t written = 99999;
            Status status = EncodeAdaptiveRow(&encoder, row.data(), buffer.data(), capacity, &written);
            EXPECT_EQ(buffer[capacity], 0xAB) << "written past the output's capacity";
            EXPECT_LE(written, capacity);
            out.insert(out.end(), buffer.begin(), buffer.begin() + std::min(written, capacity));
            if (status == Status::Ok)
                break;
            EXPECT_EQ(status, Status::BufferTooSmall);
            EXPECT_EQ(written, capacity) << "stopped before the output was full";
            if (status != Status::BufferTooSmall || call > 100000)
                return out;
        }
    }
    return out;
}

struct LiteralCase {
    const char* name;
    uint16_t dataType;
    uint32_t width;
    Bytes row;  // grey samples, or red, green, blue triples
    Bytes coded;
};

const LiteralCase LITERAL_CASES[] = {
    {"empty row", DATA_TYPE_ADAPTIVE_GREY, 0, {}, {}},
    {"one sample", DATA_TYPE_ADAPTIVE_GREY, 1, {5}, {1, 5}},
    {"two different", DATA_TYPE_ADAPTIVE_GREY, 2, {1, 2}, {2, 1, 2}},
    {"an equal pair stays literal", DATA_TYPE_ADAPTIVE_GREY, 2, {7, 7}, {2, 7, 7}},
    {"pairs inside a literal", DATA_TYPE_ADAPTIVE_GREY, 5, {1, 1, 2, 2, 3}, {5, 1, 1, 2, 2, 3}},
    {"three equal are a repeat", DATA_TYPE_ADAPTIVE_GREY, 3, {7, 7, 7}, {0xFD, 7}},
    {"literal, repeat, literal", DATA_TYPE_ADAPTIVE_GREY, 6, {1, 2, 3, 3, 3, 4}, {2, 1, 2, 0xFD, 3, 1, 4}},
    {"repeat of 128", DATA_TYPE_ADAPTIVE_GREY, 128, Repeated(128, 9), {0x80, 9}},
    {"129: the rest of one a literal", DATA_TYPE_ADAPTIVE_GREY, 129, Repeated(129, 9), {0x80, 9, 1, 9}},
    {"130: the rest of two a literal", DATA_TYPE_ADAPTIVE_GREY, 130, Repeated(130, 9), {0x80, 9, 2, 9, 9}},
    {"131: the rest of three a repeat", DATA_TYPE_ADAPTIVE_GREY, 131, Repeated(131, 9), {0x80, 9, 0xFD, 9}},
    {"a rest of one joins the literal after it", DATA_TYPE_ADAPTIVE_GREY, 131, Join({Repeated(129, 9), {1, 2}}),
     {0x80, 9, 3, 9, 1, 2}},
    {"literal of 127", DATA_TYPE_ADAPTIVE_GREY, 127, Alternating(127), Join({{127}, Alternating(127)})},
    {"literal of 128: 127 and 1", DATA_TYPE_ADAPTIVE_GREY, 128, Alternating(128),
     Join({{127}, Alternating(127), {1, 1}})},
    {"RGB: each colour row on its own", DATA_TYPE_ADAPTIVE_RGB, 2, {1, 2, 3, 1, 5, 3}, {2, 1, 1, 2, 2, 5, 2, 3, 3}},
    {"RGB: repeats do not cross colour rows", DATA_TYPE_ADAPTIVE_RGB, 3, {4, 4, 4, 4, 4, 4, 4, 4, 4},
     {0xFD, 4, 0xFD, 4, 0xFD, 4}},
    {"RGB: mixed", DATA_TYPE_ADAPTIVE_RGB, 4, {0, 10, 20, 0, 11, 20, 0, 12, 20, 1, 13, 21},
     {0xFD, 0, 1, 1, 4, 10, 11, 12, 13, 0xFD, 20, 1, 21}},
};

TEST(AdaptiveEncoder, CodesRowsAsWrittenOutHereWhateverTheOutputBuffers)
{
    for (const LiteralCase& c : LITERAL_CASES) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(c.row.size(), size_t(c.width) * (c.dataType == DATA_TYPE_ADAPTIVE_RGB ? 3 : 1));
        EXPECT_EQ(Encode(c.dataType, c.width, {c.row}, {1 << 16}), c.coded);
        // Every split of the output into two buffers, the first of 0 to all bytes.
        for (size_t first = 0; first <= c.coded.size(); ++first)
            EXPECT_EQ(Encode(c.dataType, c.width, {c.row}, {first, 1 << 16}), c.coded) << "first buffer " << first;
        // A byte at a time, and buffers of 0 between them.
        EXPECT_EQ(Encode(c.dataType, c.width, {c.row}, {1}), c.coded);
        EXPECT_EQ(Encode(c.dataType, c.width, {c.row}, {0, 1, 0, 2, 0, 3}), c.coded);
        // Two rows in a row: the second starts afresh.
        EXPECT_EQ(Encode(c.dataType, c.width, {c.row, c.row}, {3}), Join({c.coded, c.coded}));
    }
}

TEST(AdaptiveEncoder, RefusesOtherDataTypes)
{
    AdaptiveEncoder encoder;
    for (uint16_t type : {DATA_TYPE_GREY8, DATA_TYPE_RGB, DATA_TYPE_RUN_LENGTH, DATA_TYPE_TILED})
        EXPECT_EQ(StartAdaptiveEncoder(&encoder, type, 10), Status::UnknownDataType) << type;
}

// Checks the atoms of one colour row's coding of `width` samples starting at
// `*at`, as the encoder promises them.
void CheckAtoms(const Bytes& coded, size_t* at, uint32_t width)
{
    uint32_t samples = 0;
    while (samples < width) {
        ASSERT_LT(*at, coded.size());
        const uint8_t count = coded[(*at)++];
        ASSERT_NE(count, 0) << "a count of 0";
        ASSERT_NE(count, 0xFF) << "a repeat of 1";
        if (count <= 127) {
            ASSERT_LE(*at + count, coded.size());
            for (uint32_t k = 2; k < count; ++k)
                ASSERT_FALSE(coded[*at + k] == coded[*at + k - 1] && coded[*at + k] == coded[*at + k - 2])
                    << "three equal samples in a literal";
            *at += count;
            samples += count;
        } else {
            ++*at;
            samples += 256 - count;
        }
    }
    ASSERT_EQ(samples, width) << "an atom crosses the colour row";
}

TEST(AdaptiveEncoder, RandomRowsDecodeBackToTheirSamples)
{
    std::mt19937 random(19);
    std::vector<uint32_t> widths;
    for (uint32_t w = 1; w <= 300; ++w)
        widths.push_back(w);
    widths.insert(widths.end(), {1000, 4097, 70000});
    for (uint16_t type : {DATA_TYPE_ADAPTIVE_GREY, DATA_TYPE_ADAPTIVE_RGB}) {
        const uint32_t planes = type == DATA_TYPE_ADAPTIVE_RGB ? 3 : 1;
        for (uint32_t width : widths) {
            SCOPED_TRACE(testing::Message() << "type " << type << ", width " << width);
            // Rows of stretches of random lengths (long, short, single) of few or many values.
            std::vector<Bytes> rows;
            for (int r = 0; r < 3; ++r) {
                Bytes row(size_t(width) * planes);
                const uint32_t values = r == 0 ? 2 : r == 1 ? 4 : 256;
                const uint32_t longest = r == 0 ? 300 : r == 1 ? 5 : 2;
                for (size_t k = 0; k < row.size();) {
                    const uint8_t value = uint8_t(random() % values);
                    for (uint32_t n = 1 + random() % longest; n > 0 && k < row.size(); --n)
                        row[k++] = value;
                }
                rows.push_back(row);
            }
            const Bytes coded = Encode(type, width, rows, {size_t(1 + random() % 700)});
            ASSERT_EQ(coded, Encode(type, width, rows, {1 << 20})) << "the buffers' sizes changed the bytes";
            size_t at = 0;
            for (const Bytes& row : rows) {
                const size_t start = at;
                for (uint32_t p = 0; p < planes; ++p)
                    CheckAtoms(coded, &at, width);
                EXPECT_LE(at - start, AdaptivePlaneBytesMax(width) * planes);
                AdaptiveDecoder decoder;
                Bytes decoded(row.size() + 1, 0xCD);
                ASSERT_EQ(StartAdaptiveDecoder(&decoder, type, width, row.size()), Status::Ok);
                size_t used = 0;
                ASSERT_EQ(DecodeAdaptiveRow(&decoder, coded.data() + start, at - start, &used, decoded.data()),
                          Status::RowReady);
                EXPECT_EQ(used, at - start);
                EXPECT_EQ(Bytes(decoded.begin(), decoded.end() - 1), row);
            }
            EXPECT_EQ(at, coded.size());
        }
    }
}

}  // namespace
