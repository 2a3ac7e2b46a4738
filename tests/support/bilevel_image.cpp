/*
 * Builds, copies, compares and measures packed one-bit pictures and turns them into raw PBM bytes
 * and back. WhiteImage makes every picture here by sizing a zeroed buffer, and the other builders
 * then set bits or copy rows into it. The shared rule is that bits past the width stay 0.
 * ImageFromBytes enforces it by masking, and BlackFraction depends on it because it counts whole
 * bytes. ReadPbm therefore passes file data through ImageFromBytes instead of keeping the bytes as
 * they came.
 */
#include "tests/support/bilevel_image.h"

#include <cctype>
#include <cstring>

namespace {

// Keeps the used high bits of a row's last byte: width 10 uses 2 bits, and 0xFF << 6 cut to a byte
// is 0xC0. A multiple of 8 fills its last byte, so nothing is masked.
uint8_t LastByteMask(int32_t width)
{
    int32_t used = width % 8;
    return used == 0 ? 0xFF : uint8_t(0xFF << (8 - used));
}

}  // namespace

int32_t PackedStride(int32_t width)
{
    // The sum is unsigned so that widths close to the int32_t limit do not overflow. Width 9 gives
    // 16 / 8 = 2 bytes.
    return width > 0 ? int32_t((uint32_t(width) + 7) / 8) : 0;
}

int32_t PaddedStride(int32_t width)
{
    // Rounds up to whole 32-bit groups: width 33 gives 64 / 32 * 4 = 8 bytes.
    return int32_t((uint32_t(width) + 31) / 32 * 4);
}

BilevelImage WhiteImage(int32_t width, int32_t height, int32_t stride)
{
    BilevelImage image;
    image.width = width;
    image.height = height;
    image.stride = stride > 0 ? stride : PackedStride(width);
    image.bits.assign(size_t(image.stride) * size_t(height > 0 ? height : 0), 0);
    return image;
}

BilevelImage ImageFromRows(const std::vector<std::string>& rows)
{
    // The first row sets the width. at() throws when there are no rows or a later row is shorter;
    // characters past the width are ignored.
    BilevelImage image = WhiteImage(int32_t(rows.at(0).size()), int32_t(rows.size()));
    for (int32_t y = 0; y < image.height; ++y)
        for (int32_t x = 0; x < image.width; ++x)
            if (rows[size_t(y)].at(size_t(x)) == '#')
                image.SetBlack(x, y);
    return image;
}

BilevelImage ImageFromBytes(const uint8_t* rows, int32_t width, int32_t height, int32_t stride)
{
    BilevelImage image = WhiteImage(width, height);
    for (int32_t y = 0; y < height && image.stride > 0; ++y) {
        // The source stride only locates each row. Just the packed bytes are copied, so the result
        // is packed whatever padding the source had.
        std::memcpy(image.Row(y), rows + size_t(y) * size_t(stride), size_t(image.stride));
        image.Row(y)[image.stride - 1] &= LastByteMask(width);
    }
    return image;
}

BilevelImage WithStride(const BilevelImage& image, int32_t stride)
{
    BilevelImage out = WhiteImage(image.width, image.height, stride);
    // Both strides must hold at least this many bytes; any padding in the output stays 0 from
    // WhiteImage.
    size_t copied = size_t(PackedStride(image.width));
    for (int32_t y = 0; y < image.height; ++y)
        std::memcpy(out.Row(y), image.Row(y), copied);
    return out;
}

void FillSpan(BilevelImage* image, int32_t y, int32_t x0, int32_t x1, bool black)
{
    uint8_t* row = image->Row(y);
    int32_t x = x0;
    // Single bits up to the first byte boundary. For [3, 20) this sets 3 to 7, the memset fills
    // byte 1, and the last loop sets 16 to 19.
    for (; x < x1 && (x & 7) != 0; ++x) {
        uint8_t mask = uint8_t(0x80 >> (x & 7));
        row[x >> 3] = black ? uint8_t(row[x >> 3] | mask) : uint8_t(row[x >> 3] & ~mask);
    }
    // Whole bytes at once: the same bits as the loop above, only faster for
    // the benchmarks' large pictures.
    int32_t wholeBytes = (x1 - x) / 8;
    // Zero for a span that ends before the next boundary, negative for a reversed one; neither may
    // reach memset.
    if (wholeBytes > 0) {
        std::memset(row + (x >> 3), black ? 0xFF : 0x00, size_t(wholeBytes));
        x += wholeBytes * 8;
    }
    for (; x < x1; ++x) {
        uint8_t mask = uint8_t(0x80 >> (x & 7));
        row[x >> 3] = black ? uint8_t(row[x >> 3] | mask) : uint8_t(row[x >> 3] & ~mask);
    }
}

