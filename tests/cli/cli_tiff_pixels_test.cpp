// TIFF of every kind of picture: the fixtures of every Intergraph data type
// (tests/codec/raster_fixtures.h) converted to TIFF and read back by
// libtiff's tiffinfo (tags), netpbm's tifftopnm (8/16-bit, RGB and palette
// pixels) and GDAL (every sample, its data type, the colour table); TIFF
// inputs of every kind, written here through libtiff, converted and compared
// with what tifftopnm and GDAL make of the same input; the refusals.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <tiffio.h>

#include <gtest/gtest.h>

#include "tests/cli/pixel_samples.h"
#include "tests/codec/raster_fixtures.h"
#include "tests/support/cli_run.h"
#include "tests/support/files.h"

namespace {

using clitest::RunIrast;
using clitest::RunResult;
using fixtures::Spec;
using pixeltest::Expected;
using pixeltest::ReadPnm;
using pixeltest::Same;
using pixeltest::Samples;

// Standard output of a shell command; empty when it fails.
std::string Output(const std::string& command, bool* ok)
{
    std::string text;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) {
        *ok = false;
        return text;
    }
    char buffer[4096];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        text.append(buffer, got);
    *ok = pclose(pipe) == 0;
    return text;
}

bool HaveTools()
{
    return std::system("command -v tiffinfo >/dev/null && command -v tifftopnm >/dev/null && "
                       "/usr/bin/python3 -c 'import osgeo.gdal, numpy' 2>/dev/null") == 0;
}

// A file's samples as GDAL reads them, as they are: every band, pixel-
// interleaved, each sample's bits (little-endian on the way, widened to 64).
struct GdalRaster {
    std::string type;  // numpy's name: uint8, int16, float32, ...
    uint32_t width = 0, height = 0, bands = 0;
    int colours = 0;   // entries of the first band's colour table
    std::vector<uint64_t> bits;
};

bool ReadRawWithGdal(const std::string& path, GdalRaster* out, std::string* error)
{
    const std::string dump = path + ".raw";
    const std::string script =
        "import sys\n"
        "from osgeo import gdal\n"
        "import numpy\n"
        "gdal.UseExceptions()\n"
        "d = gdal.Open(sys.argv[1])\n"
        "a = numpy.stack([d.GetRasterBand(k + 1).ReadAsArray() for k in range(d.RasterCount)], axis=-1)\n"
        "t = d.GetRasterBand(1).GetColorTable()\n"
        "open(sys.argv[2], 'wb').write(a.astype(a.dtype.newbyteorder('<')).tobytes())\n"
        "print(a.dtype.name, d.RasterXSize, d.RasterYSize, d.RasterCount, t.GetCount() if t else 0)\n";
    const std::string scriptPath = path + ".py";
    std::ofstream(scriptPath) << script;
    bool ok = false;
    std::string said = Output("/usr/bin/python3 '" + scriptPath + "' '" + path + "' '" + dump + "' 2>&1", &ok);
    if (!ok) {
        *error = "GDAL cannot read " + path + ": " + said;
        return false;
    }
    std::istringstream words(said);
    words >> out->type >> out->width >> out->height >> out->bands >> out->colours;
    const std::vector<uint8_t> bytes = ReadWholeFile(dump);
    const size_t n = size_t(out->width) * out->height * out->bands;
    if (n == 0 || bytes.size() % n != 0) {
        *error = path + ": GDAL gave " + std::to_string(bytes.size()) + " bytes for " + std::to_string(n) + " samples";
        return false;
    }
    const size_t each = bytes.size() / n;
    out->bits.assign(n, 0);
    for (size_t k = 0; k < n; ++k)
        for (size_t b = 0; b < each; ++b)
            out->bits[k] |= uint64_t(bytes[k * each + b]) << (8 * b);
    return true;
}

// The value of a tiffinfo field ("Bits/Sample: 8" gives "8"); empty when absent.
std::string TiffinfoField(const std::string& info, const std::string& field)
{
    size_t at = info.find("  " + field + ": ");
    if (at == std::string::npos)
        return "";
    at += field.size() + 4;
    return info.substr(at, info.find('\n', at) - at);
}

