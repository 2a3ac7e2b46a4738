#include "cli/formats/png.h"

#include <png.h>
#include <zlib.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "cli/pipeline/status.h"
#include "cli/pipeline/threshold.h"
#include "cli/pipeline/whole_picture.h"
#include "cli/program/messages.h"
#include "cli/system/file_io.h"

// libpng reports errors by longjmp, which skips C++ destructors: the functions
// that call into libpng under setjmp hold only plain pointers and values; the
// buffers they use belong to their callers.

namespace {
constexpr double METRES_PER_INCH = 0.0254;
// Bytes of the file read at a time.
constexpr size_t INPUT_BUFFER_BYTES = size_t(1) << 16;

// How bi-level rows are compressed, chosen by measurement on a drawing, a
// dense map and a dithered page against libpng's defaults (no filter, zlib's
// default strategy at level 6): each row unfiltered or as its difference from
// the row above (libpng picks per row), and zlib's run-length strategy. Rows
// that repeat the row above become runs of zeros, which that strategy finds
// without searching: 3 to 6 times faster, smaller on drawings and maps, a
// fifth larger on dithered pages. The level plays no part in that strategy.
constexpr int PNG_ROW_FILTERS = PNG_FILTER_NONE | PNG_FILTER_UP;
constexpr int PNG_ZLIB_STRATEGY = Z_RLE;

// How grey, colour and palette rows are compressed, chosen by measurement on
// an A0 grey scan and an A1 colour map (grain over structure, as scans are)
// against every filter picked per row with zlib's default strategy at level
// 3: each row as its difference from the row above, and zlib's run-length
// strategy. A scan's grain leaves nothing for longer matches to find; what
// counts is the entropy coding of small differences, which the run-length
// strategy does without searching: 3.2x faster on the scan (2.8 s against
// 9.0 s) and 11 % smaller (139 MB against 156 MB), 3.4x faster and 4 %
// smaller on the map. Pictures that repeat patterns side by side (text
// rendered without grain, screenshots) lose the matches that only a search
// finds and grow (2.8 times on a page of tiled text without grain).
constexpr int SAMPLE_ROW_FILTERS = PNG_FILTER_UP;
constexpr int SAMPLE_ZLIB_STRATEGY = Z_RLE;

// The file through its descriptor, from its start, a buffer at a time.
struct FileInput {
    int fd = -1;
    uint64_t offset = 0;        // of the next buffer's worth
    std::vector<uint8_t> buffer;
    size_t position = 0, length = 0;
};

struct PngSession {
    FileInput input;
    png_structp png = nullptr;
    png_infop info = nullptr;
    char message[256] = {};
    png_uint_32 width = 0;
    png_uint_32 height = 0;
    int bitDepth = 0;
    int colourType = 0;
    int interlace = 0;
    int channels = 0;
    bool transparency = false;  // a tRNS chunk
    uint32_t dpiX = 0, dpiY = 0;  // both 0 when not given
    // Once pixels are read, a warning (damaged data that libpng went past,
    // such as a bad checksum of the image data) fails the picture.
    bool decoding = false;
    bool warned = false;
    // Palette pictures: libpng hands over the indexes; each is checked
    // against the palette, whose entries libpng would make black past its end.
    bool palette = false;
    int paletteSize = 0;
    bool paletteBlack[256] = {};
    png_color colours[256] = {};

