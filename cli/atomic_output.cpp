#include "cli/atomic_output.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <vector>

#include "cli/messages.h"
#include "cli/result_codes.h"

namespace {
// Temporary files of outputs in progress, for the interrupt handler: a fixed
// table of slots, each owning a copy of a path, so that the handler needs
// neither locks nor allocation.
constexpr int PENDING_SLOTS = 256;
constexpr size_t PATH_CAPACITY = 4096;
struct PendingSlot {
    std::atomic<int> state{0};  // 0 free, 1 being filled, 2 holds a path
    char path[PATH_CAPACITY];
};
PendingSlot pendingSlots[PENDING_SLOTS];

int RememberTemporary(const std::string& path)
{
    if (path.size() >= PATH_CAPACITY)
        return -1;
    for (int i = 0; i < PENDING_SLOTS; ++i) {
        int expected = 0;
        if (pendingSlots[i].state.compare_exchange_strong(expected, 1)) {
            std::memcpy(pendingSlots[i].path, path.c_str(), path.size() + 1);
            pendingSlots[i].state.store(2);
            return i;
        }
    }
    return -1;
}

void ForgetTemporary(const std::string& path)
{
    for (int i = 0; i < PENDING_SLOTS; ++i) {
        if (pendingSlots[i].state.load() == 2 && path == pendingSlots[i].path) {
            pendingSlots[i].state.store(0);
            return;
        }
    }
}

void OnInterrupt(int signal)
{
    for (int i = 0; i < PENDING_SLOTS; ++i) {
        if (pendingSlots[i].state.load() == 2)
            unlink(pendingSlots[i].path);
    }
    ::signal(signal, SIG_DFL);
    raise(signal);
}

std::string DirectoryOf(const std::string& path)
{
    size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string NameOf(const std::string& path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

mode_t CurrentUmask()
{
    // The only portable way to read the mask is to set it; irast sets it back at once.
    static const mode_t mask = [] {
        mode_t old = umask(022);
        umask(old);
        return old;
    }();
    return mask;
}
}  // namespace

bool PathExists(const std::string& path)
{
    struct stat info;
    return lstat(path.c_str(), &info) == 0;
}

Status BeginOutput(const std::string& target, PendingOutput* output)
{
    output->target = target;
    output->temporary.clear();
    output->fd = -1;
    if (NameOf(target).empty())
        return Fail("the output name " + target + " names no file", CODE_FILE_CREATE);
    std::string pattern = DirectoryOf(target) + "/." + NameOf(target) + ".XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    int fd = mkostemp(buffer.data(), O_CLOEXEC);
    if (fd < 0)
        return Fail("the output file " + target + " cannot be created: " + ErrnoText(errno), CODE_FILE_CREATE);
    // mkstemp makes the file private; the output gets the usual permissions.
    fchmod(fd, 0666 & ~CurrentUmask());
    output->fd = fd;
    output->temporary = buffer.data();
    RememberTemporary(output->temporary);
    return Ok();
}

CommitResult CommitOutput(PendingOutput* output, bool noClobber, std::string* reason)
{
    int failed = 0;
    // A full disk may show only when the file is closed.
    int fd = output->fd;
    output->fd = -1;
    if (fd >= 0 && close(fd) != 0) {
        int error = errno;
        AbandonOutput(output);
        *reason = output->target + ": cannot write the output file (disk full?): " + ErrnoText(error);
        return CommitResult::Failed;
    }
    if (noClobber) {
        // link refuses an existing target, so a target that appeared while the
        // output was written is still left alone.
        if (link(output->temporary.c_str(), output->target.c_str()) != 0)
            failed = errno;
        // Where the file system has no hard links, check and rename instead.
        if (failed == EPERM || failed == EOPNOTSUPP || failed == EXDEV) {
            if (PathExists(output->target)) {
                failed = EEXIST;
            } else if (rename(output->temporary.c_str(), output->target.c_str()) == 0) {
                ForgetTemporary(output->temporary);
                output->temporary.clear();
                return CommitResult::Committed;
            } else {
                failed = errno;
            }
        }
    } else if (rename(output->temporary.c_str(), output->target.c_str()) != 0) {
        failed = errno;
    }
    if (noClobber && failed == 0) {
        AbandonOutput(output);
        return CommitResult::Committed;
    }
    if (failed == 0) {
        ForgetTemporary(output->temporary);
        output->temporary.clear();
        return CommitResult::Committed;
    }
    AbandonOutput(output);
    if (noClobber && failed == EEXIST)
        return CommitResult::TargetExists;
    *reason = "cannot put the output in place as " + output->target + ": " + ErrnoText(failed);
    return CommitResult::Failed;
}

void AbandonOutput(PendingOutput* output)
{
    if (output->fd >= 0) {
        close(output->fd);
        output->fd = -1;
    }
    if (output->temporary.empty())
        return;
    unlink(output->temporary.c_str());
    ForgetTemporary(output->temporary);
    output->temporary.clear();
}

void InstallInterruptCleanup()
{
    CurrentUmask();
    // Interruptions, and crashes (of the filter too): the temporary files go,
    // then the signal does what it would have done.
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) {
        struct sigaction action;
        std::memset(&action, 0, sizeof action);
        action.sa_handler = OnInterrupt;
        sigemptyset(&action.sa_mask);
        sigaction(signal, &action, nullptr);
    }
}
