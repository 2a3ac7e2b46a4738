// Helpers for the header, information and save tests: raster header bytes
// built field by field (independently of the filter's own writer), and a guard
// that leaves the host stand-in's fault plan and call log off after a test.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "filter/format/header.h"
#include "tests/support/raster_files.h"

// A valid header of `size` bytes (at least 536): type code 0x0908, the words-
// to-follow count for a 1024-byte header, grid file version 3, the given data
// type, width and height; every other byte 0.
std::vector<uint8_t> MakeHeaderBytes(uint16_t dataType, uint32_t width, uint32_t height,
                                     size_t size = 1024);

// The first 536 bytes as the filter reads them.
RasterHeader ToRasterHeader(const std::vector<uint8_t>& bytes);

// Clears the fault plan and the call log when it goes out of scope.
struct HostTestGuard {
    HostTestGuard();
    ~HostTestGuard();
    HostTestGuard(const HostTestGuard&) = delete;
    HostTestGuard& operator=(const HostTestGuard&) = delete;
};
