/*
 * Turns run-length atoms back into interleaved rows, one colour row after another.
 * StartAdaptiveDecoder fills the record once; each DecodeAdaptiveRow call then loops, finishing
 * the literal in progress, closing a full colour row or reading the next count byte. Position,
 * plane and literalLeft carry over between calls, so after NeedInput the caller passes the same
 * row buffer and the input from the first byte not taken.
 */
#include "core/raster/adaptive.h"

#include <cstring>

#include "core/header.h"

namespace irast {

namespace {

// Samples of colour row `plane` from pixel x on, in a row of `planes`
// interleaved samples a pixel: byte x * planes + plane. Grey rows are one
// plane, so that a copy or a fill does the same in one call.
void PutLiteral(uint8_t* row, uint32_t x, uint32_t planes, uint32_t plane, const uint8_t* bytes, uint32_t n)
{
    if (planes == 1) {
        std::memcpy(row + x, bytes, n);
        return;
    }
    for (uint32_t k = 0; k < n; ++k)
        row[size_t(x + k) * planes + plane] = bytes[k];
}

void PutRepeat(uint8_t* row, uint32_t x, uint32_t planes, uint32_t plane, uint8_t value, uint32_t n)
{
    if (planes == 1) {
        std::memset(row + x, value, n);
        return;
    }
    for (uint32_t k = 0; k < n; ++k)
        row[size_t(x + k) * planes + plane] = value;
}

}  // namespace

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
    // The product is taken in 64 bits, since three times a large width would wrap in 32.
    return uint64_t(width) * decoder->planes <= rowBufferBytes ? Status::Ok : Status::RowTooNarrow;
}

Status DecodeAdaptiveRow(AdaptiveDecoder* d, const uint8_t* input, size_t length, size_t* used, uint8_t* row)
{
    const uint32_t planes = d->planes;
    size_t at = 0;
    Status status;
    for (;;) {
        // A literal in progress: as many of its bytes as there are.
        if (d->literalLeft > 0 && at < length) {
            const uint32_t n = length - at < d->literalLeft ? uint32_t(length - at) : d->literalLeft;
            PutLiteral(row, d->position, planes, d->plane, input + at, n);
            at += n;
            d->position += n;
            d->literalLeft -= n;
        }
        if (d->literalLeft > 0) {
            status = Status::NeedInput;
            break;
        }
        // Tested before more input is asked for, so a row whose last atom ends the input is
        // reported at once. A width of 0 completes without taking a byte.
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
        // Byte 0xFE reads as -2, a repeat of two; 0x80 gives -128, whose negation fits the wider
        // type.
        const int32_t count = int8_t(input[at]);
        if (count == 0) {
            status = Status::AtomCountZero;
            break;
        }
        const uint32_t pixels = uint32_t(count > 0 ? count : -count);
        // Position never exceeds width, so the subtraction cannot wrap. With width 10 and position
        // 8, a count of 3 or -3 is refused before anything is stored.
        if (pixels > d->width - d->position) {
            status = Status::AtomPastRow;
            break;
        }
        // Only the count byte is taken here; the top of the loop copies the samples, perhaps in a
        // later call.
        if (count > 0) {
            d->literalLeft = pixels;
            ++at;
            continue;
        }
        if (length - at < 2) {
            status = Status::NeedInput;
            break;
        }
        PutRepeat(row, d->position, planes, d->plane, input[at + 1], pixels);
        d->position += pixels;
        at += 2;
    }
    *used = at;
    return status;
}

}  // namespace irast
