#include "cli/formats/tiff.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <tiffio.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <new>
#include <vector>

#include "cli/formats/geotiff.h"
#include "cli/formats/group4_pages.h"
#include "cli/formats/strip_deflate.h"
#include "cli/formats/intergraph.h"
#include "cli/pipeline/orientation.h"
#include "cli/pipeline/status.h"
#include "cli/pipeline/threshold.h"
#include "cli/pipeline/whole_picture.h"
#include "cli/system/geotiff_library.h"
#include "codec/group4.h"

namespace {
constexpr double CENTIMETRES_PER_INCH = 2.54;
// Pixels of one band of RGBA rows, at most: 32 MiB.
constexpr uint64_t RGBA_BAND_PIXELS = uint64_t(1) << 23;
// Bytes of pixels per strip that irast writes.
constexpr uint64_t STRIP_BYTES = uint64_t(1) << 20;
// Grey, colour and deep pages: bytes of samples per strip (a reader holds a
// strip at a time), the Deflate level and whether integer samples are stored
// as differences from their left neighbour (TIFF's Predictor 2), chosen by
// measurement on scan-like grey pictures (8-bit, 6000 x 8000 and 3000 x
// 4000, ink on a shaded ground with noise): level 1 of libdeflate (which
// libtiff uses for whole strips) took a fifth of level 6's time for files
// at most 6% larger; the predictor made them 9% smaller at no cost.
constexpr uint64_t SAMPLE_STRIP_BYTES = uint64_t(128) << 10;
constexpr int SAMPLE_DEFLATE_LEVEL = 1;
constexpr bool SAMPLE_PREDICTOR = true;
// The least that libtiff may take in one allocation (see AllocationLimit).
constexpr uint64_t LIBTIFF_ALLOCATION_FLOOR = uint64_t(256) << 20;

// What libtiff reports about one open file. Errors always count; warnings
// count once pixels are being decoded, where libtiff reports data that is
// damaged or ends early as warnings and then makes up the rest of the row.
struct TiffMessages {
    std::string error;          // the first error
    std::string decodeWarning;  // the first warning while decoding
    bool decoding = false;
    bool memory = false;        // an error said memory could not be had
    std::string loop;           // a warning that the chain of directories loops back
    std::string system;         // why the system refused a descriptor to read through
    std::string name;           // the file's name, which libtiff puts in front of some messages

    bool Any() const { return !error.empty() || !decodeWarning.empty(); }
    void Clear()
    {
        error.clear();
        decodeWarning.clear();
        memory = false;
        loop.clear();
        system.clear();
    }
};

std::string Format(TiffMessages* messages, const char* format, va_list args)
{
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    std::string message = text;
    // "NAME: what" says the name the caller puts in front anyway.
    if (!messages->name.empty() && message.compare(0, messages->name.size() + 2, messages->name + ": ") == 0)
        message.erase(0, messages->name.size() + 2);
    return message;
}

// libtiff's words for memory it could not have, or may not take.
bool SpeaksOfMemory(const std::string& message)
{
    return message.find("emory") != std::string::npos || message.find("No space") != std::string::npos ||
           message.find("Cannot allocate") != std::string::npos;
}

int OnError(TIFF*, void* user, const char*, const char* format, va_list args)
{
    TiffMessages* messages = static_cast<TiffMessages*>(user);
    std::string message = Format(messages, format, args);
    // A directory that claims no entries is damaged, not a shortage: libtiff
    // reports its allocation of nothing as memory it could not have.
    if (message.find("(0 elements") != std::string::npos)
        message = "a directory of no entries (" + message + ")";
    else if (SpeaksOfMemory(message))
        messages->memory = true;
    if (messages->error.empty())
        messages->error = message;
    return 1;  // handled: libtiff prints nothing
}

int OnWarning(TIFF*, void* user, const char*, const char* format, va_list args)
{
    TiffMessages* messages = static_cast<TiffMessages*>(user);
    std::string message = Format(messages, format, args);
    // libtiff warns of a directory chain that loops and then stops reading it.
    if (message.find("looping") != std::string::npos && messages->loop.empty())
        messages->loop = message;
    if (messages->decoding && messages->decodeWarning.empty())
        messages->decodeWarning = message;
    return 1;
}

struct TiffFile {
    TIFF* tiff = nullptr;
    TiffMessages messages;
    ~TiffFile() { Close(); }
    void Close()
    {
        if (tiff)
            TIFFClose(tiff);
        tiff = nullptr;
    }
};

// The most libtiff may take in one allocation for a file of `fileSize`
// bytes: enough for the strips and coder state of any real page (the Group 4
// coder's runs take eight bytes a pixel of a row: rows of 33 million pixels),
// or twice the file, whichever is more. A file of a few hundred bytes that
// claims rows of 700 million pixels is refused at once, instead of taking
// gigabytes.
tmsize_t AllocationLimit(uint64_t fileSize)
{
    uint64_t limit = std::max<uint64_t>(LIBTIFF_ALLOCATION_FLOOR, 2 * fileSize);
    return tmsize_t(std::min<uint64_t>(limit, uint64_t(std::numeric_limits<tmsize_t>::max())));
}

TIFFOpenOptions* QuietOptions(TiffMessages* messages, uint64_t fileSize = 0)
{
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (!options)
        return nullptr;
    TIFFOpenOptionsSetMaxSingleMemAlloc(options, AllocationLimit(fileSize));
    TIFFOpenOptionsSetErrorHandlerExtR(options, OnError, messages);
    TIFFOpenOptionsSetWarningHandlerExtR(options, OnWarning, messages);
    return options;
}

// Opens a copy of `fd` from its start (libtiff closes the descriptor it is
// given). "m": read, not mapped, so that memory holds one strip at a time and
// not every page of the file that was ever touched. libtiff's RGBA interface
// (4.5) fails on uncompressed tiles of a file that is not mapped, so the
// pages it reads are mapped.
bool OpenForReading(int fd, const std::string& name, TiffFile* file, bool mapped = false)
{
    file->Close();
    file->messages.name = name;
    int own = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (own < 0) {
        file->messages.system = std::strerror(errno);
        return false;
    }
    if (lseek(own, 0, SEEK_SET) != 0) {
        ::close(own);
        return false;
    }
    struct stat info;
    uint64_t size = fstat(own, &info) == 0 && info.st_size > 0 ? uint64_t(info.st_size) : 0;
    TIFFOpenOptions* options = QuietOptions(&file->messages, size);
    if (!options) {
        ::close(own);
        return false;
    }
    RegisterGeoTiffTags();
    file->tiff = TIFFFdOpenExt(own, name.c_str(), mapped ? "r" : "rm", options);
    TIFFOpenOptionsFree(options);
    if (!file->tiff)
        ::close(own);
    return file->tiff != nullptr;
}

Status TiffFailure(const TiffMessages& messages, const char* what, int32_t code)
{
    // Too many open files, say: nothing is known of the file's content.
    if (!messages.system.empty())
        return Fail("cannot be read: " + messages.system, CODE_FILE_READ);
    std::string detail = !messages.error.empty() ? messages.error : messages.decodeWarning;
    // Beyond the limit set at the open (AllocationLimit), or not to be had.
    if (messages.memory && detail.find("limit") != std::string::npos)
        return Fail("picture too large to decode (libtiff: " + detail + ")", CODE_NO_MEMORY);
    if (messages.memory)
        return Fail("out of memory (libtiff: " + detail + ")", CODE_NO_MEMORY);
    std::string reason = what;
    if (!detail.empty())
        reason += ": " + detail;
    return Fail(reason, code);
}

Status DamagedFile(const TiffMessages& messages)
{
    return TiffFailure(messages, "damaged TIFF file", CODE_FILE_FORMAT);
}

Status DamagedData(const TiffMessages& messages)
{
    return TiffFailure(messages, "damaged TIFF data", CODE_FILE_FORMAT);
}

// A chain of directories that comes back to one already read: libtiff stops
// there, and the pages after it, if there were any, are not to be found.
Status LoopingDirectories(const TiffMessages& messages, uint64_t pages)
{
    return Fail("damaged TIFF file: its chain of directories loops back after page " + std::to_string(pages) +
                    " (libtiff: " + messages.loop + "); nothing is converted, not even its " +
                    std::to_string(pages) + " distinct page" + (pages == 1 ? "" : "s"),
                CODE_FILE_FORMAT);
}

// The resolution tag `tag` (X or Y) in dots per inch; 0 when not given.
uint32_t DpiOfTag(TIFF* tiff, uint32_t tag)
{
    float resolution = 0;
    uint16_t unit = RESUNIT_INCH;
    if (!TIFFGetField(tiff, tag, &resolution) || !(resolution > 0) || !(resolution < 1e9f))
        return 0;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_RESOLUTIONUNIT, &unit);
    if (unit == RESUNIT_CENTIMETER)
        return uint32_t(std::lround(resolution * CENTIMETRES_PER_INCH));
    if (unit == RESUNIT_INCH)
        return uint32_t(std::lround(resolution));
    return 0;
}

