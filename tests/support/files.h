// Small file helpers for tests: a scratch directory removed at the end of the
// test, and whole-file reads and writes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct ScratchDir {
    std::string path;
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    std::string File(const std::string& name) const { return path + "/" + name; }
};

std::vector<uint8_t> ReadWholeFile(const std::string& path);
void WriteWholeFile(const std::string& path, const std::vector<uint8_t>& bytes);
bool FileExists(const std::string& path);

// Caps the size of every file the test process writes at 64 MiB, with the
// signal ignored, so that a writer that runs away (a wrong run length, a loop
// that never ends) fails with a short write instead of filling the disk.
// Returns true, so that a test file can call it in a static initializer.
bool CapFileSizes();
