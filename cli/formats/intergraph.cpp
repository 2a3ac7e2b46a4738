// The Intergraph codec on the core, through codec/: the header checked and
// described by the core's header functions, run-length data through its
// decoder and encoder, Group 4 data through its T.6 decoder and encoder.
#include "cli/formats/intergraph.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "cli/program/messages.h"
#include "cli/system/file_io.h"
#include "codec/group4.h"
#include "codec/header.h"
#include "codec/raster_writer.h"
#include "codec/run_length.h"
#include "codec/stream.h"

namespace {

constexpr uint32_t IMAGE_SIZE_TOO_LARGE = 0xFFFFFFFF;

// Opens `path` for reading into `*fd`, or fails with "cannot be opened: ..."
// (CODE_FILE_OPEN).
Status OpenForReading(const std::string& path, int* fd)
{
    *fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (*fd < 0)
        return Fail("cannot be opened: " + ErrnoText(errno), CODE_FILE_OPEN);
    return Ok();
}

// Reads and checks the header of `fd`, failing as the information query does:
// CODE_FILE_READ when the file is shorter than a header or cannot be read,
// CODE_FILE_FORMAT when it is not a readable Intergraph raster file.
Status ReadHeader(int fd, Operation operation, bool group4, codec::Header* header)
{
    codec::HeaderResult read = codec::ReadHeader(codec::FdSource(&fd), header);
    if (read.outcome == codec::HeaderOutcome::Short)
        return Fail(ResultText(CODE_FILE_READ, operation, group4), CODE_FILE_READ);
    if (read.outcome == codec::HeaderOutcome::Unreadable)
        return Fail(ResultText(CODE_FILE_FORMAT, operation, group4), CODE_FILE_FORMAT);
    return Ok();
}

// Rows padded to whole 32-bit units, times the rows, as the information query
// reports it: all ones when that does not fit 32 bits.
uint32_t IntergraphImageSize(uint32_t width, uint32_t height)
{
    uint64_t rowBits = width;  // one bit per pixel
    if (rowBits + 31 > 0xFFFFFFFFu)
        return IMAGE_SIZE_TOO_LARGE;
    uint64_t size = (rowBits + 31) / 32 * 4 * height;
    return size > 0xFFFFFFFFu ? IMAGE_SIZE_TOO_LARGE : uint32_t(size);
}

// What the information query reports for a checked header.
IntergraphInfo DescribeHeader(const irast::HeaderFields& fields)
{
    bool runLength = fields.dataType == irast::DATA_TYPE_RUN_LENGTH;
    IntergraphInfo info;
    info.formatCode = runLength ? FORMAT_CODE_RUN_LENGTH : FORMAT_CODE_GROUP4;
    info.width = fields.width;
    info.height = fields.height;
    info.bitsPerPixel = 1;
    info.imageSize = IntergraphImageSize(fields.width, fields.height);
    // The names exactly as the filter reports them, its spelling included.
    info.compression = runLength ? "Run Length" : "CCITT Groub 4";
    info.resolutionDpi = int32_t(fields.deviceResolution == 0 ? irast::ResolutionDpi(0)
                                                                : codec::GivenResolutionDpi(fields));
    info.resolutionGiven = fields.deviceResolution != 0;
    return info;
}

// The rows of a checked file open as `fd`, which the source owns.
class IntergraphSource : public RowSource {
public:
    IntergraphSource(int fd, const irast::HeaderFields& fields) : fd_(fd), fields_(fields)
    {
        info.width = fields.width;
        info.height = fields.height;
        info.dpiX = info.dpiY = codec::GivenResolutionDpi(fields);
    }
    ~IntergraphSource() override
    {
        reader_.reset();
        ::close(fd_);
    }

