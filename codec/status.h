// The codec's outcome: a kind that a program maps to its own codes, and the
// reason in words, with the core's detail (the row where data breaks).
#pragma once

#include <cstdint>
#include <string>
#include <utility>

namespace codec {

enum class Failure : uint8_t {
    None,
    Corrupt,      // the data cannot be decoded
    Truncated,    // the data ends before the last row
    ReadFailed,   // the input cannot be read
    WriteFailed,  // the output does not take the bytes
    NoMemory,     // memory could not be had
    TooWide,      // beyond the memory cap of the coder: a limit, not a shortage
};

struct Status {
    Failure failure = Failure::None;
    std::string reason;  // without the file's name
    uint32_t row = 0;    // the row the data fails at, where that means something
    std::string detail;  // what a library under the codec said, for a debug log

    bool ok() const { return failure == Failure::None; }
};

inline Status Ok()
{
    return Status{};
}
inline Status Fail(Failure failure, std::string reason, uint32_t row = 0)
{
    return Status{failure, std::move(reason), row, std::string()};
}

}  // namespace codec