// Pixels of `got` onto `expected`'s kind where tifftopnm chose another:
// grey as three equal channels, and samples of another maxval scaled to it.
Samples AsExpected(Samples got, const Samples& expected)
{
    if (got.channels == 3 && expected.channels == 1) {
        Samples grey = got;
        grey.channels = 1;
        grey.values.clear();
        for (size_t k = 0; k + 2 < got.values.size(); k += 3)
            grey.values.push_back(got.values[k] == got.values[k + 1] && got.values[k] == got.values[k + 2]
                                      ? got.values[k]
                                      : UINT64_MAX);
        got = grey;
    }
    if (got.maxval != expected.maxval) {
        for (uint64_t& v : got.values)
            v = (v * expected.maxval + got.maxval / 2) / got.maxval;
        got.maxval = expected.maxval;
    }
    return got;
}

class TiffPixelsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!HaveTools())
            GTEST_SKIP() << "needs tiffinfo, tifftopnm (libtiff-tools, netpbm) and python3 with osgeo and numpy";
    }

    std::string Convert(const std::string& in, const std::string& out, const std::vector<std::string>& options = {})
    {
        std::vector<std::string> args = {"convert"};
        args.insert(args.end(), options.begin(), options.end());
        args.push_back(in);
        args.push_back(out);
        RunResult r = RunIrast(args);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        return r.err;
    }

    // tifftopnm's picture of `tiff`: row by row for strips, which keeps 16
    // bits (tiles and separate planes of several rows a strip it reads only
    // whole, through libtiff's 8-bit RGBA).
    Samples Netpbm(const std::string& tiff, bool tiled = false)
    {
        const std::string pnm = tiff + ".tifftopnm.pnm";
        const std::string how = tiled ? "" : "-byrow ";
        EXPECT_EQ(std::system(("tifftopnm " + how + "'" + tiff + "' > '" + pnm + "' 2>/dev/null").c_str()), 0);
        Samples got;
        std::string error;
        EXPECT_TRUE(ReadPnm(pnm, &got, &error)) << error;
        return got;
    }

    ScratchDir dir;
};

// Every data type goes to TIFF as itself: 8-bit grey (2, 29, tiled too),
// RGB (28, 27, tiled too), 16-bit (3, 10), 32-bit unsigned (4), float and
// double (5, 6) with their sample format, palettes (2, 29 and 10 with a
// colour table) as a ColorMap of 8-bit indices; all Deflate, in strips of
// at most 256 KiB, the resolution kept.
TEST_F(TiffPixelsTest, EveryDataTypeGoesToTiffAsItself)
{
    struct Case {
        uint16_t type;
        uint32_t tileSize;
        bool colourTable;
        uint8_t orientation;
        const char* bits;          // tiffinfo's Bits/Sample
        const char* sampleFormat;  // tiffinfo's Sample Format
        const char* photometric;   // tiffinfo's Photometric Interpretation, its start
        const char* gdalType;
        bool netpbm;               // tifftopnm reads it
    };
    const Case cases[] = {
        {2, 0, false, 4, "8", "unsigned integer", "min-is-black", "uint8", true},
        {29, 0, false, 4, "8", "unsigned integer", "min-is-black", "uint8", true},
        {29, 16, false, 4, "8", "unsigned integer", "min-is-black", "uint8", true},
        {28, 0, false, 4, "8", "unsigned integer", "RGB color", "uint8", true},
        {27, 0, false, 4, "8", "unsigned integer", "RGB color", "uint8", true},
        {27, 16, false, 6, "8", "unsigned integer", "RGB color", "uint8", true},
        {3, 0, false, 0, "16", "unsigned integer", "min-is-black", "uint16", true},
        {10, 0, false, 4, "16", "unsigned integer", "min-is-black", "uint16", true},
        {4, 0, false, 4, "32", "unsigned integer", "min-is-black", "uint32", false},
        {5, 0, false, 6, "32", "IEEE floating point", "min-is-black", "float32", false},
        {6, 0, false, 5, "64", "IEEE floating point", "min-is-black", "float64", false},
        {2, 0, true, 4, "8", "unsigned integer", "palette color", "uint8", true},
        {29, 16, true, 4, "8", "unsigned integer", "palette color", "uint8", true},
        {10, 0, true, 4, "8", "unsigned integer", "palette color", "uint8", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + (c.tileSize ? " tiled" : "") + (c.colourTable ? " palette" : "") +
                     " orientation " + std::to_string(c.orientation));
        Spec s;
        s.dataType = c.type;
        s.width = 45;
        s.height = 33;
        s.tileSize = c.tileSize;
        s.colourTable = c.colourTable;
        s.orientation = c.orientation;
        if (c.tileSize)
            s.absentTile = 1;
        WriteWholeFile(dir.File("in.cot"), fixtures::File(s));
        const std::string out = dir.File("out.tif");
        std::remove(out.c_str());
        Convert(dir.File("in.cot"), out);

        bool ok = false;
        const std::string info = Output("tiffinfo '" + out + "' 2>&1", &ok);
        ASSERT_TRUE(ok) << info;
        EXPECT_EQ(TiffinfoField(info, "Compression Scheme"), "AdobeDeflate") << info;
        EXPECT_EQ(TiffinfoField(info, "Bits/Sample"), c.bits) << info;
        EXPECT_EQ(TiffinfoField(info, "Sample Format"), c.sampleFormat) << info;
        EXPECT_EQ(TiffinfoField(info, "Photometric Interpretation").rfind(c.photometric, 0), 0u) << info;
        EXPECT_EQ(TiffinfoField(info, "Resolution"), "300, 300 pixels/inch") << info;
        EXPECT_EQ(info.find("Tile Width"), std::string::npos) << "strips, not tiles: " << info;
        // Integer samples as differences, floating-point ones as they are.
        const bool integer = std::string(c.sampleFormat) != "IEEE floating point" && !c.colourTable;
        EXPECT_EQ(TiffinfoField(info, "Predictor").rfind("horizontal differencing", 0) == 0, integer) << info;

        // Indices for a palette (GDAL reads them, and the table); else the samples.
        Samples expected = Expected(s);
        GdalRaster gdal;
        std::string error;
        ASSERT_TRUE(ReadRawWithGdal(out, &gdal, &error)) << error;
        EXPECT_EQ(gdal.type, c.gdalType);
        EXPECT_EQ(gdal.colours, c.colourTable ? 256 : 0);
        ASSERT_EQ(gdal.width, expected.width);
        ASSERT_EQ(gdal.height, expected.height);
        ASSERT_EQ(gdal.bands, expected.channels);
        for (size_t k = 0; k < expected.values.size(); ++k)
            ASSERT_EQ(gdal.bits[k], expected.values[k]) << "sample " << k;

        if (c.netpbm) {
            // tifftopnm shows a palette's colours: the table's greys.
            Samples shown = Expected(s, false, 0, 0, c.colourTable);
            EXPECT_TRUE(Same(shown, AsExpected(Netpbm(out), shown), "tifftopnm"));
        }
    }
}

