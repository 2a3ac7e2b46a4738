// Shared pieces of the fuzz targets: in-memory files with a path the kernel's
// open service accepts, a reader of fuzzer-chosen parameters, the fault plans a
// target may pick, and the check that an input left nothing open or allocated.
//
// A target is a function that runs one input and returns null when every
// property held, or a description of the first one that did not. The libFuzzer
// entry points abort on such a description; the regression test reports it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "host/kernel/test_support.h"

using FuzzTarget = const char* (*)(const uint8_t* data, size_t size);

const char* FuzzInfoTarget(const uint8_t* data, size_t size);
const char* FuzzLoadTarget(const uint8_t* data, size_t size);
const char* FuzzSaveTarget(const uint8_t* data, size_t size);

// No file written by a target may grow past this: a save that never ends gets a
// failing write (and so a finding) instead of filling memory or the disk.
constexpr size_t FUZZ_FILE_SIZE_LIMIT = size_t(64) << 20;
void LimitFileSizes();

// Runs a target on one input; prints the broken property and aborts on failure.
int RunFuzzTargetOrAbort(FuzzTarget target, const uint8_t* data, size_t size);

// A file held in memory (memfd), reachable by path through /proc/self/fd, so the
// filter opens it with the kernel's open service like any file and nothing
// touches the disk. Parallel fuzzing processes never share one.
class MemoryFile {
public:
    MemoryFile();
    ~MemoryFile();
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;

    bool ok() const { return fd_ >= 0; }
    const char* path() const { return path_.c_str(); }
    bool Replace(const uint8_t* data, size_t size);
    std::vector<uint8_t> Contents() const;

private:
    int fd_;
    std::string path_;
};

// Parameters taken from the front of an input; bytes past the end read as 0,
// so a short input is still a complete choice of parameters.
struct InputReader {
    const uint8_t* data;
    size_t size;
    size_t pos;

    uint8_t Byte();
    uint16_t U16();
    const uint8_t* Rest() const { return data + (pos < size ? pos : size); }
    size_t RestSize() const { return pos < size ? size - pos : 0; }
};

// A fault the fuzzer may plant in one host call: which service, which of its
// calls, and how it fails. Drawn from three bytes; `active` is false for most
// values so that most inputs run without a fault.
struct PlannedFault {
    bool active;
    FaultRule rule;
};
PlannedFault ChooseFault(uint8_t which, uint8_t nth, uint8_t how, const int32_t* services,
                         size_t serviceCount);
// True when the planted fault was reached (its service made at least nth calls).
bool FaultFired(const PlannedFault& fault);

// A description of a broken property with the values that show it, kept in a
// buffer that the next call overwrites.
const char* Broken(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Null when the kernel stand-in holds no open handle and no live allocation.
const char* CheckNothingHeld();