    // The data is looked at before the first row, so that a picture the
    // Group 4 coder refuses fails at once.
    Status Start()
    {
        codec::ByteSource source = codec::FdSource(&fd_);
        if (fields_.dataType == irast::DATA_TYPE_RUN_LENGTH)
            reader_ = codec::MakeRunLengthReader(source, fields_);
        else
            reader_ = codec::MakeGroup4Reader(source, fields_);
        if (!reader_)
            return Fail(ResultText(CODE_NO_MEMORY, Operation::Load, false), CODE_NO_MEMORY);
        group4_ = dynamic_cast<codec::Group4RowReader*>(reader_.get());
        const int64_t size = source.Size();
        coded_ = size > 0 && uint64_t(size) > fields_.dataOffset ? uint64_t(size) - fields_.dataOffset : 0;
        return FromCodec(reader_->Start());
    }

    Status ReadRow(uint8_t* row) override { return FromCodec(reader_->Read(next_++, row)); }

    bool GivesChanges() const override { return group4_ != nullptr; }
    uint64_t CodedBytes() const override { return group4_ ? coded_ : 0; }
    Status ReadChanges(const uint32_t** changes, uint32_t* count) override
    {
        return FromCodec(group4_->ReadChanges(next_++, changes, count));
    }

private:
    int fd_;
    irast::HeaderFields fields_;
    std::unique_ptr<codec::RowReader> reader_;
    codec::Group4RowReader* group4_ = nullptr;  // reader_, where it reads Group 4
    uint64_t coded_ = 0;                        // bytes of the data area
    uint32_t next_ = 0;
};

// Writes the header block, then hands the rows to the codec's writer, into
// `fd`, the empty output file, which stays the caller's.
class IntergraphSink : public RowSink {
public:
    explicit IntergraphSink(int fd) : fd_(fd) {}

    Status Start(int32_t formatCode, const PictureInfo& picture)
    {
        bool runLength = formatCode == FORMAT_CODE_RUN_LENGTH;
        codec::PictureHeader header;
        header.dataType = runLength ? irast::DATA_TYPE_RUN_LENGTH : irast::DATA_TYPE_GROUP4;
        header.width = picture.width;
        header.height = picture.height;
        // One field holds one resolution; the caller has refused a picture whose
        // two differ.
        header.dpi = picture.dpiX;
        codec::ByteSink sink = codec::FdSink(&fd_);
        codec::Status status;
        if (picture.hasMatrix) {
            // Where the picture lies, kept from an Intergraph input.
            codec::RasterPicture placed;
            placed.dataType = header.dataType;
            placed.width = header.width;
            placed.height = header.height;
            placed.dpi = header.dpi;
            placed.hasMatrix = true;
            std::memcpy(placed.matrix, picture.matrix, sizeof placed.matrix);
            status = codec::WriteRasterHeader(sink, placed);
        } else {
            status = codec::WriteHeaderBlock(sink, header);
        }
        if (!status.ok())
            return FromCodec(status);
        if (runLength)
            writer_ = codec::MakeRunLengthWriter(sink, picture.width);
        else
            writer_ = codec::MakeGroup4Writer(sink, picture.width, picture.height,
                                              codec::Group4BitOrder::LeastSignificantFirst, &status);
        if (!writer_)
            return status.ok() ? Fail(ResultText(CODE_NO_MEMORY, Operation::Save, false), CODE_NO_MEMORY)
                               : FromCodec(status);
        return Ok();
    }

    Status WriteRow(uint8_t* row) override { return FromCodec(writer_->WriteRow(row)); }
    Status Finish() override { return FromCodec(writer_->Finish()); }

private:
    int fd_;
    std::unique_ptr<codec::RowWriter> writer_;
};

class CoreCodec : public IntergraphCodec {
public:
    Status Describe(const std::string& path, IntergraphInfo* info) const override
    {
        int fd = -1;
        Status status = OpenForReading(path, &fd);
        if (!status.ok)
            return status;
        codec::Header header;
        status = ReadHeader(fd, Operation::Info, false, &header);
        ::close(fd);
        if (status.ok)
            *info = DescribeHeader(header.fields);
        return status;
    }

