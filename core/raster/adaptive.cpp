#include "core/raster/adaptive.h"

#include "core/header.h"

namespace irast {

Status StartAdaptiveDecoder(AdaptiveDecoder* decoder, uint16_t dataType, uint32_t width, size_t rowBufferBytes)
{
    decoder->width = width;
    decoder->plane = 0;
    decoder->position = 0;
    decoder->literalLeft = 0;
    if (dataType == DATA_TYPE_ADAPTIVE_GREY)
        decoder->planes = 1;
    else if (dataType == DATA_TYPE_ADAPTIVE_RGB)
        decoder->planes = 3;
    else {
        decoder->planes = 1;
        return Status::UnknownDataType;
    }
    return uint64_t(width) * decoder->planes <= rowBufferBytes ? Status::Ok : Status::RowTooNarrow;
}

// A sample of colour row `plane` at pixel x is byte x * planes + plane.
Status DecodeAdaptiveRow(AdaptiveDecoder* d, const uint8_t* input, size_t length, size_t* used, uint8_t* row)
{
    const uint32_t planes = d->planes;
    size_t at = 0;
    Status status;
    for (;;) {
        // A literal in progress: as many of its bytes as there are.
        while (d->literalLeft > 0 && at < length) {
            row[size_t(d->position) * planes + d->plane] = input[at++];
            ++d->position;
            --d->literalLeft;
        }
        if (d->literalLeft > 0) {
            status = Status::NeedInput;
            break;
        }
        if (d->position == d->width) {
            d->position = 0;
            if (++d->plane == planes) {
                d->plane = 0;
                *used = at;
                return Status::RowReady;
            }
            continue;
        }
        if (at == length) {
            status = Status::NeedInput;
            break;
        }
        const int32_t count = int8_t(input[at]);
        if (count == 0) {
            status = Status::AtomCountZero;
            break;
        }
        const uint32_t pixels = uint32_t(count > 0 ? count : -count);
        if (pixels > d->width - d->position) {
            status = Status::AtomPastRow;
            break;
        }
        if (count > 0) {
            d->literalLeft = pixels;
            ++at;
            continue;
        }
        if (length - at < 2) {
            status = Status::NeedInput;
            break;
        }
        const uint8_t value = input[at + 1];
        for (uint32_t k = 0; k < pixels; ++k)
            row[size_t(d->position + k) * planes + d->plane] = value;
        d->position += pixels;
        at += 2;
    }
    *used = at;
    return status;
}

}  // namespace irast
