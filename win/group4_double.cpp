// The Group 4 codec of the Windows test host, as a test double: libtiff is not
// part of the cross build. Decoding finds the picture that the Linux build's
// decoder made of the same data bytes, encoding the data its encoder made of
// the same picture (win/reference_store.h). Data or a picture without a
// reference is refused as corrupt, as the real codec refuses data it cannot
// decode. The host platform's decompress service calls these unchanged.
#include <cstring>

#include "filter/abi/result_codes.h"
#include "host/fax/fax_codec.h"
#include "win/reference_store.h"

int32_t faxDecodeGroup4(const uint8_t* data, int32_t size, int32_t width, int32_t height,
                        uint8_t* rows, int32_t stride)
{
    if (!data || size <= 0 || !rows || width <= 0 || height <= 0 || stride < PictureRowBytes(width))
        return ERR_FILE_FORMAT;
    Picture picture;
    if (!ReadPbm(DataReferencePath(ReferenceDirectory(), data, size_t(size)), &picture))
        return ERR_FILE_FORMAT;
    if (picture.width != width || picture.height != height)
        return ERR_FILE_FORMAT;
    int32_t rowBytes = PictureRowBytes(width);
    for (int32_t y = 0; y < height; ++y) {
        uint8_t* to = rows + size_t(y) * size_t(stride);
        std::memcpy(to, picture.rows.data() + size_t(y) * size_t(rowBytes), size_t(rowBytes));
        std::memset(to + rowBytes, 0, size_t(stride - rowBytes));
    }
    return RESULT_OK;
}

int32_t faxEncodeGroup4(const uint8_t* rows, int32_t width, int32_t height, int32_t stride,
                        std::vector<uint8_t>* out)
{
    if (!rows || !out || width <= 0 || height <= 0 || stride < PictureRowBytes(width))
        return ERR_FILE_FORMAT;
    Picture picture = MakePicture(rows, width, height, stride);
    if (!ReadFileBytes(PictureReferencePath(ReferenceDirectory(), picture), out) || out->empty())
        return ERR_FILE_FORMAT;
    return RESULT_OK;
}