    Status OpenSource(const std::string& path, const IntergraphInfo& info,
                      std::unique_ptr<RowSource>* source) const override
    {
        bool group4 = info.formatCode == FORMAT_CODE_GROUP4;
        int fd = -1;
        Status status = OpenForReading(path, &fd);
        if (!status.ok)
            return Fail(ResultText(CODE_FILE_OPEN, Operation::Load, group4), CODE_FILE_OPEN);
        codec::Header header;
        status = ReadHeader(fd, Operation::Load, group4, &header);
        if (status.ok)
            status = CheckPictureSize(header.fields.width, header.fields.height);
        if (!status.ok) {
            ::close(fd);
            return status;
        }
        auto opened = std::make_unique<IntergraphSource>(fd, header.fields);
        status = opened->Start();
        if (status.ok)
            *source = std::move(opened);
        return status;
    }

    Status OpenSink(const PendingOutput& output, int32_t formatCode, const PictureInfo& picture,
                    std::unique_ptr<RowSink>* sink) const override
    {
        auto opened = std::make_unique<IntergraphSink>(output.fd);
        Status status = opened->Start(formatCode, picture);
        if (status.ok)
            *sink = std::move(opened);
        return status;
    }
};

// The first bytes of `path`, zeros past its end; false when it cannot be read.
bool ReadHeaderBytes(const std::string& path, uint8_t (&bytes)[irast::HEADER_READ_SIZE])
{
    int fd = -1;
    if (!OpenForReading(path, &fd).ok)
        return false;
    std::memset(bytes, 0, sizeof bytes);
    int64_t got = ReadAt(fd, bytes, sizeof bytes, 0);
    ::close(fd);
    return got >= 0;
}

// Codes of the codec's failures: those the filter gives the same failure.
int32_t CodeOf(codec::Failure failure)
{
    switch (failure) {
    case codec::Failure::None: return 0;
    case codec::Failure::Corrupt:
    case codec::Failure::Truncated: return CODE_FILE_FORMAT;
    case codec::Failure::ReadFailed: return CODE_FILE_READ;
    case codec::Failure::WriteFailed: return CODE_FILE_WRITE;
    case codec::Failure::NoMemory:
    case codec::Failure::TooWide: return CODE_NO_MEMORY;
    }
    return CODE_FILE_FORMAT;
}

// The Group 4 encoder as a row sink.
class Group4EncoderSink : public RowSink {
public:
    explicit Group4EncoderSink(Group4Output output) : output_(std::move(output)) {}

    Status Start(const PictureInfo& picture, Group4BitOrder order)
    {
        codec::Status status;
        writer_ = codec::MakeGroup4Writer({this, Take}, picture.width, picture.height, order, &status);
        return FromCodec(status);
    }
    Status WriteRow(uint8_t* row) override { return FromCodec(writer_->WriteRow(row)); }
    Status Finish() override { return FromCodec(writer_->Finish()); }

private:
    static bool Take(void* context, const uint8_t* bytes, size_t size)
    {
        return static_cast<Group4EncoderSink*>(context)->output_(bytes, size);
    }

    Group4Output output_;
    std::unique_ptr<codec::RowWriter> writer_;
};

}  // namespace

Status FromCodec(const codec::Status& status)
{
    if (status.ok())
        return Ok();
    // A write failure has nothing to add to the program's own words for it.
    if (status.failure == codec::Failure::WriteFailed)
        return Fail(ResultText(CODE_FILE_WRITE, Operation::Save, false), CODE_FILE_WRITE);
    return Fail(status.reason, CodeOf(status.failure));
}

const char* IntergraphFormatName(int32_t formatCode)
{
    return formatCode == FORMAT_CODE_RUN_LENGTH ? "run-length" : "group4";
}

const IntergraphCodec& CoreIntergraphCodec()
{
    static const CoreCodec codec;
    return codec;
}

std::string IntergraphDamage(const std::string& path)
{
    const IntergraphCodec& core = CoreIntergraphCodec();
    IntergraphInfo info;
    std::unique_ptr<RowSource> source;
    if (!core.Describe(path, &info).ok)
        return "";
    Status status = core.OpenSource(path, info, &source);
    if (!status.ok)
        return status.code == CODE_FILE_FORMAT ? status.reason : "";
    std::vector<uint8_t> row(RowBytes(source->info.width));
    for (uint32_t y = 0; y < source->info.height; ++y) {
        status = source->ReadRow(row.data());
        if (!status.ok)
            return status.code == CODE_FILE_FORMAT ? status.reason : "";
    }
    return "";
}

