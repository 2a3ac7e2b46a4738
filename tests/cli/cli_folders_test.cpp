// Batches that fit real folders: -r mirrors a tree under --out-dir, --keep-ext
// keeps same-named inputs apart, --files-from reads the inputs from a list,
// --report writes a JSON line for every input, -q and -v, and "-" for
// standard input and output.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "tests/support/cli_run.h"
#include "tests/support/files.h"

using clitest::JsonValue;
using clitest::Bytes;
using clitest::Lines;
using clitest::PbmHolds;
using clitest::Picture;
using clitest::RunIrast;
using clitest::RunResult;

namespace {

std::string TextOf(const std::string& path)
{
    return clitest::Text(ReadWholeFile(path));
}

std::string Quoted(const std::string& text)
{
    return "\"" + text + "\"";
}

// The report's lines by their input.
std::map<std::string, std::string> ReportByInput(const std::string& path)
{
    std::map<std::string, std::string> lines;
    for (const std::string& line : Lines(TextOf(path))) {
        std::string input = JsonValue(line, "input");
        lines[input.substr(1, input.size() - 2)] = line;
    }
    return lines;
}

::testing::AssertionResult TiffHolds(const std::string& path, const Picture& expected)
{
    Picture actual;
    uint32_t strips = 0;
    std::string error;
    if (!clitest::ReadBilevelTiff(path, &actual, &strips, &error))
        return ::testing::AssertionFailure() << error;
    std::string difference = clitest::PictureDifference(expected, actual);
    if (!difference.empty())
        return ::testing::AssertionFailure() << path << ": " << difference;
    return ::testing::AssertionSuccess();
}

// Runs a shell command line (for pipes and redirections).
RunResult Shell(const std::string& script)
{
    return clitest::Run("/bin/sh", {"-c", script});
}

// Every file and folder under `root`, relative to it, sorted.
std::vector<std::string> Tree(const std::string& root, const std::string& prefix = "")
{
    std::vector<std::string> entries;
    for (const std::string& name : clitest::ListDirectory(root + (prefix.empty() ? "" : "/" + prefix))) {
        std::string relative = prefix.empty() ? name : prefix + "/" + name;
        entries.push_back(relative);
        struct stat info;
        if (lstat((root + "/" + relative).c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
            std::vector<std::string> below = Tree(root, relative);
            entries.insert(entries.end(), below.begin(), below.end());
        }
    }
    std::sort(entries.begin(), entries.end());
    return entries;
}

class FoldersTest : public ::testing::Test {
protected:
    ScratchDir dir;
    const std::string irast = IRAST_CLI_PATH;

    void MakeFolder(const std::string& name) { ASSERT_EQ(mkdir(dir.File(name).c_str(), 0755), 0) << name; }
};

// A folder of mixed files, as a scanning department keeps them: every
// picture converts into the mirrored tree, the rest is left alone, a damaged
// file fails alone, and the report has a line for every file found.
TEST_F(FoldersTest, ATreeIsMirroredAndTheReportListsEveryFile)
{
    Picture a = clitest::PatternPicture(37, 13), b = clitest::PatternPicture(20, 9), c = clitest::PatternPicture(64, 5),
            d = clitest::PatternPicture(9, 30);
    MakeFolder("scans");
    MakeFolder("scans/sub");
    MakeFolder("scans/sub/deeper");
    MakeFolder("scans/.hidden");
    MakeFolder("elsewhere");
    WriteWholeFile(dir.File("scans/a.rle"), clitest::RunLengthFile(a, {21, true, -300, 4}));
    clitest::WriteBilevelPng(dir.File("scans/b.png"), b, 200);
    WriteWholeFile(dir.File("scans/sub/c.cit"), clitest::Group4File(c, -400));
    WriteWholeFile(dir.File("scans/sub/deeper/d.pbm"), clitest::RawPbm(d));
    WriteWholeFile(dir.File("scans/sub/notes.txt"), Bytes("drawings of the east wing\n"));
    std::vector<uint8_t> cut = clitest::RunLengthFile(a);
    cut.resize(cut.size() - 5);
    WriteWholeFile(dir.File("scans/sub/cut.rle"), cut);
    std::vector<uint8_t> tiled = clitest::RunLengthFile(a);
    tiled[4] = 65;
    WriteWholeFile(dir.File("scans/tiled.tg4"), tiled);
    WriteWholeFile(dir.File("scans/.hidden/e.rle"), clitest::RunLengthFile(a));
    WriteWholeFile(dir.File("elsewhere/f.rle"), clitest::RunLengthFile(b));
    ASSERT_EQ(symlink(dir.File("elsewhere/f.rle").c_str(), dir.File("scans/link.rle").c_str()), 0);
    ASSERT_EQ(symlink(dir.File("elsewhere").c_str(), dir.File("scans/linked-folder").c_str()), 0);

    std::string out = dir.File("archive/tiffs");  // parents made as needed
    RunResult r = RunIrast({"convert", "-r", "--to", "tif", "--out-dir", out, "--report", dir.File("report.jsonl"),
                            dir.File("scans") + "/"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "converted 5, skipped 1, failed 2 (of 8 files)\n");
    EXPECT_EQ(r.err, "failed:\n  " + dir.File("scans/sub/cut.rle") +
                         ": fails at row 12 of 13: its run-length data ends before its last row\n  " +
                         dir.File("scans/tiled.tg4") +
                         ": Intergraph raster file of data type 65 (tiled): its tiles are of data type 0 (unknown), "
                         "which irast does not read\n");
    EXPECT_EQ(Tree(out), (std::vector<std::string>{"a.tif", "b.tif", "link.tif", "sub", "sub/c.tif", "sub/deeper",
                                                   "sub/deeper/d.tif"}));
    EXPECT_TRUE(TiffHolds(out + "/a.tif", a));
    EXPECT_TRUE(TiffHolds(out + "/b.tif", b));
    EXPECT_TRUE(TiffHolds(out + "/link.tif", b));
    EXPECT_TRUE(TiffHolds(out + "/sub/c.tif", c));
    EXPECT_TRUE(TiffHolds(out + "/sub/deeper/d.tif", d));

    std::map<std::string, std::string> report = ReportByInput(dir.File("report.jsonl"));
    struct Expected {
        std::string input;
        std::string output;  // JSON text
        std::string outcome;
        std::string width;
        std::string format;
        std::string dataType;
    };
    std::string scans = dir.File("scans");
    const Expected expected[] = {
        {scans + "/a.rle", Quoted(out + "/a.tif"), "converted", "37", "\"run-length\"", "9"},
        {scans + "/b.png", Quoted(out + "/b.tif"), "converted", "20", "\"png\"", "null"},
        {scans + "/link.rle", Quoted(out + "/link.tif"), "converted", "20", "\"run-length\"", "9"},
        {scans + "/sub/c.cit", Quoted(out + "/sub/c.tif"), "converted", "64", "\"group4\"", "24"},
        {scans + "/sub/deeper/d.pbm", Quoted(out + "/sub/deeper/d.tif"), "converted", "9", "\"pbm\"", "null"},
        {scans + "/sub/notes.txt", "null", "skipped", "null", "null", "null"},
        {scans + "/sub/cut.rle", Quoted(out + "/sub/cut.tif"), "failed", "37", "\"run-length\"", "9"},
        {scans + "/tiled.tg4", Quoted(out + "/tiled.tif"), "failed", "null", "null", "null"},
    };
    EXPECT_EQ(report.size(), std::size(expected)) << TextOf(dir.File("report.jsonl"));
    for (const Expected& e : expected) {
        SCOPED_TRACE(e.input);
        ASSERT_EQ(report.count(e.input), 1u);
        const std::string& line = report[e.input];
        EXPECT_EQ(JsonValue(line, "output"), e.output);
        EXPECT_EQ(JsonValue(line, "outcome"), Quoted(e.outcome));
        EXPECT_EQ(JsonValue(line, "width"), e.width);
        EXPECT_EQ(JsonValue(line, "format"), e.format);
        EXPECT_EQ(JsonValue(line, "data_type"), e.dataType);
        EXPECT_EQ(JsonValue(line, "reason") == "null", e.outcome == "converted") << line;
        EXPECT_GE(std::stod(JsonValue(line, "seconds")), 0.0);
    }
    EXPECT_EQ(JsonValue(report[scans + "/sub/notes.txt"], "reason"),
              Quoted(scans + "/sub/notes.txt: not a picture irast reads; left alone"));
    EXPECT_EQ(JsonValue(report[scans + "/a.rle"], "height"), "13");
}

// An output folder inside the tree it mirrors is not walked: a second run
// finds the same inputs, not the first run's outputs.
TEST_F(FoldersTest, AnOutputFolderInsideTheTreeIsNotAnInput)
{
    Picture picture = clitest::PatternPicture(10, 4);
    MakeFolder("tree");
    MakeFolder("tree/sub");
    WriteWholeFile(dir.File("tree/a.pbm"), clitest::RawPbm(picture));
    WriteWholeFile(dir.File("tree/sub/b.pbm"), clitest::RawPbm(picture));
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        RunResult r = RunIrast({"convert", "-r", "--to", "pbm", "--out-dir", dir.File("tree/out"), dir.File("tree")});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.out, "converted 2, skipped 0, failed 0 (of 2 files)\n");
    }
    EXPECT_EQ(Tree(dir.File("tree/out")), (std::vector<std::string>{"a.pbm", "sub", "sub/b.pbm"}));
    // Without -r a folder is an input that fails as one.
    RunResult r = RunIrast({"convert", "--to", "pbm", "--out-dir", dir.File("flat"), dir.File("tree")});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "failed:\n  " + dir.File("tree") + ": cannot be opened: it is a directory\n");
}

