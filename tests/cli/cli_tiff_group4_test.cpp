// irast's TIFF writer codes its Group 4 strips with the core's T.6 coder:
// every strip is the bytes libtiff's own coder writes for the same rows
// (tiffcp re-coding the file with the same strips), and netpbm's reader
// decodes the file to the picture, over several strips and pages. Its reader
// decodes Group 4 strips with the core's decoder, libtiff taking over where
// the core refuses a strip.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/cli_run.h"
#include "tests/support/files.h"
#include "tests/support/pdf_tools.h"

using clitest::Picture;
using clitest::RunIrast;
using clitest::RunResult;

namespace {

// The raw strips of every page of a TIFF, in order; false when it cannot be read.
bool RawStrips(const std::string& path, std::vector<std::vector<std::vector<uint8_t>>>* pages, uint32_t* rows)
{
    TIFF* tiff = TIFFOpen(path.c_str(), "r");
    if (!tiff)
        return false;
    bool ok = true;
    do {
        TIFFGetFieldDefaulted(tiff, TIFFTAG_ROWSPERSTRIP, rows);
        std::vector<std::vector<uint8_t>> strips;
        for (uint32_t strip = 0; ok && strip < TIFFNumberOfStrips(tiff); ++strip) {
            std::vector<uint8_t> bytes(size_t(TIFFRawStripSize(tiff, strip)));
            ok = TIFFReadRawStrip(tiff, strip, bytes.data(), tmsize_t(bytes.size())) == tmsize_t(bytes.size());
            strips.push_back(bytes);
        }
        pages->push_back(strips);
    } while (ok && TIFFReadDirectory(tiff));
    TIFFClose(tiff);
    return ok;
}

class TiffGroup4Test : public ::testing::Test {
protected:
    ScratchDir dir;
};

TEST_F(TiffGroup4Test, StripsAreTheBytesLibtiffCodesAndNetpbmDecodesThePicture)
{
    // Rows of 500 and 251 bytes give strips of 2097 and 4177 rows: three strips, the last short.
    std::vector<Picture> pictures = {clitest::Noise(4000, 5000, 11), clitest::PatternPicture(77, 41),
                                     clitest::Noise(2001, 9000, 2)};
    for (const Picture& picture : pictures) {
        SCOPED_TRACE(std::to_string(picture.width) + " x " + std::to_string(picture.height));
        WriteWholeFile(dir.File("in.pbm"), clitest::RawPbm(picture));
        RunResult r = RunIrast({"convert", dir.File("in.pbm"), dir.File("out.tif")});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        std::vector<std::vector<std::vector<uint8_t>>> ours, theirs;
        uint32_t rows = 0, theirRows = 0;
        ASSERT_TRUE(RawStrips(dir.File("out.tif"), &ours, &rows));
        RunResult copy = clitest::RunTool(
            "tiffcp", {"-c", "g4", "-r", std::to_string(rows), dir.File("out.tif"), dir.File("libtiff.tif")});
        ASSERT_EQ(copy.exitCode, 0) << copy.err;
        ASSERT_TRUE(RawStrips(dir.File("libtiff.tif"), &theirs, &theirRows));
        EXPECT_EQ(rows, theirRows);
        ASSERT_EQ(ours.size(), 1u);
        EXPECT_EQ(ours[0].size(), (uint32_t(picture.height) + rows - 1) / rows);
        EXPECT_TRUE(ours == theirs);
        RunResult pnm = clitest::RunTool(
            "sh", {"-c", "tifftopnm '" + dir.File("out.tif") + "' > '" + dir.File("netpbm.pbm") + "'"});
        ASSERT_EQ(pnm.exitCode, 0) << pnm.err;
        EXPECT_TRUE(clitest::PbmHolds(dir.File("netpbm.pbm"), picture));
    }
}

TEST_F(TiffGroup4Test, EveryPageOfAJoinedTiffIsCodedAsLibtiffCodesIt)
{
    std::vector<Picture> pictures = {clitest::Noise(300, 20, 1), clitest::PatternPicture(1729, 9)};
    clitest::WriteBilevelTiffPages(dir.File("pages.tif"), pictures, 0, COMPRESSION_NONE);
    RunResult r = RunIrast({"convert", dir.File("pages.tif"), dir.File("out.tif")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::vector<std::vector<std::vector<uint8_t>>> ours, theirs;
    uint32_t rows = 0, theirRows = 0;
    ASSERT_TRUE(RawStrips(dir.File("out.tif"), &ours, &rows));
    ASSERT_EQ(ours.size(), pictures.size());
    for (const std::vector<std::vector<uint8_t>>& strips : ours)
        EXPECT_EQ(strips.size(), 1u);
    // Each page is one strip (its rows are fewer than a strip's): so too in the copy.
    RunResult copy = clitest::RunTool("tiffcp", {"-c", "g4", "-r", "1000000", dir.File("out.tif"),
                                                 dir.File("libtiff.tif")});
    ASSERT_EQ(copy.exitCode, 0) << copy.err;
    ASSERT_TRUE(RawStrips(dir.File("libtiff.tif"), &theirs, &theirRows));
    EXPECT_TRUE(ours == theirs);
    ASSERT_EQ(clitest::RunTool("tiffsplit", {dir.File("out.tif"), dir.File("page-")}).exitCode, 0);
    const char* pages[] = {"page-aaa.tif", "page-aab.tif"};
    for (size_t page = 0; page < pictures.size(); ++page) {
        RunResult pnm = clitest::RunTool(
            "sh", {"-c", "tifftopnm '" + dir.File(pages[page]) + "' > '" + dir.File("p.pbm") + "'"});
        ASSERT_EQ(pnm.exitCode, 0) << pnm.err;
        EXPECT_TRUE(clitest::PbmHolds(dir.File("p.pbm"), pictures[page])) << "page " << page;
    }
}

TEST_F(TiffGroup4Test, Group4StripsReadAsThePictureInEitherFillOrderAndPhotometric)
{
    Picture picture = clitest::Noise(1001, 300, 4);
    WriteWholeFile(dir.File("in.pbm"), clitest::RawPbm(picture));
    struct Case {
        std::vector<std::string> tiffcp;  // from irast's own TIFF
    };
    std::vector<Case> cases = {{{"-c", "g4", "-r", "7"}},
                               {{"-c", "g4", "-r", "64", "-f", "lsb2msb"}},
                               {{"-c", "g4", "-r", "300"}},
                               {{"-c", "g4", "-r", "33", "-f", "lsb2msb"}}};
    ASSERT_EQ(RunIrast({"convert", dir.File("in.pbm"), dir.File("irast.tif")}).exitCode, 0);
    for (const Case& c : cases) {
        std::vector<std::string> args = c.tiffcp;
        args.insert(args.end(), {dir.File("irast.tif"), dir.File("in.tif")});
        ASSERT_EQ(clitest::RunTool("tiffcp", args).exitCode, 0);
        EXPECT_TRUE(clitest::LoadsAs(dir.File("in.tif"), picture, dir.path)) << c.tiffcp[3];
    }
    // Min-is-black Group 4 (libtiff decodes it, 1 white) reads as the same picture.
    clitest::WriteBilevelTiffPages(dir.File("black.tif"), {picture}, 1, COMPRESSION_CCITTFAX4);
    EXPECT_TRUE(clitest::LoadsAs(dir.File("black.tif"), picture, dir.path));
}

// A strip damaged in its middle: the rows up to it are the picture's, and the
// file fails as libtiff reports it, naming the row.
TEST_F(TiffGroup4Test, ADamagedStripFailsWithItsRow)
{
    Picture picture = clitest::Noise(640, 96, 8);
    WriteWholeFile(dir.File("in.pbm"), clitest::RawPbm(picture));
    ASSERT_EQ(RunIrast({"convert", dir.File("in.pbm"), dir.File("irast.tif")}).exitCode, 0);
    ASSERT_EQ(clitest::RunTool("tiffcp", {"-c", "g4", "-r", "32", dir.File("irast.tif"), dir.File("in.tif")}).exitCode,
              0);
    TIFF* tiff = TIFFOpen(dir.File("in.tif").c_str(), "r");
    ASSERT_NE(tiff, nullptr);
    uint64_t offset = TIFFGetStrileOffset(tiff, 1), size = TIFFGetStrileByteCount(tiff, 1);
    TIFFClose(tiff);
    std::vector<uint8_t> bytes = ReadWholeFile(dir.File("in.tif"));
    for (uint64_t k = size / 2; k < size / 2 + 12; ++k)
        bytes[size_t(offset + k)] = 0;
    WriteWholeFile(dir.File("bad.tif"), bytes);
    RunResult r = RunIrast({"convert", dir.File("bad.tif"), dir.File("bad.pbm")});
    EXPECT_NE(r.exitCode, 0);
    EXPECT_NE(r.err.find("fails at row"), std::string::npos) << r.err;
    EXPECT_FALSE(FileExists(dir.File("bad.pbm")));
}

}  // namespace
