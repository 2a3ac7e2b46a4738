// irast's readers and writers, each checked against an independent one: the
// Intergraph files it writes are byte for byte what a literal run-length
// encoder and libtiff's own Group 4 encoder give; the TIFFs and PNGs it writes
// read back with libtiff and libpng; inputs that need more than one read, one
// strip or one pass come out whole; TIFF orientations are undone; and damaged
// Group 4 data is a failure, never a picture.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/cli_run.h"
#include "tests/support/files.h"

using clitest::LoadsAs;
using clitest::Noise;
using clitest::Picture;
using clitest::RunIrast;
using clitest::RunResult;

namespace {

class StreamingTest : public ::testing::Test {
protected:
    ScratchDir dir;
};

TEST_F(StreamingTest, IntergraphFilesAreWhatIndependentEncodersWrite)
{
    const Picture pictures[] = {
        clitest::PatternPicture(1, 5),    clitest::PatternPicture(8, 6),   clitest::PatternPicture(37, 13),
        clitest::PatternPicture(300, 18), clitest::PatternPicture(4099, 7), Noise(640, 120, 99),
    };
    for (const Picture& picture : pictures) {
        SCOPED_TRACE(std::to_string(picture.width) + " x " + std::to_string(picture.height));
        WriteWholeFile(dir.File("in.pbm"), clitest::RawPbm(picture));
        ASSERT_EQ(RunIrast({"convert", dir.File("in.pbm"), dir.File("out.rle")}).exitCode, 0);
        ASSERT_EQ(RunIrast({"convert", dir.File("in.pbm"), dir.File("out.cit")}).exitCode, 0);
        EXPECT_EQ(ReadWholeFile(dir.File("out.rle")), clitest::RunLengthFile(picture));
        EXPECT_EQ(ReadWholeFile(dir.File("out.cit")), clitest::Group4File(picture));
    }
}

// Stretches longer than one run holds are split with runs of 0 between them,
// and load back as one stretch.
TEST_F(StreamingTest, LongRunsAreSplitAndComeBack)
{
    Picture picture;
    picture.width = 140000;
    picture.height = 3;
    picture.pixels.assign(size_t(picture.width) * 3, 0);
    for (int32_t x = 0; x < picture.width; ++x) {
        picture.pixels[size_t(picture.width) + size_t(x)] = 1;                 // row 1 all black
        picture.pixels[2 * size_t(picture.width) + size_t(x)] = x >= 70000;   // row 2 half and half
    }
    WriteWholeFile(dir.File("in.pbm"), clitest::RawPbm(picture));
    ASSERT_EQ(RunIrast({"convert", dir.File("in.pbm"), dir.File("out.rle")}).exitCode, 0);
    std::vector<uint8_t> file = ReadWholeFile(dir.File("out.rle"));
    std::vector<uint16_t> runs;
    for (size_t at = 1024; at + 1 < file.size(); at += 2)
        runs.push_back(uint16_t(file[at] | file[at + 1] << 8));
    const std::vector<uint16_t> expected = {
        65535, 0, 65535, 0, 8930,            // white
        0, 65535, 0, 65535, 0, 8930, 0,      // black, closed by a run of 0
        65535, 0, 4465, 65535, 0, 4465, 0,   // white, then black
    };
    EXPECT_EQ(runs, expected);
    EXPECT_TRUE(LoadsAs(dir.File("out.rle"), picture, dir.path));
}

// Run-length data far longer than one read, with line headers as files made
// elsewhere have them, and Group 4 data of the same picture.
TEST_F(StreamingTest, DataAreasOfManyReadsLoadWhole)
{
    Picture noise = Noise(3001, 400, 7);
    WriteWholeFile(dir.File("noise.cit"), clitest::RunLengthFile(noise, {21, true, -300, 4}));
    WriteWholeFile(dir.File("noise.tg4"), clitest::Group4File(noise));
    ASSERT_GT(ReadWholeFile(dir.File("noise.cit")).size(), 1000000u);
    EXPECT_TRUE(LoadsAs(dir.File("noise.cit"), noise, dir.path));
    EXPECT_TRUE(LoadsAs(dir.File("noise.tg4"), noise, dir.path));
}

// libtiff reports bad or missing Group 4 data as it decodes; any such report
// fails the conversion, whichever row it comes at.
TEST_F(StreamingTest, DamagedGroup4DataFailsInWords)
{
    Picture noise = Noise(200, 150, 3);
    std::vector<uint8_t> good = clitest::Group4File(noise);
    size_t data = good.size() - 1024;
    std::vector<uint8_t> flipped = good;
    for (size_t at = 1024 + data / 3; at < 1024 + data / 3 + 16; ++at)
        flipped[at] ^= 0xA5;
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        int row;  // the first row the data does not give
    };
    const Case cases[] = {
        {"cut-early.tg4", std::vector<uint8_t>(good.begin(), good.begin() + 1024 + data / 10), 14},
        {"cut-late.tg4", std::vector<uint8_t>(good.begin(), good.end() - 40), 149},
        {"flipped.tg4", flipped, 49},
        {"no-data.tg4", std::vector<uint8_t>(good.begin(), good.begin() + 1024), 0},
        {"short-header.tg4", std::vector<uint8_t>(good.begin(), good.begin() + 700), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir work;
        WriteWholeFile(work.File(c.name), c.bytes);
        RunResult r = RunIrast({"convert", work.File(c.name), work.File("out.pbm")});
        EXPECT_EQ(r.exitCode, 1);
        // As info --check says it, the row once.
        EXPECT_EQ(r.err, "irast: " + work.File(c.name) + ": fails at row " + std::to_string(c.row) +
                             " of 150: corrupt Group 4 data\n");
        EXPECT_EQ(clitest::ListDirectory(work.path), std::vector<std::string>{c.name});
    }
}

// Each of the seven passes places its pixels on its own grid; pictures whose
// sides leave some passes empty come out whole too.
TEST_F(StreamingTest, InterlacedPngsComeOutWhole)
{
    for (auto [width, height] : {std::pair{61, 47}, std::pair{1, 1}, std::pair{3, 2}, std::pair{9, 200}}) {
        SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height));
        Picture picture = clitest::PatternPicture(width, height);
        std::vector<uint8_t> greys;
        for (uint8_t pixel : picture.pixels)
            greys.push_back(pixel ? 20 : 235);
        clitest::WritePng(dir.File("in.png"), width, height, 1, 8, greys, true);
        EXPECT_TRUE(LoadsAs(dir.File("in.png"), picture, dir.path));
    }
}

