// Group 4 encoding on libtiff: rows go into a one-strip in-memory TIFF and the
// strip's bytes are the headerless data.
#include "host/fax/group4_encoder.h"

#include <new>

#include "filter/abi/result_codes.h"

int32_t BeginGroup4Encode(Group4Encoder* encoder, int32_t width, int32_t height)
{
    if (width <= 0 || height <= 0)
        return ERR_FILE_FORMAT;
    encoder->width = width;
    encoder->height = height;
    encoder->rowsEncoded = 0;
    try {
        encoder->row.assign(size_t(PackedRowBytes(width)), 0);
    } catch (const std::bad_alloc&) {
        return ERR_NO_MEMORY;
    }
    encoder->writer.tiff = OpenMemoryTiff(&encoder->file, "w");
    if (!encoder->writer.tiff)
        return ERR_NO_MEMORY;
    if (!SetGroup4Tags(encoder->writer.tiff, width, height) || encoder->file.messages != 0)
        return ERR_FILE_FORMAT;
    return RESULT_OK;
}

uint8_t* Group4EncoderRow(Group4Encoder* encoder)
{
    return encoder->row.data();
}

int32_t EncodeGroup4Row(Group4Encoder* encoder)
{
    if (!encoder->writer.tiff || encoder->rowsEncoded >= encoder->height)
        return ERR_FILE_FORMAT;
    // Bits past the width are not pixels; the coder must never see them.
    int32_t used = encoder->width % 8;
    if (used != 0)
        encoder->row.back() &= uint8_t(0xFF << (8 - used));
    if (TIFFWriteScanline(encoder->writer.tiff, encoder->row.data(), uint32_t(encoder->rowsEncoded), 0) != 1 ||
        encoder->file.messages != 0)
        return ERR_FILE_WRITE;
    ++encoder->rowsEncoded;
    return RESULT_OK;
}

int32_t FinishGroup4Encode(Group4Encoder* encoder, std::vector<uint8_t>* out)
{
    TIFF* tiff = encoder->writer.tiff;
    if (!tiff || encoder->rowsEncoded != encoder->height)
        return ERR_FILE_FORMAT;
    // Flushing ends the T.6 data (end-of-block code, last byte) and places
    // the strip; the directory written on close does not move it.
    if (!TIFFFlushData(tiff) || encoder->file.messages != 0)
        return ERR_FILE_WRITE;
    uint64_t* offsets = nullptr;
    uint64_t* counts = nullptr;
    if (!TIFFGetField(tiff, TIFFTAG_STRIPOFFSETS, &offsets) ||
        !TIFFGetField(tiff, TIFFTAG_STRIPBYTECOUNTS, &counts) || !offsets || !counts)
        return ERR_FILE_FORMAT;
    const std::vector<uint8_t>& bytes = encoder->file.bytes;
    if (offsets[0] > bytes.size() || counts[0] > bytes.size() - offsets[0])
        return ERR_FILE_FORMAT;
    try {
        out->assign(bytes.begin() + ptrdiff_t(offsets[0]), bytes.begin() + ptrdiff_t(offsets[0] + counts[0]));
    } catch (const std::bad_alloc&) {
        return ERR_NO_MEMORY;
    }
    return RESULT_OK;
}
