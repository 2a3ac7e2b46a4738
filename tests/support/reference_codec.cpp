/*
 * Encodes bi-level rows as little-endian 16-bit run lengths of alternating colour, and decodes
 * them again, one pixel at a time. In a data area a row opens with a white run, possibly 0, and
 * closes with a white run that reaches the width; that is how the decoder finds the row's end.
 * Encoding goes through one row encoder, after which the area encoder may split runs and add line
 * headers. Decoding fills one reused row buffer and passes it to a sink, which the two decode
 * wrappers supply.
 */
#include "tests/support/reference_codec.h"

#include <cstring>
#include <random>

namespace {

// The leftmost pixel of a byte is its highest bit: pixel 10 is bit 0x20 of byte 1.
constexpr uint8_t MASKS[8] = {0x80, 0x40, 0x20, 0x10, 0x08, 0x04, 0x02, 0x01};
constexpr uint32_t LONGEST_RUN = 65535;
constexpr int32_t CORRUPT = -9;

void PutValue(uint8_t* out, size_t* length, uint32_t value)
{
    out[(*length)++] = uint8_t(value);
    out[(*length)++] = uint8_t(value >> 8);
}

void PushValue(std::vector<uint8_t>& out, uint32_t value)
{
    out.push_back(uint8_t(value));
    out.push_back(uint8_t(value >> 8));
}

uint32_t ValueAt(const uint8_t* bytes, size_t index)
{
    return uint32_t(bytes[2 * index]) | uint32_t(bytes[2 * index + 1]) << 8;
}

// A stretch too long for one run is carried on after a run of 0 of the other colour.
void PutStretch(uint8_t* out, size_t* length, uint32_t stretch)
{
    // A stretch of 70000 becomes 65535, 0, 4465. The strict comparison leaves a remainder of at
    // least 1; with >=, a white row of 65535 pixels would leave a stray 0, 0 after the value that
    // already closes it.
    while (stretch > LONGEST_RUN) {
        PutValue(out, length, LONGEST_RUN);
        PutValue(out, length, 0);
        stretch -= LONGEST_RUN;
    }
    PutValue(out, length, stretch);
}

void CollectRow(void* context, const uint8_t* row, int32_t)
{
    auto* rows = static_cast<std::pair<PixelRows*, size_t>*>(context);
    // The row is copied because the decoder reuses its buffer for the next one.
    rows->first->emplace_back(row, row + rows->second);
}

void CopyRowToImage(void* context, const uint8_t* row, int32_t rowIndex)
{
    auto* image = static_cast<BilevelImage*>(context);
    std::memcpy(image->Row(rowIndex), row, size_t(image->stride));
}

}  // namespace

// Bytes enough for any row of this width. Pixels that alternate, starting and ending black, need
// width + 2 values, for example 0, 1, 0 for one black pixel; each split of a long stretch adds two
// more. A width of 0 or less still leaves room for its single 0.
size_t ReferenceRowBound(int32_t width)
{
    size_t pixels = width > 0 ? size_t(width) : 0;
    return 2 * (pixels + 2 + 2 * (pixels / LONGEST_RUN + 1));
}

// Returns the bytes written; `out` must hold ReferenceRowBound(width). Starting from white, two
// white and three black pixels give 2, 3, 0, while two black and three white give 0, 2, 3, since a
// first pixel of the other colour flushes an empty run.
size_t ReferenceEncodeRowInto(const uint8_t* row, int32_t width, uint8_t* out, int32_t startColour)
{
    size_t length = 0;
    if (width <= 0) {
        PutValue(out, &length, 0);
        return length;
    }
    bool colour = startColour != 0;  // the colour of the run being counted
    uint32_t run = 0;
    for (int32_t x = 0; x < width; ++x) {
        bool pixel = (row[x / 8] & MASKS[x % 8]) != 0;
        if (pixel != colour) {
            PutStretch(out, &length, run);
            run = 0;
            colour = pixel;
        }
        ++run;
    }
    PutStretch(out, &length, run);
    if (colour != (startColour != 0))
        PutValue(out, &length, 0);  // the row closes with a run of the start colour
    return length;
}

// Returns 1, or CORRUPT when the data ends inside a row or a run passes the width. Rows before the
// bad one have already gone to the sink, and bytes left after the last row are ignored. `rowBytes`
// governs only the clearing, so `row` itself must hold `width` bits.
int32_t ReferenceDecodeInto(const uint8_t* data, size_t size, int32_t width, int32_t height,
                            bool scannable, uint8_t* row, size_t rowBytes, ReferenceRowSink sink,
                            void* context)
{
    size_t at = 0;
    auto next = [&](uint32_t* value) {
        if (at + 2 > size)
            return false;
        *value = uint32_t(data[at]) | uint32_t(data[at + 1]) << 8;
        at += 2;
        return true;
    };
    for (int32_t r = 0; r < height; ++r) {
        uint32_t value = 0;
        if (scannable) {
            // The four header words are skipped without looking at their contents.
            for (int word = 0; word < 4; ++word)
                if (!next(&value))
                    return CORRUPT;
        }
        if (rowBytes > 0)  // a picture of no width may come with no row buffer at all
            std::memset(row, 0, rowBytes);
        int32_t x = 0;
        bool on = false;  // colour of the run about to be read
        for (;;) {
            if (!next(&value))
                return CORRUPT;
            // Checked before any pixel is set, so writes stay within the width; 64 bits keep the
            // sum from overflowing for widths near the int32_t limit.
            if (int64_t(x) + value > width)
                return CORRUPT;
            for (uint32_t i = 0; i < value; ++i, ++x)
                if (on)
                    row[x / 8] |= MASKS[x % 8];
            // A black run that reaches the width does not end the row: its closing white 0 must
            // still be read, or it would be taken as the next row's first run.
            if (!on && x == width)
                break;
            on = !on;
        }
        sink(context, row, r);
    }
    return 1;
}

