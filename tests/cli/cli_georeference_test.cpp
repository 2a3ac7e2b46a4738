// Where a picture lies, carried through irast: an Intergraph matrix into
// GeoTIFF tags and world files, a GeoTIFF's or a world file's place into an
// Intergraph matrix, info's world corners, and world files that are not
// ones refused by name. Every output is read by GDAL (python3's osgeo), and
// Intergraph files by the GDAL plugin of this build where it is built.
//
// The fixtures' 16-bit samples say where each pixel is stored (value
// 1000 i + 77 j + 3 for pixel i of stored line j), so that for every pixel of
// an output the test knows the stored pixel it came from, and so where the
// source's matrix puts it, whatever the orientation turned.
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/formats/world_file.h"
#include "cli/pipeline/georeference.h"
#include "core/header.h"
#include "tests/codec/raster_fixtures.h"
#include "tests/support/cli_run.h"
#include "tests/support/files.h"

namespace {

using clitest::RunIrast;
using clitest::RunResult;

constexpr uint32_t WIDTH = 9, HEIGHT = 6;  // stored pixels per line, lines

using Transform = std::array<double, 6>;

// The numbers of the JSON array `key` of `line`, nested arrays flattened.
std::vector<double> JsonNumbers(const std::string& line, const std::string& key)
{
    std::vector<double> numbers;
    const std::string marker = "\"" + key + "\": [";
    size_t at = line.find(marker);
    if (at == std::string::npos)
        return numbers;
    at += marker.size() - 1;
    int depth = 0;
    size_t end = at;
    for (; end < line.size(); ++end) {
        depth += line[end] == '[' ? 1 : line[end] == ']' ? -1 : 0;
        if (depth == 0)
            break;
    }
    std::string list = line.substr(at, end - at + 1);
    for (char& ch : list)
        if (ch == '[' || ch == ']' || ch == ',')
            ch = ' ';
    std::istringstream values(list);
    for (double v; values >> v;)
        numbers.push_back(v);
    return numbers;
}

// The Intergraph matrix of a GDAL-ordered transform (x = t0 + t1 i + t2 j, y = t3 + t4 i + t5 j).
std::array<double, 16> MatrixOf(const Transform& t)
{
    return {t[1], t[2], 0, t[0], t[4], t[5], 0, t[3], 0, 0, 1, 0, 0, 0, 0, 1};
}

struct Point {
    double x, y;
};

Point Apply(const Transform& t, double i, double j)
{
    return {t[0] + t[1] * i + t[2] * j, t[3] + t[4] * i + t[5] * j};
}

// Equal but for the rounding of a few operations on values of this size.
void ExpectNear(Point got, Point want, const std::string& what)
{
    const double tolerance = 1e-9 * (1 + std::fabs(want.x) + std::fabs(want.y));
    EXPECT_NEAR(got.x, want.x, tolerance) << what;
    EXPECT_NEAR(got.y, want.y, tolerance) << what;
}

const Transform NORTH_UP = {440690, 60, 0, 3751290, 0, -60};
// Turned by about 30 degrees, with unequal steps.
const Transform ROTATED = {1000.25, 1.7320508, -1.5, 2000.5, 1.0, 2.5980762};

// Where GDAL's Intergraph plugin of this build lies; empty when not built.
std::string PluginFolder()
{
    return clitest::GdalPluginFolder();
}

// What GDAL reads of a picture: its geotransform (none when it has none),
// its size and its first band's samples, row by row.
struct GdalView {
    bool hasTransform = false;
    Transform transform{};
    uint32_t width = 0, height = 0;
    std::vector<double> samples;
};

// Runs python3's GDAL on `path` (through the plugin where built).
bool ReadWithGdal(const ScratchDir& dir, const std::string& path, GdalView* view, std::string* error)
{
    const std::string script = dir.File("read.py"), said = dir.File("read.out");
    std::ofstream(script) << "import sys\n"
                             "from osgeo import gdal\n"
                             "gdal.UseExceptions()\n"
                             "d = gdal.Open(sys.argv[1])\n"
                             "t = d.GetGeoTransform(can_return_null=True)\n"
                             "print('none' if t is None else ' '.join(repr(v) for v in t))\n"
                             "print(d.RasterXSize, d.RasterYSize)\n"
                             "for row in d.GetRasterBand(1).ReadAsArray().tolist():\n"
                             "    print(' '.join(repr(float(v)) for v in row))\n";
    const std::string command = clitest::WithGdalPlugin() + "/usr/bin/python3 '" + script + "' '" +
                                path + "' > '" + said + "' 2>&1";
    const int status = std::system(command.c_str());
    std::ifstream in(said);
    std::string first;
    std::getline(in, first);
    if (status != 0) {
        *error = command + ": " + first + std::string(std::istreambuf_iterator<char>(in), {});
        return false;
    }
    view->hasTransform = first != "none";
    if (view->hasTransform) {
        std::istringstream values(first);
        for (double& v : view->transform)
            values >> v;
    }
    in >> view->width >> view->height;
    view->samples.assign(size_t(view->width) * view->height, 0);
    for (double& v : view->samples)
        in >> v;
    if (!in) {
        *error = path + ": GDAL's output cut short";
        return false;
    }
    return true;
}

// The fixture: 16-bit grey, each sample naming its stored pixel.
std::string WriteFixture(const ScratchDir& dir, const std::string& name, uint8_t orientation, const Transform& t)
{
    fixtures::Spec spec;
    spec.dataType = 3;
    spec.width = WIDTH;
    spec.height = HEIGHT;
    spec.orientation = orientation;
    const std::array<double, 16> m = MatrixOf(t);
    std::copy(m.begin(), m.end(), spec.matrix);
    const std::string path = dir.File(name);
    WriteWholeFile(path, fixtures::File(spec));
    return path;
}

// Every pixel of `view` lies where the source's matrix `source` puts the
// stored pixel its sample names: the centres compared.
void ExpectPlacedAsStored(const GdalView& view, const Transform& source, const std::string& what)
{
    ASSERT_TRUE(view.hasTransform) << what << ": GDAL finds no geotransform";
    ASSERT_EQ(view.samples.size(), size_t(WIDTH) * HEIGHT) << what;
    for (uint32_t y = 0; y < view.height; ++y)
        for (uint32_t x = 0; x < view.width; ++x) {
            const uint32_t v = uint32_t(view.samples[size_t(y) * view.width + x]) - 3;
            const uint32_t i = v / 1000, j = v % 1000 / 77;
            ASSERT_EQ(fixtures::Value(3, i, j), v + 3) << what << ": sample at " << x << ", " << y;
            ExpectNear(Apply(view.transform, x + 0.5, y + 0.5), Apply(source, i + 0.5, j + 0.5),
                       what + ": pixel " + std::to_string(x) + ", " + std::to_string(y));
        }
}

class GeoreferenceTest : public ::testing::Test {
protected:
    ScratchDir dir;

