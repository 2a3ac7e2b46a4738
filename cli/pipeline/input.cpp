#include "cli/pipeline/input.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "cli/formats/intergraph.h"
#include "cli/formats/pbm.h"
#include "cli/formats/png.h"
#include "cli/formats/tiff.h"
#include "cli/formats/world_file.h"
#include "cli/pipeline/georeference.h"
#include "cli/pipeline/orientation.h"
#include "cli/pipeline/status.h"
#include "cli/program/messages.h"
#include "cli/system/file_io.h"
#include "cli/system/standard_streams.h"

namespace {
// --orientation stored: Intergraph rows taken as stored. Set once, before
// any input is opened.
bool intergraphRowsAsStored = false;

// What a stored bi-level value shows (codec::BilevelTonesOf: the file's
// colour table at the threshold, or 1 black without one).
using Tones = codec::BilevelTones;

// Stored bi-level rows shown in their tones (rows as irast has them: 1 black).
class TonedSource : public RowSource {
public:
    TonedSource(std::unique_ptr<RowSource> stored, Tones tones) : stored_(std::move(stored)), tones_(tones)
    {
        info = stored_->info;
    }
    Status ReadRow(uint8_t* row) override
    {
        Status status = stored_->ReadRow(row);
        if (!status.ok || tones_ == Tones::OneBlack)
            return status;
        const size_t bytes = RowBytes(info.width);
        for (size_t k = 0; k < bytes; ++k)
            row[k] = tones_ == Tones::ZeroBlack ? uint8_t(~row[k]) : tones_ == Tones::AllBlack ? 0xFF : 0x00;
        ClearRowPadding(row, info.width);
        return status;
    }

private:
    std::unique_ptr<RowSource> stored_;
    Tones tones_;
};

// Bytes that decide an input's kind.
constexpr size_t SIGNATURE_BYTES = 8;
// What is kept of a stream that starts like no picture irast reads: enough
// for the Intergraph header check to say what it is, and no more, so that
// an endless stream (/dev/zero) is not copied for ever.
constexpr size_t UNRECOGNISED_BYTES = 4096;
// The most kept of a stream that starts like a picture: as much as a picture
// held whole, so that an endless one cannot fill TMPDIR.
constexpr uint64_t STREAM_LIMIT = uint64_t(1) << 30;
constexpr size_t COPY_BYTES = size_t(1) << 16;

class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    int release()
    {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};

// The readers reopen a copy by its /proc path; a system without /proc
// cannot, and says so here rather than as an unreadable picture later.
Status CanReopen(const std::string& path)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return Fail("cannot open it again through " + path + " (is /proc mounted?): " + ErrnoText(errno),
                    CODE_FILE_OPEN);
    ::close(fd);
    return Ok();
}

// Copies the stream `in` into an unnamed file, once; the file stays open
// until irast exits, and its /proc path stands for the stream.
Status Spool(int in, std::string* path)
{
    int unnamed = -1;
    Status status = OpenUnnamedTemporary(&unnamed);
    if (!status.ok)
        return Fail(status.reason, CODE_FILE_READ);
    Descriptor spool(unnamed);
    std::vector<uint8_t> buffer(COPY_BYTES);
    uint64_t copied = 0;
    uint64_t limit = STREAM_LIMIT;
    for (;;) {
        // One byte past the limit tells a stream that goes on from one that ends there.
        size_t want = size_t(std::min<uint64_t>(buffer.size(), limit + 1 - copied));
        int64_t got = ::read(in, buffer.data(), want);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return Fail("cannot be read: " + ErrnoText(errno), CODE_FILE_READ);
        if (got == 0)
            break;
        if (!WriteAll(spool.get(), buffer.data(), size_t(got)))
            return Fail("cannot be held in a temporary file: " + ErrnoText(errno), CODE_FILE_READ);
        // Once the start is known: a stream that is no picture is not kept whole.
        if (copied < SIGNATURE_BYTES && copied + uint64_t(got) >= SIGNATURE_BYTES) {
            unsigned char start[SIGNATURE_BYTES];
            if (ReadAt(spool.get(), start, sizeof start, 0) == int64_t(sizeof start)) {
                bool intergraph = start[0] == 0x08 && start[1] == 0x09;
                if (!intergraph && SniffBytes(start, sizeof start) == InputKind::Unknown)
                    limit = UNRECOGNISED_BYTES;
            }
        }
        copied += uint64_t(got);
        if (copied > limit)
            return limit == UNRECOGNISED_BYTES
                       ? Fail("not a readable Intergraph raster file (nor a PBM, PNG or TIFF image): a "
                              "stream that starts like none goes on past " +
                                  std::to_string(UNRECOGNISED_BYTES / 1024) +
                                  " KiB, the most irast keeps of such a stream",
                              CODE_FILE_FORMAT)
                       : Fail("a stream longer than " + std::to_string(STREAM_LIMIT >> 20) +
                                  " MiB, the most irast keeps of a stream (give it as a file)",
                              CODE_FILE_READ);
    }
    *path = DescriptorPath(spool.release());
    return CanReopen(*path);
}

