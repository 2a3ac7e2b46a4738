// File services of the kernel stand-in on Windows: handles are C runtime file
// descriptors, always in binary mode. The memory and bitmap services and the
// test support are the Linux stand-in's own sources, built into the same DLL.
#include <cerrno>
#include <climits>
#include <cstdint>
#include <string>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include "filter/kernel_services.h"
#include "filter/record_fields.h"
#include "host/kernel/service_support.h"

namespace {

constexpr int32_t ACCESS_READ_ONLY = 0;
constexpr int32_t ACCESS_WRITE_ONLY = 1;
constexpr int32_t ACCESS_READ_WRITE = 2;
constexpr int32_t ACCESS_MODE_MASK = 3;
constexpr int32_t ACCESS_CREATE = 0x100;
constexpr int32_t ACCESS_TRUNCATE = 0x200;
constexpr int32_t ACCESS_KNOWN_BITS = ACCESS_MODE_MASK | ACCESS_CREATE | ACCESS_TRUNCATE;

constexpr int32_t PERMISSION_WRITABLE = 0x80;

// Transfers are split so that one runtime call never sees more than this.
constexpr int32_t TRANSFER_PIECE = 1 << 20;

// Open flags for an access word; -1 for bits this kernel does not know.
int OpenFlags(int32_t access)
{
    if (access & ~ACCESS_KNOWN_BITS)
        return -1;
    int flags = _O_BINARY | _O_NOINHERIT;
    switch (access & ACCESS_MODE_MASK) {
    case ACCESS_READ_ONLY: flags |= _O_RDONLY; break;
    case ACCESS_WRITE_ONLY: flags |= _O_WRONLY; break;
    case ACCESS_READ_WRITE: flags |= _O_RDWR; break;
    default: return -1;
    }
    if (access & ACCESS_CREATE)
        flags |= _O_CREAT;
    if (access & ACCESS_TRUNCATE)
        flags |= _O_TRUNC;
    return flags;
}

// Every new file is readable; the writable bit leaves it writable too.
int CreateMode(int32_t permission)
{
    return (permission & PERMISSION_WRITABLE) ? (_S_IREAD | _S_IWRITE) : _S_IREAD;
}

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

int32_t ReadAll(int fd, uint8_t* buffer, int32_t count)
{
    int32_t done = 0;
    while (done < count) {
        int32_t piece = count - done < TRANSFER_PIECE ? count - done : TRANSFER_PIECE;
        int got = ::_read(fd, buffer + done, unsigned(piece));
        if (got < 0)
            return done > 0 ? done : -1;
        if (got == 0)
            break;
        done += got;
    }
    return done;
}

int32_t WriteAll(int fd, const uint8_t* buffer, int32_t count)
{
    int32_t done = 0;
    while (done < count) {
        int32_t piece = count - done < TRANSFER_PIECE ? count - done : TRANSFER_PIECE;
        int put = ::_write(fd, buffer + done, unsigned(piece));
        if (put < 0)
            return done > 0 ? done : -1;
        if (put == 0)
            break;
        done += put;
    }
    return done;
}

int32_t Transfer(int32_t count, const ServiceFault& fault)
{
    int32_t wanted = count - fault.shortBy;
    return wanted > 0 ? wanted : 0;
}

}  // namespace

extern "C" {

int32_t IRAST_CALL kernelOpen(const char* name, int32_t access, int32_t permission)  // 189
{
    ServiceFault fault = CheckServiceFault(ORDINAL_OPEN, -1);
    int32_t handle = fault.failResult;
    if (!fault.fail && name) {
        handle = -1;
        int flags = OpenFlags(access);
        std::wstring wide = WideName(name);
        if (flags != -1 && !wide.empty()) {
            int fd = ::_wopen(wide.c_str(), flags, CreateMode(permission));
            if (fd >= 0) {
                handle = fd;
                hostCountHandle(+1);
            }
        }
    }
    return LogServiceCall(ORDINAL_OPEN, {PointerValue(name), uint32_t(access), uint32_t(permission)},
                          handle);
}

int32_t IRAST_CALL kernelRead(int32_t handle, void* buffer, int32_t count)  // 190
{
    ServiceFault fault = CheckServiceFault(ORDINAL_READ, -1);
    int32_t result = fault.failResult;
    if (!fault.fail) {
        if (handle < 0 || count < 0 || (!buffer && count > 0))
            result = -1;
        else
            result = ReadAll(handle, static_cast<uint8_t*>(buffer), Transfer(count, fault));
    }
    return LogServiceCall(ORDINAL_READ, {uint32_t(handle), PointerValue(buffer), uint32_t(count)},
                          result);
}

int32_t IRAST_CALL kernelSeek(int32_t handle, int32_t offset, int32_t origin)  // 191
{
    ServiceFault fault = CheckServiceFault(ORDINAL_SEEK, -1);
    int32_t result = fault.failResult;
    if (!fault.fail) {
        result = -1;
        int whence = origin == 0 ? SEEK_SET : origin == 1 ? SEEK_CUR : origin == 2 ? SEEK_END : -1;
        if (handle >= 0 && whence != -1) {
            long long before = ::_lseeki64(handle, 0, SEEK_CUR);
            long long position = before < 0 ? -1 : ::_lseeki64(handle, offset, whence);
            if (position > INT32_MAX) {
                // The position does not fit the 32-bit result: refuse and stay where we were.
                ::_lseeki64(handle, before, SEEK_SET);
                position = -1;
            }
            result = position < 0 ? -1 : int32_t(position);
        }
    }
    return LogServiceCall(ORDINAL_SEEK, {uint32_t(handle), uint32_t(offset), uint32_t(origin)},
                          result);
}

int32_t IRAST_CALL kernelWrite(int32_t handle, const void* buffer, int32_t count)  // 192
{
    ServiceFault fault = CheckServiceFault(ORDINAL_WRITE, -1);
    int32_t result = fault.failResult;
    if (!fault.fail) {
        if (handle < 0 || count < 0 || (!buffer && count > 0))
            result = -1;
        else
            result = WriteAll(handle, static_cast<const uint8_t*>(buffer), Transfer(count, fault));
    }
    return LogServiceCall(ORDINAL_WRITE, {uint32_t(handle), PointerValue(buffer), uint32_t(count)},
                          result);
}

// 0 on success. The descriptor is released whatever the outcome (or an injected
// fault), so the live count only shows handles that were never closed.
int32_t IRAST_CALL kernelClose(int32_t handle)  // 188
{
    ServiceFault fault = CheckServiceFault(ORDINAL_CLOSE, -1);
    int32_t result = -1;
    if (handle >= 0) {
        int closed = ::_close(handle);
        if (closed == 0 || errno != EBADF)
            hostCountHandle(-1);
        result = closed == 0 ? 0 : -1;
    }
    if (fault.fail)
        result = fault.failResult;
    return LogServiceCall(ORDINAL_CLOSE, {uint32_t(handle)}, result);
}

}  // extern "C"
