// Recognising an input by its content and reading it into a bi-level picture.
#pragma once

#include <cstdint>
#include <string>

#include "cli/bilevel.h"
#include "cli/filter_loader.h"
#include "cli/intergraph.h"
#include "cli/status.h"

enum class InputKind { Intergraph, Pbm, Png, Tiff, Unknown };

// Checks that `path` names a readable regular file (not missing, not a directory).
Status CheckInputFile(const std::string& path);

// The kind of a non-Intergraph file from its first bytes.
InputKind SniffInput(const std::string& path);

// Reads any input irast knows into `image`. Intergraph files are recognised by
// the filter's fltInfo; `kind` says what the file was.
Status ReadInput(const Filter& filter, const std::string& path, int32_t threshold, BilevelImage* image,
                 InputKind* kind, IntergraphInfo* info);

// Why a file that the filter refused and that is no other known kind cannot be
// read, from fltInfo's refusal.
Status UnrecognisedInput(const Status& refusal);
