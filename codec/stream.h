// Where the bytes of a file come from and go to: a context and a function,
// so that a file descriptor, a GDAL VSI handle or a buffer in memory serve the
// same readers and writers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace codec {

// Reads at a byte offset. `readAt` returns the bytes read, at least 1 unless
// the data ends at the offset (0), or -1 when the data cannot be read; it may
// return fewer than asked anywhere. `size` returns the bytes there are, or -1
// when that cannot be told.
struct ByteSource {
    void* context = nullptr;
    int64_t (*readAt)(void* context, uint64_t offset, uint8_t* buffer, size_t size) = nullptr;
    int64_t (*size)(void* context) = nullptr;

    int64_t ReadAt(uint64_t offset, uint8_t* buffer, size_t length) const
    {
        return readAt(context, offset, buffer, length);
    }
    int64_t Size() const { return size(context); }
};

// Reads `length` bytes at `offset`, or fewer only where the data ends: the
// bytes read, or -1 when the data cannot be read.
int64_t ReadFully(const ByteSource& source, uint64_t offset, uint8_t* buffer, size_t length);

// Writes in order: `write` takes all `size` bytes, or returns false.
struct ByteSink {
    void* context = nullptr;
    bool (*write)(void* context, const uint8_t* bytes, size_t size) = nullptr;

    bool Write(const uint8_t* bytes, size_t length) const { return write(context, bytes, length); }
};

// Over an open file descriptor, which stays the caller's. The source reads
// with pread, retrying an interrupted read; the sink writes all.
ByteSource FdSource(const int* fd);
ByteSink FdSink(const int* fd);

// Over bytes in memory, which must outlive the source.
struct MemoryBytes {
    const uint8_t* data = nullptr;
    size_t size = 0;
};
ByteSource MemorySource(const MemoryBytes* bytes);
// Appends to `bytes`; false when it cannot grow.
ByteSink MemorySink(std::vector<uint8_t>* bytes);

}  // namespace codec
