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

inline void StoreWord(uint8_t* p, uint32_t value)
{
    std::memcpy(p, &value, sizeof value);
}

inline uint32_t LoadWord(const uint8_t* p)
{
    uint32_t value;
    std::memcpy(&value, p, sizeof value);
    return value;
}

// ORs 32 pixels into the four bytes at p; the top bit of `pixels` is the leftmost
// pixel, the most significant bit of p[0], whatever the machine's byte order.
inline void OrWindow(uint8_t* p, uint32_t pixels)
{
    const uint8_t bytes[4] = {uint8_t(pixels >> 24), uint8_t(pixels >> 16), uint8_t(pixels >> 8),
                              uint8_t(pixels)};
    uint32_t word;
    std::memcpy(&word, bytes, sizeof word);
    StoreWord(p, LoadWord(p) | word);
}

// The top `bits` bits of a window, for bits from 1 to 32.
inline uint32_t TopBits(uint32_t bits)
{
    return bits >= 32 ? 0xFFFFFFFFu : ~(0xFFFFFFFFu >> bits);
}

// Sets the bits of pixels start to start + count - 1 (count >= 1) of the row, as
// OR-ing the mask of each pixel in turn would. The run is laid over 32-bit
// windows from the byte that holds its first pixel: each window ORs exactly the
// run's pixels that it covers, so bits of other pixels are untouched, and the
// windows after the first may be stored whole since positions only grow within
// a row and every byte past the first is still 0. Windows stay inside the row
// buffer; where one would not fit, near its end, pixels are set one at a time.
inline void SetOnPixels(uint8_t* row, uint32_t start, uint32_t count, uint32_t bytesPerLine)
{
    uint32_t at = start >> 3;
    uint32_t bits = (start & 7) + count;  // pixels from the top bit of byte `at` to the run's end
    if (bytesPerLine >= 4 && at <= bytesPerLine - 4) {
        const uint32_t lastWindow = bytesPerLine - 4;
        const uint32_t head = 0xFFFFFFFFu >> (start & 7);
        if (bits <= 32) {
            OrWindow(row + at, head & TopBits(bits));
            return;
        }
        OrWindow(row + at, head);
        at += 4;
        bits -= 32;
        while (bits > 32 && at <= lastWindow) {
            StoreWord(row + at, 0xFFFFFFFFu);
            at += 4;
            bits -= 32;
        }
        if (bits <= 32 && at <= lastWindow) {
            OrWindow(row + at, TopBits(bits));
            return;
        }
        start = at * 8;
        count = bits;
    }
    for (uint32_t x = start; x < start + count; ++x)
        row[x >> 3] |= PIXEL_MASKS[x & 7];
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

// The place within the row is held in locals for the chunk (as the pixels of
// the row still to come) and stored back before every return and every
// delivery. Only the row callback can change the target bitmap, so its width is
// read once per chunk and again after every delivery, its height after every
// delivery.
//
// Runs are taken as pairs, an off run then an on run, so that the colour needs
// no test per value. Off runs only move the position: off pixels set no bit, so
// moving by n equals stepping through n pixels (and, for n >= 16, the fast
// skip), and the row writer's indexes are position div 8 and position mod 8
// whenever they are kept.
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
    int32_t colour = state->colourFlag;
    int32_t width = BitmapWidth(bitmap);
    if (!WidthFitsRow(width, bytesPerLine) || state->pixelPosition > width) {
        StorePlace(state, state->pixelPosition, colour, lineState);
        return ERR_FILE_FORMAT;
    }
    // Pixels of the row still to come; the position is width - remaining.
    uint32_t remaining = uint32_t(width - state->pixelPosition);

    for (;;) {
        // Line-header words: skipped whatever they hold.
        while (lineState != LINE_STATE_RUN) {
            if (p == end)
                goto chunkUsedUp;
            p += RUN_VALUE_BYTES;
            if (++lineState > LINE_STATE_HEADER_LAST)
                lineState = LINE_STATE_RUN;
        }
        // The runs of one row, as pairs of an off run and an on run.
        for (;;) {
            if (colour == COLOUR_ON) {
                if (p == end)
                    goto chunkUsedUp;
                const uint32_t n = ReadRunValue(p);
                if (n > remaining) {
                    StorePlace(state, int32_t(uint32_t(width) - remaining), colour, lineState);
                    return ERR_FILE_FORMAT;
                }
                p += RUN_VALUE_BYTES;
                remaining -= n;
                colour = COLOUR_OFF;
                if (remaining == 0)
                    break;  // the off run that closes the row
            }
            if (p == end)
                goto chunkUsedUp;
            const uint32_t n = ReadRunValue(p);
            if (n > remaining) {
                StorePlace(state, int32_t(uint32_t(width) - remaining), colour, lineState);
                return ERR_FILE_FORMAT;
            }
            p += RUN_VALUE_BYTES;
            if (n != 0)
                SetOnPixels(row, uint32_t(width) - remaining, n, bytesPerLine);
            remaining -= n;
            colour = COLOUR_ON;
        }

        // The row is complete: set up for the next row, then deliver.
        lineState = rowStartLineState;
        colour = COLOUR_ON;
        StorePlace(state, 0, colour, lineState);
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
        remaining = uint32_t(width);
    }

chunkUsedUp:
    StorePlace(state, int32_t(uint32_t(width) - remaining), colour, lineState);
    return DECODE_MORE_DATA;
}