// A TIFF input of one kind, written here through libtiff.
struct TiffKind {
    const char* name;
    uint16_t bits, samples, photometric, sampleFormat;
    uint16_t planar = PLANARCONFIG_CONTIG;
    uint32_t tile = 0;  // 0: strips of 5 rows
    uint16_t compression = COMPRESSION_ADOBE_DEFLATE;
};

// Random samples of the kind (floats from random integers, so that none is
// NaN); a ColorMap of random colours for palettes.
void WriteTiffInput(const std::string& path, const TiffKind& k, uint32_t width, uint32_t height, uint32_t seed)
{
    std::mt19937 random(seed);
    TIFF* tiff = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(tiff, nullptr);
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, k.bits);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, k.samples);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, k.photometric);
    TIFFSetField(tiff, TIFFTAG_SAMPLEFORMAT, k.sampleFormat);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, k.planar);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, k.compression);
    TIFFSetField(tiff, TIFFTAG_XRESOLUTION, 200.0f);
    TIFFSetField(tiff, TIFFTAG_YRESOLUTION, 200.0f);
    TIFFSetField(tiff, TIFFTAG_RESOLUTIONUNIT, uint16_t(RESUNIT_INCH));
    if (k.photometric == PHOTOMETRIC_PALETTE) {
        std::vector<uint16_t> map(3u << k.bits);
        for (uint16_t& v : map)
            v = uint16_t(random() % 256 * 257);
        TIFFSetField(tiff, TIFFTAG_COLORMAP, map.data(), map.data() + (1u << k.bits), map.data() + (2u << k.bits));
    }
    const uint32_t perPlane = k.planar == PLANARCONFIG_SEPARATE ? 1 : k.samples;
    const uint16_t planes = k.planar == PLANARCONFIG_SEPARATE ? k.samples : 1;
    const uint32_t across = k.tile ? k.tile : width;
    const size_t rowBytes = (size_t(across) * perPlane * k.bits + 7) / 8;
    auto fill = [&](std::vector<uint8_t>* row) {
        for (uint8_t& b : *row)
            b = uint8_t(random());
        if (k.sampleFormat == SAMPLEFORMAT_IEEEFP)
            for (size_t i = 0; i + k.bits / 8 <= row->size(); i += k.bits / 8) {
                if (k.bits == 32) {
                    float v = float(int32_t(random() % 200001) - 100000) / 8;
                    std::memcpy(row->data() + i, &v, 4);
                } else {
                    double v = double(int64_t(random()) - int64_t(1) << 30) / 1024;
                    std::memcpy(row->data() + i, &v, 8);
                }
            }
    };
    if (k.tile) {
        TIFFSetField(tiff, TIFFTAG_TILEWIDTH, k.tile);
        TIFFSetField(tiff, TIFFTAG_TILELENGTH, k.tile);
        std::vector<uint8_t> tile(rowBytes * k.tile);
        for (uint16_t p = 0; p < planes; ++p)
            for (uint32_t y = 0; y < height; y += k.tile)
                for (uint32_t x = 0; x < width; x += k.tile) {
                    fill(&tile);
                    ASSERT_GE(TIFFWriteTile(tiff, tile.data(), x, y, 0, p), 0);
                }
    } else {
        TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 5u);
        std::vector<uint8_t> row(rowBytes);
        for (uint16_t p = 0; p < planes; ++p)
            for (uint32_t y = 0; y < height; ++y) {
                fill(&row);
                ASSERT_GE(TIFFWriteScanline(tiff, row.data(), y, p), 0);
            }
    }
    ASSERT_NE(TIFFWriteDirectory(tiff), 0);
    TIFFClose(tiff);
}

