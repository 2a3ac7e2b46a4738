// The run-length encoder: rows become runs in the caller's run buffer, which
// goes to the caller's sink whenever it fills.
#include "core/run_length/encoder.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#include "core/run_length/format.h"

// The SSE2 scanner is an accelerator beside the portable word loop, which
// every other machine (and the portable build) uses.
#if defined(__SSE2__) && !defined(IRAST_CORE_PORTABLE)
#define IRAST_CORE_SSE2 1
#include <emmintrin.h>
#else
#define IRAST_CORE_SSE2 0
#endif

namespace irast {

namespace {

constexpr uint32_t WORD_BITS = 32;
constexpr uint32_t TOP_BIT = 0x80000000u;

// Four bytes of the row as they stand in memory.
uint32_t LoadWord(const uint8_t* p)
{
    uint32_t word;
    std::memcpy(&word, p, sizeof word);
    return word;
}

// Four bytes of the row as one word, pixel 0 of the four in the top bit.
uint32_t LoadBigEndian32(const uint8_t* p)
{
    if constexpr (std::endian::native == std::endian::little)
        return __builtin_bswap32(LoadWord(p));
    return LoadWord(p);
}

// A run as the file stores it, low byte first, whatever the machine's order;
// the buffer goes to the sink as it stands.
constexpr uint16_t FileOrder16(uint16_t value)
{
    if constexpr (std::endian::native == std::endian::little)
        return value;
    return uint16_t(value << 8 | value >> 8);
}

// From `at` on, passes the whole words (up to `end`) whose bytes all equal
// `same`'s, 0 or all 1s, and returns the first word that differs, or `end`.
// Sixteen bytes are compared at a time; a block that differs gives the word
// of its first differing byte, as passing its words one at a time would.
inline const uint8_t* SkipSameWords(const uint8_t* at, const uint8_t* end, uint32_t same)
{
#if IRAST_CORE_SSE2
    const __m128i fill = _mm_set1_epi32(int32_t(same));
    while (end - at >= 16) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
        const uint32_t equal = uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(block, fill)));
        if (equal != 0xFFFF)
            return at + (uint32_t(__builtin_ctz(~equal)) & ~3u);
        at += 16;
    }
#endif
    while (end - at >= 8 && ((LoadWord(at) ^ same) | (LoadWord(at + 4) ^ same)) == 0)
        at += 8;
    if (end - at >= 4 && LoadWord(at) == same)
        at += 4;
    return at;
}

// Hands the full run buffer to the sink. Kept out of line: it runs once per
// buffer of runs.
[[gnu::noinline]] bool WriteFullBuffer(const RunEncoder* encoder)
{
    return encoder->sink.take(encoder->sink.context, reinterpret_cast<const uint8_t*>(encoder->runs),
                              encoder->capacity * uint32_t(sizeof(uint16_t)));
}

// Puts one entry into the run buffer; when that fills it, writes it and starts
// again at entry 0. False when the write failed; the count then stays full.
inline bool PutEntry(const RunEncoder* encoder, uint32_t* count, uint32_t value)
{
    encoder->runs[(*count)++] = FileOrder16(uint16_t(value));
    if (*count != encoder->capacity) [[likely]]
        return true;
    if (!WriteFullBuffer(encoder))
        return false;
    *count = 0;
    return true;
}

// A stretch longer than one run holds goes as several runs of its colour with
// empty runs of the other colour between them. False when a hand-over to the
// sink failed (the count is then full).
[[gnu::noinline]] bool PutLongRun(const RunEncoder* encoder, uint32_t* count, uint32_t length)
{
    while (length > MAX_RUN_LENGTH) {
        if (!PutEntry(encoder, count, MAX_RUN_LENGTH) || !PutEntry(encoder, count, 0))
            return false;
        length -= MAX_RUN_LENGTH;
    }
    return PutEntry(encoder, count, length);
}

// The colour changes within one byte of a change word (bit 7 = the byte's
// first pixel): how many there are, where the first and the last stand, and
// the distance from each change to the next, which is the run between them.
struct ByteChanges {
    uint16_t gaps[8];  // gaps[j]: from change j to change j + 1; 0 past the last
    uint8_t count;
    uint8_t first;
    uint8_t last;
};

