// irast convert --to EXT --out-dir DIR INPUT...: many files at once, where one
// bad file never stops the others and nothing partial is left.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "tests/support/cli_run.h"
#include "tests/support/files.h"

using clitest::Bytes;
using clitest::PbmHolds;
using clitest::Picture;
using clitest::RunIrast;
using clitest::RunResult;

namespace {

// Runs the irast command on batches of inputs with an output directory and checks its exit status,
// the summary on stdout, the messages on stderr and the files left behind. Tests build their
// inputs in a scratch directory, mostly from pictures held in memory, so that a converted file can
// be decoded and compared with the picture it came from. The expected messages are matched as
// whole strings in most places, so a change of wording in the command has to be made here too.
class BatchTest : public ::testing::Test {
protected:
    ScratchDir dir;
};

// The two inputs that fail stand between good ones, so the good files after them show that the
// batch went on.
TEST_F(BatchTest, BadFilesFailAloneAndAreListedInTheSummary)
{
    Picture a = clitest::PatternPicture(37, 13);
    Picture b = clitest::PatternPicture(64, 9);
    Picture c = clitest::PatternPicture(5, 21);
    Picture d = clitest::PatternPicture(120, 4);
    WriteWholeFile(dir.File("a.cit"), clitest::RunLengthFile(a, {21, true, -300, 4}));
    WriteWholeFile(dir.File("b.tg4"), clitest::Group4File(b));
    clitest::WriteBilevelPng(dir.File("c.png"), c);
    std::vector<uint8_t> bad = clitest::RunLengthFile(a);
    // Dropping the last 4 bytes breaks only the end of the data. Rows count from 0, so the failure
    // in this picture of 13 rows is reported at row 12, the last one.
    bad.resize(bad.size() - 4);
    WriteWholeFile(dir.File("bad.cit"), bad);
    clitest::WriteBilevelTiff(dir.File("d.tiff"), d);
    std::string out = dir.File("out");
    RunResult r = RunIrast({"convert", "-j", "3", "--to", "pbm", "--out-dir", out, dir.File("a.cit"), dir.File("bad.cit"),
                            dir.File("b.tg4"), dir.File("gone.cit"), dir.File("c.png"), dir.File("d.tiff")});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "converted 4, skipped 0, failed 2 (of 6 files)\n");
    // The failures are expected in the order of the arguments, even though three jobs share the
    // work.
    EXPECT_EQ(r.err, "failed:\n  " + dir.File("bad.cit") +
                         ": fails at row 12 of 13: its run-length data ends before its last row\n  " +
                         dir.File("gone.cit") + ": cannot be opened: No such file or directory\n");
    // The listing must match exactly, so a leftover bad.pbm or a temporary file in the output
    // directory would fail here.
    EXPECT_EQ(clitest::ListDirectory(out), (std::vector<std::string>{"a.pbm", "b.pbm", "c.pbm", "d.pbm"}));
    EXPECT_TRUE(PbmHolds(dir.File("out/a.pbm"), a));
    EXPECT_TRUE(PbmHolds(dir.File("out/b.pbm"), b));
    EXPECT_TRUE(PbmHolds(dir.File("out/c.pbm"), c));
    EXPECT_TRUE(PbmHolds(dir.File("out/d.pbm"), d));
}

TEST_F(BatchTest, AllGoodExitsZeroAndEveryOutputKindWorks)
{
    Picture picture = clitest::PatternPicture(33, 7);
    WriteWholeFile(dir.File("in.pbm"), clitest::RawPbm(picture));
    // The extension may come with a leading dot or in capitals. The dot is dropped from the output
    // name but the case is kept: ".rle" gives in.rle and "TIFF" gives in.TIFF.
    for (const char* to : {"cit", ".rle", "tg4", "png", "tif", "TIFF"}) {
        SCOPED_TRACE(to);
        std::string out = dir.File(std::string("out-") + (to[0] == '.' ? to + 1 : to));
        RunResult r = RunIrast({"convert", "--to", to, "--out-dir", out, dir.File("in.pbm")});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.out, "converted 1, skipped 0, failed 0 (of 1 file)\n");
        EXPECT_EQ(r.err, "");
        std::string name = std::string("in.") + (to[0] == '.' ? to + 1 : to);
        // An assertion that stops the test, because the next step reads this very file.
        ASSERT_EQ(clitest::ListDirectory(out), std::vector<std::string>{name});
        // Converting back to PBM compares pixels rather than encoded bytes, so one check serves
        // all the formats.
        ASSERT_EQ(RunIrast({"convert", out + "/" + name, dir.File("back.pbm")}).exitCode, 0);
        EXPECT_TRUE(PbmHolds(dir.File("back.pbm"), picture));
    }
}

