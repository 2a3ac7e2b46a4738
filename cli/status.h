// The outcome of one step of irast's work: success, or a reason in words and
// its code (cli/result_codes.h).
#pragma once

#include <cstdint>
#include <string>
#include <utility>

struct Status {
    bool ok = true;
    std::string reason;  // what is wrong, in words, without the file name
    int32_t code = 0;    // the filter's result code for the failure, or the nearest one
};

inline Status Ok() { return Status{}; }
inline Status Fail(std::string reason, int32_t code) { return Status{false, std::move(reason), code}; }
