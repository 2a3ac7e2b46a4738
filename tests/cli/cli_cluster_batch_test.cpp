// What a batch needs to run as one task of many (a job array, GNU
// parallel): a report that attempts append to, shards of one list, outputs
// that keep the list's folders, resumable runs.
#include <gtest/gtest.h>

#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/support/cli_run.h"
#include "tests/support/files.h"

using clitest::JsonValue;
using clitest::Lines;
using clitest::PbmHolds;
using clitest::Picture;
using clitest::RunIrast;
using clitest::RunResult;

namespace {

std::string Quoted(const std::string& text)
{
    return "\"" + text + "\"";
}

std::string TextOf(const std::string& path)
{
    return clitest::Text(ReadWholeFile(path));
}

class ClusterBatchTest : public ::testing::Test {
protected:
    ScratchDir dir;

    std::string Input(const std::string& name, uint32_t seed)
    {
        std::string path = dir.File(name);
        size_t slash = name.rfind('/');
        if (slash != std::string::npos)
            Mkdirs(name.substr(0, slash));
        pictures[path] = clitest::Noise(24 + int32_t(seed % 7), 9, seed);
        WriteWholeFile(path, clitest::RawPbm(pictures[path]));
        return path;
    }

    void Mkdirs(const std::string& relative)
    {
        std::string at = dir.path;
        size_t start = 0;
        for (;;) {
            size_t slash = relative.find('/', start);
            at += "/" + relative.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
            mkdir(at.c_str(), 0755);
            if (slash == std::string::npos)
                break;
            start = slash + 1;
        }
    }

