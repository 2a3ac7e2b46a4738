#include "cli/formats/intergraph_filter.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "cli/program/messages.h"
#include "cli/pipeline/status.h"
#include "filter/abi/host_records.h"
#include "filter/abi/kernel_services.h"
#include "filter/abi/record_fields.h"
#include "filter/abi/result_codes.h"
#include "host/kernel/bitmap.h"
#include "host/platform/load_services.h"
#include "host/platform/save_services.h"

// Both paths report the same codes.
static_assert(CODE_NO_MEMORY == ERR_NO_MEMORY && CODE_FILE_WRITE == ERR_FILE_WRITE &&
              CODE_FILE_READ == ERR_FILE_READ && CODE_NO_FILE_NAME == ERR_NO_FILE_NAME &&
              CODE_FILE_FORMAT == ERR_FILE_FORMAT && CODE_FILE_OPEN == ERR_FILE_OPEN &&
              CODE_FILE_CREATE == ERR_FILE_CREATE && CODE_BITS_PER_PIXEL == ERR_BITS_PER_PIXEL);
static_assert(FORMAT_CODE_RUN_LENGTH == FORMAT_RUN_LENGTH && FORMAT_CODE_GROUP4 == FORMAT_GROUP4);

namespace {
constexpr uint32_t INFO_REQUEST_SIZE = 0x0C;
// The compression name runs from its offset up to the next field the filter fills.
constexpr uint32_t COMPRESSION_NAME_UNITS = (FILE_INFO_FIELD_64 - FILE_INFO_COMPRESSION) / 2;
// Keeps a host bitmap well inside the address space of this 32-bit process.
constexpr uint64_t MAX_BITMAP_BYTES = uint64_t(1) << 30;

void AppendUtf8(std::string* text, uint32_t codePoint)
{
    if (codePoint < 0x80) {
        text->push_back(char(codePoint));
    } else if (codePoint < 0x800) {
        text->push_back(char(0xC0 | codePoint >> 6));
        text->push_back(char(0x80 | (codePoint & 0x3F)));
    } else if (codePoint < 0x10000) {
        text->push_back(char(0xE0 | codePoint >> 12));
        text->push_back(char(0x80 | (codePoint >> 6 & 0x3F)));
        text->push_back(char(0x80 | (codePoint & 0x3F)));
    } else {
        text->push_back(char(0xF0 | codePoint >> 18));
        text->push_back(char(0x80 | (codePoint >> 12 & 0x3F)));
        text->push_back(char(0x80 | (codePoint >> 6 & 0x3F)));
        text->push_back(char(0x80 | (codePoint & 0x3F)));
    }
}

// UTF-16LE up to its zero code unit (or the end of the field) as UTF-8.
std::string DecodeUtf16(const uint8_t* units, uint32_t count)
{
    std::string text;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t unit = ReadU16(units + 2 * i);
        if (unit == 0)
            break;
        if (unit >= 0xD800 && unit < 0xDC00 && i + 1 < count) {
            uint32_t low = ReadU16(units + 2 * (i + 1));
            if (low >= 0xDC00 && low < 0xE000) {
                AppendUtf8(&text, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
                ++i;
                continue;
            }
        }
        AppendUtf8(&text, unit >= 0xD800 && unit < 0xE000 ? 0xFFFD : unit);
    }
    return text;
}

// Row value that shows black in the loaded bitmap's palette.
uint8_t BlackValue(const HostBitmap* bitmap)
{
    const uint8_t* white = bitmap->palette[0];
    uint32_t luma0 = (299u * white[0] + 587u * white[1] + 114u * white[2]) / 1000;
    return luma0 < 128 ? 0 : 1;
}

// The sizes a host bitmap of this process can have.
Status CheckBitmapSize(int64_t width, int64_t height)
{
    Status status = CheckPictureSize(width, height);
    if (status.ok && uint64_t(RowBytes(uint32_t(width))) * uint64_t(height) > MAX_BITMAP_BYTES)
        status = Fail("picture too large (" + std::to_string(width) + " x " + std::to_string(height) + " pixels)",
                      CODE_NO_MEMORY);
    return status;
}

Status NewBitmap(uint32_t width, uint32_t height, HostBitmap** bitmap)
{
    *bitmap = hostCreateBitmap(int32_t(width), int32_t(height), 1);
    if (!*bitmap)
        return Fail("out of memory for a bitmap of " + std::to_string(width) + " x " + std::to_string(height) +
                        " pixels",
                    CODE_NO_MEMORY);
    return Ok();
}

// The rows of a bitmap that fltLoad filled.
class BitmapSource : public RowSource {
public:
    explicit BitmapSource(HostBitmap* bitmap) : bitmap_(bitmap), invert_(BlackValue(bitmap) == 0) {}
    ~BitmapSource() override { hostDestroyBitmap(bitmap_); }

    Status ReadRow(uint8_t* row) override
    {
        const uint8_t* stored = hostBitmapRow(bitmap_, int32_t(next_++));
        size_t bytes = RowBytes(info.width);
        for (size_t i = 0; i < bytes; ++i)
            row[i] = invert_ ? uint8_t(~stored[i]) : stored[i];
        ClearRowPadding(row, info.width);
        return Ok();
    }

private:
    HostBitmap* bitmap_;
    bool invert_;
    uint32_t next_ = 0;
};

// Gathers the rows in a bitmap of palette white (0), black (1) and hands it
// to fltSave. White is the start colour, so white pixels are stored as off
// runs and load back as 0.
class BitmapSink : public RowSink {
public:
    BitmapSink(const Filter& filter, HostBitmap* bitmap, const std::string& path, int32_t formatCode)
        : filter_(filter), bitmap_(bitmap), path_(path), formatCode_(formatCode)
    {
    }
    ~BitmapSink() override { hostDestroyBitmap(bitmap_); }

