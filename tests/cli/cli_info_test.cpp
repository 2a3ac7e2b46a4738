// irast info, run as a user runs it: what it prints for good, bad and missing
// files, alone and mixed, as text and as JSON; and the usage of the program.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/cli_run.h"
#include "tests/support/files.h"

using clitest::Bytes;
using clitest::Lines;
using clitest::Picture;
using clitest::RunIrast;
using clitest::RunResult;

namespace {

// Checks irast from outside: a test writes small pictures into a scratch directory, runs the
// program through RunIrast, and compares exit code, stdout and stderr with literal text. Most of
// the tests share this fixture, which gives them the directory, one picture and a writer of
// run-length files. GoogleTest builds a new fixture object for each test, so files written by one
// test are not relied on by another. The expected strings hold the exact wording, spacing and JSON
// key order, so a change to irast's output has to be made here too.
class InfoTest : public ::testing::Test {
protected:
    ScratchDir dir;
    // The size is part of the expected texts: 37 x 11 at 1 bit per pixel is reported as 88 bytes,
    // which is 11 rows of 8 bytes, 37 bits being padded to 64. Changing it breaks the literals in
    // the tests that print sizes.
    Picture picture = clitest::PatternPicture(37, 11);

    // Writes the fixture's picture under `name` and returns the full path, so a caller can pass
    // the result straight to irast. The sign of `resolution` matters: -300 is reported as 300 dpi,
    // 254 as 100 dpi (25400 / 254, a spacing in micrometres), and 0 as no resolution given.
    // Writing the same name again replaces what a test expects to find there.
    std::string RunLength(const std::string& name, int16_t resolution, int blocks = 2, bool lineHeaders = false)
    {
        clitest::RunLengthLayout layout;
        layout.deviceResolution = resolution;
        layout.headerBlocks = blocks;
        layout.lineHeaders = lineHeaders;
        WriteWholeFile(dir.File(name), clitest::RunLengthFile(picture, layout));
        return dir.File(name);
    }
};

TEST_F(InfoTest, DescribesARunLengthFileInWords)
{
    // 21 header blocks and line headers are far from the defaults, yet neither shows in the
    // expected text: the description has to come out the same however long the header is.
    std::string file = RunLength("scan.cit", -300, 21, true);
    RunResult r = RunIrast({"info", file});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, file + ": Intergraph raster file, run-length (format code 122)\n"
                            "  size:        37 x 11 pixels, 1 bit per pixel\n"
                            "  image size:  88 bytes\n"
                            "  compression: Run Length\n"
                            "  resolution:  300 dpi\n");
}

TEST_F(InfoTest, JsonReportsWhatTheFilterReports)
{
    struct Case {
        const char* name;
        bool group4;
        int16_t resolution;
        const char* format;
        int formatCode;
        const char* compression;
        int dpi;
        // Held as text, not as a bool, because it is pasted unquoted into the expected JSON.
        const char* given;
    };
    // Group 4 named rightly, not as the information record spells it; a file
    // that gives no resolution shows the 300 dpi irast assumes.
    const Case cases[] = {
        {"a.cit", false, -300, "run-length", 122, "Run Length", 300, "true"},
        {"b.cit", false, 254, "run-length", 122, "Run Length", 100, "true"},
        {"c.cit", false, 0, "run-length", 122, "Run Length", 300, "false"},
        {"d.tg4", true, -200, "group4", 301, "CCITT Group 4", 200, "true"},
        {"e.cit", true, 0, "group4", 301, "CCITT Group 4", 300, "false"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string file = dir.File(c.name);
        // Both branches write to the path already in `file`. RunLength builds it from the same
        // name, so its return value can be dropped here.
        if (c.group4)
            WriteWholeFile(file, clitest::Group4File(picture, c.resolution));
        else
            RunLength(c.name, c.resolution);
        RunResult r = RunIrast({"info", "--json", file});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.out, "{\"file\": \"" + file + "\", \"format\": \"" + c.format + "\", \"format_code\": " +
                             std::to_string(c.formatCode) +
                             ", \"width\": 37, \"height\": 11, \"bits_per_pixel\": 1, \"image_size\": 88, "
                             "\"compression\": \"" + c.compression + "\", \"resolution_dpi\": " +
                             std::to_string(c.dpi) + ", \"resolution_dpi_y\": " + std::to_string(c.dpi) +
                             ", \"resolution_given\": " + c.given + "}\n");
    }
}

