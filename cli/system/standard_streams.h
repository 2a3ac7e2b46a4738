// "-" as an input or output name: standard input and standard output.
//
// Standard input is read as any stream is (cli/pipeline/input.h). An output for
// standard output is written to a temporary file and copied out only when it
// is complete, so that a failed conversion sends nothing.
#pragma once

#include <string>

#include "cli/pipeline/status.h"
#include "cli/system/atomic_output.h"

// Whether `name` is "-".
bool IsStandardStream(const std::string& name);

// How a file is named in messages: "standard input" or "standard output" for
// "-" (as `input` says), else the name itself.
std::string ShownName(const std::string& name, bool input);

// A temporary file with no name in TMPDIR (or /tmp), gone when it is closed:
// O_TMPFILE where the file system has it, else a named one unlinked at once.
Status OpenUnnamedTemporary(int* fd);

// A pending output whose target is standard output: `output->fd` is an
// anonymous temporary file, `output->temporary` a path that opens it.
Status BeginStandardOutput(PendingOutput* output);

// Copies the complete output to standard output and closes the temporary
// file; fails when standard output does not take it all.
Status CommitStandardOutput(PendingOutput* output);

// Closes the temporary file, sending nothing.
void AbandonStandardOutput(PendingOutput* output);
