#include "cli/group4_io.h"

#include <sys/stat.h>
#include <unistd.h>

#include <tiffio.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "cli/system/file_io.h"
#include "cli/intergraph_header.h"
#include "cli/program/messages.h"
#include "cli/pipeline/status.h"

namespace {

// libtiff's raw buffer for writing: it hands the coded bytes on whenever this
// much has gathered, instead of holding a whole strip's worth.
constexpr tmsize_t WRITE_BUFFER_BYTES = tmsize_t(1) << 20;
// The most libtiff may take in one allocation: the runs of rows of 33
// million pixels.
constexpr tmsize_t CODER_ALLOCATION_LIMIT = tmsize_t(256) << 20;

// The stream of an empty picture: no rows, only the end-of-facsimile block
// (two EOL codes, 000000000001 twice), so that the file is a complete Group 4
// stream that loads back as empty. The filter writes the same.
constexpr uint8_t EMPTY_PICTURE_DATA_LSB_FIRST[] = {0x00, 0x08, 0x80};
constexpr uint8_t EMPTY_PICTURE_DATA_MSB_FIRST[] = {0x00, 0x10, 0x01};

Status CorruptData()
{
    return Fail(ResultText(CODE_FILE_FORMAT, Operation::Load, true), CODE_FILE_FORMAT);
}

Status UnreadableData()
{
    return Fail(ResultText(CODE_FILE_READ, Operation::Load, true), CODE_FILE_READ);
}

Status WriteFailure()
{
    return Fail(ResultText(CODE_FILE_WRITE, Operation::Save, true), CODE_FILE_WRITE);
}

// What libtiff reports about one handle, kept off the terminal. A warning
// counts too: libtiff reports bad code words and data that ends early as
// warnings and then fills the row as best it can. A report of memory that
// could not be had (the coder's run arrays take eight bytes per pixel of a
// row) is told apart, so that it is not blamed on the data or the disk.
struct CoderMessages {
    int count = 0;
    bool memory = false;
    std::string first;
};

int CountMessage(TIFF*, void* user, const char*, const char* format, va_list args)
{
    CoderMessages* messages = static_cast<CoderMessages*>(user);
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    std::string message = text;
    if (message.find("emory") != std::string::npos || message.find("No space") != std::string::npos)
        messages->memory = true;
    if (messages->count++ == 0)
        messages->first = message;
    return 1;
}

Status OutOfMemory(const CoderMessages& messages)
{
    // Beyond CODER_ALLOCATION_LIMIT, or not to be had.
    if (messages.first.find("limit") != std::string::npos)
        return Fail("picture too wide for the Group 4 coder (libtiff: " + messages.first + ")", CODE_NO_MEMORY);
    return Fail("out of memory in the Group 4 coder (libtiff: " + messages.first + ")", CODE_NO_MEMORY);
}

// The virtual file both directions share: a position and a size.
struct VirtualFile {
    uint64_t position = 0;
    uint64_t size = 0;

    toff_t Seek(toff_t offset, int whence)
    {
        uint64_t base = whence == SEEK_CUR ? position : whence == SEEK_END ? size : 0;
        if (whence != SEEK_SET && whence != SEEK_CUR && whence != SEEK_END)
            return toff_t(-1);
        // Offsets are unsigned; libtiff moves backwards only with SEEK_SET.
        uint64_t target = base + offset;
        if (target < base)
            return toff_t(-1);
        position = target;
        return target;
    }
};

TIFF* OpenClient(const char* mode, void* handle, CoderMessages* messages, TIFFReadWriteProc read, TIFFReadWriteProc write,
                 TIFFSeekProc seek, TIFFSizeProc size)
{
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (!options)
        return nullptr;
    // The coder's runs take eight bytes a pixel of a row: a header that
    // claims rows of a billion pixels is refused at once, not given 16 GiB.
    TIFFOpenOptionsSetMaxSingleMemAlloc(options, CODER_ALLOCATION_LIMIT);
    TIFFOpenOptionsSetErrorHandlerExtR(options, CountMessage, messages);
    TIFFOpenOptionsSetWarningHandlerExtR(options, CountMessage, messages);
    auto close = [](thandle_t) { return 0; };
    auto map = [](thandle_t, void**, toff_t*) { return 0; };
    auto unmap = [](thandle_t, void*, toff_t) {};
    TIFF* tiff = TIFFClientOpenExt("group4", mode, handle, read, write, seek, close, size, map, unmap, options);
    TIFFOpenOptionsFree(options);
    return tiff;
}

// BigTIFF, so that a data area of any size is one strip.
class DirectoryBuilder {
public:
    static constexpr uint16_t TYPE_SHORT = 3;
    static constexpr uint16_t TYPE_LONG = 4;
    static constexpr uint16_t TYPE_LONG8 = 16;
    static constexpr uint32_t ENTRIES = 11;
    static constexpr uint32_t HEADER_BYTES = 16;
    static constexpr uint32_t SIZE = HEADER_BYTES + 8 + ENTRIES * 20 + 8;

