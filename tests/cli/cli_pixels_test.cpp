// irast converting grey, palette, colour and deep Intergraph pictures (the
// tests' own writer, tests/codec/raster_fixtures.h) to PNG and PGM/PPM, each
// output read back by netpbm's pngtopam and by GDAL (python3's osgeo) and
// compared sample by sample with the fixture's defined pixels; the refusals
// of outputs that cannot hold a kind without --threshold or --scale.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <sys/resource.h>

#include <gtest/gtest.h>

#include "tests/cli/pixel_samples.h"
#include "tests/codec/raster_fixtures.h"
#include "tests/support/cli_run.h"
#include "tests/support/files.h"

namespace {

using clitest::RunIrast;
using clitest::RunResult;
using fixtures::Bytes;
using fixtures::Spec;

using pixeltest::AsNumber;
using pixeltest::Expected;
using pixeltest::HaveTools;
using pixeltest::ReadPnm;
using pixeltest::ReadWithGdal;
using pixeltest::Same;
using pixeltest::Samples;
using pixeltest::ScaledByRule;

class PixelsTest : public ::testing::Test {
protected:
    ScratchDir dir;

    std::string Write(const std::string& name, const Spec& s)
    {
        WriteWholeFile(dir.File(name), fixtures::File(s));
        return dir.File(name);
    }

