/*
 * Reads and writes bilevel PBM pictures. Both readers go through OpenPbm, which checks the
 * signature and parses width and height from the stream; ReadPbmSize stops there, while ReadPbm
 * sizes the image and then decodes plain or raw pixels into it. These steps share one file
 * position, so each must consume exactly its own bytes. WritePbm writes the raw form from the
 * image's packed bits.
 */
#include "cli/pbm.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <memory>

#include "cli/messages.h"
#include "filter/result_codes.h"

namespace {
using File = std::unique_ptr<FILE, int (*)(FILE*)>;

File OpenFile(const std::string& path, const char* mode)
{
    return File(std::fopen(path.c_str(), mode), std::fclose);
}

bool IsSpace(int c)
{
    // EOF is none of these, so loops that skip whitespace stop at the end of the file.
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
    // After a comment this is its line end or EOF, so a comment separates tokens as whitespace
    // does.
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
        // Checked after every digit, so the 64-bit number cannot overflow however long the digits
        // run: 2147483648 is refused at its tenth digit.
        if (number > INT32_MAX)
            return false;
        c = std::fgetc(file);
    }
    // The single whitespace after the last header number ends the header; a
    // comment may stand in its place.
    if (c == '#') {
        // The line end is consumed too, leaving the file at the first byte after it.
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

Status ReadHeader(FILE* file, PbmHeader* header)
{
    int p = std::fgetc(file);
    int kind = std::fgetc(file);
    if (p != 'P' || (kind != '1' && kind != '4'))
        return Fail("not a PBM file", ERR_FILE_FORMAT);
    header->plain = kind == '1';
    // Width comes first in the file, and || keeps that order.
    if (!ReadNumber(file, &header->width) || !ReadNumber(file, &header->height))
        return Fail("the PBM header is damaged (no valid width and height)", ERR_FILE_FORMAT);
    return Ok();
}

// Pixels need no whitespace between them: "101" is three. Only 1s are stored, so the image must
// come in all white.
Status ReadPlainRaster(FILE* file, BilevelImage* image)
{
    for (int32_t y = 0; y < image->height; ++y) {
        for (int32_t x = 0; x < image->width; ++x) {
            int c = HeaderChar(file);
            while (IsSpace(c))
                c = HeaderChar(file);
            if (c == EOF)
                return Fail("the PBM data ends before its last row", ERR_FILE_FORMAT);
            if (c != '0' && c != '1')
                return Fail("the PBM data holds a character other than 0 and 1", ERR_FILE_FORMAT);
            if (c == '1')
                SetBlack(image, x, y);
        }
    }
    return Ok();
}

// Reads all rows as one block, which needs the image's stride to equal the file's row length:
// whole bytes, so 2 for a width of 10.
Status ReadRawRaster(FILE* file, BilevelImage* image)
{
    size_t bytes = size_t(image->stride) * size_t(image->height);
    if (std::fread(image->bits.data(), 1, bytes, file) != bytes)
        return Fail("the PBM data ends before its last row", ERR_FILE_FORMAT);
    // The unused low bits of a row's last byte may hold anything in the file.
    ClearPadding(image);
    return Ok();
}
}  // namespace

bool LooksLikePbm(const unsigned char* start, size_t length)
{
    // The length test comes first, so a shorter buffer is never read past its end.
    return length >= 3 && start[0] == 'P' && (start[1] == '1' || start[1] == '4') &&
           (IsSpace(start[2]) || start[2] == '#');
}

namespace {
// Opens a PBM file and reads its header, leaving the file at its pixels.
Status OpenPbm(const std::string& path, File* file, PbmHeader* header)
{
    *file = OpenFile(path, "rb");
    if (!*file)
        return Fail("cannot be opened: " + ErrnoText(errno), ERR_FILE_OPEN);
    return ReadHeader(file->get(), header);
}
}  // namespace

// The outputs are set only on success; ReadNumber's limit makes the narrowing to 32 bits lossless.
Status ReadPbmSize(const std::string& path, int32_t* width, int32_t* height, bool* plain)
{
    File file(nullptr, std::fclose);
    PbmHeader header;
    Status status = OpenPbm(path, &file, &header);
    if (!status.ok)
        return status;
    *width = int32_t(header.width);
    *height = int32_t(header.height);
    *plain = header.plain;
    return Ok();
}

Status ReadPbm(const std::string& path, BilevelImage* image)
{
    File file(nullptr, std::fclose);
    PbmHeader header;
    Status status = OpenPbm(path, &file, &header);
    if (!status.ok)
        return status;
    // Must precede the raster readers, which take their dimensions and buffer from the image.
    status = ResizeBilevel(image, header.width, header.height);
    if (!status.ok)
        return status;
    // PBM carries no resolution, so a value left from an earlier picture must not survive.
    image->dpi = 0;
    return header.plain ? ReadPlainRaster(file.get(), image) : ReadRawRaster(file.get(), image);
}

Status WritePbm(const BilevelImage& image, const std::string& path)
{
    // Opening empties an existing file at once, so a later failure does not bring its old contents
    // back.
    File file = OpenFile(path, "wb");
    if (!file)
        return Fail("the output file cannot be created: " + ErrnoText(errno), ERR_FILE_CREATE);
    std::fprintf(file.get(), "P4\n%d %d\n", image.width, image.height);
    size_t bytes = image.bits.size();
    bool written = bytes == 0 || std::fwrite(image.bits.data(), 1, bytes, file.get()) == bytes;
    // Ownership is given up so that the close happens once, by hand, where its result can be
    // tested.
    FILE* raw = file.release();
    // Buffered data reaches the file only at the close; a full disk shows there.
    if (std::fclose(raw) != 0 || !written)
        return Fail("cannot write the output file (disk full?)", ERR_FILE_WRITE);
    return Ok();
}
