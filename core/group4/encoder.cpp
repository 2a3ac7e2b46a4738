#include "core/group4/encoder.h"

#include <cstdint>
#include <cstring>

#include "core/group4/codes.h"

namespace irast {

namespace {

using namespace group4;

// Hands the full buffer to the sink. False when it failed; the count then
// stays full.
[[gnu::noinline]] bool WriteFullBuffer(Group4Encoder* encoder)
{
    if (!encoder->sink.take(encoder->sink.context, encoder->bytes, encoder->capacity))
        return false;
    encoder->count = 0;
    return true;
}

inline bool PutByte(Group4Encoder* encoder, uint32_t byte)
{
    if (encoder->order == Group4BitOrder::LeastSignificantFirst)
        byte = REVERSED.bytes[byte & 0xFF];
    encoder->bytes[encoder->count++] = uint8_t(byte);
    return encoder->count != encoder->capacity || WriteFullBuffer(encoder);
}

// The bits of one coded row, gathered in a register: whole 32-bit groups go
// to the buffer as they fill.
struct BitWriter {
    Group4Encoder* encoder;
    uint64_t bits;
    uint32_t count;
    bool written;
};

inline void Put(BitWriter* out, Code code)
{
    out->bits = out->bits << code.length | code.bits;
    out->count += code.length;
    if (out->count < 32)
        return;
    out->count -= 32;
    const uint32_t group = uint32_t(out->bits >> out->count);
    for (int shift = 24; shift >= 0 && out->written; shift -= 8)
        out->written = PutByte(out->encoder, group >> shift);
}

// A run of one colour: libtiff's sequence of codes (see encoder.h).
inline void PutRun(BitWriter* out, uint32_t run, bool black)
{
    const Code* const terminating = black ? BLACK_TERMINATING : WHITE_TERMINATING;
    const Code* const makeup = black ? BLACK_MAKEUP : WHITE_MAKEUP;
    while (run >= LARGEST_MAKEUP + 64) {
        Put(out, EXTENDED_MAKEUP[12]);
        run -= LARGEST_MAKEUP;
    }
    if (run >= 64) {
        const uint32_t k = run / 64 - 1;
        Put(out, k < 27 ? makeup[k] : EXTENDED_MAKEUP[k - 27]);
        run %= 64;
    }
    Put(out, terminating[run]);
}

// Codes the row in `coding` (`count` changes and the end entries) against
// the reference row, as libtiff's two-dimensional coder does: a1 is the
// first coding change past a0 (from pixel 0 on at the row's start), b1 the
// first reference change past a0 of the colour opposite to a0's (even
// changes turn white to black; the colour at a0 is the parity of the changes
// coded before it), b2 the reference change after b1. The end entries stand
// for the width.
bool CodeRow(Group4Encoder* encoder, const uint32_t* coding)
{
    const uint32_t width = encoder->width;
    const uint32_t* const reference = encoder->reference;
    BitWriter out = {encoder, encoder->bits, encoder->bitCount, encoder->count < encoder->capacity};
    uint32_t a0 = 0;
    uint32_t a1Index = 0;  // coding[a1Index] is a1; its parity is the colour at a0
    uint32_t index = 0;    // the first reference change past a0 (0 at the start)
    while (a0 < width && out.written) {
        const uint32_t a1 = coding[a1Index];
        const uint32_t b1Index = index + ((index ^ a1Index) & 1);
        const uint32_t b1 = reference[b1Index];
        const uint32_t b2 = reference[b1Index + 1];
        if (b2 < a1) {
            Put(&out, PASS);
            a0 = b2;
        } else if (a1 + 3 >= b1 && b1 + 3 >= a1) {
            Put(&out, VERTICAL[a1 + 3 - b1]);
            a0 = a1;
            ++a1Index;
        } else {
            const uint32_t a2 = coding[a1Index + 1];
            const bool black = (a1Index & 1) != 0;
            Put(&out, HORIZONTAL);
            PutRun(&out, a1 - a0, black);
            PutRun(&out, a2 - a1, !black);
            a0 = a2;
            a1Index += 2;
        }
        if (a0 < width)
            while (reference[index] <= a0)
                ++index;
    }
    encoder->bits = out.bits & ((uint64_t(1) << out.count) - 1);
    encoder->bitCount = out.count;
    return out.written;
}

// After a row is coded, it becomes the reference of the next.
inline void SwapLines(Group4Encoder* encoder, uint32_t count)
{
    uint32_t* const coded = encoder->coding;
    encoder->coding = encoder->reference;
    encoder->reference = coded;
    encoder->referenceCount = count;
}

}  // namespace

Status StartGroup4Encoder(Group4Encoder* encoder, uint8_t* bytes, uint32_t capacity, uint32_t width,
                          Group4BitOrder order, uint32_t* lineA, uint32_t* lineB, uint64_t lineEntries,
                          Group4Sink sink)
{
    encoder->bytes = bytes;
    encoder->capacity = capacity;
    encoder->count = 0;
    encoder->width = width;
    encoder->order = order;
    encoder->reference = lineA;
    encoder->coding = lineB;
    encoder->referenceCount = 0;
    encoder->bitCount = 0;
    encoder->bits = 0;
    encoder->sink = sink;
    if (capacity == 0 || lineEntries < Group4LineEntries(width))
        return Status::BufferTooSmall;
    lineA[0] = lineA[1] = lineA[2] = width;
    return Status::Ok;
}

Status EncodeGroup4Row(Group4Encoder* encoder, const uint8_t* row)
{
    if (encoder->count >= encoder->capacity)
        return Status::SinkFailed;  // a hand-over failed before: nothing more goes in
    const uint32_t count = RowToChanges(row, encoder->width, encoder->coding);
    const bool written = CodeRow(encoder, encoder->coding);
    SwapLines(encoder, count);
    return written ? Status::Ok : Status::SinkFailed;
}

Status EncodeGroup4Changes(Group4Encoder* encoder, const uint32_t* changes, uint32_t count)
{
    const uint32_t width = encoder->width;
    for (uint32_t k = 0; k < count; ++k)
        if (changes[k] >= width || (k != 0 && changes[k] <= changes[k - 1]))
            return Status::BadChanges;
    if (encoder->count >= encoder->capacity)
        return Status::SinkFailed;
    uint32_t* const coding = encoder->coding;
    if (count != 0)
        std::memcpy(coding, changes, count * sizeof *changes);
    coding[count] = coding[count + 1] = coding[count + 2] = width;
    const bool written = CodeRow(encoder, coding);
    SwapLines(encoder, count);
    return written ? Status::Ok : Status::SinkFailed;
}

Status FinishGroup4Encoder(Group4Encoder* encoder)
{
    if (encoder->count >= encoder->capacity)
        return Status::SinkFailed;
    BitWriter out = {encoder, encoder->bits, encoder->bitCount, true};
    Put(&out, EOL);
    Put(&out, EOL);
    // The bits short of a 32-bit group, then those short of a byte, as 0s.
    while (out.count >= 8 && out.written) {
        out.count -= 8;
        out.written = PutByte(encoder, uint32_t(out.bits >> out.count));
    }
    if (out.count != 0 && out.written)
        out.written = PutByte(encoder, uint32_t(out.bits << (8 - out.count)));
    encoder->bits = 0;
    encoder->bitCount = 0;
    if (!out.written)
        return Status::SinkFailed;
    if (encoder->count == 0)
        return Status::Ok;
    const bool taken = encoder->sink.take(encoder->sink.context, encoder->bytes, encoder->count);
    encoder->count = taken ? 0 : encoder->capacity;
    return taken ? Status::Ok : Status::SinkFailed;
}

}  // namespace irast
