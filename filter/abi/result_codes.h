// The host's result codes, which every entry point and most operations
// return (1 success, negative an error), and the host's format codes.
#pragma once

#include <cstdint>

constexpr int32_t RESULT_OK = 1;
constexpr int32_t ERR_NO_MEMORY = -1;
constexpr int32_t ERR_FILE_WRITE = -5;
constexpr int32_t ERR_FILE_READ = -7;
constexpr int32_t ERR_NO_FILE_NAME = -8;
constexpr int32_t ERR_FILE_FORMAT = -9;
constexpr int32_t ERR_FILE_OPEN = -10;
constexpr int32_t ERR_FILE_CREATE = -14;
constexpr int32_t ERR_BITS_PER_PIXEL = -27;

// The file information record's and the save request's format codes, and
// the raw-data record's for Group 4 data.
constexpr int32_t FORMAT_RUN_LENGTH = 122;
constexpr int32_t FORMAT_GROUP4 = 301;
constexpr int32_t FORMAT_RAW_GROUP4 = 68;
