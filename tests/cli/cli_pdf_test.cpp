// PDF output, read back by poppler's tools: pages at the picture's physical
// size, the image a 1-bit CCITT Group 4 stream that renders back to the exact
// pixels, several pictures joined in order, and failures that leave no PDF.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <cmath>
#include <string>
#include <vector>

#include "tests/support/cli_run.h"
#include "tests/support/files.h"
#include "tests/support/pdf_tools.h"

using clitest::Noise;
using clitest::Picture;
using clitest::RunIrast;
using clitest::RunResult;

namespace {

// Renders every page at four device pixels a pixel (see RenderPdfPage),
// monochrome and grey, and compares each with its picture.
::testing::AssertionResult PagesShow(const std::string& pdf, const std::vector<Picture>& pictures)
{
    for (size_t i = 0; i < pictures.size(); ++i) {
        for (bool grey : {false, true}) {
            Picture shown;
            std::string error;
            if (!clitest::RenderPdfPage(pdf, int(i + 1), pictures[i].width, pictures[i].height, 4, grey, &shown,
                                        &error))
                return ::testing::AssertionFailure() << "page " << i + 1 << ": " << error;
            std::string difference = clitest::PictureDifference(pictures[i], shown);
            if (!difference.empty())
                return ::testing::AssertionFailure()
                       << "page " << i + 1 << (grey ? " (grey)" : " (mono)") << ": " << difference;
        }
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult PagesMeasure(const std::string& pdf, const std::vector<std::pair<double, double>>& sizes)
{
    std::vector<clitest::PdfPageSize> pages;
    std::string error;
    if (!clitest::PdfPageSizes(pdf, &pages, &error))
        return ::testing::AssertionFailure() << error;
    if (pages.size() != sizes.size())
        return ::testing::AssertionFailure() << pages.size() << " pages, expected " << sizes.size();
    for (size_t i = 0; i < sizes.size(); ++i) {
        // pdfinfo prints two decimals.
        if (std::fabs(pages[i].width - sizes[i].first) > 0.006 || std::fabs(pages[i].height - sizes[i].second) > 0.006)
            return ::testing::AssertionFailure() << "page " << i + 1 << " is " << pages[i].width << " x "
                                                 << pages[i].height << " pts, expected " << sizes[i].first << " x "
                                                 << sizes[i].second;
    }
    return ::testing::AssertionSuccess();
}

class PdfTest : public ::testing::Test {
protected:
    ScratchDir dir;
};

// Each input kind, each way it gives a resolution (or none), and --dpi: the
// page is the picture's physical size, its one image the picture itself.
TEST_F(PdfTest, APageIsThePictureAtItsPhysicalSize)
{
    Picture pattern = clitest::PatternPicture(37, 13);
    Picture noise = Noise(300, 18, 7);
    clitest::WriteBilevelPng(dir.File("p200.png"), pattern, 200);
    clitest::WriteBilevelTiff(dir.File("t400.tif"), noise, 400);
    WriteWholeFile(dir.File("rle300.rle"), clitest::RunLengthFile(pattern, {21, true, -300, 4}));
    WriteWholeFile(dir.File("rle-micrometres.rle"), clitest::RunLengthFile(pattern, {2, false, 254, 4}));  // 100 dpi
    WriteWholeFile(dir.File("g4-600.cit"), clitest::Group4File(noise, -600));
    WriteWholeFile(dir.File("g4-none.cit"), clitest::Group4File(pattern));
    WriteWholeFile(dir.File("none.pbm"), clitest::RawPbm(noise));
    WriteWholeFile(dir.File("one.pbm"), clitest::RawPbm(clitest::PictureFromRows({"#"})));
    struct Case {
        const char* input;
        std::vector<std::string> options;
        Picture picture;
        int dpi;  // as the page shows it
        bool assumed;
    };
    const Case cases[] = {
        {"p200.png", {}, pattern, 200, false},
        {"t400.tif", {}, noise, 400, false},
        {"rle300.rle", {}, pattern, 300, false},
        {"rle-micrometres.rle", {}, pattern, 100, false},
        // Pages under 3 points a side are no PDF/A pages: those are plain PDF.
        {"g4-600.cit", {"--pdf-profile", "plain"}, noise, 600, false},
        {"g4-none.cit", {}, pattern, 300, true},
        {"none.pbm", {}, noise, 300, true},
        {"one.pbm", {"--pdf-profile", "plain"}, clitest::PictureFromRows({"#"}), 300, true},
        {"none.pbm", {"--dpi", "150"}, noise, 150, false},
        {"p200.png", {"--dpi=600", "--pdf-profile=plain"}, pattern, 600, false},  // --dpi overrides a given resolution too
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.input) + (c.options.empty() ? "" : " " + c.options[0]));
        std::vector<std::string> args = {"convert"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.insert(args.end(), {dir.File(c.input), dir.File("out.pdf")});
        RunResult r = RunIrast(args);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.assumed ? "irast: note: " + dir.File(c.input) +
                                         " gives no resolution; its page assumes 300 dpi (--default-dpi N sets one)\n"
                                   : "");
        EXPECT_EQ(clitest::PdfStructureProblems(dir.File("out.pdf")), "");
        EXPECT_TRUE(PagesMeasure(dir.File("out.pdf"), {{c.picture.width * 72.0 / c.dpi, c.picture.height * 72.0 / c.dpi}}));
        std::vector<clitest::PdfImage> images;
        std::string error;
        ASSERT_TRUE(clitest::PdfImages(dir.File("out.pdf"), &images, &error)) << error;
        ASSERT_EQ(images.size(), 1u);
        EXPECT_EQ(images[0].page, 1);
        EXPECT_EQ(images[0].width, c.picture.width);
        EXPECT_EQ(images[0].height, c.picture.height);
        EXPECT_EQ(images[0].encoding, "ccitt");
        EXPECT_EQ(images[0].bitsPerComponent, 1);
        EXPECT_EQ(images[0].colour, "gray");
        EXPECT_EQ(images[0].xPpi, c.dpi);
        EXPECT_EQ(images[0].yPpi, c.dpi);
        EXPECT_TRUE(PagesShow(dir.File("out.pdf"), {c.picture}));
    }
    // -q keeps the note to itself.
    RunResult quiet = RunIrast({"convert", "-q", dir.File("none.pbm"), dir.File("quiet.pdf")});
    EXPECT_EQ(quiet.exitCode, 0) << quiet.err;
    EXPECT_EQ(quiet.err, "");
}

// Black stays black and white white whatever the rows hold at their ends, for
// narrow and wide pictures, and a picture whose Group 4 data is megabytes
// long (handed on in many pieces) keeps its stream length right.
TEST_F(PdfTest, PixelsComeBackExactly)
{
    const Picture pictures[] = {
        clitest::PatternPicture(1, 7),
        clitest::PatternPicture(8, 6),
        clitest::PatternPicture(9, 12),
        clitest::PictureFromRows({"########", "........", "#......#"}),
        Noise(257, 129, 3),
        Noise(2000, 3000, 11),
    };
    for (const Picture& picture : pictures) {
        SCOPED_TRACE(std::to_string(picture.width) + " x " + std::to_string(picture.height));
        WriteWholeFile(dir.File("in.rle"), clitest::RunLengthFile(picture, {2, false, -300, 4}));
        // A page under 3 points (1/24 inch) a side is no PDF/A page: plain PDF.
        bool tiny = picture.width < 13 || picture.height < 13;
        RunResult r = RunIrast({"convert", "--pdf-profile", tiny ? "plain" : "pdfa-2b", dir.File("in.rle"),
                                dir.File("out.pdf")});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(clitest::PdfStructureProblems(dir.File("out.pdf")), "");
        // A large page is checked in mono only, which is enough to see every pixel.
        if (picture.width > 1000) {
            Picture shown;
            std::string error;
            ASSERT_TRUE(clitest::RenderPdfPage(dir.File("out.pdf"), 1, picture.width, picture.height, 4, false, &shown,
                                               &error))
                << error;
            EXPECT_EQ(clitest::PictureDifference(picture, shown), "");
            EXPECT_GT(ReadWholeFile(dir.File("out.pdf")).size(), size_t(1) << 20);
        } else {
            EXPECT_TRUE(PagesShow(dir.File("out.pdf"), {picture}));
        }
    }
}

// A 300 dpi A4 page costs about as much as its Group 4 data: the plain PDF
// around it is a few hundred bytes; PDF/A adds its XMP packet (about 1 KB)
// and the output intent's ICC profile.
TEST_F(PdfTest, AnA4PageCostsItsGroup4Data)
{
    Picture page = clitest::PatternPicture(2480, 3508);
    WriteWholeFile(dir.File("page.cit"), clitest::Group4File(page, -300));
    size_t profile = ReadWholeFile("/usr/share/color/icc/Gray.icc").size();
    for (const char* pdfProfile : {"plain", "pdfa-2b"}) {
        SCOPED_TRACE(pdfProfile);
        RunResult r = RunIrast({"convert", "--pdf-profile", pdfProfile, dir.File("page.cit"), dir.File("page.pdf")});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        std::vector<clitest::PdfPageSize> sizes;
        std::string error;
        ASSERT_TRUE(clitest::PdfPageSizes(dir.File("page.pdf"), &sizes, &error)) << error;
        ASSERT_EQ(sizes.size(), 1u);
        EXPECT_EQ(sizes[0].name, "A4");
        size_t group4 = ReadWholeFile(dir.File("page.cit")).size() - 1024;
        size_t pdf = ReadWholeFile(dir.File("page.pdf")).size();
        EXPECT_GT(pdf, group4);
        EXPECT_LT(pdf, group4 + 2000 + (std::string(pdfProfile) == "plain" ? 0 : profile + 1500));
    }
}

// --output joins the inputs, a page each, in the order given; pages keep
// their own sizes.
TEST_F(PdfTest, SeveralPicturesJoinInTheirOrder)
{
    Picture a = clitest::PatternPicture(40, 20);
    Picture b = Noise(64, 30, 5);
    Picture c = clitest::PatternPicture(13, 51);
    WriteWholeFile(dir.File("a.rle"), clitest::RunLengthFile(a, {21, true, -200, 4}));
    WriteWholeFile(dir.File("b.cit"), clitest::Group4File(b, -400));
    clitest::WriteBilevelPng(dir.File("c.png"), c, 100);
    for (const std::vector<std::string>& spelling :
         {std::vector<std::string>{"--output", dir.File("set.pdf")}, {"-o", dir.File("set.pdf")},
          {"--to", "pdf", "--output=" + dir.File("set.pdf")}}) {
        SCOPED_TRACE(spelling[0]);
        std::vector<std::string> args = {"convert"};
        args.insert(args.end(), spelling.begin(), spelling.end());
        args.insert(args.end(), {dir.File("c.png"), dir.File("a.rle"), dir.File("b.cit")});
        RunResult r = RunIrast(args);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.out + r.err, "");
        EXPECT_EQ(clitest::PdfStructureProblems(dir.File("set.pdf")), "");
        EXPECT_TRUE(PagesMeasure(dir.File("set.pdf"), {{13 * 0.72, 51 * 0.72}, {40 * 0.36, 20 * 0.36}, {64 * 0.18, 30 * 0.18}}));
        EXPECT_TRUE(PagesShow(dir.File("set.pdf"), {c, a, b}));
        std::vector<clitest::PdfImage> images;
        std::string error;
        ASSERT_TRUE(clitest::PdfImages(dir.File("set.pdf"), &images, &error)) << error;
        ASSERT_EQ(images.size(), 3u);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(images[size_t(i)].page, i + 1);
    }
    // -v tells every page.
    RunResult verbose = RunIrast({"convert", "-v", "-o", dir.File("v.pdf"), dir.File("a.rle"), dir.File("b.cit")});
    EXPECT_EQ(verbose.exitCode, 0) << verbose.err;
    EXPECT_EQ(verbose.err.find(dir.File("a.rle") + " -> " + dir.File("v.pdf") + " (40 x 20 pixels, 200 dpi, "), 0u)
        << verbose.err;
    EXPECT_NE(verbose.err.find("\n" + dir.File("b.cit") + " -> " + dir.File("v.pdf") + " (64 x 30 pixels, 400 dpi, "),
              std::string::npos)
        << verbose.err;
}

