#include "cli/system/atomic_output.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "cli/pipeline/status.h"
#include "cli/program/messages.h"
#include "cli/system/file_io.h"
#include "cli/system/standard_streams.h"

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
    char path[PATH_CAPACITY] = {};
};
// constinit: the table is zero pages in .bss, untouched until a slot is used,
// instead of 4 MiB that a dynamic initializer writes at every start.
constinit PendingSlot pendingSlots[PENDING_SLOTS];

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

// This process as temporary names carry it: "HOST-PID", so that a later run
// can tell a dead writer's leftovers from a live writer's files.
const std::string& WriterTag()
{
    static const std::string tag = [] {
        char host[HOST_NAME_MAX + 1] = {};
        if (gethostname(host, sizeof host - 1) != 0 || host[0] == '\0')
            std::strcpy(host, "localhost");
        // A name holds no slash; a host name should not either, but need not be trusted.
        for (char* at = host; *at; ++at) {
            if (*at == '/')
                *at = '_';
        }
        return std::string(host) + "-" + std::to_string(getpid());
    }();
    return tag;
}

constexpr char TEMPORARY_MARK[] = ".irast-";

// ".NAME.irast-HOST-PID.XXXXXX" beside the target, NAME cut so that the
// whole fits the directory's limit: a target whose own name is just short
// of it still gets one.
std::string TemporaryPattern(const std::string& target)
{
    std::string directory = DirectoryOf(target);
    size_t room = LongestName(directory);
    std::string name = NameOf(target);
    std::string tail = TEMPORARY_MARK + WriterTag() + ".XXXXXX";
    const size_t extra = 1 + tail.size();  // the dot in front, the writer and six characters behind
    if (name.size() + extra > room)
        name.resize(room > extra ? room - extra : 0);
    return directory + "/." + name + tail;
}

// The host and process of a temporary name that TemporaryPattern made;
// false for any other name.
bool WriterOf(const std::string& name, std::string* host, pid_t* pid)
{
    if (name.size() < 8 || name[0] != '.' || name[name.size() - 7] != '.')
        return false;
    std::string writer = name.substr(0, name.size() - 7);
    size_t mark = writer.rfind(TEMPORARY_MARK);
    size_t dash = writer.rfind('-');
    if (mark == std::string::npos || dash == std::string::npos || dash <= mark + sizeof TEMPORARY_MARK - 1 ||
        dash + 1 >= writer.size())
        return false;
    long number = 0;
    for (size_t i = dash + 1; i < writer.size(); ++i) {
        if (writer[i] < '0' || writer[i] > '9' || number > 100000000)
            return false;
        number = number * 10 + (writer[i] - '0');
    }
    *host = writer.substr(mark + sizeof TEMPORARY_MARK - 1, dash - mark - (sizeof TEMPORARY_MARK - 1));
    *pid = pid_t(number);
    return number > 0;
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
    NoteSystemError(error, true);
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
    NoteSystemError(error, true);
    return Fail("cannot put the output in place as " + target + ": " + ErrnoText(error), CODE_FILE_CREATE);
}