    ~PngSession()
    {
        if (png)
            png_destroy_read_struct(&png, &info, nullptr);
        if (input.fd >= 0)
            ::close(input.fd);
    }
};

void OnError(png_structp png, png_const_charp text)
{
    char* message = static_cast<char*>(png_get_error_ptr(png));
    std::snprintf(message, 256, "%s", text);
    png_longjmp(png, 1);
}

void OnWarning(png_structp, png_const_charp) {}

// Warnings of a read: they count once pixels are being read.
void OnReadWarning(png_structp png, png_const_charp text)
{
    PngSession* s = static_cast<PngSession*>(png_get_io_ptr(png));
    if (s->decoding && !s->warned) {
        s->warned = true;
        std::snprintf(s->message, sizeof s->message, "%s", text);
    }
}

void ReadData(png_structp png, png_bytep out, png_size_t length)
{
    PngSession* s = static_cast<PngSession*>(png_get_io_ptr(png));
    FileInput& in = s->input;
    while (length > 0) {
        if (in.position == in.length) {
            int64_t got = ReadAt(in.fd, in.buffer.data(), in.buffer.size(), in.offset);
            if (got < 0)
                png_error(png, ("cannot be read: " + ErrnoText(errno)).c_str());
            if (got == 0)
                png_error(png, "the file ends early");
            in.offset += uint64_t(got);
            in.position = 0;
            in.length = size_t(got);
        }
        size_t part = std::min(length, in.length - in.position);
        std::memcpy(out, in.buffer.data() + in.position, part);
        in.position += part;
        out += part;
        length -= part;
    }
}

// The pHYs resolution in dots per inch across and down; both 0 unless it is
// given in metres, both ways.
void DpiFromPhys(png_structp png, png_infop info, uint32_t* dpiX, uint32_t* dpiY)
{
    png_uint_32 x = 0, y = 0;
    int unit = 0;
    *dpiX = *dpiY = 0;
    if (!png_get_pHYs(png, info, &x, &y, &unit) || unit != PNG_RESOLUTION_METER || x == 0 || y == 0)
        return;
    // At least 1: a resolution given is never read as none.
    *dpiX = std::max<uint32_t>(uint32_t(std::lround(double(x) * METRES_PER_INCH)), 1);
    *dpiY = std::max<uint32_t>(uint32_t(std::lround(double(y) * METRES_PER_INCH)), 1);
}

// Reads the header.
bool ReadHeader(PngSession* s)
{
    if (setjmp(png_jmpbuf(s->png)))
        return false;
    png_set_read_fn(s->png, s, ReadData);
    png_set_user_limits(s->png, 0x7FFFFFFF, 0x7FFFFFFF);
    png_read_info(s->png, s->info);
    png_get_IHDR(s->png, s->info, &s->width, &s->height, &s->bitDepth, &s->colourType, &s->interlace,
                 nullptr, nullptr);
    s->channels = png_get_channels(s->png, s->info);
    s->transparency = png_get_valid(s->png, s->info, PNG_INFO_tRNS) != 0;
    DpiFromPhys(s->png, s->info, &s->dpiX, &s->dpiY);
    if (s->colourType == PNG_COLOR_TYPE_PALETTE) {
        png_colorp colours = nullptr;
        int count = 0;
        png_get_PLTE(s->png, s->info, &colours, &count);
        s->paletteSize = std::min(count, 256);
        for (int i = 0; i < s->paletteSize; ++i)
            s->colours[i] = colours[i];
    }
    return true;
}

// Sets up the rows libpng hands over: palette indexes a byte each for
// palette pictures, 8-bit RGBA for anything else.
bool TransformRows(PngSession* s, int32_t threshold)
{
    if (setjmp(png_jmpbuf(s->png)))
        return false;
    if (s->colourType == PNG_COLOR_TYPE_PALETTE) {
        s->palette = true;
        png_colorp colours = nullptr;
        int count = 0;
        png_get_PLTE(s->png, s->info, &colours, &count);
        png_bytep alphas = nullptr;
        int alphaCount = 0;
        if (s->transparency)
            png_get_tRNS(s->png, s->info, &alphas, &alphaCount, nullptr);
        s->paletteSize = std::min(count, 256);
        for (int i = 0; i < s->paletteSize; ++i) {
            uint32_t alpha = i < alphaCount ? alphas[i] : 255;
            s->paletteBlack[i] = IsBlack(colours[i].red, colours[i].green, colours[i].blue, alpha, threshold);
        }
        png_set_packing(s->png);
    } else {
        png_set_expand(s->png);
        png_set_strip_16(s->png);
        png_set_gray_to_rgb(s->png);
        png_set_add_alpha(s->png, 0xFF, PNG_FILLER_AFTER);
    }
    png_read_update_info(s->png, s->info);
    s->decoding = true;
    return true;
}

// Bytes of one row as TransformRows sets them up.
uint64_t PixelBytes(const PngSession& s, uint32_t pixels)
{
    return s.palette ? pixels : uint64_t(pixels) * 4;
}

bool ReadOneRow(PngSession* s, png_bytep row)
{
    if (setjmp(png_jmpbuf(s->png)))
        return false;
    png_read_row(s->png, row, nullptr);
    return !s->warned;
}

bool ReadEnd(PngSession* s)
{
    if (setjmp(png_jmpbuf(s->png)))
        return false;
    png_read_end(s->png, nullptr);
    return !s->warned;
}

Status Damaged(const PngSession& s)
{
    return Fail(std::string("damaged PNG file: ") + s.message, CODE_FILE_FORMAT);
}

// Sets the black pixels of `count` pixels of a row as TransformRows set it
// up into a bi-level row, the first at column `first`, then every `step`.
Status ThresholdPixels(const PngSession& s, const png_byte* pixels, uint32_t count, uint32_t first, uint32_t step,
                       int32_t threshold, uint8_t* out)
{
    if (s.palette) {
        for (uint32_t i = 0, x = first; i < count; ++i, x += step) {
            if (pixels[i] >= s.paletteSize)
                return Fail("damaged PNG file: a pixel names palette entry " + std::to_string(pixels[i]) +
                                " of a palette of " + std::to_string(s.paletteSize),
                            CODE_FILE_FORMAT);
            if (s.paletteBlack[pixels[i]])
                out[x >> 3] |= uint8_t(0x80 >> (x & 7));
        }
        return Ok();
    }
    for (uint32_t i = 0, x = first; i < count; ++i, x += step, pixels += 4) {
        if (IsBlack(pixels[0], pixels[1], pixels[2], pixels[3], threshold))
            out[x >> 3] |= uint8_t(0x80 >> (x & 7));
    }
    return Ok();
}

Status OpenSession(int fd, PngSession* s)
{
    s->input.fd = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (s->input.fd < 0)
        return Fail("cannot be opened: " + ErrnoText(errno), CODE_FILE_OPEN);
    try {
        s->input.buffer.resize(INPUT_BUFFER_BYTES);
    } catch (const std::bad_alloc&) {
        return Fail("out of memory", CODE_NO_MEMORY);
    }
    s->png = png_create_read_struct(PNG_LIBPNG_VER_STRING, s->message, OnError, OnReadWarning);
    if (s->png)
        s->info = png_create_info_struct(s->png);
    if (!s->png || !s->info)
        return Fail("out of memory", CODE_NO_MEMORY);
    if (!ReadHeader(s))
        return Damaged(*s);
    return Ok();
}

// Deflate makes at most 1032 bytes of one: a file too short to hold its
// picture even so is damaged, and is refused before its rows (or the whole
// picture, when interlaced) take memory that its data could never fill.
constexpr uint64_t DEFLATE_MOST_BYTES_PER_BYTE = 1032;

Status CheckDataCanHold(int fd, const PngSession& s)
{
    struct stat file;
    if (fstat(fd, &file) != 0 || file.st_size <= 0)
        return Ok();
    uint64_t rowBytes = (uint64_t(s.width) * uint64_t(s.bitDepth) * uint64_t(s.channels) + 7) / 8;
    uint64_t raw = uint64_t(s.height) * (1 + rowBytes);
    if (raw / DEFLATE_MOST_BYTES_PER_BYTE <= uint64_t(file.st_size))
        return Ok();
    return Fail("damaged PNG file: its " + std::to_string(file.st_size) + " bytes cannot hold a picture of " +
                    std::to_string(s.width) + " x " + std::to_string(s.height) + " pixels",
                CODE_FILE_FORMAT);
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

Status AllocateRow(std::vector<png_byte>* buffer, uint64_t bytes, uint32_t width)
{
    Status shortage = Fail("out of memory for a row of " + std::to_string(width) + " pixels", CODE_NO_MEMORY);
    if (bytes > SIZE_MAX / 2)
        return shortage;
    try {
        buffer->assign(size_t(bytes), 0);
    } catch (const std::bad_alloc&) {
        return shortage;
    }
    return Ok();
}

// Rows in order. 1-bit greyscale without transparency is taken as it stands,
// each value through the threshold as black or white; anything else through
// TransformRows.
class PngRowSource : public RowSource {
public:
    PngRowSource(std::unique_ptr<PngSession> session, int32_t threshold)
        : s_(std::move(session)), threshold_(threshold)
    {
        info.width = s_->width;
        info.height = s_->height;
        info.dpiX = s_->dpiX;
        info.dpiY = s_->dpiY;
        bilevel_ = s_->bitDepth == 1 && s_->colourType == PNG_COLOR_TYPE_GRAY && !s_->transparency;
    }

    Status Start()
    {
        if (bilevel_) {
            s_->decoding = true;
        } else if (!TransformRows(s_.get(), threshold_)) {
            return Damaged(*s_);
        }
        uint64_t bytes = bilevel_ ? RowBytes(info.width) : PixelBytes(*s_, info.width);
        return AllocateRow(&scratch_, bytes, info.width);
    }

    Status ReadRow(uint8_t* row) override
    {
        if (!ReadOneRow(s_.get(), scratch_.data()))
            return Damaged(*s_);
        if (bilevel_) {
            // PNG greyscale has 0 black.
            MapBilevelRow(scratch_.data(), row, RowBytes(info.width), MappingFor(false, threshold_));
            ClearRowPadding(row, info.width);
        } else {
            std::memset(row, 0, RowBytes(info.width));
            Status status = ThresholdPixels(*s_, scratch_.data(), info.width, 0, 1, threshold_, row);
            if (!status.ok)
                return status;
        }
        if (++rowsRead_ == info.height && !ReadEnd(s_.get()))
            return Damaged(*s_);
        return Ok();
    }

private:
    std::unique_ptr<PngSession> s_;
    int32_t threshold_;
    bool bilevel_ = false;
    std::vector<png_byte> scratch_;
    uint32_t rowsRead_ = 0;
};

// Interlaced pictures: the seven passes are reduced pictures of their own,
// each of which places its pixels on a grid of the whole; they are gathered
// at one bit per pixel.
Status ReadInterlaced(PngSession* s, int32_t threshold, WholePictureSource* whole)
{
    Status status = whole->picture.Allocate(s->width, s->height);
    if (!status.ok)
        return status;
    if (!TransformRows(s, threshold))
        return Damaged(*s);
    std::vector<png_byte> scratch;
    status = AllocateRow(&scratch, PixelBytes(*s, s->width), s->width);
    if (!status.ok)
        return status;
    for (int pass = 0; pass < 7; ++pass) {
        uint32_t columns = PNG_PASS_COLS(s->width, pass);
        uint32_t rows = PNG_PASS_ROWS(s->height, pass);
        // libpng leaves out the passes that hold no pixels.
        if (columns == 0 || rows == 0)
            continue;
        for (uint32_t i = 0; i < rows; ++i) {
            if (!ReadOneRow(s, scratch.data()))
                return Damaged(*s);
            uint32_t y = PNG_ROW_FROM_PASS_ROW(i, pass);
            status = ThresholdPixels(*s, scratch.data(), columns, PNG_COL_FROM_PASS_COL(0, pass),
                                     1u << PNG_PASS_COL_SHIFT(pass), threshold, whole->picture.Row(y));
            if (!status.ok)
                return status;
        }
    }
    if (!ReadEnd(s))
        return Damaged(*s);
    return Ok();
}

// --- Pixels kept as they are (outputs that hold grey and colour)

bool BigEndianMachine()
{
    const uint16_t one = 1;
    uint8_t first;
    std::memcpy(&first, &one, 1);
    return first == 0;
}

// The kind a PNG's pixels are kept as: 1-bit grey bi-level (as for every
// output), 2- and 4-bit grey widened to 8 bits (v * 255 / (2^n - 1), exact),
// 8- and 16-bit grey, a palette of any depth as 8-bit indices with PLTE's
// colours, 8- and 16-bit RGB. Transparency (tRNS) is not kept: every pixel
// shows its stored colour. An alpha channel is refused by name.
Status KeptFormat(const PngSession& s, PixelFormat* f)
{
    *f = PixelFormat{};
    switch (s.colourType) {
    case PNG_COLOR_TYPE_GRAY:
        if (s.bitDepth == 1)
            return Ok();
        f->bits = s.bitDepth == 16 ? 16 : 8;
        return Ok();
    case PNG_COLOR_TYPE_RGB:
        f->samples = 3;
        f->bits = uint8_t(s.bitDepth);
        return Ok();
    case PNG_COLOR_TYPE_PALETTE: {
        f->bits = 8;
        for (int i = 0; i < s.paletteSize; ++i)
            f->palette.push_back({s.colours[i].red, s.colours[i].green, s.colours[i].blue});
        if (f->palette.empty())
            return Fail("damaged PNG file: a palette picture without a palette", CODE_FILE_FORMAT);
        return Ok();
    }
    default:
        return Fail(std::string("a PNG picture of ") + ColourTypeName(s.colourType) +
                        ", whose transparency irast does not keep (a bi-level output takes it, its pixels over "
                        "white; or drop the alpha channel first)",
                    CODE_BITS_PER_PIXEL);
    }
}

// Sets up libpng to hand over rows of the kept kind, samples in the
// machine's byte order.
bool KeepRows(PngSession* s)
{
    if (setjmp(png_jmpbuf(s->png)))
        return false;
    if (s->colourType == PNG_COLOR_TYPE_GRAY && s->bitDepth < 8)
        png_set_expand_gray_1_2_4_to_8(s->png);
    if (s->colourType == PNG_COLOR_TYPE_PALETTE)
        png_set_packing(s->png);
    if (s->bitDepth == 16 && !BigEndianMachine())
        png_set_swap(s->png);
    if (s->interlace != PNG_INTERLACE_NONE)
        png_set_interlace_handling(s->png);
    png_read_update_info(s->png, s->info);
    s->decoding = true;
    return true;
}

bool ReadWholeImage(PngSession* s, png_bytepp rows)
{
    if (setjmp(png_jmpbuf(s->png)))
        return false;
    png_read_image(s->png, rows);
    return !s->warned;
}

// A palette shorter than its indices can count: every index checked.
Status CheckIndices(const PngSession& s, const uint8_t* row, uint32_t width)
{
    if (s.colourType != PNG_COLOR_TYPE_PALETTE || s.paletteSize >= 256)
        return Ok();
    for (uint32_t x = 0; x < width; ++x)
        if (row[x] >= s.paletteSize)
            return Fail("damaged PNG file: a pixel names palette entry " + std::to_string(row[x]) +
                            " of a palette of " + std::to_string(s.paletteSize),
                        CODE_FILE_FORMAT);
    return Ok();
}

// Rows of the kept kind, in order, straight from libpng.
class KeptPngSource : public RowSource {
public:
    KeptPngSource(std::unique_ptr<PngSession> session, const PixelFormat& format) : s_(std::move(session))
    {
        info.width = s_->width;
        info.height = s_->height;
        info.dpiX = s_->dpiX;
        info.dpiY = s_->dpiY;
        info.format = format;
    }

    Status ReadRow(uint8_t* row) override
    {
        if (!ReadOneRow(s_.get(), row))
            return Damaged(*s_);
        Status status = CheckIndices(*s_, row, info.width);
        if (!status.ok)
            return status;
        if (++rowsRead_ == info.height && !ReadEnd(s_.get()))
            return Damaged(*s_);
        return Ok();
    }

private:
    std::unique_ptr<PngSession> s_;
    uint32_t rowsRead_ = 0;
};

// An interlaced picture of the kept kind: libpng gathers the seven passes
// into the whole picture, which is held once (under the cap of a picture
// held whole) and handed on row by row.
class HeldPngSource : public RowSource {
public:
    Status Read(PngSession* s, const PixelFormat& format)
    {
        info.width = s->width;
        info.height = s->height;
        info.dpiX = s->dpiX;
        info.dpiY = s->dpiY;
        info.format = format;
        rowBytes_ = RowBytes(info);
        // The rows and libpng's table of where each begins.
        const uint64_t bytes = (uint64_t(rowBytes_) + sizeof(png_bytep)) * info.height;
        if (bytes > WHOLE_PICTURE_LIMIT)
            return Fail("an interlaced PNG of " + std::to_string(info.width) + " x " + std::to_string(info.height) +
                            " pixels is held whole to gather its passes: " + std::to_string(bytes >> 20) +
                            " MiB, and irast holds at most " + std::to_string(WHOLE_PICTURE_LIMIT >> 20) + " MiB",
                        CODE_NO_MEMORY);
        std::vector<png_bytep> rows;
        try {
            pixels_.assign(size_t(uint64_t(rowBytes_) * info.height), 0);
            rows.resize(info.height);
        } catch (const std::bad_alloc&) {
            return Fail("out of memory for a picture of " + std::to_string(info.width) + " x " +
                            std::to_string(info.height) + " pixels",
                        CODE_NO_MEMORY);
        }
        for (uint32_t y = 0; y < info.height; ++y)
            rows[y] = pixels_.data() + size_t(y) * rowBytes_;
        if (!ReadWholeImage(s, rows.data()) || !ReadEnd(s))
            return Damaged(*s);
        for (uint32_t y = 0; y < info.height; ++y) {
            Status status = CheckIndices(*s, rows[y], info.width);
            if (!status.ok)
                return status;
        }
        return Ok();
    }

    Status ReadRow(uint8_t* row) override
    {
        std::memcpy(row, pixels_.data() + size_t(next_++) * rowBytes_, rowBytes_);
        return Ok();
    }

private:
    std::vector<uint8_t> pixels_;
    size_t rowBytes_ = 0;
    uint32_t next_ = 0;
};

Status OpenKeptPng(std::unique_ptr<PngSession> session, const PixelFormat& format, std::unique_ptr<RowSource>* source)
{
    if (!KeepRows(session.get()))
        return Damaged(*session);
    if (session->interlace != PNG_INTERLACE_NONE) {
        auto held = std::make_unique<HeldPngSource>();
        Status status = held->Read(session.get(), format);
        if (status.ok)
            *source = std::move(held);
        return status;
    }
    *source = std::make_unique<KeptPngSource>(std::move(session), format);
    return Ok();
}

struct PngWriteSession {
    png_structp png = nullptr;
    png_infop info = nullptr;
    char message[256] = {};
    FileWriter* writer = nullptr;

    ~PngWriteSession()
    {
        if (png)
            png_destroy_write_struct(&png, &info);
    }
};

void WriteData(png_structp png, png_bytep data, png_size_t length)
{
    auto* writer = static_cast<FileWriter*>(png_get_io_ptr(png));
    if (!writer->Write(data, length))
        png_error(png, ErrnoText(errno).c_str());
}

void FlushData(png_structp) {}

bool WriteHeader(PngWriteSession* s, const PictureInfo& picture)
{
    if (setjmp(png_jmpbuf(s->png)))
        return false;
    png_set_write_fn(s->png, s->writer, WriteData, FlushData);
    const PixelFormat& f = picture.format;
    const int colourType = f.Indexed() ? PNG_COLOR_TYPE_PALETTE : f.samples == 3 ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_GRAY;
    png_set_IHDR(s->png, s->info, picture.width, picture.height, f.bits, colourType, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (f.Indexed()) {
        png_color colours[256];
        for (size_t k = 0; k < f.palette.size(); ++k)
            colours[k] = {f.palette[k].red, f.palette[k].green, f.palette[k].blue};
        png_set_PLTE(s->png, s->info, colours, int(f.palette.size()));
    }
    if (f.Bilevel()) {
        png_set_filter(s->png, PNG_FILTER_TYPE_BASE, PNG_ROW_FILTERS);
        png_set_compression_strategy(s->png, PNG_ZLIB_STRATEGY);
    } else {
        png_set_filter(s->png, PNG_FILTER_TYPE_BASE, SAMPLE_ROW_FILTERS);
        png_set_compression_strategy(s->png, SAMPLE_ZLIB_STRATEGY);
    }
    if (picture.dpiX > 0 && picture.dpiY > 0)
        png_set_pHYs(s->png, s->info, png_uint_32(std::lround(picture.dpiX / METRES_PER_INCH)),
                     png_uint_32(std::lround(picture.dpiY / METRES_PER_INCH)), PNG_RESOLUTION_METER);
    png_write_info(s->png, s->info);
    return true;
}

bool WriteOneRow(PngWriteSession* s, png_bytep row)
{
    if (setjmp(png_jmpbuf(s->png)))
        return false;
    png_write_row(s->png, row);
    return true;
}

bool WriteEnd(PngWriteSession* s)
{
    if (setjmp(png_jmpbuf(s->png)))
        return false;
    png_write_end(s->png, s->info);
    return true;
}

class PngSink : public RowSink {
public:
    PngSink(int fd, const PictureInfo& picture) : writer_(fd), picture_(picture) {}

    Status Start()
    {
        const PixelFormat& f = picture_.format;
        const bool held = f.Bilevel() || (f.type == SampleType::Unsigned &&
                                           (f.Indexed() ? f.bits == 8 && f.palette.size() <= 256
                                                        : f.bits == 8 || (f.bits == 16 && f.samples == 1)));
        if (!held)
            return Fail("PNG output takes bi-level, 8- or 16-bit grey, RGB or palette pictures, not " + FormatName(f),
                        CODE_BITS_PER_PIXEL);
        s_.writer = &writer_;
        s_.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, s_.message, OnError, OnWarning);
        if (s_.png)
            s_.info = png_create_info_struct(s_.png);
        if (!s_.png || !s_.info)
            return Fail("out of memory", CODE_NO_MEMORY);
        return WriteHeader(&s_, picture_) ? Ok() : Failure();
    }

    Status WriteRow(uint8_t* row) override
    {
        const PixelFormat& f = picture_.format;
        if (f.Bilevel()) {
            // PNG greyscale has 0 black; the row has 1 black.
            size_t bytes = RowBytes(picture_.width);
            for (size_t i = 0; i < bytes; ++i)
                row[i] = uint8_t(~row[i]);
        } else if (f.bits == 16) {
            // PNG's samples are big-endian, the row's in the machine's order.
            const size_t bytes = RowBytes(picture_);
            for (size_t i = 0; i + 1 < bytes; i += 2) {
                uint16_t v;
                std::memcpy(&v, row + i, 2);
                row[i] = uint8_t(v >> 8);
                row[i + 1] = uint8_t(v);
            }
        }
        return WriteOneRow(&s_, row) ? Ok() : Failure();
    }

    Status Finish() override
    {
        if (!WriteEnd(&s_))
            return Failure();
        if (!writer_.Flush())
            return Fail("cannot write the PNG file: " + ErrnoText(errno), CODE_FILE_WRITE);
        return Ok();
    }

private:
    Status Failure() const { return Fail(std::string("cannot write the PNG file: ") + s_.message, CODE_FILE_WRITE); }

    FileWriter writer_;
    PictureInfo picture_;
    PngWriteSession s_;
};
}  // namespace

bool LooksLikePng(const unsigned char* start, size_t length)
{
    return length >= 8 && png_sig_cmp(start, 0, 8) == 0;
}

Status DescribePng(const std::string& path, PngDescription* description)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return Fail("cannot be opened: " + ErrnoText(errno), CODE_FILE_OPEN);
    PngSession s;
    Status status = OpenSession(fd, &s);
    ::close(fd);
    if (!status.ok)
        return status;
    description->width = int32_t(s.width);
    description->height = int32_t(s.height);
    description->bitDepth = s.bitDepth;
    description->channels = s.channels;
    description->colourType = ColourTypeName(s.colourType);
    description->interlaced = s.interlace != PNG_INTERLACE_NONE;
    description->dpiX = s.dpiX;
    description->dpiY = s.dpiY;
    return Ok();
}