// The resolution along the upright picture's rows and down its columns: X
// and Y, swapped for a transposed page. One tag alone stands for both.
void DpiOf(TIFF* tiff, bool transposed, uint32_t* across, uint32_t* down)
{
    uint32_t x = DpiOfTag(tiff, TIFFTAG_XRESOLUTION), y = DpiOfTag(tiff, TIFFTAG_YRESOLUTION);
    if (x == 0)
        x = y;
    if (y == 0)
        y = x;
    *across = transposed ? y : x;
    *down = transposed ? x : y;
}

std::string CompressionName(uint16_t compression)
{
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
    if (count > ROW_BUFFER_LIMIT / sizeof(T))
        return CheckRowBytes(width, count * sizeof(T));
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
    Samples,  // grey, palette, RGB and deep samples as they are (SamplesFormatOf), strips or tiles
    Rgba,     // anything else: libtiff's RGBA interface, a band of rows at a time, as RGB over white
};

// The pixel format of a page whose samples irast takes as they are: grey of
// 2 to 64 bits (2 and 4 bits become 8; min-is-white only unsigned), palettes
// of 1 to 8 bits (8-bit indices), RGB of 8 or 16 bits; no extra samples.
// False for any other page (CMYK, YCbCr, alpha, ...), which the RGBA
// interface reads.
bool SamplesFormatOf(TIFF* tiff, PixelFormat* format)
{
    uint16_t bits = 1, samples = 1, photometric = 0, sampleFormat = SAMPLEFORMAT_UINT, extraCount = 0;
    uint16_t* extra = nullptr;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLEFORMAT, &sampleFormat);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_EXTRASAMPLES, &extraCount, &extra);
    if (!TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric) || extraCount != 0)
        return false;
    *format = PixelFormat{};
    const bool grey = photometric == PHOTOMETRIC_MINISWHITE || photometric == PHOTOMETRIC_MINISBLACK;
    if (grey && samples == 1) {
        if (sampleFormat == SAMPLEFORMAT_UINT && (bits == 2 || bits == 4 || bits == 8 || bits == 16 || bits == 32)) {
            format->bits = uint8_t(std::max<uint16_t>(bits, 8));
            return true;
        }
        if (photometric == PHOTOMETRIC_MINISWHITE)
            return false;
        if (sampleFormat == SAMPLEFORMAT_INT && (bits == 16 || bits == 32)) {
            format->bits = uint8_t(bits);
            format->type = SampleType::Signed;
            return true;
        }
        if (sampleFormat == SAMPLEFORMAT_IEEEFP && (bits == 32 || bits == 64)) {
            format->bits = uint8_t(bits);
            format->type = SampleType::Float;
            return true;
        }
        return false;
    }
    if (photometric == PHOTOMETRIC_RGB && samples == 3 && sampleFormat == SAMPLEFORMAT_UINT &&
        (bits == 8 || bits == 16)) {
        format->samples = 3;
        format->bits = uint8_t(bits);
        return true;
    }
    uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
    if (photometric == PHOTOMETRIC_PALETTE && samples == 1 && sampleFormat == SAMPLEFORMAT_UINT && bits >= 1 &&
        bits <= 8 && TIFFGetField(tiff, TIFFTAG_COLORMAP, &red, &green, &blue)) {
        const size_t entries = size_t(1) << bits;
        // Old writers put 8-bit colours in the ColorMap: where no entry is
        // above 255 they are taken as such (as libtiff's RGBA interface does).
        bool eightBit = true;
        for (size_t k = 0; k < entries; ++k)
            eightBit = eightBit && red[k] < 256 && green[k] < 256 && blue[k] < 256;
        auto eight = [eightBit](uint16_t v) { return uint8_t(eightBit ? v : (uint32_t(v) * 255 + 32767) / 65535); };
        format->bits = 8;
        for (size_t k = 0; k < entries; ++k)
            format->palette.push_back({eight(red[k]), eight(green[k]), eight(blue[k])});
        return true;
    }
    return false;
}

PageKind KindOf(TIFF* tiff)
{
    uint16_t bits = 1, samples = 1, photometric = 0;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
    if (!TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric))
        return PageKind::Rgba;
    bool grey = photometric == PHOTOMETRIC_MINISWHITE || photometric == PHOTOMETRIC_MINISBLACK;
    if (grey && bits == 1 && samples == 1)
        return TIFFIsTiled(tiff) ? PageKind::Rgba : PageKind::Bilevel;
    PixelFormat format;
    return SamplesFormatOf(tiff, &format) ? PageKind::Samples : PageKind::Rgba;
}

