// PDF of grey, colour and palette pictures: the fixtures of those Intergraph
// data types (tests/codec/raster_fixtures.h) converted to PDF, plain and
// PDF/A, and read back by poppler (pdfimages -list for the image's kind and
// resolution, pdfimages -png for its exact samples, through pngtopam) and
// checked by qpdf and by the PDF's own structure.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/cli/pixel_samples.h"
#include "tests/codec/libtiff_group4.h"
#include "tests/codec/raster_fixtures.h"
#include "tests/support/cli_run.h"
#include "tests/support/files.h"
#include "tests/support/pdf_tools.h"

namespace {

using clitest::RunIrast;
using clitest::RunResult;
using fixtures::Spec;
using pixeltest::Expected;
using pixeltest::ReadPnm;
using pixeltest::Same;
using pixeltest::Samples;

bool HaveTools()
{
    return std::system("command -v pdfimages >/dev/null && command -v pngtopam >/dev/null && "
                       "command -v qpdf >/dev/null") == 0;
}

// Grey samples as three equal channels, as poppler gives every image of a
// colour space it does not keep grey.
Samples AsRgb(const Samples& grey)
{
    Samples rgb = grey;
    rgb.channels = 3;
    rgb.values.clear();
    for (uint64_t v : grey.values)
        rgb.values.insert(rgb.values.end(), {v, v, v});
    return rgb;
}

class PdfPixelsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!HaveTools())
            GTEST_SKIP() << "needs poppler-utils, netpbm and qpdf";
    }

    // The first image of `pdf` as pdfimages extracts it (losslessly, for
    // Flate data), read through pngtopam.
    Samples Extracted(const std::string& pdf)
    {
        const std::string stem = dir.File("image");
        EXPECT_EQ(std::system(("pdfimages -png '" + pdf + "' '" + stem + "'").c_str()), 0);
        const std::string pnm = stem + ".pnm";
        EXPECT_EQ(std::system(("pngtopam '" + stem + "-000.png' > '" + pnm + "'").c_str()), 0);
        Samples got;
        std::string error;
        EXPECT_TRUE(ReadPnm(pnm, &got, &error)) << error;
        std::remove((stem + "-000.png").c_str());
        return got;
    }

    ScratchDir dir;
};

// 8-bit grey (2, 29, tiled too) as DeviceGray, RGB (28, 27, tiled too) as
// DeviceRGB (plain) or an ICCBased sRGB space (PDF/A), a grey palette as an
// Indexed space: Flate data of every sample, the page at the resolution.
TEST_F(PdfPixelsTest, GreyColourAndPalettePagesHoldEverySample)
{
    struct Case {
        uint16_t type;
        uint32_t tileSize;
        bool colourTable;
        const char* profile;  // --pdf-profile
        const char* colour;   // pdfimages -list's colour
    };
    const Case cases[] = {
        {2, 0, false, "plain", "gray"},     {29, 0, false, "pdfa-2b", "gray"}, {29, 16, false, "plain", "gray"},
        {28, 0, false, "plain", "rgb"},     {27, 0, false, "pdfa-2b", "icc"},  {27, 16, false, "pdfa-2b", "icc"},
        {2, 0, true, "plain", "index"},     {29, 0, true, "pdfa-2b", "index"}, {10, 0, true, "plain", "index"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + (c.tileSize ? " tiled " : " ") + (c.colourTable ? "palette " : "") +
                     c.profile);
        Spec s;
        s.dataType = c.type;
        s.width = 45;
        s.height = 33;
        s.tileSize = c.tileSize;
        s.colourTable = c.colourTable;
        s.deviceResolution = -150;
        if (c.tileSize)
            s.absentTile = 1;
        WriteWholeFile(dir.File("in.cot"), fixtures::File(s));
        const std::string pdf = dir.File("out.pdf");
        std::remove(pdf.c_str());
        RunResult r = RunIrast({"convert", "--pdf-profile", c.profile, dir.File("in.cot"), pdf});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(clitest::PdfStructureProblems(pdf), "");
        EXPECT_EQ(clitest::QpdfProblems(pdf), "");

        std::vector<clitest::PdfImage> images;
        std::string error;
        ASSERT_TRUE(clitest::PdfImages(pdf, &images, &error)) << error;
        ASSERT_EQ(images.size(), 1u);
        EXPECT_EQ(images[0].colour, c.colour);
        EXPECT_EQ(images[0].bitsPerComponent, 8);
        EXPECT_EQ(images[0].encoding, "image");  // Flate
        EXPECT_EQ(images[0].xPpi, 150);
        EXPECT_EQ(images[0].yPpi, 150);

        // The colours shown: a palette's greys from its table.
        const Samples shown = Expected(s, false, 0, 0, c.colourTable);
        const Samples got = Extracted(pdf);
        EXPECT_TRUE(Same(got.channels == shown.channels ? shown : AsRgb(shown), got, "pdfimages"));
    }
}

