// How irast is linked, where it links libtiff, libpng and the C++ runtime of
// its own (cmake/image_libraries.cmake): the program needs no shared library
// but the C library's at start, and libgeotiff, loaded for a GeoTIFF with the
// shared libtiff it needs, never calls that libtiff on irast's TIFFs: the
// tripwire library (tiff_tripwire.c), preloaded, ends any process in which
// the shared libtiff's file functions are called.
#include <array>
#include <cmath>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/codec/raster_fixtures.h"
#include "tests/support/cli_run.h"
#include "tests/support/files.h"

namespace {

using clitest::RunIrast;
using clitest::RunResult;

constexpr int TRIPWIRE_EXIT = 86;  // tiff_tripwire.c's

// The shared libraries irast's dynamic section names.
std::set<std::string> NeededLibraries(std::string* error)
{
    std::set<std::string> needed;
    const RunResult r = clitest::Run("/usr/bin/readelf", {"-d", IRAST_CLI_PATH});
    if (r.exitCode != 0) {
        *error = "readelf -d failed: " + r.err;
        return needed;
    }
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        if (line.find("(NEEDED)") == std::string::npos)
            continue;
        const size_t open = line.find('['), close = line.find(']');
        if (open != std::string::npos && close != std::string::npos && close > open)
            needed.insert(line.substr(open + 1, close - open - 1));
    }
    return needed;
}

TEST(StartupTest, IrastNeedsNoSharedImageLibraryOrCxxRuntime)
{
    if (!IRAST_OWN_LIBTIFF && !IRAST_OWN_LIBPNG)
        GTEST_SKIP() << "this build links irast with the shared libtiff and libpng";
    std::string error;
    const std::set<std::string> needed = NeededLibraries(&error);
    ASSERT_TRUE(error.empty()) << error;
    // The C library at least: what readelf says was read.
    ASSERT_EQ(needed.count("libc.so.6"), 1u) << "no libc.so.6 among irast's needed libraries";
    struct Case {
        bool linkedIn;
        const char* prefix;
    };
    const Case cases[] = {
        {IRAST_OWN_LIBTIFF, "libtiff.so"}, {IRAST_OWN_LIBTIFF, "libjpeg.so"}, {IRAST_OWN_LIBTIFF, "libLerc.so"},
        {IRAST_OWN_LIBPNG, "libpng16.so"}, {IRAST_OWN_LIBPNG, "libz.so"},     {IRAST_STATIC_CXX, "libstdc++.so"},
        {IRAST_STATIC_CXX, "libgcc_s.so"},
    };
    for (const Case& c : cases) {
        if (!c.linkedIn)
            continue;
        for (const std::string& library : needed)
            EXPECT_NE(library.rfind(c.prefix, 0), 0u) << "irast needs " << library << " at start";
    }
}

// The tripwire does trip: a program of the shared libtiff calls it and ends.
// Checked where the test below relies on it (tiffinfo is a native program:
// the 32-bit x86 build's tripwire cannot be loaded into it).
TEST(StartupTest, TheTripwireEndsAProgramThatCallsTheSharedLibtiff)
{
    if (!IRAST_OWN_LIBTIFF)
        GTEST_SKIP() << "this build links irast with the shared libtiff: nothing here relies on the tripwire";
    if (!FileExists("/usr/bin/tiffinfo"))
        GTEST_SKIP() << "no tiffinfo here (libtiff-tools)";
    ScratchDir dir;
    fixtures::Spec fixture;
    const std::string source = dir.File("plain.cot"), tiff = dir.File("plain.tif");
    WriteWholeFile(source, fixtures::File(fixture));
    ASSERT_EQ(RunIrast({"convert", source, tiff}).exitCode, 0);
    const RunResult r = clitest::Run("/usr/bin/tiffinfo", {tiff}, {"LD_PRELOAD=" IRAST_TIFF_TRIPWIRE});
    EXPECT_EQ(r.exitCode, TRIPWIRE_EXIT) << r.err;
    EXPECT_NE(r.err.find("tiff tripwire: the shared libtiff's TIFF"), std::string::npos) << r.err;
}

// The numbers of the JSON array "matrix" of irast info --json.
std::vector<double> InfoMatrix(const std::string& json)
{
    std::vector<double> numbers;
    const std::string marker = "\"matrix\": [";
    const size_t at = json.find(marker);
    if (at == std::string::npos)
        return numbers;
    std::string list = json.substr(at + marker.size(), json.find(']', at) - at - marker.size());
    for (char& ch : list)
        if (ch == ',')
            ch = ' ';
    std::istringstream values(list);
    for (double v; values >> v;)
        numbers.push_back(v);
    return numbers;
}

// A place written into a GeoTIFF (its keys through libgeotiff) and read back
// from it into an Intergraph matrix, with the shared libtiff's functions
// tripwired: the place survives, and nothing called them.
TEST(StartupTest, GeoTiffPlacesPassWithoutTheSharedLibtiff)
{
    if (!IRAST_OWN_LIBTIFF)
        GTEST_SKIP() << "this build links irast with the shared libtiff, which the tripwire would stop";
    struct Case {
        const char* what;
        std::array<double, 16> matrix;
    };
    const Case cases[] = {
        // A pixel scale and a tie point.
        {"north up", {60, 0, 0, 440690, 0, -60, 0, 3751290, 0, 0, 1, 0, 0, 0, 0, 1}},
        // A model transformation.
        {"turned", {1.7320508, -1.5, 0, 1000.25, 1.0, 2.5980762, 0, 2000.5, 0, 0, 1, 0, 0, 0, 0, 1}},
    };
    const std::vector<std::string> tripwire = {"LD_PRELOAD=" IRAST_TIFF_TRIPWIRE};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        fixtures::Spec fixture;
        std::copy(c.matrix.begin(), c.matrix.end(), fixture.matrix);
        const std::string source = dir.File("placed.cot"), tiff = dir.File("placed.tif"),
                          back = dir.File("back.cot");
        WriteWholeFile(source, fixtures::File(fixture));
        RunResult r = RunIrast({"convert", source, tiff}, tripwire);
        ASSERT_EQ(r.exitCode, 0) << "writing the GeoTIFF: " << r.err;
        r = RunIrast({"convert", tiff, back}, tripwire);
        ASSERT_EQ(r.exitCode, 0) << "reading the GeoTIFF: " << r.err;
        r = RunIrast({"info", "--json", back});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const std::vector<double> matrix = InfoMatrix(r.out);
        ASSERT_EQ(matrix.size(), 16u) << r.out;
        for (size_t k = 0; k < 16; ++k)
            EXPECT_NEAR(matrix[k], c.matrix[k], 1e-9 * (1 + std::fabs(c.matrix[k]))) << "term " << k;
    }
}

}  // namespace
