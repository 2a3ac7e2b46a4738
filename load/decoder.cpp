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

// Sixteen bytes of pixels at a time: with SSE2 one unaligned 16-byte store.
typedef uint8_t Block16 __attribute__((vector_size(16)));
constexpr uint32_t BLOCK_BYTES = sizeof(Block16);
constexpr Block16 ON_BLOCK = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                              0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
constexpr Block16 OFF_BLOCK = {};

inline void StoreBlock(uint8_t* p, Block16 block)
{
    std::memcpy(p, &block, sizeof block);
}

// Middle bytes that a long on run fills without a loop: four blocks.
constexpr uint32_t FILL_REACH = 4 * BLOCK_BYTES;

// The 32 pixels of the row from pixel 32 * index on, pixel 32 * index in the
// top bit, built up in a register while runs fall inside them and stored when
// the position has moved on: most runs of a row end in the word they began in,
// and then touch no memory but the one word store. Between runs the row in
// memory holds every bit decoded before this word and only 0s after it; the
// word's own bytes there are whatever was stored last, and the word is stored
// before the row is handed on and before every return, so that the row buffer
// then holds exactly the bits decoded.
struct OpenWord {
    uint32_t index;
    uint32_t bits;
};

// Stores the open word's bytes that lie inside the row buffer; `InRoom`: the
// caller knows the whole word does.
template <bool InRoom = false>
inline void StoreOpenWord(uint8_t* row, uint32_t bytesPerLine, OpenWord word)
{
    const uint32_t at = word.index * 4;
    if (InRoom || at + 4 <= bytesPerLine) [[likely]] {
        const uint32_t bytes = __builtin_bswap32(word.bits);
        std::memcpy(row + at, &bytes, sizeof bytes);
        return;
    }
    for (uint32_t k = 0; at + k < bytesPerLine; ++k)
        row[at + k] = uint8_t(word.bits >> (24 - 8 * k));
}

// The open word of the given pixel position, from the row: its bytes past the
// position are 0, so they are the word's bits so far.
inline OpenWord LoadOpenWord(const uint8_t* row, uint32_t bytesPerLine, uint32_t position)
{
    OpenWord word = {position >> 5, 0};
    const uint32_t at = word.index * 4;
    for (uint32_t k = 0; k < 4 && at + k < bytesPerLine; ++k)
        word.bits |= uint32_t(row[at + k]) << (24 - 8 * k);
    return word;
}

// Sets the bytes from `from` up to (not including) `to`, a multiple of 4
// bytes, to all 1s: the whole words of a long on run, between its first and its
// last word, with the open word still to be stored over byte `to`. Away from
// the end of the row buffer the stores are the same whatever the length for up
// to FILL_REACH bytes, without a branch: four blocks at offsets clamped so that
// the last block ends at `to` when there are at least 16 bytes. Fewer bytes
// spill 1s past `to`, at most to from + 15; the open word is stored over the
// first four of them later, and a block of 0s from to + 4 resets the others,
// which lie past the position and so were 0. `InRoom`: the caller knows that
// to + 4 + 16 <= bytesPerLine.
template <bool InRoom = false>
inline void FillWords(uint8_t* row, uint32_t bytesPerLine, uint32_t from, uint32_t to)
{
    if (!InRoom && to + 4 + BLOCK_BYTES > bytesPerLine) [[unlikely]] {
        std::memset(row + from, 0xFF, to - from);
        return;
    }
    const uint32_t length = to - from;
    const uint32_t reach = length > BLOCK_BYTES ? length - BLOCK_BYTES : 0;
    uint8_t* const p = row + from;
    StoreBlock(p, ON_BLOCK);
    StoreBlock(p + (reach < 16 ? reach : 16), ON_BLOCK);
    StoreBlock(p + (reach < 32 ? reach : 32), ON_BLOCK);
    StoreBlock(p + (reach < 48 ? reach : 48), ON_BLOCK);
    if (length > FILL_REACH) [[unlikely]] {
        for (uint32_t at = FILL_REACH; at < reach; at += BLOCK_BYTES)
            StoreBlock(p + at, ON_BLOCK);
        StoreBlock(p + reach, ON_BLOCK);
    }
    StoreBlock(row + to + 4, OFF_BLOCK);
}

// Sets the bits of pixels start to end - 1 (start <= end <= width), as OR-ing
// the mask of each pixel in turn would; positions only grow within a row, so
// every bit past `start` is still 0 and whole words may be stored. `InRoom`:
// the caller knows that end is below RoomLimit, so that no store needs a test
// against the buffer's end.
template <bool InRoom = false>
[[gnu::always_inline]] inline void SetOnRun(uint8_t* row, uint32_t bytesPerLine, uint32_t start,
                                            uint32_t end, OpenWord* word)
{
    const uint32_t first = start >> 5;
    // When the position has left the open word, that word is complete and the
    // run opens a new one. The word is stored either way, without a branch
    // (which would go either way on thin lines); storing it twice is harmless.
    StoreOpenWord<InRoom>(row, bytesPerLine, *word);
    word->bits = first == word->index ? word->bits : 0u;
    word->index = first;
    const uint32_t last = end >> 5;  // the word of the first pixel after the run
    if (last == first) {
        word->bits |= (0xFFFFFFFFu >> (start & 31)) & ~(0xFFFFFFFFu >> (end & 31));
        return;
    }
    word->bits |= 0xFFFFFFFFu >> (start & 31);
    StoreOpenWord<InRoom>(row, bytesPerLine, *word);
    FillWords<InRoom>(row, bytesPerLine, first * 4 + 4, last * 4);
    word->index = last;
    word->bits = (end & 31) != 0 ? ~(0xFFFFFFFFu >> (end & 31)) : 0u;
}