// Conversions on several threads give exactly what one thread gives.
TEST_F(BatchTest, ParallelRunsMatchASerialRun)
{
    std::vector<std::string> inputs;
    for (int i = 0; i < 24; ++i) {
        // Sizes run from 17 x 3 at i = 0 to 316 x 5 at i = 23, so the files differ in the work
        // they need and many widths are not whole bytes.
        Picture picture = clitest::PatternPicture(17 + 13 * i, 3 + i % 7);
        std::string name = dir.File("p" + std::to_string(i) + (i % 3 == 2 ? ".pbm" : ".cit"));
        // Run-length and Group 4 data both go under .cit names, and every third file is a raw PBM.
        // The number in each name keeps the 24 outputs apart.
        WriteWholeFile(name, i % 3 == 0   ? clitest::RunLengthFile(picture)
                             : i % 3 == 1 ? clitest::Group4File(picture)
                                          : clitest::RawPbm(picture));
        inputs.push_back(name);
    }
    for (const char* to : {"tg4", "cit", "png", "tif"}) {
        SCOPED_TRACE(to);
        std::vector<std::string> serial = {"convert", "-j1", "--to", to, "--out-dir", dir.File(std::string("serial-") + to)};
        std::vector<std::string> parallel = {"convert", "--jobs=8", "--to", to, "--out-dir",
                                             dir.File(std::string("parallel-") + to)};
        // No job count is given here, so the command's own default is tested against the serial
        // run as well.
        std::vector<std::string> automatic = {"convert", "--to", to, "--out-dir", dir.File(std::string("auto-") + to)};
        for (auto* args : {&serial, &parallel, &automatic}) {
            // The loop holds pointers so that the inputs are appended to the argument lists
            // themselves, after the options.
            args->insert(args->end(), inputs.begin(), inputs.end());
            RunResult r = RunIrast(*args);
            ASSERT_EQ(r.exitCode, 0) << r.err;
            EXPECT_EQ(r.out, "converted 24, skipped 0, failed 0 (of 24 files)\n");
        }
        std::vector<std::string> names = clitest::ListDirectory(dir.File(std::string("serial-") + to));
        // Without this count an empty listing would let the loop below pass with nothing compared.
        ASSERT_EQ(names.size(), 24u);
        for (const std::string& name : names) {
            std::vector<uint8_t> expected = ReadWholeFile(dir.File(std::string("serial-") + to + "/" + name));
            EXPECT_EQ(ReadWholeFile(dir.File(std::string("parallel-") + to + "/" + name)), expected) << name;
            EXPECT_EQ(ReadWholeFile(dir.File(std::string("auto-") + to + "/" + name)), expected) << name;
        }
    }
}

TEST_F(BatchTest, NoClobberSkipsExistingOutputs)
{
    Picture picture = clitest::PatternPicture(10, 3);
    WriteWholeFile(dir.File("a.pbm"), clitest::RawPbm(picture));
    WriteWholeFile(dir.File("b.pbm"), clitest::RawPbm(picture));
    mkdir(dir.File("out").c_str(), 0755);
    // These bytes are not a PNG, so any rewrite of the file would show.
    WriteWholeFile(dir.File("out/a.png"), Bytes("keep me"));
    RunResult r = RunIrast({"convert", "--no-clobber", "--to", "png", "--out-dir", dir.File("out"), dir.File("a.pbm"),
                            dir.File("b.pbm")});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "converted 1, skipped 1, failed 0 (of 2 files)\n");
    // A skipped file is mentioned on stderr, yet it is no failure: the exit status stays 0.
    EXPECT_EQ(r.err, "irast: " + dir.File("out/a.png") + " exists; left alone (--no-clobber)\n");
    EXPECT_EQ(ReadWholeFile(dir.File("out/a.png")), Bytes("keep me"));
    EXPECT_EQ(clitest::ListDirectory(dir.File("out")), (std::vector<std::string>{"a.png", "b.png"}));
    // Without --no-clobber the existing output is replaced.
    r = RunIrast({"convert", "--to", "png", "--out-dir", dir.File("out"), dir.File("a.pbm")});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(ReadWholeFile(dir.File("out/a.png")), Bytes("keep me"));
}