constexpr ByteChanges ChangesOf(uint32_t byte)
{
    ByteChanges changes{};
    int previous = -1;
    for (int position = 0; position < 8; ++position) {
        if ((byte & (0x80u >> position)) == 0)
            continue;
        if (previous < 0)
            changes.first = uint8_t(position);
        else
            changes.gaps[changes.count - 1] = FileOrder16(uint16_t(position - previous));
        changes.last = uint8_t(position);
        ++changes.count;
        previous = position;
    }
    return changes;
}

struct ByteChangesTable {
    ByteChanges entries[256];
};

constexpr ByteChangesTable MakeByteChangesTable()
{
    ByteChangesTable table{};
    for (uint32_t byte = 0; byte < 256; ++byte)
        table.entries[byte] = ChangesOf(byte);
    return table;
}

constexpr ByteChangesTable BYTE_CHANGES = MakeByteChangesTable();

// Free entries a change word needs for the unchecked path: up to 32 runs, and
// the 8 gap entries copied past the last one.
constexpr uint32_t WORD_ROOM = 32 + 8 + 1;

// The state of one row's encoding, kept in registers: the functions below are
// always inlined into PutRowRuns.
struct RowRuns {
    const RunEncoder* encoder;
    uint16_t* runs;          // the encoder's run buffer
    uint32_t count;          // entries in use
    uint32_t capacity;       // the encoder's, in a register: the table copies are memcpy,
                             // which could otherwise overwrite it as far as the compiler knows
    uint32_t stretchStart;   // place of the pixel at which the stretch being counted began
    bool written;            // false once a write of the buffer failed
};

// Stores one run: one store and one compare; writes and splits are out of line.
template <bool MayBeLong>
[[gnu::always_inline]] inline bool PutRun(RowRuns* row, uint32_t length)
{
    if (MayBeLong && length > MAX_RUN_LENGTH) [[unlikely]] {
        row->written = PutLongRun(row->encoder, &row->count, length);
        return row->written;
    }
    row->runs[row->count] = FileOrder16(uint16_t(length));
    if (++row->count == row->capacity) [[unlikely]] {
        row->written = WriteFullBuffer(row->encoder);
        row->count = row->written ? 0 : row->capacity;
    }
    return row->written;
}

// One run per change of the word `changes` (top bit first, pixel `base` in the
// top bit), with every store checked.
template <bool MayBeLong>
[[gnu::always_inline]] inline void PutChanges(RowRuns* row, uint32_t changes, uint32_t base)
{
    while (changes != 0) {
        uint32_t bit = uint32_t(__builtin_clz(changes));
        uint32_t at = base + bit;
        if (!PutRun<MayBeLong>(row, at - row->stretchStart))
            return;
        row->stretchStart = at;
        changes ^= TOP_BIT >> bit;
    }
}

// The same for a word with many changes, a byte at a time through the table
// and without a branch per run: the first run of a byte reaches back to the
// last change before it, the others are the byte's gaps. Entries past the
// byte's runs are written but not counted, and are overwritten by the runs
// that follow. Needs WORD_ROOM free entries; every run it stores is at most
// the width, which fits one run where it is used.
[[gnu::always_inline]] inline void PutManyChanges(RowRuns* row, uint32_t changes, uint32_t base)
{
    uint16_t* const runs = row->runs;
    uint32_t count = row->count;
    uint32_t stretchStart = row->stretchStart;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const ByteChanges& byte = BYTE_CHANGES.entries[(changes >> shift) & 0xFF];
        uint32_t byteBase = base + uint32_t(24 - shift);
        runs[count] = FileOrder16(uint16_t(byteBase + byte.first - stretchStart));
        std::memcpy(runs + count + 1, byte.gaps, sizeof byte.gaps);
        count += byte.count;
        uint32_t take = 0u - uint32_t(byte.count != 0);
        stretchStart = (stretchStart & ~take) | ((byteBase + byte.last) & take);
    }
    row->count = count;
    row->stretchStart = stretchStart;
}