// Gives the unnamed file of `fd` the name `path` (which must not exist).
int LinkDescriptor(int fd, const std::string& path)
{
    return linkat(AT_FDCWD, DescriptorPath(fd).c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
}

// Gives the file that `link` makes (a link of `existing`, or of an unnamed
// file) a fresh temporary name beside `target`, remembered for the
// interrupt handler: 0 and the name, or the error.
template <typename Link>
int LinkToTemporary(const std::string& target, Link link, std::string* name)
{
    std::string pattern = TemporaryPattern(target);
    int failed = EEXIST;
    for (int attempt = 0; attempt < 100 && failed == EEXIST; ++attempt) {
        std::string candidate = FillPattern(pattern);
        if (RememberTemporary(candidate) < 0)
            return EMFILE;
        failed = link(candidate);
        if (failed == 0)
            *name = candidate;
        else
            ForgetTemporary(candidate);
    }
    return failed;
}

void RemoveTemporary(std::string* name)
{
    if (name->empty())
        return;
    unlink(name->c_str());
    ForgetTemporary(*name);
    name->clear();
}

// Where the output for `target` goes: `*place` the file to create or
// replace (the file a symbolic link leads to), `*through` for a FIFO or a
// character device, which are written through; anything else that is there
// is refused, never renamed over.
Status PlaceOf(const std::string& target, std::string* place, bool* through)
{
    *place = target;
    *through = false;
    struct stat info, link;
    bool isLink = lstat(target.c_str(), &link) == 0 && S_ISLNK(link.st_mode);
    if (stat(target.c_str(), &info) != 0) {
        if (isLink)
            return Fail("cannot put the output in place as " + target + ": it is a symbolic link that leads nowhere (" +
                            ErrnoText(errno) + "); left alone",
                        CODE_FILE_CREATE);
        return Ok();  // a new file; a folder that refuses it says so when it is made
    }
    if (S_ISREG(info.st_mode)) {
        if (isLink) {
            // Never the link itself: /dev/stdout to a file is a link in /dev.
            char* real = realpath(target.c_str(), nullptr);
            if (!real)
                return Fail("cannot put the output in place as " + target + ": the file its link leads to has no "
                                "name to replace (" + ErrnoText(errno) + "); left alone",
                            CODE_FILE_CREATE);
            *place = real;
            std::free(real);
        }
        return Ok();
    }
    if (S_ISFIFO(info.st_mode) || S_ISCHR(info.st_mode)) {
        *through = true;
        return Ok();
    }
    const char* what = S_ISDIR(info.st_mode)    ? "a folder"
                       : S_ISBLK(info.st_mode)  ? "a block device"
                       : S_ISSOCK(info.st_mode) ? "a socket"
                                                : "no regular file";
    return Fail("cannot put the output in place as " + target + ": it is " + what +
                    " (irast replaces only files, and writes through only FIFOs and character devices); left alone",
                CODE_FILE_CREATE);
}

void AbandonAll(const std::vector<PendingOutput*>& outputs)
{
    for (PendingOutput* output : outputs)
        AbandonOutput(output);
}

// Sends a complete output into the FIFO or device at `place`.
Status WriteThrough(PendingOutput* output, const std::string& place)
{
    int to = open(place.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    bool copied = to >= 0 && CopyWhole(output->fd, to);
    int error = errno;
    if (to >= 0 && close(to) != 0 && copied) {
        copied = false;
        error = errno;
    }
    if (!copied)
        return Fail(place + ": cannot write the output through: " + ErrnoText(error), CODE_FILE_WRITE);
    return Ok();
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

namespace {
// `path` made absolute, its folder resolved where it exists, "." and empty
// components dropped: two names of one file that does not exist yet.
std::string ComparableName(const std::string& path)
{
    std::string directory = DirectoryOf(path), name = NameOf(path);
    char* real = realpath(directory.c_str(), nullptr);
    std::string base;
    if (real) {
        base = real;
        std::free(real);
    } else {
        char here[PATH_MAX];
        base = directory[0] == '/' ? directory : std::string(getcwd(here, sizeof here) ? here : ".") + "/" + directory;
    }
    std::string joined = base + "/" + name, cleaned;
    size_t at = 0;
    while (at <= joined.size()) {
        size_t slash = joined.find('/', at);
        if (slash == std::string::npos)
            slash = joined.size();
        std::string part = joined.substr(at, slash - at);
        if (!part.empty() && part != ".")
            cleaned += "/" + part;
        at = slash + 1;
    }
    return cleaned;
}
}  // namespace

size_t RemoveLeftoverTemporaries(const std::string& directory)
{
    DIR* folder = opendir(directory.c_str());
    if (!folder)
        return 0;
    const std::string& tag = WriterTag();
    std::string myHost = tag.substr(0, tag.rfind('-'));
    std::vector<std::string> leftovers;
    while (dirent* entry = readdir(folder)) {
        std::string host;
        pid_t pid = 0;
        // Only this host's processes can be asked whether they live; a
        // writer elsewhere may still be writing.
        if (WriterOf(entry->d_name, &host, &pid) && host == myHost && pid != getpid() && kill(pid, 0) != 0 &&
            errno == ESRCH)
            leftovers.push_back(directory + "/" + entry->d_name);
    }
    closedir(folder);
    size_t removed = 0;
    for (const std::string& path : leftovers) {
        struct stat about;
        if (lstat(path.c_str(), &about) == 0 && S_ISREG(about.st_mode) && unlink(path.c_str()) == 0)
            ++removed;
    }
    return removed;
}

bool SameFile(const std::string& a, const std::string& b)
{
    struct stat first, second;
    bool firstExists = stat(a.c_str(), &first) == 0, secondExists = stat(b.c_str(), &second) == 0;
    if (firstExists && secondExists)
        return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
    if (firstExists || secondExists)
        return false;
    return ComparableName(a) == ComparableName(b);
}

Status BeginOutput(const std::string& target, PendingOutput* output)
{
    AbandonOutput(output);
    output->target = target;
    output->temporary.clear();
    output->through = false;
    std::string name = NameOf(target);
    if (name.empty() || name == "." || name == "..")
        return Fail("the output name " + target + " names no file", CODE_FILE_CREATE);
    std::string directory = DirectoryOf(target);
    if (name.size() > LongestName(directory))
        return CannotCreate(target, ENAMETOOLONG);
    std::string place;
    bool through = false;
    Status placed = PlaceOf(target, &place, &through);
    if (!placed.ok)
        return placed;
    if (through) {
        // The output waits beside the other temporary files, not in the
        // device's folder, which the user may not write to.
        int fd = -1;
        Status status = OpenUnnamedTemporary(&fd);
        if (!status.ok)
            return Fail(target + ": " + status.reason, status.code);
        output->fd = fd;
        output->through = true;
        output->temporary = DescriptorPath(fd);
        return Ok();
    }
    output->target = place;
    directory = DirectoryOf(place);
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
    return CreateNamed(place, output);
}

Status CommitOutput(PendingOutput* output, bool noClobber, bool* kept)
{
    std::vector<bool> keptOne;
    Status status = CommitOutputs({output}, noClobber, &keptOne);
    *kept = status.ok && keptOne[0];
    return status;
}

Status CommitOutputs(const std::vector<PendingOutput*>& outputs, bool noClobber, std::vector<bool>* kept)
{
    size_t count = outputs.size();
    kept->assign(count, false);
    auto fail = [&](const Status& status) {
        AbandonAll(outputs);
        return status;
    };
    // Everything that can refuse is asked before any target is touched.
    std::vector<std::string> places(count);
    std::vector<bool> through(count);
    for (size_t i = 0; i < count; ++i) {
        PendingOutput* output = outputs[i];
        // A write that failed late (a full disk over the network) shows when a
        // descriptor of the file is closed: a copy is closed first.
        // No descriptor to spare (too many open files) is not a full disk.
        int probe = dup(output->fd);
        if (probe < 0)
            return fail(Fail(output->target + ": cannot be completed: " + ErrnoText(errno), CODE_FILE_WRITE));
        if (close(probe) != 0) {
            int error = errno;
            NoteSystemError(error, true);
            return fail(Fail(output->target + ": cannot write the output file" +
                                 (error == ENOSPC || error == EDQUOT ? " (disk full?)" : "") + ": " +
                                 ErrnoText(error),
                             CODE_FILE_WRITE));
        }
        bool passes = false;
        Status status = PlaceOf(output->target, &places[i], &passes);
        through[i] = passes;
        if (!status.ok)
            return fail(status);
        Status replaces = CheckNotAnInput(places[i]);
        if (!replaces.ok)
            return fail(Fail(output->target + ": " + replaces.reason, replaces.code));
        (*kept)[i] = noClobber && PathExists(places[i]);
    }
    {
        NamingWindow window;
        if (window.Interrupted())
            return fail(Fail(outputs[0]->target + ": interrupted", CODE_FILE_CREATE));
        // An output that replaces a file gets a temporary name beside it first,
        // so that the replacements left are renames.
        std::vector<bool> replaces(count, false);
        for (size_t i = 0; i < count; ++i) {
            PendingOutput* output = outputs[i];
            if ((*kept)[i] || through[i])
                continue;
            replaces[i] = PathExists(places[i]);
            if (!replaces[i] && !noClobber)
                continue;
            if (output->temporaryName.empty() && !output->through) {
                int fd = output->fd;
                int failed = LinkToTemporary(places[i], [fd](const std::string& name) { return LinkDescriptor(fd, name); },
                                             &output->temporaryName);
                if (failed != 0)
                    return fail(CannotPutInPlace(places[i], failed));
            }
        }
        // With several outputs, what each replaces is kept under a second
        // name until all are in place, so that a failure can put it back.
        std::vector<std::string> backups(count);
        auto dropBackups = [&] {
            for (std::string& backup : backups)
                RemoveTemporary(&backup);
        };
        for (size_t i = 0; i < count && count > 1; ++i) {
            if (!replaces[i])
                continue;
            const std::string& place = places[i];
            // Where the file system has no hard links, there is no second name: best effort.
            LinkToTemporary(
                place, [&place](const std::string& name) { return link(place.c_str(), name.c_str()) == 0 ? 0 : errno; },
                &backups[i]);
        }
        std::vector<bool> placed(count, false);
        for (size_t i = 0; i < count; ++i) {
            PendingOutput* output = outputs[i];
            if ((*kept)[i] || through[i])
                continue;
            const std::string& place = places[i];
            int failed = 0;
            if (output->temporaryName.empty()) {
                failed = LinkDescriptor(output->fd, place);
            } else if (noClobber) {
                // A link refuses a target that appeared while the output was written.
                failed = link(output->temporaryName.c_str(), place.c_str()) == 0 ? 0 : errno;
                if (failed == EPERM || failed == EOPNOTSUPP || failed == EXDEV)
                    failed = PathExists(place) ? EEXIST : rename(output->temporaryName.c_str(), place.c_str()) ? errno : 0;
            } else {
                failed = rename(output->temporaryName.c_str(), place.c_str()) == 0 ? 0 : errno;
            }
            if (failed == EEXIST && noClobber) {
                (*kept)[i] = true;
                RemoveTemporary(&output->temporaryName);
                continue;
            }
            if (failed != 0) {
                for (size_t j = 0; j < i; ++j) {
                    if (!placed[j])
                        continue;
                    if (!backups[j].empty() && rename(backups[j].c_str(), places[j].c_str()) == 0) {
                        ForgetTemporary(backups[j]);
                        backups[j].clear();
                    } else if (!replaces[j]) {
                        unlink(places[j].c_str());
                    }
                }
                dropBackups();
                return fail(CannotPutInPlace(place, failed));
            }
            placed[i] = true;
            RemoveTemporary(&output->temporaryName);  // a second name after a link; gone after a rename
        }
        dropBackups();
    }
    // FIFOs and devices last: what goes through them cannot be taken back.
    for (size_t i = 0; i < count; ++i) {
        if (!through[i] || (*kept)[i])
            continue;
        Status status = WriteThrough(outputs[i], places[i]);
        if (!status.ok)
            return fail(status);
    }
    for (size_t i = 0; i < count; ++i) {
        PendingOutput* output = outputs[i];
        if (!output->temporaryName.empty())
            RemoveTemporary(&output->temporaryName);
        close(output->fd);
        output->fd = -1;
        output->target = places[i];
    }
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