    // The header and the one directory of a TIFF whose strip, of `dataSize`
    // bytes, follows them: width x height, 1 bit, Group 4, white 0 (min-is-
    // white), least significant bit first, one strip.
    static std::vector<uint8_t> Make(uint32_t width, uint32_t height, uint64_t dataSize)
    {
        DirectoryBuilder b;
        b.Put16(0x4949);  // "II": little-endian
        b.Put16(43);      // BigTIFF
        b.Put16(8);       // bytes per offset
        b.Put16(0);
        b.Put64(HEADER_BYTES);  // the directory
        b.Put64(ENTRIES);
        b.Entry(TIFFTAG_IMAGEWIDTH, TYPE_LONG, width);
        b.Entry(TIFFTAG_IMAGELENGTH, TYPE_LONG, height);
        b.Entry(TIFFTAG_BITSPERSAMPLE, TYPE_SHORT, 1);
        b.Entry(TIFFTAG_COMPRESSION, TYPE_SHORT, COMPRESSION_CCITTFAX4);
        b.Entry(TIFFTAG_PHOTOMETRIC, TYPE_SHORT, PHOTOMETRIC_MINISWHITE);
        b.Entry(TIFFTAG_FILLORDER, TYPE_SHORT, FILLORDER_LSB2MSB);
        b.Entry(TIFFTAG_STRIPOFFSETS, TYPE_LONG8, SIZE);
        b.Entry(TIFFTAG_SAMPLESPERPIXEL, TYPE_SHORT, 1);
        b.Entry(TIFFTAG_ROWSPERSTRIP, TYPE_LONG, height);
        b.Entry(TIFFTAG_STRIPBYTECOUNTS, TYPE_LONG8, dataSize);
        b.Entry(TIFFTAG_PLANARCONFIG, TYPE_SHORT, PLANARCONFIG_CONTIG);
        b.Put64(0);  // no next directory
        return b.bytes_;
    }

private:
    void Put16(uint16_t value) { Put(value, 2); }
    void Put64(uint64_t value) { Put(value, 8); }
    void Put(uint64_t value, int bytes)
    {
        for (int k = 0; k < bytes; ++k)
            bytes_.push_back(uint8_t(value >> (8 * k)));
    }
    // One value, left-justified in the entry's 8-byte value field.
    void Entry(uint16_t tag, uint16_t type, uint64_t value)
    {
        Put16(tag);
        Put16(type);
        Put64(1);
        Put64(value);
    }
    std::vector<uint8_t> bytes_;
};

class Group4Source : public RowSource {
public:
    Group4Source(int fd, const irast::HeaderFields& fields) : fd_(fd), dataOffset_(fields.dataOffset)
    {
        info.width = fields.width;
        info.height = fields.height;
        info.dpi = GivenResolutionDpi(fields);
    }
    ~Group4Source() override
    {
        if (tiff_)
            TIFFClose(tiff_);
        ::close(fd_);
    }

    Status Start()
    {
        struct stat file;
        if (fstat(fd_, &file) != 0)
            return UnreadableData();
        // The data area runs from the data offset to the end of the file; a
        // file that ends at or before it holds no picture.
        if (uint64_t(file.st_size) <= dataOffset_)
            return CorruptData();
        // An empty picture needs no data: whatever the file holds is not looked at.
        if (info.width == 0 || info.height == 0)
            return Ok();
        uint64_t dataSize = uint64_t(file.st_size) - dataOffset_;
        directory_ = DirectoryBuilder::Make(info.width, info.height, dataSize);
        file_.size = directory_.size() + dataSize;
        // "m": the strip is read, not mapped (it is not in memory to map).
        tiff_ = OpenClient("rm", this, &messages_, Read, Refuse, Seek, Size);
        if (readFailed_)
            return UnreadableData();
        if (messages_.memory)
            return OutOfMemory(messages_);
        if (!tiff_ || messages_.count != 0 || TIFFScanlineSize64(tiff_) != RowBytes(info.width))
            return CorruptData();
        return Ok();
    }

