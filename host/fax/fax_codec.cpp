// Headerless Group 4 data on libtiff's T.6 codec. Decoding wraps the data as
// the one strip of an in-memory TIFF and reads it back row by row; encoding
// writes rows into an in-memory TIFF and takes its strip out.
#include "host/fax/fax_codec.h"

#include <cstring>
#include <new>

#include "filter/abi/result_codes.h"
#include "host/fax/group4_encoder.h"
#include "host/fax/memory_tiff.h"

namespace {

// Bits of the last byte of a row that lie inside the width.
uint8_t LastByteMask(int32_t width)
{
    int32_t used = width % 8;
    return used == 0 ? 0xFF : uint8_t(0xFF << (8 - used));
}

// A TIFF in `file` whose only strip is `data`, as it stands.
bool WrapStrip(MemoryTiff* file, const uint8_t* data, int32_t size, int32_t width, int32_t height)
{
    try {
        file->bytes.reserve(size_t(size) + 512);
    } catch (const std::bad_alloc&) {
        return false;
    }
    TiffCloser writer{OpenMemoryTiff(file, "w")};
    if (!writer.tiff || !SetGroup4Tags(writer.tiff, width, height))
        return false;
    // libtiff takes a non-const buffer but only copies from it.
    if (TIFFWriteRawStrip(writer.tiff, 0, const_cast<uint8_t*>(data), size) != size)
        return false;
    TIFFClose(writer.Release());
    return file->messages == 0;
}

// Decodes every row into `rows`. A message from libtiff is a failure even when
// libtiff goes on: it reports bad code words and premature ends of data that
// way and then fills the row as best it can.
int32_t ReadRows(TIFF* tiff, MemoryTiff* file, int32_t width, int32_t height, uint8_t* rows,
                 int32_t stride)
{
    int32_t rowBytes = PackedRowBytes(width);
    if (TIFFScanlineSize(tiff) != rowBytes)
        return ERR_FILE_FORMAT;
    uint8_t mask = LastByteMask(width);
    for (int32_t y = 0; y < height; ++y) {
        uint8_t* row = rows + size_t(y) * size_t(stride);
        if (TIFFReadScanline(tiff, row, uint32_t(y), 0) != 1 || file->messages != 0)
            return ERR_FILE_FORMAT;
        row[rowBytes - 1] &= mask;
        std::memset(row + rowBytes, 0, size_t(stride - rowBytes));
    }
    return RESULT_OK;
}

}  // namespace

int32_t faxDecodeGroup4(const uint8_t* data, int32_t size, int32_t width, int32_t height,
                        uint8_t* rows, int32_t stride)
{
    if (!data || size <= 0 || !rows || width <= 0 || height <= 0)
        return ERR_FILE_FORMAT;
    if (stride < PackedRowBytes(width) || uint64_t(stride) * uint64_t(height) > PTRDIFF_MAX)
        return ERR_FILE_FORMAT;
    MemoryTiff file;
    if (!WrapStrip(&file, data, size, width, height))
        return ERR_FILE_FORMAT;
    TiffCloser reader{OpenMemoryTiff(&file, "r")};
    if (!reader.tiff || file.messages != 0)
        return ERR_FILE_FORMAT;
    return ReadRows(reader.tiff, &file, width, height, rows, stride);
}

int32_t faxEncodeGroup4(const uint8_t* rows, int32_t width, int32_t height, int32_t stride,
                        std::vector<uint8_t>* out)
{
    if (!rows || !out || width <= 0 || height <= 0 || stride < PackedRowBytes(width) ||
        uint64_t(stride) * uint64_t(height) > PTRDIFF_MAX)
        return ERR_FILE_FORMAT;
    Group4Encoder encoder;
    int32_t result = BeginGroup4Encode(&encoder, width, height);
    for (int32_t y = 0; y < height && result == RESULT_OK; ++y) {
        std::memcpy(Group4EncoderRow(&encoder), rows + size_t(y) * size_t(stride),
                    size_t(PackedRowBytes(width)));
        result = EncodeGroup4Row(&encoder);
    }
    if (result != RESULT_OK)
        return result;
    return FinishGroup4Encode(&encoder, out);
}