// -r with --output: a folder's pictures, walked in name order, make one
// document; its other files are left out.
TEST_F(PdfTest, AFolderJoinsInNameOrder)
{
    Picture a = clitest::PatternPicture(10, 4), b = clitest::PatternPicture(6, 12), c = Noise(9, 9, 4);
    ASSERT_EQ(mkdir(dir.File("folder").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(dir.File("folder/sub").c_str(), 0755), 0);
    WriteWholeFile(dir.File("folder/b.pbm"), clitest::RawPbm(b));
    WriteWholeFile(dir.File("folder/a.rle"), clitest::RunLengthFile(a));
    WriteWholeFile(dir.File("folder/sub/c.cit"), clitest::Group4File(c));
    WriteWholeFile(dir.File("folder/notes.txt"), std::vector<uint8_t>(700, 'x'));
    // At 72 dpi a page measures its picture's pixels in points.
    RunResult r = RunIrast({"convert", "-r", "-q", "--default-dpi", "72", "-o", dir.File("folder.pdf"), dir.File("folder")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out + r.err, "");
    EXPECT_TRUE(PagesMeasure(dir.File("folder.pdf"), {{10, 4}, {6, 12}, {9, 9}}));
    EXPECT_TRUE(PagesShow(dir.File("folder.pdf"), {a, b, c}));
}

// Every page of a multi-page input becomes a page, alone or joined with others.
TEST_F(PdfTest, EveryPageOfAMultiPageInputIsAPage)
{
    Picture first = clitest::PatternPicture(30, 10), second = Noise(17, 40, 2), single = clitest::PatternPicture(8, 8);
    clitest::WriteBilevelTiffPages(dir.File("pages.tif"), {first, second}, 0, 4);
    WriteWholeFile(dir.File("single.pbm"), clitest::RawPbm(single));
    // At 72 dpi a page measures its picture's pixels in points.
    RunResult r = RunIrast({"convert", "-q", "--default-dpi", "72", dir.File("pages.tif"), dir.File("pages.pdf")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(clitest::PdfStructureProblems(dir.File("pages.pdf")), "");
    EXPECT_TRUE(PagesMeasure(dir.File("pages.pdf"), {{30, 10}, {17, 40}}));
    EXPECT_TRUE(PagesShow(dir.File("pages.pdf"), {first, second}));
    r = RunIrast({"convert", "-q", "--default-dpi", "72", "-o", dir.File("joined.pdf"), dir.File("single.pbm"),
                  dir.File("pages.tif"), dir.File("single.pbm")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(clitest::PdfStructureProblems(dir.File("joined.pdf")), "");
    EXPECT_TRUE(PagesMeasure(dir.File("joined.pdf"), {{8, 8}, {30, 10}, {17, 40}, {8, 8}}));
    EXPECT_TRUE(PagesShow(dir.File("joined.pdf"), {single, first, second, single}));
}

// One bad input spoils the whole document: no PDF, not even a temporary
// file, an existing one left as it was, and the message names the culprit.
TEST_F(PdfTest, OneBadInputLeavesNoPdf)
{
    Picture picture = clitest::PatternPicture(30, 10);
    WriteWholeFile(dir.File("good.rle"), clitest::RunLengthFile(picture));
    std::vector<uint8_t> cut = clitest::RunLengthFile(picture);
    cut.resize(cut.size() - 6);
    WriteWholeFile(dir.File("cut.rle"), cut);
    WriteWholeFile(dir.File("empty.rle"), clitest::RunLengthFile(clitest::PatternPicture(0, 3)));
    WriteWholeFile(dir.File("keep.pdf"), {'o', 'l', 'd'});
    struct Case {
        std::vector<std::string> inputs;
        std::string err;
    };
    const Case cases[] = {
        {{"good.rle", "cut.rle", "good.rle"},
         "irast: " + dir.File("cut.rle") +
             ": fails at row 9 of 10: its run-length data ends before its last row\n"},
        {{"good.rle", "missing.rle"}, "irast: " + dir.File("missing.rle") + ": cannot be opened: No such file or directory\n"},
        {{"good.rle", "empty.rle"},
         "irast: " + dir.File("empty.rle") + ": PDF cannot hold an empty picture (0 x 3 pixels)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.inputs.back());
        std::vector<std::string> args = {"convert", "--default-dpi", "72", "--output", dir.File("keep.pdf")};
        for (const std::string& input : c.inputs)
            args.push_back(dir.File(input));
        RunResult r = RunIrast(args);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(ReadWholeFile(dir.File("keep.pdf")), (std::vector<uint8_t>{'o', 'l', 'd'}));
        EXPECT_EQ(clitest::ListDirectory(dir.path),
                  (std::vector<std::string>{"cut.rle", "empty.rle", "good.rle", "keep.pdf"}));
    }
}

// A disk that fills while the PDF is written: a write failure, nothing left.
TEST_F(PdfTest, AFullDiskLeavesNothing)
{
    WriteWholeFile(dir.File("in.pbm"), clitest::RawPbm(Noise(1000, 1000, 9)));
    RunResult r = clitest::RunWithLimit(IRAST_CLI_PATH, {"convert", dir.File("in.pbm"), dir.File("out.pdf")},
                                        RLIMIT_FSIZE, 40000);
    EXPECT_EQ(r.exitCode, 75);  // a failure of the environment: retry later
    EXPECT_EQ(r.err, "irast: " + dir.File("out.pdf") + ": cannot write the output file (disk full?)\n");
    EXPECT_EQ(clitest::ListDirectory(dir.path), std::vector<std::string>{"in.pbm"});
}

TEST_F(PdfTest, OnlyPdfJoinsSeveralPictures)
{
    Picture picture = clitest::PatternPicture(10, 4);
    WriteWholeFile(dir.File("a.pbm"), clitest::RawPbm(picture));
    WriteWholeFile(dir.File("b.pbm"), clitest::RawPbm(picture));
    RunResult r = RunIrast({"convert", "--output", dir.File("ab.tif"), dir.File("a.pbm"), dir.File("b.pbm")});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.err, "irast: only PDF joins several pictures into one file (--output NAME.pdf); 2 inputs were given\n");
    EXPECT_FALSE(FileExists(dir.File("ab.tif")));
    // One input to --output is a plain conversion, in any format.
    r = RunIrast({"convert", "--output", dir.File("a.tif"), dir.File("a.pbm")});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    Picture back;
    uint32_t strips = 0;
    std::string error;
    ASSERT_TRUE(clitest::ReadBilevelTiff(dir.File("a.tif"), &back, &strips, &error)) << error;
    EXPECT_EQ(clitest::PictureDifference(picture, back), "");
}

}  // namespace
