// irast's PNG and netpbm readers of grey, palette and colour pictures,
// differential: each input (PNGs written by libpng of every colour type and
// depth, interlaced or not, with and without transparency; netpbm files made
// by netpbm's own tools) converted by irast to PGM/PPM (PBM for bi-level)
// must be byte for byte what netpbm's pngtopam (and pamdepth, to the same
// maxval) makes of it. Then the refusals, by name.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <png.h>

#include <gtest/gtest.h>

#include "tests/support/cli_run.h"
#include "tests/support/files.h"

namespace {

using clitest::RunIrast;
using clitest::RunResult;
using Bytes = std::vector<uint8_t>;

struct PngSpec {
    int colourType = PNG_COLOR_TYPE_GRAY;
    int depth = 8;
    bool interlaced = false;
    bool transparency = false;  // tRNS: a grey or RGB key, or palette alphas
    int paletteSize = 0;        // palette pictures: entries (indices stay below it)
    bool greyPalette = false;   // every palette colour grey
    uint32_t dpi = 0;           // pHYs in metres; 0 none
    uint32_t width = 37, height = 23;
    uint32_t seed = 1;
};

int ChannelsOf(int colourType)
{
    switch (colourType) {
    case PNG_COLOR_TYPE_GRAY_ALPHA: return 2;
    case PNG_COLOR_TYPE_RGB: return 3;
    case PNG_COLOR_TYPE_RGB_ALPHA: return 4;
    default: return 1;
    }
}

// A PNG of random samples of the kind `p` describes, written through libpng.
void WritePng(const std::string& path, const PngSpec& p)
{
    std::mt19937 random(p.seed);
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        throw std::runtime_error("cannot create " + path);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(file);
        throw std::runtime_error("libpng cannot write " + path);
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, p.width, p.height, p.depth, p.colourType,
                 p.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    std::vector<png_color> palette;
    std::vector<png_byte> alphas;
    if (p.colourType == PNG_COLOR_TYPE_PALETTE) {
        for (int i = 0; i < p.paletteSize; ++i) {
            png_byte r = png_byte(random()), g = png_byte(random()), b = png_byte(random());
            palette.push_back(p.greyPalette ? png_color{r, r, r} : png_color{r, g, b});
            alphas.push_back(png_byte(random()));
        }
        png_set_PLTE(png, info, palette.data(), int(palette.size()));
        if (p.transparency)
            png_set_tRNS(png, info, alphas.data(), int(alphas.size()), nullptr);
    } else if (p.transparency) {
        png_color_16 key = {};
        key.gray = key.red = key.green = key.blue = 1;
        png_set_tRNS(png, info, nullptr, 0, &key);
    }
    if (p.dpi)
        png_set_pHYs(png, info, png_uint_32(p.dpi / 0.0254 + 0.5), png_uint_32(p.dpi / 0.0254 + 0.5),
                     PNG_RESOLUTION_METER);
    png_write_info(png, info);
    const size_t rowBytes = png_get_rowbytes(png, info);
    std::vector<std::vector<png_byte>> rows(p.height, std::vector<png_byte>(rowBytes));
    const int perByte = p.depth < 8 ? 8 / p.depth : 1;
    for (std::vector<png_byte>& row : rows) {
        if (p.colourType == PNG_COLOR_TYPE_PALETTE) {
            // Indices below the palette's size, packed.
            std::fill(row.begin(), row.end(), 0);
            for (uint32_t x = 0; x < p.width; ++x) {
                uint32_t index = random() % uint32_t(p.paletteSize);
                if (p.depth == 8)
                    row[x] = png_byte(index);
                else
                    row[x / perByte] |= png_byte(index << (8 - p.depth * (1 + int(x) % perByte)));
            }
        } else {
            for (png_byte& byte : row)
                byte = png_byte(random());
        }
    }
    std::vector<png_bytep> pointers;
    for (std::vector<png_byte>& row : rows)
        pointers.push_back(row.data());
    png_write_image(png, pointers.data());
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
}

bool HaveNetpbm()
{
    return std::system("command -v pngtopam >/dev/null && command -v pamdepth >/dev/null && "
                       "command -v pgmramp >/dev/null && command -v ppmpat >/dev/null") == 0;
}

// Runs a shell command; its standard output as bytes.
Bytes Shell(const std::string& command, const std::string& out)
{
    const std::string full = command + " > '" + out + "' 2>/dev/null";
    EXPECT_EQ(std::system(full.c_str()), 0) << full;
    return ReadWholeFile(out);
}

// The maxval of a P5/P6 file's header; 0 for anything else (PBM).
int MaxvalOf(const Bytes& pnm)
{
    if (pnm.size() < 2 || pnm[0] != 'P' || (pnm[1] != '5' && pnm[1] != '6'))
        return 0;
    std::string text(pnm.begin(), pnm.begin() + std::min<size_t>(pnm.size(), 40));
    int w = 0, h = 0, maxval = 0;
    std::sscanf(text.c_str() + 2, "%d %d %d", &w, &h, &maxval);
    return maxval;
}

class InputsTest : public ::testing::Test {
protected:
    ScratchDir dir;

