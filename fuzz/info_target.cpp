// fltInfo on arbitrary bytes. The file is opened through the kernel's open
// service and left at a position of the fuzzer's choosing, as a host may leave
// it. The answer is compared with a reading of the header written here from
// the format's rules, and the record must be filled exactly or not at all.
#include <cstdint>
#include <cstring>

#include "filter/abi/host_records.h"
#include "filter/abi/kernel_services.h"
#include "filter/abi/result_codes.h"
#include "fuzz/fuzz_support.h"

extern "C" int32_t IRAST_CALL fltInfo(void* request);

namespace info_fuzz {

constexpr size_t HEADER_BYTES = 536;
constexpr uint8_t UNTOUCHED = 0xA5;
constexpr uint32_t RECORD_BYTES = FILE_INFO_SIZE + 64;  // room past the fields, to see stray writes

uint16_t U16At(const uint8_t* p, size_t offset)
{
    return uint16_t(p[offset] | p[offset + 1] << 8);
}

uint32_t U32At(const uint8_t* p, size_t offset)
{
    return uint32_t(p[offset]) | uint32_t(p[offset + 1]) << 8 | uint32_t(p[offset + 2]) << 16 |
           uint32_t(p[offset + 3]) << 24;
}

// 9 or 24 for a header the filter handles, 0 otherwise.
int32_t HandledDataType(const uint8_t* h)
{
    uint16_t dataType = U16At(h, 4);
    bool handled = U16At(h, 0) == 0x0908 && (dataType == 9 || dataType == 24) && U16At(h, 6) == 0 &&
                   h[195] <= 1 && U16At(h, 212) == 0 && h[511] >= 1 && h[511] <= 3 &&
                   (uint32_t(U16At(h, 2)) + 2) % 256 == 0;
    return handled ? dataType : 0;
}

uint32_t ExpectedResolution(int16_t r)
{
    if (r == 0)
        return 126;
    if (r < 0)
        return uint32_t(-int32_t(r));
    return 25400u / uint32_t(r);
}

// Whatever does not fit 32 bits is reported as all ones.
uint32_t ExpectedImageSize(uint32_t width, uint32_t height)
{
    uint64_t rowBytes = (uint64_t(width) + 31) / 32 * 4;
    uint64_t size = rowBytes * height;
    if (uint64_t(width) + 31 > 0xFFFFFFFFu || size > 0xFFFFFFFFu)
        return 0xFFFFFFFFu;
    return uint32_t(size);
}

bool OnlyInWrittenFields(const uint8_t* record, const uint8_t* expected)
{
    return std::memcmp(record, expected, RECORD_BYTES) == 0;
}

void PutU32(uint8_t* record, uint32_t offset, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        record[offset + i] = uint8_t(value >> (8 * i));
}

const char* Check(const uint8_t* data, size_t size, int32_t handle, int32_t position)
{
    kernelSeek(handle, position, SEEK_FROM_START);

    uint8_t request[16];
    std::memset(request, 0, sizeof request);
    uint8_t record[RECORD_BYTES];
    std::memset(record, UNTOUCHED, sizeof record);
    PutU32(request, INFO_REQUEST_HANDLE, uint32_t(handle));
    PutU32(request, INFO_REQUEST_RECORD, uint32_t(uintptr_t(record)));

    int32_t result = fltInfo(request);

    uint8_t expected[RECORD_BYTES];
    std::memset(expected, UNTOUCHED, sizeof expected);
    if (size < HEADER_BYTES) {
        if (result != ERR_FILE_READ)
            return "a file shorter than the header read was not refused with ERR_FILE_READ";
        return OnlyInWrittenFields(record, expected) ? nullptr : "a refused file touched the record";
    }
    int32_t dataType = HandledDataType(data);
    if (dataType == 0) {
        if (result != ERR_FILE_FORMAT)
            return "an invalid header was not refused with ERR_FILE_FORMAT";
        return OnlyInWrittenFields(record, expected) ? nullptr : "a refused file touched the record";
    }
    if (result != RESULT_OK)
        return "a valid header was refused";

    uint32_t width = U32At(data, 184);
    uint32_t height = U32At(data, 188);
    uint32_t resolution = ExpectedResolution(int16_t(U16At(data, 192)));
    PutU32(expected, FILE_INFO_FORMAT, dataType == 9 ? 122 : 301);
    PutU32(expected, FILE_INFO_WIDTH, width);
    PutU32(expected, FILE_INFO_HEIGHT, height);
    PutU32(expected, FILE_INFO_BITS_PER_PIXEL, 1);
    PutU32(expected, FILE_INFO_IMAGE_SIZE, ExpectedImageSize(width, height));
    const char* name = dataType == 9 ? "Run Length" : "CCITT Groub 4";
    size_t length = std::strlen(name);
    for (size_t i = 0; i <= length; ++i) {
        expected[FILE_INFO_COMPRESSION + 2 * i] = uint8_t(name[i]);
        expected[FILE_INFO_COMPRESSION + 2 * i + 1] = 0;
    }
    PutU32(expected, FILE_INFO_FIELD_64, 1);
    PutU32(expected, FILE_INFO_FIELD_68, 0);
    PutU32(expected, FILE_INFO_RESOLUTION_74, resolution);
    PutU32(expected, FILE_INFO_RESOLUTION_78, resolution);
    if (!OnlyInWrittenFields(record, expected))
        return "the file information record differs from the header's description";
    if (kernelSeek(handle, 0, SEEK_FROM_CURRENT) != int32_t(HEADER_BYTES))
        return "a described file was not left just past the header read";
    return nullptr;
}

}  // namespace info_fuzz

const char* FuzzInfoTarget(const uint8_t* data, size_t size)
{
    MemoryFile file;
    if (!file.ok() || !file.Replace(data, size))
        return nullptr;  // no memory file: nothing was tested, nothing broken
    hostClearFaultPlan();
    int32_t handle = kernelOpen(file.path(), ACCESS_READ_ONLY, PERMISSION_READABLE);
    if (handle == -1)
        return "the kernel could not open the memory file";
    // The host may leave its handle anywhere; the query reads from the start.
    int32_t position = int32_t(size > 0 ? data[0] % 4 * (size / 3) : 0);
    const char* broken = info_fuzz::Check(data, size, handle, position);
    kernelClose(handle);
    if (broken)
        return broken;
    return CheckNothingHeld();
}