bool FileGivesResolution(const std::string& path)
{
    uint8_t bytes[irast::HEADER_READ_SIZE];
    return ReadHeaderBytes(path, bytes) && irast::ReadHeaderFields(bytes).deviceResolution != 0;
}

std::string ForeignDataTypeReason(const std::string& path)
{
    codec::RasterInfo info;
    codec::Status status = ReadRasterInfo(path, &info);
    if (info.dataType == 0 || (status.failure == codec::Failure::Corrupt && status.reason == "not an Intergraph raster file"))
        return "";
    if (status.failure == codec::Failure::ReadFailed || status.failure == codec::Failure::NoMemory)
        return "";
    const std::string file = "Intergraph raster file of ";
    if (!status.ok()) {
        // A refused data type names itself; anything else wrong is said
        // after the data type of the file.
        if (ReadByBilevelCodecs(info))
            return "";
        if (info.dataType != irast::DATA_TYPE_TILED && codec::RefusedDataType(info))
            return file + status.reason;
        return file + "data type " + std::to_string(info.dataType) + " (" + codec::RasterDataTypeName(info.dataType) +
               "): " + status.reason;
    }
    // Every data type the codec layer opens is converted; whether an output
    // holds its kind of pixel is the conversion's rule (pixel_format.h).
    return "";
}

codec::Status ReadRasterInfo(const std::string& path, codec::RasterInfo* info)
{
    *info = codec::RasterInfo{};
    int fd = -1;
    if (!OpenForReading(path, &fd).ok)
        return codec::Fail(codec::Failure::ReadFailed, "cannot be opened");
    codec::Status status = codec::OpenRaster(codec::FdSource(&fd), info);
    ::close(fd);
    return status;
}

bool ReadByBilevelCodecs(const codec::RasterInfo& info)
{
    return !info.tiled && (info.dataType == irast::DATA_TYPE_RUN_LENGTH || info.dataType == irast::DATA_TYPE_GROUP4);
}

bool DescribedByBilevelCodecs(const codec::RasterInfo& info)
{
    return ReadByBilevelCodecs(info) && info.orientation == irast::ORIENTATION_UPPER_LEFT_HORIZONTAL &&
           info.colourTable.empty() && info.matrixKind == irast::MatrixKind::None;
}

PixelFormat RasterPixelFormat(const codec::RasterInfo& raster)
{
    PixelFormat format;
    format.samples = uint8_t(raster.bands);
    format.bits = uint8_t(raster.bitsPerSample);
    format.type = raster.sampleKind == codec::SampleKind::Float    ? SampleType::Float
                  : raster.sampleKind == codec::SampleKind::Signed ? SampleType::Signed
                                                                   : SampleType::Unsigned;
    // A grey or colour-index file with a colour table shows its values in the
    // table's colours; a bi-level one in its black and white (input.cpp).
    const bool indexable = format.samples == 1 && format.type == SampleType::Unsigned &&
                           (format.bits == 8 || format.bits == 16);
    if (indexable && !raster.colourTable.empty())
        for (const codec::RasterColour& c : raster.colourTable)
            format.palette.push_back({c.red, c.green, c.blue});
    return format;
}

namespace {
// The stored rows of any file through the codec layer, the file open as
// `fd`, which the source owns.
// The longest row of grey, colour or deep samples taken.
constexpr uint64_t MAX_ROW_BYTES = uint64_t(1) << 30;
// Bytes of stored rows a bottom-up source decodes at a time.
constexpr size_t REVERSED_BAND_BYTES = size_t(16) << 20;

class RasterRowSource : public RowSource {
public:
    RasterRowSource(int fd, const codec::RasterInfo& raster, bool bottomUp)
        : fd_(fd), raster_(raster), bottomUp_(bottomUp)
    {
        info.width = raster.width;
        info.height = raster.height;
        info.dpiX = info.dpiY = raster.dpi;
        info.format = RasterPixelFormat(raster);
    }
    ~RasterRowSource() override
    {
        reader_.reset();
        ::close(fd_);
    }

