// Exit codes an engine can act on: 1 when inputs were bad, 75 (EX_TEMPFAIL)
// when the environment failed (a full disk, a folder that cannot be written,
// a list or report that cannot be opened), on which a batch stops at once and
// leaves only complete outputs.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/cli_run.h"
#include "tests/support/files.h"

using clitest::PbmHolds;
using clitest::Picture;
using clitest::RunIrast;
using clitest::RunResult;

namespace {

constexpr int EXIT_ENVIRONMENT = 75;

class EnvironmentTest : public ::testing::Test {
protected:
    ScratchDir dir;

    // Five inputs of 64 x 64 pixels (a raw PBM of 522 bytes each).
    std::vector<std::string> MakeInputs()
    {
        std::vector<std::string> inputs;
        for (int i = 0; i < 5; ++i) {
            pictures.push_back(clitest::Noise(64, 64, uint32_t(i + 1)));
            inputs.push_back(dir.File("in" + std::to_string(i) + ".pbm"));
            WriteWholeFile(inputs.back(), clitest::RawPbm(pictures.back()));
        }
        return inputs;
    }

    // Every file in `folder` is a complete output of its input; none is hidden.
    void ExpectOnlyCompleteOutputs(const std::string& folder)
    {
        for (const std::string& name : clitest::ListDirectory(folder)) {
            ASSERT_NE(name[0], '.') << "a temporary file was left: " << name;
            int index = name[2] - '0';
            EXPECT_TRUE(PbmHolds(folder + "/" + name, pictures[size_t(index)])) << name;
        }
    }