TEST_F(FoldersTest, KeepExtKeepsInputsOfOneNameApart)
{
    Picture first = clitest::PatternPicture(10, 3), second = clitest::PatternPicture(14, 5);
    WriteWholeFile(dir.File("x.rle"), clitest::RunLengthFile(first));
    clitest::WriteBilevelPng(dir.File("x.png"), second);
    RunResult clash = RunIrast({"convert", "--to", "pbm", "--out-dir", dir.File("out"), dir.File("x.rle"),
                                dir.File("x.png")});
    EXPECT_EQ(clash.exitCode, 1);
    EXPECT_EQ(clash.err, "failed:\n  " + dir.File("x.png") + ": its output " + dir.File("out/x.pbm") +
                             " is already the output of " + dir.File("x.rle") + " (--keep-ext keeps them apart)\n");
    RunResult kept = RunIrast({"convert", "--keep-ext", "--to", "pbm", "--out-dir", dir.File("kept"),
                               dir.File("x.rle"), dir.File("x.png")});
    EXPECT_EQ(kept.exitCode, 0) << kept.err;
    EXPECT_EQ(clitest::ListDirectory(dir.File("kept")), (std::vector<std::string>{"x.png.pbm", "x.rle.pbm"}));
    EXPECT_TRUE(PbmHolds(dir.File("kept/x.rle.pbm"), first));
    EXPECT_TRUE(PbmHolds(dir.File("kept/x.png.pbm"), second));
}

