/*
 * Reads the first page of a TIFF as rows of one bit per pixel, 1 being black, and writes such rows
 * as a CCITT Group 4 TIFF. TiffSource chooses among three ways of reading by the page's tags; all
 * give rows in the file's order, and mirroring and bottom-up storage are then undone in one place.
 * TiffSink takes rows from the top down, and its file is complete only after Finish. Both keep
 * libtiff's first error beside the handle, so that a failed call can name its cause.
 * OpenTiffSource and OpenTiffSink hand over an object only once its Start has succeeded.
 */
#include "cli/tiff_io.h"

#include <unistd.h>

#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "cli/result_codes.h"
#include "cli/threshold.h"
#include "cli/whole_picture.h"

namespace {
constexpr double CENTIMETRES_PER_INCH = 2.54;
// Pixels of one band of RGBA rows, at most: 32 MiB.
constexpr uint64_t RGBA_BAND_PIXELS = uint64_t(1) << 23;
// Bytes of pixels per strip that irast writes.
constexpr uint64_t STRIP_BYTES = uint64_t(1) << 20;

// The first error libtiff reports for one open file.
struct TiffMessages {
    std::string error;
};

int OnError(TIFF*, void* user, const char*, const char* format, va_list args)
{
    TiffMessages* messages = static_cast<TiffMessages*>(user);
    // Later errors are dropped, and a message longer than 511 characters is cut by vsnprintf.
    if (messages->error.empty()) {
        char text[512];
        std::vsnprintf(text, sizeof text, format, args);
        messages->error = text;
    }
    return 1;  // handled: libtiff prints nothing
}

// Counts as handled, so a warning is neither printed nor kept as the cause of a failure.
int OnWarning(TIFF*, void*, const char*, const char*, va_list)
{
    return 1;
}

// libtiff holds the address of `messages` while the file is open, so the object must neither move
// nor be copied. The destructor's body runs before the members go, so an error raised by TIFFClose
// still has a place to be written.
struct TiffFile {
    TIFF* tiff = nullptr;
    TiffMessages messages;
    ~TiffFile()
    {
        if (tiff)
            TIFFClose(tiff);
    }
};

// The caller frees the options once the file is open; `messages` has to outlive the TIFF itself.
TIFFOpenOptions* QuietOptions(TiffMessages* messages)
{
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (!options)
        return nullptr;
    TIFFOpenOptionsSetErrorHandlerExtR(options, OnError, messages);
    TIFFOpenOptionsSetWarningHandlerExtR(options, OnWarning, messages);
    return options;
}

// "m": read, not mapped, so that memory holds one strip at a time and not
// every page of the file that was ever touched. libtiff's RGBA interface
// (4.5) fails on uncompressed tiles of a file that is not mapped, so the
// pages it reads are mapped.
bool OpenForReading(const std::string& path, TiffFile* file, bool mapped = false)
{
    // A second call on the same TiffFile replaces the handle but keeps the messages, so an error
    // met through the first handle is still the one reported.
    if (file->tiff) {
        TIFFClose(file->tiff);
        file->tiff = nullptr;
    }
    TIFFOpenOptions* options = QuietOptions(&file->messages);
    if (!options)
        return false;
    file->tiff = TIFFOpenExt(path.c_str(), mapped ? "r" : "rm", options);
    TIFFOpenOptionsFree(options);
    return file->tiff != nullptr;
}

Status TiffFailure(const TiffMessages& messages, const char* what, int32_t code)
{
    std::string reason = what;
    if (!messages.error.empty())
        reason += ": " + messages.error;
    return Fail(reason, code);
}

int32_t DpiOf(TIFF* tiff)
{
    float x = 0;
    uint16_t unit = RESUNIT_INCH;
    // Written as !(x > 0) so that a NaN is turned away as well, which x <= 0 would let through.
    if (!TIFFGetField(tiff, TIFFTAG_XRESOLUTION, &x) || !(x > 0))
        return 0;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_RESOLUTIONUNIT, &unit);
    // 118.11 pixels per centimetre times 2.54 is 299.9994, which rounds to 300 dpi. A unit that is
    // neither centimetre nor inch gives 0, as a missing resolution does.
    if (unit == RESUNIT_CENTIMETER)
        return int32_t(std::lround(x * CENTIMETRES_PER_INCH));
    if (unit == RESUNIT_INCH)
        return int32_t(std::lround(x));
    return 0;
}

