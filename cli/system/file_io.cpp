/*
 * Moves bytes through descriptors in loops that carry on after short transfers and EINTR, and
 * tells failures of the machine from the rest. A read or write that fails passes its errno to
 * NoteSystemError, which keeps the first environmental one in a thread-local slot until
 * TakeEnvironmentFault empties it, so a fault must be taken on the thread that met it.
 * ProbeOutputFolder looks for a cause in the folder itself and returns it without touching the
 * slot. FileWriter gathers small pieces in front of WriteAll and stays failed after the first
 * refusal.
 */
#include "cli/system/file_io.h"

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace {
thread_local int environmentFault = 0;
}  // namespace

bool IsEnvironmentError(int error, bool writing)
{
    switch (error) {
    case EIO:
    case ESTALE:
    case ENOTCONN:
    case ETIMEDOUT:
    case EHOSTDOWN:
    case ENOLINK:
    case EREMOTEIO:
        return true;
    // These count only for an output: EACCES noted by a read leaves the slot alone, the same code
    // noted by a write fills it.
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
    case EROFS:
    case EACCES:
    case EPERM:
        return writing;
    default:
        return false;
    }
}

void NoteSystemError(int error, bool writing)
{
    // The first fault wins: ENOSPC followed by EIO leaves ENOSPC, and a fault nobody takes hides
    // the later ones.
    if (environmentFault == 0 && IsEnvironmentError(error, writing))
        environmentFault = error;
}

int TakeEnvironmentFault()
{
    int fault = environmentFault;
    environmentFault = 0;
    return fault;
}

int ProbeOutputFolder(const std::string& directory)
{
    struct statvfs about;
    if (statvfs(directory.c_str(), &about) != 0)
        return IsEnvironmentError(errno, true) ? errno : 0;
    if (about.f_flag & ST_RDONLY)
        return EROFS;
    // The blocks kept back for the administrator are room only for them.
    fsblkcnt_t room = geteuid() == 0 ? about.f_bfree : about.f_bavail;
    // A file system that reports no inode total (f_files 0) is not held to be out of inodes.
    if (room == 0 || (about.f_files > 0 && about.f_favail == 0))
        return ENOSPC;
    if (access(directory.c_str(), W_OK) != 0 && IsEnvironmentError(errno, true))
        return errno;
    // Room for a megabyte more, asked of the file system without writing it:
    // a quota or a file-size limit refuses here as it refused the output.
    int fd = ::open(directory.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    // Without O_TMPFILE support the open fails with EOPNOTSUPP, which is no environment error, so
    // the probe ends with 0.
    if (fd < 0)
        return IsEnvironmentError(errno, true) ? errno : 0;
    // fallocate, not posix_fallocate, which would write the megabyte where the file system cannot reserve it.
    int refused = ::fallocate(fd, 0, 0, off_t(1) << 20) == 0 ? 0 : errno;
    ::close(fd);
    return IsEnvironmentError(refused, true) ? refused : 0;
}

int64_t ReadAt(int fd, void* bytes, size_t size, uint64_t offset)
{
    uint8_t* at = static_cast<uint8_t*>(bytes);
    size_t done = 0;
    while (done < size) {
        // Asked for 100 bytes at offset 40 of a 90-byte file, the loop gets 50, then 0, and
        // returns 50.
        ssize_t got = ::pread(fd, at + done, size - done, off_t(offset + done));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            NoteSystemError(errno, false);
            return -1;
        }
        if (got == 0)
            break;
        done += size_t(got);
    }
    return int64_t(done);
}

bool CopyWhole(int from, int to)
{
    std::vector<uint8_t> buffer(size_t(1) << 16);
    uint64_t offset = 0;
    for (;;) {
        int64_t got = ReadAt(from, buffer.data(), buffer.size(), offset);
        if (got < 0 || (got > 0 && !WriteAll(to, buffer.data(), size_t(got))))
            return false;
        if (got == 0)
            return true;
        offset += uint64_t(got);
    }
}

std::string DescriptorPath(int fd)
{
    return "/proc/self/fd/" + std::to_string(fd);
}

int64_t ReadSome(int fd, void* bytes, size_t size)
{
    uint8_t* at = static_cast<uint8_t*>(bytes);
    size_t done = 0;
    while (done < size) {
        ssize_t got = ::read(fd, at + done, size - done);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            NoteSystemError(errno, false);
            return -1;
        }
        if (got == 0)
            break;
        done += size_t(got);
    }
    return int64_t(done);
}

bool WriteAll(int fd, const void* bytes, size_t size)
{
    const uint8_t* at = static_cast<const uint8_t*>(bytes);
    while (size > 0) {
        ssize_t written = ::write(fd, at, size);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            NoteSystemError(errno, true);
            return false;
        }
        // A write that takes nothing sets no errno, so one is supplied; without this branch the
        // loop would never advance.
        if (written == 0) {
            errno = ENOSPC;
            NoteSystemError(errno, true);
            return false;
        }
        at += written;
        size -= size_t(written);
    }
    return true;
}

// Nothing flushes on destruction, so the owner must call Flush after the last Write and look at
// its result.
FileWriter::FileWriter(int fd, size_t capacity) : fd_(fd), buffer_(capacity) {}

bool FileWriter::Write(const void* bytes, size_t size)
{
    if (failed_)
        return false;
    // With a capacity of 65536 and 65000 bytes held, a piece of 1000 is buffered after a flush. A
    // piece of 70000 is written directly, also after the flush, which keeps the bytes in order.
    if (used_ + size > buffer_.size()) {
        if (!Flush())
            return false;
        // What does not fit the buffer goes straight to the file.
        if (size > buffer_.size()) {
            failed_ = !WriteAll(fd_, bytes, size);
            return !failed_;
        }
    }
    std::memcpy(buffer_.data() + used_, bytes, size);
    used_ += size;
    return true;
}

bool FileWriter::Flush()
{
    if (failed_)
        return false;
    failed_ = used_ > 0 && !WriteAll(fd_, buffer_.data(), used_);
    used_ = 0;
    return !failed_;
}