// Grey of 2 to 16 bits (min-is-white too), palettes, RGB of 8 and 16 bits,
// contiguous and in separate planes, in strips and tiles: irast's PGM/PPM
// (and PNG, through pngtopam) of each is tifftopnm's picture of it; and its
// TIFF holds the same samples as GDAL reads from the input (min-is-white
// turned into min-is-black).
TEST_F(TiffPixelsTest, TiffInputsOfEveryKindKeepTheirSamples)
{
    const TiffKind kinds[] = {
        {"grey 8", 8, 1, PHOTOMETRIC_MINISBLACK, SAMPLEFORMAT_UINT},
        {"grey 8 tiled", 8, 1, PHOTOMETRIC_MINISBLACK, SAMPLEFORMAT_UINT, PLANARCONFIG_CONTIG, 16, COMPRESSION_LZW},
        {"grey 8 min-is-white", 8, 1, PHOTOMETRIC_MINISWHITE, SAMPLEFORMAT_UINT, PLANARCONFIG_CONTIG, 0,
         COMPRESSION_NONE},
        {"grey 4", 4, 1, PHOTOMETRIC_MINISBLACK, SAMPLEFORMAT_UINT},
        {"grey 2 min-is-white tiled", 2, 1, PHOTOMETRIC_MINISWHITE, SAMPLEFORMAT_UINT, PLANARCONFIG_CONTIG, 16},
        {"grey 16", 16, 1, PHOTOMETRIC_MINISBLACK, SAMPLEFORMAT_UINT},
        {"grey 16 min-is-white", 16, 1, PHOTOMETRIC_MINISWHITE, SAMPLEFORMAT_UINT, PLANARCONFIG_CONTIG, 0,
         COMPRESSION_LZW},
        {"palette 8", 8, 1, PHOTOMETRIC_PALETTE, SAMPLEFORMAT_UINT},
        {"palette 4 tiled", 4, 1, PHOTOMETRIC_PALETTE, SAMPLEFORMAT_UINT, PLANARCONFIG_CONTIG, 16},
        {"RGB 8", 8, 3, PHOTOMETRIC_RGB, SAMPLEFORMAT_UINT},
        {"RGB 8 separate", 8, 3, PHOTOMETRIC_RGB, SAMPLEFORMAT_UINT, PLANARCONFIG_SEPARATE},
        {"RGB 8 separate tiled", 8, 3, PHOTOMETRIC_RGB, SAMPLEFORMAT_UINT, PLANARCONFIG_SEPARATE, 16},
        {"RGB 16", 16, 3, PHOTOMETRIC_RGB, SAMPLEFORMAT_UINT, PLANARCONFIG_CONTIG, 0, COMPRESSION_LZW},
    };
    uint32_t seed = 1;
    for (const TiffKind& k : kinds) {
        SCOPED_TRACE(k.name);
        const std::string in = dir.File("in.tif");
        WriteTiffInput(in, k, 37, 21, seed++);
        const bool colour = k.samples == 3 || k.photometric == PHOTOMETRIC_PALETTE;
        if (k.samples == 3 && k.bits == 16) {
            // PPM takes 8-bit colour only: TIFF to TIFF, against GDAL's input.
            Convert(in, dir.File("out.tif"));
            GdalRaster before, after;
            std::string error;
            ASSERT_TRUE(ReadRawWithGdal(in, &before, &error)) << error;
            ASSERT_TRUE(ReadRawWithGdal(dir.File("out.tif"), &after, &error)) << error;
            EXPECT_EQ(after.type, "uint16");
            EXPECT_EQ(after.bands, 3u);
            EXPECT_EQ(after.bits, before.bits);
            continue;
        }
        const Samples theirs = Netpbm(in, k.tile != 0 || k.planar == PLANARCONFIG_SEPARATE);
        const std::string pnm = dir.File(colour ? "out.ppm" : "out.pgm");
        Convert(in, pnm);
        Samples ours;
        std::string error;
        ASSERT_TRUE(ReadPnm(pnm, &ours, &error)) << error;
        // 2- and 4-bit grey become 8-bit, palettes 8-bit colours.
        EXPECT_TRUE(Same(ours, AsExpected(theirs, ours), "PGM/PPM against tifftopnm"));
        if (k.bits == 8 && k.samples == 1) {
            Convert(in, dir.File("out.png"));
            const std::string viaPng = dir.File("out.png.pnm");
            ASSERT_EQ(std::system(("pngtopam '" + dir.File("out.png") + "' > '" + viaPng + "'").c_str()), 0);
            Samples png;
            ASSERT_TRUE(ReadPnm(viaPng, &png, &error)) << error;
            EXPECT_TRUE(Same(ours, AsExpected(png, ours), "PNG against tifftopnm"));
        }
        // TIFF to TIFF: the same samples; a palette keeps its table.
        const std::string out = dir.File("out.tif");
        Convert(in, out);
        GdalRaster read;
        ASSERT_TRUE(ReadRawWithGdal(out, &read, &error)) << error;
        EXPECT_EQ(read.colours, k.photometric == PHOTOMETRIC_PALETTE ? 256 : 0);
        if (k.photometric != PHOTOMETRIC_PALETTE) {
            Samples asRead{read.width, read.height, read.bands, k.bits == 16 ? 65535u : 255u, read.bits};
            EXPECT_TRUE(Same(ours, asRead, "TIFF by GDAL"));
        }
    }
}

