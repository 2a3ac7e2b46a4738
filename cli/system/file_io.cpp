#include "cli/system/file_io.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

int64_t ReadAt(int fd, void* bytes, size_t size, uint64_t offset)
{
    uint8_t* at = static_cast<uint8_t*>(bytes);
    size_t done = 0;
    while (done < size) {
        ssize_t got = ::pread(fd, at + done, size - done, off_t(offset + done));
        if (got < 0) {
            if (errno == EINTR)
                continue;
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
            return false;
        }
        if (written == 0) {
            errno = ENOSPC;
            return false;
        }
        at += written;
        size -= size_t(written);
    }
    return true;
}

FileWriter::FileWriter(int fd, size_t capacity) : fd_(fd), buffer_(capacity) {}

bool FileWriter::Write(const void* bytes, size_t size)
{
    if (failed_)
        return false;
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