std::string CompressionName(uint16_t compression)
{
    // A number libtiff knows no codec for is shown as itself, for example "compression 65000".
    const TIFFCodec* codec = TIFFFindCODEC(compression);
    if (codec && codec->name)
        return codec->name;
    return "compression " + std::to_string(compression);
}

Status RowShortage(uint32_t width)
{
    return Fail("out of memory for a row of " + std::to_string(width) + " pixels", CODE_NO_MEMORY);
}

template <typename T>
Status Allocate(std::vector<T>* buffer, uint64_t count, uint32_t width)
{
    // The division keeps the size in bytes from wrapping round. The further halving keeps it
    // within what a vector can hold; beyond that, assign would throw std::length_error, which the
    // catch below does not take.
    if (count > SIZE_MAX / sizeof(T) / 2)
        return RowShortage(width);
    try {
        buffer->assign(size_t(count), T{});
    } catch (const std::bad_alloc&) {
        return RowShortage(width);
    }
    return Ok();
}

// How the page's rows are read.
enum class PageKind {
    Bilevel,  // 1 bit, one sample, min-is-white or min-is-black, in strips: scanlines as they stand
    Grey8,    // 8-bit grey or RGB, contiguous, in strips: scanlines, pixel by pixel
    Rgba,     // anything else: libtiff's RGBA interface, a band of rows at a time
};

PageKind KindOf(TIFF* tiff)
{
    uint16_t bits = 1, samples = 1, photometric = 0, planar = PLANARCONFIG_CONTIG;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &planar);
    // TIFFReadScanline cannot read tiles, and the scanline kinds need the photometric tag to know
    // which end is black, so both cases go to the RGBA interface.
    if (!TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric) || TIFFIsTiled(tiff))
        return PageKind::Rgba;
    bool grey = photometric == PHOTOMETRIC_MINISWHITE || photometric == PHOTOMETRIC_MINISBLACK;
    // With one sample per pixel there is nothing to interleave, so the planar layout is not asked
    // about.
    if (grey && bits == 1 && samples == 1)
        return PageKind::Bilevel;
    // RGB with an alpha sample has 4 samples and falls through to Rgba, as does a palette page,
    // whose bytes are indexes and not grey values.
    if (bits == 8 && planar == PLANARCONFIG_CONTIG &&
        ((grey && samples == 1) || (photometric == PHOTOMETRIC_RGB && samples == 3)))
        return PageKind::Grey8;
    return PageKind::Rgba;
}

// Orientations as libtiff's RGBA interface groups them: the transposed ones
// stand for their untransposed neighbours.
bool StoredBottomUp(uint16_t orientation)
{
    // ORIENTATION_LEFTBOT is handled as ORIENTATION_BOTLEFT: the rows are turned over but not
    // transposed, so width and height stay as stored.
    return orientation == ORIENTATION_BOTRIGHT || orientation == ORIENTATION_BOTLEFT ||
           orientation == ORIENTATION_RIGHTBOT || orientation == ORIENTATION_LEFTBOT;
}

bool StoredMirrored(uint16_t orientation)
{
    // ORIENTATION_BOTRIGHT and ORIENTATION_RIGHTBOT are in both groups; such a page is mirrored
    // and its rows reversed, which makes a half turn.
    return orientation == ORIENTATION_TOPRIGHT || orientation == ORIENTATION_BOTRIGHT ||
           orientation == ORIENTATION_RIGHTTOP || orientation == ORIENTATION_RIGHTBOT;
}

// Reverses the order of the pixels of a row of `width` pixels.
void MirrorRow(uint8_t* row, uint32_t width, std::vector<uint8_t>* scratch)
{
    // Goes bit by bit, since reversing whole bytes would bring the padding to the front. For a
    // width of 10, pixel 0 comes from pixel 9, which is bit 6 of byte 1, and lands in bit 7 of
    // byte 0. The row is zeroed first, so only black pixels are set and the padding stays 0.
    size_t bytes = RowBytes(width);
    scratch->assign(row, row + bytes);
    std::memset(row, 0, bytes);
    for (uint32_t x = 0; x < width; ++x) {
        uint32_t from = width - 1 - x;
        if (((*scratch)[from >> 3] >> (7 - (from & 7))) & 1)
            row[x >> 3] |= uint8_t(0x80 >> (x & 7));
    }
}

