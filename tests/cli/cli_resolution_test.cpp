// One resolution rule for every output: the input's own, else --default-dpi,
// else the 300 dpi irast assumes (for sizes on paper only); --dpi for every
// input. Across and down are kept apart wherever a format holds both, and a
// PDF page irast cannot size is refused by name. Checked with pdfinfo,
// tiffinfo and libpng, not with irast's own readers.
#include <gtest/gtest.h>

#include <unistd.h>

#include <sys/stat.h>
#include <tiffio.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/cli_run.h"
#include "tests/support/files.h"
#include "tests/support/hostile_files.h"
#include "tests/support/pdf_tools.h"

using clitest::Noise;
using clitest::Picture;
using clitest::RunIrast;
using clitest::RunResult;

namespace {

// A min-is-white Group 4 TIFF of `picture` with XResolution `x` and
// YResolution `y` in inches, as a fax machine writes them.
void WriteFaxTiff(const std::string& path, const Picture& picture, float x, float y)
{
    TIFF* tiff = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(tiff, nullptr);
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, uint32_t(picture.width));
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, uint32_t(picture.height));
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, uint16_t(1));
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, uint16_t(1));
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, uint16_t(COMPRESSION_CCITTFAX4));
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, uint16_t(PHOTOMETRIC_MINISWHITE));
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, uint32_t(picture.height));
    TIFFSetField(tiff, TIFFTAG_XRESOLUTION, x);
    TIFFSetField(tiff, TIFFTAG_YRESOLUTION, y);
    TIFFSetField(tiff, TIFFTAG_RESOLUTIONUNIT, uint16_t(RESUNIT_INCH));
    std::vector<uint8_t> row(size_t(picture.width + 7) / 8);
    for (int32_t r = 0; r < picture.height; ++r) {
        std::fill(row.begin(), row.end(), 0);
        for (int32_t c = 0; c < picture.width; ++c)
            if (picture.At(c, r))
                row[size_t(c) / 8] |= uint8_t(0x80 >> (c % 8));
        ASSERT_EQ(TIFFWriteScanline(tiff, row.data(), uint32_t(r), 0), 1);
    }
    TIFFClose(tiff);
}

// A 1-bit grey PNG of `width` x `height` white pixels with the pHYs chunk
// `x` by `y` pixels per metre.
std::vector<uint8_t> PngWithPhys(uint32_t width, uint32_t height, uint32_t x, uint32_t y)
{
    std::vector<uint8_t> raw;
    for (uint32_t r = 0; r < height; ++r) {
        raw.push_back(0);
        raw.insert(raw.end(), (width + 7) / 8, 0xFF);
    }
    std::vector<uint8_t> phys;
    clitest::PutBigEndian(&phys, x);
    clitest::PutBigEndian(&phys, y);
    phys.push_back(1);  // metres
    return clitest::PngFile(width, height, 1, 0, clitest::StoredZlib(raw), {clitest::PngChunk("pHYs", phys)});
}

class ResolutionTest : public ::testing::Test {
protected:
    ScratchDir dir;
};

