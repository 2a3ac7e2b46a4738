#include "cli/tiff_io.h"

#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <new>
#include <vector>

#include "filter/result_codes.h"

namespace {
constexpr uint32_t RGBA_BAND_ROWS = 64;
constexpr double CENTIMETRES_PER_INCH = 2.54;

// The first error libtiff reports for one open file.
struct TiffMessages {
    std::string error;
};

int OnError(TIFF*, void* user, const char* module, const char* format, va_list args)
{
    TiffMessages* messages = static_cast<TiffMessages*>(user);
    if (messages->error.empty()) {
        char text[512];
        std::vsnprintf(text, sizeof text, format, args);
        messages->error = text;
        (void)module;
    }
    return 1;  // handled: libtiff prints nothing
}

int OnWarning(TIFF*, void*, const char*, const char*, va_list)
{
    return 1;
}

struct TiffFile {
    TIFF* tiff = nullptr;
    TiffMessages messages;
    ~TiffFile()
    {
        if (tiff)
            TIFFClose(tiff);
    }
};

bool OpenTiff(const std::string& path, const char* mode, TiffFile* file)
{
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (!options)
        return false;
    TIFFOpenOptionsSetErrorHandlerExtR(options, OnError, &file->messages);
    TIFFOpenOptionsSetWarningHandlerExtR(options, OnWarning, &file->messages);
    file->tiff = TIFFOpenExt(path.c_str(), mode, options);
    TIFFOpenOptionsFree(options);
    return file->tiff != nullptr;
}

Status TiffFailure(const TiffFile& file, const char* what, int32_t code)
{
    std::string reason = what;
    if (!file.messages.error.empty())
        reason += ": " + file.messages.error;
    return Fail(reason, code);
}

int32_t DpiOf(TIFF* tiff)
{
    float x = 0;
    uint16_t unit = RESUNIT_INCH;
    if (!TIFFGetField(tiff, TIFFTAG_XRESOLUTION, &x) || !(x > 0))
        return 0;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_RESOLUTIONUNIT, &unit);
    if (unit == RESUNIT_CENTIMETER)
        return int32_t(std::lround(x * CENTIMETRES_PER_INCH));
    if (unit == RESUNIT_INCH)
        return int32_t(std::lround(x));
    return 0;
}

std::string CompressionName(uint16_t compression)
{
    const TIFFCodec* codec = TIFFFindCODEC(compression);
    if (codec && codec->name)
        return codec->name;
    return "compression " + std::to_string(compression);
}

// One sample, one bit, white or black photometric, in strips: read by scanline.
bool IsBilevelStripped(TIFF* tiff)
{
    uint16_t bits = 1, samples = 1, photometric = 0;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
    if (!TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric))
        return false;
    return bits == 1 && samples == 1 && !TIFFIsTiled(tiff) &&
           (photometric == PHOTOMETRIC_MINISWHITE || photometric == PHOTOMETRIC_MINISBLACK);
}

Status ReadBilevel(TiffFile* file, int32_t threshold, BilevelImage* image)
{
    uint16_t photometric = 0;
    TIFFGetField(file->tiff, TIFFTAG_PHOTOMETRIC, &photometric);
    // Bit value 1 is white in min-is-black; the threshold decides what each of
    // the two values becomes (black luma 0, white luma 255).
    bool oneIsBlack = photometric == PHOTOMETRIC_MINISWHITE;
    bool blackStays = 0 < threshold;
    bool whiteTurns = 255 < threshold;
    uint8_t ifOne = (oneIsBlack ? blackStays : whiteTurns) ? 0xFF : 0x00;
    uint8_t ifZero = (oneIsBlack ? whiteTurns : blackStays) ? 0xFF : 0x00;
    tmsize_t scanline = TIFFScanlineSize(file->tiff);
    if (scanline < tmsize_t(image->stride))
        return TiffFailure(*file, "damaged TIFF file (rows shorter than the width)", ERR_FILE_FORMAT);
    std::vector<uint8_t> row(static_cast<size_t>(scanline));
    for (int32_t y = 0; y < image->height; ++y) {
        if (TIFFReadScanline(file->tiff, row.data(), uint32_t(y), 0) < 0)
            return TiffFailure(*file, "damaged TIFF data", ERR_FILE_FORMAT);
        uint8_t* out = BilevelRow(image, y);
        for (uint32_t i = 0; i < image->stride; ++i)
            out[i] = uint8_t((row[i] & ifOne) | (~row[i] & ifZero));
    }
    ClearPadding(image);
    return Ok();
}

