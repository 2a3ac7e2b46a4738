// Reading and writing through file descriptors: whole buffers, retried over
// short transfers and interruptions, and a buffer in front of writers of
// small pieces.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Failures of the machine rather than of the data (a full disk, a quota, a
// file-size limit, a folder that cannot be written, storage that cannot be
// read): on them a batch stops and exits with EXIT_ENVIRONMENT, so that the
// engine that started it can retry later. The reading and writing below,
// and the making of outputs, note such failures for the thread that met them.
constexpr int EXIT_ENVIRONMENT = 75;  // EX_TEMPFAIL, as sysexits.h has it

// Whether `error` (an errno value) is a fault of the environment: for a
// write or the making of an output (`writing`), a full disk, a quota, a
// file-size limit, a read-only or forbidden folder; for both, an I/O error of
// the storage or a network file system gone away.
bool IsEnvironmentError(int error, bool writing);

// Notes `error` for this thread when it is a fault of the environment.
void NoteSystemError(int error, bool writing);

// The fault noted on this thread since the last call (0: none), cleared.
int TakeEnvironmentFault();

// After a failure that named no cause: what is wrong with the folder
// `directory` that outputs go to (read-only: EROFS; not writable: EACCES; no
// room or no inodes left: ENOSPC), or 0 when nothing is.
int ProbeOutputFolder(const std::string& directory);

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