// The page of each input under each option, as pdfinfo reads it, and the
// note a PDF conversion gives where irast assumed the resolution.
TEST_F(ResolutionTest, PdfPagesFollowTheOneRule)
{
    // An A4 scan at 300 dpi without a resolution, one with it, and a fax.
    Picture a4 = Noise(2480, 3508, 5);
    WriteWholeFile(dir.File("none.pbm"), clitest::RawPbm(a4));
    WriteWholeFile(dir.File("none.cit"), clitest::RunLengthFile(a4));
    clitest::WriteBilevelTiff(dir.File("given200.tif"), a4, 200);
    WriteFaxTiff(dir.File("fax.tif"), Noise(1728, 1100, 9), 204, 98);
    struct Case {
        const char* input;
        std::vector<std::string> options;
        double width, height;  // points
        bool noted;            // "gives no resolution; its page assumes 300 dpi"
    };
    const Case cases[] = {
        {"none.pbm", {}, 595.2, 841.92, true},
        {"none.cit", {}, 595.2, 841.92, true},
        {"none.pbm", {"--default-dpi", "200"}, 892.8, 1262.88, false},
        {"given200.tif", {}, 892.8, 1262.88, false},
        {"given200.tif", {"--default-dpi", "600"}, 892.8, 1262.88, false},  // it gives one
        {"given200.tif", {"--dpi", "300"}, 595.2, 841.92, false},
        {"none.pbm", {"--dpi", "150"}, 1190.4, 1683.84, false},
        // 1728 / 204 and 1100 / 98 inches, as tiff2pdf makes the page.
        {"fax.tif", {}, 1728 * 72.0 / 204, 1100 * 72.0 / 98, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.input) + " " + (c.options.empty() ? "" : c.options[0]));
        std::vector<std::string> args = {"convert"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(dir.File(c.input));
        args.push_back(dir.File("page.pdf"));
        RunResult r = RunIrast(args);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        std::string note = "irast: note: " + dir.File(c.input) + " gives no resolution; its page assumes 300 dpi";
        EXPECT_EQ(r.err.find(note) != std::string::npos, c.noted) << r.err;
        std::vector<clitest::PdfPageSize> sizes;
        std::string error;
        ASSERT_TRUE(clitest::PdfPageSizes(dir.File("page.pdf"), &sizes, &error)) << error;
        ASSERT_EQ(sizes.size(), 1u);
        EXPECT_NEAR(sizes[0].width, c.width, 0.01);
        EXPECT_NEAR(sizes[0].height, c.height, 0.01);
    }
}