    std::map<std::string, Picture> pictures;
};

TEST_F(ClusterBatchTest, TheReportIsAppendedToAndNamesTheTask)
{
    std::string a = Input("a.pbm", 1);
    std::string report = dir.File("report.jsonl");
    std::vector<std::string> args = {"convert", "-j1", "--to", "pbm", "--report", report, "--out-dir", dir.File("out"), a,
                                     dir.File("gone.pbm")};
    RunResult first = RunIrast(args, {"SLURM_JOB_ID=4242", "SLURM_ARRAY_TASK_ID=3", "SLURM_RESTART_COUNT="});
    EXPECT_EQ(first.exitCode, 1) << first.err;
    RunResult second = RunIrast(args, {"SLURM_JOB_ID=", "SLURM_ARRAY_TASK_ID=", "SLURM_RESTART_COUNT=1"});
    EXPECT_EQ(second.exitCode, 1) << second.err;
    std::vector<std::string> lines = Lines(TextOf(report));
    ASSERT_EQ(lines.size(), 4u);  // the second attempt added to the first's lines
    struct stat in, out;
    ASSERT_EQ(stat(a.c_str(), &in), 0);
    ASSERT_EQ(stat(dir.File("out/a.pbm").c_str(), &out), 0);
    for (size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(lines[i]);
        const std::string& line = lines[i];
        bool converted = i % 2 == 0;
        EXPECT_EQ(line.front(), '{');
        EXPECT_EQ(line.back(), '}');
        EXPECT_EQ(JsonValue(line, "outcome"), converted ? "\"converted\"" : "\"failed\"");
        EXPECT_EQ(JsonValue(line, "input_size"), converted ? std::to_string(in.st_size) : "null");
        EXPECT_EQ(JsonValue(line, "output_size"), converted ? std::to_string(out.st_size) : "null");
        EXPECT_EQ(JsonValue(line, "exit_code"), converted ? "0" : "1");
        EXPECT_EQ(JsonValue(line, "retryable"), "false");
        EXPECT_EQ(JsonValue(line, "system_error"), "null");
        EXPECT_EQ(JsonValue(line, "slurm_job_id"), i < 2 ? "\"4242\"" : "null");
        EXPECT_EQ(JsonValue(line, "slurm_array_task_id"), i < 2 ? "\"3\"" : "null");
        EXPECT_EQ(JsonValue(line, "slurm_restart_count"), i < 2 ? "null" : "\"1\"");
        EXPECT_NE(JsonValue(line, "pid"), "null");
        EXPECT_EQ(JsonValue(line, "host").front(), '"');
        EXPECT_EQ(JsonValue(line, "irast_version").front(), '"');
        // 2026-12-25T21:40:00.123Z
        std::string start = JsonValue(line, "start"), end = JsonValue(line, "end");
        EXPECT_EQ(start.size(), 26u);
        EXPECT_EQ(start.substr(20, 6), start.substr(20, 4) + "Z\"");
        EXPECT_LE(start, end);
        if (converted)
            EXPECT_EQ(JsonValue(line, "input_mtime").size(), 26u);
    }
    // The two attempts were two processes.
    EXPECT_NE(JsonValue(lines[0], "pid"), JsonValue(lines[2], "pid"));
}

TEST_F(ClusterBatchTest, AReportOnStandardOutputLeavesTheSummaryOnStandardError)
{
    std::string a = Input("a.pbm", 1), b = Input("b.pbm", 2);
    RunResult r = RunIrast({"convert", "-q", "--report", "-", "--to", "pbm", "--out-dir", dir.File("out"), a, b});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::vector<std::string> lines = Lines(r.out);
    ASSERT_EQ(lines.size(), 2u) << r.out;
    std::set<std::string> inputs;
    for (const std::string& line : lines)
        inputs.insert(JsonValue(line, "input"));
    EXPECT_EQ(inputs, (std::set<std::string>{Quoted(a), Quoted(b)}));
    r = RunIrast({"convert", "--report", "-", "--to", "pbm", "--out-dir", dir.File("out2"), a});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(Lines(r.out).size(), 1u);
    EXPECT_EQ(r.err, "converted 1, skipped 0, failed 0 (of 1 file)\n");
}

// Every file under `folder`, as "sub/name", sorted.
std::vector<std::string> Tree(const std::string& folder, const std::string& under = "")
{
    std::vector<std::string> names;
    for (const std::string& name : clitest::ListDirectory(folder + (under.empty() ? "" : "/" + under))) {
        std::string relative = under.empty() ? name : under + "/" + name;
        struct stat about;
        if (stat((folder + "/" + relative).c_str(), &about) == 0 && S_ISDIR(about.st_mode)) {
            std::vector<std::string> inner = Tree(folder, relative);
            names.insert(names.end(), inner.begin(), inner.end());
        } else {
            names.push_back(relative);
        }
    }
    return names;
}

TEST_F(ClusterBatchTest, RelativeToKeepsTheListsFoldersAsRecursiveDoes)
{
    std::vector<std::string> names = {"arc/a/x.pbm", "arc/a/b/x.pbm", "arc/c/x.pbm", "arc/c/d/e/y.pbm", "arc/z.pbm"};
    std::string list;
    for (size_t i = 0; i < names.size(); ++i) {
        Input(names[i], uint32_t(i + 1));
        // Spelled in several ways: the folders count, not the spelling.
        list += (i % 2 ? dir.File("arc/./") + names[i].substr(4) : dir.path + "//" + names[i]) + "\n";
    }
    WriteWholeFile(dir.File("list"), clitest::Bytes(list));
    RunResult walked = RunIrast({"convert", "-r", "--to", "pbm", "--out-dir", dir.File("walked"), dir.File("arc")});
    ASSERT_EQ(walked.exitCode, 0) << walked.err;
    RunResult listed = RunIrast({"convert", "--files-from", dir.File("list"), "--relative-to", dir.File("arc"), "--to",
                                 "pbm", "--out-dir", dir.File("listed")});
    ASSERT_EQ(listed.exitCode, 0) << listed.err;
    EXPECT_EQ(listed.out, "converted 5, skipped 0, failed 0 (of 5 files)\n");
    EXPECT_EQ(Tree(dir.File("listed")), Tree(dir.File("walked")));
    EXPECT_EQ(Tree(dir.File("listed")),
              (std::vector<std::string>{"a/b/x.pbm", "a/x.pbm", "c/d/e/y.pbm", "c/x.pbm", "z.pbm"}));
    for (const std::string& name : names)
        EXPECT_TRUE(PbmHolds(dir.File("listed/" + name.substr(4)), pictures[dir.File(name)])) << name;
    // A folder named with -r keeps its own place under the root too.
    RunResult folder = RunIrast({"convert", "-r", "--relative-to", dir.File("arc"), "--to", "pbm", "--out-dir",
                                 dir.File("folder"), dir.File("arc/c")});
    ASSERT_EQ(folder.exitCode, 0) << folder.err;
    EXPECT_EQ(Tree(dir.File("folder")), (std::vector<std::string>{"c/d/e/y.pbm", "c/x.pbm"}));

    // What is not under the root, or climbs out of it, fails in words; the rest is converted, ".." taken by name.
    Input("elsewhere.pbm", 9);
    RunResult refused = RunIrast({"convert", "-j1", "--relative-to", dir.File("arc/c/.."), "--to", "pbm", "--out-dir",
                                  dir.File("refused"), dir.File("elsewhere.pbm"), dir.File("arc/../elsewhere.pbm"),
                                  dir.File("arc/a/../z.pbm")});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_EQ(refused.out, "converted 1, skipped 0, failed 2 (of 3 files)\n");
    EXPECT_EQ(refused.err, "failed:\n  " + dir.File("elsewhere.pbm") + ": is not under the --relative-to folder " +
                               dir.File("arc/c/..") + "\n  " + dir.File("arc/../elsewhere.pbm") +
                               ": is not under the --relative-to folder " + dir.File("arc/c/..") + "\n");
    EXPECT_EQ(Tree(dir.File("refused")), std::vector<std::string>{"z.pbm"});
}

// The shards of one list, run apart, convert each input exactly once; so do
// the shards of a walked tree, taken in its sorted order.
TEST_F(ClusterBatchTest, ShardsSplitTheInputsIntoDisjointParts)
{
    std::string list;
    for (int i = 0; i < 11; ++i) {
        std::string name = "arc/f" + std::to_string(i % 3) + "/p" + std::to_string(i) + ".pbm";
        Input(name, uint32_t(i + 1));
        list += dir.File(name) + "\n";
    }
    WriteWholeFile(dir.File("list"), clitest::Bytes(list));
    for (bool walk : {false, true}) {
        SCOPED_TRACE(walk ? "walked" : "listed");
        std::string out = dir.File(walk ? "walked" : "listed");
        std::set<std::string> seen;
        size_t total = 0;
        for (int shard = 0; shard < 4; ++shard) {
            std::string report = out + "-" + std::to_string(shard) + ".jsonl";
            std::vector<std::string> args = {"convert", "--shard", std::to_string(shard) + "/4", "--report", report,
                                             "--to", "pbm", "--out-dir", out};
            if (walk) {
                args.insert(args.end(), {"-r", dir.File("arc")});
            } else {
                args.insert(args.end(), {"--files-from", dir.File("list"), "--relative-to", dir.File("arc")});
            }
            RunResult r = RunIrast(args);
            ASSERT_EQ(r.exitCode, 0) << r.err;
            // 11 inputs in 4 shards: 3, 3, 3, 2.
            size_t expected = shard < 3 ? 3 : 2;
            EXPECT_EQ(r.out, "converted " + std::to_string(expected) + ", skipped 0, failed 0 (of " +
                                 std::to_string(expected) + " files)\n");
            for (const std::string& line : Lines(TextOf(report))) {
                EXPECT_TRUE(seen.insert(JsonValue(line, "input")).second) << "twice: " << line;
                ++total;
            }
        }
        EXPECT_EQ(total, 11u);
        EXPECT_EQ(Tree(out).size(), 11u);
        for (int i = 0; i < 11; ++i) {
            std::string name = "f" + std::to_string(i % 3) + "/p" + std::to_string(i) + ".pbm";
            EXPECT_TRUE(PbmHolds(out + "/" + name, pictures[dir.File("arc/" + name)])) << name;
        }
    }
}

// Two inputs of one list whose outputs would take the same name, in
// different shards: the one later in the list is refused, naming both, as
// one run of the whole list refuses it; neither replaces the other.
TEST_F(ClusterBatchTest, OutputsOfDifferentShardsNeverTakeTheSameName)
{
    std::string first = Input("arc/a/x.pbm", 1);
    std::string second = dir.File("arc/a/x.png");
    clitest::WriteBilevelPng(second, clitest::Noise(13, 5, 2));
    std::string other = Input("arc/a/y.pbm", 3);
    WriteWholeFile(dir.File("list"), clitest::Bytes(first + "\n" + second + "\n" + other + "\n"));
    std::vector<RunResult> runs;
    for (int shard = 0; shard < 2; ++shard) {
        runs.push_back(RunIrast({"convert", "--files-from", dir.File("list"), "--relative-to", dir.File("arc"),
                                 "--shard", std::to_string(shard) + "/2", "--to", "pbm", "--out-dir",
                                 dir.File("out")}));
    }
    EXPECT_EQ(runs[0].exitCode, 0) << runs[0].err;
    EXPECT_EQ(runs[1].exitCode, 1);
    EXPECT_EQ(runs[1].err, "failed:\n  " + second + ": its output " + dir.File("out/a/x.pbm") +
                               " is already the output of " + first + " (shard 0 of 2)\n");
    EXPECT_TRUE(PbmHolds(dir.File("out/a/x.pbm"), pictures[first]));
    // With --keep-ext they stay apart.
    for (int shard = 0; shard < 2; ++shard) {
        RunResult r = RunIrast({"convert", "--keep-ext", "--files-from", dir.File("list"), "--relative-to",
                                dir.File("arc"), "--shard", std::to_string(shard) + "/2", "--to", "pbm", "--out-dir",
                                dir.File("kept")});
        EXPECT_EQ(r.exitCode, 0) << r.err;
    }
    EXPECT_EQ(Tree(dir.File("kept")), (std::vector<std::string>{"a/x.pbm.pbm", "a/x.png.pbm", "a/y.pbm.pbm"}));
}

TEST_F(ClusterBatchTest, ShardAndRelativeToUsageErrors)
{
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    const Case cases[] = {
        {{"--shard", "3/3"}, "irast: --shard takes I/N, a shard I from 0 to N-1 of N"},
        {{"--shard", "1"}, "irast: --shard takes I/N"},
        {{"--shard", "-1/2"}, "irast: --shard takes I/N"},
        {{"--shard", "0/0"}, "irast: --shard takes I/N"},
        {{"--shard", "0/2", "--files-from", "-"}, "irast: --shard reads the list twice: give --files-from a file"},
        {{"--relative-to", ""}, "irast: --relative-to needs a folder"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[1]);
        std::vector<std::string> args = {"convert", "--to", "pbm", "--out-dir", dir.File("out"), dir.File("a.pbm")};
        args.insert(args.end(), c.args.begin(), c.args.end());
        RunResult r = RunIrast(args);
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_EQ(r.err.find(c.err), 0u) << r.err;
    }
    RunResult single = RunIrast({"convert", "--shard", "0/2", dir.File("a.pbm"), dir.File("b.pbm")});
    EXPECT_EQ(single.exitCode, 2);
    EXPECT_EQ(single.err, "irast: --shard needs --out-dir DIR\n");
}

// A rerun with --no-clobber skips what is done and removes the temporary
// files that writers on this host left when they died, never a live
// writer's, another host's or anything else hidden.
TEST_F(ClusterBatchTest, NoClobberResumesAndSweepsTheLeftoversOfDeadWriters)
{
    std::string a = Input("a.pbm", 1), b = Input("b.pbm", 2);
    char host[256] = {};
    ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
    // A process that has gone: a child, waited for.
    pid_t dead = fork();
    if (dead == 0)
        _exit(0);
    int status = 0;
    ASSERT_EQ(waitpid(dead, &status, 0), dead);
    std::string mine = std::string(host);
    struct Leftover {
        std::string name;
        bool removed;
    };
    const Leftover leftovers[] = {
        {".b.pbm.irast-" + mine + "-" + std::to_string(dead) + ".Ab12Cd", true},
        {".a.pbm.irast-" + mine + "-" + std::to_string(dead) + ".zzzzzz", true},
        {".b.pbm.irast-" + mine + "-" + std::to_string(getpid()) + ".Ab12Cd", false},  // alive: this test
        {".b.pbm.irast-elsewhere.example-" + std::to_string(dead) + ".Ab12Cd", false},
        {".b.pbm.Ab12Cd", false},  // not irast's way of naming
        {".keep", false},
    };
    mkdir(dir.File("out").c_str(), 0755);
    WriteWholeFile(dir.File("out/a.pbm"), clitest::Bytes("done before"));
    for (const Leftover& leftover : leftovers)
        WriteWholeFile(dir.File("out/" + leftover.name), clitest::Bytes("partial"));
    std::vector<std::string> expected = {"a.pbm", "b.pbm"};
    for (const Leftover& leftover : leftovers) {
        if (!leftover.removed)
            expected.push_back(leftover.name);
    }
    std::sort(expected.begin(), expected.end());

    // Without --no-clobber nothing hidden is touched.
    RunResult plain = RunIrast({"convert", "--to", "pbm", "--out-dir", dir.File("out"), b});
    ASSERT_EQ(plain.exitCode, 0) << plain.err;
    EXPECT_EQ(clitest::ListDirectory(dir.File("out")).size(), 2 + sizeof leftovers / sizeof leftovers[0]);
    unlink(dir.File("out/b.pbm").c_str());
    RunResult r = RunIrast({"convert", "--no-clobber", "-j1", "--to", "pbm", "--out-dir", dir.File("out"), a, b});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "converted 1, skipped 1, failed 0 (of 2 files)\n");
    EXPECT_EQ(clitest::ListDirectory(dir.File("out")), expected);
    EXPECT_EQ(ReadWholeFile(dir.File("out/a.pbm")), clitest::Bytes("done before"));
    EXPECT_TRUE(PbmHolds(dir.File("out/b.pbm"), pictures[b]));
}

