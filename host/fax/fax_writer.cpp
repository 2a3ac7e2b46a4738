// The fax codec library's Group 4 writer: encodes a bitmap as headerless
// Group 4 data and writes it through a kernel file handle.
#include <cstdint>
#include <cstring>
#include <vector>

#include "filter/abi/kernel_services.h"
#include "filter/abi/record_fields.h"
#include "filter/abi/result_codes.h"
#include "host/fax/group4_encoder.h"
#include "host/kernel/bitmap.h"
#include "host/kernel/service_support.h"

namespace {

// Which source pixel values are black. One-bit sources go by their palette: a
// light colour (mean of red, green and blue of 127 or more, the rule the save
// uses for its start colour) is white. Eight-bit sources are grey levels,
// through the palette when they have one: below 128 is black.
struct BlackValues {
    bool black[256];
};

int32_t PaletteMean(const HostBitmap* bitmap, int32_t value)
{
    const uint8_t* entry = bitmap->palette[value];
    return (int32_t(entry[0]) + entry[1] + entry[2]) / 3;
}

BlackValues BlackValuesOf(const HostBitmap* bitmap)
{
    BlackValues values{};
    if (bitmap->bitsPerPixel == 1) {
        // A bitmap without a full palette shows 0 white and 1 black.
        bool paletted = bitmap->paletteCount >= 2;
        values.black[0] = paletted ? PaletteMean(bitmap, 0) < 127 : false;
        values.black[1] = paletted ? PaletteMean(bitmap, 1) < 127 : true;
        return values;
    }
    for (int32_t value = 0; value < 256; ++value) {
        int32_t grey = value < bitmap->paletteCount ? PaletteMean(bitmap, value) : value;
        values.black[value] = grey < 128;
    }
    return values;
}

// One source row as packed bits, 1 = black, leftmost pixel in the top bit.
void ConvertRow(const HostBitmap* bitmap, const BlackValues& values, const uint8_t* source,
                uint8_t* packed)
{
    int32_t bytes = PackedRowBytes(bitmap->width);
    if (bitmap->bitsPerPixel == 1) {
        // Only four mappings exist; each is a whole-byte operation.
        if (values.black[0] == values.black[1])
            std::memset(packed, values.black[0] ? 0xFF : 0x00, size_t(bytes));
        else if (values.black[1])
            std::memcpy(packed, source, size_t(bytes));
        else
            for (int32_t i = 0; i < bytes; ++i)
                packed[i] = uint8_t(~source[i]);
        return;
    }
    std::memset(packed, 0, size_t(bytes));
    for (int32_t x = 0; x < bitmap->width; ++x) {
        if (values.black[source[x]])
            packed[x >> 3] |= uint8_t(0x80 >> (x & 7));
    }
}

bool Writable(const HostBitmap* bitmap)
{
    if (!bitmap || (bitmap->bitsPerPixel != 1 && bitmap->bitsPerPixel != 8))
        return false;
    if (bitmap->width < 0 || bitmap->height < 0)
        return false;
    int32_t needed = hostBytesPerLine(bitmap->width, bitmap->bitsPerPixel);
    return needed >= 0 && bitmap->bytesPerLine >= needed;
}

int32_t Encode(HostBitmap* bitmap, std::vector<uint8_t>* data)
{
    Group4Encoder encoder;
    int32_t result = BeginGroup4Encode(&encoder, bitmap->width, bitmap->height);
    BlackValues values = BlackValuesOf(bitmap);
    for (int32_t y = 0; y < bitmap->height && result == RESULT_OK; ++y) {
        const uint8_t* source = hostBitmapRow(bitmap, y);
        if (!source)
            return ERR_FILE_FORMAT;
        ConvertRow(bitmap, values, source, Group4EncoderRow(&encoder));
        result = EncodeGroup4Row(&encoder);
    }
    if (result != RESULT_OK)
        return result;
    return FinishGroup4Encode(&encoder, data);
}

int32_t WriteGroup4(int32_t handle, HostBitmap* bitmap, int32_t rawFormat)
{
    if (rawFormat != FORMAT_RAW_GROUP4 || !Writable(bitmap))
        return ERR_FILE_FORMAT;
    // An empty image has no rows to code, but its data area still holds the
    // end-of-facsimile block (two EOL codes, least-significant bit first), so
    // that the file is a complete Group 4 stream that loads back as empty.
    std::vector<uint8_t> data;
    if (bitmap->width == 0 || bitmap->height == 0) {
        data = {0x00, 0x08, 0x80};
    } else {
        int32_t result = Encode(bitmap, &data);
        if (result != RESULT_OK)
            return result;
    }
    if (data.size() > size_t(INT32_MAX))
        return ERR_FILE_WRITE;
    int32_t count = int32_t(data.size());
    return kernelWrite(handle, data.data(), count) == count ? RESULT_OK : ERR_FILE_WRITE;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int32_t IRAST_CALL
faxWriteGroup4(void* request, int32_t handle, void* bitmap, int32_t bitsPerPixel, int32_t rawFormat,
               uint32_t option1, uint32_t option2, uint32_t option3, int32_t arg9, int32_t arg10,
               int32_t arg11, int32_t arg12)  // 201
{
    ServiceFault fault = CheckServiceFault(ORDINAL_FAX_WRITE_GROUP4, -1);
    int32_t result = fault.fail ? fault.failResult
                                : WriteGroup4(handle, static_cast<HostBitmap*>(bitmap), rawFormat);
    return LogServiceCall(ORDINAL_FAX_WRITE_GROUP4,
                          {PointerValue(request), uint32_t(handle), PointerValue(bitmap),
                           uint32_t(bitsPerPixel), uint32_t(rawFormat), option1, option2, option3,
                           uint32_t(arg9), uint32_t(arg10), uint32_t(arg11), uint32_t(arg12)},
                          result);
}