namespace {

// The data area of `count` rows, row r at rowAt(r).
template <typename RowAt>
std::vector<uint8_t> EncodeArea(size_t count, RowAt rowAt, int32_t width, const ReferenceEncodeOptions& options)
{
    std::mt19937 random(options.splitSeed);
    std::vector<uint8_t> out;
    std::vector<uint8_t> rowRuns(ReferenceRowBound(width));
    std::vector<uint32_t> runs;
    for (size_t r = 0; r < count; ++r) {
        size_t values = ReferenceEncodeRowInto(rowAt(r), width, rowRuns.data()) / 2;
        runs.clear();
        for (size_t i = 0; i < values; ++i) {
            uint32_t run = ValueAt(rowRuns.data(), i);
            // Splitting into a, 0, b keeps b >= 1, so the zero never closes a row early.
            if (options.splitSeed != 0 && run >= 1 && random() % 4 == 0) {
                // `a` lies between 0 and run - 1, so a run of 5 may become 0, 0, 5 or 4, 0, 1. The
                // colour changes twice, which leaves the pixels as they were.
                uint32_t a = random() % run;
                runs.insert(runs.end(), {a, 0, run - a});
            } else {
                runs.push_back(run);
            }
        }
        if (options.lineHeaders) {
            const uint32_t line = uint32_t(options.firstLineNumber + r) & 0xFFFF;
            const bool counted = options.words == LineHeaderWords::Counted;
            PushValue(out, 0x5900);
            // The count is taken after splitting and covers the two header words that follow it: 3
            // runs give 5.
            PushValue(out, counted ? uint32_t(runs.size() + 2) & 0xFFFF : 0xFFFF);
            PushValue(out, line);
            PushValue(out, counted ? 0 : 0xFFFE);
        }
        for (uint32_t run : runs)
            PushValue(out, run);
    }
    return out;
}

}  // namespace

std::vector<uint8_t> ReferenceEncodeRuns(const PixelRows& rows, int32_t width,
                                         const ReferenceEncodeOptions& options)
{
    return EncodeArea(rows.size(), [&](size_t r) { return rows[r].data(); }, width, options);
}

std::vector<uint8_t> ReferenceEncode(const BilevelImage& image, const ReferenceEncodeOptions& options)
{
    return EncodeArea(size_t(image.height), [&](size_t r) { return image.Row(int32_t(r)); }, image.width,
                      options);
}

// Decoded rows are appended to `rows`, which is not cleared first. `stride` is the size of the row
// buffer, so it must cover `width` bits.
int32_t ReferenceDecodeRuns(const std::vector<uint8_t>& data, int32_t width, int32_t height,
                            uint32_t stride, bool scannable, PixelRows* rows)
{
    std::vector<uint8_t> row(stride);
    std::pair<PixelRows*, size_t> context{rows, stride};
    return ReferenceDecodeInto(data.data(), data.size(), width, height, scannable, row.data(), stride,
                               CollectRow, &context);
}

int32_t ReferenceDecode(const std::vector<uint8_t>& data, int32_t width, int32_t height, bool scannable,
                        BilevelImage* image, int32_t stride)
{
    *image = WhiteImage(width, height, stride);
    // The extra byte keeps the buffer non-empty, so the sink's memcpy gets a real pointer even
    // when the stride is 0.
    std::vector<uint8_t> row(size_t(image->stride) + 1);
    return ReferenceDecodeInto(data.data(), data.size(), width, height, scannable, row.data(),
                               size_t(image->stride), CopyRowToImage, image);
}

// Gives the runs as values instead of bytes. Three black pixels yield 0, 3, 0 from a white start
// but just 3 from a black one.
std::vector<uint16_t> ReferenceEncodeRow(const uint8_t* row, int32_t width, int32_t startColour)
{
    std::vector<uint8_t> bytes(ReferenceRowBound(width));
    size_t values = ReferenceEncodeRowInto(row, width, bytes.data(), startColour) / 2;
    std::vector<uint16_t> runs(values);
    for (size_t i = 0; i < values; ++i)
        runs[i] = uint16_t(ValueAt(bytes.data(), i));
    return runs;
}