// Start comes first and once, then one ReadRow for each row down to info.height. `stored_` counts
// rows in the file's order; `next_` counts those handed out of `whole_`, and is used only for a
// page stored bottom up.
class TiffSource : public RowSource {
public:
    explicit TiffSource(int32_t threshold) : threshold_(threshold) {}
    ~TiffSource() override
    {
        // Runs before `file_` is destroyed, so the RGBA state is released while its TIFF is still
        // open.
        if (rgbaStarted_)
            TIFFRGBAImageEnd(&rgba_);
    }

    Status Start(const std::string& path)
    {
        if (!OpenForReading(path, &file_))
            return TiffFailure(file_.messages, "damaged TIFF file", CODE_FILE_FORMAT);
        TIFF* tiff = file_.tiff;
        uint32_t width = 0, height = 0;
        if (!TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width) || !TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height))
            return TiffFailure(file_.messages, "damaged TIFF file (no image size)", CODE_FILE_FORMAT);
        Status status = CheckPictureSize(width, height);
        if (!status.ok)
            return status;
        info.width = width;
        info.height = height;
        info.dpi = uint32_t(std::max(DpiOf(tiff), 0));
        uint16_t orientation = ORIENTATION_TOPLEFT;
        TIFFGetFieldDefaulted(tiff, TIFFTAG_ORIENTATION, &orientation);
        mirrored_ = StoredMirrored(orientation);
        kind_ = KindOf(tiff);
        // Reopening closes the handle that `tiff` points to, so from here on only file_.tiff may
        // be used. The orientation and kind were copied out before.
        if (kind_ == PageKind::Rgba && !OpenForReading(path, &file_, true))
            return TiffFailure(file_.messages, "damaged TIFF file", CODE_FILE_FORMAT);
        status = kind_ == PageKind::Rgba ? StartRgba() : StartScanlines();
        if (!status.ok)
            return status;
        if (!StoredBottomUp(orientation))
            return Ok();
        // The last row stored is the top row: the page is gathered first.
        bottomUp_ = true;
        // For a height of 3, stored rows 0, 1 and 2 go to rows 2, 1 and 0. The loop's condition
        // also covers a failed Allocate. Damage anywhere in such a page fails Start instead of a
        // later ReadRow.
        status = whole_.Allocate(width, height);
        for (uint32_t stored = 0; stored < height && status.ok; ++stored)
            status = ReadStoredRow(whole_.Row(height - 1 - stored));
        return status;
    }

    Status ReadRow(uint8_t* row) override
    {
        // The gathered rows were already mirrored by ReadStoredRow, so a copy is enough. No end is
        // checked here: the caller must not ask for more than info.height rows.
        if (bottomUp_) {
            std::memcpy(row, whole_.Row(next_++), whole_.RowLength());
            return Ok();
        }
        return ReadStoredRow(row);
    }

