// The run-length data of a save: rows from the save row service go through
// the core's encoder, whose full run buffers are written in blocks of
// RUN_BUFFER_BYTES through the kernel, and once more at the end.
#include "filter/save/run_length_writer.h"

#include <cstdint>

#include "core/run_length/encoder.h"
#include "filter/abi/kernel_services.h"
#include "filter/abi/result_codes.h"
#include "filter/save/save_request.h"

namespace {

constexpr int32_t SAVE_ROW_ONE = 1;

bool WriteRuns(void* context, const uint8_t* bytes, uint32_t size)
{
    const int32_t handle = static_cast<const SaveContext*>(context)->fileHandle;
    return kernelWrite(handle, bytes, int32_t(size)) == int32_t(size);
}

// The core's encoder over the context's run buffer, as the context left it.
irast::RunEncoder EncoderOver(SaveContext* context, uint32_t width)
{
    irast::RunEncoder encoder;
    irast::StartRunEncoder(&encoder, context->runBuffer, RUN_BUFFER_ENTRIES, width,
                           uint32_t(context->startColour), irast::RunSink{context, WriteRuns});
    encoder.count = uint32_t(context->runCount);
    return encoder;
}

}  // namespace

int32_t EncodeRow(const void* request, SaveContext* context)
{
    const int32_t width = BitmapWidth(SaveSourceBitmap(request));
    // A row without pixels (or a negative width) is one empty run of the
    // start colour, and the row buffer is not read.
    irast::RunEncoder encoder = EncoderOver(context, width > 0 ? uint32_t(width) : 0);
    const irast::Status status = irast::EncodeRunRow(&encoder, context->rowBuffer);
    context->runCount = int32_t(encoder.count);
    return status == irast::Status::Ok ? RESULT_OK : ERR_FILE_WRITE;
}

int32_t WriteRunLengthData(const void* request, SaveContext* context)
{
    void* source = SaveSourceBitmap(request);
    SaveRowFn saveRow = SaveRowService(request);
    for (int32_t row = 0; row < BitmapHeight(source); ++row) {
        int32_t result = saveRow(source, context->convertedBitmap, context->rowBuffer, row, SAVE_ROW_ONE,
                                 SaveOption1(request), SaveOption2(request), SaveOption3(request),
                                 const_cast<uint8_t*>(context->palette));
        if (result < 1)
            return result;
        result = EncodeRow(request, context);
        if (result < 1)
            return result;
    }
    irast::RunEncoder encoder = EncoderOver(context, 0);
    const irast::Status status = irast::FinishRunEncoder(&encoder);
    context->runCount = int32_t(encoder.count);
    return status == irast::Status::Ok ? RESULT_OK : ERR_FILE_WRITE;
}
