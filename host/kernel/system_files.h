// The system calls under the kernel's file services: files.cpp writes each
// service once over these, system_files_posix.cpp implements them with POSIX
// file descriptors and win/system_files_win32.cpp with the C runtime's
// descriptors on Windows. A call that the system interrupts is retried inside;
// every failure is -1.
#pragma once

#include <cstdint>

// An open service's access and permission words, checked and taken apart.
struct OpenMode {
    int32_t access;  // ACCESS_READ_ONLY, ACCESS_WRITE_ONLY or ACCESS_READ_WRITE
    bool create;     // make a missing file
    bool truncate;   // cut an existing file to length 0
    bool writable;   // a file that the open creates may be written
};

// A descriptor for the UTF-8 name, or -1.
int SystemOpen(const char* name, const OpenMode& mode);

// One transfer of at most `count` (> 0) bytes: the bytes moved, 0 at the end
// of the file (read) or when nothing could be written, -1 on failure.
int32_t SystemRead(int fd, uint8_t* buffer, int32_t count);
int32_t SystemWrite(int fd, const uint8_t* buffer, int32_t count);

// The new position, or -1; `origin` is one of the seek service's origins.
int64_t SystemSeek(int fd, int64_t offset, int32_t origin);

// 0 or -1. *released says whether the descriptor is gone, which it can be
// after a failure too.
int SystemClose(int fd, bool* released);

// Whether the descriptor is a regular file (worth reading ahead).
bool SystemIsRegularFile(int fd);
