// irast on Intergraph files of every data type, orientation and tiling, made
// by the tests' own writer (tests/codec/raster_fixtures.h): info names them,
// info --check decodes them all (and tells the row of damage), bi-level ones
// convert tiled as untiled, upright as the orientation says and in the tones
// of their colour table; outputs are read back by netpbm's tifftopnm and
// pngtopam and by poppler's pdftoppm, not by irast.
#include <tiffio.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/codec/libtiff_group4.h"
#include "tests/codec/raster_fixtures.h"
#include "tests/support/cli_run.h"
#include "tests/support/files.h"
#include "tests/support/pdf_tools.h"

namespace {

using clitest::Picture;
using clitest::RunIrast;
using clitest::RunResult;
using fixtures::Bytes;
using fixtures::Spec;

using fixtures::LibtiffGroup4;

// The picture a bi-level fixture shows upright, black where its tones say:
// stored value 1 without a table, 0 with the table (slot 0 black). Pixel i of
// stored line j goes where the orientation code puts it, worked out here
// from the code's three bits: horizontal lines are rows, vertical ones
// columns; the first pixel on the right or at the bottom as bits 0 and 1 say.
Picture UprightPicture(const Spec& s, bool asStored = false)
{
    const uint8_t code = asStored ? 4 : s.orientation;
    const bool horizontal = (code & 4) != 0, right = (code & 1) != 0, bottom = (code & 2) != 0;
    Picture p;
    p.width = int32_t(horizontal ? s.width : s.height);
    p.height = int32_t(horizontal ? s.height : s.width);
    p.pixels.assign(size_t(p.width) * size_t(p.height), 0);
    for (uint32_t j = 0; j < s.height; ++j)
        for (uint32_t i = 0; i < s.width; ++i) {
            uint32_t x = horizontal ? i : j, y = horizontal ? j : i;
            if (right)
                x = uint32_t(p.width) - 1 - x;
            if (bottom)
                y = uint32_t(p.height) - 1 - y;
            const bool one = fixtures::Value(s.dataType, i, j) != 0 && !fixtures::InAbsentTile(s, i, j);
            p.pixels[size_t(y) * size_t(p.width) + x] = (one != s.colourTable) ? 1 : 0;
        }
    return p;
}

// The PDF's one page rendered by pdftoppm, four device pixels a picture pixel.
::testing::AssertionResult PdfShows(const std::string& pdf, const Picture& expected)
{
    Picture shown;
    std::string error;
    if (!RenderPdfPage(pdf, 1, expected.width, expected.height, 4, false, &shown, &error))
        return ::testing::AssertionFailure() << pdf << ": " << error;
    const std::string difference = clitest::PictureDifference(expected, shown);
    if (!difference.empty())
        return ::testing::AssertionFailure() << pdf << ": " << difference;
    return ::testing::AssertionSuccess();
}

class RasterTest : public ::testing::Test {
protected:
    ScratchDir dir;

    std::string Write(const std::string& name, const Spec& s)
    {
        WriteWholeFile(dir.File(name), fixtures::File(s, LibtiffGroup4));
        return dir.File(name);
    }