// Strips are deflated on as many threads as -j gives a conversion and still
// reach the file in order: pictures of ten strips and more come out as the
// same bytes on one thread and on five, and GDAL reads the input's samples
// from them (a strip out of place or coded twice would show in either).
TEST_F(TiffPixelsTest, StripsDeflatedOnSeveralThreadsAreTheBytesOfOne)
{
    const TiffKind kinds[] = {
        {"RGB 8", 8, 3, PHOTOMETRIC_RGB, SAMPLEFORMAT_UINT},
        {"grey 16", 16, 1, PHOTOMETRIC_MINISBLACK, SAMPLEFORMAT_UINT},
        {"signed 32", 32, 1, PHOTOMETRIC_MINISBLACK, SAMPLEFORMAT_INT},
        {"float 32", 32, 1, PHOTOMETRIC_MINISBLACK, SAMPLEFORMAT_IEEEFP},
    };
    for (const TiffKind& k : kinds) {
        SCOPED_TRACE(k.name);
        const std::string in = dir.File("many.tif");
        WriteTiffInput(in, k, 700, 1100, 7);
        const std::string one = dir.File("one.tif"), several = dir.File("several.tif");
        std::remove(one.c_str());
        std::remove(several.c_str());
        Convert(in, one, {"-j", "1"});
        Convert(in, several, {"-j", "5"});
        EXPECT_TRUE(ReadWholeFile(one) == ReadWholeFile(several)) << "the bytes differ with the threads";

        bool ok = false;
        const std::string info = Output("tiffinfo '" + several + "' 2>&1", &ok);
        ASSERT_TRUE(ok) << info;
        const uint32_t rowsPerStrip = uint32_t(std::stoul(TiffinfoField(info, "Rows/Strip")));
        EXPECT_GE((1100 + rowsPerStrip - 1) / rowsPerStrip, 10u) << "too few strips to share: " << info;

        GdalRaster source, written;
        std::string error;
        ASSERT_TRUE(ReadRawWithGdal(in, &source, &error)) << error;
        ASSERT_TRUE(ReadRawWithGdal(several, &written, &error)) << error;
        EXPECT_EQ(written.type, source.type);
        EXPECT_TRUE(written.bits == source.bits) << "the samples differ from the input's";
    }
}