// Every way a file can fail, each with its words and code, as text and as JSON.
TEST_F(InfoTest, FailuresNameTheFileAndTheReason)
{
    std::vector<uint8_t> good = clitest::RunLengthFile(picture);
    std::vector<uint8_t> badVersion = good;
    // One byte is changed and the length stays the same, so this file gets past the length check
    // and is refused for its content, with -9 and not -7.
    badVersion[511] = 4;
    std::vector<uint8_t> wrongOrder = good;
    // This works only while the first two bytes of a good file differ; with equal bytes the swap
    // would leave a valid file and the case would fail.
    std::swap(wrongOrder[0], wrongOrder[1]);
    // A cut file that still holds 535 bytes must be refused just as the empty one is. The text
    // file below has 600 bytes, so its length is not what fails it.
    WriteWholeFile(dir.File("short.cit"), std::vector<uint8_t>(good.begin(), good.begin() + 535));
    WriteWholeFile(dir.File("version.cit"), badVersion);
    WriteWholeFile(dir.File("order.cit"), wrongOrder);
    WriteWholeFile(dir.File("notes.txt"), Bytes(std::string(600, 'x')));
    WriteWholeFile(dir.File("empty.cit"), {});
    struct Case {
        std::string file;
        std::string reason;
        int code;
    };
    const Case cases[] = {
        {dir.File("short.cit"), "too short to be an Intergraph raster file, or cannot be read", -7},
        {dir.File("empty.cit"), "too short to be an Intergraph raster file, or cannot be read", -7},
        {dir.File("version.cit"), "not a readable Intergraph raster file (nor a PBM, PNG or TIFF image)", -9},
        {dir.File("order.cit"), "not a readable Intergraph raster file (nor a PBM, PNG or TIFF image)", -9},
        {dir.File("notes.txt"), "not a readable Intergraph raster file (nor a PBM, PNG or TIFF image)", -9},
        {dir.File("missing.cit"), "cannot be opened: No such file or directory", -10},
        // A folder is refused with a word on -r: cli_walks_test.
        {"", "no file name", -8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        // With the empty name the expected message is "irast: : no file name", the name's place
        // left blank between the two colons.
        RunResult text = RunIrast({"info", c.file});
        EXPECT_EQ(text.exitCode, 1);
        EXPECT_EQ(text.out, "");
        EXPECT_EQ(text.err, "irast: " + c.file + ": " + c.reason + "\n");
        RunResult json = RunIrast({"info", "--json", c.file});
        EXPECT_EQ(json.exitCode, 1);
        // A failure in JSON mode is a record on stdout, where text mode leaves stdout empty and
        // writes to stderr. The exit code is 1 both ways, so a script can rely on it without
        // parsing.
        EXPECT_EQ(json.out, "{\"file\": \"" + c.file + "\", \"error\": \"" + c.reason +
                                "\", \"code\": " + std::to_string(c.code) + "}\n");
    }
}

TEST_F(InfoTest, SeveralFilesKeepTheirOrderAndOneFailureMakesExitOne)
{
    std::string good = RunLength("good.cit", -300);
    std::string missing = dir.File("missing.cit");
    std::string other = RunLength("other.cit", 0);
    // The missing file stands in the middle, so the third record proves that irast goes on after a
    // failure, and the line positions prove the order.
    RunResult r = RunIrast({"info", "--json", good, missing, other});
    EXPECT_EQ(r.exitCode, 1);
    std::vector<std::string> lines = Lines(r.out);
    // ASSERT, not EXPECT: the lines are indexed below, and with fewer than three of them that
    // would read past the end of the vector.
    ASSERT_EQ(lines.size(), 3u) << r.out;
    // Comparing find() with 0 asks that the line begins with this text; the rest of the record is
    // left to the tests that spell it out in full.
    EXPECT_EQ(lines[0].find("{\"file\": \"" + good + "\", \"format\": \"run-length\""), 0u) << lines[0];
    EXPECT_EQ(lines[1], "{\"file\": \"" + missing +
                            "\", \"error\": \"cannot be opened: No such file or directory\", \"code\": -10}");
    EXPECT_EQ(lines[2].find("{\"file\": \"" + other + "\", \"format\": \"run-length\""), 0u) << lines[2];
    EXPECT_NE(lines[2].find("\"resolution_dpi\": 300, \"resolution_dpi_y\": 300, \"resolution_given\": false}"),
              std::string::npos)
        << lines[2];

    RunResult text = RunIrast({"info", good, missing, other});
    EXPECT_EQ(text.exitCode, 1);
    EXPECT_NE(text.out.find(good + ": Intergraph raster file"), std::string::npos);
    EXPECT_NE(text.out.find(other + ": Intergraph raster file"), std::string::npos);
    EXPECT_EQ(text.err, "irast: " + missing + ": cannot be opened: No such file or directory\n");

    // The same two good files without the missing one exit 0, so the 1 above came from that file
    // alone.
    RunResult allGood = RunIrast({"info", good, other});
    EXPECT_EQ(allGood.exitCode, 0) << allGood.err;
}

TEST_F(InfoTest, OtherFormatsAreDescribedAsWhatTheyAre)
{
    clitest::WriteBilevelPng(dir.File("p.png"), picture, 150);
    clitest::WriteBilevelTiff(dir.File("t.tif"), picture, 400);
    WriteWholeFile(dir.File("b.pbm"), clitest::RawPbm(picture));
    struct Case {
        std::string file;
        std::string json;
    };
    // Each string starts after the file name and carries the closing brace, so the comparison
    // below covers the whole record. The fields that belong to Intergraph files are null, not left
    // out, and the PBM, which has no resolution, falls back to 300 dpi with "resolution_given"
    // false.
    const Case cases[] = {
        {dir.File("p.png"), "\"format\": \"png\", \"format_code\": null, \"width\": 37, \"height\": 11, "
                            "\"bits_per_pixel\": 1, \"image_size\": null, \"compression\": \"Deflate\", "
                            "\"resolution_dpi\": 150, \"resolution_dpi_y\": 150, \"resolution_given\": true}"},
        {dir.File("t.tif"), "\"format\": \"tiff\", \"format_code\": null, \"width\": 37, \"height\": 11, "
                            "\"bits_per_pixel\": 1, \"image_size\": null, \"compression\": \"CCITT Group 4\", "
                            "\"resolution_dpi\": 400, \"resolution_dpi_y\": 400, \"resolution_given\": true}"},
        {dir.File("b.pbm"), "\"format\": \"pbm\", \"format_code\": null, \"width\": 37, \"height\": 11, "
                            "\"bits_per_pixel\": 1, \"image_size\": null, \"compression\": \"none\", "
                            "\"resolution_dpi\": 300, \"resolution_dpi_y\": 300, \"resolution_given\": false}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        RunResult r = RunIrast({"info", "--json", c.file});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.out, "{\"file\": \"" + c.file + "\", " + c.json + "\n");
        RunResult text = RunIrast({"info", c.file});
        EXPECT_EQ(text.exitCode, 0);
        EXPECT_NE(text.out.find("not an Intergraph raster file"), std::string::npos) << text.out;
    }
}

TEST_F(InfoTest, DoubleDashEndsTheOptions)
{
    RunLength("-odd.cit", 0);
    // Run from the scratch directory, so that the names begin with the dash.
    std::string script = "cd '" + dir.path + "' && '" + IRAST_CLI_PATH + "' info --json -- -odd.cit --json";
    // The first --json is an option and the second, after the double dash, is a file. The shell
    // returns the status of the last command it ran, so irast's own exit code comes through. The
    // single quotes in the script hold only while neither path contains one.
    RunResult inDir = clitest::Run("/bin/sh", {"-c", script});
    EXPECT_EQ(inDir.exitCode, 1);  // "--json" is a file name here, and there is no such file
    std::vector<std::string> lines = Lines(inDir.out);
    ASSERT_EQ(lines.size(), 2u) << inDir.out << inDir.err;
    EXPECT_EQ(lines[0].find("{\"file\": \"-odd.cit\", \"format\": \"run-length\""), 0u) << lines[0];
    EXPECT_EQ(lines[1], "{\"file\": \"--json\", \"error\": \"cannot be opened: No such file or directory\", "
                        "\"code\": -10}");
}

TEST_F(InfoTest, JsonEscapesFileNames)
{
    struct Case {
        std::string name;
        std::string escaped;
    };
    const Case cases[] = {
        {"quote\"back\\slash.cit", "quote\\\"back\\\\slash.cit"},
        {"new\nline\ttab.cit", "new\\nline\\ttab.cit"},
        {"bell\x07.cit", "bell\\u0007.cit"},
        {"caf\xc3\xa9.cit", "caf\xc3\xa9.cit"},
        {"bad\xff.cit", "bad\\ufffd.cit"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.escaped);
        RunLength(c.name, 0);
        RunResult r = RunIrast({"info", "--json", dir.File(c.name)});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        // The directory part is compared unescaped, so the scratch path itself must hold nothing
        // that JSON escapes.
        EXPECT_EQ(r.out.find("{\"file\": \"" + dir.path + "/" + c.escaped + "\", \"format\": \"run-length\""), 0u)
            << r.out;
    }
}

// The version the top-level CMakeLists gives the project.
std::string ProjectVersion()
{
    std::vector<uint8_t> bytes = ReadWholeFile(std::string(IRAST_SOURCE_DIR) + "/CMakeLists.txt");
    std::string text(bytes.begin(), bytes.end());
    size_t at = text.find("project(irast VERSION ");
    // The text returned here can't pass for a version, so a reworded project() line shows up as a
    // failed --version case with the cause in it.
    if (at == std::string::npos)
        return "(no version in CMakeLists.txt)";
    at += std::string("project(irast VERSION ").size();
    // Takes what lies between the prefix and the next space or bracket: "project(irast VERSION
    // 1.2.3 LANGUAGES" would give "1.2.3". If neither follows, substr stops at the end of the
    // text.
    return text.substr(at, text.find_first_of(" )", at) - at);
}

TEST(CliUsage, HelpVersionAndUsageErrors)
{
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        std::string inOut;   // expected in stdout
        std::string inErr;   // expected in stderr
    };
    // Usage errors exit with 2, apart from the 1 of a file that fails, so a caller can tell a
    // wrong command line from a bad file.
    const Case cases[] = {
        {{"--help"}, 0, "Usage: irast [--filter PATH] COMMAND", ""},
        {{"help"}, 0, "Usage: irast [--filter PATH] COMMAND", ""},
        {{"info", "--help"}, 0, "Usage: irast info [--json] [--check] [-r] FILE...", ""},
        {{"help", "convert"}, 0, "Usage: irast convert [OPTIONS] INPUT OUTPUT", ""},
        {{"convert", "--help"}, 0, "--threshold N", ""},
        {{"--version"}, 0, "irast " + ProjectVersion() + "\n", ""},
        {{}, 2, "", "irast: no command given"},
        {{"frobnicate"}, 2, "", "irast: unknown command 'frobnicate'"},
        {{"--colour"}, 2, "", "irast: unknown option '--colour'"},
        {{"help", "frobnicate"}, 2, "", "irast: no help on 'frobnicate'"},
        {{"info"}, 2, "", "irast: info needs at least one file"},
        {{"info", "--xml", "a.cit"}, 2, "", "irast: unknown option '--xml' for info"},
        {{"--filter"}, 2, "", "irast: option --filter needs a value"},
    };
    for (const Case& c : cases) {
        std::string joined;
        for (const std::string& a : c.args)
            joined += a + " ";
        SCOPED_TRACE(joined);
        RunResult r = RunIrast(c.args);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        // An empty expectation means the stream is not checked, not that it must be empty.
        if (!c.inOut.empty()) {
            EXPECT_NE(r.out.find(c.inOut), std::string::npos) << r.out;
        }
        if (!c.inErr.empty()) {
            // The message must come first on stderr, but more text may follow it.
            EXPECT_EQ(r.err.find(c.inErr), 0u) << r.err;
        }
    }
}

// Without --filter or IRAST_FILTER, irast reads Intergraph files with its own
// codec. The 32-bit x86 build loads the filter by path, as a host loads it:
// --filter wins over IRAST_FILTER. The native build cannot load it and says so.
TEST(CliFilterLoading, PathChoiceAndMissingEntryPoints)
{
    ScratchDir dir;
    Picture picture = clitest::PatternPicture(9, 3);
    WriteWholeFile(dir.File("a.cit"), clitest::RunLengthFile(picture));
    // This file is never created: the path serves as a filter that cannot be loaded.
    std::string missing = dir.File("nothing.so");
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> env;
        int exitCode;
        std::string err;   // start of stderr; "" when it must be empty
    };
#if IRAST_HOST_ADAPTER
    // A real shared library without the filter's entry point: it must get past loading and fail on
    // the missing DllMain, a different message from that of a path that can't be loaded.
    std::string kernel = std::string(IRAST_BINARY_DIR) + "/lib/irast/libirast_kernel.so";
    // The second case succeeds only if --filter wins, since IRAST_FILTER names a missing file. The
    // load failures end at a colon because what follows is the reason, which is not pinned here.
    const Case cases[] = {
        {{"info", dir.File("a.cit")}, {"IRAST_FILTER="}, 0, ""},
        {{"--filter", IRAST_FILTER_PATH, "info", dir.File("a.cit")}, {"IRAST_FILTER=" + missing}, 0, ""},
        {{"info", dir.File("a.cit")}, {"IRAST_FILTER=" + missing}, 1, "irast: cannot load the filter " + missing + ": "},
        {{"--filter", missing, "info", dir.File("a.cit")}, {"IRAST_FILTER="}, 1,
         "irast: cannot load the filter " + missing + ": "},
        {{"--filter=" + kernel, "info", dir.File("a.cit")}, {}, 1, "irast: filter " + kernel + " lacks DllMain\n"},
    };
#else
    const std::string refused = ", but only the 32-bit x86 build of irast can load the filter library; this irast "
                                "reads and writes Intergraph files with its own codec";
    // Here a filter is refused as a usage error, 2 and not 1, and the message speaks of the build,
    // not of the missing file.
    const Case cases[] = {
        {{"info", dir.File("a.cit")}, {"IRAST_FILTER="}, 0, ""},
        {{"--filter", missing, "info", dir.File("a.cit")}, {"IRAST_FILTER="}, 2,
         "irast: --filter was given" + refused + "\n"},
        {{"info", dir.File("a.cit")}, {"IRAST_FILTER=" + missing}, 2,
         "irast: IRAST_FILTER is set" + refused + " (unset IRAST_FILTER to use it)\n"},
    };
#endif
    for (const Case& c : cases) {
        // args[0] needs at least one argument in each case; env may be empty and is tested first.
        SCOPED_TRACE(c.args[0] + (c.env.empty() ? "" : " with " + c.env[0]));
        RunResult r = RunIrast(c.args, c.env);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        // The empty case needs its own branch: find("") returns 0 for any string, so the prefix
        // check would pass whatever irast printed.
        if (c.err.empty()) {
            EXPECT_EQ(r.err, "");
        } else {
            EXPECT_EQ(r.err.find(c.err), 0u) << r.err;
        }
    }
}

}  // namespace
