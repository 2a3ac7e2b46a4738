#include "core/run_length/decoder.h"

#include <bit>
#include <cstdint>
#include <cstring>

#include "core/header.h"
#include "core/run_length/format.h"

namespace irast {

namespace {

// Sixteen bytes of pixels at a time: one unaligned 16-byte store where the
// machine has one (SSE2, NEON), plain byte stores in the portable build.
#if defined(IRAST_CORE_PORTABLE)
struct Block16 {
    uint8_t bytes[16];
};
constexpr Block16 ON_BLOCK = {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                               0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}};
constexpr Block16 OFF_BLOCK = {};
#else
typedef uint8_t Block16 __attribute__((vector_size(16)));
constexpr Block16 ON_BLOCK = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                              0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
constexpr Block16 OFF_BLOCK = {};
#endif
constexpr uint32_t BLOCK_BYTES = 16;

inline void StoreBlock(uint8_t* p, const Block16& block)
{
    std::memcpy(p, &block, BLOCK_BYTES);
}

// Middle bytes that a long on run fills without a loop: eight blocks, 1024
// pixels. The runs of a dense map spread over this whole range, and a test of
// the length inside it would go either way from run to run; eight stores cost
// less than that test's misses.
constexpr uint32_t FILL_REACH = 8 * BLOCK_BYTES;

// Four bytes with the word's top bit in the first byte's top bit, whatever the
// machine's byte order.
inline void StoreBigEndian32(uint8_t* p, uint32_t value)
{
    if constexpr (std::endian::native == std::endian::little)
        value = __builtin_bswap32(value);
    std::memcpy(p, &value, sizeof value);
}

// The 32 pixels of the row from pixel 32 * index on, pixel 32 * index in the
// top bit, built up in a register while runs fall inside them and stored when
// the position has moved on: most runs of a row end in the word they began in,
// and then touch no memory but the one word store. Between runs the row in
// memory holds every bit decoded before this word and only 0s after it; the
// word's own bytes there are whatever was stored last, and the word is stored
// before every return, so that the row buffer then holds exactly the bits
// decoded.
struct OpenWord {
    uint32_t index;
    uint32_t bits;
};

// Stores the open word's bytes that lie inside the row; `InRoom`: the caller
// knows the whole word does.
template <bool InRoom = false>
inline void StoreOpenWord(uint8_t* row, uint32_t rowBytes, OpenWord word)
{
    const uint32_t at = word.index * 4;
    if (InRoom || at + 4 <= rowBytes) [[likely]] {
        StoreBigEndian32(row + at, word.bits);
        return;
    }
    for (uint32_t k = 0; at + k < rowBytes; ++k)
        row[at + k] = uint8_t(word.bits >> (24 - 8 * k));
}

// The open word of the given pixel position, from the row: its bytes past the
// position are 0, so they are the word's bits so far.
inline OpenWord LoadOpenWord(const uint8_t* row, uint32_t rowBytes, uint32_t position)
{
    OpenWord word = {position >> 5, 0};
    const uint32_t at = word.index * 4;
    for (uint32_t k = 0; k < 4 && at + k < rowBytes; ++k)
        word.bits |= uint32_t(row[at + k]) << (24 - 8 * k);
    return word;
}

// Sets the bytes from `from` up to (not including) `to`, a multiple of 4
// bytes, to all 1s: the whole words of a long on run, between its first and its
// last word, with the open word still to be stored over byte `to`. Away from
// the end of the row the stores are the same whatever the length for up to
// FILL_REACH bytes, without a branch: eight blocks at offsets clamped so that
// the last block ends at `to` when there are at least 16 bytes. Fewer bytes
// spill 1s past `to`, at most to from + 15; the open word is stored over the
// first four of them later, and a block of 0s from to + 4 resets the others,
// which lie past the position and so were 0. `InRoom`: the caller knows that
// to + 4 + 16 <= rowBytes.
template <bool InRoom = false>
inline void FillWords(uint8_t* row, uint32_t rowBytes, uint32_t from, uint32_t to)
{
    if (!InRoom && to + 4 + BLOCK_BYTES > rowBytes) [[unlikely]] {
        std::memset(row + from, 0xFF, to - from);
        return;
    }
    const uint32_t length = to - from;
    const uint32_t reach = length > BLOCK_BYTES ? length - BLOCK_BYTES : 0;
    uint8_t* const p = row + from;
    StoreBlock(p, ON_BLOCK);
    for (uint32_t k = 1; k < FILL_REACH / BLOCK_BYTES; ++k)
        StoreBlock(p + (reach < k * BLOCK_BYTES ? reach : k * BLOCK_BYTES), ON_BLOCK);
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
// against the row's end.
template <bool InRoom = false>
[[gnu::always_inline]] inline void SetOnRun(uint8_t* row, uint32_t rowBytes, uint32_t start, uint32_t end,
                                            OpenWord* word)
{
    const uint32_t first = start >> 5;
    const uint32_t last = end >> 5;  // the word of the first pixel after the run
    // When the position has left the open word, that word is complete and the
    // run opens a new one. The word is stored either way, without a branch
    // (which would go either way on thin lines); storing it twice is harmless.
    StoreOpenWord<InRoom>(row, rowBytes, *word);
    word->bits = first == word->index ? word->bits : 0u;
    word->index = first;
    word->bits |= 0xFFFFFFFFu >> (start & 31);
    // The one branch: whether the run covers a whole word. Thin lines and
    // dithers (most runs) never do, the long runs of maps nearly always.
    if (last - first >= 2) [[unlikely]] {
        StoreOpenWord<InRoom>(row, rowBytes, *word);
        FillWords<InRoom>(row, rowBytes, first * 4 + 4, last * 4);
        word->index = last;
        word->bits = ~(0xFFFFFFFFu >> (end & 31));  // 0 when the run ends on a word's edge
        return;
    }
    // The run ends in its first word or in the next one. Storing the first
    // word (its bits from `start` on all set) is what the move to the next
    // word needs and harmless otherwise; then the open word keeps its bits
    // before `end` (all of them when it is the next word, whose bits before
    // `end` all belong to the run) and none from `end` on.
    StoreOpenWord<InRoom>(row, rowBytes, *word);
    word->bits = (last == first ? word->bits : 0xFFFFFFFFu) & ~(0xFFFFFFFFu >> (end & 31));
    word->index = last;
}

// The end positions of on runs below which SetOnRun<true> may be used: its
// last word w then has 4 * w + 4 + 16 <= rowBytes. Never more than the width.
// The pair loop adds two runs to a position before it compares with this
// limit; for widths so close to 2^32 that the sum could wrap, the limit is 0
// and every run takes the checked steps.
inline uint32_t RoomLimit(uint32_t width, uint32_t rowBytes)
{
    if (width > UINT32_MAX - 2 * MAX_RUN_LENGTH)
        return 0;
    const uint64_t words = rowBytes >= 4 + BLOCK_BYTES ? (rowBytes - 4 - BLOCK_BYTES) / 4 + 1 : 0;
    const uint64_t limit = words * 32;
    return limit < width ? uint32_t(limit) : width;
}

// The row's bytes that the decoder may write: those of the width, which may be
// fewer than the caller's buffer holds.
inline uint32_t WritableBytes(const RunDecoder* decoder)
{
    return RowBytesForWidth(decoder->width);
}

}  // namespace

Status StartRunDecoder(RunDecoder* decoder, uint32_t width, uint32_t rowBytes, bool scannable)
{
    decoder->width = width;
    decoder->rowBytes = rowBytes;
    decoder->position = 0;
    decoder->scannable = scannable;
    decoder->lineState = scannable ? LINE_STATE_HEADER_FIRST : LINE_STATE_RUN;
    decoder->colour = COLOUR_ON;
    return RowBytesForWidth(width) <= rowBytes ? Status::Ok : Status::RowTooNarrow;
}

// The place within the row is held in locals (the position and the open word)
// and stored back before every return.
//
// Runs are taken as pairs, an off run then an on run, so that the colour needs
// no test per value. Off runs only move the position: off pixels set no bit,
// so moving by n equals stepping through n pixels.
Status DecodeRunRow(RunDecoder* decoder, const uint8_t* input, size_t length, size_t* used, uint8_t* row)
{
    const uint32_t width = decoder->width;
    *used = 0;
    if (RowBytesForWidth(width) > decoder->rowBytes || decoder->position > width)
        return Status::RowTooNarrow;
    const uint32_t rowBytes = WritableBytes(decoder);
    const bool scannable = decoder->scannable;

    // Whole values only: a trailing odd byte is never read.
    const uint8_t* p = input;
    const uint8_t* const end = input + (length & ~size_t(1));

    int32_t lineState = scannable ? decoder->lineState : LINE_STATE_RUN;
    int32_t colour = decoder->colour;
    // Positions stay within 0 .. width, and a checked run is at most
    // width - position, so no sum passes the width.
    uint32_t position = decoder->position;
    OpenWord word = LoadOpenWord(row, rowBytes, position);
    const uint32_t roomLimit = RoomLimit(width, rowBytes);
    Status status;

    // Line-header words: skipped whatever they hold.
    while (lineState != LINE_STATE_RUN) {
        if (p == end) {
            status = Status::NeedInput;
            goto stop;
        }
        p += RUN_VALUE_BYTES;
        if (++lineState > LINE_STATE_HEADER_LAST)
            lineState = LINE_STATE_RUN;
    }
    // The runs of the row, as pairs of an off run and an on run.
    for (;;) {
        if (colour == COLOUR_ON) {
            // Whole pairs whose on run ends before the row does, and far
            // enough from the row's end for unchecked stores, with one test of
            // the position for both: neither run can pass the width and the
            // off run cannot close the row. Anything else is left to the
            // value-by-value steps below.
            while (end - p >= ptrdiff_t(2 * RUN_VALUE_BYTES)) {
                const uint32_t start = position + LoadLE16(p);
                const uint32_t stop = start + LoadLE16(p + RUN_VALUE_BYTES);
                if (stop >= roomLimit)
                    break;
                p += 2 * RUN_VALUE_BYTES;
                SetOnRun<true>(row, rowBytes, start, stop, &word);
                position = stop;
            }
            if (p == end) {
                status = Status::NeedInput;
                goto stop;
            }
            const uint32_t n = LoadLE16(p);
            if (n > width - position) {
                status = Status::RunPastWidth;
                goto stop;
            }
            p += RUN_VALUE_BYTES;
            position += n;
            colour = COLOUR_OFF;
            if (position == width)
                break;  // the off run that closes the row
        }
        if (p == end) {
            status = Status::NeedInput;
            goto stop;
        }
        const uint32_t n = LoadLE16(p);
        if (n > width - position) {
            status = Status::RunPastWidth;
            goto stop;
        }
        p += RUN_VALUE_BYTES;
        SetOnRun(row, rowBytes, position, position + n, &word);
        position += n;
        colour = COLOUR_ON;
    }

    // The row is complete: the decoder moves to the start of the next row.
    StoreOpenWord(row, rowBytes, word);
    decoder->position = 0;
    decoder->colour = COLOUR_ON;
    decoder->lineState = scannable ? LINE_STATE_HEADER_FIRST : LINE_STATE_RUN;
    *used = size_t(p - input);
    return Status::RowReady;

stop:
    StoreOpenWord(row, rowBytes, word);
    decoder->position = position;
    decoder->colour = colour;
    decoder->lineState = lineState;
    *used = size_t(p - input);
    return status;
}

}  // namespace irast
