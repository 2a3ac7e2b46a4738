// Recognising an input by its content and opening it as a source of rows.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "cli/intergraph.h"
#include "cli/rows.h"
#include "cli/status.h"

enum class InputKind { Intergraph, Pbm, Png, Tiff, Unknown };

// Checks that `path` names a readable regular file (not missing, not a directory).
Status CheckInputFile(const std::string& path);

// The kind of a non-Intergraph file from its first bytes.
InputKind SniffInput(const std::string& path);

// Opens any input irast knows. Intergraph files are recognised by the codec's
// description of them; the others by their signatures.
Status OpenInput(const IntergraphCodec& codec, const std::string& path, int32_t threshold,
                 std::unique_ptr<RowSource>* source);

// Why `path`, a file that the codec refused and that is no other known kind,
// cannot be read, from the codec's refusal: an Intergraph file of another data
// type is named as such.
Status UnrecognisedInput(const std::string& path, const Status& refusal);
