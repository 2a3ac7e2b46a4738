#include "core/raster/uncompressed.h"

#include <bit>
#include <cstring>

#include "core/header.h"

namespace irast {

namespace {

// Samples from little-endian bytes to the machine's order: a copy where the
// machine is little-endian or the samples are bytes, each sample's bytes
// reversed otherwise.
void CopySamples(uint8_t* to, const uint8_t* from, size_t bytes, uint32_t sampleBytes)
{
    if (bytes == 0)
        return;  // the buffers of an empty row may be null, which memcpy may not be given
    if (std::endian::native == std::endian::little || sampleBytes == 1) {
        std::memcpy(to, from, bytes);
        return;
    }
    for (size_t at = 0; at < bytes; at += sampleBytes)
        for (uint32_t k = 0; k < sampleBytes; ++k)
            to[at + k] = from[at + sampleBytes - 1 - k];
}

}  // namespace

uint64_t UncompressedRowBytes(uint16_t dataType, uint32_t width)
{
    switch (dataType) {
    case DATA_TYPE_GREY8:
    case DATA_TYPE_GREY16:
    case DATA_TYPE_INT32:
    case DATA_TYPE_FLOAT32:
    case DATA_TYPE_FLOAT64:
    case DATA_TYPE_RGB:
        return uint64_t(width) * (DecodedBitsPerPixel(dataType) / 8);
    default:
        return 0;
    }
}

Status StartUncompressedDecoder(UncompressedDecoder* decoder, uint16_t dataType, uint32_t width,
                                size_t rowBufferBytes)
{
    decoder->width = width;
    decoder->position = 0;
    decoder->samplesPerPixel = dataType == DATA_TYPE_RGB ? 3 : 1;
    decoder->sampleBytes = DecodedBitsPerPixel(dataType) / 8 / decoder->samplesPerPixel;
    decoder->rowBytes = UncompressedRowBytes(dataType, width);
    if (UncompressedRowBytes(dataType, 1) == 0)
        return Status::UnknownDataType;
    return decoder->rowBytes <= rowBufferBytes ? Status::Ok : Status::RowTooNarrow;
}

Status DecodeUncompressedRow(UncompressedDecoder* decoder, const uint8_t* input, size_t length, size_t* used,
                             uint8_t* row)
{
    const uint64_t wanted = decoder->rowBytes - decoder->position;
    const uint64_t whole = length - length % decoder->sampleBytes;
    const uint64_t take = whole < wanted ? whole : wanted;
    CopySamples(row + decoder->position, input, size_t(take), decoder->sampleBytes);
    *used = size_t(take);
    if (take < wanted) {
        decoder->position += take;
        return Status::NeedInput;
    }
    decoder->position = 0;
    return Status::RowReady;
}

}  // namespace irast
