// --report FILE: one JSON object a line for every input of a run, written as
// each input is done, so that a run over a million files can be audited, and
// an interrupted one shows how far it went.
#pragma once

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

#include "cli/pipeline/convert.h"
#include "cli/pipeline/status.h"

class Report {
public:
    Report() = default;
    Report(const Report&) = delete;
    Report& operator=(const Report&) = delete;
    ~Report();

    // Creates (or empties) the report file; an empty path keeps the report off.
    Status Open(const std::string& path);
    bool active() const { return file_ != nullptr; }

    // One line: {"input", "output", "outcome" (converted, skipped, failed),
    // "reason", "width", "height", "format", "data_type", ..., "seconds",
    // "outputs", "input_bytes", "output_bytes", "outputs_bytes"}; null where
    // a value is not known (no reason when converted, no size for an input
    // that could not be opened, data_type only for Intergraph files).
    // "output" is the file written, or where it would have gone; an input
    // split into page files has null there and the files in "outputs". The
    // _bytes keys spell names that are not UTF-8 reversibly, else are null.
    // Safe to call from several threads.
    void Add(const std::string& input, const std::string& output, const ConvertResult& result);

    // Closes the file; fails, naming it, when any line could not be written.
    Status Close();

private:
    std::mutex mutex_;
    std::FILE* file_ = nullptr;
    std::string path_;
    bool failed_ = false;
};

// The outcome as the report and -v name it.
const char* OutcomeName(ConvertOutcome outcome);
