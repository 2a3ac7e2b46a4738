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

// The row past the place reached holds a background colour: 0s, as the caller
// hands the row over, or 1s ("on ahead"), set by the decoder itself in rows of
// long on runs. Runs of the background's colour then only move the position,
// and the steps below paint runs of the other colour: the on runs on 0s, the
// off runs on 1s. A map of long on runs and short off runs thus costs what a
// drawing of long off runs and short on runs costs, instead of filling every
// on run word by word.
template <bool OnAhead>
constexpr uint32_t BACKGROUND = OnAhead ? 0xFFFFFFFFu : 0u;

// The 32 pixels of the row from pixel 32 * index on, pixel 32 * index in the
// top bit, built up in a register while runs fall inside them and stored when
// the position has moved on: most runs of a row end in the word they began in,
// and then touch no memory but the one word store. The bits are held relative
// to the background (each bit XOR the background's), so that a painted pixel
// is a 1 whichever colour is painted. Between runs the row in memory holds
// every bit decoded before this word and only the background after it; the
// word's own bytes there are whatever was stored last, and the word is stored
// before every return.
struct OpenWord {
    uint32_t index;
    uint32_t bits;
};

// Stores the open word's bytes that lie inside the row; `InRoom`: the caller
// knows the whole word does.
template <bool OnAhead, bool InRoom = false>
inline void StoreOpenWord(uint8_t* row, uint32_t rowBytes, OpenWord word)
{
    const uint32_t at = word.index * 4;
    const uint32_t pixels = word.bits ^ BACKGROUND<OnAhead>;
    if (InRoom || at + 4 <= rowBytes) [[likely]] {
        StoreBigEndian32(row + at, pixels);
        return;
    }
    for (uint32_t k = 0; at + k < rowBytes; ++k)
        row[at + k] = uint8_t(pixels >> (24 - 8 * k));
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

// Leaves `*value` as it is, in a way the optimizer cannot see through.
inline void HideValue(uint32_t* value)
{
#if defined(__GNUC__)
    __asm__("" : "+r"(*value));
#else
    (void)value;
#endif
}

// Sets `count` bytes to all 1s (`On`) or all 0s: a whole row as it begins,
// the rest of one as its background turns, a thousand bytes on a map. The C
// library's memset where pointers are 64-bit, and for long rows (its stores
// are wider than 16 bytes); 16 bytes at a time for the rest on 32-bit
// machines, where the call of memset costs as much again as the stores
// (32-bit x86: dense maps 20 to 30% slower by memset).
constexpr uint32_t MEMSET_BYTES = UINTPTR_MAX > 0xFFFFFFFFu ? 0 : 2048;

template <bool On>
inline void SetBytes(uint8_t* p, uint32_t count)
{
    if (count >= MEMSET_BYTES) {
        // A row of width 0 may have no buffer at all, and memset must not
        // be handed a null pointer even for 0 bytes.
        if (count != 0)
            std::memset(p, On ? 0xFF : 0x00, count);
        return;
    }
    if (count < BLOCK_BYTES) {
        for (uint32_t k = 0; k < count; ++k) {
            p[k] = On ? 0xFF : 0x00;
            HideValue(&k);
        }
        return;
    }
    const Block16& block = On ? ON_BLOCK : OFF_BLOCK;
#pragma GCC unroll 4
    for (uint32_t at = 0; at < count - BLOCK_BYTES; at += BLOCK_BYTES) {
        StoreBlock(p + at, block);
        // The offset hidden from the optimizer, so that it keeps these
        // stores rather than calling memset for them.
        HideValue(&at);
    }
    StoreBlock(p + count - BLOCK_BYTES, block);  // over the last ones again when count is not a multiple of 16
}

// Paints the bytes from `from` up to (not including) `to`, a multiple of 4
// bytes: the whole words of a long painted run, between its first and its
// last word, with the open word still to be stored over byte `to`. Away from
// the end of the row the stores are the same whatever the length for up to
// FILL_REACH bytes, without a branch: eight blocks at offsets clamped so that
// the last block ends at `to` when there are at least 16 bytes. Fewer bytes
// spill paint past `to`, at most to from + 15; the open word is stored over
// the first four of them later, and a block of the background from to + 4
// resets the others, which lie past the position and so held it. `InRoom`:
// the caller knows that to + 4 + 16 <= rowBytes.
template <bool OnAhead, bool InRoom = false>
inline void FillWords(uint8_t* row, uint32_t rowBytes, uint32_t from, uint32_t to)
{
    const Block16& paint = OnAhead ? OFF_BLOCK : ON_BLOCK;
    const Block16& background = OnAhead ? ON_BLOCK : OFF_BLOCK;
    if (!InRoom && to + 4 + BLOCK_BYTES > rowBytes) [[unlikely]] {
        SetBytes<!OnAhead>(row + from, to - from);
        return;
    }
    const uint32_t length = to - from;
    const uint32_t reach = length > BLOCK_BYTES ? length - BLOCK_BYTES : 0;
    uint8_t* const p = row + from;
    StoreBlock(p, paint);
#pragma GCC unroll 8
    for (uint32_t k = 1; k < FILL_REACH / BLOCK_BYTES; ++k)
        StoreBlock(p + (reach < k * BLOCK_BYTES ? reach : k * BLOCK_BYTES), paint);
    if (length > FILL_REACH) [[unlikely]] {
        for (uint32_t at = FILL_REACH; at < reach; at += BLOCK_BYTES) {
            StoreBlock(p + at, paint);
            HideValue(&at);
        }
        StoreBlock(p + reach, paint);
    }
    StoreBlock(row + to + 4, background);
}

// Paints pixels start to end - 1 (start <= end <= width) in the colour other
// than the background, as setting (or, on 1s, clearing) the bit of each pixel
// in turn would; positions only grow within a row, so every pixel past
// `start` still holds the background and whole words may be stored. True
// when the run covered a whole word. `InRoom`: the caller knows that end is
// below RoomLimit, so that no store needs a test against the row's end.
template <bool OnAhead, bool InRoom = false>
[[gnu::always_inline]] inline bool PaintRun(uint8_t* row, uint32_t rowBytes, uint32_t start, uint32_t end,
                                            OpenWord* word)
{
    const uint32_t first = start >> 5;
    const uint32_t last = end >> 5;  // the word of the first pixel after the run
    // When the position has left the open word, that word is complete and the
    // run opens a new one. The word is stored either way, without a branch
    // (which would go either way on thin lines); storing it twice is harmless.
    StoreOpenWord<OnAhead, InRoom>(row, rowBytes, *word);
    word->bits = first == word->index ? word->bits : 0u;
    word->index = first;
    word->bits |= 0xFFFFFFFFu >> (start & 31);
    // The one branch: whether the run covers a whole word. Thin lines and
    // dithers (most runs) never do, the long runs of maps nearly always.
    if (last - first >= 2) [[unlikely]] {
        StoreOpenWord<OnAhead, InRoom>(row, rowBytes, *word);
        FillWords<OnAhead, InRoom>(row, rowBytes, first * 4 + 4, last * 4);
        word->index = last;
        word->bits = ~(0xFFFFFFFFu >> (end & 31));  // 0 when the run ends on a word's edge
        return true;
    }
    // The run ends in its first word or in the next one. Storing the first
    // word (its bits from `start` on all painted) is what the move to the next
    // word needs and harmless otherwise; then the open word keeps its bits
    // before `end` (all of them when it is the next word, whose bits before
    // `end` all belong to the run) and none from `end` on.
    StoreOpenWord<OnAhead, InRoom>(row, rowBytes, *word);
    word->bits = (last == first ? word->bits : 0xFFFFFFFFu) & ~(0xFFFFFFFFu >> (end & 31));
    word->index = last;
    return false;
}

// Turns the row's background from one colour to the other at `position`: the
// bytes past the open word take the new background, and the open word's bits
// from `position` on too, its decoded bits staying as they are. The open word
// may stand before the position's word, when the runs since it are of the
// old background's colour and so reach the position already; it is then
// complete and stored first. A row that turns pays for this once, in one
// pass over the rest of the row.
template <bool FromOnAhead>
inline void TurnBackground(uint8_t* row, uint32_t rowBytes, uint32_t position, OpenWord* word)
{
    if (word->index != position >> 5) {
        StoreOpenWord<FromOnAhead>(row, rowBytes, *word);
        word->index = position >> 5;
        word->bits = 0;
    }
    const uint32_t next = word->index * 4 + 4;
    if (next < rowBytes)
        SetBytes<!FromOnAhead>(row + next, rowBytes - next);
    // Relative to the new background the decoded bits flip, and those from
    // `position` on are 0.
    word->bits = ~word->bits & ~(0xFFFFFFFFu >> (position & 31));
}

// The end positions of on runs below which PaintRun<..., true> may be used: its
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

// Whole pairs of an off run then an on run, from the start of an off run,
// while the on run ends before RoomLimit (then neither run can pass the width
// and the off run cannot close the row: one test of the position for both).
// The run of the background's colour only moves the position. On 1s, the
// pair that passes RoomLimit is taken too when only its on run does and it
// ends within the width: the on run is not painted, so that the stores stay
// inside the room (a map's row ends so, with a long on run to the width). Stops before
// a pair that does not fit or when fewer than two values are left; or, true,
// after a pair whose painted run covered a whole word while its other run
// was shorter than a word: the rest of the row is likely to be the same, and
// costs less on the other background. (Drawings, whose long off runs cover
// words, seldom have an on run that does, and then seldom after a short off
// run; a map's rows turn at their first pairs.)
template <bool OnAhead>
[[gnu::always_inline]] inline bool DecodePairs(const uint8_t** input, const uint8_t* end, uint32_t* at,
                                               OpenWord* open, uint8_t* row, uint32_t rowBytes,
                                               uint32_t roomLimit, uint32_t width)
{
    const uint8_t* p = *input;
    uint32_t position = *at;
    OpenWord word = *open;
    bool turn = false;
    while (end - p >= ptrdiff_t(2 * RUN_VALUE_BYTES)) {
        const uint32_t start = position + LoadLE16(p);
        const uint32_t stop = start + LoadLE16(p + RUN_VALUE_BYTES);
        if (stop >= roomLimit) [[unlikely]] {
            if (!OnAhead || start >= roomLimit || stop > width)
                break;
            p += 2 * RUN_VALUE_BYTES;
            PaintRun<true, true>(row, rowBytes, position, start, &word);
            position = stop;
            break;  // the next pair starts at or past RoomLimit
        }
        p += 2 * RUN_VALUE_BYTES;
        const bool covered = OnAhead ? PaintRun<true, true>(row, rowBytes, position, start, &word)
                                     : PaintRun<false, true>(row, rowBytes, start, stop, &word);
        if (covered) [[unlikely]] {
            if (LoadLE16(OnAhead ? p - RUN_VALUE_BYTES : p - 2 * RUN_VALUE_BYTES) < 32) {
                position = stop;
                turn = true;
                break;
            }
        }
        position = stop;
    }
    *input = p;
    *at = position;
    *open = word;
    return turn;
}

// The place within the row that the pair loops carry, handed to and from the
// loop on 1s in memory, so that the loop on 0s keeps its own in registers.
struct Place {
    const uint8_t* p;
    uint32_t position;
    OpenWord word;
};

// Turns the row past the place to 1s (unless `onOnes`: it holds them
// already, set so as the row began), decodes pairs on them while they fit,
// and turns it back to 0s. `*turnedBack`: the runs asked for 0s again (rather
// than the row's end coming near or the input running out). A map's row comes
// here once. Out of line, so that the loop on 0s keeps its registers
// (64-bit builds: drawings and text 5 to 10% faster so; 32-bit x86, now that
// the place goes by pointer rather than by value, every picture about 5%).
[[gnu::noinline]]
void DecodePairsOnAhead(Place* place, const uint8_t* end, uint8_t* row, uint32_t rowBytes, uint32_t roomLimit,
                        uint32_t width, bool onOnes, bool* turnedBack)
{
    if (!onOnes)
        TurnBackground<false>(row, rowBytes, place->position, &place->word);
    *turnedBack =
        DecodePairs<true>(&place->p, end, &place->position, &place->word, row, rowBytes, roomLimit, width);
    TurnBackground<true>(row, rowBytes, place->position, &place->word);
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
    decoder->onAhead = false;
    return RowBytesForWidth(width) <= rowBytes ? Status::Ok : Status::RowTooNarrow;
}

// The place within the row is held in locals (the position and the open word)
// and stored back before every return.
//
// Runs are taken as pairs, an off run then an on run, so that the colour needs
// no test per value. Runs of the background's colour only move the position:
// their pixels already hold it, so moving by n equals stepping through n
// pixels. Whichever background a call paints on, the row holds exactly the
// pixels decoded and 0s after them when it returns.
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
    const uint32_t roomLimit = RoomLimit(width, rowBytes);
    bool onAhead = decoder->onAhead;
    // At a row's start (no pixel decoded; the pairs of two empty runs that
    // may have come paint none) the buffer may hold anything, a row before
    // this one say: the row is set to its background here, in one pass, 1s
    // when the last row ended on them and the first pair fits, as the loop on
    // 1s would turn it to at once, and 0s otherwise. Inside a row the buffer
    // holds what the last call left there.
    bool onOnes = false;
    OpenWord word = {0, 0};
    if (position == 0 && colour == COLOUR_ON) {
        const size_t headerBytes =
            lineState == LINE_STATE_RUN ? 0 : RUN_VALUE_BYTES * size_t(LINE_STATE_HEADER_LAST + 1 - lineState);
        onOnes = onAhead && size_t(end - p) >= headerBytes + 2 * RUN_VALUE_BYTES &&
                 LoadLE16(p + headerBytes) + LoadLE16(p + headerBytes + RUN_VALUE_BYTES) < roomLimit;
        if (onOnes)
            SetBytes<true>(row, rowBytes);
        else
            SetBytes<false>(row, rowBytes);
    } else {
        word = LoadOpenWord(row, rowBytes, position);
    }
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
            // Whole pairs: on 1s first when the last row ended on them and a
            // pair fits, then on 0s, as DecodePairs takes them, turning to 1s
            // when the runs ask for it. The steps after them, near the row's
            // end, see 0s past the position.
            if (onAhead && end - p >= ptrdiff_t(2 * RUN_VALUE_BYTES) &&
                position + LoadLE16(p) + LoadLE16(p + RUN_VALUE_BYTES) < roomLimit) {
                bool turnedBack = false;
                Place place = {p, position, word};
                DecodePairsOnAhead(&place, end, row, rowBytes, roomLimit, width, onOnes, &turnedBack);
                p = place.p;
                position = place.position;
                word = place.word;
                onAhead = !turnedBack;
            }
            onOnes = false;
            while (end - p >= ptrdiff_t(2 * RUN_VALUE_BYTES)) {
                const uint32_t start = position + LoadLE16(p);
                const uint32_t stop = start + LoadLE16(p + RUN_VALUE_BYTES);
                if (stop >= roomLimit)
                    break;
                p += 2 * RUN_VALUE_BYTES;
                // (The off run's length read again rather than kept: the
                // test is rare, a register in this loop is not.)
                if (PaintRun<false, true>(row, rowBytes, start, stop, &word) &&
                    LoadLE16(p - 2 * RUN_VALUE_BYTES) < 32) [[unlikely]] {
                    bool turnedBack = false;
                    Place place = {p, stop, word};
                    DecodePairsOnAhead(&place, end, row, rowBytes, roomLimit, width, false, &turnedBack);
                    p = place.p;
                    position = place.position;
                    word = place.word;
                    onAhead = !turnedBack;
                    if (!turnedBack)
                        break;
                    continue;
                }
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
        PaintRun<false>(row, rowBytes, position, position + n, &word);
        position += n;
        colour = COLOUR_ON;
    }

    // The row is complete: the decoder moves to the start of the next row.
    StoreOpenWord<false>(row, rowBytes, word);
    decoder->onAhead = onAhead;
    decoder->position = 0;
    decoder->colour = COLOUR_ON;
    decoder->lineState = scannable ? LINE_STATE_HEADER_FIRST : LINE_STATE_RUN;
    *used = size_t(p - input);
    return Status::RowReady;

stop:
    StoreOpenWord<false>(row, rowBytes, word);
    decoder->onAhead = onAhead;
    decoder->position = position;
    decoder->colour = colour;
    decoder->lineState = lineState;
    *used = size_t(p - input);
    return status;
}

}  // namespace irast
