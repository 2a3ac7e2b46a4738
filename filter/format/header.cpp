// The core's header check and header block, in the host's result codes and
// through the kernel's write service.
#include "filter/format/header.h"

#include "filter/abi/kernel_services.h"
#include "filter/abi/result_codes.h"

int32_t CheckHeader(const RasterHeader* header)
{
    if (irast::CheckHeaderBytes(header->bytes) != irast::Status::Ok)
        return ERR_FILE_FORMAT;
    return irast::ReadHeaderFields(header->bytes).dataType == irast::DATA_TYPE_GROUP4 ? HEADER_KIND_GROUP4
                                                                                        : RESULT_OK;
}

uint32_t DataOffset(const RasterHeader* header)
{
    return irast::DataOffset(header->bytes);
}

int32_t WriteHeader(int32_t handle, int32_t dataType, int32_t width, int32_t height)
{
    irast::HeaderBlockFields fields;
    fields.dataType = uint16_t(dataType == DATA_TYPE_RUN_LENGTH ? DATA_TYPE_RUN_LENGTH : DATA_TYPE_GROUP4);
    fields.width = uint32_t(width);
    fields.height = uint32_t(height);
    // The host's save gives no resolution: the field stays 0.
    uint8_t block[HEADER_BLOCK_SIZE];
    irast::FormatHeaderBlock(block, fields);
    if (kernelWrite(handle, block, int32_t(HEADER_BLOCK_SIZE)) != int32_t(HEADER_BLOCK_SIZE))
        return ERR_FILE_WRITE;
    return RESULT_OK;
}
