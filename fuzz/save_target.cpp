// fltSave of a bitmap the fuzzer makes (size, pixels, row order, palette, bits
// per pixel of the request, format code), now and then with a host service
// that fails, and then a load of what was written. A save without a fault must
// succeed for every bitmap the host can hand over and load back to the bits the
// source shows: dark pixels 1, light pixels 0 (a run-length file keeps the
// pixels of the start colour as 0, the others as 1). The source's pixels never
// change, each preparation is cleaned up exactly once, and nothing stays open
// or allocated.
#include <cstdint>
#include <cstring>
#include <vector>

#include "filter/abi/host_records.h"
#include "filter/abi/kernel_services.h"
#include "filter/abi/record_fields.h"
#include "filter/abi/result_codes.h"
#include "filter/format/header.h"
#include "filter/load/decoder.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/input_layout.h"
#include "host/kernel/bitmap.h"
#include "host/platform/load_services.h"
#include "host/platform/save_services.h"

extern "C" int32_t IRAST_CALL fltSave(void* request);
extern "C" int32_t IRAST_CALL fltLoad(void* request);
extern "C" int32_t IRAST_CALL fltInfo(void* request);

namespace save_fuzz {

// SAVE_CLEANUP and CLOSE stay out: a cleanup or close that is told to fail
// still has to release, and the stand-in's failing cleanup does not.
constexpr int32_t SAVE_SERVICES[] = {ORDINAL_SET_ROW_ORDER, SERVICE_SAVE_PREPARE, ORDINAL_OPEN,
                                     ORDINAL_ALLOC,         ORDINAL_WRITE,        SERVICE_SAVE_ROW,
                                     ORDINAL_FAX_WRITE_GROUP4};

struct Choice {
    int32_t format;
    int32_t bitsPerPixel;
    int32_t width;
    int32_t height;
    bool grey;
    bool bottomUp;
    SavePalette palette;
    PlannedFault fault;
    const uint8_t* pixels;
    size_t pixelBytes;
};

Choice Decode(const uint8_t* data, size_t size)
{
    InputReader in{data, size, 0};
    Choice c;
    c.format = SAVE_FORMATS[in.Byte() % (sizeof SAVE_FORMATS / sizeof SAVE_FORMATS[0])];
    c.bitsPerPixel = SAVE_BITS_PER_PIXEL[in.Byte() % (sizeof SAVE_BITS_PER_PIXEL / sizeof SAVE_BITS_PER_PIXEL[0])];
    c.width = in.U16();
    c.height = in.U16();
    uint8_t source = in.Byte();
    if (source & SAVE_SOURCE_WIDE) {
        c.width += WIDE_WIDTH_BASE;
        c.height &= WIDE_HEIGHT_MASK;
    } else {
        c.width &= SAVE_WIDTH_MASK;
        c.height &= SAVE_HEIGHT_MASK;
    }
    c.grey = (source & SAVE_SOURCE_GREY) && !(source & SAVE_SOURCE_WIDE);
    c.bottomUp = source & SAVE_SOURCE_BOTTOM_UP;
    c.palette = SAVE_PALETTES[in.Byte() % (sizeof SAVE_PALETTES / sizeof SAVE_PALETTES[0])];
    uint8_t which = in.Byte(), nth = in.Byte(), how = in.Byte();
    c.fault = ChooseFault(which, nth, how, SAVE_SERVICES, sizeof SAVE_SERVICES / sizeof SAVE_SERVICES[0]);
    c.pixels = in.Rest();
    c.pixelBytes = in.RestSize();
    return c;
}

int32_t Mean(const uint8_t* colour)
{
    return (int32_t(colour[0]) + colour[1] + colour[2]) / 3;
}

// The bits a load of the saved file gives, top row first, rows of
// hostBytesPerLine bytes with 0 past the width.
std::vector<uint8_t> ExpectedBits(HostBitmap* source, bool runLength)
{
    const int32_t width = source->width;
    const int32_t stride = hostBytesPerLine(width, 1);
    std::vector<uint8_t> bits(size_t(stride) * size_t(source->height), 0);
    // Which pixel values load as 1: a grey level below 128 is black; a 1-bit
    // pixel is black when its colour is dark, except that a run-length file
    // stores the start colour's pixels as 0 and all others as 1.
    const int32_t start = Mean(source->palette[0]) < 127 ? 1 : 0;
    const bool on0 = runLength ? start != 0 : Mean(source->palette[0]) < 127;
    const bool on1 = runLength ? start != 1 : Mean(source->palette[1]) < 127;
    const int32_t rowBytes = (width + 7) / 8;
    const uint8_t lastMask = width % 8 == 0 ? 0xFF : uint8_t(0xFF << (8 - width % 8));
    for (int32_t y = 0; y < source->height; ++y) {
        const uint8_t* row = hostBitmapRow(source, y);
        uint8_t* out = bits.data() + size_t(y) * size_t(stride);
        if (source->bitsPerPixel == 8) {
            for (int32_t x = 0; x < width; ++x)
                if (row[x] < 128)
                    out[x / 8] |= uint8_t(0x80 >> (x % 8));
            continue;
        }
        for (int32_t i = 0; i < rowBytes; ++i)
            out[i] = uint8_t((on1 ? row[i] : 0) | (on0 ? ~row[i] : 0));
        if (rowBytes > 0)
            out[rowBytes - 1] &= lastMask;
    }
    return bits;
}

// Every pixel of the source in row-order terms, to see that the save changed none.
std::vector<uint8_t> PixelsTopDown(HostBitmap* bitmap)
{
    std::vector<uint8_t> pixels;
    for (int32_t y = 0; y < bitmap->height; ++y) {
        const uint8_t* row = hostBitmapRow(bitmap, y);
        pixels.insert(pixels.end(), row, row + bitmap->bytesPerLine);
    }
    return pixels;
}

HostBitmap* MakeSource(const Choice& c)
{
    HostBitmap* source = hostCreateBitmap(c.width, c.height, c.grey ? 8 : 1);
    if (!source)
        return nullptr;
    size_t bytes = size_t(source->bytesPerLine) * size_t(source->height);
    for (size_t i = 0; i < bytes && c.pixelBytes > 0; ++i)
        source->pixels[i] = c.pixels[i % c.pixelBytes];
    if (!c.grey)
        for (int e = 0; e < 2; ++e)
            std::memcpy(source->palette[e], c.palette.entries[e], 3);
    if (c.bottomUp)
        source->rowOrder = 2;
    return source;
}

struct Collected {
    HostBitmap* target;
    std::vector<uint8_t> bits;
    bool misdelivered;
};

int32_t IRAST_CALL CollectRow(uint32_t userValue, void* bitmap, const uint8_t* row, int32_t,
                              int32_t rowIndex, int32_t, uint32_t)
{
    Collected* collected = reinterpret_cast<Collected*>(uintptr_t(userValue));
    HostBitmap* target = collected->target;
    if (bitmap != target || rowIndex < 0 || rowIndex >= target->height) {
        collected->misdelivered = true;
        return 0;
    }
    if (target->bytesPerLine > 0)
        std::memcpy(collected->bits.data() + size_t(rowIndex) * size_t(target->bytesPerLine), row,
                    size_t(target->bytesPerLine));
    return 1;
}

// Loads the saved file back into a bitmap of the source's size.
const char* LoadBack(const MemoryFile& file, const Choice& c, const std::vector<uint8_t>& expected,
                     bool runLength)
{
    HostBitmap* target = hostCreateBitmap(c.width, c.height, 1);
    if (!target)
        return nullptr;
    Collected collected{target, std::vector<uint8_t>(expected.size(), 0), false};
    LoadRequestRecord request = hostMakeLoadRequest(file.path(), target, CollectRow,
                                                    uint32_t(uintptr_t(&collected)));
    int32_t result = fltLoad(request.bytes);
    bool sized = target->width == c.width && target->height == c.height;
    hostDestroyBitmap(target);
    if (result != RESULT_OK)
        return runLength ? "a saved run-length file does not load back"
                         : "a saved Group 4 file does not load back";
    if (collected.misdelivered || !sized)
        return "loading a saved file delivered rows outside the bitmap";
    if (collected.bits != expected)
        return runLength ? "a saved run-length file loads back to other bits"
                         : "a saved Group 4 file loads back to other bits";
    return nullptr;
}

// The header of the saved file describes the source.
const char* CheckDescription(const MemoryFile& file, const Choice& c, bool runLength)
{
    int32_t handle = kernelOpen(file.path(), ACCESS_READ_ONLY, PERMISSION_READABLE);
    if (handle == -1)
        return "the saved file cannot be opened";
    uint8_t info[FILE_INFO_SIZE] = {};
    uint8_t request[16] = {};
    WriteField(request, INFO_REQUEST_HANDLE, uint32_t(handle));
    WriteField(request, INFO_REQUEST_RECORD, PointerValue(info));
    int32_t result = fltInfo(request);
    kernelClose(handle);
    if (result != RESULT_OK)
        return "the saved file's header is refused by fltInfo";
    if (ReadSignedField(info, FILE_INFO_FORMAT) != (runLength ? FORMAT_RUN_LENGTH : FORMAT_GROUP4) ||
        ReadSignedField(info, FILE_INFO_WIDTH) != c.width ||
        ReadSignedField(info, FILE_INFO_HEIGHT) != c.height)
        return "the saved file's header does not describe the source";
    return nullptr;
}

// A failed call the save cannot succeed past.
bool FaultForbidsSuccess(const PlannedFault& fault)
{
    const FaultRule& rule = fault.rule;
    int32_t value = rule.hasValue ? rule.value : -1;
    switch (rule.service) {
    case ORDINAL_OPEN:
    case ORDINAL_ALLOC:
    case ORDINAL_WRITE:
        return true;  // a short write is a failed write
    case SERVICE_SAVE_PREPARE:
    case SERVICE_SAVE_ROW:
    case ORDINAL_FAX_WRITE_GROUP4:
        return value < 1;
    default:
        return false;
    }
}

const char* Run(const Choice& c, MemoryFile* file)
{
    HostBitmap* source = MakeSource(c);
    if (!source)
        return nullptr;
    const bool runLength = c.format == FORMAT_RUN_LENGTH;
    const std::vector<uint8_t> before = PixelsTopDown(source);
    const std::vector<uint8_t> expected = ExpectedBits(source, runLength);

    SaveRequestRecord request = hostMakeSaveRequest(file->path(), source, c.format, c.bitsPerPixel,
                                                    0x11111111, 0x22222222, 0x33333333);
    if (c.fault.active)
        hostSetFaultPlan({c.fault.rule});
    else
        hostClearFaultPlan();
    int32_t result = fltSave(request.bytes);
    bool faulted = FaultFired(c.fault);
    int32_t prepares = hostCallCount(SERVICE_SAVE_PREPARE);
    int32_t cleanups = hostCallCount(SERVICE_SAVE_CLEANUP);
    int32_t opens = hostCallCount(ORDINAL_OPEN);
    int32_t rowOrderCalls = hostCallCount(ORDINAL_SET_ROW_ORDER);
    hostClearFaultPlan();

    bool unchanged = source->rowOrder == 1 && PixelsTopDown(source) == before;
    if (faulted && c.fault.rule.service == ORDINAL_SET_ROW_ORDER)
        unchanged = true;  // the conversion itself was refused; nothing to compare
    hostDestroyBitmap(source);

    if (result == DECODE_MORE_DATA || result == HEADER_KIND_GROUP4)
        return "an internal answer reached the host";
    if (!unchanged)
        return "the save changed the source's pixels or left it in another row order";
    if (rowOrderCalls != (c.bottomUp ? 1 : 0))
        return "the row-order service was not called exactly when the source was bottom-up";
    if (prepares != cleanups)
        return "the save preparation was not cleaned up exactly once";
    if (c.bitsPerPixel > 1) {
        if (result != ERR_BITS_PER_PIXEL)
            return "a save asking for more than 1 bit per pixel was not refused";
        if (prepares != 0 || opens != 0)
            return "a refused bits per pixel still prepared or opened";
        return nullptr;
    }
    if (faulted) {
        if (result == RESULT_OK && FaultForbidsSuccess(c.fault))
            return "a save reported success although a host call it needed failed";
        return nullptr;
    }
    if (result != RESULT_OK)
        return "a save of a valid bitmap on a sound host failed";
    if (const char* broken = CheckDescription(*file, c, runLength))
        return broken;
    // Images without pixels too: every row of a run-length file is then one
    // empty run, and a Group 4 file holds the end-of-facsimile block alone.
    return LoadBack(*file, c, expected, runLength);
}

}  // namespace save_fuzz

const char* FuzzSaveTarget(const uint8_t* data, size_t size)
{
    MemoryFile file;
    if (!file.ok())
        return nullptr;
    const char* broken = save_fuzz::Run(save_fuzz::Decode(data, size), &file);
    if (broken)
        return broken;
    return CheckNothingHeld();
}