// Waits (at most about a minute) until `path` holds a line; its text.
std::string AwaitLine(const std::string& path, const std::string& holding = "")
{
    for (int tries = 0; tries < 6000; ++tries) {
        std::string text = FileExists(path) ? TextOf(path) : "";
        if (!text.empty() && text.back() == '\n' && text.find(holding) != std::string::npos)
            return text;
        usleep(10000);
    }
    return "";
}

// Whether `pid`, a child of this process, ended by SIGTERM; when it has not
// ended within about a minute, `unblock` lets it go on, and false.
bool EndsBySigterm(pid_t pid, const std::function<void()>& unblock)
{
    int status = 0;
    for (int tries = 0; tries < 6000; ++tries) {
        if (waitpid(pid, &status, WNOHANG) == pid)
            return WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM;
        usleep(10000);
    }
    unblock();
    waitpid(pid, &status, 0);
    return false;
}

// With --exit-with-parent irast ends when the process that started it is
// killed; without, it goes on and finishes its work.
TEST_F(ClusterBatchTest, ExitWithParentEndsIrastWithItsParent)
{
    // Orphans come to this process, so that it can wait for irast.
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    Picture picture = clitest::Noise(16, 4, 7);
    for (bool follow : {true, false}) {
        SCOPED_TRACE(follow ? "--exit-with-parent" : "without");
        std::string fifo = dir.File(follow ? "fifo-follow" : "fifo-stay");
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        std::string pidFile = fifo + ".pid", out = fifo + ".out";
        // The shell starts irast, whose input (a FIFO without a writer) holds it up, and waits.
        std::string script = "'" + std::string(IRAST_CLI_PATH) + "' convert " + (follow ? "--exit-with-parent " : "") +
                             "--to pbm --out-dir '" + out + "' '" + fifo + "' >/dev/null 2>&1 & echo $! > '" + pidFile +
                             "'; wait";
        pid_t shell = fork();
        if (shell == 0) {
            execl("/bin/sh", "sh", "-c", script.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        ASSERT_GT(shell, 0);
        std::string pidText = AwaitLine(pidFile);
        ASSERT_FALSE(pidText.empty());
        pid_t irast = pid_t(std::stol(pidText));
        // irast asks for the signal before it reads anything: once it waits
        // in the FIFO's open for a writer (or, where /proc does not say, a
        // moment later), it has.
        for (int tries = 0; tries < 500; ++tries) {
            std::string wchanPath = "/proc/" + std::to_string(irast) + "/wchan";
            std::string wchan = FileExists(wchanPath) ? TextOf(wchanPath) : "";
            if (wchan.find("partner") != std::string::npos || wchan.find("fifo") != std::string::npos)
                break;
            usleep(10000);
        }
        ASSERT_EQ(kill(shell, SIGKILL), 0);
        int status = 0;
        ASSERT_EQ(waitpid(shell, &status, 0), shell);
        auto feed = [&] { WriteWholeFile(fifo, clitest::RawPbm(picture)); };
        if (follow) {
            EXPECT_TRUE(EndsBySigterm(irast, feed));
            EXPECT_FALSE(FileExists(out + "/fifo-follow.pbm"));
        } else {
            feed();
            ASSERT_EQ(waitpid(irast, &status, 0), irast);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
            EXPECT_TRUE(PbmHolds(out + "/fifo-stay.pbm", picture));
        }
    }
}

// Standard error that is no terminal (a job's log) gets a line of counts
// every --progress-interval seconds, in words a script can take apart.
TEST_F(ClusterBatchTest, APeriodicProgressLineGoesToALog)
{
    std::string a = Input("a.pbm", 1);
    std::string fifo = dir.File("slow.pbm");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string err = dir.File("err.log");
    std::string script = "'" + std::string(IRAST_CLI_PATH) + "' convert -j1 --progress-interval 1 --to pbm --out-dir '" +
                         dir.File("out") + "' '" + a + "' '" + fifo + "' 2> '" + err + "'";
    pid_t irast = fork();
    if (irast == 0) {
        execl("/bin/sh", "sh", "-c", script.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    // The FIFO holds the second input up until a progress line has come.
    std::string log = AwaitLine(err, "irast: progress ");
    Picture slow = clitest::Noise(8, 8, 3);
    WriteWholeFile(fifo, clitest::RawPbm(slow));
    int status = 0;
    ASSERT_EQ(waitpid(irast, &status, 0), irast);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    std::vector<std::string> lines = Lines(TextOf(err));
    ASSERT_FALSE(lines.empty()) << log;
    const std::string prefix = "irast: progress done=1 total=2 converted=1 skipped=0 failed=0 seconds=";
    EXPECT_EQ(lines[0].compare(0, prefix.size(), prefix), 0) << lines[0];
    EXPECT_NE(lines[0].find(" rate="), std::string::npos) << lines[0];
    for (const std::string& line : lines)
        EXPECT_EQ(line.compare(0, 16, "irast: progress "), 0) << line;
    EXPECT_TRUE(PbmHolds(dir.File("out/slow.pbm"), slow));
    // -q and --progress-interval 0 keep the log quiet.
    for (const char* quiet : {"-q", "--progress-interval=0"}) {
        RunResult r = RunIrast({"convert", quiet, "--to", "pbm", "--out-dir", dir.File("quiet"), a});
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.err, "");
    }
}

// The default job count is the task's allocation: the least of the
// processors it may run on, its cgroup's CPU quota and SLURM_CPUS_PER_TASK.
TEST_F(ClusterBatchTest, TheDefaultJobCountFollowsTheAllocation)
{
    std::string a = Input("a.pbm", 1);
    cpu_set_t set;
    ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
    int mine = CPU_COUNT(&set);
    std::string irast = "'" + std::string(IRAST_CLI_PATH) + "' convert -v --to pbm --out-dir '" + dir.File("out") +
                        "' '" + a + "'";
    auto said = [](int jobs, const std::string& why) {
        return "irast: " + std::to_string(jobs) + " conversion" + (jobs == 1 ? "" : "s") + " at once (" + why + ")\n";
    };
    struct Case {
        std::string script;
        std::string first;  // the first line of standard error
    };
    std::vector<Case> cases = {
        {irast, said(mine, "the processors this process may run on")},
        {"SLURM_CPUS_PER_TASK=1 " + irast, said(1, "SLURM_CPUS_PER_TASK")},
        {"SLURM_CPUS_PER_TASK=100000 " + irast, said(mine, "the processors this process may run on")},
    };
    if (mine > 1 && access("/usr/bin/taskset", X_OK) == 0)
        cases.push_back({"SLURM_CPUS_PER_TASK=2 /usr/bin/taskset -c 0 " + irast,
                         said(1, "the processors this process may run on")});
    // A cgroup of this test's own with a quota of 1.5 processors, where
    // cgroups v1's cpu controller can be written to (as root, mostly).
    std::string group = "/sys/fs/cgroup/cpu/irast-test-" + std::to_string(getpid());
    bool grouped = mine > 2 && mkdir(group.c_str(), 0755) == 0;
    if (grouped) {
        WriteWholeFile(group + "/cpu.cfs_quota_us", clitest::Bytes("150000"));
        WriteWholeFile(group + "/cpu.cfs_period_us", clitest::Bytes("100000"));
        cases.push_back({"echo $$ > '" + group + "/cgroup.procs' && exec " + irast, said(2, "the CPU quota of its cgroup")});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        RunResult r = clitest::Run("/bin/sh", {"-c", c.script});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1), c.first);
    }
    if (grouped)
        rmdir(group.c_str());
    // -j says it itself.
    RunResult given = RunIrast({"convert", "-v", "-j", "1", "--to", "pbm", "--out-dir", dir.File("given"), a});
    EXPECT_EQ(given.err.find("at once"), std::string::npos) << given.err;
}

// The reports of many tasks and attempts merge into one line per input,
// its last attempt's, and counts; the exit status says what is left to do.
TEST_F(ClusterBatchTest, ReportSummaryKeepsTheLastAttemptOfEachInput)
{
    std::string a = Input("a.pbm", 1), b = Input("b.pbm", 2), c = dir.File("c.pbm");
    std::string out = dir.File("out");
    std::vector<std::string> reports;
    // Two shards; c is missing in the first attempt, there in the second.
    for (int shard = 0; shard < 2; ++shard) {
        reports.push_back(dir.File("task-" + std::to_string(shard) + ".jsonl"));
        RunIrast({"convert", "-q", "--no-clobber", "--shard", std::to_string(shard) + "/2", "--report", reports.back(),
                  "--to", "pbm", "--out-dir", out, a, b, c});
    }
    RunResult first = RunIrast({"report-summary", reports[0], reports[1]});
    EXPECT_EQ(first.exitCode, 1);
    EXPECT_EQ(first.err, "inputs 3: converted 2, skipped 0, failed 1 (retryable 0); 3 lines in 2 reports\n");
    Input("c.pbm", 3);
    RunResult again = RunIrast({"convert", "-q", "--no-clobber", "--report", reports[0], "--to", "pbm", "--out-dir",
                                out, a, b, c});
    ASSERT_EQ(again.exitCode, 0) << again.err;
    // A line torn by a crash is left out and said.
    std::vector<uint8_t> torn = ReadWholeFile(reports[1]);
    torn.insert(torn.end(), {'{', '"', 'i', 'n'});
    WriteWholeFile(dir.File("torn.jsonl"), torn);
    RunResult merged = RunIrast({"report-summary", reports[0], dir.File("torn.jsonl")});
    EXPECT_EQ(merged.exitCode, 1);
    EXPECT_EQ(merged.err, "irast: " + dir.File("torn.jsonl") +
                              ": line 2 is not a whole report line; left out\n"
                              "inputs 3: converted 1, skipped 2, failed 0 (retryable 0); 7 lines in 2 reports, 1 not "
                              "whole\n");
    std::vector<std::string> lines = Lines(merged.out);
    ASSERT_EQ(lines.size(), 3u);
    std::set<std::string> inputs;
    for (const std::string& line : lines) {
        inputs.insert(JsonValue(line, "input"));
        // c was converted by the last run, a and b skipped as done.
        EXPECT_EQ(JsonValue(line, "outcome"), JsonValue(line, "input") == Quoted(c) ? "\"converted\"" : "\"skipped\"")
            << line;
    }
    EXPECT_EQ(inputs, (std::set<std::string>{Quoted(a), Quoted(b), Quoted(c)}));
    RunResult done = RunIrast({"report-summary", reports[0], reports[1]});
    EXPECT_EQ(done.exitCode, 0) << done.err;
    // A report that cannot be read is for later; no report is a usage error.
    EXPECT_EQ(RunIrast({"report-summary", dir.File("none.jsonl")}).exitCode, 75);
    EXPECT_EQ(RunIrast({"report-summary"}).exitCode, 2);
}

}  // namespace