// A TIFF's rows may be stored right to left or bottom up; the picture is the
// one the Orientation tag describes, for bi-level, 8-bit and 16-bit pages.
TEST_F(StreamingTest, TiffOrientationsAreUndone)
{
    Picture picture = clitest::PatternPicture(45, 150);
    auto stored = [&](bool mirrored, bool bottomUp) {
        Picture s = picture;
        for (int32_t y = 0; y < picture.height; ++y)
            for (int32_t x = 0; x < picture.width; ++x)
                s.pixels[size_t(y) * size_t(picture.width) + size_t(x)] =
                    picture.At(mirrored ? picture.width - 1 - x : x, bottomUp ? picture.height - 1 - y : y);
        return s;
    };
    struct Case {
        uint16_t orientation;
        bool mirrored;
        bool bottomUp;
    };
    const Case cases[] = {{1, false, false}, {2, true, false}, {3, true, true}, {4, false, true}};
    for (uint16_t bits : {1, 8, 16}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::to_string(bits) + " bits, orientation " + std::to_string(c.orientation));
            clitest::WriteOrientedTiff(dir.File("in.tif"), stored(c.mirrored, c.bottomUp), c.orientation, bits);
            EXPECT_TRUE(LoadsAs(dir.File("in.tif"), picture, dir.path));
        }
    }
}

// Outputs read back by the libraries of their formats: a TIFF in several
// strips by libtiff, a PNG by libpng.
TEST_F(StreamingTest, TiffAndPngOutputsReadBackWithTheirLibraries)
{
    Picture noise = Noise(9000, 2000, 11);
    WriteWholeFile(dir.File("in.pbm"), clitest::RawPbm(noise));
    ASSERT_EQ(RunIrast({"convert", dir.File("in.pbm"), dir.File("out.tif")}).exitCode, 0);
    ASSERT_EQ(RunIrast({"convert", dir.File("in.pbm"), dir.File("out.png")}).exitCode, 0);
    Picture fromTiff, fromPng;
    uint32_t strips = 0;
    std::string error;
    ASSERT_TRUE(clitest::ReadBilevelTiff(dir.File("out.tif"), &fromTiff, &strips, &error)) << error;
    EXPECT_EQ(clitest::PictureDifference(noise, fromTiff), "");
    EXPECT_GT(strips, 1u);  // a megabyte of pixels at most in each
    ASSERT_TRUE(clitest::ReadBilevelPng(dir.File("out.png"), &fromPng, &error)) << error;
    EXPECT_EQ(clitest::PictureDifference(noise, fromPng), "");
}

// A grey page of a width whose RGBA rows would not fit 32 bits in a band:
// read row by row, as bytes, and thresholded.
TEST_F(StreamingTest, WideGreyTiffConvertsRowByRow)
{
    const int32_t width = 70000000;
    std::vector<uint8_t> greys(size_t(width) * 2, 255);
    for (int32_t x = 0; x < width; x += 1000003)
        greys[size_t(x)] = 0;            // row 0: a black pixel now and then
    greys[size_t(width) + width - 1] = 10;  // row 1: the last pixel
    clitest::WriteTiff8(dir.File("wide.tif"), width, 2, 1, greys, true);
    greys.clear();
    greys.shrink_to_fit();
    RunResult r = RunIrast({"convert", dir.File("wide.tif"), dir.File("wide.rle")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::vector<uint8_t> file = ReadWholeFile(dir.File("wide.rle"));
    std::vector<uint32_t> blacks[2];
    // Runs alternate white and black from white on; a white run that reaches
    // the width ends the row.
    uint32_t row = 0, x = 0;
    bool white = true;
    for (size_t at = 1024; at + 1 < file.size() && row < 2; at += 2) {
        uint32_t run = uint32_t(file[at] | file[at + 1] << 8);
        if (!white)
            for (uint32_t k = 0; k < run; ++k)
                blacks[row].push_back(x + k);
        x += run;
        bool ended = white && x == uint32_t(width);
        white = !white;
        if (ended) {
            ++row;
            x = 0;
            white = true;
        }
    }
    ASSERT_EQ(row, 2u);
    std::vector<uint32_t> expected;
    for (uint32_t at = 0; at < uint32_t(width); at += 1000003)
        expected.push_back(at);
    EXPECT_EQ(blacks[0], expected);
    EXPECT_EQ(blacks[1], std::vector<uint32_t>{uint32_t(width) - 1});
}

}  // namespace
