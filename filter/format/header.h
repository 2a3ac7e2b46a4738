// The raster file header as the filter uses it: the host-facing answers of
// the core's header check, and the header block a save writes through the
// kernel. The header's layout itself is the core's.
#pragma once

#include <cstdint>

#include "core/header.h"

using irast::HEADER_BLOCK_SIZE;
using irast::HEADER_READ_SIZE;

constexpr int32_t DATA_TYPE_RUN_LENGTH = irast::DATA_TYPE_RUN_LENGTH;
constexpr int32_t DATA_TYPE_GROUP4 = irast::DATA_TYPE_GROUP4;

// CheckHeader's answer for a valid header of data type 24; it never reaches
// the host.
constexpr int32_t HEADER_KIND_GROUP4 = 10024;

// The first HEADER_READ_SIZE bytes of a file.
struct RasterHeader {
    uint8_t bytes[HEADER_READ_SIZE];
};

// RESULT_OK for a valid header of data type 9, HEADER_KIND_GROUP4 for data
// type 24, ERR_FILE_FORMAT otherwise.
int32_t CheckHeader(const RasterHeader* header);

// Byte at which the data area begins: (W + 2) * 2.
uint32_t DataOffset(const RasterHeader* header);

// Writes the 1024-byte header block; RESULT_OK or ERR_FILE_WRITE.
int32_t WriteHeader(int32_t handle, int32_t dataType, int32_t width, int32_t height);
