#include "cli/system/atomic_output.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "cli/pipeline/status.h"
#include "cli/program/messages.h"
#include "cli/system/file_io.h"

namespace {
// Temporary names in use, for the interrupt handler: a fixed table of slots,
// each owning a copy of a path, so that the handler needs neither locks nor
// allocation. Unnamed outputs need no slot; a name exists only for a moment
// while an output replaces its target, or, where the file system has no
// unnamed files, while it is written.
constexpr int PENDING_SLOTS = 1024;
constexpr size_t PATH_CAPACITY = 4096;
struct PendingSlot {
    std::atomic<int> state{0};  // 0 free, 1 being filled, 2 holds a path
    char path[PATH_CAPACITY];
};
PendingSlot pendingSlots[PENDING_SLOTS];

// Set by the interrupt handler; no temporary name is made after it is set.
std::atomic<bool> interrupted{false};
// Threads inside a NamingWindow: the handler waits for them before it
// removes the temporary names, so that none is made behind its back.
std::atomic<int> threadsNaming{0};

const int INTERRUPT_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
const int CRASH_SIGNALS[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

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

// Where a temporary name is made (and remembered): the interruptions are held
// off on this thread, and the handler, wherever it runs, waits until the
// window is closed. Inside, Interrupted() says whether a name may still be
// made.
class NamingWindow {
public:
    NamingWindow()
    {
        sigset_t held;
        sigemptyset(&held);
        for (int signal : INTERRUPT_SIGNALS)
            sigaddset(&held, signal);
        pthread_sigmask(SIG_BLOCK, &held, &saved_);
        ++threadsNaming;
    }
    ~NamingWindow()
    {
        --threadsNaming;
        pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
    }
    NamingWindow(const NamingWindow&) = delete;
    NamingWindow& operator=(const NamingWindow&) = delete;
    bool Interrupted() const { return interrupted.load(); }

private:
    sigset_t saved_;
};

void OnInterrupt(int signal)
{
    interrupted.store(true);
    // A window lasts a few system calls; a thread that crashed inside one
    // must not hold the run up for long.
    for (int waited = 0; threadsNaming.load() > 0 && waited < 2000; ++waited) {
        timespec millisecond = {0, 1000000};
        nanosleep(&millisecond, nullptr);
    }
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

// Whether /proc/self/fd/N opens the file of descriptor N, so that an unnamed
// file can be given a name and opened by writers that want a path.
bool DescriptorPathsWork()
{
    static const bool work = access("/proc/self/fd", X_OK) == 0;
    return work;
}

// The longest name `directory` allows, or NAME_MAX when it does not say.
size_t LongestName(const std::string& directory)
{
    long longest = pathconf(directory.c_str(), _PC_NAME_MAX);
    return longest > 0 ? size_t(longest) : size_t(NAME_MAX);
}

// ".NAME.XXXXXX" beside the target, NAME cut so that the whole fits the
// directory's limit: a target whose own name is just short of it still gets one.
std::string TemporaryPattern(const std::string& target)
{
    std::string directory = DirectoryOf(target);
    size_t room = LongestName(directory);
    std::string name = NameOf(target);
    const size_t extra = 8;  // the dot in front, the dot and six characters behind
    if (name.size() + extra > room)
        name.resize(room > extra ? room - extra : 0);
    return directory + "/." + name + ".XXXXXX";
}

// The pattern with its X's made unique enough to try: the caller retries when
// the name is taken.
std::string FillPattern(const std::string& pattern)
{
    static std::atomic<uint64_t> counter{0};
    static const char DIGITS[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    uint64_t value = uint64_t(now.tv_nsec) * 2654435761u ^ uint64_t(getpid()) << 20 ^ counter++ * 0x9E3779B97F4A7C15u;
    std::string name = pattern;
    for (size_t i = name.size() - 6; i < name.size(); ++i, value /= 62)
        name[i] = DIGITS[value % 62];
    return name;
}

Status CannotCreate(const std::string& target, int error)
{
    return Fail("the output file " + target + " cannot be created: " + ErrnoText(error), CODE_FILE_CREATE);
}

// A named temporary file, where unnamed ones cannot be had.
Status CreateNamed(const std::string& target, PendingOutput* output)
{
    std::string pattern = TemporaryPattern(target);
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    NamingWindow window;
    if (window.Interrupted())
        return Fail("interrupted", CODE_FILE_CREATE);
    int fd = mkostemp(buffer.data(), O_CLOEXEC);
    if (fd < 0)
        return CannotCreate(target, errno);
    if (RememberTemporary(buffer.data()) < 0) {
        unlink(buffer.data());
        close(fd);
        return Fail("the output file " + target + " cannot be created: too many outputs in progress",
                    CODE_FILE_CREATE);
    }
    // mkstemp makes the file private; the output gets the usual permissions.
    fchmod(fd, 0666 & ~CurrentUmask());
    output->fd = fd;
    output->temporaryName = buffer.data();
    output->temporary = DescriptorPathsWork() ? DescriptorPath(fd) : output->temporaryName;
    return Ok();
}

Status CannotPutInPlace(const std::string& target, int error)
{
    return Fail("cannot put the output in place as " + target + ": " + ErrnoText(error), CODE_FILE_CREATE);
}

// Gives the unnamed file of `fd` the name `path` (which must not exist).
int LinkDescriptor(int fd, const std::string& path)
{
    return linkat(AT_FDCWD, DescriptorPath(fd).c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
}

// Publishes an unnamed output: a target that does not exist is made by one
// link; one that does is replaced through a temporary name and a rename.
Status PublishUnnamed(PendingOutput* output, bool noClobber, bool* kept)
{
    NamingWindow window;
    if (window.Interrupted())
        return Fail(output->target + ": interrupted", CODE_FILE_CREATE);
    int failed = LinkDescriptor(output->fd, output->target);
    if (failed == 0)
        return Ok();
    if (failed == EEXIST && noClobber) {
        *kept = true;
        return Ok();
    }
    if (failed == EEXIST) {
        std::string pattern = TemporaryPattern(output->target);
        for (int attempt = 0; attempt < 100; ++attempt) {
            std::string name = FillPattern(pattern);
            if (RememberTemporary(name) < 0) {
                failed = EMFILE;
                break;
            }
            failed = LinkDescriptor(output->fd, name);
            if (failed == 0) {
                failed = rename(name.c_str(), output->target.c_str()) == 0 ? 0 : errno;
                if (failed != 0)
                    unlink(name.c_str());
                ForgetTemporary(name);
                break;
            }
            ForgetTemporary(name);
            if (failed != EEXIST)
                break;
        }
    }
    if (failed == 0)
        return Ok();
    return CannotPutInPlace(output->target, failed);
}

// Publishes a named temporary file: a rename, or with `noClobber` a link,
// which refuses an existing target, so that a target that appeared while the
// output was written is still left alone.
Status PublishNamed(PendingOutput* output, bool noClobber, bool* kept)
{
    int failed = 0;
    if (noClobber) {
        if (link(output->temporaryName.c_str(), output->target.c_str()) != 0)
            failed = errno;
        // Where the file system has no hard links, check and rename instead.
        if (failed == EPERM || failed == EOPNOTSUPP || failed == EXDEV) {
            failed = PathExists(output->target)                                   ? EEXIST
                     : rename(output->temporaryName.c_str(), output->target.c_str()) ? errno
                                                                                  : 0;
        }
        if (failed == 0 || failed == EEXIST)
            unlink(output->temporaryName.c_str());
    } else if (rename(output->temporaryName.c_str(), output->target.c_str()) != 0) {
        failed = errno;
    }
    if (failed == 0) {
        ForgetTemporary(output->temporaryName);
        output->temporaryName.clear();
        return Ok();
    }
    if (noClobber && failed == EEXIST) {
        *kept = true;
        return Ok();
    }
    return CannotPutInPlace(output->target, failed);
}

// The inputs no output may replace, by device and inode.
std::mutex protectedMutex;
std::map<std::pair<dev_t, ino_t>, std::string> protectedInputs;
}  // namespace

bool PathExists(const std::string& path)
{
    struct stat info;
    return lstat(path.c_str(), &info) == 0;
}

void ProtectInput(const std::string& path)
{
    struct stat info;
    if (stat(path.c_str(), &info) != 0)
        return;
    std::lock_guard<std::mutex> lock(protectedMutex);
    protectedInputs.emplace(std::make_pair(info.st_dev, info.st_ino), path);
}

Status CheckNotAnInput(const std::string& target)
{
    struct stat info;
    if (stat(target.c_str(), &info) != 0)
        return Ok();
    std::lock_guard<std::mutex> lock(protectedMutex);
    auto found = protectedInputs.find(std::make_pair(info.st_dev, info.st_ino));
    if (found == protectedInputs.end())
        return Ok();
    return Fail("the output would replace the input " + found->second + " (the same file); left alone",
                CODE_FILE_CREATE);
}

Status BeginOutput(const std::string& target, PendingOutput* output)
{
    AbandonOutput(output);
    output->target = target;
    output->temporary.clear();
    std::string name = NameOf(target);
    if (name.empty() || name == "." || name == "..")
        return Fail("the output name " + target + " names no file", CODE_FILE_CREATE);
    std::string directory = DirectoryOf(target);
    if (name.size() > LongestName(directory))
        return CannotCreate(target, ENAMETOOLONG);
    if (DescriptorPathsWork()) {
        int fd = open(directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
        if (fd >= 0) {
            output->fd = fd;
            output->temporary = DescriptorPath(fd);
            return Ok();
        }
        // Kernels and file systems without unnamed files refuse in these ways.
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
            return CannotCreate(target, errno);
    }
    return CreateNamed(target, output);
}

Status CommitOutput(PendingOutput* output, bool noClobber, bool* kept)
{
    *kept = false;
    // A write that failed late (a full disk over the network) shows when a
    // descriptor of the file is closed: a copy is closed first.
    int probe = dup(output->fd);
    if (probe < 0 || close(probe) != 0) {
        int error = errno;
        AbandonOutput(output);
        return Fail(output->target + ": cannot write the output file (disk full?): " + ErrnoText(error),
                    CODE_FILE_WRITE);
    }
    Status replaces = CheckNotAnInput(output->target);
    if (!replaces.ok) {
        AbandonOutput(output);
        return Fail(output->target + ": " + replaces.reason, replaces.code);
    }
    Status status = output->temporaryName.empty() ? PublishUnnamed(output, noClobber, kept)
                                                  : PublishNamed(output, noClobber, kept);
    if (!status.ok || *kept) {
        AbandonOutput(output);
        return status;
    }
    close(output->fd);
    output->fd = -1;
    return Ok();
}

PendingOutput::~PendingOutput()
{
    AbandonOutput(this);
}

void AbandonOutput(PendingOutput* output)
{
    if (output->fd >= 0) {
        close(output->fd);
        output->fd = -1;
    }
    if (output->temporaryName.empty())
        return;
    unlink(output->temporaryName.c_str());
    ForgetTemporary(output->temporaryName);
    output->temporaryName.clear();
}

void InstallInterruptCleanup()
{
    CurrentUmask();
    DescriptorPathsWork();
    // Interruptions, and crashes (of the filter too): the temporary files go,
    // then the signal does what it would have done.
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    for (int signal : INTERRUPT_SIGNALS)
        sigaction(signal, &action, nullptr);
    for (int signal : CRASH_SIGNALS)
        sigaction(signal, &action, nullptr);
    // Past a file-size limit a write fails with EFBIG and is reported like
    // any other failed write, instead of the signal ending irast.
    signal(SIGXFSZ, SIG_IGN);
}
