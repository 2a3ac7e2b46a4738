// File services of the host kernel, written once over the system calls of
// host/kernel/system_files.h (POSIX on Linux, Win32 in the Windows build):
// the fault plan, the call log, the live handle count, the read-ahead and the
// checks of every argument are the same on both platforms.
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "filter/abi/kernel_services.h"
#include "filter/abi/record_fields.h"
#include "host/kernel/service_support.h"
#include "host/kernel/system_files.h"

namespace {

constexpr int32_t ACCESS_KNOWN_BITS = ACCESS_MODE_MASK | ACCESS_CREATE | ACCESS_TRUNCATE;

// The words of an open, taken apart; false for bits this kernel does not know.
bool DecodeOpenWords(int32_t access, int32_t permission, OpenMode* mode)
{
    if (access & ~ACCESS_KNOWN_BITS)
        return false;
    mode->access = access & ACCESS_MODE_MASK;
    if (mode->access != ACCESS_READ_ONLY && mode->access != ACCESS_WRITE_ONLY &&
        mode->access != ACCESS_READ_WRITE)
        return false;
    mode->create = (access & ACCESS_CREATE) != 0;
    mode->truncate = (access & ACCESS_TRUNCATE) != 0;
    mode->writable = (permission & PERMISSION_WRITABLE) != 0;
    return true;
}

// Repeats `step` (one system transfer of the bytes from `done` on) until
// `count` bytes have moved or a step moves none; a failure after some bytes
// gives those bytes, a failure before any gives -1.
template <typename Step>
int32_t TransferAll(int32_t count, Step step)
{
    int32_t done = 0;
    while (done < count) {
        const int32_t moved = step(done);
        if (moved < 0)
            return done > 0 ? done : -1;
        if (moved == 0)
            break;
        done += moved;
    }
    return done;
}

int32_t ReadAll(int fd, uint8_t* buffer, int32_t count)
{
    return TransferAll(count, [&](int32_t done) { return SystemRead(fd, buffer + done, count - done); });
}

int32_t WriteAll(int fd, const uint8_t* buffer, int32_t count)
{
    return TransferAll(count, [&](int32_t done) { return SystemWrite(fd, buffer + done, count - done); });
}

int32_t Transfer(int32_t count, const ServiceFault& fault)
{
    int32_t wanted = count - fault.shortBy;
    return wanted > 0 ? wanted : 0;
}

// Read-ahead for regular files opened read only: a load reads its data area
// in 2048-byte pieces, and a system call for each would cost more than the
// decoding. Each handle is used by one thread at a time, so only the table is
// locked; seeks and closes drop what was read ahead.
constexpr int32_t READ_AHEAD_SIZE = 64 * 1024;

struct ReadAhead {
    uint8_t* data;
    int32_t begin;  // first byte not yet handed out
    int32_t end;    // bytes held
};

std::mutex readAheadLock;
std::unordered_map<int, ReadAhead>& ReadAheadTable()
{
    static std::unordered_map<int, ReadAhead> table;
    return table;
}

ReadAhead* FindReadAhead(int fd)
{
    std::lock_guard<std::mutex> hold(readAheadLock);
    auto found = ReadAheadTable().find(fd);
    return found == ReadAheadTable().end() ? nullptr : &found->second;
}

void StartReadAhead(int fd, const OpenMode& mode)
{
    if (mode.access != ACCESS_READ_ONLY || !SystemIsRegularFile(fd))
        return;
    auto* data = static_cast<uint8_t*>(std::malloc(READ_AHEAD_SIZE));
    if (!data)
        return;  // reads simply go to the system
    std::lock_guard<std::mutex> hold(readAheadLock);
    ReadAheadTable()[fd] = ReadAhead{data, 0, 0};
}

void StopReadAhead(int fd)
{
    std::lock_guard<std::mutex> hold(readAheadLock);
    auto found = ReadAheadTable().find(fd);
    if (found != ReadAheadTable().end()) {
        std::free(found->second.data);
        ReadAheadTable().erase(found);
    }
}

// Puts the descriptor back at the position the caller has reached, so that a
// seek sees no read-ahead.
void DropReadAhead(int fd)
{
    ReadAhead* ahead = FindReadAhead(fd);
    if (ahead && ahead->begin != ahead->end)
        SystemSeek(fd, -int64_t(ahead->end - ahead->begin), SEEK_FROM_CURRENT);
    if (ahead)
        ahead->begin = ahead->end = 0;
}

int32_t ReadAheadRead(ReadAhead* ahead, int fd, uint8_t* buffer, int32_t count)
{
    int32_t done = 0;
    while (done < count) {
        if (ahead->begin == ahead->end) {
            if (count - done >= READ_AHEAD_SIZE) {
                int32_t got = ReadAll(fd, buffer + done, count - done);
                return got < 0 ? (done > 0 ? done : -1) : done + got;
            }
            int32_t got = ReadAll(fd, ahead->data, READ_AHEAD_SIZE);
            if (got < 0)
                return done > 0 ? done : -1;
            if (got == 0)
                break;
            ahead->begin = 0;
            ahead->end = got;
        }
        int32_t piece = count - done < ahead->end - ahead->begin ? count - done : ahead->end - ahead->begin;
        std::memcpy(buffer + done, ahead->data + ahead->begin, size_t(piece));
        ahead->begin += piece;
        done += piece;
    }
    return done;
}

}  // namespace

extern "C" {

int32_t IRAST_CALL kernelOpen(const char* name, int32_t access, int32_t permission)  // 189
{
    ServiceFault fault = CheckServiceFault(ORDINAL_OPEN, -1);
    int32_t handle = fault.failResult;
    if (!fault.fail && name) {
        OpenMode mode;
        if (DecodeOpenWords(access, permission, &mode)) {
            const int fd = SystemOpen(name, mode);
            handle = fd;
            if (fd >= 0) {
                hostCountHandle(+1);
                StartReadAhead(fd, mode);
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
        ReadAhead* ahead = handle >= 0 ? FindReadAhead(handle) : nullptr;
        if (handle < 0 || count < 0 || (!buffer && count > 0))
            result = -1;
        else if (ahead)
            result = ReadAheadRead(ahead, handle, static_cast<uint8_t*>(buffer), Transfer(count, fault));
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
        if (handle >= 0)
            DropReadAhead(handle);
        const bool known = origin == SEEK_FROM_START || origin == SEEK_FROM_CURRENT || origin == SEEK_FROM_END;
        if (handle >= 0 && known) {
            int64_t before = SystemSeek(handle, 0, SEEK_FROM_CURRENT);
            int64_t position = before < 0 ? -1 : SystemSeek(handle, offset, origin);
            if (position > INT32_MAX) {
                // The position does not fit the 32-bit result: refuse and stay where we were.
                SystemSeek(handle, before, SEEK_FROM_START);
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

// 0 on success, like the close of the host's own platform. A failing close (or
// an injected fault) still releases the descriptor where the system does, so
// the live count only shows handles that were never closed.
int32_t IRAST_CALL kernelClose(int32_t handle)  // 188
{
    ServiceFault fault = CheckServiceFault(ORDINAL_CLOSE, -1);
    int32_t result = -1;
    if (handle >= 0) {
        StopReadAhead(handle);  // before the descriptor can be given to another open
        bool released = false;
        result = SystemClose(handle, &released);
        if (released)
            hostCountHandle(-1);
    }
    if (fault.fail)
        result = fault.failResult;
    return LogServiceCall(ORDINAL_CLOSE, {uint32_t(handle)}, result);
}

}  // extern "C"
