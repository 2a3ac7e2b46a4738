#include "cli/system/standard_streams.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "cli/system/file_io.h"
#include "cli/program/messages.h"
#include "cli/pipeline/status.h"

namespace {
constexpr size_t COPY_BYTES = size_t(1) << 16;

std::string TemporaryDirectory()
{
    const char* dir = std::getenv("TMPDIR");
    return dir && *dir ? dir : "/tmp";
}

// The path through which this process opens its descriptor `fd` again.
std::string DescriptorPath(int fd)
{
    return "/proc/self/fd/" + std::to_string(fd);
}

// A temporary file with no name, removed by the system when it is closed:
// O_TMPFILE where the file system has it, else a named one unlinked at once.
int OpenAnonymousFile(std::string* error)
{
    std::string dir = TemporaryDirectory();
    int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0)
        return fd;
    std::string pattern = dir + "/.irast-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) {
        *error = "cannot make a temporary file in " + dir + ": " + ErrnoText(errno);
        return -1;
    }
    unlink(name.data());
    return fd;
}

// The readers reopen the file by its /proc path; a system without /proc
// cannot, and says so here rather than as an unreadable picture later.
bool CanReopen(const std::string& path, std::string* error)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *error = "cannot open it again through " + path + " (is /proc mounted?): " + ErrnoText(errno);
        return false;
    }
    ::close(fd);
    return true;
}

Status SpoolStandardInput(std::string* path)
{
    struct stat info;
    if (fstat(STDIN_FILENO, &info) != 0)
        return Fail("cannot be read: " + ErrnoText(errno), CODE_FILE_OPEN);
    std::string error;
    if (S_ISREG(info.st_mode)) {
        // A file needs no copy: it is opened again from its start.
        *path = DescriptorPath(STDIN_FILENO);
        return CanReopen(*path, &error) ? Ok() : Fail(error, CODE_FILE_OPEN);
    }
    int fd = OpenAnonymousFile(&error);
    if (fd < 0)
        return Fail(error, CODE_FILE_OPEN);
    std::vector<uint8_t> buffer(COPY_BYTES);
    for (;;) {
        int64_t got = ReadSome(STDIN_FILENO, buffer.data(), buffer.size());
        if (got < 0) {
            int failure = errno;
            ::close(fd);
            return Fail("cannot be read: " + ErrnoText(failure), CODE_FILE_READ);
        }
        if (got == 0)
            break;
        if (!WriteAll(fd, buffer.data(), size_t(got))) {
            int failure = errno;
            ::close(fd);
            return Fail("cannot be copied to a temporary file: " + ErrnoText(failure), CODE_FILE_READ);
        }
    }
    // The copy stays open, and so readable, until irast exits.
    *path = DescriptorPath(fd);
    return CanReopen(*path, &error) ? Ok() : Fail(error, CODE_FILE_OPEN);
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

Status StandardInputPath(std::string* path)
{
    static std::mutex mutex;
    static bool spooled = false;
    static Status outcome;
    static std::string spoolPath;
    std::lock_guard<std::mutex> lock(mutex);
    if (!spooled) {
        spooled = true;
        outcome = SpoolStandardInput(&spoolPath);
    }
    *path = spoolPath;
    return outcome;
}

Status BeginStandardOutput(PendingOutput* output)
{
    output->target = "-";
    std::string error;
    int fd = OpenAnonymousFile(&error);
    if (fd < 0)
        return Fail("standard output: " + error, CODE_FILE_CREATE);
    output->fd = fd;
    // For writers that open their output by name (the filter's save).
    output->temporary = DescriptorPath(fd);
    return Ok();
}

bool CommitStandardOutput(PendingOutput* output, std::string* reason)
{
    std::vector<uint8_t> buffer(COPY_BYTES);
    uint64_t offset = 0;
    bool copied = true;
    int failure = 0;
    for (;;) {
        int64_t got = ReadAt(output->fd, buffer.data(), buffer.size(), offset);
        if (got < 0) {
            failure = errno;
            copied = false;
            break;
        }
        if (got == 0)
            break;
        if (!WriteAll(STDOUT_FILENO, buffer.data(), size_t(got))) {
            failure = errno;
            copied = false;
            break;
        }
        offset += uint64_t(got);
    }
    AbandonStandardOutput(output);
    if (!copied)
        *reason = "cannot write to standard output: " + ErrnoText(failure);
    return copied;
}

void AbandonStandardOutput(PendingOutput* output)
{
    if (output->fd >= 0)
        ::close(output->fd);
    output->fd = -1;
    output->temporary.clear();
}
