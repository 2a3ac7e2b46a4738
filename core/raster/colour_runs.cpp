/*
 * Expands pairs of index and run into rows of 16-bit indices. DecodeColourRunRow reads a line
 * header where lines have one, then checks each run against the width before FillIndex stores it.
 * A row split over several calls needs the same row buffer each time, as position and wordsLeft
 * carry on from the last pair taken.
 */
#include "core/raster/colour_runs.h"

#include <cstring>

#include "core/header.h"

namespace irast {

namespace {

constexpr uint32_t LINE_HEADER_WORDS_COUNTED = 2;  // line number and the fourth word, after words to follow

void FillIndex(uint8_t* row, uint32_t from, uint32_t count, uint16_t index)
{
    // Stored with memcpy, as a byte buffer need not be aligned for 16-bit writes.
    for (uint32_t x = from; x < from + count; ++x)
        std::memcpy(row + 2 * size_t(x), &index, sizeof index);
}

}  // namespace

Status StartColourRunDecoder(ColourRunDecoder* decoder, uint32_t width, size_t rowBufferBytes, bool scannable)
{
    decoder->width = width;
    decoder->position = 0;
    decoder->wordsLeft = 0;
    decoder->scannable = scannable;
    decoder->inLine = false;
    return 2 * uint64_t(width) <= rowBufferBytes ? Status::Ok : Status::RowTooNarrow;
}

Status DecodeColourRunRow(ColourRunDecoder* d, const uint8_t* input, size_t length, size_t* used,
                          uint8_t* row)
{
    size_t at = 0;
    Status status;
    // inLine stays set across NeedInput, so a resumed line does not read its next pair as a
    // header.
    if (d->scannable && !d->inLine) {
        if (length < COLOUR_LINE_HEADER_BYTES) {
            *used = 0;
            return Status::NeedInput;
        }
        const uint32_t words = LoadLE16(input + 2);
        // The first test keeps the subtraction from wrapping. A count of 6 leaves 4 words, two
        // pairs; 5 is refused.
        if (words < LINE_HEADER_WORDS_COUNTED || (words - LINE_HEADER_WORDS_COUNTED) % 2 != 0) {
            *used = 0;
            return Status::LineLengthMismatch;
        }
        d->wordsLeft = words - LINE_HEADER_WORDS_COUNTED;
        d->inLine = true;
        at = COLOUR_LINE_HEADER_BYTES;
    }
    for (;;) {
        // Without line headers the width ends the row; with them the line's words do.
        const bool rowDone = d->scannable ? d->wordsLeft == 0 : d->position == d->width;
        if (rowDone) {
            if (d->position != d->width) {
                status = Status::LineLengthMismatch;
                break;
            }
            d->position = 0;
            d->inLine = false;
            *used = at;
            return Status::RowReady;
        }
        if (length - at < COLOUR_PAIR_BYTES) {
            status = Status::NeedInput;
            break;
        }
        const uint16_t index = LoadLE16(input + at);
        const uint32_t run = LoadLE16(input + at + 2);
        // A run of 0 passes, stores nothing and still uses up its pair.
        if (run > d->width - d->position) {
            status = Status::RunPastWidth;
            break;
        }
        FillIndex(row, d->position, run, index);
        d->position += run;
        // wordsLeft starts even and drops by two, so it meets 0 exactly; without headers it stays
        // 0.
        d->wordsLeft -= d->scannable ? 2 : 0;
        at += COLOUR_PAIR_BYTES;
    }
    *used = at;
    return status;
}

}  // namespace irast
