// What a batch needs to run as one task of many (a job array, GNU
// parallel): a report that attempts append to, shards of one list, outputs
// that keep the list's folders, resumable runs.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/support/cli_run.h"
#include "tests/support/files.h"

using clitest::Lines;
using clitest::PbmHolds;
using clitest::Picture;
using clitest::RunIrast;
using clitest::RunResult;

namespace {

// The JSON text of `key`'s value in a report line.
std::string JsonValue(const std::string& line, const std::string& key)
{
    std::string marker = "\"" + key + "\": ";
    size_t at = line.find(marker);
    if (at == std::string::npos)
        return "(no " + key + ")";
    at += marker.size();
    size_t end = at;
    if (line[at] == '"') {
        for (end = at + 1; end < line.size() && line[end] != '"'; ++end)
            if (line[end] == '\\')
                ++end;
        ++end;
    } else {
        end = line.find_first_of(",}", at);
    }
    return line.substr(at, end - at);
}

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

}  // namespace
