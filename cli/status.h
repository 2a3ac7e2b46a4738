// The outcome of one step of irast's work: success, or a reason in words and,
// where the failure has one, the result code that caused it.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

struct Status {
    bool ok = true;
    std::string reason;  // what is wrong, in words, without the file name
    int32_t code = 0;    // the filter's result code, or the nearest one for host-side failures
};

inline Status Ok() { return Status{}; }
inline Status Fail(std::string reason, int32_t code) { return Status{false, std::move(reason), code}; }