    // irast's PGM/PPM/PBM of `input` against netpbm's: `reference` (a
    // shell pipeline that prints the picture netpbm makes of it) taken to
    // irast's maxval by pamdepth.
    void Compare(const std::string& input, const std::string& reference)
    {
        const std::string ours = dir.File("ours.pnm");
        RunResult r = RunIrast({"convert", input, ours});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const Bytes got = ReadWholeFile(ours);
        const int maxval = MaxvalOf(got);
        const std::string depth = maxval ? " | pamdepth " + std::to_string(maxval) : "";
        const Bytes expected = Shell(reference + depth, dir.File("theirs.pnm"));
        ASSERT_FALSE(expected.empty());
        EXPECT_TRUE(got == expected) << input << ": irast's " << got.size() << " bytes differ from netpbm's "
                                     << expected.size();
    }
};

// Every colour type and depth irast keeps, interlaced or not, with and
// without tRNS (which neither irast nor pngtopam applies): the pixels as
// pngtopam gives them.
TEST_F(InputsTest, PngsOfEveryKindAreWhatPngtopamReads)
{
    if (!HaveNetpbm())
        GTEST_SKIP() << "needs netpbm";
    struct Kind {
        int colourType;
        std::vector<int> depths;
        int paletteSize;
        bool greyPalette;
    };
    const Kind kinds[] = {
        {PNG_COLOR_TYPE_GRAY, {1, 2, 4, 8, 16}, 0, false},
        {PNG_COLOR_TYPE_RGB, {8}, 0, false},
        {PNG_COLOR_TYPE_PALETTE, {1, 2, 4, 8}, 0, false},
        {PNG_COLOR_TYPE_PALETTE, {8}, 200, false},
        {PNG_COLOR_TYPE_PALETTE, {4}, 11, true},
    };
    uint32_t seed = 7;
    for (const Kind& kind : kinds)
        for (int depth : kind.depths)
            for (bool interlaced : {false, true})
                for (bool transparency : {false, true}) {
                    PngSpec p;
                    p.colourType = kind.colourType;
                    p.depth = depth;
                    p.interlaced = interlaced;
                    p.transparency = transparency;
                    p.paletteSize = kind.paletteSize ? kind.paletteSize : 1 << depth;
                    p.greyPalette = kind.greyPalette;
                    p.seed = seed++;
                    SCOPED_TRACE("colour type " + std::to_string(p.colourType) + ", " + std::to_string(depth) +
                                 " bits" + (interlaced ? ", interlaced" : "") + (transparency ? ", tRNS" : ""));
                    const std::string file = dir.File("in.png");
                    WritePng(file, p);
                    Compare(file, "pngtopam '" + file + "'");
                }
}

// netpbm's own files: raw and plain, grey and colour, maxval 255, 65535 and
// others (widened as pamdepth widens them), through to PGM/PPM.
TEST_F(InputsTest, NetpbmFilesAreWhatNetpbmReads)
{
    if (!HaveNetpbm())
        GTEST_SKIP() << "needs netpbm";
    const std::string ramp = dir.File("ramp.pgm"), pattern = dir.File("pattern.ppm");
    Shell("pgmramp -ellipse 53 29", ramp);
    Shell("ppmpat -gingham3 41 17", pattern);
    struct Case {
        const char* name;
        std::string make;  // from the two pictures above
    };
    const Case cases[] = {
        {"P5 255", "cat '" + ramp + "'"},
        {"P5 65535", "pamdepth 65535 '" + ramp + "'"},
        {"P5 1000", "pamdepth 1000 '" + ramp + "'"},
        {"P5 7", "pamdepth 7 '" + ramp + "'"},
        {"P5 300", "pamdepth 300 '" + ramp + "'"},
        {"P2 255", "pnmtoplainpnm '" + ramp + "'"},
        {"P2 40000", "pamdepth 40000 '" + ramp + "' | pnmtoplainpnm"},
        {"P6 255", "cat '" + pattern + "'"},
        {"P6 100", "pamdepth 100 '" + pattern + "'"},
        {"P3 255", "pnmtoplainpnm '" + pattern + "'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = dir.File("in.pnm");
        Shell(c.make, file);
        Compare(file, "cat '" + file + "'");
    }
}

// 16-bit RGB, which netpbm's PPM writer here does not take, is kept where
// it is held: a TIFF, read back by GDAL (netpbm's tifftopnm narrows 16-bit
// RGB), holds what pngtopam (or the P6 file itself) holds.
TEST_F(InputsTest, SixteenBitRgbIsKeptThroughTiff)
{
    if (!HaveNetpbm() || std::system("/usr/bin/python3 -c 'import osgeo.gdal, numpy' 2>/dev/null") != 0)
        GTEST_SKIP() << "needs netpbm and python3 with osgeo";
    const std::string script = dir.File("asppm.py");
    const std::string code = "import sys\n"
                             "import numpy\n"
                             "from osgeo import gdal\n"
                             "d = gdal.Open(sys.argv[1])\n"
                             "a = numpy.stack([d.GetRasterBand(k + 1).ReadAsArray() for k in range(3)], axis=-1)\n"
                             "sys.stdout.buffer.write(b'P6\\n%d %d\\n65535\\n' % (d.RasterXSize, d.RasterYSize)"
                             " + a.astype('>u2').tobytes())\n";
    WriteWholeFile(script, Bytes(code.begin(), code.end()));
    auto asPpm = [&](const std::string& tiff) {
        return Shell("/usr/bin/python3 '" + script + "' '" + tiff + "'", tiff + ".ppm");
    };
    for (bool interlaced : {false, true}) {
        SCOPED_TRACE(interlaced ? "interlaced" : "progressive");
        PngSpec p;
        p.colourType = PNG_COLOR_TYPE_RGB;
        p.depth = 16;
        p.interlaced = interlaced;
        p.seed = 99;
        WritePng(dir.File("rgb16.png"), p);
        RunResult r = RunIrast({"convert", dir.File("rgb16.png"), dir.File("rgb16.tif")});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(asPpm(dir.File("rgb16.tif")), Shell("pngtopam '" + dir.File("rgb16.png") + "'", dir.File("theirs.ppm")));
    }
    // A P6 file of 16-bit samples whose two bytes differ.
    const std::string pattern = dir.File("pattern16.ppm");
    std::string p6 = "P6\n7 3\n65535\n";
    for (int k = 0; k < 7 * 3 * 3; ++k)
        p6 += {char(k * 37 % 256), char(k * 11 % 256)};
    WriteWholeFile(pattern, Bytes(p6.begin(), p6.end()));
    RunResult r = RunIrast({"convert", pattern, dir.File("p16.tif")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(asPpm(dir.File("p16.tif")), ReadWholeFile(pattern));
}

// An interlaced PNG is held whole to gather its passes: one past the cap of
// a picture held whole is refused by name before its data is read (the file
// is long enough to hold it, its data no picture).
TEST_F(InputsTest, AnInterlacedPngPastTheCapIsRefusedByName)
{
    const std::string path = dir.File("vast.png");
    FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    ASSERT_EQ(setjmp(png_jmpbuf(png)), 0);
    png_init_io(png, file);
    png_set_IHDR(png, info, 40000, 30000, 8, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_ADAM7,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    std::vector<png_byte> data(size_t(1) << 21, 0x5A);
    png_write_chunk(png, reinterpret_cast<png_const_bytep>("IDAT"), data.data(), data.size());
    png_write_chunk(png, reinterpret_cast<png_const_bytep>("IEND"), nullptr, 0);
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
    RunResult r = RunIrast({"convert", path, dir.File("vast.pgm")});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "irast: " + path +
                         ": an interlaced PNG of 40000 x 30000 pixels is held whole to gather its passes: 1144 MiB, "
                         "and irast holds at most 1024 MiB\n");
    EXPECT_FALSE(FileExists(dir.File("vast.pgm")));
}

// PNG's pHYs and the kept kinds reach Intergraph outputs: a grey PNG at 400
// dpi becomes a data type 2 file of 400 dpi, a palette one keeps its colours
// as the colour table.
TEST_F(InputsTest, PngResolutionAndPaletteReachIntergraphOutputs)
{
    PngSpec p;
    p.dpi = 400;
    WritePng(dir.File("grey.png"), p);
    ASSERT_EQ(RunIrast({"convert", dir.File("grey.png"), dir.File("grey.cot")}).exitCode, 0);
    RunResult info = RunIrast({"info", "--json", dir.File("grey.cot")});
    EXPECT_NE(info.out.find("\"resolution_dpi\": 400"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("\"data_type\": 2"), std::string::npos) << info.out;

    p.colourType = PNG_COLOR_TYPE_PALETTE;
    p.paletteSize = 5;
    p.dpi = 0;
    WritePng(dir.File("five.png"), p);
    ASSERT_EQ(RunIrast({"convert", dir.File("five.png"), dir.File("five.cot")}).exitCode, 0);
    info = RunIrast({"info", "--json", dir.File("five.cot")});
    EXPECT_NE(info.out.find("\"colour_table_entries\": 5"), std::string::npos) << info.out;
    // The colours back out of it, as pngtopam shows the PNG's.
    if (HaveNetpbm()) {
        ASSERT_EQ(RunIrast({"convert", dir.File("five.cot"), dir.File("five.ppm")}).exitCode, 0);
        EXPECT_EQ(ReadWholeFile(dir.File("five.ppm")),
                  Shell("pngtopam '" + dir.File("five.png") + "'", dir.File("five-netpbm.ppm")));
    }
}

// What irast does not keep is refused by name, exit 1, nothing written.
TEST_F(InputsTest, WhatCannotBeKeptIsRefusedByName)
{
    struct Case {
        const char* name;
        Bytes bytes;        // the input, or empty: a PNG of `png`
        PngSpec png;
        const char* output;
        std::string reason;  // what the message says after "irast: FILE: "
    };
    auto text = [](const std::string& s) { return Bytes(s.begin(), s.end()); };
    PngSpec greyAlpha;
    greyAlpha.colourType = PNG_COLOR_TYPE_GRAY_ALPHA;
    PngSpec rgba;
    rgba.colourType = PNG_COLOR_TYPE_RGB_ALPHA;
    rgba.depth = 16;
    const Case cases[] = {
        {"ga.png", {}, greyAlpha, "out.pgm",
         "a PNG picture of greyscale with alpha, whose transparency irast does not keep (a bi-level output takes "
         "it, its pixels over white; or drop the alpha channel first)"},
        {"rgba.png", {}, rgba, "out.png",
         "a PNG picture of RGB with alpha, whose transparency irast does not keep (a bi-level output takes it, its "
         "pixels over white; or drop the alpha channel first)"},
        {"past.pgm", text(std::string("P5\n2 1\n100\n") + char(50) + char(101)), {}, "out.pgm",
         "fails at row 0 of 1: the PGM data holds a sample of 101, past its maxval 100"},
        {"short.ppm", text("P6\n2 2\n255\nabcdefghi"), {}, "out.ppm",
         "fails at row 1 of 2: the PPM data ends before its last row"},
        {"nomax.pgm", text("P5\n2 2\n0\n"), {}, "out.pgm",
         "the PGM header is damaged (no maxval from 1 to 65535)"},
        {"words.pgm", text("P2\n2 1\n255\n1 x\n"), {}, "out.pgm",
         "fails at row 0 of 1: the PGM data ends before its last row, or holds other than numbers"},
        // A header alone must not make irast take a row of gigabytes.
        {"wide.ppm", text("P6\n1000000000 1\n65535\n"), {}, "out.tif",
         "picture too wide to read (1000000000 pixels: rows of 5722 MiB; irast reads rows of at most 256 MiB)"},
        {"wide.pgm", text("P5\n300000000 1\n255\n"), {}, "out.pgm",
         "picture too wide to read (300000000 pixels: rows of 286 MiB; irast reads rows of at most 256 MiB)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string in = dir.File(c.name);
        if (c.bytes.empty())
            WritePng(in, c.png);
        else
            WriteWholeFile(in, c.bytes);
        RunResult r = RunIrast({"convert", in, dir.File(c.output)});
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.err, "irast: " + in + ": " + c.reason + "\n");
        EXPECT_FALSE(FileExists(dir.File(c.output)));
    }
    // An alpha channel still goes to a bi-level output, over white, as before.
    WritePng(dir.File("ga.png"), greyAlpha);
    EXPECT_EQ(RunIrast({"convert", dir.File("ga.png"), dir.File("ga.pbm")}).exitCode, 0);
}

}  // namespace

namespace {

// info names grey and colour netpbm files for what they are.
TEST_F(InputsTest, InfoDescribesNetpbmFilesOfEveryKind)
{
    struct Case {
        std::string header;
        size_t dataBytes;
        std::string shown;  // info's size line
        std::string format;
    };
    const Case cases[] = {
        {"P5\n3 2\n255\n", 6, "  size:        3 x 2 pixels, 8 bits per pixel (raw (P5), maxval 255)\n", "pgm"},
        {"P5\n3 2\n1000\n", 12, "  size:        3 x 2 pixels, 16 bits per pixel (raw (P5), maxval 1000)\n", "pgm"},
        {"P6\n3 2\n65535\n", 36, "  size:        3 x 2 pixels, 48 bits per pixel (raw (P6), maxval 65535)\n", "ppm"},
        {"P3\n1 1\n15\n", 0, "  size:        1 x 1 pixels, 24 bits per pixel (plain (P3), maxval 15)\n", "ppm"},
        {"P4\n8 1\n", 1, "  size:        8 x 1 pixels, 1 bit per pixel (raw (P4))\n", "pbm"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.header);
        std::string bytes = c.header + std::string(c.dataBytes, '\0') + (c.dataBytes ? "" : "1 2 3\n");
        WriteWholeFile(dir.File("in"), Bytes(bytes.begin(), bytes.end()));
        RunResult r = RunIrast({"info", dir.File("in")});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_NE(r.out.find(c.shown), std::string::npos) << r.out;
        r = RunIrast({"info", "--json", dir.File("in")});
        EXPECT_NE(r.out.find("\"format\": \"" + c.format + "\""), std::string::npos) << r.out;
    }
}

}  // namespace
