// The installed irast works on its own: cmake --install into a scratch prefix,
// then the installed program finds the installed filter beside it. And the
// bundled samples are what they claim to be.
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

TEST(CliInstall, InstalledProgramFindsTheInstalledFilter)
{
    ScratchDir dir;
    std::string prefix = dir.File("prefix");
    std::string command = "cmake --install '" + std::string(IRAST_BINARY_DIR) + "' --prefix '" + prefix +
                          "' > '" + dir.File("install.log") + "' 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << "cmake --install failed; see " << dir.File("install.log");
    EXPECT_TRUE(FileExists(prefix + "/share/man/man1/irast.1"));

    // Moved elsewhere, the installation still finds its own libraries and filter.
    std::string moved = dir.File("moved");
    ASSERT_EQ(std::rename(prefix.c_str(), moved.c_str()), 0);
    std::string irast = moved + "/bin/irast";
    RunResult info = clitest::Run(irast, {"info", SAMPLE}, {"IRAST_FILTER="});
    EXPECT_EQ(info.exitCode, 0) << info.err;
    EXPECT_EQ(info.out, SAMPLE + ": Intergraph raster file, run-length (format code 122)\n"
                                 "  size:        640 x 480 pixels, 1 bit per pixel\n"
                                 "  image size:  38400 bytes\n"
                                 "  compression: Run Length\n"
                                 "  resolution:  300 dpi\n");
    RunResult convert = clitest::Run(irast, {"convert", SAMPLE, dir.File("d.tg4")}, {"IRAST_FILTER="});
    EXPECT_EQ(convert.exitCode, 0) << convert.err;
    EXPECT_NE(clitest::Run(irast, {"info", dir.File("d.tg4")}).out.find("Group 4 (format code 301)"), std::string::npos);

    // Without its filter the installed program says where it looked.
    std::string filter = moved + "/lib/irast/libirast.so";
    ASSERT_EQ(std::remove(filter.c_str()), 0);
    RunResult missing = clitest::Run(irast, {"info", SAMPLE}, {"IRAST_FILTER="});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_EQ(missing.err.find("irast: cannot load the filter " + moved + "/bin/../lib/irast/libirast.so: "), 0u)
        << missing.err;
}

// irast takes the filter only at run time, by path, as a host does; it links
// the host stand-in's libraries.
TEST(CliInstall, NeverLinksTheFilter)
{
    RunResult r = clitest::Run("/usr/bin/readelf", {"-d", IRAST_CLI_PATH});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("Shared library: [libirast_kernel.so]"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Shared library: [libirast_fax.so]"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Shared library: [libirast.so]"), std::string::npos) << r.out;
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
