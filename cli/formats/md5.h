// MD5 (RFC 1321), fed in pieces. It names a PDF document (its /ID): a digest
// of every byte before the trailer, so that two documents that differ in any
// byte get different names. Not for security; none of the libraries irast
// links offers a 128-bit digest (zlib has only CRC-32).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

class Md5 {
public:
    Md5();
    void Update(const uint8_t* bytes, size_t size);
    // The digest of everything given; the object is spent afterwards.
    std::array<uint8_t, 16> Finish();

private:
    void Block(const uint8_t* block);

    uint32_t state_[4];
    uint64_t length_ = 0;  // bytes given
    uint8_t pending_[64];
    size_t pendingSize_ = 0;
};