Status OpenPngSource(int fd, int32_t threshold, std::unique_ptr<RowSource>* source, bool keepPixels)
{
    auto session = std::make_unique<PngSession>();
    Status status = OpenSession(fd, session.get());
    if (status.ok)
        status = CheckPictureSize(session->width, session->height);
    if (status.ok)
        status = CheckDataCanHold(fd, *session);
    if (!status.ok)
        return status;
    PixelFormat kept;
    if (keepPixels) {
        status = KeptFormat(*session, &kept);
        if (!status.ok)
            return status;
    }
    if (!kept.Bilevel())
        return OpenKeptPng(std::move(session), kept, source);
    if (session->interlace != PNG_INTERLACE_NONE) {
        auto whole = std::make_unique<WholePictureSource>();
        whole->info.width = session->width;
        whole->info.height = session->height;
        whole->info.dpiX = session->dpiX;
        whole->info.dpiY = session->dpiY;
        status = ReadInterlaced(session.get(), threshold, whole.get());
        if (status.ok)
            *source = std::move(whole);
        return status;
    }
    auto rows = std::make_unique<PngRowSource>(std::move(session), threshold);
    status = rows->Start();
    if (status.ok)
        *source = std::move(rows);
    return status;
}

Status OpenPngSink(int fd, const PictureInfo& picture, std::unique_ptr<RowSink>* sink)
{
    auto png = std::make_unique<PngSink>(fd, picture);
    Status status = png->Start();
    if (status.ok)
        *sink = std::move(png);
    return status;
}