// Sample `index` of a row of `bits`-bit samples: packed most significant
// first below 8 bits (libtiff has applied the fill order), else whole bytes
// in the machine's order (libtiff has swapped them).
inline uint32_t PackedSample(const uint8_t* row, size_t index, uint32_t bits)
{
    const size_t bit = index * bits;
    return (row[bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
}

// libtiff 4.5's RGBA interface reads grey pages of 16 bits, and of 8 bits
// with alpha, through routines that step over the unused part of a partial
// tile as if each pixel were one byte (the rows of a page whose width is not
// a multiple of its tiles come out shifted), give 8-bit grey with alpha
// unassociated while every colour page comes associated, and drop a 16-bit
// page's alpha. These take their place: the grey through libtiff's own map
// (which knows min-is-white and the bit depth), alpha associated as for
// colour, and the skip in samples of the page's size.
uint32_t PackedGrey(TIFFRGBAImage* image, uint32_t grey, uint32_t alpha)
{
    uint32_t value = TIFFGetR(image->BWmap[grey][0]);
    if (image->alpha == EXTRASAMPLE_UNASSALPHA)
        value = (value * alpha + 127) / 255;
    return value | value << 8 | value << 16 | alpha << 24;
}

void PutGrey8WithAlpha(TIFFRGBAImage* image, uint32_t* to, uint32_t, uint32_t, uint32_t width, uint32_t height,
                       int32_t fromSkew, int32_t toSkew, unsigned char* from)
{
    size_t samples = size_t(image->samplesperpixel);
    for (; height > 0; --height) {
        for (uint32_t x = 0; x < width; ++x, from += samples)
            *to++ = PackedGrey(image, from[0], image->alpha ? from[1] : 255);
        to += toSkew;
        from += ptrdiff_t(fromSkew) * ptrdiff_t(samples);
    }
}

void PutGrey16(TIFFRGBAImage* image, uint32_t* to, uint32_t, uint32_t, uint32_t width, uint32_t height,
               int32_t fromSkew, int32_t toSkew, unsigned char* from)
{
    size_t samples = size_t(image->samplesperpixel);
    for (; height > 0; --height) {
        for (uint32_t x = 0; x < width; ++x, from += 2 * samples) {
            uint16_t grey, alpha = 0xFFFF;
            std::memcpy(&grey, from, 2);
            if (image->alpha && samples >= 2)
                std::memcpy(&alpha, from + 2, 2);
            *to++ = PackedGrey(image, grey >> 8, alpha >> 8);
        }
        to += toSkew;
        from += ptrdiff_t(fromSkew) * ptrdiff_t(samples) * 2;
    }
}

// Puts irast's routines in place of libtiff's where libtiff's are wrong.
void MendGreyRoutines(TIFFRGBAImage* image)
{
    bool grey = image->photometric == PHOTOMETRIC_MINISBLACK || image->photometric == PHOTOMETRIC_MINISWHITE;
    if (!grey || image->isContig == 0 || !image->put.contig || !image->BWmap)
        return;
    if (image->bitspersample == 16)
        image->put.contig = PutGrey16;
    else if (image->bitspersample == 8 && image->samplesperpixel >= 2)
        image->put.contig = PutGrey8WithAlpha;
}

// The stored rows of the page a TiffSource reads, for OrientedSource.
class StoredTiffRows : public RowSource {
public:
    explicit StoredTiffRows(std::function<Status(uint8_t*)> read) : read_(std::move(read)) {}
    Status ReadRow(uint8_t* row) override { return read_(row); }

private:
    std::function<Status(uint8_t*)> read_;
};

class TiffSource : public RowSource, public Group4PageSource {
public:
    TiffSource(int fd, const std::string& name, int32_t threshold) : name_(name), threshold_(threshold)
    {
        // A copy of its own, to open again at each page read through the RGBA interface.
        fd_ = fcntl(fd, F_DUPFD_CLOEXEC, 0);
        if (fd_ < 0)
            file_.messages.system = std::strerror(errno);
    }
    ~TiffSource() override
    {
        EndRgba();
        file_.Close();
        if (fd_ >= 0)
            ::close(fd_);
    }

    Status Start()
    {
        if (fd_ < 0 || !OpenForReading(fd_, name_, &file_))
            return DamagedFile(file_.messages);
        return StartPage();
    }

    Status ReadRow(uint8_t* row) override
    {
        if (oriented_)
            return oriented_->ReadRow(row);
        if (RowsInStoredOrder(orientation_))
            return ReadStoredRow(row);
        if (next_ >= info.height)
            return Fail("no rows left", CODE_FILE_FORMAT);
        uint32_t y = next_++;
        if (orientation_.transposed)
            transposed_.Row(whole_.Row(0), whole_.RowBytes(), y, row);
        else
            std::memcpy(row, whole_.Row(storedHeight_ - 1 - y), whole_.RowBytes());
        return Ok();
    }

    // A bi-level Group 4 page of one strip, min-is-white, upright, whose
    // values the threshold keeps (0 white, 1 black), not begun.
    bool CodedPage(Group4Stream* stream) const override
    {
        TIFF* tiff = file_.tiff;
        uint16_t compression = 0, photometric = 0, tag = ORIENTATION_TOPLEFT, fillOrder = FILLORDER_MSB2LSB;
        uint32_t options = 0;
        TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &compression);
        TIFFGetFieldDefaulted(tiff, TIFFTAG_ORIENTATION, &tag);
        TIFFGetFieldDefaulted(tiff, TIFFTAG_FILLORDER, &fillOrder);
        bool kept = mapping_.ifOne == 0xFF && mapping_.ifZero == 0x00;
        if (kind_ != PageKind::Bilevel || !whiteIsZero_ || !kept || stored_ != 0 || tag != ORIENTATION_TOPLEFT ||
            compression != COMPRESSION_CCITTFAX4 || TIFFIsTiled(tiff) || TIFFNumberOfStrips(tiff) != 1 ||
            !TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric) || photometric != PHOTOMETRIC_MINISWHITE)
            return false;
        // Uncompressed mode allowed: the verifying decode would refuse it if used.
        if (TIFFGetField(tiff, TIFFTAG_GROUP4OPTIONS, &options) && options != 0)
            return false;
        stream->offset = TIFFGetStrileOffset(tiff, 0);
        stream->size = TIFFGetStrileByteCount(tiff, 0);
        stream->order = fillOrder == FILLORDER_LSB2MSB ? codec::Group4BitOrder::LeastSignificantFirst
                                                       : codec::Group4BitOrder::MostSignificantFirst;
        return stream->offset != 0 && stream->size != 0;
    }

    Status NextPage(bool* more) override
    {
        *more = false;
        EndRgba();
        // The RGBA interface's pages are read from a mapped copy; the next
        // directory is found from the one in use.
        file_.messages.Clear();
        file_.messages.decoding = false;
        if (!TIFFReadDirectory(file_.tiff)) {
            if (!file_.messages.loop.empty())
                return LoopingDirectories(file_.messages, page_ + 1);
            return file_.messages.error.empty() ? Ok() : DamagedFile(file_.messages);
        }
        ++page_;
        *more = true;
        return StartPage();
    }

private:
    // Sets up the reading of the current directory as a page.
    Status StartPage()
    {
        TIFF* tiff = file_.tiff;
        // Errors while the directory was read mean tags that libtiff threw
        // away (an Orientation of 9, a RowsPerStrip of 0): the page would not
        // be the one the file describes.
        if (!file_.messages.error.empty())
            return DamagedFile(file_.messages);
        uint32_t width = 0, height = 0;
        if (!TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width) || !TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height))
            return TiffFailure(file_.messages, "damaged TIFF file (no image size)", CODE_FILE_FORMAT);
        Status status = CheckPictureSize(width, height);
        if (!status.ok)
            return status;
        uint16_t tag = ORIENTATION_TOPLEFT;
        TIFFGetFieldDefaulted(tiff, TIFFTAG_ORIENTATION, &tag);
        if (!OrientationFromTag(tag, &orientation_))
            return Fail("TIFF Orientation " + std::to_string(tag) + " is none of the eight TIFF defines",
                        CODE_FILE_FORMAT);
        storedWidth_ = width;
        storedHeight_ = height;
        info.width = orientation_.transposed ? height : width;
        info.height = orientation_.transposed ? width : height;
        DpiOf(tiff, orientation_.transposed, &info.dpiX, &info.dpiY);
        status = ReadGeoTiff(tiff, orientation_, width, height, &info);
        if (!status.ok)
            return status;
        stored_ = 0;
        next_ = 0;
        kind_ = KindOf(tiff);
        if (kind_ == PageKind::Rgba) {
            // A mapped copy, at the same page.
            tdir_t directory = TIFFCurrentDirectory(tiff);
            if (!OpenForReading(fd_, name_, &file_, true) || !TIFFSetDirectory(file_.tiff, directory))
                return DamagedFile(file_.messages);
            file_.messages.Clear();
        }
        info.format = PixelFormat{};
        status = kind_ == PageKind::Rgba      ? StartRgba()
                 : kind_ == PageKind::Samples ? StartSamples()
                                              : StartScanlines();
        if (!status.ok)
            return status;
        file_.messages.decoding = true;
        oriented_.reset();
        if (!info.format.Bilevel()) {
            // Pixels of bytes: OrientedSource turns them upright, from the
            // stored rows in order.
            auto stored = std::make_unique<StoredTiffRows>([this](uint8_t* row) { return ReadStoredRow(row); });
            stored->info = info;
            stored->info.width = storedWidth_;
            stored->info.height = storedHeight_;
            stored->info.dpiX = orientation_.transposed ? info.dpiY : info.dpiX;
            stored->info.dpiY = orientation_.transposed ? info.dpiX : info.dpiY;
            oriented_ = std::make_unique<OrientedSource>(std::move(stored), orientation_);
            return Ok();
        }
        if (RowsInStoredOrder(orientation_))
            return Ok();
        // The rows of the picture are not the stored rows in their order:
        // the page is gathered first, as it is stored.
        status = whole_.Allocate(storedWidth_, storedHeight_);
        if (status.ok && orientation_.transposed)
            status = transposed_.Start(storedWidth_, storedHeight_, orientation_);
        for (uint32_t r = 0; r < storedHeight_ && status.ok; ++r)
            status = ReadStoredRow(whole_.Row(r));
        return status;
    }

    Status StartScanlines()
    {
        uint16_t samples = 1, photometric = 0;
        TIFFGetFieldDefaulted(file_.tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
        TIFFGetField(file_.tiff, TIFFTAG_PHOTOMETRIC, &photometric);
        samples_ = samples;
        // The bytes a row needs, in 64 bits: a grey row of a 32-bit width
        // does not fit 32.
        uint64_t needed = kind_ == PageKind::Bilevel ? RowBytes(storedWidth_) : uint64_t(storedWidth_) * samples_;
        tmsize_t scanline = TIFFScanlineSize(file_.tiff);
        if (scanline <= 0 || uint64_t(scanline) < needed)
            return TiffFailure(file_.messages, "damaged TIFF file (rows shorter than the width)", CODE_FILE_FORMAT);
        // Bit value 1 is white in min-is-black.
        mapping_ = MappingFor(photometric == PHOTOMETRIC_MINISWHITE, threshold_);
        whiteIsZero_ = photometric == PHOTOMETRIC_MINISWHITE;
        uint32_t options = 0;
        coreStrips_ = kind_ == PageKind::Bilevel && CoreReadsStrips() &&
                      !(TIFFGetField(file_.tiff, TIFFTAG_GROUP4OPTIONS, &options) && options != 0);
        coreFailed_ = false;
        strip_.reset();
        rowsPerStrip_ = storedHeight_;
        TIFFGetFieldDefaulted(file_.tiff, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip_);
        rowsPerStrip_ = std::clamp<uint32_t>(rowsPerStrip_, 1, std::max<uint32_t>(storedHeight_, 1));
        return Allocate(&scanline_, uint64_t(scanline), storedWidth_);
    }

    Status StartRgba()
    {
        char message[1024] = {};
        // Stop at the first damaged strip or tile: libtiff would otherwise go
        // on and leave whatever the buffer held in its place.
        if (!TIFFRGBAImageOK(file_.tiff, message) || !TIFFRGBAImageBegin(&rgba_, file_.tiff, 1, message)) {
            if (file_.messages.memory)
                return TiffFailure(file_.messages, "", CODE_NO_MEMORY);
            return Fail(std::string("TIFF kind not supported: ") + message, CODE_FILE_FORMAT);
        }
        rgbaStarted_ = true;
        MendGreyRoutines(&rgba_);
        // Rows as stored: the orientation is applied here, for every kind alike.
        rgba_.req_orientation = rgba_.orientation;
        // Whole strips or rows of tiles at a time, so that none is decoded
        // twice, unless that makes a band too large.
        uint32_t rows = 0;
        if (TIFFIsTiled(file_.tiff))
            TIFFGetField(file_.tiff, TIFFTAG_TILELENGTH, &rows);
        else
            TIFFGetFieldDefaulted(file_.tiff, TIFFTAG_ROWSPERSTRIP, &rows);
        uint64_t limit = std::max<uint64_t>(1, RGBA_BAND_PIXELS / std::max<uint32_t>(storedWidth_, 1));
        bandRows_ = uint32_t(std::clamp<uint64_t>(rows, 1, std::min<uint64_t>(limit, std::max(storedHeight_, 1u))));
        bandStart_ = 0;
        bandCount_ = 0;
        // Anything but a tiled bi-level page comes as RGB over white.
        uint16_t bits = 1, samples = 1, photometric = 0;
        TIFFGetFieldDefaulted(file_.tiff, TIFFTAG_BITSPERSAMPLE, &bits);
        TIFFGetFieldDefaulted(file_.tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
        TIFFGetField(file_.tiff, TIFFTAG_PHOTOMETRIC, &photometric);
        const bool bilevel = bits == 1 && samples == 1 &&
                             (photometric == PHOTOMETRIC_MINISWHITE || photometric == PHOTOMETRIC_MINISBLACK);
        if (!bilevel) {
            info.format.samples = 3;
            info.format.bits = 8;
        }
        return Allocate(&band_, uint64_t(storedWidth_) * bandRows_, storedWidth_);
    }

    void EndRgba()
    {
        if (rgbaStarted_)
            TIFFRGBAImageEnd(&rgba_);
        rgbaStarted_ = false;
    }

    // The next stored row, with its columns in the picture's order unless the
    // page is transposed.
    Status ReadStoredRow(uint8_t* row)
    {
        if (stored_ >= storedHeight_)
            return Fail("no rows left", CODE_FILE_FORMAT);
        Status status = kind_ == PageKind::Bilevel   ? ReadBilevelRow(row)
                        : kind_ == PageKind::Samples ? ReadSamplesRow(row)
                                                     : ReadRgbaRow(row);
        ++stored_;
        if (status.ok && file_.messages.Any())
            status = DamagedData(file_.messages);
        if (status.ok && info.format.Bilevel() && orientation_.mirrored && !orientation_.transposed)
            MirrorRow(row, storedWidth_);
        return status;
    }

    Status ReadScanline()
    {
        if (TIFFReadScanline(file_.tiff, scanline_.data(), stored_, 0) < 0)
            return DamagedData(file_.messages);
        return Ok();
    }

    // Whether the page's strips are Group 4 that the core's T.6 decoder
    // reads (faster than libtiff's): min-is-white, so that its black 1 is
    // the scanline's 1, as libtiff gives it.
    bool CoreReadsStrips() const
    {
        uint16_t compression = 0, planar = PLANARCONFIG_CONTIG;
        TIFFGetFieldDefaulted(file_.tiff, TIFFTAG_COMPRESSION, &compression);
        TIFFGetFieldDefaulted(file_.tiff, TIFFTAG_PLANARCONFIG, &planar);
        return compression == COMPRESSION_CCITTFAX4 && whiteIsZero_ && !TIFFIsTiled(file_.tiff) &&
               planar == PLANARCONFIG_CONTIG && fd_ >= 0;
    }

    // The stored row `stored_` of a Group 4 page through the core's decoder,
    // a strip at a time. Where the core refuses a strip (or a T6 option it
    // does not take), libtiff reads the rest of the page from that strip's
    // first row on, as it would have from the start: the core asks no more of
    // a strip than libtiff, so only data libtiff may still read goes there.
    Status ReadCoreRow()
    {
        uint32_t strip = stored_ / rowsPerStrip_;
        uint32_t first = strip * rowsPerStrip_;
        if (!strip_ || strip != stripIndex_) {
            uint32_t rows = std::min(rowsPerStrip_, storedHeight_ - first);
            uint16_t fillOrder = FILLORDER_MSB2LSB;
            TIFFGetFieldDefaulted(file_.tiff, TIFFTAG_FILLORDER, &fillOrder);
            strip_ = codec::MakeGroup4StripReader(
                codec::FdSource(&fd_), TIFFGetStrileOffset(file_.tiff, strip), TIFFGetStrileByteCount(file_.tiff, strip),
                storedWidth_, rows,
                fillOrder == FILLORDER_LSB2MSB ? codec::Group4BitOrder::LeastSignificantFirst
                                               : codec::Group4BitOrder::MostSignificantFirst);
            stripIndex_ = strip;
        }
        if (strip_ && strip_->Read(stored_ - first, scanline_.data()).ok())
            return Ok();
        strip_.reset();
        coreFailed_ = true;
        for (uint32_t r = first; r < stored_; ++r)
            if (TIFFReadScanline(file_.tiff, scanline_.data(), r, 0) < 0)
                return DamagedData(file_.messages);
        return ReadScanline();
    }

    Status ReadBilevelRow(uint8_t* row)
    {
        Status status = coreStrips_ && !coreFailed_ ? ReadCoreRow() : ReadScanline();
        if (!status.ok)
            return status;
        MapBilevelRow(scanline_.data(), row, RowBytes(storedWidth_), mapping_);
        ClearRowPadding(row, storedWidth_);
        return Ok();
    }

    // Pages of samples taken as they are: contiguous strips a scanline at a
    // time; separate planes a strip of each plane at a time; tiles a row of
    // tiles (of every plane) at a time.
    Status StartSamples()
    {
        TIFF* tiff = file_.tiff;
        SamplesFormatOf(tiff, &info.format);
        uint16_t bits = 1, samples = 1, planar = PLANARCONFIG_CONTIG, photometric = 0;
        TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &bits);
        TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
        TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &planar);
        TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric);
        storedBits_ = bits;
        samples_ = samples;
        planes_ = planar == PLANARCONFIG_SEPARATE ? samples : 1;
        whiteIsZero_ = photometric == PHOTOMETRIC_MINISWHITE;
        tiled_ = TIFFIsTiled(tiff) != 0;
        bandStart_ = 0;
        bandCount_ = 0;
        // The bytes of a row of one plane, in 64 bits: a row of a 32-bit
        // width does not fit 32.
        planeRowBytes_ = (uint64_t(storedWidth_) * (samples_ / planes_) * storedBits_ + 7) / 8;
        if (!tiled_ && planes_ == 1) {
            tmsize_t scanline = TIFFScanlineSize(tiff);
            if (scanline <= 0 || uint64_t(scanline) < planeRowBytes_)
                return TiffFailure(file_.messages, "damaged TIFF file (rows shorter than the width)", CODE_FILE_FORMAT);
            bandRows_ = 1;
            return Allocate(&band_8_, uint64_t(scanline), storedWidth_);
        }
        uint32_t rows = storedHeight_;
        if (tiled_) {
            uint32_t tileWidth = 0;
            TIFFGetField(tiff, TIFFTAG_TILEWIDTH, &tileWidth);
            TIFFGetField(tiff, TIFFTAG_TILELENGTH, &rows);
            tmsize_t tileBytes = TIFFTileSize(tiff);
            if (tileWidth == 0 || rows == 0 || tileBytes <= 0)
                return TiffFailure(file_.messages, "damaged TIFF file (no tile size)", CODE_FILE_FORMAT);
            tileWidth_ = tileWidth;
            Status status = Allocate(&tile_, uint64_t(tileBytes), storedWidth_);
            if (!status.ok)
                return status;
        } else {
            TIFFGetFieldDefaulted(tiff, TIFFTAG_ROWSPERSTRIP, &rows);
        }
        bandRows_ = std::clamp<uint32_t>(rows, 1, std::max<uint32_t>(storedHeight_, 1));
        return Allocate(&band_8_, planeRowBytes_ * planes_ * bandRows_, storedWidth_);
    }

    // Bytes of `plane`'s row `r` of the band.
    uint8_t* BandRow(uint32_t plane, uint32_t r)
    {
        return band_8_.data() + size_t((uint64_t(plane) * bandRows_ + r) * planeRowBytes_);
    }

    // The band of stored rows from `bandStart_`: a strip of each plane, or
    // a row of tiles of each plane, decoded whole.
    Status ReadBand()
    {
        TIFF* tiff = file_.tiff;
        bandStart_ = stored_ - stored_ % bandRows_;
        bandCount_ = std::min(bandRows_, storedHeight_ - bandStart_);
        for (uint32_t plane = 0; plane < planes_; ++plane) {
            if (!tiled_) {
                tmsize_t want = tmsize_t(planeRowBytes_ * bandCount_);
                if (TIFFReadEncodedStrip(tiff, TIFFComputeStrip(tiff, bandStart_, uint16_t(plane)), BandRow(plane, 0),
                                         want) < want)
                    return DamagedData(file_.messages);
                continue;
            }
            const uint64_t tileRowBytes = uint64_t(TIFFTileRowSize(tiff));
            for (uint32_t left = 0; left < storedWidth_; left += tileWidth_) {
                if (TIFFReadTile(tiff, tile_.data(), left, bandStart_, 0, uint16_t(plane)) < 0)
                    return DamagedData(file_.messages);
                // A tile starts on a byte: its width is a multiple of 16.
                const uint64_t at = (uint64_t(left) * (samples_ / planes_) * storedBits_) / 8;
                const size_t bytes = size_t(std::min<uint64_t>(tileRowBytes, planeRowBytes_ - at));
                for (uint32_t r = 0; r < bandCount_; ++r)
                    std::memcpy(BandRow(plane, r) + at, tile_.data() + size_t(r * tileRowBytes), bytes);
            }
        }
        return Ok();
    }

    // A stored row of samples in the page's PixelFormat: 2- and 4-bit grey
    // spread onto 0..255, min-is-white turned into min-is-black (the
    // pipeline's grey: 0 black), planes interleaved.
    Status ReadSamplesRow(uint8_t* row)
    {
        const uint8_t* planes[3] = {};
        if (!tiled_ && planes_ == 1) {
            if (TIFFReadScanline(file_.tiff, band_8_.data(), stored_, 0) < 0)
                return DamagedData(file_.messages);
            planes[0] = band_8_.data();
        } else {
            if (stored_ < bandStart_ || stored_ >= bandStart_ + bandCount_) {
                Status status = ReadBand();
                if (!status.ok)
                    return status;
            }
            for (uint32_t p = 0; p < planes_ && p < 3; ++p)
                planes[p] = BandRow(p, stored_ - bandStart_);
        }
        const PixelFormat& f = info.format;
        const size_t rowBytes = RowBytes(storedWidth_, f);
        if (planes_ == 1 && storedBits_ >= 8 && !whiteIsZero_) {
            std::memcpy(row, planes[0], rowBytes);
            return Ok();
        }
        if (storedBits_ < 8) {
            // Grey of 2 or 4 bits, or palette indices of 1 to 8.
            const uint32_t most = (1u << storedBits_) - 1;
            for (uint32_t x = 0; x < storedWidth_; ++x) {
                uint32_t v = PackedSample(planes[0], x, storedBits_);
                if (!f.Indexed())
                    v = (whiteIsZero_ ? most - v : v) * (255 / most);
                row[x] = uint8_t(v);
            }
            return Ok();
        }
        const size_t sampleBytes = storedBits_ / 8;
        if (whiteIsZero_) {
            // One unsigned sample: its complement within its bits.
            std::memcpy(row, planes[0], rowBytes);
            for (size_t i = 0; i < rowBytes; ++i)
                row[i] = uint8_t(~row[i]);
            return Ok();
        }
        // Separate planes: sample s of pixel x from plane s.
        for (uint32_t x = 0; x < storedWidth_; ++x)
            for (uint32_t p = 0; p < planes_; ++p)
                std::memcpy(row + (size_t(x) * planes_ + p) * sampleBytes, planes[p] + size_t(x) * sampleBytes,
                            sampleBytes);
        return Ok();
    }

    Status ReadRgbaRow(uint8_t* row)
    {
        if (stored_ < bandStart_ || stored_ >= bandStart_ + bandCount_) {
            bandStart_ = stored_;
            bandCount_ = std::min(bandRows_, storedHeight_ - stored_);
            rgba_.row_offset = int(bandStart_);
            rgba_.col_offset = 0;
            if (!TIFFRGBAImageGet(&rgba_, band_.data(), storedWidth_, bandCount_))
                return DamagedData(file_.messages);
        }
        if (info.format.Bilevel()) {
            // Tiled bi-level pages stay bi-level, black by the threshold.
            std::memset(row, 0, RowBytes(storedWidth_));
            const uint32_t* pixel = band_.data() + size_t(stored_ - bandStart_) * storedWidth_;
            for (uint32_t x = 0; x < storedWidth_; ++x, ++pixel)
                if (IsBlackPremultiplied(TIFFGetR(*pixel), TIFFGetG(*pixel), TIFFGetB(*pixel), TIFFGetA(*pixel),
                                         threshold_))
                    row[x >> 3] |= uint8_t(0x80 >> (x & 7));
            return Ok();
        }
        // Over white: libtiff's colours are associated with their alpha (no
        // channel above it), so each gains 255 - alpha and stays within 255;
        // the luma then gains the same, as IsBlackPremultiplied has it.
        const uint32_t* pixel = band_.data() + size_t(stored_ - bandStart_) * storedWidth_;
        for (uint32_t x = 0; x < storedWidth_; ++x, ++pixel, row += 3) {
            const uint32_t clear = 255 - TIFFGetA(*pixel);
            row[0] = uint8_t(std::min<uint32_t>(TIFFGetR(*pixel) + clear, 255));
            row[1] = uint8_t(std::min<uint32_t>(TIFFGetG(*pixel) + clear, 255));
            row[2] = uint8_t(std::min<uint32_t>(TIFFGetB(*pixel) + clear, 255));
        }
        return Ok();
    }

    int fd_ = -1;
    std::string name_;
    int32_t threshold_;
    TiffFile file_;
    uint32_t page_ = 0;
    PageKind kind_ = PageKind::Rgba;
    Orientation orientation_;
    uint32_t storedWidth_ = 0, storedHeight_ = 0;
    WholePicture whole_;   // the page as stored, when its rows are not the stored ones in order
    TransposedRows transposed_;  // the rows of `whole_` turned over, a band at a time
    uint32_t next_ = 0;    // next row of the picture to hand on from `whole_`
    uint32_t stored_ = 0;  // next row to read, in the file's order
    // Scanline kinds.
    std::vector<uint8_t> scanline_;
    // Group 4 pages the core decodes: the strip being read.
    bool coreStrips_ = false;
    bool coreFailed_ = false;  // libtiff reads the rest of the page
    uint32_t rowsPerStrip_ = 1;
    uint32_t stripIndex_ = 0;
    std::unique_ptr<codec::RowReader> strip_;
    BilevelMapping mapping_{};
    bool whiteIsZero_ = false;
    uint32_t samples_ = 1;
    // Samples kind.
    uint32_t storedBits_ = 8;
    uint32_t planes_ = 1;
    bool tiled_ = false;
    uint32_t tileWidth_ = 0;
    uint64_t planeRowBytes_ = 0;
    std::vector<uint8_t> band_8_;  // the scanline, or the band of rows of every plane
    std::vector<uint8_t> tile_;
    // Every kind but bi-level: the page upright.
    std::unique_ptr<OrientedSource> oriented_;
    // RGBA kind.
    TIFFRGBAImage rgba_{};
    bool rgbaStarted_ = false;
    std::vector<uint32_t> band_;
    uint32_t bandRows_ = 1;
    uint32_t bandStart_ = 0;
    uint32_t bandCount_ = 0;
};

