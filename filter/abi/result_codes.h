// Result codes and format constants shared by every part of the filter.
#pragma once

#include <cstdint>

#include "core/header.h"

constexpr int32_t RESULT_OK = 1;
constexpr int32_t ERR_NO_MEMORY = -1;
constexpr int32_t ERR_FILE_WRITE = -5;
constexpr int32_t ERR_FILE_READ = -7;
constexpr int32_t ERR_NO_FILE_NAME = -8;
constexpr int32_t ERR_FILE_FORMAT = -9;
constexpr int32_t ERR_FILE_OPEN = -10;
constexpr int32_t ERR_FILE_CREATE = -14;
constexpr int32_t ERR_BITS_PER_PIXEL = -27;

// Internal answers that never reach the host.
constexpr int32_t DECODE_MORE_DATA = 105;
constexpr int32_t HEADER_KIND_GROUP4 = 10024;

constexpr int32_t DATA_TYPE_RUN_LENGTH = irast::DATA_TYPE_RUN_LENGTH;
constexpr int32_t DATA_TYPE_GROUP4 = irast::DATA_TYPE_GROUP4;

constexpr int32_t FORMAT_RUN_LENGTH = 122;
constexpr int32_t FORMAT_GROUP4 = 301;
constexpr int32_t FORMAT_RAW_GROUP4 = 68;
