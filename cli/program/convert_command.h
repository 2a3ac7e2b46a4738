// irast convert: one input to one output, several inputs joined into one PDF,
// or many inputs each to its own output in a folder; with --report a JSON
// line for every input, and -q/-v for how much is said.
#pragma once

#include "cli/formats/intergraph.h"
#include "cli/program/arguments.h"

// Runs the conversions `arguments` ask for; returns the exit code.
int RunConvert(const IntergraphCodec& codec, const Arguments& arguments);