// A joined PDF says once for each input that gives none that its page
// assumed the resolution, and only for those.
TEST_F(ResolutionTest, AJoinSaysWhichPagesWereAssumed)
{
    Picture picture = Noise(300, 200, 2);
    WriteWholeFile(dir.File("a.pbm"), clitest::RawPbm(picture));
    clitest::WriteBilevelTiff(dir.File("b.tif"), picture, 400);
    WriteWholeFile(dir.File("c.rle"), clitest::RunLengthFile(picture));
    RunResult r = RunIrast({"convert", "--output", dir.File("all.pdf"), dir.File("a.pbm"), dir.File("b.tif"),
                            dir.File("c.rle")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    auto count = [&](const std::string& text) {
        size_t n = 0;
        for (size_t at = r.err.find(text); at != std::string::npos; at = r.err.find(text, at + 1))
            ++n;
        return n;
    };
    EXPECT_EQ(count(dir.File("a.pbm") + " gives no resolution"), 1u) << r.err;
    EXPECT_EQ(count(dir.File("c.rle") + " gives no resolution"), 1u) << r.err;
    EXPECT_EQ(count("gives no resolution"), 2u) << r.err;
    std::vector<clitest::PdfPageSize> sizes;
    std::string error;
    ASSERT_TRUE(clitest::PdfPageSizes(dir.File("all.pdf"), &sizes, &error)) << error;
    ASSERT_EQ(sizes.size(), 3u);
    EXPECT_NEAR(sizes[0].width, 72.0, 0.01);  // 300 pixels at 300 dpi
    EXPECT_NEAR(sizes[1].width, 54.0, 0.01);  // at 400 dpi
    EXPECT_NEAR(sizes[2].width, 72.0, 0.01);
}

// Pages PDF cannot hold are refused by name, and nothing is written: one
// whose sides would be written as 0 (pHYs 2^32 - 1 pixels a metre) and one
// past 14400 points.
TEST_F(ResolutionTest, PagesPdfCannotHoldAreRefused)
{
    WriteWholeFile(dir.File("dense.png"), PngWithPhys(100, 50, 0xFFFFFFFFu, 0xFFFFFFFFu));
    WriteWholeFile(dir.File("wide.pbm"), clitest::RawPbm(Noise(300, 10, 1)));
    struct Case {
        const char* input;
        std::vector<std::string> options;
    };
    const Case cases[] = {{"dense.png", {}}, {"wide.pbm", {"--dpi", "1"}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        std::vector<std::string> args = {"convert"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(dir.File(c.input));
        args.push_back(dir.File("out.pdf"));
        RunResult r = RunIrast(args);
        EXPECT_EQ(r.exitCode, 1) << r.err;
        EXPECT_NE(r.err.find(dir.File("out.pdf") + ": its page would be "), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("at most 14400 points"), std::string::npos) << r.err;
        EXPECT_FALSE(FileExists(dir.File("out.pdf")));
    }
    // With a resolution it can hold, the same picture makes its page.
    RunResult r = RunIrast({"convert", "--dpi", "100", dir.File("dense.png"), dir.File("out.pdf")});
    EXPECT_EQ(r.exitCode, 0) << r.err;
}

// A fax's 204 x 98 dpi reaches PNG and TIFF outputs both ways; an Intergraph
// output, which holds one, refuses it by name unless --dpi says which.
TEST_F(ResolutionTest, AcrossAndDownStayApart)
{
    Picture fax = Noise(1728, 300, 4);
    WriteFaxTiff(dir.File("fax.tif"), fax, 204, 98);
    // 204 and 98 dpi are 8031.5 and 3858.3 pixels a metre.
    WriteWholeFile(dir.File("fax.png"), PngWithPhys(64, 8, 8031, 3858));
    for (const char* input : {"fax.tif", "fax.png"}) {
        SCOPED_TRACE(input);
        RunResult r = RunIrast({"convert", dir.File(input), dir.File("out.png")});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        uint32_t x = 0, y = 0;
        int unit = -1;
        ASSERT_TRUE(clitest::ReadPngPhys(dir.File("out.png"), &x, &y, &unit));
        EXPECT_EQ(unit, 1);
        EXPECT_NEAR(x * 0.0254, 204, 0.05);
        EXPECT_NEAR(y * 0.0254, 98, 0.05);

        r = RunIrast({"convert", dir.File(input), dir.File("out.tif")});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        RunResult info = clitest::RunTool("tiffinfo", {dir.File("out.tif")});
        EXPECT_NE(info.out.find("Resolution: 204, 98 pixels/inch"), std::string::npos) << info.out << info.err;

        for (const char* intergraph : {"out.rle", "out.cit"}) {
            r = RunIrast({"convert", dir.File(input), dir.File(intergraph)});
            EXPECT_EQ(r.exitCode, 1);
            EXPECT_NE(r.err.find("irast: " + dir.File(intergraph) +
                                 ": the picture's resolution is 204 x 98 dpi, and an Intergraph file holds one"),
                      std::string::npos)
                << r.err;
            EXPECT_FALSE(FileExists(dir.File(intergraph)));
            r = RunIrast({"convert", "--dpi", "200", dir.File(input), dir.File(intergraph)});
            EXPECT_EQ(r.exitCode, 0) << r.err;
            r = RunIrast({"info", "--json", dir.File(intergraph)});
            EXPECT_NE(r.out.find("\"resolution_dpi\": 200, \"resolution_dpi_y\": 200, \"resolution_given\": true"),
                      std::string::npos)
                << r.out;
            std::remove(dir.File(intergraph).c_str());
        }
    }
    RunResult r = RunIrast({"info", dir.File("fax.tif")});
    EXPECT_NE(r.out.find("  resolution:  204 x 98 dpi\n"), std::string::npos) << r.out;
    r = RunIrast({"info", "--json", dir.File("fax.tif")});
    EXPECT_NE(r.out.find("\"resolution_dpi\": 204, \"resolution_dpi_y\": 98, \"resolution_given\": true"),
              std::string::npos)
        << r.out;
}

// --default-dpi is written into the outputs of the inputs that give none,
// and only those; irast's own assumption is written into none.
TEST_F(ResolutionTest, DefaultDpiIsWrittenOnlyWhereNoneWasGiven)
{
    Picture picture = Noise(40, 30, 6);
    WriteWholeFile(dir.File("none.pbm"), clitest::RawPbm(picture));
    clitest::WriteBilevelTiff(dir.File("given.tif"), picture, 400);
    struct Case {
        const char* input;
        std::vector<std::string> options;
        float dpi;  // in the TIFF written; 0: none
    };
    const Case cases[] = {
        {"none.pbm", {}, 0},
        {"none.pbm", {"--default-dpi", "240"}, 240},
        {"given.tif", {"--default-dpi", "240"}, 400},
        {"given.tif", {"--dpi", "240"}, 240},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.input) + " " + (c.options.empty() ? "" : c.options[0]));
        std::vector<std::string> args = {"convert"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(dir.File(c.input));
        args.push_back(dir.File("out.tif"));
        RunResult r = RunIrast(args);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        RunResult dump = clitest::RunTool("tiffdump", {dir.File("out.tif")});
        ASSERT_EQ(dump.exitCode, 0) << dump.err;
        bool tagged = dump.out.find("XResolution (282)") != std::string::npos;
        EXPECT_EQ(tagged, c.dpi > 0) << dump.out;
        clitest::TiffFacts facts;
        ASSERT_TRUE(clitest::ReadTiffFacts(dir.File("out.tif"), &facts));
        EXPECT_EQ(facts.xResolution, c.dpi);
        EXPECT_EQ(facts.yResolution, c.dpi);
    }
    RunResult r = RunIrast({"convert", "--default-dpi", "0", dir.File("none.pbm"), dir.File("out.tif")});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find("irast: --default-dpi takes a whole number of dots per inch from 1 to 32768"),
              std::string::npos)
        << r.err;
}

// The report gives the resolution used for each input and where it came from.
TEST_F(ResolutionTest, TheReportGivesTheResolutionUsed)
{
    Picture picture = Noise(40, 30, 6);
    std::string in = dir.File("in");
    ASSERT_EQ(mkdir(in.c_str(), 0777), 0);
    WriteWholeFile(dir.File("in/none.pbm"), clitest::RawPbm(picture));
    WriteFaxTiff(dir.File("in/fax.tif"), picture, 204, 98);
    struct Case {
        std::vector<std::string> options;
        const char* none;  // the report's resolution keys for none.pbm
        const char* fax;
    };
    const Case cases[] = {
        {{},
         "\"resolution_dpi\": 300, \"resolution_dpi_y\": 300, \"resolution_given\": false, "
         "\"resolution_from\": \"assumed\"",
         "\"resolution_dpi\": 204, \"resolution_dpi_y\": 98, \"resolution_given\": true, "
         "\"resolution_from\": \"file\""},
        {{"--default-dpi", "150"},
         "\"resolution_dpi\": 150, \"resolution_dpi_y\": 150, \"resolution_given\": false, "
         "\"resolution_from\": \"--default-dpi\"",
         "\"resolution_dpi\": 204, \"resolution_dpi_y\": 98, \"resolution_given\": true, "
         "\"resolution_from\": \"file\""},
        {{"--dpi", "100"},
         "\"resolution_dpi\": 100, \"resolution_dpi_y\": 100, \"resolution_given\": false, "
         "\"resolution_from\": \"--dpi\"",
         "\"resolution_dpi\": 100, \"resolution_dpi_y\": 100, \"resolution_given\": false, "
         "\"resolution_from\": \"--dpi\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options.empty() ? "" : c.options[0]);
        std::vector<std::string> args = {"convert", "-r", "--to", "pdf", "--out-dir", dir.File("out"), "--report",
                                         dir.File("report.json")};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(in);
        unlink(dir.File("report.json").c_str());  // a report is appended to: each case starts a new one
        RunResult r = RunIrast(args);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        std::vector<std::string> lines = clitest::Lines(clitest::Text(ReadWholeFile(dir.File("report.json"))));
        ASSERT_EQ(lines.size(), 2u);
        for (const std::string& line : lines) {
            bool fax = line.find("fax.tif") != std::string::npos;
            EXPECT_NE(line.find(fax ? c.fax : c.none), std::string::npos) << line;
        }
    }
}

}  // namespace