    Status WriteRow(uint8_t* row) override
    {
        size_t bytes = RowBytes(uint32_t(bitmap_->width));
        // An empty picture has no storage to copy into.
        if (bytes > 0)
            std::memcpy(hostBitmapRow(bitmap_, next_), row, bytes);
        ++next_;
        return Ok();
    }

    Status Finish() override
    {
        SaveRequestRecord request = hostMakeSaveRequest(path_.c_str(), bitmap_, formatCode_);
        int32_t result = filter_.save(request.bytes);
        if (result != RESULT_OK)
            return Fail(ResultText(result, Operation::Save, formatCode_ == FORMAT_GROUP4), result);
        return Ok();
    }

private:
    const Filter& filter_;
    HostBitmap* bitmap_;
    std::string path_;
    int32_t formatCode_;
    int32_t next_ = 0;
};

class FilterCodec : public IntergraphCodec {
public:
    explicit FilterCodec(const Filter& filter) : filter_(filter) {}

    Status Describe(const std::string& path, IntergraphInfo* info) const override
    {
        int32_t handle = kernelOpen(path.c_str(), ACCESS_READ_ONLY, PERMISSION_READABLE);
        if (handle == -1) {
            // The kernel gives no reason; the system does.
            int fd = ::open(path.c_str(), O_RDONLY);
            int error = errno;
            if (fd >= 0)
                ::close(fd);
            std::string reason = ResultText(ERR_FILE_OPEN, Operation::Info, false);
            return Fail(fd < 0 ? "cannot be opened: " + ErrnoText(error) : reason, ERR_FILE_OPEN);
        }
        alignas(4) uint8_t request[INFO_REQUEST_SIZE] = {};
        alignas(4) uint8_t record[FILE_INFO_SIZE] = {};
        WriteField(request, INFO_REQUEST_HANDLE, uint32_t(handle));
        WriteField(request, INFO_REQUEST_RECORD, PointerValue(record));
        int32_t result = filter_.info(request);
        kernelClose(handle);
        if (result != RESULT_OK)
            return Fail(ResultText(result, Operation::Info, false), result);

        info->formatCode = ReadSignedField(record, FILE_INFO_FORMAT);
        info->width = ReadField(record, FILE_INFO_WIDTH);
        info->height = ReadField(record, FILE_INFO_HEIGHT);
        info->bitsPerPixel = ReadSignedField(record, FILE_INFO_BITS_PER_PIXEL);
        info->imageSize = ReadField(record, FILE_INFO_IMAGE_SIZE);
        info->compression = DecodeUtf16(record + FILE_INFO_COMPRESSION, COMPRESSION_NAME_UNITS);
        info->resolutionDpi = ReadSignedField(record, FILE_INFO_RESOLUTION_78);
        // The record gives the resolution or the filter's default alike; the
        // header tells them apart.
        info->resolutionGiven = FileGivesResolution(path);
        // The filter gives 0 for pixels larger than an inch; irast says 1 dpi, as for its own reading.
        if (info->resolutionGiven && info->resolutionDpi == 0)
            info->resolutionDpi = 1;
        return Ok();
    }

    Status OpenSource(const std::string& path, const IntergraphInfo& info,
                      std::unique_ptr<RowSource>* source) const override
    {
        Status status = CheckBitmapSize(info.width, info.height);
        if (!status.ok)
            return status;
        HostBitmap* bitmap = nullptr;
        status = NewBitmap(uint32_t(info.width), uint32_t(info.height), &bitmap);
        if (!status.ok)
            return status;
        auto loaded = std::make_unique<BitmapSource>(bitmap);
        loaded->info.width = uint32_t(info.width);
        loaded->info.height = uint32_t(info.height);
        loaded->info.dpiX = loaded->info.dpiY = uint32_t(info.resolutionGiven && info.resolutionDpi > 0 ? info.resolutionDpi : 0);
        LoadRequestRecord request = hostMakeLoadRequest(path.c_str(), bitmap);
        int32_t result = filter_.load(request.bytes);
        if (result != RESULT_OK) {
            // The filter gives a code; where that code is the data's, the
            // core's codec tells where the data breaks, as irast's own load does.
            std::string damage = result == ERR_FILE_FORMAT ? IntergraphDamage(path) : "";
            if (!damage.empty())
                return Fail(damage, result);
            return Fail(ResultText(result, Operation::Load, info.formatCode == FORMAT_GROUP4), result);
        }
        *source = std::move(loaded);
        return Ok();
    }

    Status OpenSink(const PendingOutput& output, int32_t formatCode, const PictureInfo& picture,
                    std::unique_ptr<RowSink>* sink) const override
    {
        Status status = CheckBitmapSize(picture.width, picture.height);
        if (!status.ok)
            return status;
        HostBitmap* bitmap = nullptr;
        status = NewBitmap(picture.width, picture.height, &bitmap);
        if (!status.ok)
            return status;
        // fltSave opens the file by its name, as a host's save does.
        *sink = std::make_unique<BitmapSink>(filter_, bitmap, output.temporary, formatCode);
        return Ok();
    }

private:
    const Filter& filter_;
};
}  // namespace

std::unique_ptr<IntergraphCodec> MakeFilterCodec(const Filter& filter)
{
    return std::make_unique<FilterCodec>(filter);
}
