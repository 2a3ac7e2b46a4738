// Folders wherever irast takes files: info refuses a folder with a word on -r
// and walks it with -r as convert does; convert FOLDER OUTPUT says which
// command converts what it holds; --report makes its folder; a walked file
// that is no picture is left alone before any clash of names.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "tests/support/cli_run.h"
#include "tests/support/files.h"

using clitest::Noise;
using clitest::Picture;
using clitest::RunIrast;
using clitest::RunResult;

namespace {

// Every test starts from the same small tree: a.pbm at the top, b.rle one folder down and
// notes.txt, which is no picture. The tests count on exactly these three files, so adding one here
// changes the expected numbers of lines and the totals below. Googletest builds a new fixture for
// each test, so files a test adds to the tree don't reach the next one.
class WalksTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        scans = dir.File("scans");
        // mkdir makes one level at a time, so the parent has to come before sub. A failed ASSERT
        // in SetUp also keeps the test body from running on a half-made tree.
        ASSERT_EQ(mkdir(scans.c_str(), 0777), 0);
        ASSERT_EQ(mkdir((scans + "/sub").c_str(), 0777), 0);
        WriteWholeFile(scans + "/a.pbm", clitest::RawPbm(picture));
        WriteWholeFile(scans + "/sub/b.rle", clitest::RunLengthFile(picture));
        WriteWholeFile(scans + "/notes.txt", clitest::Bytes("not a picture\n"));
    }
    ScratchDir dir;
    std::string scans;
    // Both picture files are coded from this one picture, in two formats.
    Picture picture = Noise(20, 10, 3);
};

TEST_F(WalksTest, InfoRefusesAFolderWithoutRAndWalksItWithR)
{
    RunResult r = RunIrast({"info", scans});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "irast: " + scans + " is a folder; add -r to walk it\n");
    // With --json the refusal moves to standard output as an "error" value, without the "irast: "
    // prefix; the exit code stays 1.
    r = RunIrast({"info", "--json", scans});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.out.find("\"error\": \"" + scans + " is a folder; add -r to walk it\""), std::string::npos)
        << r.out;

    for (const char* flag : {"-r", "--recursive"}) {
        SCOPED_TRACE(flag);
        r = RunIrast({"info", flag, "--json", scans});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        std::vector<std::string> lines = clitest::Lines(r.out);
        ASSERT_EQ(lines.size(), 2u) << r.out;  // notes.txt is left alone
        // find(...) == 0 ties the text to the start of the line, so this also fixes the order: the
        // file at the top comes before the one in the subfolder.
        EXPECT_EQ(lines[0].find("{\"file\": \"" + scans + "/a.pbm\", \"format\": \"pbm\""), 0u) << lines[0];
        EXPECT_EQ(lines[1].find("{\"file\": \"" + scans + "/sub/b.rle\", \"format\": \"run-length\""), 0u)
            << lines[1];
    }
    // A file named beside the folder is described as itself; --check walks too.
    r = RunIrast({"info", "-r", "--check", "--json", scans, scans + "/a.pbm"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::vector<std::string> lines = clitest::Lines(r.out);
    // Two lines come from the walk and one from the named file: a.pbm is listed twice, not merged,
    // and its second line follows the folder's.
    ASSERT_EQ(lines.size(), 3u) << r.out;
    EXPECT_EQ(lines[2].find("{\"file\": \"" + scans + "/a.pbm\""), 0u) << lines[2];
    for (const std::string& line : lines)
        EXPECT_NE(line.find("\"check\": \"ok\""), std::string::npos) << line;
}

TEST_F(WalksTest, ConvertOfAFolderSaysWhatItNeeds)
{
    struct Case {
        const char* output;
        std::string said;
    };
    // The output's name picks the advice: no extension is taken as a folder for --out-dir, .png
    // becomes --to png with the folder left open, and .pdf becomes a joined --output.
    const Case cases[] = {
        {"out", "irast: " + scans + " is a folder: to convert the pictures in it into a folder, give -r --to EXT "
                                    "--out-dir out " + scans + " (EXT: rle, cit, tg4, cot, rgb, pbm, pgm, ppm, pnm, png, tif, tiff or pdf)\n"},
        {"out.png", "irast: " + scans + " is a folder: to convert the pictures in it into a folder, give -r --to png "
                                        "--out-dir DIR " + scans + "\n"},
        {"all.pdf", "irast: " + scans + " is a folder: to join the pictures in it into one PDF, give -r --output "
                                        "all.pdf " + scans + "\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output);
        RunResult r = RunIrast({"convert", scans, c.output});
        // Exit code 2 here, where info's refusal of a folder gives 1.
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_EQ(r.err, c.said);
    }
}

TEST_F(WalksTest, TheReportMakesItsFolder)
{
    // Neither new nor new/deeper exists yet, so two levels have to be made.
    std::string report = dir.File("new/deeper/report.jsonl");
    RunResult r = RunIrast({"convert", "-r", "--to", "png", "--out-dir", dir.File("out"), "--report", report, scans});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::vector<std::string> lines = clitest::Lines(clitest::Text(ReadWholeFile(report)));
    // One line per file walked, not per picture converted: notes.txt has its line as well.
    EXPECT_EQ(lines.size(), 3u);
    // A single conversion makes it too.
    report = dir.File("one/report.jsonl");
    r = RunIrast({"convert", "--report", report, scans + "/a.pbm", dir.File("a.png")});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(clitest::Lines(clitest::Text(ReadWholeFile(report))).size(), 1u);
}

// Files that are no pictures are left alone before their names are weighed:
// an empty x.dgn sorts after x.cit, and is not x.cit's clash.
TEST_F(WalksTest, AFileThatIsNoPictureIsNoClash)
{
    // x.cit and x.dgn would both become out/x.png, and y.pbm and y.txt both out/y.png.
    WriteWholeFile(scans + "/x.cit", clitest::Group4File(picture));
    WriteWholeFile(scans + "/x.dgn", {});
    WriteWholeFile(scans + "/y.pbm", clitest::RawPbm(picture));
    WriteWholeFile(scans + "/y.txt", clitest::Bytes("y"));
    RunResult r = RunIrast({"convert", "-r", "--to", "png", "--out-dir", dir.File("out"), "--report",
                            dir.File("report.jsonl"), scans});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // Seven files are the three of SetUp and the four added here. Converted are a.pbm, b.rle,
    // x.cit and y.pbm; skipped are notes.txt, x.dgn and y.txt.
    EXPECT_NE(r.out.find("converted 4, skipped 3, failed 0 (of 7 files)"), std::string::npos) << r.out;
    EXPECT_EQ(r.err.find("already the output of"), std::string::npos) << r.err;
    EXPECT_TRUE(clitest::LoadsAs(dir.File("out/x.png"), picture, dir.path));
    EXPECT_TRUE(clitest::LoadsAs(dir.File("out/y.png"), picture, dir.path));
    // Without this flag the loop would pass even if the report had no line for x.dgn.
    bool reported = false;
    for (const std::string& line : clitest::Lines(clitest::Text(ReadWholeFile(dir.File("report.jsonl"))))) {
        if (line.find("{\"input\": \"" + scans + "/x.dgn\"") != 0)
            continue;
        reported = true;
        EXPECT_NE(line.find("\"outcome\": \"skipped\", \"reason\": \"" + scans +
                            "/x.dgn: not a picture irast reads; left alone\""),
                  std::string::npos)
            << line;
    }
    EXPECT_TRUE(reported);
}

}  // namespace