    std::vector<Picture> pictures;
};

// Whether this process may make a user and mount namespace, where a tmpfs
// of any size or a read-only one can be mounted without privileges.
bool NamespacesWork()
{
    return clitest::Run("/usr/bin/unshare", {"-rm", "/bin/true"}).exitCode == 0;
}

// Runs `script` in a shell of its own user and mount namespace.
RunResult InNamespace(const std::string& script)
{
    return clitest::Run("/usr/bin/unshare", {"-rm", "/bin/sh", "-c", script});
}

std::string Quoted(const std::string& text)
{
    return "'" + text + "'";
}

TEST_F(EnvironmentTest, AFileSizeLimitStopsTheBatchWithTheEnvironmentsCode)
{
    std::vector<std::string> args = {"convert", "-j1", "--to", "pbm", "--out-dir", dir.File("out")};
    std::vector<std::string> inputs = MakeInputs();
    args.insert(args.end(), inputs.begin(), inputs.end());
    // 300 bytes: no output fits.
    RunResult r = clitest::RunWithLimit(IRAST_CLI_PATH, args, RLIMIT_FSIZE, 300);
    EXPECT_EQ(r.exitCode, EXIT_ENVIRONMENT) << r.err;
    EXPECT_NE(r.err.find("irast: stopped: " + dir.File("out/in0.pbm") + ": cannot write the output file"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("; 4 files not attempted"), std::string::npos) << r.err;
    EXPECT_EQ(clitest::ListDirectory(dir.File("out")), std::vector<std::string>{});
    // Once the limit is gone the same run converts everything.
    r = RunIrast(args);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    ExpectOnlyCompleteOutputs(dir.File("out"));
    EXPECT_EQ(clitest::ListDirectory(dir.File("out")).size(), 5u);
}

TEST_F(EnvironmentTest, BadInputsAloneExitOne)
{
    std::vector<std::string> inputs = MakeInputs();
    WriteWholeFile(dir.File("bad.pbm"), clitest::Bytes("P4\n64 64\nshort"));
    RunResult r = RunIrast({"convert", "-j1", "--to", "pbm", "--out-dir", dir.File("out"), inputs[0],
                            dir.File("bad.pbm"), inputs[1]});
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_EQ(r.out, "converted 2, skipped 0, failed 1 (of 3 files)\n");
    EXPECT_EQ(r.err.find("irast: stopped"), std::string::npos) << r.err;
}

// A real full disk and a read-only folder, on a tmpfs of a namespace of
// this test's own.
TEST_F(EnvironmentTest, AFullDiskAndAReadOnlyFolderStopTheBatch)
{
    if (!NamespacesWork())
        GTEST_SKIP() << "no user and mount namespaces here (unshare -rm fails): no tmpfs can be mounted";
    std::vector<std::string> inputs = MakeInputs();
    std::string files;
    for (const std::string& input : inputs)
        files += " " + Quoted(input);
    std::string mnt = dir.File("mnt");
    mkdir(mnt.c_str(), 0755);
    std::string irast = Quoted(IRAST_CLI_PATH);
    struct Case {
        const char* what;
        std::string mount;
        std::string errorText;
        bool midway;  // the run began: the summary says what it left
    };
    const Case cases[] = {
        // Room for two outputs of 522 bytes and a folder, in 4 KiB pages.
        {"full", "mount -t tmpfs -o size=12k tmpfs " + Quoted(mnt), "cannot write the output file", true},
        // The output folder cannot even be made.
        {"read-only", "mount -t tmpfs -o ro tmpfs " + Quoted(mnt),
         "irast: " + mnt + "/out: cannot create the output directory: Read-only file system\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The outputs are copied out of the namespace's tmpfs before it goes.
        std::string copy = dir.File(std::string("seen-") + c.what);
        mkdir(copy.c_str(), 0755);
        std::string report = dir.File(std::string("report-") + c.what);
        RunResult r = InNamespace(c.mount + " && " + irast + " convert -j1 --report " + Quoted(report) +
                                  " --to pbm --out-dir " + Quoted(mnt + "/out") + files + "; code=$?; cp -a " + Quoted(mnt) + "/out/. " + Quoted(copy) +
                                  " 2>/dev/null; ls -A " + Quoted(mnt + "/out") + " 2>/dev/null | grep '^[.]' >&2;" +
                                  " exit $code");
        EXPECT_EQ(r.exitCode, EXIT_ENVIRONMENT) << r.err;
        EXPECT_NE(r.err.find(c.errorText), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("irast: stopped: ") != std::string::npos, c.midway) << r.err;
        EXPECT_EQ(r.err.find("not attempted") != std::string::npos, c.midway) << r.err;
        ExpectOnlyCompleteOutputs(copy);
        EXPECT_LT(clitest::ListDirectory(copy).size(), 5u);
        // The report says which input met the full disk, and that a rerun may do better.
        std::vector<std::string> lines = clitest::Lines(clitest::Text(ReadWholeFile(report)));
        ASSERT_EQ(lines.size(), c.midway ? clitest::ListDirectory(copy).size() + 1 : 0u);
        if (c.midway) {
            const std::string& last = lines.back();
            EXPECT_NE(last.find("\"outcome\": \"failed\""), std::string::npos) << last;
            EXPECT_NE(last.find("\"exit_code\": 75, \"retryable\": true, \"system_error\": \"ENOSPC\""),
                      std::string::npos)
                << last;
            EXPECT_NE(lines[0].find("\"exit_code\": 0, \"retryable\": false, \"system_error\": null"),
                      std::string::npos)
                << lines[0];
        }
    }
}

// The run's own files: a list that cannot be read, a report that cannot be
// made. Nothing is converted.
TEST_F(EnvironmentTest, AListOrAReportThatCannotBeHadIsTheEnvironments)
{
    std::vector<std::string> inputs = MakeInputs();
    mkdir(dir.File("folder").c_str(), 0755);
    WriteWholeFile(dir.File("file"), clitest::Bytes("x"));
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    const Case cases[] = {
        {{"--files-from", dir.File("no-list")}, ": the list of inputs cannot be opened: No such file or directory"},
        {{"--files-from", dir.File("folder")}, ": the list of inputs cannot be read: Is a directory"},
        {{"--report", dir.File("folder")}, ": the report cannot be created: Is a directory"},
        {{"--report", dir.File("file/report")}, ": the report cannot be created: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[1]);
        std::vector<std::string> args = {"convert", "--to", "pbm", "--out-dir", dir.File("out"), inputs[0]};
        args.insert(args.end(), c.args.begin(), c.args.end());
        RunResult r = RunIrast(args);
        EXPECT_EQ(r.exitCode, EXIT_ENVIRONMENT) << r.err;
        EXPECT_EQ(r.err.find("irast: " + c.args[1] + c.err), 0u) << r.err;
        EXPECT_FALSE(FileExists(dir.File("out/in0.pbm")));
    }
}

// One conversion too: its output to a standard output that is a full disk.
TEST_F(EnvironmentTest, ASingleConversionIntoAFullDiskIsTheEnvironments)
{
    std::vector<std::string> inputs = MakeInputs();
    RunResult r = clitest::Run("/bin/sh", {"-c", Quoted(IRAST_CLI_PATH) + " convert --to pbm " + Quoted(inputs[0]) +
                                                     " - > /dev/full"});
    EXPECT_EQ(r.exitCode, EXIT_ENVIRONMENT);
    EXPECT_EQ(r.err, "irast: cannot write to standard output: No space left on device\n");
    // A bad input stays a bad input.
    r = clitest::Run("/bin/sh", {"-c", Quoted(IRAST_CLI_PATH) + " convert --to pbm " + Quoted(dir.File("gone.pbm")) +
                                           " - > /dev/full"});
    EXPECT_EQ(r.exitCode, 1);
}

}  // namespace