// A list of inputs, one a line: names with spaces, a list written on
// Windows, empty lines, folders walked with -r; from a file or a pipe.
TEST_F(FoldersTest, FilesFromReadsTheInputsFromAList)
{
    Picture a = clitest::PatternPicture(10, 3), b = clitest::PatternPicture(12, 4), c = clitest::PatternPicture(7, 7);
    MakeFolder("folder");
    WriteWholeFile(dir.File("with space.pbm"), clitest::RawPbm(a));
    WriteWholeFile(dir.File("b.rle"), clitest::RunLengthFile(b));
    WriteWholeFile(dir.File("folder/c.cit"), clitest::Group4File(c));
    std::string list = dir.File("with space.pbm") + "\n\n" + dir.File("b.rle") + "\r\n" + dir.File("folder");
    WriteWholeFile(dir.File("list.txt"), Bytes(list));

    RunResult r = RunIrast({"convert", "-r", "--files-from", dir.File("list.txt"), "--to", "pbm", "--out-dir",
                            dir.File("out")});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "converted 3, skipped 0, failed 0 (of 3 files)\n");
    EXPECT_TRUE(PbmHolds(dir.File("out/with space.pbm"), a));
    EXPECT_TRUE(PbmHolds(dir.File("out/b.pbm"), b));
    EXPECT_TRUE(PbmHolds(dir.File("out/c.pbm"), c));

    // From standard input, as under xargs or a job array's feeder, and with operands too.
    std::string script = "printf '%s\\n' '" + dir.File("b.rle") + "' | '" + irast + "' convert --files-from - --to png" +
                         " --out-dir '" + dir.File("piped") + "' '" + dir.File("with space.pbm") + "'";
    RunResult piped = Shell(script);
    EXPECT_EQ(piped.exitCode, 0) << piped.err;
    EXPECT_EQ(piped.out, "converted 2, skipped 0, failed 0 (of 2 files)\n");
    EXPECT_EQ(clitest::ListDirectory(dir.File("piped")), (std::vector<std::string>{"b.png", "with space.png"}));

    RunResult missing = RunIrast({"convert", "--files-from", dir.File("no-list"), "--to", "png", "--out-dir",
                                  dir.File("x")});
    EXPECT_EQ(missing.exitCode, 75);  // the list's storage, not an input: retry later
    EXPECT_EQ(missing.err, "irast: " + dir.File("no-list") +
                               ": the list of inputs cannot be opened: No such file or directory\n");
}

