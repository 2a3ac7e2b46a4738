// --report FILE: one JSON object a line for every input of a run, written as
// each input is done, so that a run over a million files can be audited, and
// an interrupted one shows how far it went.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "cli/pipeline/convert.h"
#include "cli/pipeline/status.h"

class Report {
public:
    Report() = default;
    Report(const Report&) = delete;
    Report& operator=(const Report&) = delete;
    ~Report();

    // Opens the report file for appending, made when missing and never
    // emptied, so that the attempts of one task (a rerun, a requeue) add to
    // one record and none tears another's lines; "-" is standard output; an
    // empty path keeps the report off.
    Status Open(const std::string& path);
    bool active() const { return fd_ >= 0; }
    // Whether standard output is the report.
    bool onStandardOutput() const { return standardOutput_; }

    // One line: {"input", "output", "outcome" (converted, skipped, failed),
    // "reason", "width", "height", "format", "data_type", ..., "seconds",
    // "outputs", "input_bytes", "output_bytes", "outputs_bytes"}; null where
    // a value is not known (no reason when converted, no size for an input
    // that could not be opened, data_type only for Intergraph files).
    // "output" is the file written, or where it would have gone; an input
    // split into page files has null there and the files in "outputs". The
    // _bytes keys spell names that are not UTF-8 reversibly, else are null.
    // Then the keys that let reports of many tasks be merged: "input_size",
    // "input_mtime", "output_size", "start", "end", "exit_code" (0, 1, or
    // 75 for a failure of the environment, `fault`: an errno value),
    // "retryable", "system_error", "irast_version", "host", "pid",
    // "slurm_job_id", "slurm_array_job_id", "slurm_array_task_id",
    // "slurm_restart_count". Each line goes out in one write(), whole.
    // Safe to call from several threads.
    void Add(const std::string& input, const std::string& output, const ConvertResult& result, int fault = 0);

    // Whether a line could not be written, and why, naming the report.
    bool failed() const { return failed_.load(); }
    std::string FailureReason() const;

    // Closes the file; fails, naming it, when any line could not be written.
    Status Close();

private:
    std::mutex mutex_;
    int fd_ = -1;
    bool standardOutput_ = false;
    std::string path_;
    std::atomic<bool> failed_{false};
    int error_ = 0;  // the first write's failure
    std::string identity_;  // the keys that name this run, the same on every line
};

// The outcome as the report and -v name it.
const char* OutcomeName(ConvertOutcome outcome);

// irast report-summary REPORT...: for each input the line of its last attempt
// (the latest "end"; of equal ones the last read) on standard output, then the
// counts on standard error. Returns the exit code: 0 when no last attempt
// failed, 1 when one failed as a bad input or a line is no report line, 75
// (retry later) when every failure is the environment's, or when a report
// cannot be read.
int RunReportSummary(const std::vector<std::string>& reports);