// A word with one or two changes, with neither a branch nor a loop: a missing
// second change stores an entry that is not counted. The changes after the
// first, shifted up to the top bit, give the distance to the second by their
// leading zeros. Needs WORD_ROOM free entries; its runs are at most the width,
// which fits one run where it is used.
[[gnu::always_inline]] inline void PutFewChanges(RowRuns* row, uint32_t changes, uint32_t base)
{
    const uint32_t bit0 = uint32_t(__builtin_clz(changes));
    const uint32_t at0 = base + bit0;
    const uint32_t rest = changes << bit0 << 1;
    const uint32_t gap = uint32_t(__builtin_clz(rest | 1)) + 1;
    const uint32_t has1 = rest != 0;
    row->runs[row->count] = FileOrder16(uint16_t(at0 - row->stretchStart));
    row->runs[row->count + 1] = FileOrder16(uint16_t(gap));
    row->count += 1 + has1;
    // The last change found, by a mask: a branch here would be mispredicted
    // half the time.
    row->stretchStart = at0 + (gap & (0u - has1));
}

#if IRAST_CORE_SSE2
// For each byte value: the places of its set bits (bit 0 = place 0), padded
// with 0 to eight, and how many there are. The second half of the places
// holds them plus 8, for the upper byte of a 16-bit mask.
struct SetBitsTable {
    uint8_t places[2][256][8];
    uint8_t counts[256];
};

constexpr SetBitsTable MakeSetBitsTable()
{
    SetBitsTable table{};
    for (uint32_t byte = 0; byte < 256; ++byte) {
        uint8_t n = 0;
        for (uint8_t bit = 0; bit < 8; ++bit)
            if ((byte >> bit) & 1) {
                table.places[0][byte][n] = bit;
                table.places[1][byte][n++] = uint8_t(bit + 8);
            }
        table.counts[byte] = n;
    }
    return table;
}

constexpr SetBitsTable SET_BITS = MakeSetBitsTable();

// Bytes of the row scanned before their changes are turned into runs.
constexpr uint32_t CHUNK_BYTES = 256;
constexpr uint32_t BLOCK_BYTES = 16;

// A chunk's change bytes and the offsets of those that are not 0. Every
// offset list store writes eight bytes, hence the slack.
struct ChunkChanges {
    alignas(16) uint8_t changes[CHUNK_BYTES + BLOCK_BYTES];  // one more block: see the last block
    uint8_t offsets[CHUNK_BYTES + 8];
};

// The changes of 16 bytes of pixels: each bit XOR the pixel before it, which
// for a byte's first pixel is the last pixel of the byte before; `carry`
// holds the block before in whole.
[[gnu::always_inline]] inline __m128i BlockChanges(__m128i pixels, __m128i* carry)
{
    const __m128i before = _mm_or_si128(_mm_slli_si128(pixels, 1), _mm_srli_si128(*carry, 15));
    *carry = pixels;
    const __m128i shifted =
        _mm_or_si128(_mm_and_si128(_mm_srli_epi16(pixels, 1), _mm_set1_epi8(0x7F)),
                     _mm_and_si128(_mm_slli_epi16(before, 7), _mm_set1_epi8(char(0x80))));
    return _mm_xor_si128(pixels, shifted);
}

// Appends to `offsets` those of the bytes of `changes` that hold a change,
// without a branch; `atBytes` holds the block's offset in the chunk in every
// byte. Returns the new number of offsets.
[[gnu::always_inline]] inline uint32_t ListChanges(__m128i changes, __m128i atBytes, uint8_t* offsets,
                                                   uint32_t found)
{
    const uint32_t nonzero =
        ~uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(changes, _mm_setzero_si128()))) & 0xFFFF;
    const uint32_t low = nonzero & 0xFF;
    const uint32_t high = nonzero >> 8;
    __m128i places = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(SET_BITS.places[0][low]));
    places = _mm_add_epi8(places, atBytes);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(offsets + found), places);
    found += SET_BITS.counts[low];
    places = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(SET_BITS.places[1][high]));
    places = _mm_add_epi8(places, atBytes);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(offsets + found), places);
    return found + SET_BITS.counts[high];
}

// The changes of a block stored at `changesAt`, and its change bytes listed.
[[gnu::always_inline]] inline uint32_t ScanBlock(__m128i pixels, __m128i* carry, uint8_t* changesAt,
                                                 __m128i atBytes, uint8_t* offsets, uint32_t found)
{
    const __m128i changes = BlockChanges(pixels, carry);
    _mm_store_si128(reinterpret_cast<__m128i*>(changesAt), changes);
    return ListChanges(changes, atBytes, offsets, found);
}