// The report in every mode: one input to one output, inputs joined into a
// PDF, a batch; skipped and failed lines say why.
TEST_F(FoldersTest, TheReportHasALineForEveryInputInEveryMode)
{
    Picture picture = clitest::PatternPicture(12, 5);
    WriteWholeFile(dir.File("a.rle"), clitest::RunLengthFile(picture, {2, false, -300, 4}));
    WriteWholeFile(dir.File("b.pbm"), clitest::RawPbm(picture));
    std::string report = dir.File("report.jsonl");

    ASSERT_EQ(RunIrast({"convert", "--report", report, dir.File("a.rle"), dir.File("a.png")}).exitCode, 0);
    std::vector<std::string> lines = Lines(TextOf(report));
    ASSERT_EQ(lines.size(), 1u);
    std::string start = "{\"input\": \"" + dir.File("a.rle") + "\", \"output\": \"" + dir.File("a.png") +
                        "\", \"outcome\": \"converted\", \"reason\": null, \"width\": 12, \"height\": 5, "
                        "\"format\": \"run-length\", \"data_type\": 9, \"seconds\": ";
    EXPECT_EQ(lines[0].substr(0, start.size()), start);

    // Pictures this small make no PDF/A page: plain PDF.
    ASSERT_EQ(RunIrast({"convert", "--pdf-profile", "plain", "--report", report, "-o", dir.File("ab.pdf"),
                        dir.File("a.rle"), dir.File("b.pbm")})
                  .exitCode,
              0);
    std::map<std::string, std::string> joined = ReportByInput(report);
    ASSERT_EQ(joined.size(), 2u);
    EXPECT_EQ(JsonValue(joined[dir.File("b.pbm")], "output"), Quoted(dir.File("ab.pdf")));
    EXPECT_EQ(JsonValue(joined[dir.File("b.pbm")], "outcome"), "\"converted\"");

    RunResult r = RunIrast({"convert", "--no-clobber", "--report", report, dir.File("a.rle"), dir.File("a.png")});
    EXPECT_EQ(r.exitCode, 0);
    std::map<std::string, std::string> kept = ReportByInput(report);
    EXPECT_EQ(JsonValue(kept[dir.File("a.rle")], "outcome"), "\"skipped\"");
    EXPECT_EQ(JsonValue(kept[dir.File("a.rle")], "reason"), Quoted(dir.File("a.png") + " exists; left alone (--no-clobber)"));

    r = RunIrast({"convert", "--report", report, "--to", "png", "--out-dir", dir.File("out"), dir.File("gone.rle")});
    EXPECT_EQ(r.exitCode, 1);
    std::map<std::string, std::string> failed = ReportByInput(report);
    const std::string& line = failed[dir.File("gone.rle")];
    EXPECT_EQ(JsonValue(line, "outcome"), "\"failed\"");
    EXPECT_EQ(JsonValue(line, "reason"), Quoted(dir.File("gone.rle") + ": cannot be opened: No such file or directory"));
    EXPECT_EQ(JsonValue(line, "width"), "null");
    EXPECT_EQ(JsonValue(line, "format"), "null");

    // A report that cannot be made (its folder would be a file's name) stops
    // the run before it converts anything; a missing folder is made.
    r = RunIrast({"convert", "--report", dir.File("a.rle/report"), dir.File("a.rle"), dir.File("c.png")});
    EXPECT_EQ(r.exitCode, 75);  // the run's record cannot be kept: retry later
    EXPECT_EQ(r.err, "irast: " + dir.File("a.rle/report") + ": the report cannot be created: " + dir.File("a.rle") +
                         ": the output directory is not a directory\n");
    EXPECT_FALSE(FileExists(dir.File("c.png")));
    r = RunIrast({"convert", "--report", dir.File("no/such/report"), dir.File("a.rle"), dir.File("c.png")});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(ReportByInput(dir.File("no/such/report")).size(), 1u);
}

