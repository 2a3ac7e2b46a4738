/*
 * Holds what is meant for standard output in an unnamed temporary file until it is complete.
 * BeginStandardOutput opens that file and fills the pending output; CommitStandardOutput copies it
 * out, while AbandonStandardOutput drops it. Both close the descriptor, after which the path in
 * `temporary` is cleared too.
 */
#include "cli/system/standard_streams.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "cli/pipeline/status.h"
#include "cli/program/messages.h"
#include "cli/system/file_io.h"

namespace {
std::string TemporaryDirectory()
{
    const char* dir = std::getenv("TMPDIR");
    return dir && *dir ? dir : "/tmp";
}
}  // namespace

bool IsStandardStream(const std::string& name)
{
    return name == "-";
}

std::string ShownName(const std::string& name, bool input)
{
    if (!IsStandardStream(name))
        return name;
    return input ? "standard input" : "standard output";
}

Status OpenUnnamedTemporary(int* fd)
{
    std::string dir = TemporaryDirectory();
    *fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (*fd >= 0)
        return Ok();
    // Any failure of the first open leads here, not just a missing O_TMPFILE, and the error
    // reported is then that of mkostemp.
    std::string pattern = dir + "/.irast-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    *fd = mkostemp(name.data(), O_CLOEXEC);
    if (*fd < 0)
        return Fail("cannot make a temporary file in " + dir + ": " + ErrnoText(errno), CODE_FILE_CREATE);
    unlink(name.data());
    return Ok();
}

Status BeginStandardOutput(PendingOutput* output)
{
    output->target = "-";
    int fd = -1;
    Status status = OpenUnnamedTemporary(&fd);
    if (!status.ok)
        return Fail("standard output: " + status.reason, status.code);
    output->fd = fd;
    // For writers that open their output by name (the filter's save).
    output->temporary = DescriptorPath(fd);
    return Ok();
}

Status CommitStandardOutput(PendingOutput* output)
{
    bool copied = CopyWhole(output->fd, STDOUT_FILENO);
    // Kept now, because the close in AbandonStandardOutput may change errno.
    int failure = errno;
    AbandonStandardOutput(output);
    if (!copied)
        return Fail("cannot write to standard output: " + ErrnoText(failure), CODE_FILE_WRITE);
    return Ok();
}

void AbandonStandardOutput(PendingOutput* output)
{
    // With fd at -1 afterwards, a second call closes nothing, not even a descriptor number reused
    // by another file.
    if (output->fd >= 0)
        ::close(output->fd);
    output->fd = -1;
    output->temporary.clear();
}
