// The installed irast works on its own: cmake --install into a scratch prefix,
// then the installed program, moved elsewhere, reads and writes Intergraph
// files (and, in the 32-bit x86 build, finds the filter installed beside it).
// And the bundled samples are what they claim to be.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/cli_run.h"
#include "tests/support/files.h"

using clitest::RunResult;

namespace {

const std::string SAMPLE = std::string(IRAST_SOURCE_DIR) + "/samples/drawing.cit";
const std::string SAMPLE_G4 = std::string(IRAST_SOURCE_DIR) + "/samples/drawing.tg4";

TEST(CliInstall, InstalledProgramWorksWhereverItIsMoved)
{
    ScratchDir dir;
    std::string prefix = dir.File("prefix");
    // The program's own component: the GDAL plugin's goes where GDAL looks
    // for plugins, outside any prefix.
    std::string command = "cmake --install '" + std::string(IRAST_BINARY_DIR) + "' --component Unspecified --prefix '" +
                          prefix + "' > '" + dir.File("install.log") + "' 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << "cmake --install failed; see " << dir.File("install.log");
    EXPECT_TRUE(FileExists(prefix + "/share/man/man1/irast.1"));

    // Moved elsewhere, the installation still works.
    std::string moved = dir.File("moved");
    ASSERT_EQ(std::rename(prefix.c_str(), moved.c_str()), 0);
    std::string irast = moved + "/bin/irast";
    const std::string described = SAMPLE + ": Intergraph raster file, run-length (format code 122)\n"
                                           "  size:        640 x 480 pixels, 1 bit per pixel\n"
                                           "  image size:  38400 bytes\n"
                                           "  compression: Run Length\n"
                                           "  resolution:  300 dpi\n"
                                           "  data type:   9 (bi-level run-length)\n"
                                           "  samples:     1 band, 1-bit bilevel\n"
                                           "  orientation: 4 (horizontal lines, the first pixel upper left); stored "
                                           "640 x 480 pixels\n"
                                           "  colours:     a table of 256 entries, slot 0 #000000, slot 1 #FFFFFF\n";
    RunResult info = clitest::Run(irast, {"info", SAMPLE}, {"IRAST_FILTER="});
    EXPECT_EQ(info.exitCode, 0) << info.err;
    EXPECT_EQ(info.out, described);
    RunResult convert = clitest::Run(irast, {"convert", SAMPLE, dir.File("d.cit")}, {"IRAST_FILTER="});
    EXPECT_EQ(convert.exitCode, 0) << convert.err;
    EXPECT_NE(clitest::Run(irast, {"info", dir.File("d.cit")}, {"IRAST_FILTER="}).out.find("Group 4 (format code 301)"),
              std::string::npos);

#if IRAST_HOST_ADAPTER
    // The filter is installed beside it, finds the stand-in's libraries there,
    // and describes the sample as the program does.
    std::string filter = moved + "/lib/irast/libirast.so";
    RunResult throughFilter = clitest::Run(irast, {"--filter", filter, "info", SAMPLE}, {"IRAST_FILTER="});
    EXPECT_EQ(throughFilter.exitCode, 0) << throughFilter.err;
    EXPECT_EQ(throughFilter.out, described);
    // Without it, the program says which filter it could not load.
    ASSERT_EQ(std::remove(filter.c_str()), 0);
    RunResult missing = clitest::Run(irast, {"--filter", filter, "info", SAMPLE}, {"IRAST_FILTER="});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_EQ(missing.err.find("irast: cannot load the filter " + filter + ": "), 0u) << missing.err;
    // The program itself does not need it.
    EXPECT_EQ(clitest::Run(irast, {"info", SAMPLE}, {"IRAST_FILTER="}).out, described);
#else
    // The native build has no filter and no host stand-in to install.
    EXPECT_FALSE(FileExists(moved + "/lib/irast"));
#endif
}

#if !IRAST_HOST_ADAPTER
std::string ElfHeaderLine(const std::string& file, const std::string& field)
{
    RunResult r = clitest::Run("/usr/bin/readelf", {"-h", file});
    size_t at = r.out.find(field + ":");
    return at == std::string::npos ? "(no " + field + " in " + file + ")" : r.out.substr(at, r.out.find('\n', at) - at);
}
#endif

// irast takes the filter only at run time, by path, as a host does: it never
// links it. The 32-bit x86 build links the host stand-in's libraries for it;
// the native build links none of them and is built for the machine it runs on.
TEST(CliInstall, NeverLinksTheFilter)
{
    RunResult r = clitest::Run("/usr/bin/readelf", {"-d", IRAST_CLI_PATH});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out.find("Shared library: [libirast.so]"), std::string::npos) << r.out;
#if IRAST_HOST_ADAPTER
    EXPECT_NE(r.out.find("Shared library: [libirast_kernel.so]"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Shared library: [libirast_fax.so]"), std::string::npos) << r.out;
#else
    EXPECT_EQ(r.out.find("libirast_kernel"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("libirast_fax"), std::string::npos) << r.out;
    // This test is a native program too: irast has its class and machine.
    for (const char* field : {"Class", "Machine"})
        EXPECT_EQ(ElfHeaderLine(IRAST_CLI_PATH, field), ElfHeaderLine("/proc/self/exe", field));
#endif
}

// The Group 4 sample is the run-length sample in the other data type.
TEST(CliSamples, BothSamplesHoldTheSamePicture)
{
    ScratchDir dir;
    RunResult info = clitest::RunIrast({"info", "--json", SAMPLE, SAMPLE_G4});
    EXPECT_EQ(info.exitCode, 0) << info.err;
    EXPECT_NE(info.out.find("\"format\": \"run-length\", \"format_code\": 122, \"width\": 640, \"height\": 480"),
              std::string::npos);
    EXPECT_NE(info.out.find("\"format\": \"group4\", \"format_code\": 301, \"width\": 640, \"height\": 480"),
              std::string::npos);
    ASSERT_EQ(clitest::RunIrast({"convert", SAMPLE, dir.File("a.pbm")}).exitCode, 0);
    ASSERT_EQ(clitest::RunIrast({"convert", SAMPLE_G4, dir.File("b.pbm")}).exitCode, 0);
    clitest::Picture a, b;
    std::string error;
    ASSERT_TRUE(clitest::ReadRawPbm(dir.File("a.pbm"), &a, &error)) << error;
    ASSERT_TRUE(clitest::ReadRawPbm(dir.File("b.pbm"), &b, &error)) << error;
    EXPECT_EQ(clitest::PictureDifference(a, b), "");
    // A drawing, not a blank page: a border of black along the top, white inside.
    EXPECT_EQ(a.At(320, 9), 1);
    EXPECT_EQ(a.At(320, 100), 0);
}

}  // namespace