TEST_F(FoldersTest, QuietSaysOnlyFailuresAndVerboseSaysEveryInput)
{
    Picture picture = clitest::PatternPicture(12, 5);
    WriteWholeFile(dir.File("a.rle"), clitest::RunLengthFile(picture, {2, false, -300, 4}));
    WriteWholeFile(dir.File("b.pbm"), clitest::RawPbm(picture));
    mkdir(dir.File("out").c_str(), 0755);
    WriteWholeFile(dir.File("out/b.pdf"), Bytes("keep"));
    // Pictures this small make no PDF/A page: plain PDF.
    std::vector<std::string> batch = {"--pdf-profile", "plain", "--to", "pdf", "--no-clobber", "--out-dir",
                                      dir.File("out"), dir.File("a.rle"), dir.File("b.pbm"), dir.File("gone.pbm")};

    std::vector<std::string> quiet = {"convert", "-q"};
    quiet.insert(quiet.end(), batch.begin(), batch.end());
    RunResult r = RunIrast(quiet);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "failed:\n  " + dir.File("gone.pbm") + ": cannot be opened: No such file or directory\n");

    unlink(dir.File("out/a.pdf").c_str());
    std::vector<std::string> verbose = {"convert", "--verbose", "-j1"};
    verbose.insert(verbose.end(), batch.begin(), batch.end());
    r = RunIrast(verbose);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "converted 1, skipped 1, failed 1 (of 3 files)\n");
    std::vector<std::string> lines = Lines(r.err);
    ASSERT_EQ(lines.size(), 4u) << r.err;
    EXPECT_EQ(lines[0].find(dir.File("a.rle") + " -> " + dir.File("out/a.pdf") + " (12 x 5 pixels, 300 dpi, "), 0u);
    EXPECT_EQ(lines[1], "irast: " + dir.File("out/b.pdf") + " exists; left alone (--no-clobber)");
    EXPECT_EQ(lines[2], "failed:");

    // A single conversion: -v tells it, -q keeps even the note about the assumed resolution.
    r = RunIrast({"convert", "-v", dir.File("b.pbm"), dir.File("b.png")});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err.find(dir.File("b.pbm") + " -> " + dir.File("b.png") + " (12 x 5 pixels, no resolution, "), 0u)
        << r.err;
    r = RunIrast({"convert", "-q", "--pdf-profile", "plain", dir.File("b.pbm"), dir.File("b2.pdf")});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err, "");
}

