// The core's Group 4 codec against libtiff's, an independent coder: pictures
// that libtiff codes decode with the core to the same rows, whatever pieces
// the data comes in; the core codes every picture to the very bytes libtiff
// writes, and libtiff decodes the core's data to the same rows. Both bit
// orders, through TIFF's FillOrder. Native builds only (libtiff).
#include <gtest/gtest.h>
#include <tiffio.h>
#include <unistd.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "core/group4/lines.h"
#include "core/run_length/format.h"
#include "tests/core/group4_coding.h"
#include "tests/core/random_rows.h"

using namespace irast;
using namespace group4_test;

namespace {

void Quiet(const char*, const char*, va_list) {}

// A file of this process and test alone: tests run side by side.
std::string TempPath(const char* name)
{
    std::string test = testing::UnitTest::GetInstance()->current_test_info()->name();
    for (char& c : test)
        if (c == '/')
            c = '_';
    return testing::TempDir() + "group4_libtiff_" + std::to_string(getpid()) + "_" + test + "_" + name + ".tif";
}

uint16_t FillOrderOf(Group4BitOrder order)
{
    return order == Group4BitOrder::LeastSignificantFirst ? FILLORDER_LSB2MSB : FILLORDER_MSB2LSB;
}

void SetTags(TIFF* tiff, uint32_t width, uint32_t height, Group4BitOrder order)
{
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);  // 1 is black, as in the core's rows
    TIFFSetField(tiff, TIFFTAG_FILLORDER, FillOrderOf(order));
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, height);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
}

// libtiff's coding of the picture: the one strip's bytes as stored.
Bytes LibtiffEncode(const PixelRows& rows, uint32_t width, Group4BitOrder order)
{
    const std::string path = TempPath("encode");
    TIFF* tiff = TIFFOpen(path.c_str(), "w");
    if (!tiff)
        return {};
    SetTags(tiff, width, uint32_t(rows.size()), order);
    Bytes picture;
    for (const auto& row : rows)
        picture.insert(picture.end(), row.begin(), row.end());
    const bool written = TIFFWriteEncodedStrip(tiff, 0, picture.data(), tmsize_t(picture.size())) >= 0;
    TIFFClose(tiff);
    Bytes data;
    tiff = TIFFOpen(path.c_str(), "r");
    if (written && tiff) {
        uint64_t* sizes = nullptr;
        TIFFGetField(tiff, TIFFTAG_STRIPBYTECOUNTS, &sizes);
        data.resize(sizes[0]);
        if (TIFFReadRawStrip(tiff, 0, data.data(), tmsize_t(data.size())) != tmsize_t(data.size()))
            data.clear();
    }
    if (tiff)
        TIFFClose(tiff);
    std::remove(path.c_str());
    return data;
}

// libtiff's decoding of Group 4 data: the rows, or none when it refuses.
PixelRows LibtiffDecode(const Bytes& data, uint32_t width, uint32_t height, Group4BitOrder order)
{
    const std::string path = TempPath("decode");
    TIFF* tiff = TIFFOpen(path.c_str(), "w");
    if (!tiff)
        return {};
    SetTags(tiff, width, height, order);
    const bool written = TIFFWriteRawStrip(tiff, 0, const_cast<uint8_t*>(data.data()), tmsize_t(data.size())) >= 0;
    TIFFClose(tiff);
    PixelRows rows;
    tiff = TIFFOpen(path.c_str(), "r");
    const size_t rowBytes = RowBytesForWidth(width);
    Bytes picture(rowBytes * height);
    if (written && tiff &&
        TIFFReadEncodedStrip(tiff, 0, picture.data(), tmsize_t(picture.size())) == tmsize_t(picture.size())) {
        for (uint32_t r = 0; r < height; ++r)
            rows.emplace_back(picture.begin() + r * rowBytes, picture.begin() + (r + 1) * rowBytes);
    }
    if (tiff)
        TIFFClose(tiff);
    std::remove(path.c_str());
    return rows;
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

class Group4AgreesWithLibtiff : public testing::TestWithParam<uint32_t> {
protected:
    void SetUp() override
    {
        TIFFSetWarningHandler(Quiet);
        TIFFSetErrorHandler(Quiet);
    }
};

TEST_P(Group4AgreesWithLibtiff, SameBytesAndSameRows)
{
    const uint32_t width = GetParam();
    const uint32_t height = std::max<uint32_t>(HeightForWidth(width), 3);
    uint32_t seed = width * 8;
    for (const Density& density : DENSITIES) {
        // Pictures of random stretches, and pictures whose rows repeat with
        // small shifts, as drawings and text do, so that every mode comes up.
        PixelRows picture = RandomPicture(++seed, width, height, density.meanStretch, true);
        for (size_t r = 1; r < picture.size(); r += 2)
            picture[r] = picture[r - 1];
        for (Group4BitOrder order : {Group4BitOrder::MostSignificantFirst, Group4BitOrder::LeastSignificantFirst}) {
            SCOPED_TRACE(testing::Message() << density.name
                                            << (order == Group4BitOrder::LeastSignificantFirst ? ", LSB first" : ""));
            PixelRows expected;
            for (const auto& row : picture)
                expected.push_back(PixelsOnly(row, width));
            const Bytes theirs = LibtiffEncode(picture, width, order);
            ASSERT_FALSE(theirs.empty());
            const Bytes ours = CoreEncode(picture, width, order);
            EXPECT_EQ(FirstDifference(ours, theirs), "");
            for (const auto& pieces : {WholeData(theirs.size()), RandomPieces(seed, 7, theirs.size())}) {
                const Decoded d = CoreDecode(theirs, pieces, width, height, order);
                ASSERT_EQ(d.fault, "");
                EXPECT_EQ(d.status, Status::Ok);
                ASSERT_EQ(FirstDifference(d.rows, expected), "");
            }
            EXPECT_EQ(FirstDifference(LibtiffDecode(ours, width, height, order), expected), "");
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Widths, Group4AgreesWithLibtiff,
                         testing::Values(1, 2, 3, 7, 8, 9, 31, 32, 33, 63, 64, 65, 80, 127, 1728, 2559, 2560, 2561,
                                         2623, 2624, 2625, 5000, 5121, 70000),
                         [](const testing::TestParamInfo<uint32_t>& info) {
                             return "Width" + std::to_string(info.param);
                         });

}  // namespace
