// One conversion: an input of any known kind to an output whose kind follows
// its extension, written atomically.
#pragma once

#include <cstdint>
#include <string>

#include "cli/bilevel.h"
#include "cli/filter_loader.h"
#include "cli/status.h"

enum class OutputKind { RunLength, Group4, Pbm, Png, Tiff };

// The output kind for an extension ("png" or ".png", any case). False when unknown.
bool OutputKindFromExtension(const std::string& extension, OutputKind* kind);

// The extension of a path's last component without the dot; empty when none.
std::string ExtensionOf(const std::string& path);

struct ConvertOptions {
    int32_t threshold = 128;
    int32_t forcedFormat = 0;  // 0, or the Intergraph format code (122, 301) --format asks for
    bool noClobber = false;
};

enum class ConvertOutcome { Converted, Skipped, Failed };

// Writes `image` as `kind` to `path` (the temporary file of an output).
Status WriteOutput(const Filter& filter, const BilevelImage& image, OutputKind kind,
                   int32_t forcedFormat, const std::string& path);

// Converts `input` to `target` of kind `kind`. Failed: `reason` says why and
// nothing is left at the target that was not there before. Skipped: the
// target exists and --no-clobber keeps it.
ConvertOutcome ConvertFile(const Filter& filter, const std::string& input, const std::string& target,
                           OutputKind kind, const ConvertOptions& options, std::string* reason);