bool SamePixels(const BilevelImage& a, const BilevelImage& b)
{
    return ImageDifference(a, b).empty();
}

std::string ImageDifference(const BilevelImage& expected, const BilevelImage& actual)
{
    // Sizes come first because the loops read both pictures with the expected dimensions.
    if (expected.width != actual.width || expected.height != actual.height)
        return "size " + std::to_string(actual.width) + " x " + std::to_string(actual.height) +
               " instead of " + std::to_string(expected.width) + " x " + std::to_string(expected.height);
    for (int32_t y = 0; y < expected.height; ++y)
        for (int32_t x = 0; x < expected.width; ++x)
            if (expected.Black(x, y) != actual.Black(x, y))
                return "pixel (" + std::to_string(x) + ", " + std::to_string(y) + ") is " +
                       (actual.Black(x, y) ? "black" : "white");
    return "";
}

double BlackFraction(const BilevelImage& image)
{
    uint64_t black = 0;
    for (int32_t y = 0; y < image.height; ++y)
        for (int32_t i = 0; i < image.stride; ++i)
            black += uint64_t(__builtin_popcount(image.Row(y)[i]));
    return image.Pixels() == 0 ? 0.0 : double(black) / double(image.Pixels());
}

std::vector<uint8_t> PbmBytes(const BilevelImage& image)
{
    std::string head = "P4\n" + std::to_string(image.width) + " " + std::to_string(image.height) + "\n";
    std::vector<uint8_t> bytes(head.begin(), head.end());
    // Stride padding is left out, since PBM rows are packed.
    size_t rowBytes = size_t(PackedStride(image.width));
    for (int32_t y = 0; y < image.height; ++y)
        bytes.insert(bytes.end(), image.Row(y), image.Row(y) + rowBytes);
    return bytes;
}

// Writes *image only on success; a failure sets *error and leaves the picture alone.
bool ReadPbm(const std::vector<uint8_t>& bytes, BilevelImage* image, std::string* error)
{
    if (bytes.size() < 2 || bytes[0] != 'P' || bytes[1] != '4') {
        *error = "not a raw PBM (P4)";
        return false;
    }
    size_t at = 2;
    int64_t fields[2] = {0, 0};
    for (int64_t& field : fields) {
        // White space and '#' comments may alternate any number of times before each number.
        for (;;) {
            while (at < bytes.size() && std::isspace(bytes[at]))
                ++at;
            if (at < bytes.size() && bytes[at] == '#') {
                while (at < bytes.size() && bytes[at] != '\n')
                    ++at;
                continue;
            }
            break;
        }
        if (at >= bytes.size() || !std::isdigit(bytes[at])) {
            *error = "no width or height";
            return false;
        }
        // Stopping at 2^31 keeps the 64-bit field from overflowing on a long run of digits.
        while (at < bytes.size() && std::isdigit(bytes[at]) && field < (int64_t(1) << 31))
            field = field * 10 + (bytes[at++] - '0');
        if (field >= (int64_t(1) << 31)) {
            *error = "width or height too large";
            return false;
        }
    }
    ++at;  // the single white space before the pixels
    BilevelImage read = WhiteImage(int32_t(fields[0]), int32_t(fields[1]));
    // A file ending right after the height puts `at` one past the end; testing that first keeps
    // the unsigned subtraction from wrapping. Bytes after the pixels are accepted and ignored.
    if (at > bytes.size() || bytes.size() - at < read.bits.size()) {
        *error = "the pixels end early";
        return false;
    }
    std::memcpy(read.bits.data(), bytes.data() + at, read.bits.size());
    *image = ImageFromBytes(read.bits.data(), read.width, read.height, read.stride);
    return true;
}
