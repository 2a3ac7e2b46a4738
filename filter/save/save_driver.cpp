// fltSave: the header block, then run-length data from the filter's own
// encoder or Group 4 data from the fax codec library, bracketed by BeginSave
// and EndSave.
#include "filter/save/save_driver.h"

#include "filter/abi/conventions.h"
#include "filter/abi/host_records.h"
#include "filter/abi/kernel_services.h"
#include "filter/abi/record_fields.h"
#include "filter/abi/result_codes.h"
#include "filter/format/header.h"
#include "filter/save/run_length_writer.h"
#include "filter/save/save_request.h"

namespace {

constexpr int32_t ROW_ORDER_TOP_DOWN = 1;
// Read-write, create a missing file, and cut an existing one to length so that
// the saved file ends where its data ends.
constexpr int32_t ACCESS_SAVE = ACCESS_READ_WRITE | ACCESS_CREATE | ACCESS_TRUNCATE;
// A palette colour darker than this, as the mean of red, green and blue, opens
// every row: dark pixels are stored as the file's off runs.
constexpr uint32_t START_COLOUR_THRESHOLD = 127;
// Group 4 writer arguments 9 to 12, as the fax codec library expects them.
constexpr int32_t GROUP4_ARG9 = 0;
constexpr int32_t GROUP4_ARG10 = 9;
constexpr int32_t GROUP4_ARG11 = 0;
constexpr int32_t GROUP4_ARG12 = 0;

void* PointerFromValue(uint32_t value)
{
    return reinterpret_cast<void*>(uintptr_t(value));
}

void CallCleanup(const SaveContext* context, const void* request, PreparationValues* preparation)
{
    SaveCleanupService(request)(SaveSourceBitmap(request), &preparation->first, &preparation->third,
                                context->rowBuffer, &preparation->second);
}

// Bytes of the single block holding the run buffer and then the row buffer.
// The row buffer covers the wider of the source and the converted bitmap, so
// that neither the save row service nor the encoder can pass its end; it is at
// least 1 byte. 0 when the block does not fit 32 bits.
uint32_t BufferBlockSize(const void* source, const void* converted)
{
    int64_t width = BitmapWidth(source);
    if (converted) {
        int64_t convertedWidth = BitmapWidth(converted);
        if (convertedWidth > width)
            width = convertedWidth;
    }
    int64_t rowBytes = width > 0 ? (width + 7) / 8 : 1;
    int64_t size = int64_t(RUN_BUFFER_BYTES) + rowBytes;
    return size > int64_t(UINT32_MAX) ? 0 : uint32_t(size);
}

int32_t StartColour(const uint8_t* palette)
{
    const uint8_t* colour = palette + PALETTE_RECORD_FIRST_ENTRY;
    uint32_t sum = uint32_t(colour[0]) + colour[1] + colour[2];
    return sum / 3 < START_COLOUR_THRESHOLD ? 1 : 0;
}

int32_t WriteGroup4Data(const void* request, const SaveContext* context)
{
    return faxWriteGroup4(const_cast<void*>(request), context->fileHandle, SaveSourceBitmap(request),
                          SaveBitsPerPixel(request), FORMAT_RAW_GROUP4, SaveOption1(request),
                          SaveOption2(request), SaveOption3(request), GROUP4_ARG9, GROUP4_ARG10,
                          GROUP4_ARG11, GROUP4_ARG12);
}

}  // namespace

int32_t BeginSave(SaveContext* context, const void* request, PreparationValues* preparation)
{
    *context = SaveContext{};  // no buffers, run count and current colour 0
    context->fileHandle = KERNEL_FILE_FAILED;
    context->request = request;

    void* source = SaveSourceBitmap(request);
    if (BitmapRowOrder(source) != ROW_ORDER_TOP_DOWN)
        kernelSetRowOrder(0, source, BitmapFirstField(source), ROW_ORDER_TOP_DOWN);

    int32_t bitsPerPixel = SaveBitsPerPixel(request);
    if (bitsPerPixel > 1)
        return ERR_BITS_PER_PIXEL;

    int32_t prepared = SavePrepareService(request)(source, &preparation->first, bitsPerPixel,
                                                   &preparation->third, context->rowBuffer, 1,
                                                   SaveOption2(request), SaveOption3(request),
                                                   &preparation->second);
    if (prepared < 1) {
        CallCleanup(context, request, preparation);
        return prepared;
    }
    context->convertedBitmap = PointerFromValue(preparation->first);
    context->palette = static_cast<const uint8_t*>(PointerFromValue(preparation->second));

    context->fileHandle = kernelOpen(SaveFileName(request), ACCESS_SAVE, PERMISSION_WRITABLE);
    if (context->fileHandle == KERNEL_FILE_FAILED) {
        CallCleanup(context, request, preparation);
        return ERR_FILE_CREATE;
    }

    // One allocation for both buffers keeps a single failure exit.
    uint32_t blockSize = BufferBlockSize(source, context->convertedBitmap);
    uint8_t* block = blockSize ? static_cast<uint8_t*>(kernelAlloc(blockSize)) : nullptr;
    if (!block) {
        CallCleanup(context, request, preparation);
        kernelClose(context->fileHandle);
        return ERR_NO_MEMORY;
    }
    context->runBuffer = reinterpret_cast<uint16_t*>(block);
    context->rowBuffer = block + RUN_BUFFER_BYTES;

    context->startColour = StartColour(context->palette);
    return RESULT_OK;
}

void EndSave(SaveContext* context, const void* request, PreparationValues* preparation)
{
    CallCleanup(context, request, preparation);
    kernelClose(context->fileHandle);
    if (context->runBuffer) {
        kernelFree(context->runBuffer);  // the row buffer lives in the same block
        context->runBuffer = nullptr;
        context->rowBuffer = nullptr;
    }
}

extern "C" IRAST_EXPORT int32_t IRAST_CALL fltSave(void* request)
{
    SaveContext context;
    // One set of values for the whole save, so that the cleanup of EndSave
    // releases what the preparation made.
    PreparationValues preparation = {0, 0, SaveOption1(request)};

    int32_t result = BeginSave(&context, request, &preparation);
    if (result < 1)
        return result;

    bool runLength = SaveFormatCode(request) == FORMAT_RUN_LENGTH;
    context.dataType = runLength ? DATA_TYPE_RUN_LENGTH : DATA_TYPE_GROUP4;

    result = WriteHeader(context.fileHandle, context.dataType, BitmapWidth(context.convertedBitmap),
                         BitmapHeight(context.convertedBitmap));
    if (result >= 1)
        result = runLength ? WriteRunLengthData(request, &context) : WriteGroup4Data(request, &context);

    EndSave(&context, request, &preparation);
    return result < 1 ? result : RESULT_OK;
}
