/*
 * Supplies the callbacks behind ByteSource and ByteSink, for a file descriptor and for memory:
 * each function casts the context pointer back to what its factory stored there. Reads name their
 * offset and keep no position between calls, while writes go on from the descriptor's position or
 * the vector's end. Failures come back as -1 or false, and ReadFully joins short reads into a
 * whole one.
 */
#include "codec/stream.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <stdexcept>

namespace codec {

namespace {

// One read: callers that need a length whole go through ReadFully.
int64_t FdReadAt(void* context, uint64_t offset, uint8_t* buffer, size_t size)
{
    int fd = *static_cast<const int*>(context);
    for (;;) {
        ssize_t got = ::pread(fd, buffer, size, off_t(offset));
        if (got >= 0)
            return int64_t(got);
        if (errno != EINTR)
            return -1;
    }
}

int64_t FdSize(void* context)
{
    struct stat file;
    if (::fstat(*static_cast<const int*>(context), &file) != 0)
        return -1;
    return int64_t(file.st_size);
}

bool FdWrite(void* context, const uint8_t* bytes, size_t size)
{
    int fd = *static_cast<const int*>(context);
    while (size > 0) {
        ssize_t put = ::write(fd, bytes, size);
        if (put < 0 && errno == EINTR)
            continue;
        // A write that takes 0 bytes fails too, as retrying it might never end.
        if (put <= 0)
            return false;
        bytes += put;
        size -= size_t(put);
    }
    return true;
}

int64_t MemoryReadAt(void* context, uint64_t offset, uint8_t* buffer, size_t size)
{
    const MemoryBytes* bytes = static_cast<const MemoryBytes*>(context);
    // Checked first so that the subtraction below cannot wrap: of 10 bytes, offset 8 and size 4
    // give 2.
    if (offset >= bytes->size)
        return 0;
    size_t count = bytes->size - size_t(offset) < size ? bytes->size - size_t(offset) : size;
    if (count > 0)
        std::memcpy(buffer, bytes->data + offset, count);
    return int64_t(count);
}

int64_t MemorySize(void* context)
{
    return int64_t(static_cast<const MemoryBytes*>(context)->size);
}

// The readers and writers call through C code (libtiff): no exception leaves.
bool MemoryWrite(void* context, const uint8_t* bytes, size_t size)
{
    std::vector<uint8_t>* out = static_cast<std::vector<uint8_t>*>(context);
    try {
        out->insert(out->end(), bytes, bytes + size);
    } catch (const std::bad_alloc&) {
        return false;
    } catch (const std::length_error&) {
        return false;
    }
    return true;
}

}  // namespace

int64_t ReadFully(const ByteSource& source, uint64_t offset, uint8_t* buffer, size_t length)
{
    size_t done = 0;
    while (done < length) {
        int64_t got = source.ReadAt(offset + done, buffer + done, length - done);
        // Bytes already read are not reported once a later read fails.
        if (got < 0)
            return -1;
        if (got == 0)
            break;
        done += size_t(got);
    }
    return int64_t(done);
}

ByteSource FdSource(const int* fd)
{
    // The context is the address of the caller's int, which must therefore outlive the source;
    // FdReadAt and FdSize restore the const removed here.
    return {const_cast<int*>(fd), FdReadAt, FdSize};
}

ByteSink FdSink(const int* fd)
{
    return {const_cast<int*>(fd), FdWrite};
}

ByteSource MemorySource(const MemoryBytes* bytes)
{
    return {const_cast<MemoryBytes*>(bytes), MemoryReadAt, MemorySize};
}

ByteSink MemorySink(std::vector<uint8_t>* bytes)
{
    return {bytes, MemoryWrite};
}

}  // namespace codec