// Free entries a change byte needs for the unchecked path: its first run and
// the 8 gap entries copied after it (it has at most 8 runs).
constexpr uint32_t BYTE_ROOM = 8 + 1;

// The runs of the listed change bytes from `next` to `end`, without a check
// of the room left: the caller has made sure of BYTE_ROOM entries for each.
// Places count from the chunk's first pixel. Each listed byte has at least one
// change, so its last change always becomes the start of the stretch being
// counted. Returns the entry after the last run stored.
[[gnu::always_inline]] inline uint16_t* PutChangeBytes(uint16_t* out, uint32_t* stretchStart,
                                                       const ChunkChanges* chunk, const uint8_t* next,
                                                       const uint8_t* end)
{
    uint32_t stretch = *stretchStart;
    for (; next != end; ++next) {
        const uint32_t place = uint32_t(*next) * 8;
        const ByteChanges* changes = &BYTE_CHANGES.entries[chunk->changes[*next]];
        // One register for the entry: left to itself the compiler keeps an
        // address per field and runs out of registers.
        asm("" : "+r"(changes));
        out[0] = FileOrder16(uint16_t(place + changes->first - stretch));
        std::memcpy(out + 1, changes->gaps, sizeof changes->gaps);
        out += changes->count;
        stretch = place + changes->last;
    }
    *stretchStart = stretch;
    return out;
}

// The runs of the `found` change bytes listed in the chunk that starts at
// pixel place `base`. As many bytes as the buffer surely has room for go
// without a check, then as many as fit in what is left, and so on; a byte
// that may not fit stores its runs one by one, writing the buffer when full.
[[gnu::always_inline]] inline void PutChunkRuns(RowRuns* row, const ChunkChanges* chunk, uint32_t found,
                                                uint32_t base)
{
    uint32_t stretch = row->stretchStart - base;
    const uint8_t* next = chunk->offsets;
    const uint8_t* const end = chunk->offsets + found;
    while (next != end) {
        const uint32_t room = (row->capacity - row->count) / BYTE_ROOM;
        if (room != 0) [[likely]] {
            const uint8_t* const upTo = uint32_t(end - next) <= room ? end : next + room;
            uint16_t* out = PutChangeBytes(row->runs + row->count, &stretch, chunk, next, upTo);
            row->count = uint32_t(out - row->runs);
            next = upTo;
            continue;
        }
        // Only these stores can write the buffer, and so fail.
        const uint32_t offset = *next++;
        row->stretchStart = stretch + base;
        PutChanges<false>(row, uint32_t(chunk->changes[offset]) << 24, base + offset * 8);
        if (!row->written)
            return;
        stretch = row->stretchStart - base;
    }
    row->stretchStart = stretch + base;
}