// A document of pages of every kind, one input each: bi-level pages stay
// CCITT, the others Flate, in order.
TEST_F(PdfPixelsTest, OneDocumentHoldsPagesOfEveryKind)
{
    std::vector<std::string> args = {"convert", "--pdf-profile", "pdfa-2b", "-o", dir.File("all.pdf")};
    const uint16_t types[] = {9, 2, 28, 24, 29};
    for (size_t i = 0; i < std::size(types); ++i) {
        Spec s;
        s.dataType = types[i];
        const std::string name = dir.File("page" + std::to_string(i) + ".cot");
        WriteWholeFile(name, fixtures::File(s, fixtures::LibtiffGroup4));
        args.push_back(name);
    }
    RunResult r = RunIrast(args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(clitest::PdfStructureProblems(dir.File("all.pdf")), "");
    EXPECT_EQ(clitest::QpdfProblems(dir.File("all.pdf")), "");
    std::vector<clitest::PdfImage> images;
    std::string error;
    ASSERT_TRUE(clitest::PdfImages(dir.File("all.pdf"), &images, &error)) << error;
    ASSERT_EQ(images.size(), std::size(types));
    const char* colours[] = {"gray", "gray", "icc", "gray", "gray"};
    const char* encodings[] = {"ccitt", "image", "image", "ccitt", "image"};
    for (size_t i = 0; i < images.size(); ++i) {
        SCOPED_TRACE(types[i]);
        EXPECT_EQ(images[i].page, int(i) + 1);
        EXPECT_EQ(images[i].colour, colours[i]);
        EXPECT_EQ(images[i].encoding, encodings[i]);
        EXPECT_EQ(images[i].bitsPerComponent, types[i] == 9 || types[i] == 24 ? 1 : 8);
    }
}

// 16-bit, 32-bit and floating-point pictures are not narrowed silently: with
// --scale they become 8-bit grey pages of the scaled samples.
TEST_F(PdfPixelsTest, DeepPicturesNeedScale)
{
    Spec s;
    s.dataType = 5;
    s.width = 45;
    s.height = 33;
    WriteWholeFile(dir.File("dem.cot"), fixtures::File(s));
    RunResult refused = RunIrast({"convert", dir.File("dem.cot"), dir.File("dem.pdf")});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_NE(refused.err.find("PDF output would narrow the picture's 32-bit float samples"), std::string::npos)
        << refused.err;
    EXPECT_FALSE(FileExists(dir.File("dem.pdf")));
    RunResult r = RunIrast({"convert", "--scale=-10:5", dir.File("dem.cot"), dir.File("dem.pdf")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const Samples expected = Expected(s, true, -10, 5);
    const Samples got = Extracted(dir.File("dem.pdf"));
    EXPECT_TRUE(Same(got.channels == 1 ? expected : AsRgb(expected), got, "pdfimages"));
}

}  // namespace
