// The run-length encoder: rows from the save row service become runs, written
// in blocks of RUN_BUFFER_BYTES and once more at the end.
#include "save/run_length_writer.h"

#include <bit>
#include <cstring>

#include "filter/kernel_services.h"
#include "filter/result_codes.h"
#include "format/run_length.h"
#include "save/save_request.h"

// Runs are stored as native 16-bit values and written as they stand; the file
// wants them little-endian.
static_assert(std::endian::native == std::endian::little, "runs are written in native byte order");

namespace {

constexpr int32_t SAVE_ROW_ONE = 1;

uint32_t LoadBigEndian32(const uint8_t* p)
{
    uint32_t word;
    std::memcpy(&word, p, sizeof word);
    return __builtin_bswap32(word);
}

// The first pixel at or after `pos` (below `width`) whose value is not the
// colour whose pixels XOR with `flip` (0x00 for colour 0, 0xFF for colour 1)
// to 0, or `width` when the rest of the row has that colour.
//
// This equals reading pixel after pixel through the mask table: XOR with flip
// turns pixels of the colour into 0 bits, so the first set bit, most
// significant first, is the first pixel of the other colour. The bits before
// `pos` in its byte are masked off; whole words and bytes that XOR to 0 hold
// no change and are passed at once. Only the (width + 7) div 8 bytes of the
// row are touched, and an answer at or beyond `width` (a set bit after the
// last pixel) becomes `width`, so bits after the last pixel change nothing.
inline uint32_t FindChange(const uint8_t* row, uint32_t pos, uint32_t width, uint32_t rowBytes,
                           uint32_t flip)
{
    uint32_t index = pos >> 3;
    uint32_t bits = (row[index] ^ flip) & (0xFFu >> (pos & 7));
    uint32_t change = width;
    if (bits != 0) {
        change = index * 8 + uint32_t(__builtin_clz(bits) - 24);
    } else {
        ++index;
        const uint32_t flipWord = flip * 0x01010101u;
        uint32_t word = 0;
        while (index + 4 <= rowBytes && (word = LoadBigEndian32(row + index) ^ flipWord) == 0)
            index += 4;
        if (word != 0) {
            change = index * 8 + uint32_t(__builtin_clz(word));
        } else {
            while (index < rowBytes && (bits = row[index] ^ flip) == 0)
                ++index;
            if (index < rowBytes)
                change = index * 8 + uint32_t(__builtin_clz(bits) - 24);
        }
    }
    return change < width ? change : width;
}

// Writes the full run buffer. Kept out of line: it runs once per 2048 runs.
[[gnu::noinline]] bool WriteFullBuffer(const SaveContext* context)
{
    return kernelWrite(context->fileHandle, context->runBuffer, int32_t(RUN_BUFFER_BYTES)) ==
           int32_t(RUN_BUFFER_BYTES);
}

// Puts one run into the buffer; when that fills it, writes it and starts again
// at entry 0. False when the write failed; the count then stays full.
inline bool StoreRun(const SaveContext* context, int32_t* count, uint32_t length)
{
    context->runBuffer[(*count)++] = uint16_t(length);
    if (*count < RUN_BUFFER_ENTRIES)
        return true;
    if (!WriteFullBuffer(context))
        return false;
    *count = 0;
    return true;
}

}  // namespace

int32_t EncodeRow(const void* request, SaveContext* context)
{
    const int32_t width = BitmapWidth(SaveSourceBitmap(request));
    const int32_t start = context->startColour;
    int32_t colour = start;
    int32_t count = context->runCount;
    bool written = true;

    if (width <= 0) {
        // A row without pixels is one empty run of the start colour; the row
        // buffer is not read.
        written = StoreRun(context, &count, 0);
        colour = start ^ 1;
    } else {
        const uint8_t* row = context->rowBuffer;
        const uint32_t pixels = uint32_t(width);
        const uint32_t rowBytes = (pixels + 7) / 8;
        uint32_t pos = 0;
        do {
            uint32_t next = FindChange(row, pos, pixels, rowBytes, colour ? 0xFFu : 0x00u);
            uint32_t length = next - pos;
            pos = next;
            colour ^= 1;
            // A stretch longer than one run holds goes as several runs of its
            // colour with empty runs of the other colour between them.
            while (written && length > MAX_RUN_LENGTH) {
                written = StoreRun(context, &count, MAX_RUN_LENGTH) && StoreRun(context, &count, 0);
                length -= MAX_RUN_LENGTH;
            }
            written = written && StoreRun(context, &count, length);
        } while (written && pos < pixels);
        // A row whose last stretch has the other colour ends with an empty run
        // of the start colour.
        if (written && colour == start)
            written = StoreRun(context, &count, 0);
    }

    context->runCount = count;
    context->currentColour = colour;
    return written ? RESULT_OK : ERR_FILE_WRITE;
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
    if (context->runCount != 0) {
        int32_t bytes = context->runCount * int32_t(sizeof(uint16_t));
        if (kernelWrite(context->fileHandle, context->runBuffer, bytes) != bytes)
            return ERR_FILE_WRITE;
    }
    return RESULT_OK;
}