// The runs of one row whose width fits one run, as PutRowRuns below gives
// them, found in two passes over each chunk of 256 bytes: the first finds the
// change bits of 16 bytes at a time (the row shifted by one pixel, XOR the
// row) and lists the bytes that hold any, with no branch on the pixels; the
// second turns each listed byte into runs through the table of the changes in
// a byte. A byte without a change adds nothing to the runs, so leaving it out
// changes nothing; the runs are the distances between successive changes, as
// pixel by pixel. The last bytes are copied to a block of zeros and their
// changes at or past the width cleared, so nothing after the last pixel is
// read or counted.
bool PutShortRowRuns(RunEncoder* encoder, const uint8_t* pixels, uint32_t width,
                     uint32_t start)
{
    RowRuns row = {encoder, encoder->runs, encoder->count, encoder->capacity, 0, true};
    ChunkChanges chunk;
    __m128i carry = _mm_set1_epi8(char(0u - start));  // pixels of the start colour before pixel 0
    const uint32_t rowBytes = (width + 7) / 8;
    const uint32_t fullBlocksEnd = width / 8 / BLOCK_BYTES * BLOCK_BYTES;
    for (uint32_t chunkStart = 0; chunkStart < rowBytes; chunkStart += CHUNK_BYTES) {
        const uint32_t chunkEnd = std::min(chunkStart + CHUNK_BYTES, fullBlocksEnd);
        uint32_t found = 0;
        __m128i atBytes = _mm_setzero_si128();  // offset of the block in the chunk, in every byte
        uint8_t* changesAt = chunk.changes;
        const uint8_t* const blocksEnd = pixels + chunkEnd;
        for (const uint8_t* block = pixels + chunkStart; block < blocksEnd; block += BLOCK_BYTES) {
            found = ScanBlock(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block)), &carry, changesAt,
                              atBytes, chunk.offsets, found);
            atBytes = _mm_add_epi8(atBytes, _mm_set1_epi8(char(BLOCK_BYTES)));
            changesAt += BLOCK_BYTES;
        }
        uint32_t at = std::max(chunkStart, chunkEnd);
        if (at == fullBlocksEnd && at < rowBytes && at - chunkStart < CHUNK_BYTES) {
            // The last, partial block: its bytes (1 to 16) at the front of a
            // block of zeros, taken from the row's last 16 bytes when it has
            // that many, so that neither a call nor a loop is needed.
            const uint32_t tailBytes = rowBytes - at;
            alignas(16) uint8_t staged[2 * BLOCK_BYTES] = {};
            if (rowBytes >= BLOCK_BYTES) [[likely]] {
                _mm_store_si128(reinterpret_cast<__m128i*>(staged),
                                _mm_loadu_si128(reinterpret_cast<const __m128i*>(pixels + rowBytes - BLOCK_BYTES)));
            } else {
                std::memcpy(staged + BLOCK_BYTES - tailBytes, pixels + at, tailBytes);
            }
            const __m128i block =
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(staged + BLOCK_BYTES - tailBytes));
            // Clear the changes at or past the width: those in the last byte
            // after its last pixel, and one at the first zero byte, where a
            // last pixel of 1 is followed by 0s. The bytes after that are 0
            // after 0, without a change.
            uint8_t* changes = chunk.changes + (at - chunkStart);
            _mm_store_si128(reinterpret_cast<__m128i*>(changes), BlockChanges(block, &carry));
            const uint32_t lastByte = (width - 1) / 8 - at;
            changes[lastByte] &= uint8_t(0xFF00u >> ((width - 1) % 8 + 1));
            changes[lastByte + 1] = 0;
            found = ListChanges(_mm_load_si128(reinterpret_cast<const __m128i*>(changes)), atBytes,
                                chunk.offsets, found);
            at = rowBytes;
        }
        PutChunkRuns(&row, &chunk, found, chunkStart * 8);
        if (!row.written)
            break;
        chunkStart = at - CHUNK_BYTES;
    }
    if (row.written && PutRun<false>(&row, width - row.stretchStart)) {
        uint32_t lastPixel = width - 1;
        if (((pixels[lastPixel / 8] >> (7 - lastPixel % 8)) & 1) != start)
            PutRun<false>(&row, 0);
    }
    encoder->count = row.count;
    return row.written;
}
#endif