    Status ReadRow(uint8_t* row) override
    {
        if (info.width == 0)
            return Ok();
        int read = TIFFReadScanline(tiff_, row, row_++, 0);
        if (readFailed_)
            return UnreadableData();
        if (messages_.memory)
            return OutOfMemory(messages_);
        if (read != 1 || messages_.count != 0)
            return CorruptData();
        ClearRowPadding(row, info.width);
        return Ok();
    }

private:
    static Group4Source* Of(thandle_t handle) { return static_cast<Group4Source*>(handle); }

    // The directory from memory, the strip from the file's data area.
    static tmsize_t Read(thandle_t handle, void* buffer, tmsize_t size)
    {
        Group4Source* source = Of(handle);
        VirtualFile& file = source->file_;
        if (size < 0)
            return -1;
        uint64_t end = file.position + uint64_t(size);
        if (end > file.size)
            end = file.position < file.size ? file.size : file.position;
        uint8_t* out = static_cast<uint8_t*>(buffer);
        uint64_t at = file.position;
        while (at < end && at < source->directory_.size())
            *out++ = source->directory_[size_t(at++)];
        if (at < end) {
            uint64_t length = end - at;
            uint64_t fileOffset = source->dataOffset_ + (at - source->directory_.size());
            if (ReadAt(source->fd_, out, size_t(length), fileOffset) != int64_t(length)) {
                source->readFailed_ = true;
                return -1;
            }
            at = end;
        }
        tmsize_t count = tmsize_t(at - file.position);
        file.position = at;
        return count;
    }
    static tmsize_t Refuse(thandle_t, void*, tmsize_t) { return -1; }
    static toff_t Seek(thandle_t handle, toff_t offset, int whence) { return Of(handle)->file_.Seek(offset, whence); }
    static toff_t Size(thandle_t handle) { return Of(handle)->file_.size; }

    int fd_;
    uint64_t dataOffset_;
    std::vector<uint8_t> directory_;
    VirtualFile file_;
    TIFF* tiff_ = nullptr;
    CoderMessages messages_;
    bool readFailed_ = false;
    uint32_t row_ = 0;
};

class Group4Sink : public RowSink {
public:
    Group4Sink(const PictureInfo& picture, Group4BitOrder order, Group4Output output)
        : picture_(picture), order_(order), output_(std::move(output))
    {
    }
    ~Group4Sink() override
    {
        if (tiff_) {
            passing_ = false;
            TIFFClose(tiff_);
        }
    }

    Status Start()
    {
        if (Empty())
            return Ok();
        tiff_ = OpenClient("w8", this, &messages_, Refuse, Write, Seek, Size);
        if (!tiff_)
            return WriteFailure();
        bool tagged = TIFFSetField(tiff_, TIFFTAG_IMAGEWIDTH, picture_.width) &&
                      TIFFSetField(tiff_, TIFFTAG_IMAGELENGTH, picture_.height) &&
                      TIFFSetField(tiff_, TIFFTAG_BITSPERSAMPLE, 1) &&
                      TIFFSetField(tiff_, TIFFTAG_SAMPLESPERPIXEL, 1) &&
                      TIFFSetField(tiff_, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4) &&
                      TIFFSetField(tiff_, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE) &&
                      TIFFSetField(tiff_, TIFFTAG_FILLORDER,
                                   order_ == Group4BitOrder::LeastSignificantFirst ? FILLORDER_LSB2MSB
                                                                                   : FILLORDER_MSB2LSB) &&
                      TIFFSetField(tiff_, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) &&
                      TIFFSetField(tiff_, TIFFTAG_ROWSPERSTRIP, picture_.height) &&
                      TIFFWriteBufferSetup(tiff_, nullptr, WRITE_BUFFER_BYTES);
        if (!tagged || messages_.count != 0)
            return Failure();
        // From here on what libtiff writes is the strip, until the data ends.
        passing_ = true;
        return Ok();
    }

    Status WriteRow(uint8_t* row) override
    {
        if (Empty())
            return Ok();
        // libtiff's prototype is not const; the coder only reads the row.
        if (TIFFWriteScanline(tiff_, row, row_++, 0) != 1 || messages_.count != 0 || writeFailed_)
            return Failure();
        return Ok();
    }