// Signed, 32-bit and floating-point TIFFs go to TIFF as they are (GDAL
// reads the same samples and data type from both), and are refused by PNG
// without --scale.
TEST_F(TiffPixelsTest, DeepTiffInputsStayDeep)
{
    const TiffKind kinds[] = {
        {"signed 16", 16, 1, PHOTOMETRIC_MINISBLACK, SAMPLEFORMAT_INT},
        {"signed 32 tiled", 32, 1, PHOTOMETRIC_MINISBLACK, SAMPLEFORMAT_INT, PLANARCONFIG_CONTIG, 16},
        {"unsigned 32", 32, 1, PHOTOMETRIC_MINISBLACK, SAMPLEFORMAT_UINT, PLANARCONFIG_CONTIG, 0, COMPRESSION_LZW},
        {"float 32", 32, 1, PHOTOMETRIC_MINISBLACK, SAMPLEFORMAT_IEEEFP},
        {"float 64 tiled", 64, 1, PHOTOMETRIC_MINISBLACK, SAMPLEFORMAT_IEEEFP, PLANARCONFIG_CONTIG, 16,
         COMPRESSION_NONE},
    };
    const char* names[] = {"16-bit signed", "32-bit signed", "32-bit unsigned", "32-bit float", "64-bit float"};
    uint32_t seed = 50;
    for (size_t i = 0; i < std::size(kinds); ++i) {
        const TiffKind& k = kinds[i];
        SCOPED_TRACE(k.name);
        const std::string in = dir.File("deep.tif");
        WriteTiffInput(in, k, 35, 19, seed++);
        const std::string out = dir.File("deep-out.tif");
        Convert(in, out);
        GdalRaster before, after;
        std::string error;
        ASSERT_TRUE(ReadRawWithGdal(in, &before, &error)) << error;
        ASSERT_TRUE(ReadRawWithGdal(out, &after, &error)) << error;
        EXPECT_EQ(after.type, before.type);
        EXPECT_EQ(after.width, before.width);
        EXPECT_EQ(after.height, before.height);
        EXPECT_EQ(after.bits, before.bits);
        RunResult png = RunIrast({"convert", in, dir.File("deep.png")});
        EXPECT_EQ(png.exitCode, 1);
        EXPECT_EQ(png.err, "irast: " + in + ": PNG output would narrow the picture's " + std::string(names[i]) +
                               " samples: --scale MIN:MAX maps [MIN, MAX] onto 0 to 255\n");
    }
}

// Pages of one kind convert page after page; a page of another kind after
// pages that had to be converted is refused by name, not read as the first
// page's kind.
TEST_F(TiffPixelsTest, PagesOfAnotherKindAreRefusedWhereTheFirstWasConverted)
{
    const std::string in = dir.File("pages.tif");
    TIFF* tiff = TIFFOpen(in.c_str(), "w");
    ASSERT_NE(tiff, nullptr);
    for (uint16_t samples : {uint16_t(1), uint16_t(1), uint16_t(3)}) {
        TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, 9u);
        TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, 4u);
        TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, uint16_t(8));
        TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, samples);
        TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, samples == 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
        TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 4u);
        std::vector<uint8_t> row(27, 40);
        for (uint32_t y = 0; y < 4; ++y)
            ASSERT_GE(TIFFWriteScanline(tiff, row.data(), y, 0), 0);
        ASSERT_NE(TIFFWriteDirectory(tiff), 0);
    }
    TIFFClose(tiff);
    // TIFF holds both kinds: every page as it is.
    Convert(in, dir.File("all.tif"));
    bool ok = false;
    const std::string info = Output("tiffinfo '" + dir.File("all.tif") + "' 2>&1", &ok);
    EXPECT_EQ(info.find("=== TIFF directory 2 ==="), info.rfind("=== TIFF directory") ) << info;
    EXPECT_NE(info.find("RGB color"), std::string::npos) << info;
    // PBM makes the grey pages bi-level, and cannot make the RGB one so.
    RunResult r = RunIrast({"convert", in, dir.File("page.pbm")});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("a page of RGB pixels follows pages of 8-bit grey ones, which were converted to bi-level"),
              std::string::npos)
        << r.err;
}

}  // namespace
