// Memory between two inaccessible pages, for buffers handed to the core: a
// buffer placed against either page makes any read or write one byte outside
// it crash the test.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

class GuardedMemory {
public:
    // Room for buffers of up to `capacity` bytes; pages never touched cost
    // nothing, so the room may be large.
    explicit GuardedMemory(size_t capacity)
    {
        page_ = size_t(sysconf(_SC_PAGESIZE));
        room_ = (capacity + page_ - 1) / page_ * page_;
        void* at = mmap(nullptr, room_ + 2 * page_, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                        -1, 0);
        if (at == MAP_FAILED)
            return;
        base_ = static_cast<uint8_t*>(at);
        if (mprotect(base_, page_, PROT_NONE) != 0 || mprotect(base_ + page_ + room_, page_, PROT_NONE) != 0) {
            munmap(base_, room_ + 2 * page_);
            base_ = nullptr;
        }
    }
    ~GuardedMemory()
    {
        if (base_)
            munmap(base_, room_ + 2 * page_);
    }
    GuardedMemory(const GuardedMemory&) = delete;
    GuardedMemory& operator=(const GuardedMemory&) = delete;

    bool Ready() const { return base_ != nullptr; }
    size_t Capacity() const { return room_; }

    // `size` bytes whose last byte is the last one before the upper guard page
    // (for size 0, the guard page itself).
    uint8_t* EndingAtGuard(size_t size) { return Fits(size) ? base_ + page_ + room_ - size : nullptr; }

    // `size` bytes whose first byte is the first one after the lower guard page.
    uint8_t* StartingAtGuard(size_t size) { return Fits(size) ? base_ + page_ : nullptr; }

    // Copies of `bytes` placed so.
    uint8_t* CopyEndingAtGuard(const uint8_t* bytes, size_t size)
    {
        uint8_t* at = EndingAtGuard(size);
        if (at && size)
            std::memcpy(at, bytes, size);
        return at;
    }
    uint8_t* CopyStartingAtGuard(const uint8_t* bytes, size_t size)
    {
        uint8_t* at = StartingAtGuard(size);
        if (at && size)
            std::memcpy(at, bytes, size);
        return at;
    }

private:
    bool Fits(size_t size) const { return base_ && size <= room_; }

    size_t page_ = 0;
    size_t room_ = 0;
    uint8_t* base_ = nullptr;
};