TEST_F(BatchTest, InputsWithTheSameNameDoNotOverwriteEachOther)
{
    Picture first = clitest::PatternPicture(10, 3);
    Picture second = clitest::PatternPicture(20, 5);
    mkdir(dir.File("one").c_str(), 0755);
    mkdir(dir.File("two").c_str(), 0755);
    WriteWholeFile(dir.File("one/x.cit"), clitest::RunLengthFile(first));
    clitest::WriteBilevelPng(dir.File("two/x.png"), second);
    // Both inputs map to out/x.pbm. The one named first gets the output, and the second is
    // reported as failed instead of replacing it.
    RunResult r = RunIrast({"convert", "--to", "pbm", "--out-dir", dir.File("out"), dir.File("one/x.cit"),
                            dir.File("two/x.png")});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "converted 1, skipped 0, failed 1 (of 2 files)\n");
    EXPECT_EQ(r.err, "failed:\n  " + dir.File("two/x.png") + ": its output " + dir.File("out/x.pbm") +
                         " is already the output of " + dir.File("one/x.cit") + " (--keep-ext keeps them apart)\n");
    EXPECT_TRUE(PbmHolds(dir.File("out/x.pbm"), first));
}

TEST_F(BatchTest, OutputDirectoryIsMadeOrRefused)
{
    Picture picture = clitest::PatternPicture(10, 3);
    WriteWholeFile(dir.File("a.pbm"), clitest::RawPbm(picture));
    WriteWholeFile(dir.File("file"), Bytes("not a directory"));
    struct Case {
        std::string outDir;
        int exitCode;
        std::string err;
    };
    // The order matters: "new/" runs after "new" has been made, so it covers a directory that
    // already exists as well as the trailing slash.
    const Case cases[] = {
        {dir.File("new"), 0, ""},
        {dir.File("new/"), 0, ""},
        {dir.File("no/such/parents"), 0, ""},  // made with its parents, as mkdir -p does
        {dir.File("file"), 1, "irast: " + dir.File("file") + ": the output directory is not a directory\n"},
        {dir.File("file/sub"), 1,
         "irast: " + dir.File("file/sub") + ": cannot create the output directory: Not a directory\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.outDir);
        RunResult r = RunIrast({"convert", "--to", "pbm", "--out-dir", c.outDir, dir.File("a.pbm")});
        EXPECT_EQ(r.exitCode, c.exitCode);
        EXPECT_EQ(r.err, c.err);
        if (c.exitCode == 0) {
            // For "new/" this path has a double slash, which POSIX reads as a single one.
            EXPECT_TRUE(PbmHolds(c.outDir + "/a.pbm", picture));
        }
    }
}

// The progress line is for people at a terminal: a pipe gets none.
TEST_F(BatchTest, ProgressLineOnlyOnATerminal)
{
    Picture picture = clitest::PatternPicture(10, 3);
    WriteWholeFile(dir.File("a.pbm"), clitest::RawPbm(picture));
    WriteWholeFile(dir.File("b.pbm"), clitest::RawPbm(picture));
    for (bool terminal : {false, true}) {
        SCOPED_TRACE(terminal ? "terminal" : "pipe");
        std::string out = dir.File(terminal ? "tty" : "pipe");
        // With one job the files are converted one after another, so the count passes through 1/2
        // before it reaches 2/2.
        RunResult r = RunIrast({"convert", "-j1", "--to", "png", "--out-dir", out, dir.File("a.pbm"), dir.File("b.pbm")},
                               {}, terminal);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.out, "converted 2, skipped 0, failed 0 (of 2 files)\n");
        if (terminal) {
            // The carriage return and the erase-to-end-of-line sequence let each update overwrite
            // the last. The match stops after "files, " because the rest of the line is not fixed
            // by this test.
            EXPECT_NE(r.err.find("\r\033[Kconverting: 1/2 files, "), std::string::npos) << r.err;
            EXPECT_NE(r.err.find("\r\033[Kconverting: 2/2 files, "), std::string::npos) << r.err;
            // The clearing sequence is 4 bytes long: carriage return, escape, "[" and "K".
            EXPECT_EQ(r.err.substr(r.err.size() - 4), "\r\033[K");  // the line is cleared at the end
        } else {
            EXPECT_EQ(r.err, "");
        }
    }
}

}  // namespace
