// libFuzzer target: the same Group 4 data decoded by libtiff and by the core.
// The first three bytes give the width (1 to 4096), the height (1 to 64) and
// the bit order, and a size of pieces (1 to 16 bytes, or none: the data
// whole); the rest is the data. Handed over in pieces of that size, the
// core must decode the same rows to the same answer as from the data whole. Whenever the core decodes every row
// and the end of block, libtiff must decode the strip without an error or a
// warning, to the same rows. Runs of no pixels are the exception: the core
// merges them, libtiff keeps them in its reference line, so only the rows up
// to the first that holds one are compared, and libtiff may refuse what
// follows. (The other way round does not hold either: libtiff stops quietly
// at an early end of block, and goes on after some bad codes.)
#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/group4/decoder.h"
#include "core/group4/lines.h"
#include "core/run_length/format.h"

using namespace irast;

namespace {

using Bytes = std::vector<uint8_t>;

bool complained = false;
void Complain(const char*, const char*, va_list)
{
    complained = true;
}

// A finding: which promise broke, then the crash libFuzzer keeps.
[[noreturn]] void Finding(const char* what)
{
    std::fprintf(stderr, "group4 fuzzer: %s\n", what);
    std::abort();
}

void Put16(Bytes* out, uint32_t v)
{
    out->push_back(uint8_t(v));
    out->push_back(uint8_t(v >> 8));
}
void Put32(Bytes* out, uint32_t v)
{
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}

// A little-endian TIFF of one Group 4 strip.
Bytes MakeTiff(const uint8_t* data, size_t size, uint32_t width, uint32_t height, bool lsbFirst)
{
    struct Entry {
        uint16_t tag, type;
        uint32_t value;
    };
    const uint32_t entries = 10;
    const uint32_t dataAt = 8 + 2 + entries * 12 + 4;
    const Entry tags[entries] = {
        {256, 4, width}, {257, 4, height}, {258, 3, 1}, {259, 3, 4}, {262, 3, 0},
        {266, 3, lsbFirst ? 2u : 1u}, {273, 4, dataAt}, {277, 3, 1}, {278, 4, height}, {279, 4, uint32_t(size)},
    };
    Bytes out = {'I', 'I', 42, 0};
    Put32(&out, 8);
    Put16(&out, entries);
    for (const Entry& e : tags) {
        Put16(&out, e.tag);
        Put16(&out, e.type);
        Put32(&out, 1);
        if (e.type == 3) {
            Put16(&out, e.value);
            Put16(&out, 0);
        } else {
            Put32(&out, e.value);
        }
    }
    Put32(&out, 0);
    out.insert(out.end(), data, data + size);
    return out;
}

struct Memory {
    const Bytes* bytes;
    toff_t at;
};
tsize_t Read(thandle_t h, tdata_t buf, tsize_t size)
{
    auto* m = static_cast<Memory*>(h);
    const toff_t left = m->at < m->bytes->size() ? m->bytes->size() - m->at : 0;
    const tsize_t n = tsize_t(size_t(size) < left ? size_t(size) : left);
    std::memcpy(buf, m->bytes->data() + m->at, size_t(n));
    m->at += toff_t(n);
    return n;
}
tsize_t Write(thandle_t, tdata_t, tsize_t)
{
    return -1;
}
toff_t Seek(thandle_t h, toff_t off, int whence)
{
    auto* m = static_cast<Memory*>(h);
    m->at = whence == SEEK_SET ? off : whence == SEEK_CUR ? m->at + off : m->bytes->size() + off;
    return m->at;
}
int Close(thandle_t)
{
    return 0;
}
toff_t Size(thandle_t h)
{
    return static_cast<Memory*>(h)->bytes->size();
}
int Map(thandle_t, tdata_t*, toff_t*)
{
    return 0;
}
void Unmap(thandle_t, tdata_t, toff_t) {}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size)
{
    if (size < 3)
        return 0;
    const uint32_t width = 1 + ((uint32_t(input[0]) << 4 | input[1] >> 4) & 0xFFF);
    const uint32_t height = 1 + (input[2] & 0x3F);
    const bool lsbFirst = (input[2] & 0x80) != 0;
    const uint8_t* data = input + 3;
    const size_t length = size - 3;
    const Group4BitOrder order = lsbFirst ? Group4BitOrder::LeastSignificantFirst : Group4BitOrder::MostSignificantFirst;
    const uint32_t rowBytes = RowBytesForWidth(width);

    // The core, on the data whole.
    std::vector<uint32_t> a(Group4LineEntries(width)), b(a.size());
    Group4Decoder decoder;
    StartGroup4Decoder(&decoder, width, order, a.data(), b.data(), a.size());
    Bytes ours(size_t(rowBytes) * height);
    size_t at = 0;
    Status status = Status::Ok;
    uint32_t rows = 0;
    uint32_t comparable = height;  // rows that both decode alike
    for (; rows < height; ++rows) {
        size_t used = 0;
        status = DecodeGroup4Row(&decoder, data + at, length - at, true, &used);
        at += used;
        if (status != Status::RowReady)
            break;
        uint32_t count = 0;
        const uint32_t* changes = Group4DecodedRow(&decoder, &count);
        for (uint32_t k = 1; k < count; ++k)
            if (changes[k] <= changes[k - 1])
                Finding("the core's changes are not increasing");
        ChangesToRow(changes, count, width, ours.data() + size_t(rows) * rowBytes);
        if (decoder.emptyRuns != 0 && comparable == height)
            comparable = rows + 1;
    }
    if (rows == height) {
        size_t used = 0;
        status = FinishGroup4Decoder(&decoder, data + at, length - at, true, &used);
    }
    const bool coreDecoded = rows == height && status == Status::Ok;

    // The core again, the data in pieces of `pieceSize` bytes (the low four
    // bits of the second byte, when bit 6 of the third is set: bits the
    // header leaves unused otherwise), each call given what was not taken
    // up to the piece's end.
    if ((input[2] & 0x40) != 0) {
        const size_t pieceSize = 1 + (input[1] & 0xF);
        std::vector<uint32_t> c(a.size()), d(a.size());
        Group4Decoder pieces;
        StartGroup4Decoder(&pieces, width, order, c.data(), d.data(), c.size());
        Bytes again(ours.size());
        size_t taken = 0;
        size_t end = std::min(pieceSize, length);
        uint32_t rowsAgain = 0;
        Status statusAgain = Status::Ok;
        for (;;) {
            size_t used = 0;
            const bool last = end == length;
            statusAgain = rowsAgain < height ? DecodeGroup4Row(&pieces, data + taken, end - taken, last, &used)
                                             : FinishGroup4Decoder(&pieces, data + taken, end - taken, last, &used);
            if (used > end - taken)
                Finding("the core took more bytes than it was given");
            taken += used;
            if (statusAgain == Status::NeedInput) {
                if (last || taken != end)
                    Finding("the core asked for more input with input left or after the last");
                end = std::min(end + pieceSize, length);
                continue;
            }
            if (statusAgain == Status::RowReady && rowsAgain < height) {
                uint32_t count = 0;
                const uint32_t* changes = Group4DecodedRow(&pieces, &count);
                ChangesToRow(changes, count, width, again.data() + size_t(rowsAgain) * rowBytes);
                ++rowsAgain;
                continue;
            }
            break;
        }
        if (rowsAgain != rows || statusAgain != status || pieces.emptyRuns != decoder.emptyRuns ||
            std::memcmp(again.data(), ours.data(), size_t(rows) * rowBytes) != 0)
            Finding("the core decodes the data in pieces otherwise than whole");
    }

    // libtiff, on the same bytes in a TIFF of one strip.
    const Bytes tiff = MakeTiff(data, length, width, height, lsbFirst);
    Memory memory = {&tiff, 0};
    TIFFSetErrorHandler(Complain);
    TIFFSetWarningHandler(Complain);
    complained = false;
    TIFF* t = TIFFClientOpen("fuzz", "rm", &memory, Read, Write, Seek, Close, Size, Map, Unmap);
    if (!t)
        return 0;
    Bytes theirs(ours.size(), 0);
    const tmsize_t got = TIFFReadEncodedStrip(t, 0, theirs.data(), tmsize_t(theirs.size()));
    TIFFClose(t);
    const bool tiffDecoded = got == tmsize_t(theirs.size()) && !complained;

    if (coreDecoded) {
        if (!tiffDecoded && comparable == height)
            Finding("the core decoded data that libtiff refuses");
        // Bits past the width: libtiff leaves them as its fill writes them.
        for (uint32_t r = 0; r < (tiffDecoded ? comparable : 0); ++r)
            for (uint32_t x = 0; x < width; ++x) {
                const size_t byte = size_t(r) * rowBytes + x / 8;
                if (((ours[byte] ^ theirs[byte]) & PIXEL_MASKS[x % 8]) != 0)
                    Finding("the core's rows differ from libtiff's");
            }
    }
    return 0;
}
