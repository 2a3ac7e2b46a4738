/*
 * Uses libtiff as a Group 4 codec by passing pictures through a one-strip TIFF in a scratch
 * folder. Encoding writes scanlines and reads the raw strip back; decoding stores the raw strip
 * and reads scanlines. Failures come back as an empty vector or false.
 */
#include "tests/support/g4.h"

#include <algorithm>

#include <tiffio.h>

#include "tests/support/files.h"

namespace {

void SetTags(TIFF* tiff, int32_t width, int32_t height, uint16_t fillOrder)
{
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, uint32_t(width));
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, uint32_t(height));
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(tiff, TIFFTAG_FILLORDER, fillOrder);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    // One strip holds all rows, which is why both functions can work on strip 0 alone.
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, uint32_t(height));
}

}  // namespace

std::vector<uint8_t> ReferenceGroup4Encode(const BilevelImage& image, uint16_t fillOrder)
{
    ScratchDir dir;
    std::string path = dir.File("reference.tif");
    TIFF* out = TIFFOpen(path.c_str(), "w");
    if (!out)
        return {};
    SetTags(out, image.width, image.height, fillOrder);
    // Width 17 gives 3 bytes; copying just these leaves out any padding the stride adds.
    std::vector<uint8_t> row(size_t((image.width + 7) / 8));
    for (int32_t y = 0; y < image.height; ++y) {
        std::copy_n(image.bits.begin() + ptrdiff_t(y) * image.stride, row.size(), row.begin());
        if (TIFFWriteScanline(out, row.data(), uint32_t(y), 0) != 1) {
            TIFFClose(out);
            return {};
        }
    }
    // Closing finishes the strip and writes the directory, so it must come before the file is
    // reopened.
    TIFFClose(out);
    TIFF* in = TIFFOpen(path.c_str(), "r");
    if (!in)
        return {};
    std::vector<uint8_t> data(size_t(TIFFRawStripSize(in, 0)));
    // A raw read skips decoding, so the bytes keep the bit order given by fillOrder.
    tmsize_t got = TIFFReadRawStrip(in, 0, data.data(), tmsize_t(data.size()));
    TIFFClose(in);
    if (got != tmsize_t(data.size()))
        return {};
    return data;
}

bool ReferenceGroup4Decode(const std::vector<uint8_t>& data, int32_t width, int32_t height,
                           BilevelImage* image)
{
    ScratchDir dir;
    std::string path = dir.File("reference.tif");
    TIFF* out = TIFFOpen(path.c_str(), "w");
    if (!out)
        return false;
    // The raw strip is stored unchanged and this tag governs how it is decoded, so data with the
    // most significant bit first needs ReverseBitOrder beforehand.
    SetTags(out, width, height, FILLORDER_LSB2MSB);
    std::vector<uint8_t> copy = data;
    bool written = TIFFWriteRawStrip(out, 0, copy.data(), tmsize_t(copy.size())) == tmsize_t(copy.size());
    TIFFClose(out);
    if (!written)
        return false;
    TIFF* in = TIFFOpen(path.c_str(), "r");
    if (!in)
        return false;
    *image = WhiteImage(width, height);
    // Stops at the first row that fails; earlier failures return before the caller's image is
    // touched.
    bool ok = true;
    for (int32_t y = 0; y < height && ok; ++y)
        ok = TIFFReadScanline(in, image->bits.data() + size_t(y) * image->stride, uint32_t(y), 0) == 1;
    TIFFClose(in);
    return ok;
}

std::vector<uint8_t> ReverseBitOrder(std::vector<uint8_t> bytes)
{
    for (uint8_t& byte : bytes) {
        uint8_t reversed = 0;
        // Bit 0 moves to bit 7 and so on: 0x16 (bits 1, 2, 4) becomes 0x40 + 0x20 + 0x08 = 0x68.
        for (int bit = 0; bit < 8; ++bit)
            if (byte & (1 << bit))
                reversed |= uint8_t(0x80 >> bit);
        byte = reversed;
    }
    return bytes;
}