    Status Start()
    {
        source_ = codec::FdSource(&fd_);
        codec::Status status;
        reader_ = codec::MakeRasterReader(source_, raster_, &status);
        if (!reader_)
            return FromCodec(status);
        return FromCodec(reader_->Start());
    }

    Status ReadRow(uint8_t* row) override
    {
        if (!bottomUp_)
            return FromCodec(reader_->Read(next_++, row));
        if (next_ >= raster_.height)
            return Fail("no rows left", CODE_FILE_FORMAT);
        // Stored rows from the last up: a band of them is decoded top to
        // bottom (each row once, from the reader's nearest kept row start),
        // then handed out bottom first, so that memory stays a band's.
        const uint32_t stored = raster_.height - 1 - next_++;
        const size_t rowBytes = codec::RasterRowBytes(raster_);
        if (band_.empty() || stored < bandFirst_) {
            const uint32_t rows = uint32_t(std::max<size_t>(1, REVERSED_BAND_BYTES / std::max<size_t>(rowBytes, 1)));
            const uint32_t first = stored + 1 >= rows ? stored + 1 - rows : 0;
            try {
                band_.resize(size_t(stored - first + 1) * rowBytes);
            } catch (const std::bad_alloc&) {
                return Fail(ResultText(CODE_NO_MEMORY, Operation::Load, false), CODE_NO_MEMORY);
            }
            for (uint32_t y = first; y <= stored; ++y) {
                Status status = FromCodec(reader_->Read(y, band_.data() + size_t(y - first) * rowBytes));
                if (!status.ok) {
                    band_.clear();
                    return status;
                }
            }
            bandFirst_ = first;
        }
        std::memcpy(row, band_.data() + size_t(stored - bandFirst_) * rowBytes, rowBytes);
        return Ok();
    }

private:
    int fd_;
    codec::RasterInfo raster_;
    bool bottomUp_;
    codec::ByteSource source_;
    std::unique_ptr<codec::RowReader> reader_;
    uint32_t next_ = 0;
    std::vector<uint8_t> band_;  // stored rows bandFirst_ and on, bottom-up sources only
    uint32_t bandFirst_ = 0;
};
}  // namespace

Status OpenRasterRows(const std::string& path, const codec::RasterInfo& info, std::unique_ptr<RowSource>* source,
                      bool bottomUp)
{
    Status status = CheckPictureSize(info.width, info.height);
    if (!status.ok)
        return status;
    // A row of the widest bi-level picture is 128 MiB; deep samples and RGB
    // make rows up to 24 times that, which a 32-bit size cannot even count.
    const uint64_t rowBytes = uint64_t(info.width) * info.bands * std::max<uint32_t>(info.bitsPerSample / 8, 1);
    if (!info.bilevel() && rowBytes > MAX_ROW_BYTES)
        return Fail("picture too large (" + std::to_string(info.width) + " x " + std::to_string(info.height) +
                        " pixels: a row of " + std::to_string(rowBytes >> 20) + " MiB; irast takes rows of at most " +
                        std::to_string(MAX_ROW_BYTES >> 20) + " MiB)",
                    CODE_NO_MEMORY);
    int fd = -1;
    status = OpenForReading(path, &fd);
    if (!status.ok)
        return status;
    auto opened = std::make_unique<RasterRowSource>(fd, info, bottomUp);
    status = opened->Start();
    if (status.ok)
        *source = std::move(opened);
    return status;
}

Status OpenGroup4Encoder(const PictureInfo& picture, Group4BitOrder order, Group4Output output,
                         std::unique_ptr<RowSink>* sink)
{
    auto encoder = std::make_unique<Group4EncoderSink>(std::move(output));
    Status status = encoder->Start(picture, order);
    if (status.ok)
        *sink = std::move(encoder);
    return status;
}

