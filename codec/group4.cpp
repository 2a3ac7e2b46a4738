#include "codec/group4.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "core/run_length/format.h"

namespace codec {

namespace {

// libtiff's raw buffer for writing: it hands the coded bytes on whenever this
// much has gathered, instead of holding a whole strip's worth.
constexpr tmsize_t WRITE_BUFFER_BYTES = tmsize_t(1) << 20;

// The stream of an empty picture: no rows, only the end-of-facsimile block
// (two EOL codes, 000000000001 twice), so that the data is a complete Group 4
// stream that reads back as empty.
constexpr uint8_t EMPTY_PICTURE_DATA_LSB_FIRST[] = {0x00, 0x08, 0x80};
constexpr uint8_t EMPTY_PICTURE_DATA_MSB_FIRST[] = {0x00, 0x10, 0x01};

// What libtiff reports about one handle, kept off the terminal and out of the
// process-wide handlers (GDAL's own). A warning counts too: libtiff reports
// bad code words and data that ends early as warnings and then fills the row
// as best it can. A report of memory that could not be had is told apart, and
// within it the cap of the open options (a limit) from a real shortage.
struct CoderMessages {
    int count = 0;
    bool memory = false;
    bool limit = false;
    std::string first;
};

int CountMessage(TIFF*, void* user, const char*, const char* format, va_list args)
{
    CoderMessages* messages = static_cast<CoderMessages*>(user);
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    std::string message = text;
    if (message.find("emory") != std::string::npos || message.find("No space") != std::string::npos) {
        if (!messages->memory)
            messages->limit = message.find("limit") != std::string::npos;
        messages->memory = true;
    }
    if (messages->count++ == 0)
        messages->first = message;
    return 1;
}

Status MemoryFailure(const CoderMessages& messages, uint32_t row)
{
    if (messages.limit)
        return Fail(Failure::TooWide, "picture too wide for the Group 4 coder (libtiff: " + messages.first + ")", row);
    return Fail(Failure::NoMemory, "out of memory in the Group 4 coder (libtiff: " + messages.first + ")", row);
}

Status CorruptData(const CoderMessages& messages, uint32_t row)
{
    Status status = Fail(Failure::Corrupt, "corrupt Group 4 data (row " + std::to_string(row) + ")", row);
    status.detail = messages.first;
    return status;
}

// The virtual file both directions share: a position and a size.
struct VirtualFile {
    uint64_t position = 0;
    uint64_t size = 0;

    toff_t Seek(toff_t offset, int whence)
    {
        if (whence != SEEK_SET && whence != SEEK_CUR && whence != SEEK_END)
            return toff_t(-1);
        uint64_t base = whence == SEEK_CUR ? position : whence == SEEK_END ? size : 0;
        // Offsets are unsigned; libtiff moves backwards only with SEEK_SET.
        uint64_t target = base + offset;
        if (target < base)
            return toff_t(-1);
        position = target;
        return target;
    }
};

TIFF* OpenClient(const char* mode, void* handle, CoderMessages* messages, TIFFReadWriteProc read,
                 TIFFReadWriteProc write, TIFFSeekProc seek, TIFFSizeProc size)
{
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (!options)
        return nullptr;
    // A header that claims rows of a billion pixels is refused at once, not
    // given 16 GiB of runs.
    TIFFOpenOptionsSetMaxSingleMemAlloc(options, GROUP4_ALLOCATION_LIMIT);
    TIFFOpenOptionsSetErrorHandlerExtR(options, CountMessage, messages);
    TIFFOpenOptionsSetWarningHandlerExtR(options, CountMessage, messages);
    auto close = [](thandle_t) { return 0; };
    auto map = [](thandle_t, void**, toff_t*) { return 0; };
    auto unmap = [](thandle_t, void*, toff_t) {};
    TIFF* tiff = TIFFClientOpenExt("group4", mode, handle, read, write, seek, close, size, map, unmap, options);
    TIFFOpenOptionsFree(options);
    return tiff;
}

tmsize_t Refuse(thandle_t, void*, tmsize_t)
{
    return -1;
}

// The header and the one directory of a BigTIFF (so that a data area of any
// size is one strip) whose strip, of `dataSize` bytes, follows them: the
// Group 4 tags of a file's data area, for reading.
class DirectoryBuilder {
public:
    static constexpr uint16_t TYPE_SHORT = 3;
    static constexpr uint16_t TYPE_LONG = 4;
    static constexpr uint16_t TYPE_LONG8 = 16;
    static constexpr uint32_t ENTRIES = 11;
    static constexpr uint32_t HEADER_BYTES = 16;
    static constexpr uint32_t SIZE = HEADER_BYTES + 8 + ENTRIES * 20 + 8;

