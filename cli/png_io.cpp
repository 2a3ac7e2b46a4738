/*
 * Reads PNG pictures into one-bit images through libpng and writes them out again. A PngSession on
 * the caller's stack carries the stream, the libpng structures and the error text from step to
 * step. Reading runs OpenForReading, ReadHeader and then ReadRows or ReadInterlaced, while
 * DescribePng stops after the header. A libpng error lands in OnError, which stores the text and
 * jumps back to the setjmp of the running step; that step returns false and its caller turns the
 * text into a Status. CloseSession comes after the libpng steps and frees whatever was created.
 */
#include "cli/png_io.h"

#include <png.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "cli/messages.h"
#include "filter/result_codes.h"

// libpng reports errors by longjmp, which skips C++ destructors: the functions
// that call into libpng under setjmp hold only plain pointers and values, and
// the vectors they fill are made by their callers.

namespace {
constexpr double METRES_PER_INCH = 0.0254;
// Counted on the RGBA buffer at 4 bytes a pixel, so 512 MiB holds 134217728 pixels: 11585 x 11585
// still fits, 11586 x 11586 does not.
constexpr uint64_t MAX_INTERLACED_BYTES = uint64_t(1) << 29;

// libpng keeps the address of the session as its error pointer, so a session must stay where it is
// until CloseSession has run.
struct PngSession {
    FILE* file = nullptr;
    png_structp png = nullptr;
    png_infop info = nullptr;
    // Picks the matching destroy call, so it has to be right by the time CloseSession runs.
    bool writing = false;
    // An empty text means no error so far; CloseSession and WritePng test the first character for
    // that.
    char message[256] = {};
    // Read side, after the transforms: 8-bit RGBA.
    png_uint_32 width = 0;
    png_uint_32 height = 0;
    // Bit depth, colour type and channels are fetched before the transforms are set, so they
    // describe the picture as the file stores it.
    int bitDepth = 0;
    int colourType = 0;
    int interlace = 0;
    int channels = 0;
    int32_t dpi = 0;
};

// libpng requires that an error handler does not return. The jump lands in the latest setjmp on
// this structure, whose function must still be running.
void OnError(png_structp png, png_const_charp text)
{
    PngSession* session = static_cast<PngSession*>(png_get_error_ptr(png));
    std::snprintf(session->message, sizeof session->message, "%s", text);
    png_longjmp(png, 1);
}

void OnWarning(png_structp, png_const_charp) {}

// Copes with a session that is only partly set up, since null members are skipped.
void CloseSession(PngSession* session)
{
    if (session->png) {
        if (session->writing)
            png_destroy_write_struct(&session->png, &session->info);
        else
            png_destroy_read_struct(&session->png, &session->info, nullptr);
    }
    // Buffered output may reach the disk only at fclose, so a full disk can show up here first. An
    // earlier message is kept, as it names the first cause.
    if (session->file && std::fclose(session->file) != 0 && session->message[0] == 0)
        std::snprintf(session->message, sizeof session->message, "cannot write the output file (disk full?)");
    session->file = nullptr;
}

// Uses the horizontal density alone: 11811 dots per metre times 0.0254 is 299.9994, which rounds
// to 300. Zero stands for no usable resolution.
int32_t DpiFromPhys(png_structp png, png_infop info)
{
    png_uint_32 x = 0, y = 0;
    int unit = 0;
    if (!png_get_pHYs(png, info, &x, &y, &unit) || unit != PNG_RESOLUTION_METER || x == 0)
        return 0;
    return int32_t(std::lround(double(x) * METRES_PER_INCH));
}

// Reads the header and, when `transform`, sets up the conversion to 8-bit RGBA.
bool ReadHeader(PngSession* s, bool transform)
{
    if (setjmp(png_jmpbuf(s->png)))
        return false;
    png_init_io(s->png, s->file);
    // By default libpng refuses sides above one million pixels. This raises the limit to 2^31 - 1,
    // which still fits the int32_t fields of PngDescription.
    png_set_user_limits(s->png, 0x7FFFFFFF, 0x7FFFFFFF);
    png_read_info(s->png, s->info);
    png_get_IHDR(s->png, s->info, &s->width, &s->height, &s->bitDepth, &s->colourType, &s->interlace,
                 nullptr, nullptr);
    s->channels = png_get_channels(s->png, s->info);
    s->dpi = DpiFromPhys(s->png, s->info);
    if (transform) {
        // Palettes, low bit depths and transparency entries expand to 8-bit samples with alpha,
        // 16-bit samples lose their low byte, grey becomes RGB, and pictures without alpha get an
        // opaque 0xFF. Together they give the 4 bytes a pixel that ThresholdRow steps by.
        png_set_expand(s->png);
        png_set_strip_16(s->png);
        png_set_gray_to_rgb(s->png);
        png_set_add_alpha(s->png, 0xFF, PNG_FILLER_AFTER);
        png_set_interlace_handling(s->png);
        // The transforms must be requested before this call, which applies them to the info
        // structure.
        png_read_update_info(s->png, s->info);
    }
    return true;
}

// Bits are set but not cleared, so out must arrive zeroed. The leftmost pixel is the highest bit:
// pixel 10 goes to byte 1 with mask 0x80 >> 2 = 0x20.
void ThresholdRow(const png_byte* rgba, uint32_t width, int32_t threshold, uint8_t* out)
{
    for (uint32_t x = 0; x < width; ++x, rgba += 4) {
        if (IsBlack(rgba[0], rgba[1], rgba[2], rgba[3], threshold))
            out[x >> 3] |= uint8_t(0x80 >> (x & 7));
    }
}

// Non-interlaced: one row at a time through `row` (width * 4 bytes).
bool ReadRows(PngSession* s, png_bytep row, int32_t threshold, uint8_t* bits, uint32_t stride)
{
    // A fresh setjmp is needed because the one in ReadHeader went stale when that function
    // returned.
    if (setjmp(png_jmpbuf(s->png)))
        return false;
    for (png_uint_32 y = 0; y < s->height; ++y) {
        png_read_row(s->png, row, nullptr);
        ThresholdRow(row, s->width, threshold, bits + size_t(y) * stride);
    }
    // Reads on to the end of the file, so an error libpng finds after the last row fails the read
    // too.
    png_read_end(s->png, nullptr);
    return true;
}

// Interlaced: the passes fill the whole picture, then it is thresholded.
bool ReadInterlaced(PngSession* s, png_bytepp rows, int32_t threshold, uint8_t* bits, uint32_t stride)
{
    if (setjmp(png_jmpbuf(s->png)))
        return false;
    png_read_image(s->png, rows);
    png_read_end(s->png, nullptr);
    for (png_uint_32 y = 0; y < s->height; ++y)
        ThresholdRow(rows[y], s->width, threshold, bits + size_t(y) * stride);
    return true;
}

// A failure can leave the session half made; the callers still hand it to CloseSession.
Status OpenForReading(const std::string& path, PngSession* s)
{
    s->file = std::fopen(path.c_str(), "rb");
    if (!s->file)
        return Fail("cannot be opened: " + ErrnoText(errno), ERR_FILE_OPEN);
    s->png = png_create_read_struct(PNG_LIBPNG_VER_STRING, s, OnError, OnWarning);
    if (s->png)
        s->info = png_create_info_struct(s->png);
    if (!s->png || !s->info)
        return Fail("out of memory", ERR_NO_MEMORY);
    return Ok();
}

Status PngFailure(const PngSession& s)
{
    return Fail(std::string("damaged PNG file: ") + s.message, ERR_FILE_FORMAT);
}

const char* ColourTypeName(int colourType)
{
    switch (colourType) {
    case PNG_COLOR_TYPE_GRAY: return "greyscale";
    case PNG_COLOR_TYPE_GRAY_ALPHA: return "greyscale with alpha";
    case PNG_COLOR_TYPE_PALETTE: return "palette";
    case PNG_COLOR_TYPE_RGB: return "RGB";
    case PNG_COLOR_TYPE_RGB_ALPHA: return "RGB with alpha";
    default: return "unknown colour type";
    }
}

bool WriteAll(PngSession* s, const BilevelImage& image, png_bytep row)
{
    if (setjmp(png_jmpbuf(s->png)))
        return false;
    png_init_io(s->png, s->file);
    png_set_IHDR(s->png, s->info, png_uint_32(image.width), png_uint_32(image.height), 1,
                 PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (image.dpi > 0) {
        // 300 dpi gives 300 / 0.0254 = 11811.02, stored as 11811, which DpiFromPhys turns back
        // into 300.
        png_uint_32 perMetre = png_uint_32(std::lround(image.dpi / METRES_PER_INCH));
        png_set_pHYs(s->png, s->info, perMetre, perMetre, PNG_RESOLUTION_METER);
    }
    png_write_info(s->png, s->info);
    for (int32_t y = 0; y < image.height; ++y) {
        // PNG greyscale has 0 black; the picture has 1 black.
        const uint8_t* bits = BilevelRow(&image, y);
        for (uint32_t i = 0; i < image.stride; ++i)
            row[i] = uint8_t(~bits[i]);
        png_write_row(s->png, row);
    }
    png_write_end(s->png, s->info);
    return true;
}
}  // namespace

bool LooksLikePng(const unsigned char* start, size_t length)
{
    // The length is tested first because png_sig_cmp reads eight bytes from start.
    return length >= 8 && png_sig_cmp(start, 0, 8) == 0;
}

Status DescribePng(const std::string& path, PngDescription* description)
{
    PngSession s;
    Status status = OpenForReading(path, &s);
    if (status.ok && !ReadHeader(&s, false))
        status = PngFailure(s);
    if (status.ok) {
        description->width = int32_t(s.width);
        description->height = int32_t(s.height);
        description->bitDepth = s.bitDepth;
        description->channels = s.channels;
        description->colourType = ColourTypeName(s.colourType);
        description->interlaced = s.interlace != PNG_INTERLACE_NONE;
        description->dpi = s.dpi;
    }
    CloseSession(&s);
    return status;
}

// On failure the image may already be resized and partly filled, so callers must go by the Status.
Status ReadPng(const std::string& path, int32_t threshold, BilevelImage* image)
{
    PngSession s;
    Status status = OpenForReading(path, &s);
    if (status.ok && !ReadHeader(&s, true))
        status = PngFailure(s);
    if (status.ok)
        status = ResizeBilevel(image, s.width, s.height);
    if (status.ok) {
        size_t rowBytes = size_t(s.width) * 4;
        try {
            if (s.interlace == PNG_INTERLACE_NONE) {
                std::vector<png_byte> row(rowBytes);
                if (!ReadRows(&s, row.data(), threshold, image->bits.data(), image->stride))
                    status = PngFailure(s);
            } else if (uint64_t(rowBytes) * s.height > MAX_INTERLACED_BYTES) {
                status = Fail("interlaced PNG too large to read (" + std::to_string(s.width) + " x " +
                                  std::to_string(s.height) + " pixels)",
                              ERR_NO_MEMORY);
            } else {
                std::vector<png_byte> pixels(rowBytes * s.height);
                std::vector<png_bytep> rows(s.height);
                for (png_uint_32 y = 0; y < s.height; ++y)
                    rows[y] = pixels.data() + size_t(y) * rowBytes;
                if (!ReadInterlaced(&s, rows.data(), threshold, image->bits.data(), image->stride))
                    status = PngFailure(s);
            }
        } catch (const std::bad_alloc&) {
            status = Fail("out of memory", ERR_NO_MEMORY);
        }
    }
    image->dpi = s.dpi;
    CloseSession(&s);
    return status;
}

Status WritePng(const BilevelImage& image, const std::string& path)
{
    PngSession s;
    s.writing = true;
    s.file = std::fopen(path.c_str(), "wb");
    if (!s.file)
        return Fail("the output file cannot be created: " + ErrnoText(errno), ERR_FILE_CREATE);
    s.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &s, OnError, OnWarning);
    if (s.png)
        s.info = png_create_info_struct(s.png);
    Status status = Ok();
    if (!s.png || !s.info) {
        status = Fail("out of memory", ERR_NO_MEMORY);
    } else {
        // The extra byte keeps the buffer non-empty even when the stride is 0.
        std::vector<png_byte> row(image.stride + 1);
        if (!WriteAll(&s, image, row.data()))
            status = Fail(std::string("cannot write the PNG file: ") + s.message, ERR_FILE_WRITE);
    }
    CloseSession(&s);
    // Catches a failure that came up only as the file was closed, after WriteAll had succeeded.
    if (status.ok && s.message[0])
        status = Fail(s.message, ERR_FILE_WRITE);
    return status;
}