    void Convert(const std::vector<std::string>& args)
    {
        std::vector<std::string> all = {"convert"};
        all.insert(all.end(), args.begin(), args.end());
        RunResult r = RunIrast(all);
        ASSERT_EQ(r.exitCode, 0) << r.err;
    }
};

// Each scan-line orientation, north up and turned, into a GeoTIFF, into a
// PNG with its world file and into an Intergraph file: GDAL places every pixel where the source's matrix
// places its stored pixel. Upright sources (code 4) also as the plugin says.
TEST_F(GeoreferenceTest, MatrixOfEveryOrientationReachesGeoTiffAndWorldFile)
{
    struct Case {
        uint8_t orientation;
        const Transform* transform;
        const char* output;
        std::vector<std::string> options;
    };
    const Case cases[] = {
        {4, &NORTH_UP, "tif", {}}, {4, &ROTATED, "tif", {}},  {6, &NORTH_UP, "tif", {}},
        {6, &ROTATED, "tif", {}},  {5, &ROTATED, "tif", {}},  {7, &ROTATED, "tif", {}},
        {0, &ROTATED, "tif", {}},  {3, &NORTH_UP, "tif", {}}, {4, &ROTATED, "png", {"--world-file"}},
        {6, &NORTH_UP, "png", {"--world-file"}}, {1, &ROTATED, "png", {"--world-file"}},
        // Intergraph outputs (read by the plugin, where built): the turned matrix written.
        {6, &ROTATED, "cot", {}}, {2, &ROTATED, "cot", {}},
    };
    for (const Case& c : cases) {
        const std::string what = "orientation " + std::to_string(c.orientation) + " to " + c.output +
                                 (c.transform == &ROTATED ? ", turned" : ", north up");
        SCOPED_TRACE(what);
        if (std::string(c.output) == "cot" && PluginFolder().empty())
            continue;
        const std::string source = WriteFixture(dir, "source.cot", c.orientation, *c.transform);
        const std::string output = dir.File(std::string("out.") + c.output);
        std::vector<std::string> args = c.options;
        args.push_back(source);
        args.push_back(output);
        Convert(args);
        if (!c.options.empty())
            EXPECT_TRUE(FileExists(dir.File("out.pgw")));
        GdalView view;
        std::string error;
        ASSERT_TRUE(ReadWithGdal(dir, output, &view, &error)) << error;
        ExpectPlacedAsStored(view, *c.transform, what);
        if (c.orientation == irast::ORIENTATION_UPPER_LEFT_HORIZONTAL && !PluginFolder().empty()) {
            GdalView plugin;
            ASSERT_TRUE(ReadWithGdal(dir, source, &plugin, &error)) << error;
            ASSERT_TRUE(plugin.hasTransform);
            for (int k = 0; k < 6; ++k)
                EXPECT_DOUBLE_EQ(view.transform[k], plugin.transform[k]) << "term " << k;
        }
        std::remove(dir.File("out.pgw").c_str());
    }
}

// A place given by a GeoTIFF (pixel areas, pixel points, a turned model
// transformation) or by a world file beside a PNG lands in the Intergraph
// matrix: the plugin's geotransform of the output is GDAL's of the input.
TEST_F(GeoreferenceTest, GeoTiffAndWorldFilePlacesReachTheMatrix)
{
    if (PluginFolder().empty())
        GTEST_SKIP() << "the GDAL plugin is not built in this configuration";
    struct Case {
        const char* name;
        const char* driver;  // GDAL's, for the input
        Transform transform;
        const char* areaOrPoint;
    };
    const Case cases[] = {
        {"in.tif", "GTiff", NORTH_UP, "Area"},
        {"in.tif", "GTiff", {500000.5, 0.25, 0, 4000000.25, 0, -0.5}, "Point"},
        {"in.tif", "GTiff", ROTATED, "Area"},
        {"in.png", "PNG", ROTATED, "Area"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.driver) + " " + c.areaOrPoint);
        const std::string input = dir.File(c.name);
        std::string transform;
        for (double v : c.transform)
            transform += (transform.empty() ? "" : ", ") + std::to_string(v);
        // GDAL makes the input: the GeoTIFF's tags, or the PNG's world file (WORLDFILE=YES).
        const std::string script = dir.File("make.py");
        std::ofstream(script) << "import sys\n"
                                 "from osgeo import gdal\n"
                                 "gdal.UseExceptions()\n"
                                 "m = gdal.GetDriverByName('MEM').Create('', 7, 5, 1, gdal.GDT_Byte)\n"
                                 "m.GetRasterBand(1).Fill(90)\n"
                                 "m.SetGeoTransform(["
                              << transform
                              << "])\n"
                                 "m.SetMetadataItem('AREA_OR_POINT', '"
                              << c.areaOrPoint
                              << "')\n"
                                 "options = ['WORLDFILE=YES'] if sys.argv[2] == 'PNG' else []\n"
                                 "gdal.GetDriverByName(sys.argv[2]).CreateCopy(sys.argv[1], m, options=options)\n";
        ASSERT_EQ(std::system(("/usr/bin/python3 '" + script + "' '" + input + "' " + c.driver).c_str()), 0);
        GdalView in, out;
        std::string error;
        ASSERT_TRUE(ReadWithGdal(dir, input, &in, &error)) << error;
        ASSERT_TRUE(in.hasTransform);
        const std::string output = dir.File("out.cot");
        Convert({input, output});
        ASSERT_TRUE(ReadWithGdal(dir, output, &out, &error)) << error;
        ASSERT_TRUE(out.hasTransform) << "the plugin finds no geotransform";
        for (int k = 0; k < 6; ++k)
            EXPECT_NEAR(out.transform[k], in.transform[k], 1e-9 * (1 + std::fabs(in.transform[k]))) << "term " << k;
        std::remove(dir.File("in.wld").c_str());
        std::remove(dir.File("in.pgw").c_str());
    }
}

