// The kernel's system calls on Windows: handles are C runtime file
// descriptors, always in binary mode.
#include "host/kernel/system_files.h"

#include <cerrno>
#include <string>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include "filter/abi/kernel_services.h"

namespace {

// Transfers are split so that one runtime call never sees more than this.
constexpr int32_t TRANSFER_PIECE = 1 << 20;

// The name is UTF-8; the runtime's narrow calls would take it in the ANSI
// code page, so it goes through the wide call. Empty for text that is not UTF-8.
std::wstring WideName(const char* name)
{
    int units = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name, -1, nullptr, 0);
    if (units <= 0)
        return std::wstring();
    std::wstring wide(size_t(units), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name, -1, &wide[0], units);
    wide.resize(size_t(units - 1));
    return wide;
}

int32_t Piece(int32_t count)
{
    return count < TRANSFER_PIECE ? count : TRANSFER_PIECE;
}

}  // namespace

int SystemOpen(const char* name, const OpenMode& mode)
{
    int flags = _O_BINARY | _O_NOINHERIT;
    flags |= mode.access == ACCESS_READ_ONLY ? _O_RDONLY : mode.access == ACCESS_WRITE_ONLY ? _O_WRONLY : _O_RDWR;
    if (mode.create)
        flags |= _O_CREAT;
    if (mode.truncate)
        flags |= _O_TRUNC;
    // Every new file is readable; the writable bit leaves it writable too.
    const int permissions = mode.writable ? (_S_IREAD | _S_IWRITE) : _S_IREAD;
    const std::wstring wide = WideName(name);
    if (wide.empty())
        return -1;
    const int fd = ::_wopen(wide.c_str(), flags, permissions);
    return fd < 0 ? -1 : fd;
}

int32_t SystemRead(int fd, uint8_t* buffer, int32_t count)
{
    const int got = ::_read(fd, buffer, unsigned(Piece(count)));
    return got < 0 ? -1 : got;
}

int32_t SystemWrite(int fd, const uint8_t* buffer, int32_t count)
{
    const int put = ::_write(fd, buffer, unsigned(Piece(count)));
    return put < 0 ? -1 : put;
}

int64_t SystemSeek(int fd, int64_t offset, int32_t origin)
{
    const int whence = origin == SEEK_FROM_START ? SEEK_SET : origin == SEEK_FROM_CURRENT ? SEEK_CUR : SEEK_END;
    const long long position = ::_lseeki64(fd, offset, whence);
    return position < 0 ? -1 : int64_t(position);
}

int SystemClose(int fd, bool* released)
{
    const int closed = ::_close(fd);
    *released = closed == 0 || errno != EBADF;
    return closed == 0 ? 0 : -1;
}

bool SystemIsRegularFile(int fd)
{
    struct _stat64 info;
    return ::_fstat64(fd, &info) == 0 && (info.st_mode & _S_IFMT) == _S_IFREG;
}
