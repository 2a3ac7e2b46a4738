// Replaying fuzz inputs in the ordinary test builds: every kept finding and
// every seed of a target run once through the target's own code, without
// libFuzzer. A target returns the property an input broke, or null.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/files.h"

// Every regular file under `dir` but .gitkeep, sorted; none when `dir` is no folder.
inline std::vector<std::filesystem::path> FuzzInputsUnder(const std::filesystem::path& dir)
{
    std::vector<std::filesystem::path> files;
    if (!std::filesystem::is_directory(dir))
        return files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir))
        if (entry.is_regular_file() && entry.path().filename() != ".gitkeep")
            files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

// Runs the target `name` over `files`: a failure for each input that breaks a property.
template <typename Target>
void ReplayFuzzInputs(const char* name, Target target, const std::vector<std::filesystem::path>& files)
{
    for (const auto& file : files) {
        SCOPED_TRACE(file.string());
        std::vector<uint8_t> bytes = ReadWholeFile(file.string());
        const char* broken = target(bytes.data(), bytes.size());
        EXPECT_EQ(broken, nullptr) << name << ": " << (broken ? broken : "");
    }
}
