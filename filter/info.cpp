// The information query: reads and validates the header of a file the host has
// opened and describes it in the host's file-information record.
#include <cstdint>

#include "filter/abi/conventions.h"
#include "filter/abi/host_records.h"
#include "filter/abi/kernel_services.h"
#include "filter/abi/record_fields.h"
#include "filter/abi/result_codes.h"
#include "filter/format/header.h"

namespace {

constexpr uint32_t IMAGE_SIZE_TOO_LARGE = 0xFFFFFFFF;

// Names as UTF-16 code units, terminating zero included.
constexpr uint16_t NAME_RUN_LENGTH[] = {'R', 'u', 'n', ' ', 'L', 'e', 'n', 'g', 't', 'h', 0};
constexpr uint16_t NAME_GROUP4[] = {'C', 'C', 'I', 'T', 'T', ' ', 'G', 'r', 'o', 'u', 'b', ' ', '4', 0};

// Rows padded to whole 32-bit units, times the rows. A size that cannot be held
// in 32 bits is reported as all ones rather than as a wrapped value.
uint32_t ImageSize(uint32_t width, uint32_t height)
{
    const uint32_t bitsPerPixel = 1;
    uint64_t rowBits = uint64_t(bitsPerPixel) * width;
    if (rowBits + 31 > 0xFFFFFFFFu)
        return IMAGE_SIZE_TOO_LARGE;
    uint64_t rowBytes = (rowBits + 31) / 32 * 4;
    uint64_t size = rowBytes * height;
    if (size > 0xFFFFFFFFu)
        return IMAGE_SIZE_TOO_LARGE;
    return uint32_t(size);
}

void WriteName(void* record, const uint16_t* name)
{
    uint8_t* p = static_cast<uint8_t*>(record) + FILE_INFO_COMPRESSION;
    for (;; ++name) {
        *p++ = uint8_t(*name);
        *p++ = uint8_t(*name >> 8);
        if (*name == 0)
            break;
    }
}

}  // namespace

extern "C" IRAST_EXPORT int32_t IRAST_CALL fltInfo(void* request)
{
    int32_t handle = ReadSignedField(request, INFO_REQUEST_HANDLE);
    void* record = ReadPointerField(request, INFO_REQUEST_RECORD);

    kernelSeek(handle, 0, SEEK_FROM_START);  // a failed seek shows in the read that follows
    RasterHeader header;
    if (kernelRead(handle, header.bytes, int32_t(HEADER_READ_SIZE)) != int32_t(HEADER_READ_SIZE))
        return ERR_FILE_READ;
    int32_t kind = CheckHeader(&header);
    if (kind <= 0)
        return kind;

    // The header is valid: from here on every field is written, none before.
    const irast::HeaderFields fields = irast::ReadHeaderFields(header.bytes);
    const uint32_t width = fields.width;
    const uint32_t height = fields.height;
    const bool runLength = fields.dataType == DATA_TYPE_RUN_LENGTH;
    const uint32_t resolution = irast::ResolutionDpi(fields.deviceResolution);

    WriteField(record, FILE_INFO_WIDTH, width);
    WriteField(record, FILE_INFO_HEIGHT, height);
    WriteField(record, FILE_INFO_BITS_PER_PIXEL, 1);
    WriteField(record, FILE_INFO_FIELD_68, 0);
    WriteField(record, FILE_INFO_FIELD_64, 1);
    WriteField(record, FILE_INFO_IMAGE_SIZE, ImageSize(width, height));
    WriteField(record, FILE_INFO_FORMAT, uint32_t(runLength ? FORMAT_RUN_LENGTH : FORMAT_GROUP4));
    WriteName(record, runLength ? NAME_RUN_LENGTH : NAME_GROUP4);
    WriteField(record, FILE_INFO_RESOLUTION_78, resolution);
    WriteField(record, FILE_INFO_RESOLUTION_74, resolution);
    return RESULT_OK;
}