// "-": standard input (a pipe is read once, a file as it is) and standard
// output (written only when the output is complete), for every kind.
TEST_F(FoldersTest, StandardInputAndOutput)
{
    Picture picture = clitest::PatternPicture(37, 13);
    WriteWholeFile(dir.File("in.rle"), clitest::RunLengthFile(picture, {2, false, -200, 4}));
    clitest::WriteBilevelTiff(dir.File("in.tif"), picture, 200);
    const std::string in = "'" + dir.File("in.rle") + "'", tif = "'" + dir.File("in.tif") + "'";
    const std::string run = "'" + irast + "' ";
    for (const char* to : {"pbm", "rle", "cit", "png", "tif", "pdf"}) {
        SCOPED_TRACE(to);
        std::string out = dir.File(std::string("out.") + to);
        // A pipe in, a file out through standard output.
        RunResult r = Shell("cat " + tif + " | " + run + "convert --to " + to + " - - > '" + out + "'");
        ASSERT_EQ(r.exitCode, 0) << r.err;
        RunResult back = RunIrast({"convert", out, dir.File("back.pbm")});
        if (std::string(to) == "pdf") {
            EXPECT_EQ(back.exitCode, 1);  // irast does not read PDF: pdftoppm does, in cli_pdf_test
            EXPECT_EQ(TextOf(out).substr(0, 8), "%PDF-1.4");
            continue;
        }
        ASSERT_EQ(back.exitCode, 0) << back.err;
        EXPECT_TRUE(PbmHolds(dir.File("back.pbm"), picture));
    }
    // A file on standard input is opened as a file; its resolution comes along.
    RunResult r = Shell(run + "convert - '" + dir.File("from-file.rle") + "' < " + in);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(ReadWholeFile(dir.File("from-file.rle")), ReadWholeFile(dir.File("in.rle")));
    r = Shell("cat " + in + " | " + run + "info --json -");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out.find("{\"file\": \"-\", \"format\": \"run-length\""), 0u) << r.out;
    // Several pictures from standard input and files into one PDF.
    r = Shell("cat " + in + " | " + run + "convert -o '" + dir.File("two.pdf") + "' - " + tif);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // A failure sends nothing to standard output and names standard input.
    std::vector<uint8_t> cut = ReadWholeFile(dir.File("in.rle"));
    cut.resize(cut.size() - 5);
    WriteWholeFile(dir.File("cut.rle"), cut);
    r = Shell("cat '" + dir.File("cut.rle") + "' | " + run + "convert --to pbm - -");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "irast: standard input: fails at row 12 of 13: its run-length data ends before its last row\n");
    WriteWholeFile(dir.File("notes.txt"), Bytes(std::string(700, 'x')));
    r = Shell("cat '" + dir.File("notes.txt") + "' | " + run + "convert - '" + dir.File("x.png") + "'");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "irast: standard input: not a readable Intergraph raster file (nor a PBM, PNG or TIFF image)\n");
    EXPECT_FALSE(FileExists(dir.File("x.png")));
}

#if IRAST_HOST_ADAPTER
// Through the filter, whose save opens its output by name, standard output
// and standard input give what files give, but for the resolution the filter
// does not write.
TEST_F(FoldersTest, StandardStreamsThroughTheFilter)
{
    Picture picture = clitest::PatternPicture(37, 13);
    WriteWholeFile(dir.File("in.rle"), clitest::RunLengthFile(picture, {21, true, -300, 4}));
    const std::string run = "'" + irast + "' --filter '" + IRAST_FILTER_PATH + "' ";
    for (const char* to : {"rle", "cit"}) {
        SCOPED_TRACE(to);
        std::string piped = dir.File(std::string("piped.") + to), named = dir.File(std::string("named.") + to);
        RunResult r = Shell("cat '" + dir.File("in.rle") + "' | " + run + "convert --to " + to + " - - > '" + piped + "'");
        ASSERT_EQ(r.exitCode, 0) << r.err;
        r = Shell(run + "convert '" + dir.File("in.rle") + "' '" + named + "'");
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(ReadWholeFile(piped), ReadWholeFile(named));
        EXPECT_EQ(ReadWholeFile(piped).at(192), 0);  // the filter's save writes no resolution
        RunResult back = RunIrast({"convert", piped, dir.File("back.pbm")});
        ASSERT_EQ(back.exitCode, 0) << back.err;
        EXPECT_TRUE(PbmHolds(dir.File("back.pbm"), picture));
    }
}
#endif

}  // namespace