    // Converts `input` to `output` with `options`, then checks the output as
    // pngtopam (for PNG) or the file itself (PGM/PPM) and GDAL read it.
    void ConvertAndCheck(const std::string& input, const std::string& output, const Samples& expected,
                         const std::vector<std::string>& options = {}, int colours = 0)
    {
        std::vector<std::string> args = {"convert"};
        args.insert(args.end(), options.begin(), options.end());
        args.push_back(input);
        args.push_back(output);
        RunResult r = RunIrast(args);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        std::string error;
        Samples netpbm;
        std::string pnm = output;
        if (output.ends_with(".png")) {
            pnm = output + ".pngtopam.pnm";
            ASSERT_EQ(std::system(("pngtopam '" + output + "' > '" + pnm + "'").c_str()), 0);
        }
        ASSERT_TRUE(ReadPnm(pnm, &netpbm, &error)) << error;
        EXPECT_TRUE(Same(expected, netpbm, output + " by netpbm"));
        Samples gdal;
        int tableSize = -1;
        ASSERT_TRUE(ReadWithGdal(output, &gdal, &tableSize, &error)) << error;
        if (colours == 0) {
            EXPECT_TRUE(Same(expected, gdal, output + " by GDAL"));
        }
        EXPECT_EQ(tableSize, colours) << output;
    }
};

// Every kind goes out as itself where PNG and netpbm hold it: 8-bit grey
// (2, 29, tiled too), RGB (28, 27), 16-bit unsigned (3, and 10's values
// without a colour table); the deep ones (4, 5, 6) by --scale.
TEST_F(PixelsTest, EveryDataTypeConvertsToPngAndNetpbmWithItsSamples)
{
    if (!HaveTools())
        GTEST_SKIP() << "needs pngtopam and python3 with osgeo";
    struct Case {
        uint16_t type;
        uint32_t tileSize;
        const char* netpbm;  // extension
        std::vector<std::string> scale;  // --scale MIN:MAX, or none
        double min, max;
    };
    const Case cases[] = {
        {2, 0, "pgm", {}, 0, 0},
        {29, 0, "pgm", {}, 0, 0},
        {29, 16, "pgm", {}, 0, 0},
        {28, 0, "ppm", {}, 0, 0},
        {27, 0, "ppm", {}, 0, 0},
        {27, 16, "ppm", {}, 0, 0},
        {3, 0, "pgm", {}, 0, 0},
        {10, 0, "pgm", {}, 0, 0},
        {4, 0, "pgm", {"--scale", "2147483648:2152000000"}, 2147483648.0, 2152000000.0},
        {5, 0, "pgm", {"--scale=-10:5"}, -10, 5},
        {6, 0, "pgm", {"--scale", "-7:-1.5"}, -7, -1.5},
        {3, 0, "pgm", {"--scale", "0:20000"}, 0, 20000},
    };
    for (const Case& c : cases) {
        Spec s;
        s.dataType = c.type;
        s.width = 45;
        s.height = 33;
        s.tileSize = c.tileSize;
        if (c.tileSize)
            s.absentTile = 1;
        SCOPED_TRACE(std::to_string(c.type) + (c.tileSize ? " tiled" : "") + (c.scale.empty() ? "" : " scaled"));
        const std::string in = Write("in.cot", s);
        const Samples expected = Expected(s, !c.scale.empty(), c.min, c.max);
        ConvertAndCheck(in, dir.File("out.png"), expected, c.scale);
        ConvertAndCheck(in, dir.File(std::string("out.") + c.netpbm), expected, c.scale);
    }
}

// A grey file with a colour table is a palette: kept as PLTE in PNG (GDAL
// sees the table and the indices), expanded in netpbm (its colours are grey
// here, so PGM); a run-length colour file (16-bit indices) likewise.
TEST_F(PixelsTest, PaletteIsKeptInPngAndExpandedInNetpbm)
{
    if (!HaveTools())
        GTEST_SKIP() << "needs pngtopam and python3 with osgeo";
    for (uint16_t type : {uint16_t(2), uint16_t(29), uint16_t(10)}) {
        SCOPED_TRACE(type);
        Spec s;
        s.dataType = type;
        s.colourTable = true;
        const std::string in = Write("table.cot", s);
        // The colours as netpbm shows them: grey from the table.
        Samples shown = Expected(s, false, 0, 0, true);
        ConvertAndCheck(in, dir.File("table.png"), shown, {}, 256);
        ConvertAndCheck(in, dir.File("table.pgm"), shown);
        // GDAL reads the PNG's indices themselves.
        Samples indices;
        int colours = 0;
        std::string error;
        ASSERT_TRUE(ReadWithGdal(dir.File("table.png"), &indices, &colours, &error)) << error;
        Samples stored = Expected(s);
        stored.maxval = 255;
        EXPECT_TRUE(Same(stored, indices, "indices"));
    }
}

// Orientation 6 (bottom line first) and 0 (vertical lines) of a grey file
// come out upright as for bi-level ones.
TEST_F(PixelsTest, GreyPicturesComeOutUpright)
{
    if (!HaveTools())
        GTEST_SKIP() << "needs pngtopam and python3 with osgeo";
    for (uint8_t code : {uint8_t(6), uint8_t(0), uint8_t(5)}) {
        for (uint16_t type : {uint16_t(2), uint16_t(3), uint16_t(28)}) {
            SCOPED_TRACE(std::to_string(code) + " " + std::to_string(type));
            Spec s;
            s.dataType = type;
            s.width = 23;
            s.height = 17;
            s.orientation = code;
            const std::string in = Write("turned.cot", s);
            ConvertAndCheck(in, dir.File("turned.png"), Expected(s));
            ConvertAndCheck(in, dir.File(type == 28 ? "turned.ppm" : "turned.pgm"), Expected(s));
        }
    }
}

// Where the output cannot hold the kind, the conversion is refused by name,
// exit 1 and nothing written, unless --scale (deep samples) says what to do;
// a bi-level output thresholds grey and colour (at 128 unless --threshold
// gives N, which a note then says); an output that holds the kind keeps it,
// and --threshold plays no part there.
TEST_F(PixelsTest, OutputsThatCannotHoldAKindRefuseItByName)
{
    struct Case {
        uint16_t type;
        const char* output;
        std::vector<std::string> options;
        std::string reason;  // empty: converted
        std::string note;    // of a conversion: what the note says, or empty for none said
    };
    const std::string scaleNeeded = " samples: --scale MIN:MAX maps [MIN, MAX] onto 0 to 255";
    const Case cases[] = {
        {5, "out.png", {}, "PNG output would narrow the picture's 32-bit float" + scaleNeeded, ""},
        {6, "out.pgm", {}, "PGM/PPM output would narrow the picture's 64-bit float" + scaleNeeded, ""},
        {4, "out.png", {}, "PNG output would narrow the picture's 32-bit unsigned" + scaleNeeded, ""},
        {3, "out.pdf", {}, "PDF output would narrow the picture's 16-bit unsigned" + scaleNeeded, ""},
        {5, "out.pdf", {}, "PDF output would narrow the picture's 32-bit float" + scaleNeeded, ""},
        {5, "out.pbm", {}, "PBM output would narrow the picture's 32-bit float" + scaleNeeded, ""},
        {2, "out.pbm", {}, "", ""},
        {28, "out.pbm", {}, "", ""},
        {2, "out.cit", {}, "", ""},
        {2, "out.pbm", {"-v"}, "", "8-bit grey made bi-level at the default threshold 128"},
        {28, "out.cit", {"-v"}, "", "RGB made bi-level at the default threshold 128"},
        {2, "out.png", {"-v"}, "", ""},
        {2, "out.tif", {"--threshold", "100"}, "", ""},
        {28, "out.pdf", {"--threshold", "100"}, "", ""},
        {2, "out.pbm", {"--threshold", "100"}, "", "8-bit grey made bi-level at --threshold 100"},
        {5, "out.pbm", {"--threshold", "100", "--scale", "-10:5"}, "", "32-bit float made bi-level at --threshold 100"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + " to " + c.output);
        Spec s;
        s.dataType = c.type;
        const std::string in = Write("in.cot", s);
        std::vector<std::string> args = {"convert"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(in);
        args.push_back(dir.File(c.output));
        RunResult r = RunIrast(args);
        if (c.reason.empty()) {
            ASSERT_EQ(r.exitCode, 0) << r.err;
            if (c.note.empty())
                EXPECT_EQ(r.err.find("made bi-level"), std::string::npos) << r.err;
            else
                EXPECT_NE(r.err.find(c.note), std::string::npos) << r.err;
            EXPECT_TRUE(FileExists(dir.File(c.output)));
            std::remove(dir.File(c.output).c_str());
            continue;
        }
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.err, "irast: " + in + ": " + c.reason + "\n");
        EXPECT_FALSE(FileExists(dir.File(c.output)));
    }
}

// --threshold to a bi-level output: black where the luma is below N, by the
// grey value itself for grey pictures.
TEST_F(PixelsTest, ThresholdMakesGreyBilevel)
{
    Spec s;
    s.dataType = 2;
    const std::string in = Write("grey.cot", s);
    RunResult r = RunIrast({"convert", "--threshold", "100", in, dir.File("grey.pbm")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    clitest::Picture expected;
    expected.width = int32_t(s.width);
    expected.height = int32_t(s.height);
    for (uint32_t j = 0; j < s.height; ++j)
        for (uint32_t i = 0; i < s.width; ++i)
            expected.pixels.push_back(fixtures::Value(2, i, j) < 100 ? 1 : 0);
    EXPECT_TRUE(clitest::PbmHolds(dir.File("grey.pbm"), expected));
}

// Rows stream for every kind of pixel: a 16-bit picture of 115 MiB converts
// under a 100 MiB address-space limit, stored top first and bottom first
// (the latter a band at a time), every sample kept.
TEST_F(PixelsTest, DeepPicturesLargerThanTheMemoryLimitStream)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer reserves more address space than the limit allows";
#else
    for (uint8_t code : {uint8_t(4), uint8_t(6)}) {
        SCOPED_TRACE(int(code));
        Spec s;
        s.dataType = 10;  // run-length colour: 16-bit values, about a byte a pixel stored
        s.width = 12000;
        s.height = 5000;
        s.orientation = code;
        s.deviceResolution = 0;
        const std::string in = Write("large.cot", s);
        // Values stay below 251, so 0:255 maps each onto itself.
        RunResult r = clitest::RunWithLimit(IRAST_CLI_PATH, {"convert", "--scale", "0:255", in, dir.File("large.pgm")},
                                            RLIMIT_AS, 100L << 20);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        Samples got;
        std::string error;
        ASSERT_TRUE(ReadPnm(dir.File("large.pgm"), &got, &error)) << error;
        Samples expected = Expected(s, true, 0, 255);
        EXPECT_TRUE(Same(expected, got, "large.pgm"));
        std::remove(dir.File("large.pgm").c_str());
        std::remove(in.c_str());
    }
#endif
}

// A batch's report names a grey or colour input by its pixels' data type.
TEST_F(PixelsTest, TheReportNamesThePixelsDataType)
{
    for (uint16_t type : {uint16_t(29), uint16_t(27), uint16_t(3)}) {
        Spec s;
        s.dataType = type;
        s.tileSize = type == 29 ? 16 : 0;
        const std::string in = Write("in.cot", s);
        RunResult r = RunIrast({"convert", "--report", dir.File("report.json"), in, dir.File("out.png")});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        std::vector<uint8_t> report = ReadWholeFile(dir.File("report.json"));
        const std::string line(report.begin(), report.end());
        EXPECT_NE(line.find("\"format\": \"intergraph\", \"data_type\": " + std::to_string(type) + ","),
                  std::string::npos)
            << line;
    }
}

// 16-bit samples whose header minimum is negative are signed: refused
// without --scale, mapped as signed values with it.
TEST_F(PixelsTest, SignedSixteenBitSamplesNeedScale)
{
    if (!HaveTools())
        GTEST_SKIP() << "needs pngtopam and python3 with osgeo";
    Spec s;
    s.dataType = 3;
    s.width = 45;  // values past 32767 from column 33 on: negative as signed
    header_builder::RasterHeaderLayout h = fixtures::HeaderOf(s);
    h.minimum[1] = 0x80;  // -32768
    Bytes file = header_builder::BuildRasterHeader(h);
    Bytes data = fixtures::EncodeRegion(s, 0, 0, s.width, s.height, false, nullptr);
    file.insert(file.end(), data.begin(), data.end());
    const std::string in = dir.File("signed.cot");
    WriteWholeFile(in, file);
    RunResult r = RunIrast({"convert", in, dir.File("signed.png")});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "irast: " + in + ": PNG output would narrow the picture's 16-bit signed samples: --scale "
                                      "MIN:MAX maps [MIN, MAX] onto 0 to 255\n");
    Samples expected = Expected(s);
    expected.maxval = 255;
    for (uint32_t j = 0; j < s.height; ++j)
        for (uint32_t i = 0; i < s.width; ++i)
            expected.values[size_t(j) * s.width + i] =
                ScaledByRule(double(int16_t(uint16_t(fixtures::Value(3, i, j)))), -20000, 20000);
    ConvertAndCheck(in, dir.File("signed.png"), expected, {"--scale", "-20000:20000"});
}

// A row of deep samples too long to hold is refused in words, before any
// allocation (on a 32-bit system its size would not even fit a size_t).
TEST_F(PixelsTest, RowsTooLongToHoldAreRefused)
{
    Spec s;
    s.dataType = 6;
    s.width = 200000000;
    s.height = 1;
    header_builder::RasterHeaderLayout h = fixtures::HeaderOf(s);
    WriteWholeFile(dir.File("wide.cot"), header_builder::BuildRasterHeader(h));
    RunResult r = RunIrast({"convert", "--scale", "0:1", dir.File("wide.cot"), dir.File("wide.pgm")});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "irast: " + dir.File("wide.cot") +
                         ": picture too large (200000000 x 1 pixels: a row of 1525 MiB; irast takes rows of at most "
                         "1024 MiB)\n");
    EXPECT_FALSE(FileExists(dir.File("wide.pgm")));
}

// --scale takes two numbers, the first below the second.
TEST_F(PixelsTest, ScaleNeedsTwoOrderedNumbers)
{
    for (const char* bad : {"5", "5:5", "9:1", "a:2", "1:", ":3", "nan:1"}) {
        RunResult r = RunIrast({"convert", "--scale", bad, "a.cot", dir.File("a.png")});
        EXPECT_EQ(r.exitCode, 2) << bad;
        EXPECT_EQ(r.err, std::string("irast: --scale takes MIN:MAX, two numbers with MIN below MAX, not '") + bad +
                             "'\n");
    }
}

}  // namespace