namespace {
bool IsGrey(const PixelFormat& f)
{
    return !f.Bilevel() && f.samples == 1 && !f.Indexed();
}

// The data type a .cot output of a picture of `from` is, by its kind; 0 for
// a kind no .cot data type holds.
uint16_t CotDataTypeOf(const PixelFormat& from, bool scaled)
{
    if (from.Bilevel() || (from.samples == 3 && !from.Indexed()))
        return 0;
    if (from.Indexed() || from.bits == 8 || scaled)
        return irast::DATA_TYPE_GREY8;
    if (from.bits == 16)
        return irast::DATA_TYPE_GREY16;
    if (from.bits == 64)
        return irast::DATA_TYPE_FLOAT64;
    return from.type == SampleType::Float ? irast::DATA_TYPE_FLOAT32 : irast::DATA_TYPE_INT32;
}

// Whether the deep data type `type` (3 to 6) holds `f` as it is.
bool DeepTypeHolds(uint16_t type, const PixelFormat& f)
{
    if (f.samples != 1 || f.Indexed() || f.Bilevel())
        return false;
    switch (type) {
    case irast::DATA_TYPE_GREY16: return f.bits == 16 && f.type != SampleType::Float;
    case irast::DATA_TYPE_INT32: return f.bits == 32 && f.type != SampleType::Float;
    case irast::DATA_TYPE_FLOAT32: return f.bits == 32 && f.type == SampleType::Float;
    case irast::DATA_TYPE_FLOAT64: return f.bits == 64 && f.type == SampleType::Float;
    default: return false;
    }
}

const char* KindsOfType(uint16_t type)
{
    switch (type) {
    case irast::DATA_TYPE_GREY8:
    case irast::DATA_TYPE_ADAPTIVE_GREY: return "8-bit grey or palette pictures";
    case irast::DATA_TYPE_RGB:
    case irast::DATA_TYPE_ADAPTIVE_RGB: return "RGB pictures";
    case irast::DATA_TYPE_GREY16: return "16-bit samples";
    case irast::DATA_TYPE_INT32: return "32-bit integer samples";
    case irast::DATA_TYPE_FLOAT32: return "32-bit float samples";
    case irast::DATA_TYPE_FLOAT64: return "64-bit float samples";
    default: return "bi-level pictures";
    }
}

// Where a picture of `f` goes instead, for a refusal.
std::string WhereInstead(const PixelFormat& f)
{
    if (f.Bilevel())
        return "write .rle, .cit or .tg4";
    if (f.samples == 3 && !f.Indexed())
        return "write .rgb, or --format 27 or 28";
    return "write .cot, or --format 2, 3, 4, 5, 6 or 29";
}

// Rewrites bytes of the output file already written, by offset.
bool FileWriteAt(void* context, uint64_t offset, const uint8_t* bytes, size_t size)
{
    const int fd = *static_cast<const int*>(context);
    while (size > 0) {
        ssize_t done = ::pwrite(fd, bytes, size, off_t(offset));
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0)
            return false;
        bytes += done;
        size -= size_t(done);
        offset += uint64_t(done);
    }
    return true;
}

// The header, then the codec's writer of the data type, into the output.
class RasterSink : public RowSink {
public:
    explicit RasterSink(int fd) : fd_(fd) {}

    Status Start(uint16_t dataType, const PictureInfo& picture)
    {
        codec::RasterPicture raster;
        raster.dataType = dataType;
        raster.width = picture.width;
        raster.height = picture.height;
        // One field holds one resolution; the caller has refused a picture
        // whose two differ.
        raster.dpi = picture.dpiX;
        raster.hasMatrix = picture.hasMatrix;
        std::memcpy(raster.matrix, picture.matrix, sizeof raster.matrix);
        const PixelFormat& f = picture.format;
        if (f.Indexed()) {
            if (f.palette.size() > codec::MAX_COLOUR_ENTRIES)
                return Fail("a palette of " + std::to_string(f.palette.size()) +
                                " colours, more than an Intergraph colour table holds (256)",
                            CODE_BITS_PER_PIXEL);
            raster.colourCount = uint32_t(f.palette.size());
            for (size_t k = 0; k < f.palette.size(); ++k) {
                raster.colours[k][0] = f.palette[k].red;
                raster.colours[k][1] = f.palette[k].green;
                raster.colours[k][2] = f.palette[k].blue;
            }
        }
        raster.signedSamples = f.type == SampleType::Signed;
        codec::ByteSink sink = codec::FdSink(&fd_);
        rewriter_ = {&fd_, FileWriteAt};
        Status status = FromCodec(codec::WriteRasterHeader(sink, raster));
        if (!status.ok)
            return status;
        codec::Status made;
        writer_ = codec::MakeRasterWriter(sink, &rewriter_, raster, &made);
        return writer_ ? Ok() : FromCodec(made);
    }