Status WriteFailure(const TiffMessages& messages)
{
    return TiffFailure(messages, "cannot write the output file (disk full?)", CODE_FILE_WRITE);
}

class TiffSink : public RowSink, public Group4PageSink {
public:
    TiffSink(const PictureInfo& picture, unsigned deflateThreads) : picture_(picture), deflateThreads_(deflateThreads)
    {
    }

    Status Start(int fd)
    {
        // libtiff closes the descriptor it is given; the output's own stays open.
        int own = fcntl(fd, F_DUPFD_CLOEXEC, 0);
        if (own < 0)
            return Fail(std::string("the output file cannot be created: ") + std::strerror(errno), CODE_FILE_CREATE);
        TIFFOpenOptions* options = own >= 0 ? QuietOptions(&file_.messages) : nullptr;
        if (options) {
            RegisterGeoTiffTags();
            file_.tiff = TIFFFdOpenExt(own, "output", "w", options);
            TIFFOpenOptionsFree(options);
        }
        if (!file_.tiff) {
            if (own >= 0)
                ::close(own);
            return TiffFailure(file_.messages, "the output file cannot be created", CODE_FILE_CREATE);
        }
        return SetUpPage();
    }

    // Min-is-white stores 1 as black, as the row does. Each strip is coded
    // by the core's T.6 coder (the bytes libtiff's own coder writes, faster)
    // and handed to libtiff as the strip's raw data as it comes.
    Status WriteRow(uint8_t* row) override
    {
        if (!picture_.format.Bilevel())
            return WriteSamplesRow(row);
        if (!strip_) {
            uint32_t rows = std::min(rowsPerStrip_, picture_.height - row_);
            codec::Status status;
            strip_ = codec::MakeGroup4Writer({this, AppendToStrip}, picture_.width, rows,
                                             codec::Group4BitOrder::MostSignificantFirst, &status);
            if (!strip_)
                return FromCodec(status);
            stripRows_ = rows;
        }
        Status status = FromCodec(strip_->WriteRow(row));
        if (status.ok && --stripRows_ == 0) {
            status = FromCodec(strip_->Finish());
            strip_.reset();
        }
        ++row_;
        if (status.code == CODE_FILE_WRITE)
            return WriteFailure(file_.messages);
        return status;
    }

