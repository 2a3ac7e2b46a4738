#include "core/group4/lines.h"

#include <bit>
#include <cstdint>
#include <cstring>

#include "core/run_length/format.h"

namespace irast {

namespace {

// Eight bytes of the row as one word, pixel 0 of the eight in the top bit.
inline uint64_t LoadBigEndian64(const uint8_t* p)
{
    uint64_t word;
    std::memcpy(&word, p, sizeof word);
    if constexpr (std::endian::native == std::endian::little)
        word = __builtin_bswap64(word);
    return word;
}

// Sets (`On`) or clears the bits of pixels `from` to `to` - 1: runs painted
// on a cleared row, or on a row set to 1s.
template <bool On>
inline void PaintPixels(uint8_t* row, uint32_t from, uint32_t to)
{
    if (from >= to)
        return;
    const uint32_t first = from / 8;
    const uint32_t last = (to - 1) / 8;
    const uint8_t head = uint8_t(0xFFu >> (from % 8));
    const uint8_t tail = uint8_t(0xFF00u >> ((to - 1) % 8 + 1));
    const auto paint = [](uint8_t* byte, uint8_t bits) { *byte = On ? *byte | bits : *byte & uint8_t(~bits); };
    if (first == last) {
        paint(&row[first], uint8_t(head & tail));
        return;
    }
    paint(&row[first], head);
    // Most runs of busy pictures span a few bytes: a call to memset costs
    // more than the stores.
    const uint32_t middle = last - first - 1;
    const uint8_t fill = On ? 0xFF : 0x00;
    if (middle > 16)
        std::memset(row + first + 1, fill, middle);
    else
        for (uint32_t k = 1; k <= middle; ++k)
            row[first + k] = fill;
    paint(&row[last], tail);
}

// Eight bytes of the row from one word, pixel 0 of the eight in the top bit.
inline void StoreBigEndian64(uint8_t* p, uint64_t word)
{
    if constexpr (std::endian::native == std::endian::little)
        word = __builtin_bswap64(word);
    std::memcpy(p, &word, sizeof word);
}

// The set bits of `found` (pixel `x` at its top) as changes, in order, after
// the `count` already in `changes`; returns the new count. Machines of 32-bit
// words take the two halves one after the other in 32-bit arithmetic (a
// 64-bit shift or count of zeros takes them several instructions); the
// changes are the same either way.
inline uint32_t TakeChanges(uint64_t found, uint32_t x, uint32_t* changes, uint32_t count)
{
    if constexpr (sizeof(uintptr_t) >= sizeof(uint64_t)) {
        while (found != 0) {
            const uint32_t bit = uint32_t(std::countl_zero(found));
            changes[count++] = x + bit;
            found &= ~(uint64_t(1) << 63 >> bit);
        }
        return count;
    }
    for (uint32_t half = 0; half < 2; ++half, x += 32) {
        uint32_t bits = uint32_t(found >> (32 - 32 * half));
        while (bits != 0) {
            const uint32_t bit = uint32_t(std::countl_zero(bits));
            changes[count++] = x + bit;
            bits &= ~(uint32_t(1) << 31 >> bit);
        }
    }
    return count;
}

// Bit i of the result (from the top) is the XOR of bits 0 to i of `marks`:
// each doubling step folds in the bits twice as far above.
inline uint64_t PrefixXor(uint64_t marks)
{
    marks ^= marks >> 1;
    marks ^= marks >> 2;
    marks ^= marks >> 4;
    marks ^= marks >> 8;
    marks ^= marks >> 16;
    marks ^= marks >> 32;
    return marks;
}

// A guess at whether a row is mostly black, in two compares: black at one
// end or the other (its first change at pixel 0, or an odd count), as a
// filled map's rows are and a drawing's or a page's, in their white margins,
// are not. Only to choose how to paint the row: the row is the same either way.
inline bool MostlyBlack(const uint32_t* changes, uint32_t count)
{
    return count % 2 == 1 || (count != 0 && changes[0] == 0);
}

// The row of `count` changes set to 1s, then its white runs cleared: a filled
// map's rows are not cleared and then set almost whole. Out of line, so that
// the loop of the rows on white keeps the code it had alone.
[[gnu::noinline]] void PaintOnBlack(const uint32_t* changes, uint32_t count, uint32_t width, uint8_t* row)
{
    // MostlyBlack holds, so there is at least one change.
    const uint32_t rowBytes = uint32_t(RowBytesForWidth(width));
    std::memset(row, 0xFF, rowBytes);
    PaintPixels<false>(row, 0, changes[0]);
    for (uint32_t k = 2; k < count; k += 2)
        PaintPixels<false>(row, changes[k - 1], changes[k]);
    if (count % 2 == 0)
        PaintPixels<false>(row, changes[count - 1], width);
    if (width % 8 != 0)
        row[rowBytes - 1] &= uint8_t(0xFF00u >> (width % 8));
}

}  // namespace

// XOR of a word with itself shifted right by one pixel (the last pixel of the
// word before shifted in on top, white before pixel 0) has a set bit exactly
// at every pixel that differs from the one before it: the changes. Words
// without a change are the previous pixel's colour throughout and are passed
// by one compare.
uint32_t RowToChanges(const uint8_t* row, uint32_t width, uint32_t* changes)
{
    uint32_t count = 0;
    uint64_t previous = 0;  // every bit the colour of the last pixel read
    const uint32_t fullWords = width / 64;
    for (uint32_t w = 0; w < fullWords; ++w) {
        const uint64_t word = LoadBigEndian64(row + 8 * w);
        if (word == previous)
            continue;
        const uint64_t found = word ^ (word >> 1 | previous << 63);
        previous = 0 - (word & 1);
        count = TakeChanges(found, 64 * w, changes, count);
    }
    const uint32_t tailPixels = width % 64;
    if (tailPixels != 0) {
        uint64_t word = 0;
        for (uint32_t b = 0; b * 8 < tailPixels; ++b)
            word |= uint64_t(row[8 * fullWords + b]) << (56 - 8 * b);
        const uint64_t found = (word ^ (word >> 1 | previous << 63)) & ~(~uint64_t(0) >> tailPixels);
        count = TakeChanges(found, 64 * fullWords, changes, count);
    }
    changes[count] = changes[count + 1] = changes[count + 2] = width;
    return count;
}

// A pixel is black when an odd number of changes lie at or before it (the
// row starts white and each change flips the colour). So a 1 bit marked at
// each change, then each bit replaced by the XOR of the marks up to it (the
// carry bringing in the colour at the end of the word before), is the row:
// the marks cost a byte's XOR a change with no branch, the fold a few
// operations a word. Bits past the width are cleared at the end.
void ChangesToRow(const uint32_t* changes, uint32_t count, uint32_t width, uint8_t* row)
{
    const uint32_t rowBytes = uint32_t(RowBytesForWidth(width));
    if (count < rowBytes / 2 && MostlyBlack(changes, count))
        return PaintOnBlack(changes, count, width, row);
    std::memset(row, 0, rowBytes);
    if (count < rowBytes / 2) {
        // Fewer than four changes a word: run by run costs less than word by
        // word. Rows that look mostly black are painted the other way round.
        for (uint32_t k = 1; k < count; k += 2)
            PaintPixels<true>(row, changes[k - 1], changes[k]);
        if (count % 2 == 1)
            PaintPixels<true>(row, changes[count - 1], width);
        return;
    }
    for (uint32_t k = 0; k < count; ++k)
        row[changes[k] >> 3] ^= uint8_t(0x80u >> (changes[k] & 7));
    if (count == 0)
        return;
    uint64_t carry = 0;  // every bit the colour of the last pixel so far
    uint32_t at = 0;
    // Words past the last change are its colour throughout.
    const uint32_t busyWords = (changes[count - 1] >> 6) + 1;
    const uint32_t fullWords = rowBytes / 8;
    for (uint32_t w = 0; w < fullWords && w < busyWords; ++w, at += 8) {
        const uint64_t marks = LoadBigEndian64(row + at);
        if (marks == 0) {
            // No change in the word: the colour before it (white is there).
            if (carry != 0)
                StoreBigEndian64(row + at, carry);
            continue;
        }
        const uint64_t word = PrefixXor(marks) ^ carry;
        carry = 0 - (word & 1);
        StoreBigEndian64(row + at, word);
    }
    if (carry != 0 && 8 * fullWords > at)
        std::memset(row + at, 0xFF, 8 * fullWords - at);
    at = 8 * fullWords;
    if (at < rowBytes) {
        // The last bytes, fewer than eight, as the top of one word.
        uint64_t marks = 0;
        for (uint32_t b = at; b < rowBytes; ++b)
            marks |= uint64_t(row[b]) << (56 - 8 * (b - at));
        const uint32_t pixels = width - 8 * at;
        const uint64_t word = (PrefixXor(marks) ^ carry) & ~(~uint64_t(0) >> pixels);
        for (uint32_t b = at; b < rowBytes; ++b)
            row[b] = uint8_t(word >> (56 - 8 * (b - at)));
    } else if (width % 8 != 0 && carry != 0) {
        // A black run to the end: the pixels past the width were set with it.
        row[rowBytes - 1] &= uint8_t(0xFF00u >> (width % 8));
    }
}

Status RunsToChanges(const uint32_t* runs, uint32_t runCount, uint32_t width, uint32_t* changes, uint32_t* count)
{
    uint32_t n = 0;
    uint32_t at = 0;
    for (uint32_t k = 0; k < runCount; ++k) {
        if (runs[k] > width - at)
            return Status::BadChanges;
        at += runs[k];
        if (k + 1 == runCount || at == width)
            continue;  // no change at the width (runs after the width's are empty)
        // The change after run k; one at the place of the change before
        // cancels it (run k was empty).
        if (n != 0 && changes[n - 1] == at)
            --n;
        else
            changes[n++] = at;
    }
    if (at != width)
        return Status::BadChanges;
    changes[n] = changes[n + 1] = changes[n + 2] = width;
    *count = n;
    return Status::Ok;
}

uint32_t ChangesToRuns(const uint32_t* changes, uint32_t count, uint32_t width, uint32_t* runs)
{
    uint32_t from = 0;
    for (uint32_t k = 0; k < count; ++k) {
        runs[k] = changes[k] - from;
        from = changes[k];
    }
    runs[count] = width - from;
    return count + 1;
}

}  // namespace irast