    Status WriteRow(uint8_t* row) override { return FromCodec(writer_->WriteRow(row)); }
    Status Finish() override { return FromCodec(writer_->Finish()); }

private:
    int fd_;
    codec::ByteRewriter rewriter_;
    std::unique_ptr<codec::RowWriter> writer_;
};
}  // namespace

Status PlanRasterOutput(bool rgbName, uint16_t asked, const PixelFormat& from, const PixelRules& rules,
                        PixelFormat* to, std::string* said)
{
    said->clear();
    *to = from;
    const uint16_t type =
        asked ? asked : rgbName ? irast::DATA_TYPE_RGB : CotDataTypeOf(from, rules.scaled && from.bits > 8);
    const std::string kind = FormatName(from);
    if (type == 0)
        return Fail(std::string("an Intergraph .cot output holds grey, palette or deep pictures, and the picture is ") +
                        kind + " (" + WhereInstead(from) + ")",
                    CODE_BITS_PER_PIXEL);
    const std::string name = "Intergraph data type " + std::to_string(type);
    if (DeepTypeHolds(type, from))
        return Ok();
    OutputHolds holds;
    holds.name = name;
    const bool grey8 = type == irast::DATA_TYPE_GREY8 || type == irast::DATA_TYPE_ADAPTIVE_GREY;
    const bool rgb8 = type == irast::DATA_TYPE_RGB || type == irast::DATA_TYPE_ADAPTIVE_RGB;
    // Colour goes to the colour types and grey to the grey ones; a palette
    // to either (expanded for RGB).
    const bool fits = !from.Bilevel() && ((grey8 && !(from.samples == 3 && !from.Indexed())) ||
                                          (rgb8 && !IsGrey(from)));
    if (!fits)
        return Fail(name + " holds " + KindsOfType(type) + ", and the picture is " + kind + " (" +
                        WhereInstead(from) + ")",
                    CODE_BITS_PER_PIXEL);
    holds.grey8 = grey8;
    holds.palette = grey8;
    holds.rgb8 = rgb8;
    return PlanPixels(from, holds, rules, to, said);
}

uint16_t RasterOutputDataType(bool rgbName, uint16_t asked, const PixelFormat& settled)
{
    if (asked)
        return asked;
    return rgbName ? irast::DATA_TYPE_RGB : CotDataTypeOf(settled, false);
}

bool WrittenRasterDataType(uint16_t dataType)
{
    switch (dataType) {
    case irast::DATA_TYPE_GREY8:
    case irast::DATA_TYPE_GREY16:
    case irast::DATA_TYPE_INT32:
    case irast::DATA_TYPE_FLOAT32:
    case irast::DATA_TYPE_FLOAT64:
    case irast::DATA_TYPE_ADAPTIVE_RGB:
    case irast::DATA_TYPE_RGB:
    case irast::DATA_TYPE_ADAPTIVE_GREY:
    case irast::DATA_TYPE_TILED: return true;
    default: return false;
    }
}

Status OpenRasterSink(const PendingOutput& output, uint16_t dataType, const PictureInfo& picture,
                      std::unique_ptr<RowSink>* sink)
{
    auto opened = std::make_unique<RasterSink>(output.fd);
    Status status = opened->Start(dataType, picture);
    if (status.ok)
        *sink = std::move(opened);
    return status;
}
