#include "tests/support/fsave.h"

#include <cstring>
#include <stdexcept>

#include "host/kernel/test_support.h"

std::vector<uint8_t> MakeHeaderBytes(uint16_t dataType, uint32_t width, uint32_t height, size_t size)
{
    if (size < HEADER_READ_SIZE)
        throw std::invalid_argument("a header needs at least 536 bytes");
    std::vector<uint8_t> bytes(size, 0);
    PutU16At(bytes, 0, 0x0908);
    PutU16At(bytes, 2, 510);
    PutU16At(bytes, 4, dataType);
    PutU32At(bytes, 184, width);
    PutU32At(bytes, 188, height);
    bytes[511] = 3;
    return bytes;
}

void PutU16At(std::vector<uint8_t>& bytes, size_t offset, uint16_t value)
{
    bytes.at(offset) = uint8_t(value);
    bytes.at(offset + 1) = uint8_t(value >> 8);
}

void PutU32At(std::vector<uint8_t>& bytes, size_t offset, uint32_t value)
{
    PutU16At(bytes, offset, uint16_t(value));
    PutU16At(bytes, offset + 2, uint16_t(value >> 16));
}

uint16_t GetU16At(const std::vector<uint8_t>& bytes, size_t offset)
{
    return uint16_t(bytes.at(offset) | bytes.at(offset + 1) << 8);
}

uint32_t GetU32At(const std::vector<uint8_t>& bytes, size_t offset)
{
    return uint32_t(GetU16At(bytes, offset)) | uint32_t(GetU16At(bytes, offset + 2)) << 16;
}

RasterHeader ToRasterHeader(const std::vector<uint8_t>& bytes)
{
    if (bytes.size() < HEADER_READ_SIZE)
        throw std::invalid_argument("a raster header needs 536 bytes");
    RasterHeader header;
    std::memcpy(header.bytes, bytes.data(), HEADER_READ_SIZE);
    return header;
}

HostTestGuard::HostTestGuard()
{
    hostClearFaultPlan();
    hostEnableCallLog(false);
}

HostTestGuard::~HostTestGuard()
{
    hostClearFaultPlan();
    hostEnableCallLog(false);
}
