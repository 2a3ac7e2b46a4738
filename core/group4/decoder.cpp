#include "core/group4/decoder.h"

#include <bit>
#include <cstdint>
#include <cstring>

#include "core/group4/codes.h"

namespace irast {

namespace {

using namespace group4;

// Codes of one call outside the chained vertical loop's guess before the
// searching loop takes over (see DecodeGroup4Row).
constexpr uint32_t CHAINED_MISSES = 16;

// V0 codes taken as one copy when at least this many come one after
// another; fewer go one at a time, so that busy pictures, where runs of V0
// are short, do not pay for a copy loop whose end they mispredict.
constexpr uint32_t V0_RUN = 6;

enum Phase : uint8_t { PHASE_MODE, PHASE_FIRST_RUN, PHASE_SECOND_RUN };

// The data not yet decoded, in locals while a call runs: at most 64 bits,
// the next one at the top, filled a byte at a time while there is room.
struct BitReader {
    uint64_t bits;
    uint32_t count;
    const uint8_t* p;
    const uint8_t* end;
    bool reversed;
};

// The bits of each byte of a word put in the other order, as REVERSED does
// one byte: swap the halves, then the quarters, then neighbouring bits.
inline uint64_t ReverseEachByte(uint64_t word)
{
    word = (word & 0xF0F0F0F0F0F0F0F0u) >> 4 | (word & 0x0F0F0F0F0F0F0F0Fu) << 4;
    word = (word & 0xCCCCCCCCCCCCCCCCu) >> 2 | (word & 0x3333333333333333u) << 2;
    return (word & 0xAAAAAAAAAAAAAAAAu) >> 1 | (word & 0x5555555555555555u) << 1;
}

// Away from the input's end, eight bytes are loaded at once and as many
// whole bytes of them taken as fit below the 64 bits; this takes the same
// bytes in the same places as the byte loop after it would.
inline void Fill(BitReader* in)
{
    if (in->count <= 56 && in->end - in->p >= 8) [[likely]] {
        uint64_t word;
        std::memcpy(&word, in->p, sizeof word);
        if constexpr (std::endian::native == std::endian::little)
            word = __builtin_bswap64(word);
        if (in->reversed)
            word = ReverseEachByte(word);
        const uint32_t taken = (64 - in->count) / 8;
        const uint32_t count = in->count + 8 * taken;
        in->bits |= word >> in->count;
        // The bits of the bytes not taken stand below the taken ones: cleared.
        if (count < 64)
            in->bits &= ~(~uint64_t(0) >> count);
        in->p += taken;
        in->count = count;
        return;
    }
    while (in->count <= 56 && in->p != in->end) {
        const uint8_t byte = in->reversed ? REVERSED.bytes[*in->p] : *in->p;
        ++in->p;
        in->bits |= uint64_t(byte) << (56 - in->count);
        in->count += 8;
    }
}

inline uint32_t Peek(const BitReader* in, uint32_t n)
{
    return uint32_t(in->bits >> (64 - n));
}

inline void Skip(BitReader* in, uint32_t n)
{
    in->bits <<= n;
    in->count -= n;
}

// What a code that the bits so far do not complete means: more input, or,
// with none to come, data that ends early. Bits enough for the longest code
// and still no code are a bad code.
inline Status Short(const BitReader* in, uint32_t longest, bool last)
{
    if (in->count >= longest)
        return Status::Group4BadCode;
    return last ? Status::Group4EndsEarly : Status::NeedInput;
}

// What bits that begin no mode code mean: an extension (the uncompressed
// mode refused by name), an EOL (the end of block inside the picture), or a
// bad code; or more bits are needed to tell.
[[gnu::noinline]] Status NoModeCode(const BitReader* in, Mode mode, bool last)
{
    if (mode == Mode::Extension) {
        if (in->count < EXTENSION_BITS)
            return last ? Status::Group4EndsEarly : Status::NeedInput;
        return (Peek(in, EXTENSION_BITS) & 7) == UNCOMPRESSED_EXTENSION ? Status::Group4Uncompressed
                                                                          : Status::Group4BadCode;
    }
    if (mode == Mode::Zeros) {
        if (in->count < EOL.length)
            return last ? Status::Group4EndsEarly : Status::NeedInput;
        return Peek(in, EOL.length) == EOL.bits ? Status::Group4EndsEarly : Status::Group4BadCode;
    }
    return Status::Group4BadCode;
}

// A change at `x` (below the width) appended to the coding line. A change at
// the place of the last one cancels it instead: the two would bound a run of
// no pixels, and pixels with no change between them are of one colour. So
// the line stays strictly increasing and its count's parity is the colour at
// a0, 1 for black.
inline void AddChange(uint32_t* line, uint32_t* count, uint32_t x, uint32_t* emptyRuns)
{
    if (*count != 0 && line[*count - 1] == x) [[unlikely]] {
        --*count;
        ++*emptyRuns;
        return;
    }
    line[(*count)++] = x;
}

// The usual horizontal mode at once: two terminating codes, both among the
// bits waiting, whose runs stay within the row. Takes them as the run phases
// would, one after the other, and answers true; otherwise takes nothing.
inline bool TwoShortRuns(BitReader* in, uint32_t firstColour, uint32_t width, uint32_t* coding, uint32_t* count,
                         uint32_t* a0, uint32_t* emptyRuns)
{
    if (in->count < 2 * BLACK_BITS)
        return false;
    const RunEntry first = firstColour ? BLACK_TABLE.entries[Peek(in, BLACK_BITS)]
                                       : WHITE_TABLE.entries[Peek(in, WHITE_BITS)];
    if (first.length == 0 || first.run >= 64)
        return false;  // no code, a make-up code or an EOL (RUN_EOL is above 63)
    const uint64_t rest = in->bits << first.length;
    const RunEntry second = firstColour ? WHITE_TABLE.entries[rest >> (64 - WHITE_BITS)]
                                        : BLACK_TABLE.entries[rest >> (64 - BLACK_BITS)];
    if (second.length == 0 || second.run >= 64 || first.run + second.run > width - *a0)
        return false;
    Skip(in, first.length + second.length);
    const uint32_t a1 = *a0 + first.run;
    const uint32_t a2 = a1 + second.run;
    if (a1 < width)
        AddChange(coding, count, a1, emptyRuns);
    if (a2 < width)
        AddChange(coding, count, a2, emptyRuns);
    *a0 = a2;
    return true;
}

// The vertical codes by the next MODE_BITS bits: the code's length times 8
// plus a1 - b1 + 3; 0 where no vertical code begins.
struct VerticalCodes {
    uint8_t entries[1u << MODE_BITS];
};
constexpr VerticalCodes MakeVerticalCodes()
{
    VerticalCodes codes{};
    for (uint32_t k = 0; k < (1u << MODE_BITS); ++k) {
        const ModeEntry entry = MODE_TABLE.entries[k];
        if (entry.mode == Mode::Vertical)
            codes.entries[k] = uint8_t(entry.length * 8 + uint32_t(entry.offset + 3));
    }
    return codes;
}
constexpr VerticalCodes VERTICAL_CODES = MakeVerticalCodes();

}  // namespace

Status StartGroup4Decoder(Group4Decoder* decoder, uint32_t width, Group4BitOrder order, uint32_t* lineA,
                          uint32_t* lineB, uint64_t lineEntries)
{
    decoder->width = width;
    decoder->order = order;
    decoder->reference = lineA;
    decoder->coding = lineB;
    decoder->referenceCount = 0;
    decoder->codingCount = 0;
    decoder->a0 = 0;
    decoder->referenceIndex = 0;
    decoder->runEnd = 0;
    decoder->phase = PHASE_MODE;
    decoder->runColour = 0;
    decoder->bitCount = 0;
    decoder->bits = 0;
    decoder->emptyRuns = 0;
    if (lineEntries < Group4LineEntries(width))
        return Status::BufferTooSmall;
    // The row before the first is white: no changes.
    lineA[0] = lineA[1] = lineA[2] = width;
    return Status::Ok;
}

// The reference line's b1 is the first change past a0 whose colour is the
// opposite of a0's: even changes turn white to black, so b1 is the change at
// referenceIndex or the one after, by parity. The three end entries of the
// width make b1 and b2 the width once the reference row has no more changes.
// a0 only grows within a row, so referenceIndex only moves on.
Status DecodeGroup4Row(Group4Decoder* decoder, const uint8_t* input, size_t length, bool last, size_t* used)
{
    const uint32_t width = decoder->width;
    const uint32_t* const reference = decoder->reference;
    const uint32_t referenceCount = decoder->referenceCount;
    uint32_t* const coding = decoder->coding;
    BitReader in = {decoder->bits, decoder->bitCount, input, input + length,
                    decoder->order == Group4BitOrder::LeastSignificantFirst};
    uint32_t count = decoder->codingCount;
    uint32_t a0 = decoder->a0;
    uint32_t index = decoder->referenceIndex;
    uint32_t runEnd = decoder->runEnd;
    uint8_t phase = decoder->phase;
    uint8_t runColour = decoder->runColour;
    uint32_t emptyRuns = decoder->emptyRuns;
    uint32_t misses = 0;  // codes the chained vertical loop took by a search, this call
    Status status;

    while (a0 < width || phase != PHASE_MODE) {
        // No code is longer than 13 bits, and the EOL and extension checks
        // look at 12 and 10: with 32 bits waiting, a code is there whole.
        if (in.count < 32)
            Fill(&in);
        if (phase == PHASE_MODE) {
            // Vertical codes one after another, the most of most rows, in a
            // loop of their own that takes each code as the vertical branch
            // below would, or leaves it (another mode, the data's end near,
            // a1 at or left of a0, at or past the width, or any case below
            // that the loop does not follow) untaken for the loop below.
            //
            // The loop does not search for b1: it holds b1's index and moves
            // it on by one a code. A code with a1 = b1 + d, where the
            // reference changes before and after b1 (p and q) lie at most
            // and past a1 (p <= a1 < q), leaves a0 = a1 with the first
            // reference change past it at b1's index (d < 0) or the one after
            // (d >= 0). The coding line gains one change, so its colour
            // flips, and b1, whose index had the parity of the coding count,
            // is in either case the change after the old b1. A code outside
            // p <= a1 < q is taken with a search for the next b1, as in the
            // searching loop below, which takes over after CHAINED_MISSES
            // such codes in a call.
            if (in.count >= 32 && misses < CHAINED_MISSES) {
                uint32_t b1Index = index + ((index ^ count) & 1);
                uint32_t b1 = reference[b1Index];
                uint32_t before = b1Index == 0 ? 0 : reference[b1Index - 1];
                while (in.count >= 32) {
                    if ((in.bits >> (64 - V0_RUN)) == (uint64_t(1) << V0_RUN) - 1 && b1 < width) {
                        // V0 codes, the 1-bit code 1, at least V0_RUN of
                        // them, b1 below the width. (b1 lies past a0 but at
                        // a row's start, where a V0 to pixel 0 is the row's
                        // first change, as the copy makes it.) Each
                        // makes a0 = b1, within p <= a1 < q, so the n of them
                        // (n 1 bits) copy the n reference changes from b1 on,
                        // as n turns of the steps below would, while these
                        // lie below the width. The bits below in.count are 0,
                        // so the 1s counted are waiting bits; the lowest is
                        // kept out so that the shift by n stays below 64.
                        uint32_t n = uint32_t(std::countl_one(in.bits & ~uint64_t(1)));
                        const uint32_t left = referenceCount - b1Index;  // changes from b1 on, at least 1
                        if (n > left)
                            n = left;  // the V0 after them reaches the width: the general loop's
                        // Four entries at once: count is at most a0 + 1,
                        // below the width - 1, and b1Index below the
                        // reference's count, so both + 3 stay within the
                        // lines' width + 3 entries; the entries past the new
                        // count are not changes yet.
                        for (uint32_t k = 0; k < 4; ++k)
                            coding[count + k] = reference[b1Index + k];
                        for (uint32_t k = 4; k < n; ++k)
                            coding[count + k] = reference[b1Index + k];
                        count += n;
                        b1Index += n;
                        index = b1Index;
                        a0 = before = reference[b1Index - 1];
                        b1 = reference[b1Index];
                        Skip(&in, n);
                        if (in.count < 32)
                            Fill(&in);
                        continue;
                    }
                    const uint32_t vertical = VERTICAL_CODES.entries[Peek(&in, MODE_BITS)];
                    const uint32_t after = reference[b1Index + 1];  // at most the line's last end entry
                    if (vertical == 0 || b1 >= width)
                        break;
                    const uint32_t a1 = b1 + (vertical & 7) - 3;  // wraps left of pixel 0
                    const uint32_t low = a0 + 1 > before ? a0 + 1 : before;
                    if (a1 - low >= after - low) [[unlikely]] {
                        // Outside p <= a1 < q: b1 searched for as the general loop would.
                        if (a1 - a0 - 1 >= width - a0 - 1)
                            break;  // a1 at or left of a0, or at or past the width
                        Skip(&in, vertical >> 3);
                        a0 = a1;
                        coding[count++] = a1;
                        if ((vertical & 7) >= 3)
                            index = b1Index + 1;
                        index += reference[index] <= a0;
                        while (reference[index] <= a0)
                            ++index;
                        b1Index = index + ((index ^ count) & 1);
                        b1 = reference[b1Index];
                        before = b1Index == 0 ? 0 : reference[b1Index - 1];
                        if (in.count < 32)
                            Fill(&in);
                        if (++misses == CHAINED_MISSES)
                            break;
                        continue;
                    }
                    Skip(&in, vertical >> 3);
                    a0 = a1;
                    coding[count++] = a1;
                    index = b1Index + ((vertical & 7) >= 3);
                    ++b1Index;
                    before = b1;
                    b1 = after;
                    if (in.count < 32)
                        Fill(&in);
                }
            }
            // Rows where the chained loop misses often (busy pictures: a
            // reference change within three pixels of b1 on most codes) go
            // on in this loop: the same steps as the vertical branch below
            // for a code wholly among the bits, with a1 right of a0 and
            // within the row, b1 searched for after each code.
            if (misses >= CHAINED_MISSES) {
                while (in.count >= 32) {
                    const uint32_t vertical = VERTICAL_CODES.entries[Peek(&in, MODE_BITS)];
                    if (vertical == 0)
                        break;
                    const uint32_t b1Index = index + ((index ^ count) & 1);
                    const uint32_t a1 = reference[b1Index] + (vertical & 7) - 3;  // wraps left of pixel 0
                    if (a1 - a0 - 1 >= width - a0)
                        break;  // a1 at or left of a0, or past the width
                    Skip(&in, vertical >> 3);
                    a0 = a1;
                    if (a0 == width)
                        break;  // the row is complete
                    coding[count++] = a0;
                    if ((vertical & 7) >= 3)
                        index = b1Index + 1;
                    index += reference[index] <= a0;
                    while (reference[index] <= a0)
                        ++index;
                    if (in.count < 32)
                        Fill(&in);
                }
            }
            if (a0 >= width)
                break;
            const ModeEntry entry = MODE_TABLE.entries[Peek(&in, MODE_BITS)];
            if (entry.length > in.count) {
                status = Short(&in, MODE_BITS, last);
                goto stop;
            }
            const uint32_t b1Index = index + ((index ^ count) & 1);
            const uint32_t b1 = reference[b1Index];
            // The modes by how often they come: vertical ones make most
            // changes of most pictures.
            if (entry.mode == Mode::Vertical) [[likely]] {
                const int64_t a1 = int64_t(b1) + entry.offset;
                if (a1 < int64_t(a0) || a1 > int64_t(width)) [[unlikely]] {
                    status = Status::Group4RunPastRow;
                    goto stop;
                }
                Skip(&in, entry.length);
                a0 = uint32_t(a1);
                if (a0 < width)
                    AddChange(coding, &count, a0, &emptyRuns);
                // At or right of b1, a0 has passed b1 and every change before
                // it (the reference line is increasing).
                if (entry.offset >= 0)
                    index = b1Index + 1;
            } else if (entry.mode == Mode::Horizontal) {
                Skip(&in, entry.length);
                runColour = uint8_t(count & 1);
                if (!TwoShortRuns(&in, runColour, width, coding, &count, &a0, &emptyRuns)) {
                    // Make-up codes, bits still to come or bad data: a run at a time.
                    phase = PHASE_FIRST_RUN;
                    runEnd = a0;
                    continue;
                }
            } else if (entry.mode == Mode::Pass) {
                // Pass mode codes a b2 left of a1, which is at most the width:
                // a b2 at the width (no reference change left) cannot be.
                const uint32_t b2 = reference[b1Index + 1];
                if (b2 >= width) [[unlikely]] {
                    status = Status::Group4RunPastRow;
                    goto stop;
                }
                Skip(&in, entry.length);
                a0 = b2;
                index = b1Index + 2;  // past b2 = a0, and b1 before it
            } else {
                status = NoModeCode(&in, entry.mode, last);
                goto stop;
            }
        } else {
            const bool black = runColour != 0;
            const RunEntry entry = black ? BLACK_TABLE.entries[Peek(&in, BLACK_BITS)]
                                         : WHITE_TABLE.entries[Peek(&in, WHITE_BITS)];
            if (entry.length == 0 || entry.length > in.count) {
                status = Short(&in, black ? BLACK_BITS : WHITE_BITS, last);
                goto stop;
            }
            if (entry.run == RUN_EOL) {
                status = Status::Group4EndsEarly;
                goto stop;
            }
            if (entry.run > width - runEnd) {
                status = Status::Group4RunPastRow;
                goto stop;
            }
            Skip(&in, entry.length);
            runEnd += entry.run;
            if (entry.run >= 64)
                continue;  // a make-up code: the run goes on
            if (runEnd < width)
                AddChange(coding, &count, runEnd, &emptyRuns);
            if (phase == PHASE_FIRST_RUN) {
                phase = PHASE_SECOND_RUN;
                runColour ^= 1;
                continue;
            }
            phase = PHASE_MODE;
            a0 = runEnd;
        }
        // On to the first reference change past a0 (the modes above that
        // know a0 has passed b1 or b2 start there): one step without a
        // branch, then the loop for more. The end entries of the width stop
        // both, since a0 is below the width.
        if (a0 < width) {
            index += reference[index] <= a0;
            while (reference[index] <= a0)
                ++index;
        }
    }

    // The row is complete: it becomes the reference of the next.
    coding[count] = coding[count + 1] = coding[count + 2] = width;
    decoder->reference = coding;
    decoder->coding = const_cast<uint32_t*>(reference);
    decoder->referenceCount = count;
    decoder->codingCount = 0;
    decoder->a0 = 0;
    decoder->referenceIndex = 0;
    decoder->runEnd = 0;
    decoder->phase = PHASE_MODE;
    decoder->runColour = 0;
    decoder->emptyRuns = emptyRuns;
    decoder->bits = in.bits;
    decoder->bitCount = in.count;
    *used = size_t(in.p - input);
    return Status::RowReady;

stop:
    decoder->codingCount = count;
    decoder->a0 = a0;
    decoder->referenceIndex = index;
    decoder->runEnd = runEnd;
    decoder->phase = phase;
    decoder->runColour = runColour;
    decoder->emptyRuns = emptyRuns;
    decoder->bits = in.bits;
    decoder->bitCount = in.count;
    *used = size_t(in.p - input);
    return status;
}

Status FinishGroup4Decoder(Group4Decoder* decoder, const uint8_t* input, size_t length, bool last, size_t* used)
{
    BitReader in = {decoder->bits, decoder->bitCount, input, input + length,
                    decoder->order == Group4BitOrder::LeastSignificantFirst};
    // Only the bytes the end of block needs are taken.
    while (in.count < END_OF_BLOCK_BITS && in.p != in.end) {
        const uint8_t byte = in.reversed ? REVERSED.bytes[*in.p] : *in.p;
        ++in.p;
        in.bits |= uint64_t(byte) << (56 - in.count);
        in.count += 8;
    }
    decoder->bits = in.bits;
    decoder->bitCount = in.count;
    *used = size_t(in.p - input);
    if (in.count >= END_OF_BLOCK_BITS) {
        if (Peek(&in, END_OF_BLOCK_BITS) != END_OF_BLOCK)
            return Status::Group4NoEndOfBlock;
        Skip(&in, END_OF_BLOCK_BITS);
        decoder->bits = in.bits;
        decoder->bitCount = in.count;
        return Status::Ok;
    }
    // Fewer bits than the end of block: are they its beginning?
    if (in.count != 0 && Peek(&in, in.count) != END_OF_BLOCK >> (END_OF_BLOCK_BITS - in.count))
        return Status::Group4NoEndOfBlock;
    return last ? Status::Group4NoEndOfBlock : Status::NeedInput;
}

}  // namespace irast