    // The page as one strip of the coded bytes, appended as they come (the
    // strip's rows are set to the page's when the first bytes arrive, so
    // that a pass that writes nothing leaves the page to take rows). Data
    // whose 0 is black is the same strip read min-is-black.
    Status TakeCodedPage(const Group4Pass& pass, Group4Black black) override
    {
        codedBlack_ = black;
        codec::ByteSink sink{this, [](void* context, const uint8_t* bytes, size_t size) {
                                 auto* self = static_cast<TiffSink*>(context);
                                 if (!self->coded_) {
                                     self->coded_ = true;
                                     if (!TIFFSetField(self->file_.tiff, TIFFTAG_ROWSPERSTRIP, self->picture_.height))
                                         return false;
                                     if (self->codedBlack_ == Group4Black::Zero &&
                                         !TIFFSetField(self->file_.tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK))
                                         return false;
                                 }
                                 return TIFFWriteRawStrip(self->file_.tiff, 0, const_cast<uint8_t*>(bytes),
                                                          tmsize_t(size)) == tmsize_t(size) &&
                                        self->file_.messages.error.empty();
                             }};
        Status status = pass(sink);
        if (!status.ok && coded_ && status.code == CODE_FILE_WRITE)
            return WriteFailure(file_.messages);
        if (status.ok)
            row_ = picture_.height;
        return status;
    }

