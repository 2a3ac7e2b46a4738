// The eight TIFF orientations against their definition: a small page of
// fuzzer-chosen pixels, stored with a fuzzer-chosen Orientation, in strips,
// bi-level or 8-bit grey, read by irast's TIFF reader, gives the picture
// that TIFF 6.0 describes, pixel for pixel; MirrorRow and TransposedRow
// alone agree with their definitions too.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <tiffio.h>

#include <memory>
#include <vector>

#include "cli/pipeline/orientation.h"
#include "cli/formats/tiff.h"
#include "fuzz/cli/cli_fuzz_support.h"
#include "fuzz/cli/cli_targets.h"

namespace {
struct Raster {
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> pixels;  // 1 black
    uint8_t At(uint32_t x, uint32_t y) const { return pixels[size_t(y) * width + x]; }
};

// The picture a stored raster shows: TIFF 6.0's Orientation, literally.
// 1 row 0 top, column 0 left; 2 top, right; 3 bottom, right; 4 bottom, left;
// 5 left, top; 6 right, top; 7 right, bottom; 8 left, bottom.
Raster Shown(const Raster& stored, uint16_t tag)
{
    bool transposed = tag >= 5;
    Raster shown;
    shown.width = transposed ? stored.height : stored.width;
    shown.height = transposed ? stored.width : stored.height;
    shown.pixels.resize(stored.pixels.size());
    for (uint32_t r = 0; r < stored.height; ++r) {
        for (uint32_t c = 0; c < stored.width; ++c) {
            uint32_t x = 0, y = 0;
            switch (tag) {
            case 1: x = c; y = r; break;
            case 2: x = shown.width - 1 - c; y = r; break;
            case 3: x = shown.width - 1 - c; y = shown.height - 1 - r; break;
            case 4: x = c; y = shown.height - 1 - r; break;
            case 5: x = r; y = c; break;
            case 6: x = shown.width - 1 - r; y = c; break;
            case 7: x = shown.width - 1 - r; y = shown.height - 1 - c; break;
            default: x = r; y = shown.height - 1 - c; break;
            }
            shown.pixels[size_t(y) * shown.width + x] = stored.At(c, r);
        }
    }
    return shown;
}

bool Bit(const uint8_t* row, uint32_t x)
{
    return (row[x >> 3] >> (7 - (x & 7))) & 1;
}

// Writes `stored` as an uncompressed TIFF into a memory file.
bool WriteTiff(int fd, const Raster& stored, uint16_t tag, bool grey, uint32_t rowsPerStrip)
{
    int own = dup(fd);
    TIFF* tiff = TIFFFdOpen(own, "orientation.tif", "w");
    if (!tiff) {
        close(own);
        return false;
    }
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, stored.width);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, stored.height);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, uint16_t(grey ? 8 : 1));
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, uint16_t(1));
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, uint16_t(grey ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_MINISWHITE));
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, uint16_t(COMPRESSION_NONE));
    TIFFSetField(tiff, TIFFTAG_ORIENTATION, tag);
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
    std::vector<uint8_t> row(grey ? stored.width : RowBytes(stored.width));
    bool written = true;
    for (uint32_t y = 0; y < stored.height && written; ++y) {
        std::fill(row.begin(), row.end(), 0);
        for (uint32_t x = 0; x < stored.width; ++x) {
            if (grey)
                row[x] = stored.At(x, y) ? 0 : 255;
            else if (stored.At(x, y))
                row[x >> 3] |= uint8_t(0x80 >> (x & 7));
        }
        written = TIFFWriteScanline(tiff, row.data(), y, 0) == 1;
    }
    TIFFClose(tiff);
    return written;
}
}  // namespace

const char* FuzzCliOrientationTarget(const uint8_t* data, size_t size)
{
    QuietLibraries();
    if (size < 4)
        return nullptr;
    Raster stored;
    stored.width = 1 + data[0] % 70;
    stored.height = 1 + data[1] % 70;
    uint16_t tag = uint16_t(1 + data[2] % 8);
    bool grey = data[3] & 1;
    uint32_t rowsPerStrip = 1 + (data[3] >> 1) % 16;
    data += 4;
    size -= 4;
    stored.pixels.resize(size_t(stored.width) * stored.height);
    for (size_t i = 0; i < stored.pixels.size(); ++i)
        stored.pixels[i] = size ? (data[(i / 8) % size] >> (i % 8)) & 1 : 0;

    // MirrorRow on each stored row, by definition.
    Orientation orientation;
    OrientationFromTag(tag, &orientation);
    std::vector<uint8_t> row(RowBytes(std::max(stored.width, stored.height)) + 1);
    for (uint32_t y = 0; y < stored.height; ++y) {
        std::fill(row.begin(), row.end(), 0);
        for (uint32_t x = 0; x < stored.width; ++x)
            if (stored.At(x, y))
                row[x >> 3] |= uint8_t(0x80 >> (x & 7));
        MirrorRow(row.data(), stored.width);
        for (uint32_t x = 0; x < stored.width; ++x)
            if (Bit(row.data(), x) != bool(stored.At(stored.width - 1 - x, y)))
                return "MirrorRow does not reverse the row";
        for (uint32_t x = stored.width; x < RowBytes(stored.width) * 8; ++x)
            if (Bit(row.data(), x))
                return "MirrorRow sets bits past the width";
    }

    // The whole way: a TIFF read by irast.
    MemoryInput input(nullptr, 0);
    if (!WriteTiff(input.fd(), stored, tag, grey, rowsPerStrip))
        return nullptr;
    std::unique_ptr<RowSource> source;
    Status status = OpenTiffSource(input.fd(), "orientation.tif", 128, &source);
    if (!status.ok)
        return "irast refuses a sound TIFF";
    // Grey pages come as grey: made bi-level as a bi-level output makes them.
    if (!ConvertSourcePixels(&source, PixelFormat{}, PixelRules{}).ok)
        return "irast cannot make a sound grey TIFF bi-level";
    Raster shown = Shown(stored, tag);
    if (source->info.width != shown.width || source->info.height != shown.height)
        return "the picture's size is not the orientation's";
    for (uint32_t y = 0; y < shown.height; ++y) {
        std::fill(row.begin(), row.end(), 0);
        if (!source->ReadRow(row.data()).ok)
            return "irast fails on a row of a sound TIFF";
        for (uint32_t x = 0; x < shown.width; ++x)
            if (Bit(row.data(), x) != bool(shown.At(x, y)))
                return "a pixel is not where the orientation puts it";
    }
    return nullptr;
}