private:
    Status StartScanlines()
    {
        uint16_t samples = 1, photometric = 0;
        TIFFGetFieldDefaulted(file_.tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
        TIFFGetField(file_.tiff, TIFFTAG_PHOTOMETRIC, &photometric);
        samples_ = samples;
        // The bytes a row needs, in 64 bits: a grey row of a 32-bit width
        // does not fit 32.
        uint64_t needed = kind_ == PageKind::Bilevel ? RowBytes(info.width) : uint64_t(info.width) * samples_;
        // This is how much libtiff writes into the buffer for a row, while `needed` is how much
        // the row readers take out: 3000 bytes for 1000 RGB pixels. A smaller buffer would be read
        // past its end.
        tmsize_t scanline = TIFFScanlineSize(file_.tiff);
        if (scanline <= 0 || uint64_t(scanline) < needed)
            return TiffFailure(file_.messages, "damaged TIFF file (rows shorter than the width)", CODE_FILE_FORMAT);
        // Bit value 1 is white in min-is-black.
        mapping_ = MappingFor(photometric == PHOTOMETRIC_MINISWHITE, threshold_);
        whiteIsZero_ = photometric == PHOTOMETRIC_MINISWHITE;
        return Allocate(&scanline_, uint64_t(scanline), info.width);
    }

    Status StartRgba()
    {
        // libtiff's RGBA calls expect room for 1024 characters here and write the reason for a
        // refusal into it.
        char message[1024] = {};
        if (!TIFFRGBAImageOK(file_.tiff, message) || !TIFFRGBAImageBegin(&rgba_, file_.tiff, 0, message))
            return Fail(std::string("TIFF kind not supported: ") + message, CODE_FILE_FORMAT);
        // Set only after TIFFRGBAImageBegin succeeded, so that the destructor never ends an image
        // that was not begun.
        rgbaStarted_ = true;
        // Rows as stored: the orientation is undone here, for every kind alike.
        rgba_.req_orientation = rgba_.orientation;
        // Whole strips or rows of tiles at a time, so that none is decoded
        // twice, unless that makes a band too large.
        uint32_t rows = 0;
        // A page without the strip tag gives the default, the largest 32-bit number, which the
        // clamp below cuts to the page's height or the band limit.
        if (TIFFIsTiled(file_.tiff))
            TIFFGetField(file_.tiff, TIFFTAG_TILELENGTH, &rows);
        else
            TIFFGetFieldDefaulted(file_.tiff, TIFFTAG_ROWSPERSTRIP, &rows);
        // At a width of 10000 the limit is 8388608 / 10000 = 838 rows: strips of 64 rows are read
        // 64 at a time, a single strip of 5000 rows in bands of 838. A page wider than 8388608
        // pixels still gets one row. The maxima with 1 avoid a division by zero and keep the
        // clamp's upper bound from falling below its lower one.
        uint64_t limit = std::max<uint64_t>(1, RGBA_BAND_PIXELS / std::max<uint32_t>(info.width, 1));
        bandRows_ = uint32_t(std::clamp<uint64_t>(rows, 1, std::min<uint64_t>(limit, std::max(info.height, 1u))));
        return Allocate(&band_, uint64_t(info.width) * bandRows_, info.width);
    }

    Status ReadStoredRow(uint8_t* row)
    {
        Status status = kind_ == PageKind::Bilevel ? ReadBilevelRow(row)
                        : kind_ == PageKind::Grey8 ? ReadGrey8Row(row)
                                                   : ReadRgbaRow(row);
        // Has to follow the read, as each of the three readers takes `stored_` for the row it is
        // to fetch.
        ++stored_;
        if (status.ok && mirrored_)
            MirrorRow(row, info.width, &mirror_);
        return status;
    }

    Status ReadScanline()
    {
        // Rows are asked for in rising order from 0, which suits compressed strips: going back
        // would mean decoding the strip again from its start.
        if (TIFFReadScanline(file_.tiff, scanline_.data(), stored_, 0) < 0)
            return TiffFailure(file_.messages, "damaged TIFF data", CODE_FILE_FORMAT);
        return Ok();
    }

    Status ReadBilevelRow(uint8_t* row)
    {
        Status status = ReadScanline();
        if (!status.ok)
            return status;
        // The mapping is given a count of bytes and cannot tell padding from pixels, so the
        // padding is cleared after it. A width of 10 takes 2 bytes, of which the last 6 bits are
        // padding.
        MapBilevelRow(scanline_.data(), row, RowBytes(info.width), mapping_);
        ClearRowPadding(row, info.width);
        return Ok();
    }

    // As libtiff's RGBA interface gives these pixels: grey v as (v, v, v),
    // min-is-white as 255 - v, all opaque.
    Status ReadGrey8Row(uint8_t* row)
    {
        Status status = ReadScanline();
        if (!status.ok)
            return status;
        std::memset(row, 0, RowBytes(info.width));
        const uint8_t* pixel = scanline_.data();
        // KindOf lets only 1 or 3 samples through to here, so the step matches the bytes read in
        // either branch. Pixel 10, when black, sets 0x80 >> 2 = 0x20 in byte 1.
        for (uint32_t x = 0; x < info.width; ++x, pixel += samples_) {
            bool black;
            if (samples_ == 1) {
                uint32_t grey = whiteIsZero_ ? 255u - pixel[0] : pixel[0];
                black = IsBlack(grey, grey, grey, 255, threshold_);
            } else {
                black = IsBlack(pixel[0], pixel[1], pixel[2], 255, threshold_);
            }
            if (black)
                row[x >> 3] |= uint8_t(0x80 >> (x & 7));
        }
        return Ok();
    }

    Status ReadRgbaRow(uint8_t* row)
    {
        // `bandCount_` starts at 0, so the first row loads a band. With 64 rows to a band and a
        // height of 150, bands start at rows 0, 64 and 128, and the last one holds 22 rows.
        if (stored_ < bandStart_ || stored_ >= bandStart_ + bandCount_) {
            bandStart_ = stored_;
            bandCount_ = std::min(bandRows_, info.height - stored_);
            rgba_.row_offset = int(bandStart_);
            rgba_.col_offset = 0;
            if (!TIFFRGBAImageGet(&rgba_, band_.data(), info.width, bandCount_))
                return TiffFailure(file_.messages, "damaged TIFF data", CODE_FILE_FORMAT);
        }
        std::memset(row, 0, RowBytes(info.width));
        // The band's first row is row `bandStart_` because StartRgba asked for the stored
        // orientation; by default libtiff puts the origin at the bottom left and would turn each
        // band over.
        const uint32_t* pixel = band_.data() + size_t(stored_ - bandStart_) * info.width;
        for (uint32_t x = 0; x < info.width; ++x, ++pixel) {
            if (IsBlack(TIFFGetR(*pixel), TIFFGetG(*pixel), TIFFGetB(*pixel), TIFFGetA(*pixel), threshold_))
                row[x >> 3] |= uint8_t(0x80 >> (x & 7));
        }
        return Ok();
    }

    int32_t threshold_;
    TiffFile file_;
    PageKind kind_ = PageKind::Rgba;
    bool mirrored_ = false;
    bool bottomUp_ = false;
    WholePicture whole_;
    uint32_t next_ = 0;    // next row of the whole page to hand on
    uint32_t stored_ = 0;  // next row to read, in the file's order
    // Scanline kinds.
    std::vector<uint8_t> scanline_;
    BilevelMapping mapping_{};
    bool whiteIsZero_ = false;
    uint32_t samples_ = 1;
    // RGBA kind.
    TIFFRGBAImage rgba_{};
    bool rgbaStarted_ = false;
    std::vector<uint32_t> band_;
    uint32_t bandRows_ = 1;
    uint32_t bandStart_ = 0;
    uint32_t bandCount_ = 0;
    // Kept between rows so that MirrorRow can reuse its memory.
    std::vector<uint8_t> mirror_;
};

