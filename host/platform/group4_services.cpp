// The host's Group 4 services of a load: the registration of the filter's raw
// information callback, and the decompress service that asks it for the
// image's layout and decodes the data into the target bitmap.
#include <cstdint>

#include "filter/abi/record_fields.h"
#include "filter/abi/result_codes.h"
#include "host/fax/fax_codec.h"
#include "host/kernel/service_support.h"
#include "host/platform/load_services.h"

namespace {

void SetWhiteBlackPalette(HostBitmap* bitmap)
{
    const uint8_t entries[2][4] = {{255, 255, 255, 0}, {0, 0, 0, 0}};
    for (int32_t i = 0; i < 2; ++i)
        for (int32_t c = 0; c < 4; ++c)
            bitmap->palette[i][c] = entries[i][c];
    bitmap->paletteCount = 2;
}

// Asks the registered callback for the layout of the raw data; 1 with the
// width and height, or a negative result.
int32_t AskLayout(HostBitmap* bitmap, int32_t* width, int32_t* height)
{
    if (!bitmap->rawInfoCallback)
        return ERR_FILE_FORMAT;
    alignas(4) uint8_t info[RAW_INFO_SIZE] = {};
    int32_t answer = bitmap->rawInfoCallback(0, info, bitmap->rawInfoValue);
    if (answer < 1)
        return answer < 0 ? answer : ERR_FILE_FORMAT;
    // This host decodes nothing but headerless bi-level Group 4 data.
    if (ReadSignedField(info, RAW_INFO_FORMAT) != FORMAT_RAW_GROUP4 ||
        ReadSignedField(info, RAW_INFO_BITS_PER_PIXEL) != 1)
        return ERR_FILE_FORMAT;
    *width = ReadSignedField(info, RAW_INFO_WIDTH);
    *height = ReadSignedField(info, RAW_INFO_HEIGHT);
    return *width < 0 || *height < 0 ? ERR_FILE_FORMAT : RESULT_OK;
}

// Sizes the bitmap as a 1-bit, top-down, white-black image of the layout.
int32_t PrepareTarget(HostBitmap* bitmap, int32_t width, int32_t height)
{
    int32_t keptBitsPerPixel = bitmap->bitsPerPixel;
    bitmap->bitsPerPixel = 1;
    if (hostResizeBitmap(bitmap, width, height) != 1) {
        bitmap->bitsPerPixel = keptBitsPerPixel;
        return ERR_NO_MEMORY;
    }
    bitmap->rowOrder = 1;
    SetWhiteBlackPalette(bitmap);
    return RESULT_OK;
}

int32_t Decompress(const void* data, HostBitmap* bitmap, uint32_t firstField, int32_t byteCount)
{
    if (!bitmap || bitmap->firstField != firstField || byteCount < 0 || (!data && byteCount > 0))
        return ERR_FILE_FORMAT;
    int32_t width = 0;
    int32_t height = 0;
    int32_t result = AskLayout(bitmap, &width, &height);
    if (result != RESULT_OK)
        return result;
    result = PrepareTarget(bitmap, width, height);
    if (result != RESULT_OK)
        return result;
    // An empty image needs no data; whatever the file holds is not looked at.
    if (width == 0 || height == 0)
        return RESULT_OK;
    return faxDecodeGroup4(static_cast<const uint8_t*>(data), byteCount, width, height,
                           bitmap->pixels, bitmap->bytesPerLine);
}

}  // namespace

extern "C" {

int32_t IRAST_CALL hostDecompress(const void* data, void* bitmap, uint32_t firstField, int32_t arg4,
                                  int32_t arg5, int32_t byteCount, int32_t arg7, int32_t arg8)
{
    ServiceFault fault = CheckServiceFault(SERVICE_DECOMPRESS, -1);
    int32_t result = fault.fail
                         ? fault.failResult
                         : Decompress(data, static_cast<HostBitmap*>(bitmap), firstField, byteCount);
    return LogServiceCall(SERVICE_DECOMPRESS,
                          {PointerValue(data), PointerValue(bitmap), firstField, uint32_t(arg4),
                           uint32_t(arg5), uint32_t(byteCount), uint32_t(arg7), uint32_t(arg8)},
                          result);
}

// The registration lives in the target bitmap, so that loads into different
// bitmaps, on whatever threads, each find their own callback.
int32_t IRAST_CALL hostRegisterRawInfo(RawInfoCallbackFn callback, void* bitmap)
{
    ServiceFault fault = CheckServiceFault(SERVICE_REGISTER, -1);
    int32_t result = fault.failResult;
    if (!fault.fail) {
        result = ERR_FILE_FORMAT;
        if (bitmap) {
            auto* target = static_cast<HostBitmap*>(bitmap);
            target->rawInfoCallback = callback;
            target->rawInfoValue = bitmap;
            result = RESULT_OK;
        }
    }
    return LogServiceCall(SERVICE_REGISTER,
                          {uint32_t(reinterpret_cast<uintptr_t>(callback)), PointerValue(bitmap)},
                          result);
}

}  // extern "C"