    bool TakesPages() const override { return true; }

    Status NextPage(const PictureInfo& picture) override
    {
        coded_ = false;
        if (!TIFFWriteDirectory(file_.tiff))
            return WriteFailure(file_.messages);
        picture_ = picture;
        row_ = 0;
        strip_bytes_.clear();
        return SetUpPage();
    }

    Status Finish() override
    {
        if (!TIFFWriteDirectory(file_.tiff))
            return WriteFailure(file_.messages);
        file_.Close();
        // The close flushes what is still buffered; a failure there shows only as a message.
        if (!file_.messages.error.empty())
            return WriteFailure(file_.messages);
        return Ok();
    }

private:
    // The coded bytes of the strip of row `row_`, appended to it.
    static bool AppendToStrip(void* context, const uint8_t* bytes, size_t size)
    {
        auto* self = static_cast<TiffSink*>(context);
        return TIFFWriteRawStrip(self->file_.tiff, self->row_ / self->rowsPerStrip_, const_cast<uint8_t*>(bytes),
                                 tmsize_t(size)) == tmsize_t(size) &&
               self->file_.messages.error.empty();
    }

    Status SetUpPage()
    {
        TIFF* tiff = file_.tiff;
        if (!picture_.format.Bilevel())
            return SetUpSamplesPage();
        uint64_t rowsPerStrip = std::clamp<uint64_t>(STRIP_BYTES / std::max<size_t>(RowBytes(picture_.width), 1), 1,
                                                     std::max<uint32_t>(picture_.height, 1));
        rowsPerStrip_ = uint32_t(rowsPerStrip);
        codec::SetGroup4Tags(tiff, picture_.width, picture_.height, uint32_t(rowsPerStrip),
                             codec::Group4BitOrder::MostSignificantFirst);
        SetResolution();
        return PageSetUp();
    }

