// fltLoad: opens and validates the file, then loads it by its data type; the
// run-length branch reads the data area in chunks and feeds the decoder.
#include "filter/load/load_driver.h"

#include "filter/abi/host_records.h"
#include "filter/abi/kernel_services.h"
#include "filter/abi/record_fields.h"
#include "filter/abi/result_codes.h"
#include "filter/format/header.h"
#include "filter/load/decoder.h"
#include "filter/load/group4_loader.h"
#include "filter/load/load_request.h"

namespace {

constexpr int32_t CHUNK_SIZE = 2048;
constexpr int32_t ROW_ORDER_TOP_DOWN = 1;

// Pixel bit 0 shows white, 1 black.
constexpr int32_t LOAD_PALETTE_ENTRIES = 2;
constexpr uint8_t LOAD_PALETTE[LOAD_PALETTE_ENTRIES][4] = {{255, 255, 255, 0}, {0, 0, 0, 0}};

// Reads the data area chunk by chunk into the decoder until the last row has
// gone or something stops it. The data offset is even, so values never straddle
// two chunks, except after a read shorter than asked that ends in an odd byte:
// that byte is carried to the front of the chunk and completed by the next read.
int32_t DecodeChunks(DecodeState* state, int32_t file, uint8_t* chunk)
{
    int32_t carried = 0;
    for (;;) {
        const int32_t asked = CHUNK_SIZE - carried;
        const int32_t got = kernelRead(file, chunk + carried, asked);
        if (got == KERNEL_FILE_FAILED || got < 0 || got > asked)
            return ERR_FILE_READ;
        if (got == 0)
            return ERR_FILE_FORMAT;  // the data area ended before the last row
        const int32_t length = carried + got;
        const int32_t result = DecodeRuns(state, chunk, length);
        if (result == DECODE_MORE_DATA) {
            carried = length & 1;
            if (carried != 0)
                chunk[0] = chunk[length - 1];
            continue;
        }
        if (result < 0)
            return result;
        if (result == RESULT_OK)
            return RESULT_OK;
        return ERR_FILE_FORMAT;  // a row callback's stop of 0 or above
    }
}

int32_t LoadRunLength(const void* request, int32_t file, const RasterHeader* header,
                      DecodeState* state)
{
    int32_t result = InitDecoder(state, request, header);
    if (result < RESULT_OK) {
        kernelClose(file);
        return result;
    }
    void* bitmap = LoadTargetBitmap(request);
    kernelSetPalette(bitmap, LOAD_PALETTE, LOAD_PALETTE_ENTRIES);
    WriteField(bitmap, BITMAP_FIELD_34, 0);
    WriteField(bitmap, BITMAP_ROW_ORDER, ROW_ORDER_TOP_DOWN);

    // A bitmap without rows is complete before any data is read.
    if (BitmapHeight(bitmap) <= 0) {
        FreeDecoder(state);
        kernelClose(file);
        return RESULT_OK;
    }

    // Chunks read from anywhere but the data offset would turn header bytes
    // into runs, and could even give wrong rows as a success.
    if (kernelSeek(file, int32_t(DataOffset(header)), SEEK_FROM_START) != int32_t(DataOffset(header))) {
        kernelClose(file);
        FreeDecoder(state);
        return ERR_FILE_READ;
    }
    uint8_t* chunk = static_cast<uint8_t*>(kernelAlloc(CHUNK_SIZE));
    if (chunk == nullptr) {
        kernelClose(file);
        FreeDecoder(state);
        return ERR_NO_MEMORY;
    }
    result = DecodeChunks(state, file, chunk);
    kernelFree(chunk);
    FreeDecoder(state);
    kernelClose(file);
    return result;
}

}  // namespace

extern "C" IRAST_EXPORT int32_t IRAST_CALL fltLoad(void* request)
{
    const char* fileName = LoadFileName(request);
    if (fileName == nullptr)
        return ERR_NO_FILE_NAME;
    const int32_t file = kernelOpen(fileName, ACCESS_READ_ONLY, PERMISSION_READABLE);
    if (file == KERNEL_FILE_FAILED)
        return ERR_FILE_OPEN;

    RasterHeader header;
    if (kernelRead(file, header.bytes, int32_t(HEADER_READ_SIZE)) != int32_t(HEADER_READ_SIZE)) {
        kernelClose(file);
        return ERR_FILE_READ;
    }
    const int32_t kind = CheckHeader(&header);
    if (kind <= 0) {
        kernelClose(file);
        return ERR_FILE_FORMAT;
    }

    DecodeState state;
    if (kind == HEADER_KIND_GROUP4)
        return LoadGroup4(request, file, &header, &state);
    return LoadRunLength(request, file, &header, &state);
}