    Status Finish() override
    {
        if (Empty()) {
            bool lsbFirst = order_ == Group4BitOrder::LeastSignificantFirst;
            const uint8_t* data = lsbFirst ? EMPTY_PICTURE_DATA_LSB_FIRST : EMPTY_PICTURE_DATA_MSB_FIRST;
            return output_(data, sizeof EMPTY_PICTURE_DATA_LSB_FIRST) ? Ok() : WriteFailure();
        }
        // Flushing ends the T.6 data (the end-of-facsimile block, the last
        // byte) and hands on the rest of the strip; the directory that the
        // close writes is not part of the data area and goes nowhere.
        bool flushed = TIFFFlushData(tiff_) == 1;
        passing_ = false;
        TIFFClose(tiff_);
        tiff_ = nullptr;
        return flushed && messages_.count == 0 && !writeFailed_ ? Ok() : Failure();
    }

private:
    bool Empty() const { return picture_.width == 0 || picture_.height == 0; }
    // A failed write of the output is the disk's; anything else the coder's.
    Status Failure() const { return !writeFailed_ && messages_.memory ? OutOfMemory(messages_) : WriteFailure(); }
    static Group4Sink* Of(thandle_t handle) { return static_cast<Group4Sink*>(handle); }

    // Strip bytes go to the output; libtiff appends them at increasing
    // offsets, which a check makes sure of. The TIFF header and directory
    // are only counted.
    static tmsize_t Write(thandle_t handle, void* buffer, tmsize_t size)
    {
        Group4Sink* sink = Of(handle);
        VirtualFile& file = sink->file_;
        if (size < 0)
            return -1;
        if (sink->passing_) {
            if (!sink->stripStarted_) {
                sink->stripStarted_ = true;
                sink->stripEnd_ = file.position;
            }
            if (file.position != sink->stripEnd_ ||
                !sink->output_(static_cast<const uint8_t*>(buffer), size_t(size))) {
                sink->writeFailed_ = true;
                return -1;
            }
            sink->stripEnd_ += uint64_t(size);
        }
        file.position += uint64_t(size);
        if (file.position > file.size)
            file.size = file.position;
        return size;
    }
    static tmsize_t Refuse(thandle_t, void*, tmsize_t) { return -1; }
    static toff_t Seek(thandle_t handle, toff_t offset, int whence) { return Of(handle)->file_.Seek(offset, whence); }
    static toff_t Size(thandle_t handle) { return Of(handle)->file_.size; }

    PictureInfo picture_;
    Group4BitOrder order_;
    Group4Output output_;
    VirtualFile file_;
    TIFF* tiff_ = nullptr;
    CoderMessages messages_;
    bool passing_ = false;
    bool stripStarted_ = false;
    uint64_t stripEnd_ = 0;  // virtual offset after the strip bytes handed on
    bool writeFailed_ = false;
    uint32_t row_ = 0;
};

}  // namespace

Status OpenGroup4Source(int fd, const irast::HeaderFields& fields, std::unique_ptr<RowSource>* source)
{
    Status size = CheckPictureSize(fields.width, fields.height);
    if (!size.ok) {
        ::close(fd);
        return size;
    }
    auto group4 = std::make_unique<Group4Source>(fd, fields);
    Status status = group4->Start();
    if (status.ok)
        *source = std::move(group4);
    return status;
}

Status OpenGroup4Sink(int fd, const PictureInfo& picture, std::unique_ptr<RowSink>* sink)
{
    uint8_t block[irast::HEADER_BLOCK_SIZE];
    irast::HeaderBlockFields fields;
    fields.dataType = irast::DATA_TYPE_GROUP4;
    fields.width = picture.width;
    fields.height = picture.height;
    fields.deviceResolution = irast::DeviceResolutionForDpi(picture.dpi);
    irast::FormatHeaderBlock(block, fields);
    if (!WriteAll(fd, block, sizeof block))
        return WriteFailure();
    return OpenGroup4Encoder(picture, Group4BitOrder::LeastSignificantFirst,
                             [fd](const uint8_t* bytes, size_t size) { return WriteAll(fd, bytes, size); }, sink);
}

Status OpenGroup4Encoder(const PictureInfo& picture, Group4BitOrder order, Group4Output output,
                         std::unique_ptr<RowSink>* sink)
{
    auto group4 = std::make_unique<Group4Sink>(picture, order, std::move(output));
    Status status = group4->Start();
    if (status.ok)
        *sink = std::move(group4);
    return status;
}
