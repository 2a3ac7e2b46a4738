// Outputs appear complete or not at all. Each is written into a file that has
// no name (O_TMPFILE) in the target's directory, through the descriptor that
// created it, and is given its name only when it is whole; where the file
// system has no unnamed files, into a hidden temporary file beside it instead,
// named .NAME.irast-HOST-PID.XXXXXX after its writer. An interruption removes
// whatever has a temporary name, and nothing
// gives a temporary file a name again after that.
#pragma once

#include <string>
#include <vector>

#include "cli/pipeline/status.h"

struct PendingOutput {
    PendingOutput() = default;
    PendingOutput(const PendingOutput&) = delete;
    PendingOutput& operator=(const PendingOutput&) = delete;
    // An output still pending when it goes (an exception on the way out of a
    // conversion) is abandoned.
    ~PendingOutput();

    std::string target;
    int fd = -1;            // the output file, open for reading and writing until committed or abandoned
    // A path that opens this very file, for writers that open their output by
    // name (the filter's save): /proc/self/fd/N, or the temporary name.
    std::string temporary;
    std::string temporaryName;  // the temporary name, where the file has one; empty otherwise
    // A target that is a FIFO or a character device is written through, not
    // replaced: the complete output is copied into it when committed.
    bool through = false;
};

// Creates the output file for `target` and keeps it open. A target that is a
// FIFO or a character device is written through (its output waits in an
// unnamed temporary file); a symbolic link to a file is followed, so that the
// file it leads to is replaced and the link kept. Fails with
// CODE_FILE_CREATE, naming the target, when the directory refuses it, the
// target's name is longer than the directory allows, or the target is a
// folder, a block device, a socket or a link that leads nowhere.
Status BeginOutput(const std::string& target, PendingOutput* output);

// Gives the complete output its target name. With `noClobber` an existing
// target is left alone: Ok, with `*kept` true, and the output removed. An
// existing target that is one of the protected inputs is never replaced. On
// failure the output is removed and the reason names the target.
Status CommitOutput(PendingOutput* output, bool noClobber, bool* kept);

// Puts every output of `outputs` in place, or none: each is first given a
// temporary name beside its target, and only when all have one are the
// targets replaced; a replacement that fails puts back what the earlier ones
// replaced. `kept` gets, for each, whether --no-clobber left its target alone.
Status CommitOutputs(const std::vector<PendingOutput*>& outputs, bool noClobber, std::vector<bool>* kept);

// Removes the temporary files in `directory` that writers on this host left
// when they died (a killed run, a lost node's requeued task): those whose
// name carries this host and a process that no longer exists. A live
// writer's, or another host's, are never touched. Returns how many went.
size_t RemoveLeftoverTemporaries(const std::string& directory);

// Closes the output and removes it.
void AbandonOutput(PendingOutput* output);

// Whether a file (or anything else) exists at `path`.
bool PathExists(const std::string& path);

// Remembers `path` (the file it names, by device and inode) as an input that
// no output may replace. Paths that name nothing are ignored.
void ProtectInput(const std::string& path);

// "the output would replace the input INPUT (the same file); left alone", or
// Ok when `target` names no protected input.
Status CheckNotAnInput(const std::string& target);

// Whether `a` and `b` name the same file: by device and inode where both
// exist, by their names (the folder resolved, "." and repeated slashes
// ignored) where neither does.
bool SameFile(const std::string& a, const std::string& b);

// Installs the handlers that remove temporary files when the run is
// interrupted or crashes, and ignores SIGXFSZ so that a write past a file-size
// limit fails (and is reported) instead of ending irast.
void InstallInterruptCleanup();
