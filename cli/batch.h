// irast convert --to EXT --out-dir DIR INPUT...: many conversions on threads.
#pragma once

#include <string>
#include <vector>

#include "cli/convert.h"

struct BatchPlan {
    std::vector<std::string> inputs;
    std::string outDir;
    std::string extension;   // without the dot
    OutputKind kind = OutputKind::Pbm;
    ConvertOptions options;
    int jobs = 1;
};

// DIR/<input name without its extension>.EXT
std::string BatchTarget(const std::string& input, const std::string& outDir, const std::string& extension);

// Runs the batch and prints the summary; returns the exit code (0, or 1 when any file failed).
int RunBatch(const IntergraphCodec& codec, const BatchPlan& plan);