Status WriteFailure(const TiffMessages& messages)
{
    return TiffFailure(messages, "cannot write the output file (disk full?)", CODE_FILE_WRITE);
}

// Finish has to be called to learn whether the file was written. Destruction closes the file as
// well, but an error met there reaches nobody.
class TiffSink : public RowSink {
public:
    explicit TiffSink(const PictureInfo& picture) : picture_(picture) {}

    Status Start(int fd)
    {
        // libtiff closes the descriptor it is given; the output's own stays open.
        int own = dup(fd);
        // When dup fails no options are made, so a failed dup, failed options and a failed open
        // all end in the same branch below.
        TIFFOpenOptions* options = own >= 0 ? QuietOptions(&file_.messages) : nullptr;
        if (options) {
            file_.tiff = TIFFFdOpenExt(own, "output", "w", options);
            TIFFOpenOptionsFree(options);
        }
        if (!file_.tiff) {
            // A failed open leaves the duplicate with its caller, so it is closed here; after a
            // successful one TIFFClose does that.
            if (own >= 0)
                ::close(own);
            return TiffFailure(file_.messages, "the output file cannot be created", CODE_FILE_CREATE);
        }
        TIFF* tiff = file_.tiff;
        // A width of 2480 makes rows of 310 bytes, so a strip takes 1048576 / 310 = 3382 rows, and
        // a height of 3508 gives strips of 3382 and 126 rows. The height must be at least 1, or
        // the clamp's bounds would be reversed.
        uint64_t rowsPerStrip = std::clamp<uint64_t>(STRIP_BYTES / std::max<size_t>(RowBytes(picture_.width), 1), 1,
                                                     picture_.height);
        // The tags go in before the first WriteRow, since libtiff does not let the layout change
        // once it has begun to write.
        TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, picture_.width);
        TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, picture_.height);
        TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, uint16_t(1));
        TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, uint16_t(1));
        TIFFSetField(tiff, TIFFTAG_COMPRESSION, uint16_t(COMPRESSION_CCITTFAX4));
        TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, uint16_t(PHOTOMETRIC_MINISWHITE));
        TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, uint16_t(PLANARCONFIG_CONTIG));
        TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, uint32_t(rowsPerStrip));
        // A dpi of 0 means not known: the tags are left out, and DpiOf gives 0 again when the file
        // is read back.
        if (picture_.dpi > 0) {
            TIFFSetField(tiff, TIFFTAG_XRESOLUTION, float(picture_.dpi));
            TIFFSetField(tiff, TIFFTAG_YRESOLUTION, float(picture_.dpi));
            TIFFSetField(tiff, TIFFTAG_RESOLUTIONUNIT, uint16_t(RESUNIT_INCH));
        }
        return Ok();
    }

    // Min-is-white stores 1 as black, as the row does.
    Status WriteRow(uint8_t* row) override
    {
        // The row number is counted here, so the caller must hand the rows over from the top,
        // picture_.height of them.
        if (TIFFWriteScanline(file_.tiff, row, row_++, 0) < 0)
            return WriteFailure(file_.messages);
        return Ok();
    }

    Status Finish() override
    {
        if (!TIFFWriteDirectory(file_.tiff))
            return WriteFailure(file_.messages);
        TIFFClose(file_.tiff);
        // Cleared so that the destructor does not close the file a second time. The check below
        // also fails on an error noted earlier, such as one from the TIFFSetField calls in Start.
        file_.tiff = nullptr;
        // The close flushes what is still buffered; a failure there shows only as a message.
        if (!file_.messages.error.empty())
            return WriteFailure(file_.messages);
        return Ok();
    }

