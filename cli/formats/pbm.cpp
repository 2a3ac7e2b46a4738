#include "cli/formats/pbm.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

#include "cli/pipeline/status.h"
#include "cli/pipeline/whole_picture.h"
#include "cli/program/messages.h"
#include "cli/system/file_io.h"

namespace {
using File = std::unique_ptr<FILE, int (*)(FILE*)>;

bool IsSpace(int c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Next character of the header, with comments (from # to the end of the line) taken out.
int HeaderChar(FILE* file)
{
    int c = std::fgetc(file);
    if (c == '#') {
        while (c != EOF && c != '\n' && c != '\r')
            c = std::fgetc(file);
    }
    return c;
}

// A decimal header number; false when there is none or it is out of range.
bool ReadNumber(FILE* file, int64_t* value)
{
    int c = HeaderChar(file);
    while (IsSpace(c))
        c = HeaderChar(file);
    if (c < '0' || c > '9')
        return false;
    int64_t number = 0;
    while (c >= '0' && c <= '9') {
        number = number * 10 + (c - '0');
        if (number > INT32_MAX)
            return false;
        c = std::fgetc(file);
    }
    // The single whitespace after the last header number ends the header; a
    // comment may stand in its place.
    if (c == '#') {
        while (c != EOF && c != '\n' && c != '\r')
            c = std::fgetc(file);
    } else if (c != EOF && !IsSpace(c)) {
        return false;
    }
    *value = number;
    return true;
}

struct PbmHeader {
    bool plain = false;
    int64_t width = 0;
    int64_t height = 0;
    // Grey (P2, P5) and colour (P3, P6) images: their samples per pixel and
    // maxval; 0 samples for bi-level (P1, P4).
    int samples = 0;
    int64_t maxval = 0;
};

// Reads a header from the file's position on, the "P" already read.
Status ReadHeaderAfterP(FILE* file, PbmHeader* header)
{
    int kind = std::fgetc(file);
    if (kind < '1' || kind > '6')
        return Fail("not a PBM file", CODE_FILE_FORMAT);
    header->plain = kind <= '3';
    header->samples = kind == '2' || kind == '5' ? 1 : kind == '3' || kind == '6' ? 3 : 0;
    const char* name = header->samples == 0 ? "PBM" : header->samples == 1 ? "PGM" : "PPM";
    if (!ReadNumber(file, &header->width) || !ReadNumber(file, &header->height))
        return Fail(std::string("the ") + name + " header is damaged (no valid width and height)", CODE_FILE_FORMAT);
    if (header->samples != 0 && (!ReadNumber(file, &header->maxval) || header->maxval < 1 || header->maxval > 65535))
        return Fail(std::string("the ") + name + " header is damaged (no maxval from 1 to 65535)", CODE_FILE_FORMAT);
    return CheckPictureSize(header->width, header->height);
}

Status ReadHeader(FILE* file, PbmHeader* header)
{
    if (std::fgetc(file) != 'P')
        return Fail("not a PBM file", CODE_FILE_FORMAT);
    return ReadHeaderAfterP(file, header);
}

// Opens the file of `fd` from its start, through a copy of the descriptor.
Status OpenFromStart(int fd, File* file)
{
    int own = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (own >= 0 && lseek(own, 0, SEEK_SET) == 0)
        *file = File(fdopen(own, "rb"), std::fclose);
    if (!*file) {
        int error = errno;
        if (own >= 0)
            ::close(own);
        return Fail("cannot be opened: " + ErrnoText(error), CODE_FILE_OPEN);
    }
    std::setvbuf(file->get(), nullptr, _IOFBF, size_t(1) << 16);
    return Ok();
}

Status EndsEarly()
{
    return Fail("the PBM data ends before its last row", CODE_FILE_FORMAT);
}

// The images of a PBM file, one page each: netpbm's programs write several
// one after another.
class PbmSource : public RowSource {
public:
    PbmSource(File file, const PbmHeader& header) : file_(std::move(file)) { Take(header); }

    Status ReadRow(uint8_t* row) override { return plain_ ? ReadPlainRow(row) : ReadRawRow(row); }

    // After the last row of an image: whitespace, then the end of the file,
    // or the next image. Anything else after the last image is not a picture
    // and is left alone, as netpbm's programs leave it.
    Status NextPage(bool* more) override
    {
        *more = false;
        int c = std::fgetc(file_.get());
        while (IsSpace(c))
            c = std::fgetc(file_.get());
        if (c != 'P')
            return Ok();
        int kind = std::fgetc(file_.get());
        if (kind != '1' && kind != '4') {
            if (kind >= '2' && kind <= '7')
                return Fail("image " + std::to_string(page_ + 1) + " of the file is a P" + char(kind) +
                                " (grey or colour netpbm) image, which irast does not read",
                            CODE_FILE_FORMAT);
            return Ok();
        }
        std::ungetc(kind, file_.get());
        PbmHeader header;
        Status status = ReadHeaderAfterP(file_.get(), &header);
        if (!status.ok)
            return Fail("image " + std::to_string(page_ + 1) + ": " + status.reason, status.code);
        Take(header);
        ++page_;
        *more = true;
        return Ok();
    }

private:
    void Take(const PbmHeader& header)
    {
        plain_ = header.plain;
        info.width = uint32_t(header.width);
        info.height = uint32_t(header.height);
    }

    Status ReadRawRow(uint8_t* row)
    {
        size_t bytes = RowBytes(info.width);
        if (std::fread(row, 1, bytes, file_.get()) != bytes)
            return EndsEarly();
        ClearRowPadding(row, info.width);
        return Ok();
    }

    Status ReadPlainRow(uint8_t* row)
    {
        std::memset(row, 0, RowBytes(info.width));
        for (uint32_t x = 0; x < info.width; ++x) {
            int c = HeaderChar(file_.get());
            while (IsSpace(c))
                c = HeaderChar(file_.get());
            if (c == EOF)
                return EndsEarly();
            if (c != '0' && c != '1')
                return Fail("the PBM data holds a character other than 0 and 1", CODE_FILE_FORMAT);
            if (c == '1')
                row[x >> 3] |= uint8_t(0x80 >> (x & 7));
        }
        return Ok();
    }

    File file_;
    bool plain_ = false;
    uint32_t page_ = 1;
};

// Grey (P2, P5) and colour (P3, P6) images, the first of the file. Samples
// of maxval 255 or 65535 go as they are, 8 or 16 bits; any other maxval is
// widened to the nearest of those, each sample as netpbm's pamdepth widens
// it: (v * 255 + maxval / 2) / maxval, or with 65535. A sample past the
// maxval fails the picture.
class PnmSource : public RowSource {
public:
    PnmSource(File file, const PbmHeader& header)
        : file_(std::move(file)), plain_(header.plain), maxval_(uint32_t(header.maxval))
    {
        info.width = uint32_t(header.width);
        info.height = uint32_t(header.height);
        info.format.samples = uint8_t(header.samples);
        info.format.bits = maxval_ > 255 ? 16 : 8;
        target_ = maxval_ > 255 ? 65535 : 255;
        name_ = header.samples == 1 ? "PGM" : "PPM";
    }

    // Refuses, before any row is read, a row wider than irast takes: a few
    // header bytes must not make it take gigabytes.
    Status Start()
    {
        return CheckRowBytes(info.width, uint64_t(info.width) * info.format.samples * (maxval_ > 255 ? 2 : 1));
    }

    Status ReadRow(uint8_t* row) override
    {
        const size_t count = size_t(info.width) * info.format.samples;
        const bool wide = maxval_ > 255;
        // A raw row is read straight into the caller's row, which has the
        // stored row's size, and each sample is turned in its own place.
        if (!plain_ && std::fread(row, 1, count * (wide ? 2 : 1), file_.get()) != count * (wide ? 2 : 1))
            return Fail("the " + name_ + " data ends before its last row", CODE_FILE_FORMAT);
        for (size_t k = 0; k < count; ++k) {
            uint32_t v = 0;
            if (plain_) {
                int64_t number = 0;
                if (!ReadNumber(file_.get(), &number))
                    return Fail("the " + name_ + " data ends before its last row, or holds other than numbers",
                                CODE_FILE_FORMAT);
                v = uint32_t(std::min<int64_t>(number, 65536));
            } else {
                // netpbm's samples are big-endian.
                v = wide ? uint32_t(row[2 * k]) << 8 | row[2 * k + 1] : row[k];
            }
            if (v > maxval_)
                return Fail("the " + name_ + " data holds a sample of " + std::to_string(v) + ", past its maxval " +
                                std::to_string(maxval_),
                            CODE_FILE_FORMAT);
            if (maxval_ != target_)
                v = (v * target_ + maxval_ / 2) / maxval_;
            if (wide) {
                const uint16_t sample = uint16_t(v);
                std::memcpy(row + 2 * k, &sample, 2);
            } else {
                row[k] = uint8_t(v);
            }
        }
        return Ok();
    }

private:
    File file_;
    bool plain_;
    uint32_t maxval_;
    uint32_t target_ = 255;
    std::string name_;
};

Status WriteFailure()
{
    return Fail(ResultText(CODE_FILE_WRITE, Operation::Save, false), CODE_FILE_WRITE);
}

// P4 for bi-level rows, P5 (maxval 255 or 65535) for 8- and 16-bit grey,
// P6 for RGB; netpbm's 16-bit samples are big-endian.
class PbmSink : public RowSink {
public:
    PbmSink(int fd, const PictureInfo& picture)
        : writer_(fd), rowBytes_(RowBytes(picture)), swap16_(picture.format.bits == 16 && !BigEndianMachine())
    {
    }

    Status Start(const PictureInfo& picture)
    {
        const PixelFormat& f = picture.format;
        if (!f.Bilevel() && (f.Indexed() || f.type != SampleType::Unsigned || (f.bits != 8 && f.bits != 16) ||
                             (f.samples == 3 && f.bits != 8)))
            return Fail("netpbm output takes bi-level, 8- or 16-bit grey or RGB pictures, not " + FormatName(f),
                        CODE_BITS_PER_PIXEL);
        std::string header = f.Bilevel() ? "P4\n" : f.samples == 3 ? "P6\n" : "P5\n";
        header += std::to_string(picture.width) + " " + std::to_string(picture.height) + "\n";
        if (!f.Bilevel())
            header += f.bits == 16 ? "65535\n" : "255\n";
        return writer_.Write(header.data(), header.size()) ? Ok() : WriteFailure();
    }
    Status WriteRow(uint8_t* row) override
    {
        if (swap16_)
            for (size_t k = 0; k + 1 < rowBytes_; k += 2)
                std::swap(row[k], row[k + 1]);
        return writer_.Write(row, rowBytes_) ? Ok() : WriteFailure();
    }
    Status Finish() override { return writer_.Flush() ? Ok() : WriteFailure(); }

private:
    static bool BigEndianMachine()
    {
        const uint16_t one = 1;
        uint8_t first;
        std::memcpy(&first, &one, 1);
        return first == 0;
    }

    FileWriter writer_;
    size_t rowBytes_;
    bool swap16_;
};
}  // namespace

bool LooksLikePbm(const unsigned char* start, size_t length)
{
    return length >= 3 && start[0] == 'P' && start[1] >= '1' && start[1] <= '6' &&
           (IsSpace(start[2]) || start[2] == '#');
}

Status ReadPbmSize(const std::string& path, int32_t* width, int32_t* height, bool* plain)
{
    File file(std::fopen(path.c_str(), "rb"), std::fclose);
    if (!file)
        return Fail("cannot be opened: " + ErrnoText(errno), CODE_FILE_OPEN);
    PbmHeader header;
    Status status = ReadHeader(file.get(), &header);
    if (!status.ok && status.code != CODE_NO_MEMORY)
        return status;
    *width = int32_t(header.width);
    *height = int32_t(header.height);
    *plain = header.plain;
    return Ok();
}

Status DescribePnm(const std::string& path, PnmDescription* d)
{
    File file(std::fopen(path.c_str(), "rb"), std::fclose);
    if (!file)
        return Fail("cannot be opened: " + ErrnoText(errno), CODE_FILE_OPEN);
    PbmHeader header;
    Status status = ReadHeader(file.get(), &header);
    if (!status.ok && status.code != CODE_NO_MEMORY)
        return status;
    *d = PnmDescription{};
    d->width = int32_t(header.width);
    d->height = int32_t(header.height);
    if (header.samples == 0) {
        d->layout = header.plain ? "plain (P1)" : "raw (P4)";
        return Ok();
    }
    const bool grey = header.samples == 1;
    d->format = grey ? "pgm" : "ppm";
    d->kind = grey ? "PGM image" : "PPM image";
    d->bitsPerPixel = header.samples * (header.maxval > 255 ? 16 : 8);
    d->layout = std::string(header.plain ? "plain" : "raw") + " (P" +
                char('0' + (grey ? 2 : 3) + (header.plain ? 0 : 3)) + "), maxval " + std::to_string(header.maxval);
    return Ok();
}

Status OpenPbmSource(int fd, std::unique_ptr<RowSource>* source)
{
    File file(nullptr, std::fclose);
    Status status = OpenFromStart(fd, &file);
    PbmHeader header;
    if (status.ok)
        status = ReadHeader(file.get(), &header);
    if (!status.ok)
        return status;
    if (header.samples == 0) {
        *source = std::make_unique<PbmSource>(std::move(file), header);
        return Ok();
    }
    auto pnm = std::make_unique<PnmSource>(std::move(file), header);
    status = pnm->Start();
    if (status.ok)
        *source = std::move(pnm);
    return status;
}

Status OpenPbmSink(int fd, const PictureInfo& picture, std::unique_ptr<RowSink>* sink)
{
    auto pbm = std::make_unique<PbmSink>(fd, picture);
    Status status = pbm->Start(picture);
    if (status.ok)
        *sink = std::move(pbm);
    return status;
}
