/*
 * Turns packed one-bit rows into 16-bit run lengths and back. Encoding an image reuses one scratch
 * buffer sized for the worst row and appends the used part of it for each row. Decoding builds a
 * row in the caller's buffer and passes it to a sink; the whole-image form supplies a sink that
 * copies into the image.
 */
#include "bench/reference_loops.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr uint8_t MASKS[8] = {0x80, 0x40, 0x20, 0x10, 0x08, 0x04, 0x02, 0x01};

// Low byte first, as ReferenceDecode reads it back: 300 becomes 0x2C 0x01. A value above 65535
// does not fit, hence the width check in ReferenceEncode.
void PutValue(uint8_t* out, size_t* length, uint32_t value)
{
    out[(*length)++] = uint8_t(value & 0xFF);
    out[(*length)++] = uint8_t(value >> 8);
}

void CopyRowSink(void* context, const uint8_t* row, int32_t rowIndex)
{
    BenchImage* image = static_cast<BenchImage*>(context);
    std::memcpy(image->Row(rowIndex), row, size_t(image->stride));
}

}  // namespace

bool ReferenceDecode(const uint8_t* data, size_t size, int32_t width, int32_t height,
                     uint8_t* row, int32_t rowBytes, ReferenceRowSink sink, void* context)
{
    std::memset(row, 0, size_t(rowBytes));
    int32_t rows = 0;
    int32_t position = 0;
    bool on = false;  // colour of the next run: every row opens with an off run
    for (size_t i = 0; i + 1 < size && rows < height; i += 2) {
        int32_t run = int32_t(data[i]) | int32_t(data[i + 1]) << 8;
        if (position + run > width) {
            return false;
        }
        for (int32_t k = 0; k < run; ++k, ++position) {
            if (on) {
                row[position / 8] |= MASKS[position % 8];
            }
        }
        // An on run that reaches the width leaves the row open until an off run, possibly empty,
        // follows. At width 8 the runs 4, 4, 0 give the byte 0x0F, and only the 0 closes the row.
        bool closesRow = !on && position == width;
        on = !on;
        if (closesRow) {
            sink(context, row, rows);
            ++rows;
            std::memset(row, 0, size_t(rowBytes));
            position = 0;
            on = false;
        }
    }
    return rows == height;
}

size_t ReferenceRowBound(int32_t width)
{
    return 2 * (size_t(width) + 2);
}

size_t ReferenceEncodeRow(const uint8_t* row, int32_t width, uint8_t* out)
{
    size_t length = 0;
    bool colour = false;  // the run being counted is an off run
    uint32_t run = 0;
    for (int32_t x = 0; x < width; ++x) {
        bool pixel = (row[x / 8] & MASKS[x % 8]) != 0;
        // Counting starts on an off run, so a row whose first pixel is on writes a 0 here first.
        if (pixel != colour) {
            PutValue(out, &length, run);
            run = 0;
            colour = pixel;
        }
        ++run;
    }
    PutValue(out, &length, run);
    if (colour) {
        PutValue(out, &length, 0);  // the row must close with an off run
    }
    return length;
}

std::vector<uint8_t> ReferenceEncode(const BenchImage& image)
{
    if (image.width > 65535) {
        std::abort();
    }
    std::vector<uint8_t> data;
    std::vector<uint8_t> rowRuns(ReferenceRowBound(image.width));
    for (int32_t y = 0; y < image.height; ++y) {
        size_t length = ReferenceEncodeRow(image.Row(y), image.width, rowRuns.data());
        data.insert(data.end(), rowRuns.begin(), rowRuns.begin() + std::ptrdiff_t(length));
    }
    return data;
}

bool ReferenceDecodeImage(const std::vector<uint8_t>& data, int32_t width, int32_t height,
                          BenchImage* out)
{
    out->width = width;
    out->height = height;
    out->stride = PaddedStride(width);
    out->bits.assign(size_t(out->stride) * size_t(height), 0);
    // The extra byte keeps the buffer non-empty even when the stride is 0.
    std::vector<uint8_t> row(size_t(out->stride) + 1);
    return ReferenceDecode(data.data(), data.size(), width, height, row.data(), out->stride,
                           CopyRowSink, out);
}