// Standard input: a file is opened again from its start, anything else is
// copied once.
Status SpoolStandardInput(std::string* path)
{
    struct stat info;
    if (fstat(STDIN_FILENO, &info) != 0)
        return Fail("cannot be read: " + ErrnoText(errno), CODE_FILE_OPEN);
    if (!S_ISREG(info.st_mode))
        return Spool(STDIN_FILENO, path);
    *path = DescriptorPath(STDIN_FILENO);
    return CanReopen(*path);
}

std::mutex spoolMutex;
std::map<std::string, std::pair<Status, std::string>> spooled;  // by device and inode: the outcome and the path
}  // namespace

Status CheckInputFile(const std::string& path)
{
    if (path.empty())
        return Fail("no file name", CODE_NO_FILE_NAME);
    struct stat info;
    if (stat(path.c_str(), &info) != 0)
        return Fail("cannot be opened: " + ErrnoText(errno), CODE_FILE_OPEN);
    if (S_ISDIR(info.st_mode))
        return Fail("cannot be opened: it is a directory", CODE_FILE_OPEN);
    return Ok();
}

InputKind SniffBytes(const unsigned char* start, size_t length)
{
    if (LooksLikePng(start, length))
        return InputKind::Png;
    if (LooksLikeTiff(start, length))
        return InputKind::Tiff;
    if (LooksLikePbm(start, length))
        return InputKind::Pbm;
    return InputKind::Unknown;
}

InputKind SniffInput(const std::string& path)
{
    unsigned char start[SIGNATURE_BYTES] = {};
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return InputKind::Unknown;
    int64_t got = ReadAt(fd, start, sizeof start, 0);
    ::close(fd);
    return got > 0 ? SniffBytes(start, size_t(got)) : InputKind::Unknown;
}

Status ReadablePath(const std::string& name, std::string* path)
{
    bool standardInput = IsStandardStream(name);
    *path = name;
    struct stat info;
    if (!standardInput && (stat(name.c_str(), &info) != 0 || S_ISREG(info.st_mode) || S_ISDIR(info.st_mode) ||
                           S_ISBLK(info.st_mode)))
        return Ok();
    // By what is read, not by its name: "-" and /dev/stdin (or two names of
    // one FIFO) are one stream, which can be read only once.
    struct stat stream;
    std::string key = name;
    if (standardInput ? fstat(STDIN_FILENO, &stream) == 0 : stat(name.c_str(), &stream) == 0)
        key = std::to_string(stream.st_dev) + ":" + std::to_string(stream.st_ino);
    std::lock_guard<std::mutex> lock(spoolMutex);
    auto found = spooled.find(key);
    if (found == spooled.end()) {
        std::pair<Status, std::string> outcome;
        if (standardInput) {
            outcome.first = SpoolStandardInput(&outcome.second);
        } else {
            // A FIFO's open waits for its writer, as any reader's does.
            Descriptor in(::open(name.c_str(), O_RDONLY | O_CLOEXEC));
            if (in.get() < 0)
                outcome.first = Fail("cannot be opened: " + ErrnoText(errno), CODE_FILE_OPEN);
            else
                outcome.first = Spool(in.get(), &outcome.second);
        }
        found = spooled.emplace(key, outcome).first;
    }
    *path = found->second.second;
    return found->second.first;
}

Status UnrecognisedInput(const std::string& path, const Status& refusal)
{
    if (refusal.code == CODE_FILE_OPEN)
        return refusal;
    std::string foreign = ForeignDataTypeReason(path);
    if (!foreign.empty())
        return Fail(foreign, CODE_FILE_FORMAT);
    if (refusal.code == CODE_FILE_FORMAT)
        return Fail("not a readable Intergraph raster file (nor a PBM, PNG or TIFF image)", refusal.code);
    return refusal;
}

