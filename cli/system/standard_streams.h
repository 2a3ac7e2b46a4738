// "-" as an input or output name: standard input and standard output.
//
// Every reader opens its input by path, and TIFF needs to seek, so a pipe on
// standard input is read once into a temporary file that the readers then
// open (recognition by content needs a peek, and a pipe can be read only
// once); a regular file on standard input is opened as it is. An output for
// standard output is written to a temporary file and copied out only when it
// is complete, so that a failed conversion sends nothing.
#pragma once

#include <string>

#include "cli/system/atomic_output.h"
#include "cli/pipeline/status.h"

// Whether `name` is "-".
bool IsStandardStream(const std::string& name);

// How a file is named in messages: "standard input" or "standard output" for
// "-" (as `input` says), else the name itself.
std::string ShownName(const std::string& name, bool input);

// A path by which standard input's content can be opened, as often as needed.
// The first call reads a pipe to its end; later calls give the same path.
Status StandardInputPath(std::string* path);

// A pending output whose target is standard output: `output->fd` is an
// anonymous temporary file, `output->temporary` a path that opens it.
Status BeginStandardOutput(PendingOutput* output);

// Copies the complete output to standard output and closes the temporary
// file. False, with `reason`, when standard output does not take it all.
bool CommitStandardOutput(PendingOutput* output, std::string* reason);

// Closes the temporary file, sending nothing.
void AbandonStandardOutput(PendingOutput* output);