// Without libgeotiff (its file hidden in a user and mount namespace), a
// place can be neither read from a GeoTIFF nor written into one: both
// conversions fail by name instead of leaving the place out; a TIFF without a
// place still converts, as it never loads the library.
TEST_F(GeoreferenceTest, WithoutLibgeotiffAPlaceFailsByName)
{
    if (clitest::Run("/usr/bin/unshare", {"-rm", "/bin/true"}).exitCode != 0)
        GTEST_SKIP() << "no user and mount namespaces here (unshare -rm fails)";
    const std::string placed = WriteFixture(dir, "placed.cot", 4, NORTH_UP);
    Convert({placed, dir.File("placed.tif")});
    fixtures::Spec plain;
    plain.dataType = 3;
    WriteWholeFile(dir.File("plain.cot"), fixtures::File(plain));
    Convert({dir.File("plain.cot"), dir.File("plain.tif")});

    struct Case {
        std::string input, output;
        std::string message;  // empty: converts
    };
    const Case cases[] = {
        {dir.File("placed.tif"), dir.File("out.cot"),
         "the page's GeoTIFF place cannot be read: libgeotiff.so.5 (libgeotiff) cannot be loaded"},
        {placed, dir.File("out.tif"), "the GeoTIFF tags cannot be written: libgeotiff.so.5 (libgeotiff) cannot be loaded"},
        {dir.File("plain.tif"), dir.File("out.pgm"), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input + " -> " + c.output);
        // Every libgeotiff.so.5 the loader knows becomes an empty file.
        const std::string script =
            "for f in $(/sbin/ldconfig -p | awk '/libgeotiff[.]so[.]5 /{print $NF}'); do "
            "mount --bind /dev/null \"$(readlink -f \"$f\")\" || exit 99; done; "
            "exec '" IRAST_CLI_PATH "' convert '" + c.input + "' '" + c.output + "'";
        RunResult r = clitest::Run("/usr/bin/unshare", {"-rm", "/bin/sh", "-c", script});
        if (r.exitCode == 99)
            GTEST_SKIP() << "the library cannot be hidden here: " << r.err;
        if (c.message.empty()) {
            EXPECT_EQ(r.exitCode, 0) << r.err;
            EXPECT_TRUE(FileExists(c.output));
            continue;
        }
        EXPECT_EQ(r.exitCode, 1) << r.err;
        // A place read names the input; one written, the output.
        EXPECT_NE(r.err.find(c.output.find(".tif") != std::string::npos ? c.output : c.input), std::string::npos)
            << r.err;
        EXPECT_EQ(r.err.find("disk full"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_FALSE(FileExists(c.output));
    }
}

// info: the upright picture's corners are the stored corners the orientation
// puts there, mapped by the matrix; and a pixel's sides.
TEST_F(GeoreferenceTest, InfoShowsTheUprightCornersInTheWorld)
{
    const double w = WIDTH, h = HEIGHT;
    struct Case {
        uint8_t orientation;
        // The stored (i, j) corner at the upright upper left, upper right,
        // lower right and lower left, by the orientation's definition.
        Point stored[4];
    };
    const Case cases[] = {
        {4, {{0, 0}, {w, 0}, {w, h}, {0, h}}},  // as stored
        {6, {{0, h}, {w, h}, {w, 0}, {0, 0}}},  // the first line at the bottom
        {5, {{w, 0}, {0, 0}, {0, h}, {w, h}}},  // each line from the right
        {0, {{0, 0}, {0, h}, {w, h}, {w, 0}}},  // lines are columns, left to right, down
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("orientation " + std::to_string(c.orientation));
        const std::string source = WriteFixture(dir, "source.cot", c.orientation, ROTATED);
        RunResult json = RunIrast({"info", "--json", source});
        ASSERT_EQ(json.exitCode, 0) << json.err;
        const std::vector<double> corners = JsonNumbers(json.out, "world_corners");
        ASSERT_EQ(corners.size(), 8u) << json.out;
        for (int k = 0; k < 4; ++k)
            ExpectNear({corners[2 * k], corners[2 * k + 1]}, Apply(ROTATED, c.stored[k].x, c.stored[k].y),
                       "corner " + std::to_string(k));
        const std::vector<double> sides = JsonNumbers(json.out, "pixel_size");
        ASSERT_EQ(sides.size(), 2u) << json.out;
        const double across = sides[0], down = sides[1];
        // Along an upright row the stored step is a stored row's or column's.
        const bool turned = c.orientation < 4;
        const double rowStep = std::hypot(ROTATED[1], ROTATED[4]), columnStep = std::hypot(ROTATED[2], ROTATED[5]);
        EXPECT_NEAR(across, turned ? columnStep : rowStep, 1e-12);
        EXPECT_NEAR(down, turned ? rowStep : columnStep, 1e-12);
        RunResult text = RunIrast({"info", source});
        EXPECT_NE(text.out.find("  place:       from the matrix\n"), std::string::npos) << text.out;
        EXPECT_NE(text.out.find("  upper left:  "), std::string::npos) << text.out;
    }
}

// A batch with --world-file: a world file beside the output of the input
// that has a place (GDAL reads it there), none beside the other's, with a
// note naming that output.
TEST_F(GeoreferenceTest, BatchWritesWorldFilesWherePicturesHaveAPlace)
{
    const std::string placed = WriteFixture(dir, "placed.cot", 6, ROTATED);
    const std::string plain = dir.File("plain.png");
    clitest::WriteBilevelPng(plain, clitest::PatternPicture(6, 4));
    const std::string out = dir.File("out");
    RunResult r = RunIrast({"convert", "--world-file", "--to", "png", "--out-dir", out, placed, plain});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_FALSE(FileExists(out + "/plain.pgw"));
    EXPECT_NE(r.err.find("note: " + out + "/plain.png has no world file"), std::string::npos) << r.err;
    ASSERT_TRUE(FileExists(out + "/placed.pgw"));
    GdalView view;
    std::string error;
    ASSERT_TRUE(ReadWithGdal(dir, out + "/placed.png", &view, &error)) << error;
    ExpectPlacedAsStored(view, ROTATED, "the batch's PNG");
}

// A world file that is not one: the conversion and info fail, naming it and
// why, and nothing is written.
TEST_F(GeoreferenceTest, MalformedWorldFilesAreRefusedByName)
{
    struct Case {
        const char* text;
        const char* reason;
    };
    const Case cases[] = {
        {"60\n0\nabc\n-60\n10\n20\n", "line 3 (\"abc\") is not a number"},
        {"60\n0\n0\n", "holds 3 of the six numbers of a world file"},
        {"0\n0\n0\n0\n10\n20\n", "its steps give a pixel no area"},
        {"60\n0\n0\n-60 1\n10\n20\n", "line 4 (\"-60 1\") is not a number"},
    };
    const std::string input = dir.File("in.png");
    clitest::WriteBilevelPng(input, clitest::PatternPicture(6, 4));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        std::ofstream(dir.File("in.pgw")) << c.text;
        const std::string output = dir.File("out.tif");
        RunResult r = RunIrast({"convert", input, output});
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.err, "irast: " + input + ": its world file " + dir.File("in.pgw") + " is not one: " + c.reason +
                             "\n");
        EXPECT_FALSE(FileExists(output));
        RunResult info = RunIrast({"info", input});
        EXPECT_EQ(info.exitCode, 1);
        EXPECT_NE(info.err.find(c.reason), std::string::npos) << info.err;
    }
}