Status ReadRgba(TiffFile* file, int32_t threshold, BilevelImage* image)
{
    char message[1024] = {};
    if (!TIFFRGBAImageOK(file->tiff, message))
        return Fail(std::string("TIFF kind not supported: ") + message, ERR_FILE_FORMAT);
    TIFFRGBAImage rgba;
    if (!TIFFRGBAImageBegin(&rgba, file->tiff, 0, message))
        return Fail(std::string("TIFF kind not supported: ") + message, ERR_FILE_FORMAT);
    rgba.req_orientation = ORIENTATION_TOPLEFT;
    Status status = Ok();
    try {
        uint32_t width = uint32_t(image->width);
        std::vector<uint32_t> band(size_t(width) * RGBA_BAND_ROWS);
        for (uint32_t top = 0; top < uint32_t(image->height) && status.ok; top += RGBA_BAND_ROWS) {
            uint32_t rows = std::min<uint32_t>(RGBA_BAND_ROWS, uint32_t(image->height) - top);
            rgba.row_offset = int(top);
            rgba.col_offset = 0;
            if (!TIFFRGBAImageGet(&rgba, band.data(), width, rows)) {
                status = TiffFailure(*file, "damaged TIFF data", ERR_FILE_FORMAT);
                break;
            }
            for (uint32_t y = 0; y < rows; ++y) {
                const uint32_t* pixel = band.data() + size_t(y) * width;
                for (uint32_t x = 0; x < width; ++x, ++pixel) {
                    if (IsBlack(TIFFGetR(*pixel), TIFFGetG(*pixel), TIFFGetB(*pixel), TIFFGetA(*pixel),
                                threshold))
                        SetBlack(image, int32_t(x), int32_t(top + y));
                }
            }
        }
    } catch (const std::bad_alloc&) {
        status = Fail("out of memory", ERR_NO_MEMORY);
    }
    TIFFRGBAImageEnd(&rgba);
    return status;
}
}  // namespace

bool LooksLikeTiff(const unsigned char* start, size_t length)
{
    if (length < 4)
        return false;
    bool little = start[0] == 'I' && start[1] == 'I' && start[3] == 0 && (start[2] == 42 || start[2] == 43);
    bool big = start[0] == 'M' && start[1] == 'M' && start[2] == 0 && (start[3] == 42 || start[3] == 43);
    return little || big;
}

void SilenceTiffLibrary()
{
    TIFFSetErrorHandler(nullptr);
    TIFFSetWarningHandler(nullptr);
}

Status DescribeTiff(const std::string& path, TiffDescription* description)
{
    TiffFile file;
    if (!OpenTiff(path, "r", &file))
        return TiffFailure(file, "damaged TIFF file", ERR_FILE_FORMAT);
    uint32_t width = 0, height = 0;
    uint16_t bits = 1, samples = 1, compression = COMPRESSION_NONE;
    TIFFGetField(file.tiff, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(file.tiff, TIFFTAG_IMAGELENGTH, &height);
    TIFFGetFieldDefaulted(file.tiff, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(file.tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(file.tiff, TIFFTAG_COMPRESSION, &compression);
    description->width = int32_t(width);
    description->height = int32_t(height);
    description->bitsPerSample = bits;
    description->samplesPerPixel = samples;
    description->compression = CompressionName(compression);
    description->dpi = DpiOf(file.tiff);
    description->pages = int32_t(TIFFNumberOfDirectories(file.tiff));
    return Ok();
}

Status ReadTiff(const std::string& path, int32_t threshold, BilevelImage* image)
{
    TiffFile file;
    if (!OpenTiff(path, "r", &file))
        return TiffFailure(file, "damaged TIFF file", ERR_FILE_FORMAT);
    uint32_t width = 0, height = 0;
    if (!TIFFGetField(file.tiff, TIFFTAG_IMAGEWIDTH, &width) ||
        !TIFFGetField(file.tiff, TIFFTAG_IMAGELENGTH, &height))
        return TiffFailure(file, "damaged TIFF file (no image size)", ERR_FILE_FORMAT);
    Status status = ResizeBilevel(image, width, height);
    if (!status.ok)
        return status;
    image->dpi = DpiOf(file.tiff);
    return IsBilevelStripped(file.tiff) ? ReadBilevel(&file, threshold, image)
                                        : ReadRgba(&file, threshold, image);
}

Status WriteTiff(const BilevelImage& image, const std::string& path)
{
    TiffFile file;
    if (!OpenTiff(path, "w", &file))
        return TiffFailure(file, "the output file cannot be created", ERR_FILE_CREATE);
    TIFF* tiff = file.tiff;
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, uint32_t(image.width));
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, uint32_t(image.height));
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, uint16_t(1));
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, uint16_t(1));
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, uint16_t(COMPRESSION_CCITTFAX4));
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, uint16_t(PHOTOMETRIC_MINISWHITE));
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, uint16_t(PLANARCONFIG_CONTIG));
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, uint32_t(image.height > 0 ? image.height : 1));
    if (image.dpi > 0) {
        TIFFSetField(tiff, TIFFTAG_XRESOLUTION, float(image.dpi));
        TIFFSetField(tiff, TIFFTAG_YRESOLUTION, float(image.dpi));
        TIFFSetField(tiff, TIFFTAG_RESOLUTIONUNIT, uint16_t(RESUNIT_INCH));
    }
    // Min-is-white stores 1 as black, as the picture does.
    std::vector<uint8_t> row(image.stride + 1);
    for (int32_t y = 0; y < image.height; ++y) {
        std::copy_n(BilevelRow(&image, y), image.stride, row.begin());
        if (TIFFWriteScanline(tiff, row.data(), uint32_t(y), 0) < 0)
            return TiffFailure(file, "cannot write the output file (disk full?)", ERR_FILE_WRITE);
    }
    if (!TIFFWriteDirectory(tiff))
        return TiffFailure(file, "cannot write the output file (disk full?)", ERR_FILE_WRITE);
    TIFFClose(tiff);
    file.tiff = nullptr;
    // The close flushes what is still buffered; a failure there is reported only as a message.
    if (!file.messages.error.empty())
        return TiffFailure(file, "cannot write the output file (disk full?)", ERR_FILE_WRITE);
    return Ok();
}
