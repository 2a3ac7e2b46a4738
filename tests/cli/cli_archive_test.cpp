// irast for archive work: the resolution is kept through every conversion
// (and set with --dpi), the extensions follow the format's conventions, and
// Intergraph files of data types irast does not read are named as such.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/cli_run.h"
#include "tests/support/files.h"
#include "tests/support/pdf_tools.h"

using clitest::LoadsAs;
using clitest::Picture;
using clitest::RunIrast;
using clitest::RunResult;

namespace {

constexpr size_t DATA_TYPE_OFFSET = 4;
constexpr size_t RESOLUTION_OFFSET = 192;

// The header's device resolution field, as stored.
int16_t DeviceResolution(const std::string& path)
{
    std::vector<uint8_t> bytes = ReadWholeFile(path);
    return int16_t(bytes.at(RESOLUTION_OFFSET) | bytes.at(RESOLUTION_OFFSET + 1) << 8);
}

int DataType(const std::string& path)
{
    std::vector<uint8_t> bytes = ReadWholeFile(path);
    return bytes.at(DATA_TYPE_OFFSET) | bytes.at(DATA_TYPE_OFFSET + 1) << 8;
}

// The PNG's pHYs in dots per inch, 0 when it has none.
int PngDpi(const std::string& path)
{
    uint32_t x = 0, y = 0;
    int unit = 0;
    if (!clitest::ReadPngPhys(path, &x, &y, &unit) || unit != 1 || x != y)
        return 0;
    return int(x * 0.0254 + 0.5);
}

int TiffDpi(const std::string& path)
{
    clitest::TiffFacts facts;
    if (!clitest::ReadTiffFacts(path, &facts) || facts.resolutionUnit != 2 || facts.xResolution != facts.yResolution)
        return 0;
    return int(facts.xResolution);
}

class ArchiveTest : public ::testing::Test {
protected:
    ScratchDir dir;
};

// A 300 dpi A4 scan goes PNG, Group 4, run-length, PDF: every step keeps
// 300 dpi, and the PDF page is A4.
TEST_F(ArchiveTest, A300DpiScanKeepsItsResolutionAllTheWayToPdf)
{
    Picture page = clitest::PatternPicture(2480, 3508);
    clitest::WriteBilevelPng(dir.File("scan.png"), page, 300);
    ASSERT_EQ(RunIrast({"convert", dir.File("scan.png"), dir.File("scan.cit")}).exitCode, 0);
    ASSERT_EQ(RunIrast({"convert", dir.File("scan.cit"), dir.File("scan.rle")}).exitCode, 0);
    RunResult r = RunIrast({"convert", dir.File("scan.rle"), dir.File("scan.pdf")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");  // no resolution had to be assumed

    EXPECT_EQ(DataType(dir.File("scan.cit")), 24);
    EXPECT_EQ(DataType(dir.File("scan.rle")), 9);
    for (const char* name : {"scan.cit", "scan.rle"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(DeviceResolution(dir.File(name)), -300);
        RunResult info = RunIrast({"info", "--json", dir.File(name)});
        EXPECT_NE(info.out.find("\"resolution_dpi\": 300, \"resolution_dpi_y\": 300, \"resolution_given\": true}"),
                  std::string::npos)
            << info.out;
        EXPECT_TRUE(LoadsAs(dir.File(name), page));
    }
    std::vector<clitest::PdfPageSize> sizes;
    std::string error;
    ASSERT_TRUE(clitest::PdfPageSizes(dir.File("scan.pdf"), &sizes, &error)) << error;
    ASSERT_EQ(sizes.size(), 1u);
    EXPECT_EQ(sizes[0].name, "A4");
    EXPECT_NEAR(sizes[0].width, 595.2, 0.01);
    EXPECT_NEAR(sizes[0].height, 841.92, 0.01);
    std::vector<clitest::PdfImage> images;
    ASSERT_TRUE(clitest::PdfImages(dir.File("scan.pdf"), &images, &error)) << error;
    ASSERT_EQ(images.size(), 1u);
    EXPECT_EQ(images[0].xPpi, 300);
    EXPECT_EQ(images[0].yPpi, 300);
}

// Every output kind gets the input's resolution, or --dpi's; none when the
// input gives none (not the 300 dpi that irast assumes for sizes on paper).
TEST_F(ArchiveTest, EveryOutputCarriesTheResolutionGivenOrSet)
{
    Picture picture = clitest::PatternPicture(24, 10);
    WriteWholeFile(dir.File("rle300"), clitest::RunLengthFile(picture, {21, true, -300, 4}));
    WriteWholeFile(dir.File("rle-micrometres"), clitest::RunLengthFile(picture, {2, false, 254, 4}));  // 100 dpi
    WriteWholeFile(dir.File("g4-none"), clitest::Group4File(picture));
    WriteWholeFile(dir.File("pbm"), clitest::RawPbm(picture));
    clitest::WriteBilevelPng(dir.File("png600"), picture, 600);
    clitest::WriteBilevelTiff(dir.File("tif400"), picture, 400);
    struct Case {
        const char* input;
        std::vector<std::string> options;
        int dpi;  // 0: none
    };
    const Case cases[] = {
        {"rle300", {}, 300},
        {"rle-micrometres", {}, 100},
        {"g4-none", {}, 0},
        {"pbm", {}, 0},
        {"png600", {}, 600},
        {"tif400", {}, 400},
        {"pbm", {"--dpi", "240"}, 240},
        {"rle300", {"--dpi=72"}, 72},
        {"tif400", {"--dpi", "32768"}, 32768},  // the largest the Intergraph field holds
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.input) + (c.options.empty() ? "" : " " + c.options.back()));
        for (const char* output : {"out.rle", "out.cit", "out.tg4", "out.png", "out.tif"}) {
            SCOPED_TRACE(output);
            std::vector<std::string> args = {"convert"};
            args.insert(args.end(), c.options.begin(), c.options.end());
            args.insert(args.end(), {dir.File(c.input), dir.File(output)});
            RunResult r = RunIrast(args);
            ASSERT_EQ(r.exitCode, 0) << r.err;
            std::string extension = std::string(output).substr(4);
            if (extension == "png")
                EXPECT_EQ(PngDpi(dir.File(output)), c.dpi);
            else if (extension == "tif")
                EXPECT_EQ(TiffDpi(dir.File(output)), c.dpi);
            else
                EXPECT_EQ(DeviceResolution(dir.File(output)), -c.dpi);
            EXPECT_TRUE(LoadsAs(dir.File(output), picture));
        }
    }
}

TEST_F(ArchiveTest, InfoTellsAGivenResolutionFromTheAssumedOne)
{
    Picture picture = clitest::PatternPicture(16, 4);
    WriteWholeFile(dir.File("none.cit"), clitest::Group4File(picture));
    WriteWholeFile(dir.File("given.cit"), clitest::Group4File(picture, -400));
    WriteWholeFile(dir.File("none.pbm"), clitest::RawPbm(picture));
    struct Case {
        const char* file;
        std::string resolutionLine;
        std::string json;
    };
    const Case cases[] = {
        {"none.cit", "  resolution:  300 dpi (none given in the file; assumed)\n",
         "\"resolution_dpi\": 300, \"resolution_dpi_y\": 300, \"resolution_given\": false}"},
        {"given.cit", "  resolution:  400 dpi\n",
         "\"resolution_dpi\": 400, \"resolution_dpi_y\": 400, \"resolution_given\": true}"},
        {"none.pbm", "  resolution:  300 dpi (none given in the file; assumed)\n",
         "\"resolution_dpi\": 300, \"resolution_dpi_y\": 300, \"resolution_given\": false}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        RunResult text = RunIrast({"info", dir.File(c.file)});
        EXPECT_EQ(text.exitCode, 0) << text.err;
        EXPECT_NE(text.out.find(c.resolutionLine), std::string::npos) << text.out;
        RunResult json = RunIrast({"info", "--json", dir.File(c.file)});
        EXPECT_NE(json.out.find(c.json), std::string::npos) << json.out;
    }
    // Group 4 is named rightly in words and in JSON (the information record's
    // own spelling would break a jq filter on it).
    RunResult text = RunIrast({"info", dir.File("given.cit")});
    EXPECT_NE(text.out.find("  compression: CCITT Group 4\n"), std::string::npos) << text.out;
    EXPECT_EQ(text.out.find("Groub"), std::string::npos) << text.out;
    RunResult json = RunIrast({"info", "--json", dir.File("given.cit")});
    EXPECT_NE(json.out.find("\"compression\": \"CCITT Group 4\""), std::string::npos) << json.out;
    EXPECT_EQ(json.out.find("Groub"), std::string::npos) << json.out;
}

// .rle is run-length and .cit CCITT Group 4; .tg4 gets untiled Group 4 (data
// type 24, the very stream libtiff's coder makes); --format overrides the
// extension, and inputs are known by content whatever they are named.
TEST_F(ArchiveTest, ExtensionsFollowTheFormatsConventions)
{
    Picture picture = clitest::PatternPicture(37, 13);
    WriteWholeFile(dir.File("in.pbm"), clitest::RawPbm(picture));
    struct Case {
        std::vector<std::string> options;
        const char* output;
        int dataType;
    };
    const Case cases[] = {
        {{}, "a.rle", 9},
        {{}, "a.cit", 24},
        {{}, "a.tg4", 65},
        {{}, "A.RLE", 9},
        {{}, "A.CIT", 24},
        {{"--format", "g4"}, "b.rle", 24},
        {{"--format", "rle"}, "b.cit", 9},
        {{"--format", "rle"}, "b.tg4", 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output);
        std::vector<std::string> args = {"convert"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.insert(args.end(), {dir.File("in.pbm"), dir.File(c.output)});
        RunResult r = RunIrast(args);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(DataType(dir.File(c.output)), c.dataType);
        // Tiled Group 4 (65) has no untiled twin to compare with.
        if (c.dataType != 65)
            EXPECT_EQ(ReadWholeFile(dir.File(c.output)),
                      c.dataType == 9 ? clitest::RunLengthFile(picture) : clitest::Group4File(picture));
        EXPECT_TRUE(LoadsAs(dir.File(c.output), picture));
    }
    // Named against the conventions, each still loads by its content.
    WriteWholeFile(dir.File("g4-named.rle"), clitest::Group4File(picture));
    WriteWholeFile(dir.File("rle-named.cit"), clitest::RunLengthFile(picture));
    EXPECT_TRUE(LoadsAs(dir.File("g4-named.rle"), picture));
    EXPECT_TRUE(LoadsAs(dir.File("rle-named.cit"), picture));
    // Many files: --to names the format by the same conventions.
    RunResult batch = RunIrast({"convert", "--to", "cit", "--out-dir", dir.File("out"), dir.File("in.pbm")});
    ASSERT_EQ(batch.exitCode, 0) << batch.err;
    EXPECT_EQ(DataType(dir.File("out/in.cit")), 24);
}

// An Intergraph file of another data type (tiled, grey, ...) is named as what
// it is, as info and convert read it and in a batch: info describes it, and
// convert reads it as that data type (run-length data taken for 8-bit grey
// ends early); a file whose header does not add up is named with the
// reason. A file that is not an Intergraph file at all keeps its own message.
TEST_F(ArchiveTest, OtherIntergraphDataTypesAreNamed)
{
    std::vector<uint8_t> header = clitest::RunLengthFile(clitest::PatternPicture(8, 2));
    struct Case {
        int dataType;
        bool described;  // info describes it (and convert reads it)
        std::string reason;  // of info (when not described) and of convert; empty: converted
    };
    const Case cases[] = {
        // The run-length data where its tile directory would be.
        {65, false, "Intergraph raster file of data type 65 (tiled): the file ends inside its tile directory"},
        {2, true, "fails at row 1 of 2: its 8-bit grey data ends before its last row"},
        {10, true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dataType);
        std::vector<uint8_t> bytes = header;
        bytes[DATA_TYPE_OFFSET] = uint8_t(c.dataType);
        std::string file = dir.File("other.tg4");
        WriteWholeFile(file, bytes);
        RunResult text = RunIrast({"info", file});
        RunResult json = RunIrast({"info", "--json", file});
        if (c.described) {
            EXPECT_EQ(text.exitCode, 0) << text.err;
            EXPECT_NE(text.out.find("data type " + std::to_string(c.dataType) + " ("), std::string::npos) << text.out;
            EXPECT_EQ(text.out.find("  not converted: "), std::string::npos) << text.out;
            EXPECT_NE(json.out.find("\"not_converted\": null}"), std::string::npos) << json.out;
        } else {
            EXPECT_EQ(text.exitCode, 1);
            EXPECT_EQ(text.err, "irast: " + file + ": " + c.reason + "\n");
            EXPECT_EQ(json.out, "{\"file\": \"" + file + "\", \"error\": \"" + c.reason + "\", \"code\": -9}\n");
        }
        RunResult convert = RunIrast({"convert", file, dir.File("out.png")});
        if (c.reason.empty()) {
            EXPECT_EQ(convert.exitCode, 0) << convert.err;
            EXPECT_TRUE(FileExists(dir.File("out.png")));
            std::remove(dir.File("out.png").c_str());
            continue;
        }
        EXPECT_EQ(convert.exitCode, 1);
        EXPECT_EQ(convert.err, "irast: " + file + ": " + c.reason + "\n");
        EXPECT_FALSE(FileExists(dir.File("out.png")));
    }
    std::vector<uint8_t> notIntergraph = header;
    notIntergraph[0] = 0x09;
    notIntergraph[1] = 0x08;
    WriteWholeFile(dir.File("swapped.cit"), notIntergraph);
    RunResult r = RunIrast({"info", dir.File("swapped.cit")});
    EXPECT_EQ(r.err, "irast: " + dir.File("swapped.cit") +
                         ": not a readable Intergraph raster file (nor a PBM, PNG or TIFF image)\n");
}

TEST_F(ArchiveTest, UsageErrorsOfTheNewOptions)
{
    struct Case {
        std::vector<std::string> args;
        std::string err;  // the start of the message
    };
    const Case cases[] = {
        {{"convert", "--dpi", "0", "a.pbm", "b.png"}, "irast: --dpi takes a whole number of dots per inch from 1 to 32768"},
        {{"convert", "--dpi", "32769", "a.pbm", "b.png"}, "irast: --dpi takes a whole number of dots per inch"},
        {{"convert", "--dpi=many", "a.pbm", "b.png"}, "irast: --dpi takes a whole number of dots per inch"},
        {{"convert", "a.pbm", "-"}, "irast: writing to standard output (-) needs --to EXT"},
        {{"convert", "--to", "png", "a.pbm", "b.cit"}, "irast: the output 'b.cit' is named for another format than --to png"},
        {{"convert", "-r", "a", "b.png"}, "irast: -r needs --out-dir DIR (or --output FILE)"},
        {{"convert", "--keep-ext", "a.pbm", "b.png"}, "irast: --keep-ext needs --out-dir DIR"},
        {{"convert", "--files-from", "list", "a.pbm", "b.png"}, "irast: --files-from needs --out-dir DIR"},
        {{"convert", "--output", "x.pdf", "--out-dir", "d", "--to", "pdf", "a.pbm"},
         "irast: --output FILE and --out-dir DIR do not go together"},
        {{"convert", "--output", "x.pdf"}, "irast: convert needs at least one input file"},
        {{"convert", "--output", "x.gif", "a.pbm"}, "irast: cannot tell the output format from 'x.gif'"},
        {{"convert", "--output", "-", "a.pbm"}, "irast: writing to standard output (-) needs --to EXT"},
        {{"convert", "--to", "png", "--out-dir", "d", "-"}, "irast: standard input (-) holds one picture"},
        {{"convert", "--files-from", "-", "--output", "x.pdf", "-"}, "irast: standard input (-) can be read only once"},
        {{"convert", "--keep-ext", "--output", "x.pdf", "a.pbm"}, "irast: --keep-ext names the outputs of --out-dir"},
        {{"convert", "--report", "", "a.pbm", "b.png"}, "irast: --report needs a file name (- for standard output)"},
        {{"convert", "--report", "-", "--to", "png", "a.pbm", "-"}, "irast: --report - and the output - cannot both be standard output"},
        {{"convert", "-o"}, "irast: option -o needs a value"},
        {{"convert", "--to", "pdf", "--out-dir", "d"}, "irast: convert needs at least one input file"},
        {{"convert", "a.pbm", "b.jpg"}, "irast: cannot tell the output format from 'b.jpg' (name it .rle, .cit, .tg4"},
    };
    for (const Case& c : cases) {
        std::string joined;
        for (const std::string& a : c.args)
            joined += a + " ";
        SCOPED_TRACE(joined);
        RunResult r = RunIrast(c.args);
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_EQ(r.err.find(c.err), 0u) << r.err;
        EXPECT_EQ(r.out, "");
    }
}

}  // namespace
