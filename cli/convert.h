// One conversion: an input of any known kind to an output whose kind follows
// its extension, streamed row by row and written atomically.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "cli/atomic_output.h"
#include "cli/intergraph.h"
#include "cli/rows.h"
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

// Converts `input` to `target` of kind `kind`. Failed: `reason` says why and
// nothing is left at the target that was not there before. Skipped: the
// target exists and --no-clobber keeps it.
ConvertOutcome ConvertFile(const IntergraphCodec& codec, const std::string& input, const std::string& target,
                           OutputKind kind, const ConvertOptions& options, std::string* reason);
