// Outputs appear complete or not at all: each is written to a temporary file
// beside its target and renamed into place only when it is whole.
#pragma once

#include <string>

#include "cli/status.h"

struct PendingOutput {
    std::string target;
    std::string temporary;  // empty once committed or abandoned
    int fd = -1;            // the temporary file, open for writing until committed or abandoned
};

// Creates the empty temporary file .NAME.XXXXXX in the target's directory and
// keeps it open: the output is written through the descriptor that made it.
Status BeginOutput(const std::string& target, PendingOutput* output);

enum class CommitResult { Committed, TargetExists, Failed };

// Closes the temporary file and moves it into place. With `noClobber` an
// existing target is left alone (TargetExists) and the temporary file removed.
// On failure the temporary file is removed and `reason` says why.
CommitResult CommitOutput(PendingOutput* output, bool noClobber, std::string* reason);

// Closes and removes the temporary file.
void AbandonOutput(PendingOutput* output);

// Whether a file (or anything else) exists at `path`.
bool PathExists(const std::string& path);

// Removes the temporary files of outputs still pending when the run is
// interrupted or crashes.
void InstallInterruptCleanup();
