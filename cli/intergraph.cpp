/*
 * Plays the imaging host for a filter library: it fills request records, calls the filter's info,
 * load or save, and turns the result code into a Status. QueryIntergraph comes first, because
 * LoadIntergraph takes the size, format and resolution from the IntergraphInfo it fills. Pixels
 * pass through a HostBitmap that lives for one load or save, and are copied row by row from or to
 * a BilevelImage.
 */
#include "cli/intergraph.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "cli/messages.h"
#include "filter/host_records.h"
#include "filter/kernel_services.h"
#include "filter/record_fields.h"
#include "filter/result_codes.h"
#include "host/kernel/bitmap.h"
#include "host/platform/load_services.h"
#include "host/platform/save_services.h"

namespace {
constexpr int32_t OPEN_READ_ONLY = 0;
constexpr int32_t PERMISSION_READABLE = 0x100;
constexpr uint32_t INFO_REQUEST_SIZE = 0x0C;
// The compression name runs from its offset up to the next field the filter fills.
constexpr uint32_t COMPRESSION_NAME_UNITS = (FILE_INFO_FIELD_64 - FILE_INFO_COMPRESSION) / 2;

// The lead byte tells the length of the sequence and each later byte carries six bits. For example
// 0xE9 takes the second branch: 0xC0 | 3 and 0x80 | 0x29 give C3 A9.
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
        // A high surrogate joins the low one after it: D83D DE00 gives 0x10000 + 0xF400 + 0x200 =
        // 0x1F600. The test of i + 1 keeps the look ahead inside the field.
        if (unit >= 0xD800 && unit < 0xDC00 && i + 1 < count) {
            uint32_t low = ReadU16(units + 2 * (i + 1));
            if (low >= 0xDC00 && low < 0xE000) {
                AppendUtf8(&text, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
                ++i;
                continue;
            }
        }
        // A surrogate without its partner has no UTF-8 form and becomes U+FFFD. Only that one unit
        // is used up, so the next is decoded in its own right.
        AppendUtf8(&text, unit >= 0xD800 && unit < 0xE000 ? 0xFFFD : unit);
    }
    return text;
}

// Row value that shows black in the loaded bitmap's palette.
uint8_t BlackValue(const HostBitmap* bitmap)
{
    // Only palette entry 0 is examined, and entry 1 is taken as its opposite. The weights add up
    // to 1000, so the luma stays within 0 to 255: a white entry gives 255 and the answer 1, a
    // black entry gives 0 and the answer 0.
    const uint8_t* white = bitmap->palette[0];
    uint32_t luma0 = (299u * white[0] + 587u * white[1] + 114u * white[2]) / 1000;
    return luma0 < 128 ? 0 : 1;
}
}  // namespace

const char* IntergraphFormatName(int32_t formatCode)
{
    return formatCode == FORMAT_RUN_LENGTH ? "run-length" : "group4";
}

Status QueryIntergraph(const Filter& filter, const std::string& path, IntergraphInfo* info)
{
    int32_t handle = kernelOpen(path.c_str(), OPEN_READ_ONLY, PERMISSION_READABLE);
    if (handle == -1) {
        // The kernel gives no reason; the system does.
        int fd = ::open(path.c_str(), O_RDONLY);
        // Saved before close, which may change errno. The value counts only when this second open
        // failed too; otherwise the general text for the code is used.
        int error = errno;
        if (fd >= 0)
            ::close(fd);
        std::string reason = FilterResultText(ERR_FILE_OPEN, FilterCall::Info, false);
        return Fail(fd < 0 ? "cannot be opened: " + ErrnoText(error) : reason, ERR_FILE_OPEN);
    }

    alignas(4) uint8_t request[INFO_REQUEST_SIZE] = {};
    alignas(4) uint8_t record[FILE_INFO_SIZE] = {};
    WriteField(request, INFO_REQUEST_HANDLE, uint32_t(handle));
    // The filter writes its answer through this address, so `record` has to outlive the call.
    WriteField(request, INFO_REQUEST_RECORD, PointerValue(record));
    int32_t result = filter.info(request);
    // Closed before the result is looked at, so that a failed query does not leave the handle
    // open.
    kernelClose(handle);
    if (result != RESULT_OK)
        return Fail(FilterResultText(result, FilterCall::Info, false), result);

    info->formatCode = ReadSignedField(record, FILE_INFO_FORMAT);
    info->width = ReadField(record, FILE_INFO_WIDTH);
    info->height = ReadField(record, FILE_INFO_HEIGHT);
    info->bitsPerPixel = ReadSignedField(record, FILE_INFO_BITS_PER_PIXEL);
    info->imageSize = ReadField(record, FILE_INFO_IMAGE_SIZE);
    info->compression = DecodeUtf16(record + FILE_INFO_COMPRESSION, COMPRESSION_NAME_UNITS);
    info->resolutionDpi = ReadSignedField(record, FILE_INFO_RESOLUTION_78);
    return Ok();
}

