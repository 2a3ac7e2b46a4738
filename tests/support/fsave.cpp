/*
 * Builds raster headers from named fields, copies them into the filter's fixed-size struct, and
 * resets the host's fault plan and call log around a test.
 */
#include "tests/support/fsave.h"

#include <cstring>
#include <stdexcept>

#include "host/kernel/test_support.h"

std::vector<uint8_t> MakeHeaderBytes(uint16_t dataType, uint32_t width, uint32_t height, size_t size)
{
    if (size < HEADER_READ_SIZE)
        throw std::invalid_argument("a header needs at least 536 bytes");
    RasterFileFields fields;
    fields.dataType = dataType;
    fields.width = width;
    fields.height = height;
    fields.scanlineOrientation = 0;
    fields.size = size;
    return BuildRasterHeader(fields, 0);
}

RasterHeader ToRasterHeader(const std::vector<uint8_t>& bytes)
{
    // The copy below takes a fixed number of bytes, so a shorter vector would be read past its
    // end.
    if (bytes.size() < HEADER_READ_SIZE)
        throw std::invalid_argument("a raster header needs 536 bytes");
    RasterHeader header;
    std::memcpy(header.bytes, bytes.data(), HEADER_READ_SIZE);
    return header;
}

HostTestGuard::HostTestGuard()
{
    // Clearing here too keeps settings left by earlier code out of this test.
    hostClearFaultPlan();
    hostEnableCallLog(false);
}

HostTestGuard::~HostTestGuard()
{
    hostClearFaultPlan();
    hostEnableCallLog(false);
}
