#include "cli/formats/pbm.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "cli/pipeline/status.h"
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
};

// Reads a header from the file's position on, the "P" already read.
Status ReadHeaderAfterP(FILE* file, PbmHeader* header)
{
    int kind = std::fgetc(file);
    if (kind != '1' && kind != '4')
        return Fail("not a PBM file", CODE_FILE_FORMAT);
    header->plain = kind == '1';
    if (!ReadNumber(file, &header->width) || !ReadNumber(file, &header->height))
        return Fail("the PBM header is damaged (no valid width and height)", CODE_FILE_FORMAT);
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
    return length >= 3 && start[0] == 'P' && (start[1] == '1' || start[1] == '4') &&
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

Status OpenPbmSource(int fd, std::unique_ptr<RowSource>* source)
{
    File file(nullptr, std::fclose);
    Status status = OpenFromStart(fd, &file);
    PbmHeader header;
    if (status.ok)
        status = ReadHeader(file.get(), &header);
    if (status.ok)
        *source = std::make_unique<PbmSource>(std::move(file), header);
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
