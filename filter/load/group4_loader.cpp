#include "filter/load/group4_loader.h"

#include <cstdint>

#include "filter/abi/host_records.h"
#include "filter/abi/kernel_services.h"
#include "filter/abi/record_fields.h"
#include "filter/abi/result_codes.h"
#include "filter/load/load_request.h"
#include "filter/load/row_delivery.h"

namespace {

// Values the host's decompress service and raw-data record expect as they are.
constexpr int32_t DECOMPRESS_ARG4 = 1;
constexpr int32_t DECOMPRESS_ARG5 = 0;
constexpr int32_t DECOMPRESS_ARG7 = 0;
constexpr int32_t DECOMPRESS_ARG8 = 0;
constexpr uint32_t RAW_BITS_PER_PIXEL = 1;
constexpr uint32_t RAW_FIELD_1C_VALUE = 0;
constexpr uint32_t RAW_FIELD_20_VALUE = 9;

// An allocation of 0 bytes may come back null and be taken for a shortage.
inline uint32_t AllocationSize(uint32_t size)
{
    return size != 0 ? size : 1;
}

}  // namespace

int32_t IRAST_CALL RawInfoCallback(uint32_t ignored, void* rawInfo, void* bitmap)
{
    (void)ignored;
    WriteField(rawInfo, RAW_INFO_FORMAT, uint32_t(FORMAT_RAW_GROUP4));
    WriteField(rawInfo, RAW_INFO_WIDTH, ReadField(bitmap, BITMAP_WIDTH));
    WriteField(rawInfo, RAW_INFO_HEIGHT, ReadField(bitmap, BITMAP_HEIGHT));
    WriteField(rawInfo, RAW_INFO_BITS_PER_PIXEL, RAW_BITS_PER_PIXEL);
    WriteField(rawInfo, RAW_INFO_FIELD_1C, RAW_FIELD_1C_VALUE);
    WriteField(rawInfo, RAW_INFO_FIELD_20, RAW_FIELD_20_VALUE);
    return RESULT_OK;
}

int32_t DeliverBitmapRows(DecodeState* state, uint8_t* rowBuffer, uint32_t rowBytes)
{
    void* bitmap = LoadTargetBitmap(state->request);
    kernelBeginRowAccess(bitmap);
    for (int32_t row = 0; row < BitmapHeight(bitmap); ++row) {
        // Never more than the row buffer holds, nor more than the bitmap's rows
        // hold, should a callback have changed the bitmap since the allocation.
        uint32_t count = BitmapBytesPerLine(bitmap);
        if (count > rowBytes)
            count = rowBytes;
        const int32_t got = kernelGetRow(bitmap, rowBuffer, row, int32_t(count));
        if (got < 1) {
            kernelEndRowAccess(bitmap);
            return got;
        }
        const int32_t delivered = DeliverRow(state->request, &state->rowsDelivered, rowBuffer);
        if (delivered != RESULT_OK) {
            kernelEndRowAccess(bitmap);
            return delivered;
        }
    }
    kernelEndRowAccess(bitmap);
    return RESULT_OK;
}

int32_t LoadGroup4(const void* request, int32_t fileHandle, const RasterHeader* header,
                   DecodeState* state)
{
    *state = DecodeState{};
    state->request = request;

    // The data area runs from the data offset to the end of the file. An empty
    // or negative size (a file that ends at or before the data offset, or a
    // failed seek) holds no image.
    const uint32_t dataOffset = DataOffset(header);
    const int32_t fileLength = kernelSeek(fileHandle, 0, SEEK_FROM_END);
    const int64_t dataSize = int64_t(fileLength) - int64_t(dataOffset);
    if (fileLength < 0 || dataSize <= 0 || dataSize > INT32_MAX) {
        kernelClose(fileHandle);
        return ERR_FILE_FORMAT;
    }
    const int32_t size = int32_t(dataSize);

    void* data = kernelAlloc(uint32_t(size));
    if (data == nullptr) {
        kernelClose(fileHandle);
        return ERR_NO_MEMORY;
    }
    kernelSeek(fileHandle, int32_t(dataOffset), SEEK_FROM_START);
    const int32_t got = kernelRead(fileHandle, data, size);
    if (got != size) {
        kernelFree(data);
        kernelClose(fileHandle);
        return ERR_FILE_READ;
    }

    void* bitmap = LoadTargetBitmap(request);
    LoadRegistrationService(request)(RawInfoCallback, bitmap);
    int32_t result = LoadDecompressService(request)(data, bitmap, BitmapFirstField(bitmap),
                                                    DECOMPRESS_ARG4, DECOMPRESS_ARG5, got,
                                                    DECOMPRESS_ARG7, DECOMPRESS_ARG8);
    kernelFree(data);
    if (result != RESULT_OK) {
        kernelClose(fileHandle);
        return result;
    }

    const uint32_t rowBytes = BitmapBytesPerLine(bitmap);
    uint8_t* rowBuffer = static_cast<uint8_t*>(kernelAlloc(AllocationSize(rowBytes)));
    if (rowBuffer == nullptr) {
        kernelClose(fileHandle);
        return ERR_NO_MEMORY;
    }
    result = DeliverBitmapRows(state, rowBuffer, rowBytes);
    kernelFree(rowBuffer);
    kernelClose(fileHandle);
    return result;
}