private:
    PictureInfo picture_;
    TiffFile file_;
    uint32_t row_ = 0;
};
}  // namespace

bool LooksLikeTiff(const unsigned char* start, size_t length)
{
    if (length < 4)
        return false;
    // The first two letters give the byte order of the number after them, 42 for TIFF and 43 for
    // BigTIFF: 42 is stored as 42, 0 after II and as 0, 42 after MM.
    bool little = start[0] == 'I' && start[1] == 'I' && start[3] == 0 && (start[2] == 42 || start[2] == 43);
    bool big = start[0] == 'M' && start[1] == 'M' && start[2] == 0 && (start[3] == 42 || start[3] == 43);
    return little || big;
}

void SilenceTiffLibrary()
{
    // These handlers hold for the whole process and concern TIFFs opened without the handlers that
    // QuietOptions sets; with null, libtiff prints nothing.
    TIFFSetErrorHandler(nullptr);
    TIFFSetWarningHandler(nullptr);
}

Status DescribeTiff(const std::string& path, TiffDescription* description)
{
    TiffFile file;
    if (!OpenForReading(path, &file))
        return TiffFailure(file.messages, "damaged TIFF file", CODE_FILE_FORMAT);
    // A size tag that is missing leaves 0 in the description and is no failure here, unlike in
    // TiffSource::Start.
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
    // Follows the file's whole chain of directories, while the other fields describe the first
    // page only.
    description->pages = int32_t(TIFFNumberOfDirectories(file.tiff));
    return Ok();
}

Status OpenTiffSource(const std::string& path, int32_t threshold, std::unique_ptr<RowSource>* source)
{
    auto tiff = std::make_unique<TiffSource>(threshold);
    Status status = tiff->Start(path);
    // On failure `*source` stays as it was, and the half-started object closes its file as it
    // goes.
    if (status.ok)
        *source = std::move(tiff);
    return status;
}

Status OpenTiffSink(int fd, const PictureInfo& picture, std::unique_ptr<RowSink>* sink)
{
    auto tiff = std::make_unique<TiffSink>(picture);
    // The caller keeps `fd` and closes it; the sink's duplicate shares its file offset, so the
    // position of `fd` moves as the sink writes.
    Status status = tiff->Start(fd);
    if (status.ok)
        *sink = std::move(tiff);
    return status;
}