    // The page's tags are set: a place that could not be written fails it
    // as such, not as a full disk.
    Status PageSetUp()
    {
        if (!placeFailure_.empty())
            return Fail(placeFailure_, CODE_FILE_WRITE);
        return file_.messages.error.empty() ? Ok() : WriteFailure(file_.messages);
    }

    void SetResolution()
    {
        if (picture_.dpiX > 0 && picture_.dpiY > 0) {
            TIFFSetField(file_.tiff, TIFFTAG_XRESOLUTION, float(picture_.dpiX));
            TIFFSetField(file_.tiff, TIFFTAG_YRESOLUTION, float(picture_.dpiY));
            TIFFSetField(file_.tiff, TIFFTAG_RESOLUTIONUNIT, uint16_t(RESUNIT_INCH));
        }
        // Where the page lies, as GeoTIFF tags.
        if (!WriteGeoTiff(file_.tiff, picture_))
            placeFailure_ = GeoTiffLibraryLoaded() ? std::string("the GeoTIFF tags cannot be written")
                                                   : std::string("the GeoTIFF tags cannot be written: ") +
                                                         GEOTIFF_LIBRARY_NAME + " (libgeotiff) cannot be loaded";
    }

    // Grey, palette, colour and deep pages: the samples as the rows hold
    // them (min-is-black grey, a ColorMap of the palette, RGB contiguous,
    // the sample format of signed and float samples), Deflate, in strips of
    // about SAMPLE_STRIP_BYTES so that a reader holds little at a time.
    Status SetUpSamplesPage()
    {
        TIFF* tiff = file_.tiff;
        const PixelFormat& f = picture_.format;
        const size_t rowBytes = std::max<size_t>(RowBytes(picture_), 1);
        rowsPerStrip_ = uint32_t(std::clamp<uint64_t>(SAMPLE_STRIP_BYTES / rowBytes, 1,
                                                      std::max<uint32_t>(picture_.height, 1)));
        const uint16_t photometric = f.Indexed() ? PHOTOMETRIC_PALETTE
                                     : f.samples == 3 ? PHOTOMETRIC_RGB
                                                      : PHOTOMETRIC_MINISBLACK;
        const uint16_t sampleFormat = f.type == SampleType::Float    ? SAMPLEFORMAT_IEEEFP
                                      : f.type == SampleType::Signed ? SAMPLEFORMAT_INT
                                                                     : SAMPLEFORMAT_UINT;
        TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, picture_.width);
        TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, picture_.height);
        TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, uint16_t(f.bits));
        TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, uint16_t(f.samples));
        TIFFSetField(tiff, TIFFTAG_SAMPLEFORMAT, sampleFormat);
        TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, photometric);
        TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, uint16_t(PLANARCONFIG_CONTIG));
        TIFFSetField(tiff, TIFFTAG_ORIENTATION, uint16_t(ORIENTATION_TOPLEFT));
        TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, rowsPerStrip_);
        TIFFSetField(tiff, TIFFTAG_COMPRESSION, uint16_t(COMPRESSION_ADOBE_DEFLATE));
        TIFFSetField(tiff, TIFFTAG_ZIPQUALITY, SAMPLE_DEFLATE_LEVEL);
        StripLayout layout;
        layout.rowBytes = RowBytes(picture_);
        layout.bitsPerSample = f.bits;
        layout.samplesPerPixel = f.samples;
        layout.predictor = f.type != SampleType::Float && !f.Indexed() && SAMPLE_PREDICTOR;
        layout.level = SAMPLE_DEFLATE_LEVEL;
        if (layout.predictor)
            TIFFSetField(tiff, TIFFTAG_PREDICTOR, uint16_t(PREDICTOR_HORIZONTAL));
        // Strips are deflated here (on several threads where the conversion
        // has processors to spare) and handed to libtiff as raw strips.
        const uint32_t strips = (picture_.height + rowsPerStrip_ - 1) / rowsPerStrip_;
        deflater_ = std::make_unique<StripDeflater>(
            layout, std::min<unsigned>(deflateThreads_, std::max<uint32_t>(strips, 1)),
            [this](uint32_t index, const uint8_t* bytes, size_t size) {
                return TIFFWriteRawStrip(file_.tiff, index, const_cast<uint8_t*>(bytes), tmsize_t(size)) ==
                           tmsize_t(size) &&
                       file_.messages.error.empty();
            });
        if (f.Indexed()) {
            // A ColorMap has an entry for every value of the samples; the
            // ones past the palette's end are black. 8-bit colours become
            // 16-bit ones, v * 257, so that 255 is full.
            const size_t entries = size_t(1) << f.bits;
            std::vector<uint16_t> map(3 * entries, 0);
            for (size_t k = 0; k < f.palette.size() && k < entries; ++k) {
                map[k] = uint16_t(f.palette[k].red * 257);
                map[entries + k] = uint16_t(f.palette[k].green * 257);
                map[2 * entries + k] = uint16_t(f.palette[k].blue * 257);
            }
            TIFFSetField(tiff, TIFFTAG_COLORMAP, map.data(), map.data() + entries, map.data() + 2 * entries);
        }
        SetResolution();
        return PageSetUp();
    }

    // A row of samples into the strip being gathered; a whole strip goes to
    // the deflater. TIFF takes samples in the writer's byte order, as the
    // row holds them.
    Status WriteSamplesRow(uint8_t* row)
    {
        const size_t rowBytes = RowBytes(picture_);
        if (strip_bytes_.empty()) {
            try {
                strip_bytes_.resize(rowBytes * rowsPerStrip_);
            } catch (const std::bad_alloc&) {
                return Fail("out of memory for a strip of " + std::to_string(rowsPerStrip_) + " rows",
                            CODE_NO_MEMORY);
            }
        }
        const uint32_t inStrip = row_ % rowsPerStrip_;
        std::memcpy(strip_bytes_.data() + size_t(inStrip) * rowBytes, row, rowBytes);
        ++row_;
        if (inStrip + 1 < rowsPerStrip_ && row_ < picture_.height)
            return Ok();
        strip_bytes_.resize(size_t(inStrip + 1) * rowBytes);
        Status status = deflater_->Add((row_ - 1) / rowsPerStrip_, std::move(strip_bytes_));
        strip_bytes_ = {};
        if (row_ == picture_.height && status.ok)
            status = deflater_->Drain();
        if (status.code == CODE_FILE_WRITE)
            return WriteFailure(file_.messages);
        return status;
    }

    PictureInfo picture_;
    TiffFile file_;
    unsigned deflateThreads_ = 1;
    std::string placeFailure_;  // why the page's place could not be written
    std::vector<uint8_t> strip_bytes_;  // pages of samples: the strip being gathered
    std::unique_ptr<StripDeflater> deflater_;  // and their coder
    uint32_t row_ = 0;
    uint32_t rowsPerStrip_ = 1;
    std::unique_ptr<codec::RowWriter> strip_;  // the coder of the strip being written
    uint32_t stripRows_ = 0;                   // its rows still to come
    bool coded_ = false;  // the page is coded data taken as it is
    Group4Black codedBlack_ = Group4Black::One;  // and which of its values is black
};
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
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    TiffFile file;
    bool opened = fd >= 0 && OpenForReading(fd, path, &file);
    if (fd >= 0)
        ::close(fd);
    if (!opened)
        return DamagedFile(file.messages);
    uint32_t width = 0, height = 0;
    uint16_t bits = 1, samples = 1, compression = COMPRESSION_NONE, tag = ORIENTATION_TOPLEFT;
    TIFFGetField(file.tiff, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(file.tiff, TIFFTAG_IMAGELENGTH, &height);
    TIFFGetFieldDefaulted(file.tiff, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(file.tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(file.tiff, TIFFTAG_COMPRESSION, &compression);
    TIFFGetFieldDefaulted(file.tiff, TIFFTAG_ORIENTATION, &tag);
    Orientation orientation;
    bool transposed = OrientationFromTag(tag, &orientation) && orientation.transposed;
    description->width = transposed ? height : width;
    description->height = transposed ? width : height;
    description->bitsPerSample = bits;
    description->samplesPerPixel = samples;
    description->compression = CompressionName(compression);
    DpiOf(file.tiff, transposed, &description->dpiX, &description->dpiY);
    description->pages = int32_t(TIFFNumberOfDirectories(file.tiff));
    if (!file.messages.loop.empty())
        return LoopingDirectories(file.messages, uint64_t(description->pages));
    return Ok();
}

Status OpenTiffSource(int fd, const std::string& name, int32_t threshold, std::unique_ptr<RowSource>* source)
{
    auto tiff = std::make_unique<TiffSource>(fd, name, threshold);
    Status status = tiff->Start();
    if (status.ok)
        *source = std::move(tiff);
    return status;
}

Status OpenTiffSink(int fd, const PictureInfo& picture, unsigned deflateThreads, std::unique_ptr<RowSink>* sink)
{
    auto tiff = std::make_unique<TiffSink>(picture, deflateThreads);
    Status status = tiff->Start(fd);
    if (status.ok)
        *sink = std::move(tiff);
    return status;
}
