#include "load/decoder.h"

#include <cstring>

#include "filter/kernel_services.h"
#include "filter/result_codes.h"
#include "format/run_length.h"
#include "load/load_request.h"
#include "load/row_delivery.h"

namespace {

// The decoder writes only pixels 0 to width - 1, so a row buffer that holds them
// all is what keeps every write inside it.
bool WidthFitsRow(int32_t width, uint32_t bytesPerLine)
{
    return width >= 0 && RowBytesForWidth(width) <= bytesPerLine;
}

// Sets the bits of pixels start to start + count - 1 (count >= 1). Equal to
// OR-ing the mask of each pixel in turn: the first and last bytes take a mask of
// their pixels, the bytes between are wholly inside the run. Positions only grow
// within a row, so those middle bytes are still 0 and may simply be stored.
inline void SetOnPixels(uint8_t* row, uint32_t start, uint32_t count)
{
    const uint32_t lastPixel = start + count - 1;
    const uint32_t first = start >> 3;
    const uint32_t last = lastPixel >> 3;
    const uint8_t head = uint8_t(0xFFu >> (start & 7));
    const uint8_t tail = uint8_t(0xFFu << (7 - (lastPixel & 7)));
    if (first == last) {
        row[first] |= head & tail;
        return;
    }
    row[first] |= head;
    uint32_t middle = last - first - 1;
    uint8_t* p = row + first + 1;
    if (middle <= 8) {
        while (middle--)
            *p++ = 0xFF;
    } else {
        std::memset(p, 0xFF, middle);
    }
    row[last] |= tail;
}

// Keeps the place reached in the state; the row writer's indexes follow from
// the pixel position.
inline void StorePlace(DecodeState* state, int32_t position, int32_t colour, int32_t lineState)
{
    state->pixelPosition = position;
    state->colourFlag = colour;
    state->lineState = lineState;
    state->rowWriter->byteIndex = uint32_t(position) >> 3;
    state->rowWriter->bitIndex = uint8_t(position & 7);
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
    writer->byteIndex = 0;
    writer->bitIndex = 0;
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
    state->scannable = header->bytes[HEADER_OFFSET_SCANNABLE] != 0 ? 1 : 0;
    state->lineState = LINE_STATE_HEADER_FIRST;
    state->colourFlag = COLOUR_ON;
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

// The place within the row is held in locals for the chunk and stored back
// before every return and every delivery. Only the row callback can change the
// target bitmap, so its width is read once per chunk and again after every
// delivery, its height after every delivery.
//
// Off runs only move the position: off pixels set no bit, so moving by n equals
// stepping through n pixels (and, for n >= 16, the fast skip), and the row
// writer's indexes are position div 8 and position mod 8 whenever they are kept.
int32_t DecodeRuns(DecodeState* state, const uint8_t* chunk, int32_t length)
{
    const void* request = state->request;
    const void* bitmap = LoadTargetBitmap(request);
    uint8_t* const row = state->rowWriter->rowBuffer;
    const uint32_t bytesPerLine = state->bytesPerLine;
    const int32_t scannable = state->scannable;
    const int32_t rowStartLineState = scannable ? LINE_STATE_HEADER_FIRST : LINE_STATE_RUN;

    // Whole values only: a trailing odd byte is never read.
    const uint8_t* p = chunk;
    const uint8_t* const end = chunk + (length > 0 ? (uint32_t(length) & ~1u) : 0u);

    int32_t lineState = scannable ? state->lineState : LINE_STATE_RUN;
    int32_t position = state->pixelPosition;
    int32_t colour = state->colourFlag;
    int32_t width = BitmapWidth(bitmap);
    if (!WidthFitsRow(width, bytesPerLine)) {
        StorePlace(state, position, colour, lineState);
        return ERR_FILE_FORMAT;
    }

    while (p != end) {
        if (lineState != LINE_STATE_RUN) {
            // A line-header word: skipped whatever it holds.
            p += RUN_VALUE_BYTES;
            if (++lineState > LINE_STATE_HEADER_LAST)
                lineState = LINE_STATE_RUN;
            continue;
        }
        const int32_t n = ReadRunValue(p);
        p += RUN_VALUE_BYTES;
        colour ^= 1;
        if (int64_t(position) + n > width) {
            StorePlace(state, position, colour ^ 1, lineState);
            return ERR_FILE_FORMAT;
        }
        if (colour == COLOUR_ON) {
            // An on run never closes a row.
            if (n != 0)
                SetOnPixels(row, uint32_t(position), uint32_t(n));
            position += n;
            continue;
        }
        position += n;
        if (position != width)
            continue;

        // The off run that closes the row: set up for the next row, then deliver.
        lineState = rowStartLineState;
        position = 0;
        colour = COLOUR_ON;
        StorePlace(state, position, colour, lineState);
        const int32_t delivered = DeliverRow(request, &state->rowsDelivered, row);
        if (delivered != RESULT_OK)
            return delivered == DECODE_MORE_DATA ? ERR_FILE_FORMAT : delivered;
        std::memset(row, 0, bytesPerLine);
        // A callback that lowered the height below the rows already delivered
        // has also been given its last row.
        if (state->rowsDelivered >= BitmapHeight(bitmap))
            return RESULT_OK;
        width = BitmapWidth(bitmap);
        if (!WidthFitsRow(width, bytesPerLine))
            return ERR_FILE_FORMAT;
    }
    StorePlace(state, position, colour, lineState);
    return DECODE_MORE_DATA;
}