// The image is resized before the filter runs, so a failed load can leave it with the new size but
// not the picture. Callers must not use it unless the status is ok.
Status LoadIntergraph(const Filter& filter, const std::string& path, const IntergraphInfo& info,
                      BilevelImage* image)
{
    Status sized = ResizeBilevel(image, info.width, info.height);
    if (!sized.ok)
        return sized;
    HostBitmap* bitmap = hostCreateBitmap(image->width, image->height, 1);
    if (!bitmap)
        return Fail("out of memory for a bitmap of " + std::to_string(image->width) + " x " +
                        std::to_string(image->height) + " pixels",
                    ERR_NO_MEMORY);
    LoadRequestRecord request = hostMakeLoadRequest(path.c_str(), bitmap);
    int32_t result = filter.load(request.bytes);
    if (result != RESULT_OK) {
        hostDestroyBitmap(bitmap);
        return Fail(FilterResultText(result, FilterCall::Load, info.formatCode == FORMAT_GROUP4), result);
    }
    // The image holds black as 1. When the palette shows black for 0, every byte is inverted, so
    // 0x0F becomes 0xF0.
    bool invert = BlackValue(bitmap) == 0;
    for (int32_t y = 0; y < image->height; ++y) {
        // The copy takes image->stride bytes of each row, so a bitmap row must hold at least that
        // many.
        const uint8_t* source = hostBitmapRow(bitmap, y);
        uint8_t* target = BilevelRow(image, y);
        for (uint32_t i = 0; i < image->stride; ++i)
            target[i] = invert ? uint8_t(~source[i]) : source[i];
    }
    hostDestroyBitmap(bitmap);
    // Inverting also flips the unused bits after the last pixel of a row, so the padding has to be
    // cleared after the copy.
    ClearPadding(image);
    image->dpi = info.resolutionDpi;
    return Ok();
}

Status SaveIntergraph(const Filter& filter, const BilevelImage& image, const std::string& path,
                      int32_t formatCode)
{
    // Palette white (0), black (1): white is the start colour, so white pixels
    // are stored as off runs and load back as 0.
    HostBitmap* bitmap = hostCreateBitmap(image.width, image.height, 1);
    if (!bitmap)
        return Fail("out of memory for a bitmap of " + std::to_string(image.width) + " x " +
                        std::to_string(image.height) + " pixels",
                    ERR_NO_MEMORY);
    // An empty picture has no storage to copy into.
    for (int32_t y = 0; y < image.height && image.stride > 0; ++y)
        std::memcpy(hostBitmapRow(bitmap, y), BilevelRow(&image, y), image.stride);
    SaveRequestRecord request = hostMakeSaveRequest(path.c_str(), bitmap, formatCode);
    int32_t result = filter.save(request.bytes);
    // The filter reads the bitmap during save, so it is released only now, and before the result
    // is tested, so that both outcomes free it.
    hostDestroyBitmap(bitmap);
    if (result != RESULT_OK)
        return Fail(FilterResultText(result, FilterCall::Save, formatCode == FORMAT_GROUP4), result);
    return Ok();
}
