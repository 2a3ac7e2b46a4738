// The kernel's system calls on POSIX: handles are file descriptors.
#ifndef _FILE_OFFSET_BITS
#define _FILE_OFFSET_BITS 64  // open and seek files past 2 GiB on a 32-bit build
#endif

#include "host/kernel/system_files.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include "filter/abi/kernel_services.h"

int SystemOpen(const char* name, const OpenMode& mode)
{
    int flags = O_CLOEXEC;
    flags |= mode.access == ACCESS_READ_ONLY ? O_RDONLY : mode.access == ACCESS_WRITE_ONLY ? O_WRONLY : O_RDWR;
    if (mode.create)
        flags |= O_CREAT;
    if (mode.truncate)
        flags |= O_TRUNC;
    // Every file is readable (the host's own platform has no write-only
    // files); the writable bit adds the owner's write permission.
    const mode_t permissions = mode.writable ? 0644 : 0444;
    int fd;
    do {
        fd = ::open(name, flags, permissions);
    } while (fd < 0 && errno == EINTR);
    return fd < 0 ? -1 : fd;
}

int32_t SystemRead(int fd, uint8_t* buffer, int32_t count)
{
    ssize_t got;
    do {
        got = ::read(fd, buffer, size_t(count));
    } while (got < 0 && errno == EINTR);
    return got < 0 ? -1 : int32_t(got);
}

int32_t SystemWrite(int fd, const uint8_t* buffer, int32_t count)
{
    ssize_t put;
    do {
        put = ::write(fd, buffer, size_t(count));
    } while (put < 0 && errno == EINTR);
    return put < 0 ? -1 : int32_t(put);
}

int64_t SystemSeek(int fd, int64_t offset, int32_t origin)
{
    const int whence = origin == SEEK_FROM_START ? SEEK_SET : origin == SEEK_FROM_CURRENT ? SEEK_CUR : SEEK_END;
    const off_t position = ::lseek(fd, off_t(offset), whence);
    return position < 0 ? -1 : int64_t(position);
}

int SystemClose(int fd, bool* released)
{
    const int closed = ::close(fd);
    *released = closed == 0 || errno == EINTR;  // Linux releases the descriptor on EINTR too
    return closed == 0 ? 0 : -1;
}

bool SystemIsRegularFile(int fd)
{
    struct stat info;
    return ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
}