void TakeIntergraphRowsAsStored(bool asStored)
{
    intergraphRowsAsStored = asStored;
}

Status OpenInput(const IntergraphCodec& codec, const std::string& path, int32_t threshold,
                 std::unique_ptr<RowSource>* source, InputDescription* description, bool rowsAsStored,
                 bool keepPixels)
{
    Status status = CheckInputFile(path);
    if (!status.ok)
        return status;
    Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0)
        return Fail("cannot be opened: " + ErrnoText(errno), CODE_FILE_OPEN);
    unsigned char start[SIGNATURE_BYTES] = {};
    int64_t got = ReadAt(fd.get(), start, sizeof start, 0);
    if (got < 0)
        return Fail("cannot be read: " + ErrnoText(errno), CODE_FILE_READ);
    InputKind kind = SniffBytes(start, size_t(got));
    InputDescription found{kind, 0};
    switch (kind) {
    case InputKind::Png:
        status = OpenPngSource(fd.get(), threshold, source, keepPixels);
        break;
    case InputKind::Tiff:
        status = OpenTiffSource(fd.get(), path, threshold, source);
        break;
    case InputKind::Pbm:
        status = OpenPbmSource(fd.get(), source);
        break;
    default: {
        // The codec opens its files by name (the filter does, as a host
        // does): the name of this very descriptor, where the system has one.
        std::string same = access("/proc/self/fd", X_OK) == 0 ? DescriptorPath(fd.get()) : path;
        // What the header says beyond the bi-level codecs' description:
        // orientation, colour table, data types they do not read.
        codec::RasterInfo raster;
        const bool described = ReadRasterInfo(same, &raster).ok();
        const bool asStored = intergraphRowsAsStored || rowsAsStored;
        Orientation orientation = OrientationFromScanLineCode(raster.orientation);
        // Bottom-up pictures (code 6, as scanned maps are stored) come from
        // the core's codec a band at a time, not held whole (grey, colour and
        // deep ones always: only the codec layer reads them).
        const bool bottomUp = described && !asStored && !orientation.transposed && orientation.bottomUp &&
                              (&codec == &CoreIntergraphCodec() || !raster.bilevel());
        std::unique_ptr<RowSource> stored;
        if (bottomUp) {
            status = OpenRasterRows(same, raster, &stored, true);
            orientation.bottomUp = false;
            found = {InputKind::Intergraph, raster.pixelDataType == irast::DATA_TYPE_RUN_LENGTH
                                                ? FORMAT_CODE_RUN_LENGTH
                                                : FORMAT_CODE_GROUP4};
        } else if (described && !ReadByBilevelCodecs(raster)) {
            // Tiled bi-level files through the codec layer; other data types
            // are refused by name.
            status = OpenRasterRows(same, raster, &stored);
            found = {InputKind::Intergraph, raster.pixelDataType == irast::DATA_TYPE_RUN_LENGTH
                                                ? FORMAT_CODE_RUN_LENGTH
                                                : FORMAT_CODE_GROUP4};
        } else {
            IntergraphInfo info;
            Status query = codec.Describe(same, &info);
            if (!query.ok)
                return UnrecognisedInput(same, query);
            found = {InputKind::Intergraph, info.formatCode};
            status = codec.OpenSource(same, info, &stored);
        }
        if (!status.ok)
            break;
        // The matrix maps the stored pixels' corners: rows turned upright
        // take it turned with them (the wrappers below copy it).
        if (described && raster.matrixKind != irast::MatrixKind::None) {
            stored->info.hasMatrix = true;
            std::memcpy(stored->info.matrix, raster.matrix, sizeof raster.matrix);
            if (!asStored)
                UprightMatrix(OrientationFromScanLineCode(raster.orientation), raster.width, raster.height,
                              stored->info.matrix);
        }
        if (!described || DescribedByBilevelCodecs(raster)) {
            *source = std::move(stored);
            break;
        }
        if (raster.bilevel())
            stored = std::make_unique<TonedSource>(std::move(stored), codec::BilevelTonesOf(raster, threshold));
        if (!asStored)
            stored = std::make_unique<OrientedSource>(std::move(stored), orientation);
        *source = std::move(stored);
        break;
    }
    }
    // A PNG or TIFF that gives no place of its own may have a world file beside it.
    if (status.ok && (kind == InputKind::Png || kind == InputKind::Tiff))
        status = PlaceFromWorldFile(path, &(*source)->info);
    if (status.ok && description)
        *description = found;
    return status;
}