// The runs of one row of `width` pixels (at least 1) into the run buffer from
// entry *count on. `MayBeLong` is false when the width itself fits one run,
// so that no run can need splitting.
//
// This gives exactly the runs of reading the row pixel by pixel through the
// mask table: a run ends where a pixel differs from the one before it, so the
// runs are the distances between colour changes. XOR of a word with itself
// shifted right by one pixel (the previous word's last pixel shifted in on
// top) has a set bit at every change; before pixel 0 stands a pixel of the
// start colour, so a row that begins with the other colour begins with a run
// of 0. Runs therefore alternate from the start colour on. The last stretch
// runs to the width; when its pixels are not of the start colour, a run of 0
// closes the row. Words without a change are passed two at a time; words with
// many changes go through a table of the changes in each byte. The last
// partial word is put together from the row's last bytes only, and its
// changes at or past the width are masked off, so bits after the last pixel
// change nothing.
template <bool MayBeLong>
bool PutRowRuns(RunEncoder* encoder, const uint8_t* pixels, uint32_t width,
                uint32_t start)
{
    // Pixel places are counted from the row's address times 8, modulo 2^32,
    // so that the loop needs no register for the row's start: runs are
    // differences of places, the same from any origin (a row holds far fewer
    // than 2^32 pixels).
    const uint32_t origin = uint32_t(uintptr_t(pixels)) * 8;
    RowRuns row = {encoder, encoder->runs, encoder->count, encoder->capacity, origin, true};
    const uint32_t fullWords = width / WORD_BITS;
    uint32_t previous = 0u - start;  // a word of the start colour's pixels
    const uint8_t* const wordsEnd = pixels + 4 * fullWords;
    const uint8_t* at = pixels;
    for (;;) {
        // Pass words whose pixels all equal the one before them. Such a word
        // is all 0 or all 1 bits, the same in either byte order.
        at = SkipSameWords(at, wordsEnd, previous);
        if (at == wordsEnd)
            break;
        // The next word, which holds at least one change.
        uint32_t word = LoadBigEndian32(at);
        uint32_t changes = word ^ (word >> 1 | previous << 31);
        uint32_t base = uint32_t(uintptr_t(at)) * 8;
        previous = 0u - (word & 1);
        at += 4;
        if (MayBeLong || row.count > row.capacity - WORD_ROOM) {
            // Only these stores can write the buffer, and so fail.
            PutChanges<MayBeLong>(&row, changes, base);
            if (!row.written)
                break;
            continue;
        }
        uint32_t fewer = changes & (changes - 1);
        if ((fewer & (fewer - 1)) != 0)  // three changes or more
            PutManyChanges(&row, changes, base);
        else
            PutFewChanges(&row, changes, base);
    }
    const uint32_t tailPixels = width % WORD_BITS;
    if (row.written && tailPixels != 0) {
        uint32_t word = 0;
        for (uint32_t b = 0; b * 8 < tailPixels; ++b)
            word |= uint32_t(wordsEnd[b]) << (24 - 8 * b);
        uint32_t changes = (word ^ (word >> 1 | previous << 31)) & ~(0xFFFFFFFFu >> tailPixels);
        PutChanges<MayBeLong>(&row, changes, origin + fullWords * WORD_BITS);
    }
    if (row.written && PutRun<MayBeLong>(&row, origin + width - row.stretchStart)) {
        uint32_t last = width - 1;
        if (((pixels[last / 8] >> (7 - last % 8)) & 1) != start)
            PutRun<false>(&row, 0);
    }
    encoder->count = row.count;
    return row.written;
}

}  // namespace

Status StartRunEncoder(RunEncoder* encoder, uint16_t* runs, uint32_t capacity, uint32_t width,
                       uint32_t startColour, RunSink sink)
{
    encoder->runs = runs;
    encoder->capacity = capacity;
    encoder->count = 0;
    encoder->width = width;
    encoder->startColour = startColour != 0 ? 1 : 0;
    encoder->sink = sink;
    return capacity >= RUN_ENCODER_MIN_ENTRIES ? Status::Ok : Status::BufferTooSmall;
}

Status EncodeRunRow(RunEncoder* encoder, const uint8_t* row)
{
    const uint32_t width = encoder->width;
    if (encoder->count >= encoder->capacity)
        return Status::SinkFailed;  // a hand-over failed before: nothing more goes in
    bool written;
    if (width == 0) {
        // A row without pixels is one empty run of the start colour; the row
        // is not read.
        written = PutEntry(encoder, &encoder->count, 0);
    } else if (width <= MAX_RUN_LENGTH) {
#if IRAST_CORE_SSE2
        written = PutShortRowRuns(encoder, row, width, encoder->startColour);
#else
        written = PutRowRuns<false>(encoder, row, width, encoder->startColour);
#endif
    } else {
        written = PutRowRuns<true>(encoder, row, width, encoder->startColour);
    }
    return written ? Status::Ok : Status::SinkFailed;
}

Status FinishRunEncoder(RunEncoder* encoder)
{
    if (encoder->count >= encoder->capacity)
        return Status::SinkFailed;
    if (encoder->count == 0)
        return Status::Ok;
    const bool taken = encoder->sink.take(encoder->sink.context, reinterpret_cast<const uint8_t*>(encoder->runs),
                                          encoder->count * uint32_t(sizeof(uint16_t)));
    encoder->count = taken ? 0 : encoder->capacity;
    return taken ? Status::Ok : Status::SinkFailed;
}

}  // namespace irast
