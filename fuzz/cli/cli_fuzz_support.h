// What the CLI fuzz targets share: inputs as in-memory files (memfd) with a
// path, read by irast's own openers, and a bounded reading of every row of
// every page.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "cli/pipeline/rows.h"
#include "cli/pipeline/status.h"

// An input held in memory, open as a descriptor, reachable by path through
// /proc/self/fd. Parallel fuzzing processes never share one.
class MemoryInput {
public:
    MemoryInput(const uint8_t* data, size_t size);
    ~MemoryInput();
    MemoryInput(const MemoryInput&) = delete;
    MemoryInput& operator=(const MemoryInput&) = delete;
    int fd() const { return fd_; }
    const std::string& path() const { return path_; }

private:
    int fd_ = -1;
    std::string path_;
};

// Pixels the targets read at most per input: pictures may claim any size,
// and reading them whole would only slow the fuzzer down.
constexpr uint64_t FUZZ_PIXEL_BUDGET = uint64_t(1) << 22;
// Rows too: a picture of no width may claim a billion rows.
constexpr uint64_t FUZZ_ROW_BUDGET = uint64_t(1) << 16;
constexpr int FUZZ_PAGE_BUDGET = 8;

// Whether a picture of this size is worth reading here: a few hundred bytes
// may claim pictures of gigabytes, which irast refuses or takes its time
// over (tests/cli/cli_hostile_test.cpp checks those); the fuzzer spends its
// time on pictures it can read through quickly.
bool SmallEnough(uint64_t width, uint64_t height);

// Reads the rows of every page of `source` (within the budgets), checking
// that each row keeps the bits past the width clear. Returns the broken
// property, or null.
const char* ReadEveryRow(RowSource* source);

// Once per process: libtiff kept off the terminal.
void QuietLibraries();