// The end positions of on runs below which SetOnRun<true> may be used: its
// last word w then has 4 * w + 4 + 16 <= bytesPerLine. Never more than the
// width.
inline uint32_t RoomLimit(int32_t width, uint32_t bytesPerLine)
{
    const uint32_t words = bytesPerLine >= 4 + BLOCK_BYTES ? (bytesPerLine - 4 - BLOCK_BYTES) / 4 + 1 : 0;
    const uint32_t limit = words * 32;
    return limit < uint32_t(width) ? limit : uint32_t(width);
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

// The place within the row is held in locals for the chunk (the position and
// the open word) and stored back before every return and every delivery. Only
// the row callback can change the target bitmap, so its width is read once per
// chunk and again after every delivery, its height after every delivery.
//
// Runs are taken as pairs, an off run then an on run, so that the colour needs
// no test per value. Off runs only move the position: off pixels set no bit, so
// moving by n equals stepping through n pixels (and the fast skip), and the row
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
    int32_t colour = state->colourFlag;
    int32_t width = BitmapWidth(bitmap);
    if (!WidthFitsRow(width, bytesPerLine) || state->pixelPosition > width) {
        StorePlace(state, state->pixelPosition, colour, lineState);
        return ERR_FILE_FORMAT;
    }
    // Positions stay within 0 .. width, so adding a run to one cannot overflow.
    uint32_t position = uint32_t(state->pixelPosition);
    OpenWord word = LoadOpenWord(row, bytesPerLine, position);
    uint32_t roomLimit = RoomLimit(width, bytesPerLine);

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
                // Whole pairs whose on run ends before the row does, and far
                // enough from the buffer's end for unchecked stores, with one
                // test of the position for both: neither run can pass the width
                // and the off run cannot close the row. Anything else is left
                // to the value-by-value steps below.
                while (end - p >= 2 * RUN_VALUE_BYTES) {
                    const uint32_t start = position + ReadRunValue(p);
                    const uint32_t stop = start + ReadRunValue(p + RUN_VALUE_BYTES);
                    if (stop >= roomLimit)
                        break;
                    p += 2 * RUN_VALUE_BYTES;
                    SetOnRun<true>(row, bytesPerLine, start, stop, &word);
                    position = stop;
                }
                if (p == end)
                    goto chunkUsedUp;
                const uint32_t n = ReadRunValue(p);
                if (n > uint32_t(width) - position) {
                    StoreOpenWord(row, bytesPerLine, word);
                    StorePlace(state, int32_t(position), colour, lineState);
                    return ERR_FILE_FORMAT;
                }
                p += RUN_VALUE_BYTES;
                position += n;
                colour = COLOUR_OFF;
                if (position == uint32_t(width))
                    break;  // the off run that closes the row
            }
            if (p == end)
                goto chunkUsedUp;
            const uint32_t n = ReadRunValue(p);
            if (n > uint32_t(width) - position) {
                StoreOpenWord(row, bytesPerLine, word);
                StorePlace(state, int32_t(position), colour, lineState);
                return ERR_FILE_FORMAT;
            }
            p += RUN_VALUE_BYTES;
            SetOnRun(row, bytesPerLine, position, position + n, &word);
            position += n;
            colour = COLOUR_ON;
        }

        // The row is complete: set up for the next row, then deliver.
        lineState = rowStartLineState;
        colour = COLOUR_ON;
        StoreOpenWord(row, bytesPerLine, word);
        StorePlace(state, 0, colour, lineState);
        const int32_t delivered = DeliverRow(request, &state->rowsDelivered, row);
        if (delivered != RESULT_OK)
            return delivered == DECODE_MORE_DATA ? ERR_FILE_FORMAT : delivered;
        std::memset(row, 0, bytesPerLine);
        word = OpenWord{0, 0};
        // A callback that lowered the height below the rows already delivered
        // has also been given its last row.
        if (state->rowsDelivered >= BitmapHeight(bitmap))
            return RESULT_OK;
        width = BitmapWidth(bitmap);
        if (!WidthFitsRow(width, bytesPerLine))
            return ERR_FILE_FORMAT;
        position = 0;
        roomLimit = RoomLimit(width, bytesPerLine);
    }

chunkUsedUp:
    StoreOpenWord(row, bytesPerLine, word);
    StorePlace(state, int32_t(position), colour, lineState);
    return DECODE_MORE_DATA;
}
