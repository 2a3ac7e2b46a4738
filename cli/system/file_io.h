// Reading and writing through file descriptors: whole buffers, retried over
// short transfers and interruptions, and a buffer in front of writers of
// small pieces.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Reads up to `size` bytes from `offset` on, fewer only at the end of the
// file: the bytes read, or -1 (errno set).
int64_t ReadAt(int fd, void* bytes, size_t size, uint64_t offset);

// Reads up to `size` bytes at the file's position, fewer only at its end: the
// bytes read, or -1 (errno set).
int64_t ReadSome(int fd, void* bytes, size_t size);

// Writes all `size` bytes; false (errno set) when the system refuses.
bool WriteAll(int fd, const void* bytes, size_t size);

// Copies the whole file of `from` (from its start, whatever its position)
// to `to`; false (errno set) when a read or a write fails.
bool CopyWhole(int from, int to);

// The path through which this process opens its descriptor `fd` again:
// /proc/self/fd/N.
std::string DescriptorPath(int fd);

class FileWriter {
public:
    explicit FileWriter(int fd, size_t capacity = size_t(1) << 16);
    // False once any write failed; later writes do nothing.
    bool Write(const void* bytes, size_t size);
    bool Flush();
    int fd() const { return fd_; }

private:
    int fd_;
    bool failed_ = false;
    std::vector<uint8_t> buffer_;
    size_t used_ = 0;
};
