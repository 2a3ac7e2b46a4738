// The outcome of one step of irast's work: success, or a reason in words and
// its code.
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

// The codes irast reports beside its messages (info --json "code"). They are
// the filter's result codes, so that a file gives the same code whether the
// core or the filter read it; the filter's own path checks that they match.
constexpr int32_t CODE_NO_MEMORY = -1;
constexpr int32_t CODE_FILE_WRITE = -5;
constexpr int32_t CODE_FILE_READ = -7;
constexpr int32_t CODE_NO_FILE_NAME = -8;
constexpr int32_t CODE_FILE_FORMAT = -9;
constexpr int32_t CODE_FILE_OPEN = -10;
constexpr int32_t CODE_FILE_CREATE = -14;
constexpr int32_t CODE_BITS_PER_PIXEL = -27;

// The host's format codes of the two Intergraph variants.
constexpr int32_t FORMAT_CODE_RUN_LENGTH = 122;
constexpr int32_t FORMAT_CODE_GROUP4 = 301;
