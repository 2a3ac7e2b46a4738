// The fax codec stand-in on Windows: the Group 4 writer (ordinal 201) as a
// test double. libtiff is not part of the cross build, so instead of encoding,
// the writer takes the picture of the source bitmap (the pixel value whose
// palette colour is light is white, the other black), looks up the Group 4
// data that the Linux build's writer made for that same picture
// (win/reference_store.h) and writes those bytes through the kernel's write
// service on the handle it is given. A picture without a reference fails.
#include <cstdint>
#include <vector>

#include "filter/abi/kernel_services.h"
#include "filter/abi/result_codes.h"
#include "host/kernel/bitmap.h"
#include "win/reference_store.h"

namespace {

// A one-bit pixel is black when its palette colour is dark (mean of red, green
// and blue below 127), an eight-bit pixel when its grey level is below 128: the
// rules of the Linux writer, so that both builds see the same picture.
int32_t PaletteMean(const HostBitmap* bitmap, int32_t value)
{
    const uint8_t* entry = bitmap->palette[value];
    return (int32_t(entry[0]) + entry[1] + entry[2]) / 3;
}

bool IsBlack(const HostBitmap* bitmap, int32_t value)
{
    if (bitmap->bitsPerPixel == 1)
        return bitmap->paletteCount >= 2 ? PaletteMean(bitmap, value) < 127 : value == 1;
    int32_t grey = value < bitmap->paletteCount ? PaletteMean(bitmap, value) : value;
    return grey < 128;
}

// The bitmap as a picture, 1 = black, in row-order terms. False for a layout
// the writer does not handle.
bool BitmapPicture(HostBitmap* bitmap, Picture* picture)
{
    if (!bitmap || bitmap->width <= 0 || bitmap->height <= 0)
        return false;
    if (bitmap->bitsPerPixel != 1 && bitmap->bitsPerPixel != 8)
        return false;
    picture->width = bitmap->width;
    picture->height = bitmap->height;
    int32_t rowBytes = PictureRowBytes(bitmap->width);
    picture->rows.assign(size_t(rowBytes) * size_t(bitmap->height), 0);
    for (int32_t y = 0; y < bitmap->height; ++y) {
        const uint8_t* row = hostBitmapRow(bitmap, y);
        if (!row)
            return false;
        uint8_t* to = picture->rows.data() + size_t(y) * size_t(rowBytes);
        for (int32_t x = 0; x < bitmap->width; ++x) {
            int32_t value = bitmap->bitsPerPixel == 1 ? (row[x / 8] >> (7 - x % 8)) & 1 : row[x];
            if (IsBlack(bitmap, value))
                to[x / 8] |= uint8_t(0x80 >> (x % 8));
        }
    }
    return true;
}

}  // namespace

extern "C" int32_t IRAST_CALL faxWriteGroup4(void* request, int32_t handle, void* bitmap,
                                             int32_t bitsPerPixel, int32_t rawFormat,
                                             uint32_t option1, uint32_t option2, uint32_t option3,
                                             int32_t arg9, int32_t arg10, int32_t arg11,
                                             int32_t arg12)  // 201
{
    (void)request;
    (void)bitsPerPixel;
    (void)option1;
    (void)option2;
    (void)option3;
    (void)arg9;
    (void)arg10;
    (void)arg11;
    (void)arg12;
    if (rawFormat != FORMAT_RAW_GROUP4)
        return ERR_FILE_FORMAT;
    Picture picture;
    if (!BitmapPicture(static_cast<HostBitmap*>(bitmap), &picture))
        return ERR_FILE_FORMAT;
    std::vector<uint8_t> data;
    if (!ReadFileBytes(PictureReferencePath(ReferenceDirectory(), picture), &data) || data.empty())
        return ERR_FILE_FORMAT;
    int32_t size = int32_t(data.size());
    if (kernelWrite(handle, data.data(), size) != size)
        return ERR_FILE_WRITE;
    return RESULT_OK;
}