// The world file's pixel-centre convention against the pipeline's corners,
// both ways, and the names it goes by.
TEST(WorldFile, CentresAndCornersConvertExactly)
{
    const Transform transforms[] = {NORTH_UP, ROTATED, {-0.125, 0.5, 0.25, 7.75, -0.25, -0.5}};
    for (const Transform& t : transforms) {
        GeoTransform given;
        std::copy(t.begin(), t.end(), given.t);
        const std::string text = WorldFileText(given);
        std::istringstream lines(text);
        double a, d, b, e, cx, cy;
        ASSERT_TRUE(lines >> a >> d >> b >> e >> cx >> cy) << text;
        EXPECT_EQ(a, t[1]);
        EXPECT_EQ(d, t[4]);
        EXPECT_EQ(b, t[2]);
        EXPECT_EQ(e, t[5]);
        ExpectNear({cx, cy}, Apply(t, 0.5, 0.5), "the centre of the first pixel");
        GeoTransform back;
        ASSERT_TRUE(ParseWorldFile(text, &back).ok) << text;
        for (int k = 0; k < 6; ++k)
            EXPECT_NEAR(back.t[k], t[k], 1e-12 * (1 + std::fabs(t[k]))) << text << " term " << k;
    }
    const std::pair<const char*, const char*> names[] = {
        {"a/map.png", "a/map.pgw"}, {"map.tif", "map.tfw"}, {"map.TIFF", "map.tfw"},
        {"map.pgm", "map.wld"},     {"map", "map.wld"},     {"a.b/map", "a.b/map.wld"},
    };
    for (const auto& [output, world] : names)
        EXPECT_EQ(WorldFileNameFor(output), world) << output;
    const std::vector<std::string> looked = WorldFileCandidates("d/scan.TIF");
    ASSERT_GE(looked.size(), 3u);
    EXPECT_EQ(looked[0], "d/scan.TFW");
    EXPECT_EQ(looked[1], "d/scan.TIFW");
    EXPECT_EQ(looked[2], "d/scan.WLD");
}

