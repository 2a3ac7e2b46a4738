#include "filter/load/decoder.h"

#include <cstring>

#include "core/run_length/decoder.h"
#include "core/run_length/format.h"
#include "filter/abi/kernel_services.h"
#include "filter/abi/result_codes.h"
#include "filter/load/load_request.h"
#include "filter/load/row_delivery.h"

namespace {

// The decoder writes only pixels 0 to width - 1, so a row buffer that holds them
// all is what keeps every write inside it.
bool WidthFitsRow(int32_t width, uint32_t bytesPerLine)
{
    return width >= 0 && irast::RowBytesForWidth(uint32_t(width)) <= bytesPerLine;
}

// Keeps the place reached in the state, for the next chunk.
void StorePlace(DecodeState* state, const irast::RunDecoder& decoder)
{
    state->pixelPosition = int32_t(decoder.position);
    state->colourFlag = decoder.colour;
    state->lineState = decoder.lineState;
}

}  // namespace

RowWriter* NewRowWriter(uint32_t size)
{
    RowWriter* writer = static_cast<RowWriter*>(kernelAlloc(sizeof(RowWriter)));
    if (writer == nullptr)
        return nullptr;
    writer->rowBuffer = nullptr;
    // A row of width 0 needs no byte, but an allocation of 0 bytes may come back
    // null and be taken for a shortage; one byte is never delivered beyond size.
    uint8_t* buffer = static_cast<uint8_t*>(kernelAlloc(size != 0 ? size : 1));
    if (buffer == nullptr) {
        kernelFree(writer);
        return nullptr;
    }
    std::memset(buffer, 0, size);
    writer->rowBuffer = buffer;
    return writer;
}

int32_t FreeRowWriter(RowWriter* writer)
{
    if (writer == nullptr)
        return RESULT_OK;
    if (writer->rowBuffer != nullptr) {
        kernelFree(writer->rowBuffer);
        writer->rowBuffer = nullptr;
    }
    kernelFree(writer);
    return RESULT_OK;
}

int32_t InitDecoder(DecodeState* state, const void* request, const RasterHeader* header)
{
    const void* bitmap = LoadTargetBitmap(request);
    state->request = request;
    state->rowWriter = nullptr;
    state->pixelPosition = 0;
    state->rowsDelivered = 0;
    state->bytesPerLine = BitmapBytesPerLine(bitmap);
    state->scannable = header->bytes[irast::HEADER_OFFSET_SCANNABLE] != 0 ? 1 : 0;
    state->lineState = irast::LINE_STATE_HEADER_FIRST;
    state->colourFlag = irast::COLOUR_ON;
    if (!WidthFitsRow(BitmapWidth(bitmap), state->bytesPerLine))
        return ERR_FILE_FORMAT;
    state->rowWriter = NewRowWriter(state->bytesPerLine);
    if (state->rowWriter == nullptr)
        return ERR_NO_MEMORY;
    return RESULT_OK;
}

int32_t FreeDecoder(DecodeState* state)
{
    const int32_t result = FreeRowWriter(state->rowWriter);
    state->rowWriter = nullptr;
    return result;
}

// The core decodes; this adapter keeps the place in the host-facing state,
// delivers each finished row through the host's callback, and reads the
// target bitmap again after every delivery, since only the row callback can
// change it: its width for the next row, its height to know whether the load
// is complete.
int32_t DecodeRuns(DecodeState* state, const uint8_t* chunk, int32_t length)
{
    const void* request = state->request;
    const void* bitmap = LoadTargetBitmap(request);
    uint8_t* const row = state->rowWriter->rowBuffer;
    const uint32_t bytesPerLine = state->bytesPerLine;

    int32_t width = BitmapWidth(bitmap);
    irast::RunDecoder decoder;
    decoder.width = uint32_t(width);
    decoder.rowBytes = bytesPerLine;
    decoder.position = uint32_t(state->pixelPosition);
    decoder.scannable = state->scannable != 0;
    decoder.lineState = decoder.scannable ? state->lineState : irast::LINE_STATE_RUN;
    decoder.colour = state->colourFlag;
    if (!WidthFitsRow(width, bytesPerLine) || state->pixelPosition > width) {
        StorePlace(state, decoder);
        return ERR_FILE_FORMAT;
    }

    const size_t available = length > 0 ? size_t(length) : 0;
    size_t at = 0;
    for (;;) {
        size_t used = 0;
        const irast::Status status = irast::DecodeRunRow(&decoder, chunk + at, available - at, &used, row);
        at += used;
        StorePlace(state, decoder);
        if (status == irast::Status::NeedInput)
            return DECODE_MORE_DATA;
        if (status != irast::Status::RowReady)
            return ERR_FILE_FORMAT;  // a run past the width
        const int32_t delivered = DeliverRow(request, &state->rowsDelivered, row);
        if (delivered != RESULT_OK)
            return delivered == DECODE_MORE_DATA ? ERR_FILE_FORMAT : delivered;
        // A callback that lowered the height below the rows already delivered
        // has also been given its last row.
        if (state->rowsDelivered >= BitmapHeight(bitmap))
            return RESULT_OK;
        width = BitmapWidth(bitmap);
        if (!WidthFitsRow(width, bytesPerLine))
            return ERR_FILE_FORMAT;
        decoder.width = uint32_t(width);
        // The decoder sets the width's bytes of the next row itself; the
        // line's bytes past them (a few, or more where the callback narrowed
        // the bitmap) are delivered as 0s.
        const uint32_t widthBytes = irast::RowBytesForWidth(decoder.width);
        std::memset(row + widthBytes, 0, bytesPerLine - widthBytes);
    }
}