    static std::vector<uint8_t> Make(uint32_t width, uint32_t height, uint64_t dataSize)
    {
        DirectoryBuilder b;
        b.bytes_.reserve(SIZE);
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

void ClearRowPadding(uint8_t* row, uint32_t width)
{
    if (width % 8 != 0)
        row[width / 8] &= uint8_t(0xFF << (8 - width % 8));
}

class Reader final : public RowReader {
public:
    Reader(const ByteSource& source, const irast::HeaderFields& fields) : source_(source), fields_(fields) {}
    ~Reader() override
    {
        if (tiff_)
            TIFFClose(tiff_);
    }

    Status Start() override
    {
        if (started_)
            return Ok();
        Status status = Open();
        started_ = status.ok();
        if (!status.ok() && status.failure != Failure::ReadFailed)
            failure_ = status;
        return status;
    }

    Status Read(uint32_t y, uint8_t* row) override
    {
        if (!failure_.ok() && y >= failure_.row)
            return failure_;
        Status status = Start();
        if (!status.ok())
            return status;
        if (Empty())
            return Ok();
        // The T.6 codec cannot skip rows: decode every row up to this one,
        // from the top when it lies behind (libtiff starts the strip over).
        for (uint32_t next = y < nextRow_ ? 0 : nextRow_; next <= y; ++next) {
            int read = TIFFReadScanline(tiff_, row, next, 0);
            if (readFailed_) {
                readFailed_ = false;
                nextRow_ = 0;
                return Fail(Failure::ReadFailed, "the file cannot be read (row " + std::to_string(next) + ")", next);
            }
            if (messages_.memory)
                return failure_ = MemoryFailure(messages_, next);
            if (read != 1 || messages_.count != 0)
                return failure_ = CorruptData(messages_, next);
            nextRow_ = next + 1;
        }
        ClearRowPadding(row, fields_.width);
        return Ok();
    }

private:
    bool Empty() const { return fields_.width == 0 || fields_.height == 0; }

    Status Open()
    {
        int64_t size = source_.Size();
        if (size < 0)
            return Fail(Failure::ReadFailed, "the file cannot be read (row 0)");
        // The data area runs from the data offset to the end of the file; a
        // file that ends at or before it holds no picture.
        if (uint64_t(size) <= fields_.dataOffset)
            return CorruptData(messages_, 0);
        // An empty picture needs no data: whatever the file holds is not looked at.
        if (Empty())
            return Ok();
        uint64_t dataSize = uint64_t(size) - fields_.dataOffset;
        try {
            directory_ = DirectoryBuilder::Make(fields_.width, fields_.height, dataSize);
        } catch (const std::bad_alloc&) {
            return Fail(Failure::NoMemory, "out of memory in the Group 4 coder");
        }
        file_.size = directory_.size() + dataSize;
        // "m": the strip is read, not mapped (it is not in memory to map).
        tiff_ = OpenClient("rm", this, &messages_, ReadBytes, Refuse, Seek, Size);
        if (readFailed_)
            return Fail(Failure::ReadFailed, "the file cannot be read (row 0)");
        if (messages_.memory)
            return MemoryFailure(messages_, 0);
        if (!tiff_ || messages_.count != 0 ||
            uint64_t(TIFFScanlineSize64(tiff_)) != irast::RowBytesForWidth(fields_.width))
            return CorruptData(messages_, 0);
        return Ok();
    }

    static Reader* Of(thandle_t handle) { return static_cast<Reader*>(handle); }

    // The directory from memory, the strip from the source's data area.
    static tmsize_t ReadBytes(thandle_t handle, void* buffer, tmsize_t size)
    {
        Reader* reader = Of(handle);
        VirtualFile& file = reader->file_;
        if (size < 0)
            return -1;
        uint64_t end = file.position + uint64_t(size);
        if (end > file.size)
            end = file.position < file.size ? file.size : file.position;
        uint8_t* out = static_cast<uint8_t*>(buffer);
        uint64_t at = file.position;
        while (at < end && at < reader->directory_.size())
            *out++ = reader->directory_[size_t(at++)];
        if (at < end) {
            uint64_t length = end - at;
            uint64_t offset = reader->fields_.dataOffset + (at - reader->directory_.size());
            if (ReadFully(reader->source_, offset, out, size_t(length)) != int64_t(length)) {
                reader->readFailed_ = true;
                return -1;
            }
            at = end;
        }
        tmsize_t count = tmsize_t(at - file.position);
        file.position = at;
        return count;
    }
    static toff_t Seek(thandle_t handle, toff_t offset, int whence) { return Of(handle)->file_.Seek(offset, whence); }
    static toff_t Size(thandle_t handle) { return Of(handle)->file_.size; }

    ByteSource source_;
    irast::HeaderFields fields_;
    std::vector<uint8_t> directory_;
    VirtualFile file_;
    TIFF* tiff_ = nullptr;
    CoderMessages messages_;
    bool started_ = false;
    bool readFailed_ = false;
    uint32_t nextRow_ = 0;  // the row libtiff decodes next
    Status failure_;
};

class Writer final : public RowWriter {
public:
    Writer(const ByteSink& sink, uint32_t width, uint32_t height, Group4BitOrder order)
        : sink_(sink), width_(width), height_(height), order_(order)
    {
    }
    ~Writer() override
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
        tiff_ = OpenClient("w8", this, &messages_, Refuse, WriteBytes, Seek, Size);
        if (!tiff_)
            return Failure();
        if (!SetGroup4Tags(tiff_, width_, height_, height_, order_) ||
            !TIFFWriteBufferSetup(tiff_, nullptr, WRITE_BUFFER_BYTES) || messages_.count != 0)
            return Failure();
        // From here on what libtiff writes is the strip, until the data ends.
        passing_ = true;
        return Ok();
    }

    Status WriteRow(const uint8_t* row) override
    {
        if (Empty())
            return Ok();
        // libtiff's prototype is not const; the coder only reads the row.
        if (TIFFWriteScanline(tiff_, const_cast<uint8_t*>(row), row_++, 0) != 1 || messages_.count != 0 ||
            writeFailed_)
            return Failure();
        return Ok();
    }

    Status Finish() override
    {
        if (Empty()) {
            bool lsbFirst = order_ == Group4BitOrder::LeastSignificantFirst;
            const uint8_t* data = lsbFirst ? EMPTY_PICTURE_DATA_LSB_FIRST : EMPTY_PICTURE_DATA_MSB_FIRST;
            return sink_.Write(data, sizeof EMPTY_PICTURE_DATA_LSB_FIRST) ? Ok() : WriteFailure();
        }
        // Flushing ends the T.6 data (the end-of-facsimile block, the last
        // byte) and hands on the rest of the strip; the directory that the
        // close writes is not part of the data and goes nowhere.
        bool flushed = TIFFFlushData(tiff_) == 1;
        passing_ = false;
        TIFFClose(tiff_);
        tiff_ = nullptr;
        return flushed && messages_.count == 0 && !writeFailed_ ? Ok() : Failure();
    }

private:
    bool Empty() const { return width_ == 0 || height_ == 0; }
    static Status WriteFailure() { return Fail(Failure::WriteFailed, "cannot write the Group 4 data (disk full?)"); }
    // A failed write of the output is the sink's; anything else the coder's.
    Status Failure() const
    {
        if (writeFailed_)
            return WriteFailure();
        if (messages_.memory)
            return MemoryFailure(messages_, row_);
        Status status = Fail(Failure::WriteFailed, "libtiff's Group 4 encoder failed (" + messages_.first + ")");
        status.detail = messages_.first;
        return status;
    }
    static Writer* Of(thandle_t handle) { return static_cast<Writer*>(handle); }

    // Strip bytes go to the sink; libtiff appends them at increasing offsets,
    // which a check makes sure of. The TIFF header and directory are only
    // counted.
    static tmsize_t WriteBytes(thandle_t handle, void* buffer, tmsize_t size)
    {
        Writer* writer = Of(handle);
        VirtualFile& file = writer->file_;
        if (size < 0)
            return -1;
        if (writer->passing_) {
            if (!writer->stripStarted_) {
                writer->stripStarted_ = true;
                writer->stripEnd_ = file.position;
            }
            if (file.position != writer->stripEnd_ ||
                !writer->sink_.Write(static_cast<const uint8_t*>(buffer), size_t(size))) {
                writer->writeFailed_ = true;
                return -1;
            }
            writer->stripEnd_ += uint64_t(size);
        }
        file.position += uint64_t(size);
        if (file.position > file.size)
            file.size = file.position;
        return size;
    }
    static toff_t Seek(thandle_t handle, toff_t offset, int whence) { return Of(handle)->file_.Seek(offset, whence); }
    static toff_t Size(thandle_t handle) { return Of(handle)->file_.size; }

    ByteSink sink_;
    uint32_t width_;
    uint32_t height_;
    Group4BitOrder order_;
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

std::unique_ptr<RowReader> MakeGroup4Reader(const ByteSource& source, const irast::HeaderFields& fields)
{
    return std::unique_ptr<RowReader>(new (std::nothrow) Reader(source, fields));
}

std::unique_ptr<RowWriter> MakeGroup4Writer(const ByteSink& sink, uint32_t width, uint32_t height,
                                            Group4BitOrder order, Status* status)
{
    std::unique_ptr<Writer> writer(new (std::nothrow) Writer(sink, width, height, order));
    if (!writer) {
        *status = Fail(Failure::NoMemory, "out of memory in the Group 4 coder");
        return nullptr;
    }
    *status = writer->Start();
    if (!status->ok())
        return nullptr;
    return writer;
}

bool SetGroup4Tags(TIFF* tiff, uint32_t width, uint32_t height, uint32_t rowsPerStrip, Group4BitOrder order)
{
    bool tagged = TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width) && TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, height) &&
                  TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 1) && TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1) &&
                  TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4) &&
                  TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE) &&
                  TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) &&
                  TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
    if (tagged && order == Group4BitOrder::LeastSignificantFirst)
        tagged = TIFFSetField(tiff, TIFFTAG_FILLORDER, FILLORDER_LSB2MSB);
    return tagged;
}

}  // namespace codec