// The matrix turned with the rows: for every scan-line orientation, the
// centre of each upright pixel maps where the stored matrix maps the centre
// of the stored pixel the orientation puts there (the core's definition).
TEST(UprightMatrix, EveryOrientationKeepsEachPixelsPlace)
{
    const std::array<double, 16> stored = MatrixOf(ROTATED);
    for (uint8_t code = 0; code < 8; ++code) {
        SCOPED_TRACE("orientation " + std::to_string(code));
        double upright[16];
        std::copy(stored.begin(), stored.end(), upright);
        UprightMatrix(OrientationFromScanLineCode(code), WIDTH, HEIGHT, upright);
        EXPECT_EQ(irast::ClassifyMatrix(upright), irast::MatrixKind::Affine);
        for (uint32_t j = 0; j < HEIGHT; ++j)
            for (uint32_t i = 0; i < WIDTH; ++i) {
                const irast::UprightPlace p = irast::UprightPlaceOf(code, WIDTH, HEIGHT, i, j);
                const WorldPoint got = WorldPointOf(upright, p.x + 0.5, p.y + 0.5);
                ExpectNear({got.x, got.y}, Apply(ROTATED, i + 0.5, j + 0.5),
                           "stored pixel " + std::to_string(i) + ", " + std::to_string(j));
            }
    }
}

}  // namespace