    // The output's picture as an outside reader sees it (a PBM read by the tests' own reader).
    ::testing::AssertionResult OutputHolds(const std::string& output, const Picture& expected)
    {
        std::string pbm = output + ".check.pbm";
        std::string extension = output.substr(output.rfind('.') + 1);
        std::string command;
        if (extension == "tif")
            command = "tifftopnm '" + output + "' > '" + pbm + "' 2>/dev/null";
        else if (extension == "png")
            command = "pngtopam '" + output + "' > '" + pbm + "'";
        else if (extension == "pdf")
            return PdfShows(output, expected);
        else if (extension == "pbm")
            pbm = output;
        else
            return clitest::LoadsAs(output, expected, dir.path);
        if (!command.empty() && std::system(command.c_str()) != 0)
            return ::testing::AssertionFailure() << command << " failed";
        return clitest::PbmHolds(pbm, expected);
    }
};

bool HaveTools()
{
    return std::system("command -v tifftopnm >/dev/null && command -v pngtopam >/dev/null && "
                       "command -v pdftoppm >/dev/null") == 0;
}

TEST_F(RasterTest, InfoNamesEveryDataTypeWithItsSizeSamplesOrientationAndTiling)
{
    struct Case {
        uint16_t type;
        const char* name;
        const char* samples;  // the text line
        const char* sampleType;
        uint32_t bits;
        uint32_t bands;
    };
    const Case cases[] = {
        {2, "8-bit grey", "1 band, 8-bit unsigned", "unsigned", 8, 1},
        {3, "16-bit", "1 band, 16-bit unsigned", "unsigned", 16, 1},
        {4, "32-bit", "1 band, 32-bit unsigned", "unsigned", 32, 1},
        {5, "32-bit floating point", "1 band, 32-bit float", "float", 32, 1},
        {6, "64-bit floating point", "1 band, 64-bit float", "float", 64, 1},
        {9, "bi-level run-length", "1 band, 1-bit bilevel", "bilevel", 1, 1},
        {10, "run-length colour", "1 band, 16-bit unsigned", "unsigned", 16, 1},
        {24, "bi-level Group 4", "1 band, 1-bit bilevel", "bilevel", 1, 1},
        {27, "adaptive run-length RGB", "3 bands, 8-bit unsigned", "unsigned", 8, 3},
        {28, "uncompressed RGB", "3 bands, 8-bit unsigned", "unsigned", 8, 3},
        {29, "adaptive run-length grey", "1 band, 8-bit unsigned", "unsigned", 8, 1},
    };
    for (const Case& c : cases)
        for (uint32_t tileSize : {0u, 16u})
            for (uint8_t orientation : {4, 6, 1}) {
                Spec s;
                s.dataType = c.type;
                s.tileSize = tileSize;
                s.orientation = orientation;
                SCOPED_TRACE(std::to_string(c.type) + " tiles " + std::to_string(tileSize) + " orientation " +
                             std::to_string(orientation));
                const std::string file = Write("f.cit", s);
                const bool turned = orientation < 4;
                const std::string size = turned ? "13 x 21" : "21 x 13";
                RunResult text = RunIrast({"info", file});
                EXPECT_EQ(text.exitCode, 0) << text.err;
                EXPECT_NE(text.out.find("  size:        " + size + " pixels"), std::string::npos) << text.out;
                RunResult check = RunIrast({"info", "--check", file});
                EXPECT_EQ(check.exitCode, 0) << check.err;
                EXPECT_NE(check.out.find("  check:       ok: 1 page, 13 rows\n"), std::string::npos) << check.out;
                // Untiled bi-level files of orientation 4 are described as they always were.
                if ((c.type == 9 || c.type == 24) && tileSize == 0 && orientation == 4) {
                    EXPECT_EQ(text.out.find("data type"), std::string::npos) << text.out;
                    continue;
                }
                const std::string type = std::to_string(c.type) + " (" + c.name + ")";
                EXPECT_NE(text.out.find(tileSize ? "  data type:   65 (tiled), tiles of data type " + type + "\n"
                                                 : "  data type:   " + type + "\n"),
                          std::string::npos)
                    << text.out;
                EXPECT_NE(text.out.find(std::string("  samples:     ") + c.samples + "\n"), std::string::npos)
                    << text.out;
                EXPECT_NE(text.out.find("  orientation: " + std::to_string(orientation) + " ("), std::string::npos);
                EXPECT_EQ(text.out.find("  tiles:       16 x 16 pixels, 2 across, 1 down\n") != std::string::npos,
                          tileSize != 0)
                    << text.out;
                RunResult json = RunIrast({"info", "--json", file});
                EXPECT_EQ(json.exitCode, 0);
                for (const std::string& key : std::vector<std::string>{
                         "\"width\": " + std::string(turned ? "13" : "21"), "\"pixel_data_type\": " + std::to_string(c.type),
                      "\"data_type\": " + std::string(tileSize ? "65" : std::to_string(c.type)),
                      "\"bands\": " + std::to_string(c.bands), "\"sample_type\": \"" + std::string(c.sampleType) + "\"",
                      "\"bits_per_sample\": " + std::to_string(c.bits), "\"stored_width\": 21",
                      "\"orientation\": " + std::to_string(orientation),
                      std::string("\"tiled\": ") + (tileSize ? "true" : "false"),
                         "\"matrix\": [0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0]", "\"matrix_kind\": \"none\""})
                    EXPECT_NE(json.out.find(key), std::string::npos) << key << " in " << json.out;
            }
}

TEST_F(RasterTest, JsonGivesTheMatrixAndTheColourTable)
{
    Spec s;
    s.dataType = 9;
    s.colourTable = true;
    const double m[16] = {60, 0, 0, 440690, 0, -60, 0, 3751290.5, 0, 0, 0, 0, 0, 0, 0, 1};
    std::memcpy(s.matrix, m, sizeof m);
    RunResult json = RunIrast({"info", "--json", Write("map.cit", s)});
    EXPECT_EQ(json.exitCode, 0) << json.err;
    EXPECT_NE(json.out.find("\"matrix\": [60, 0, 0, 440690, 0, -60, 0, 3751290.5, 0, 0, 0, 0, 0, 0, 0, 1], "
                            "\"matrix_kind\": \"affine\""),
              std::string::npos)
        << json.out;
    EXPECT_NE(json.out.find("\"colour_table_entries\": 256, \"colour_table\": [[0, 0, 0], [255, 255, 255], [0, 0, 0]"),
              std::string::npos)
        << json.out;
    RunResult text = RunIrast({"info", dir.File("map.cit")});
    EXPECT_NE(text.out.find("  colours:     a table of 256 entries, slot 0 #000000, slot 1 #FFFFFF\n"),
              std::string::npos)
        << text.out;
    EXPECT_NE(text.out.find("  matrix:      affine: 60 0 0 440690 / 0 -60 0 3751290.5 / 0 0 0 0 / 0 0 0 1\n"),
              std::string::npos)
        << text.out;
}

// Bi-level files, tiled or not, in every orientation and with or without a
// colour table, to every output; each read back by a program other than irast.
TEST_F(RasterTest, BilevelFilesConvertUprightInTheirTones)
{
    if (!HaveTools())
        GTEST_SKIP() << "netpbm or poppler missing";
    for (uint16_t type : {uint16_t(9), uint16_t(24)})
        for (uint32_t tileSize : {0u, 8u})
            for (uint8_t orientation : {4, 6, 0, 3, 5})
                for (bool table : {false, true}) {
                    Spec s;
                    s.dataType = type;
                    s.width = 27;
                    s.height = 19;
                    s.tileSize = tileSize;
                    s.orientation = orientation;
                    s.colourTable = table;
                    SCOPED_TRACE(std::to_string(type) + " tiles " + std::to_string(tileSize) + " orientation " +
                                 std::to_string(orientation) + (table ? " table" : ""));
                    const std::string input = Write("in.cit", s);
                    const Picture expected = UprightPicture(s);
                    for (const char* output : {"out.pbm", "out.tif", "out.png", "out.pdf", "out.rle", "out.tg4"}) {
                        SCOPED_TRACE(output);
                        RunResult r = RunIrast({"convert", input, dir.File(output)});
                        ASSERT_EQ(r.exitCode, 0) << r.err;
                        EXPECT_TRUE(OutputHolds(dir.File(output), expected));
                    }
                    // Rows as stored, the tones still the table's.
                    RunResult stored = RunIrast({"convert", "--orientation", "stored", input, dir.File("s.pbm")});
                    ASSERT_EQ(stored.exitCode, 0) << stored.err;
                    EXPECT_TRUE(clitest::PbmHolds(dir.File("s.pbm"), UprightPicture(s, true)));
                }
}

// Intergraph outputs are written upright (orientation 4) without a table, 1 black.
TEST_F(RasterTest, IntergraphOutputsAreUprightWithoutATable)
{
    Spec s;
    s.dataType = 9;
    s.orientation = 6;
    s.colourTable = true;
    s.tileSize = 8;
    RunResult r = RunIrast({"convert", Write("in.cit", s), dir.File("out.rle")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    Bytes out = ReadWholeFile(dir.File("out.rle"));
    ASSERT_GT(out.size(), 0x220u);
    EXPECT_EQ(out[0xC2], 4);
    EXPECT_EQ(out[0x214] | out[0x215] << 8, 0);  // no colour table
    RunResult info = RunIrast({"info", "--json", dir.File("out.rle")});
    EXPECT_EQ(info.out.find("\"orientation\""), std::string::npos) << info.out;  // described as plain bi-level files are
}

// Intergraph to Intergraph keeps where the picture lies: the matrix of an
// input whose rows are written as stored (orientation 4, or --orientation
// stored) as it is; a turned picture's matrix turned with its rows, so that
// each pixel keeps its place (the first line at the bottom: y counted from
// the other end; lines that are columns: the steps along rows and columns
// swapped).
TEST_F(RasterTest, IntergraphOutputsKeepTheMatrixOfTheirRows)
{
    const double m[16] = {60, 0, 0, 440690, 0, -60, 0, 3751290, 0, 0, 1, 0, 0, 0, 0, 1};
    const std::string asIs = "\"matrix\": [60, 0, 0, 440690, 0, -60, 0, 3751290, 0, 0, 1, 0, 0, 0, 0, 1], "
                             "\"matrix_kind\": \"affine\"";
    // 13 lines of 60: the bottom line's lower edge lies 780 below the top.
    const std::string bottomFirst = "\"matrix\": [60, 0, 0, 440690, 0, 60, 0, 3750510, 0, 0, 1, 0, 0, 0, 0, 1], "
                                    "\"matrix_kind\": \"affine\"";
    const std::string columns = "\"matrix\": [0, 60, 0, 440690, -60, 0, 0, 3751290, 0, 0, 1, 0, 0, 0, 0, 1], "
                                "\"matrix_kind\": \"affine\"";
    struct Case {
        uint8_t orientation;
        uint32_t tileSize;
        bool asStored;
        const std::string* values;
    };
    const Case cases[] = {{4, 0, false, &asIs}, {4, 8, false, &asIs}, {6, 0, false, &bottomFirst}, {6, 0, true, &asIs},
                          {0, 0, false, &columns}};
    for (const Case& c : cases)
        for (const char* output : {"out.rle", "out.cit"}) {
            SCOPED_TRACE(std::to_string(c.orientation) + (c.asStored ? " stored " : " ") + output);
            Spec s;
            s.dataType = 9;
            s.orientation = c.orientation;
            s.tileSize = c.tileSize;
            std::memcpy(s.matrix, m, sizeof m);
            std::vector<std::string> args = {"convert"};
            if (c.asStored)
                args.insert(args.end(), {"--orientation", "stored"});
            args.insert(args.end(), {Write("in.cit", s), dir.File(output)});
            RunResult r = RunIrast(args);
            ASSERT_EQ(r.exitCode, 0) << r.err;
            RunResult info = RunIrast({"info", "--json", dir.File(output)});
            EXPECT_NE(info.out.find(*c.values), std::string::npos) << info.out;
            EXPECT_NE(info.out.find("\"orientation\": 4"), std::string::npos) << info.out;
        }
}

TEST_F(RasterTest, TiledAndUntiledFilesConvertToTheSameOutput)
{
    for (uint16_t type : {uint16_t(9), uint16_t(24)}) {
        Spec s;
        s.dataType = type;
        s.width = 45;
        s.height = 33;
        const std::string flat = Write("flat.cit", s);
        s.tileSize = 16;
        const std::string tiled = Write("tiled.cit", s);
        ASSERT_EQ(RunIrast({"convert", flat, dir.File("flat.tif")}).exitCode, 0);
        RunResult r = RunIrast({"convert", tiled, dir.File("tiled.tif")});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(ReadWholeFile(dir.File("flat.tif")), ReadWholeFile(dir.File("tiled.tif"))) << type;
    }
}

// Deep pictures are refused by name where the output cannot hold them
// (tests/cli/cli_pixels_test.cpp and cli_tiff_pixels_test.cpp convert them
// where it can).
TEST_F(RasterTest, OtherDataTypesAreRefusedByConvertAndNamed)
{
    struct Case {
        uint16_t type;
        const char* output;
        const char* reason;
    };
    const Case cases[] = {
        {3, "out.pdf", "PDF output would narrow the picture's 16-bit unsigned samples: --scale MIN:MAX maps [MIN, "
                       "MAX] onto 0 to 255"},
        {6, "out.pdf", "PDF output would narrow the picture's 64-bit float samples: --scale MIN:MAX maps [MIN, MAX] "
                       "onto 0 to 255"},
        {6, "out.png", "PNG output would narrow the picture's 64-bit float samples: --scale MIN:MAX maps [MIN, MAX] "
                       "onto 0 to 255"},
    };
    for (const Case& c : cases) {
        Spec s;
        s.dataType = c.type;
        const std::string file = Write("grey.cit", s);
        RunResult r = RunIrast({"convert", file, dir.File(c.output)});
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.err, "irast: " + file + ": " + c.reason + "\n");
        EXPECT_FALSE(FileExists(dir.File(c.output)));
    }
    // JPEG tiles: described, not decoded.
    Spec jpeg;
    jpeg.dataType = 30;
    jpeg.tileSize = 128;
    header_builder::RasterHeaderLayout h = fixtures::HeaderOf(jpeg);
    Bytes file = header_builder::BuildRasterHeader(h);
    Bytes directory(0x80 + 12, 0);
    header_builder::PutLE(directory, 4, (directory.size() - 8) / 2, 4);
    header_builder::PutLE(directory, 0x12, 30, 2);
    header_builder::PutLE(directory, 0x78, 128, 4);
    file.insert(file.end(), directory.begin(), directory.end());
    WriteWholeFile(dir.File("photo.cit"), file);
    const std::string reason = "Intergraph raster file of data type 65 (tiled): data type 30, JPEG grey tiles, whose "
                               "quantisation tables the file does not hold";
    RunResult info = RunIrast({"info", "--check", dir.File("photo.cit")});
    EXPECT_EQ(info.exitCode, 1);
    EXPECT_NE(info.out.find("  size:        21 x 13 pixels"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("  not converted: " + reason + "\n"), std::string::npos) << info.out;
    RunResult convert = RunIrast({"convert", dir.File("photo.cit"), dir.File("out.pbm")});
    EXPECT_EQ(convert.exitCode, 1);
    EXPECT_EQ(convert.err, "irast: " + dir.File("photo.cit") + ": " + reason + "\n");
}

// info --check tells the stored row where the data of any data type breaks.
TEST_F(RasterTest, CheckTellsTheRowOfDamage)
{
    struct Case {
        Spec spec;
        size_t cut;  // bytes of the file kept
        uint32_t row;
    };
    Spec grey, adaptive, tiled, colours;
    adaptive.dataType = 29;
    colours.dataType = 10;
    tiled.dataType = 9;
    tiled.orientation = 6;
    tiled.tileSize = 8;
    const Case cases[] = {
        {grey, 1024 + 21 * 7 + 1, 7},
        {adaptive, 1024 + 3, 0},
        {colours, 1024 + 20, 0},
    };
    for (const Case& c : cases) {
        Bytes bytes = fixtures::File(c.spec);
        bytes.resize(c.cut);
        WriteWholeFile(dir.File("cut.cit"), bytes);
        RunResult r = RunIrast({"info", "--check", dir.File("cut.cit")});
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_NE(r.out.find("  check:       fails at row " + std::to_string(c.row) + " of 13: "), std::string::npos)
            << r.out;
    }
    // A tile of the second row of tiles past the end: rows 8 on fail, as stored.
    Bytes bytes = fixtures::File(tiled);
    bytes[1024 + 0x80 + 12 * 3 + 2] = 0x70;
    WriteWholeFile(dir.File("tile.cit"), bytes);
    RunResult r = RunIrast({"info", "--check", dir.File("tile.cit")});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.out.find("  check:       fails at row 8 of 13: "), std::string::npos) << r.out;
}

// A bottom-up picture larger than the band irast decodes at a time (16 MiB of
// rows: 2048 rows of 65536 pixels) comes out with its stored rows in
// reverse order, across the band's edges.
TEST_F(RasterTest, BottomUpPicturesLargerThanABandComeOutReversed)
{
    const uint32_t width = 65536, height = 2300;
    header_builder::RasterHeaderLayout h;
    h.dataType = 9;
    h.width = width;
    h.height = height;
    h.orientation = 6;
    Bytes file = header_builder::BuildRasterHeader(h);
    // Row j: white up to column (j * 97) % (width - 5), then 5 black pixels, then white.
    for (uint32_t j = 0; j < height; ++j) {
        const uint32_t start = (j * 97) % (width - 5);
        for (uint32_t run : {start, 5u, width - start - 5})
            fixtures::Put16(file, run);
    }
    WriteWholeFile(dir.File("map.cit"), file);
    ASSERT_EQ(RunIrast({"convert", dir.File("map.cit"), dir.File("up.pbm")}).exitCode, 0);
    ASSERT_EQ(RunIrast({"convert", "--orientation", "stored", dir.File("map.cit"), dir.File("stored.pbm")}).exitCode,
              0);
    const Bytes up = ReadWholeFile(dir.File("up.pbm")), stored = ReadWholeFile(dir.File("stored.pbm"));
    const size_t rowBytes = width / 8;
    ASSERT_EQ(up.size(), stored.size());
    ASSERT_GT(up.size(), rowBytes * height);
    const size_t head = up.size() - rowBytes * height;
    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t* a = up.data() + head + size_t(y) * rowBytes;
        const uint8_t* b = stored.data() + head + size_t(height - 1 - y) * rowBytes;
        ASSERT_EQ(std::memcmp(a, b, rowBytes), 0) << "row " << y;
        // And the stored row is the one written.
        const uint32_t start = ((height - 1 - y) * 97) % (width - 5);
        ASSERT_NE(a[start / 8] & (0x80 >> (start % 8)), 0) << "row " << y;
    }
}

// The bundled sample holds what real files hold and shows the README's drawing.
TEST_F(RasterTest, TheSampleIsUprightWithATable)
{
    const std::string sample = std::string(IRAST_SOURCE_DIR) + "/samples/drawing.cit";
    Bytes bytes = ReadWholeFile(sample);
    ASSERT_GT(bytes.size(), 2048u);
    EXPECT_EQ(bytes[0xC2], 4);
    EXPECT_EQ(bytes[0x214], 2);
    // Converted, the sample's lines are black on white: most pixels white.
    ASSERT_EQ(RunIrast({"convert", sample, dir.File("s.pbm")}).exitCode, 0);
    Picture picture;
    std::string error;
    ASSERT_TRUE(clitest::ReadRawPbm(dir.File("s.pbm"), &picture, &error)) << error;
    size_t black = 0;
    for (uint8_t p : picture.pixels)
        black += p;
    EXPECT_LT(black * 4, picture.pixels.size());
    EXPECT_EQ(picture.width, 640);
}

}  // namespace
