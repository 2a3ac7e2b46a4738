#include "core/raster/adaptive_encoder.h"

#include "core/header.h"

namespace irast {

namespace {

constexpr uint32_t MAX_LITERAL = 127;
constexpr uint32_t MAX_REPEAT = 128;
constexpr uint32_t MIN_REPEAT = 3;  // shorter stretches cost no fewer bytes as a repeat

// Sample x of colour row `plane` of a row of `planes` interleaved samples a pixel.
inline uint8_t Sample(const uint8_t* row, uint32_t planes, uint32_t plane, uint32_t x)
{
    return row[size_t(x) * planes + plane];
}

// Equal samples from x on, at most `limit`.
uint32_t RunAt(const uint8_t* row, uint32_t planes, uint32_t plane, uint32_t width, uint32_t x, uint32_t limit)
{
    const uint8_t value = Sample(row, planes, plane, x);
    uint32_t n = 1;
    while (n < limit && x + n < width && Sample(row, planes, plane, x + n) == value)
        ++n;
    return n;
}

// Plans the atom that starts at the encoder's position.
void PlanAtom(AdaptiveEncoder* e, const uint8_t* row)
{
    const uint32_t x = e->position;
    const uint32_t run = RunAt(row, e->planes, e->plane, e->width, x, MAX_REPEAT);
    if (run >= MIN_REPEAT) {
        e->atomRepeat = true;
        e->atomLength = run;
    } else {
        // A literal up to the next stretch worth a repeat.
        uint32_t end = x + run;
        while (end < e->width && end - x < MAX_LITERAL &&
               RunAt(row, e->planes, e->plane, e->width, end, MIN_REPEAT) < MIN_REPEAT)
            ++end;
        e->atomRepeat = false;
        e->atomLength = end - x < MAX_LITERAL ? end - x : MAX_LITERAL;
    }
    e->atomWritten = 0;
}

// Byte k of the planned atom: its count byte, then the repeated value or the literal samples.
uint8_t AtomByte(const AdaptiveEncoder* e, const uint8_t* row, uint32_t k)
{
    if (k == 0)
        return e->atomRepeat ? uint8_t(256 - e->atomLength) : uint8_t(e->atomLength);
    return Sample(row, e->planes, e->plane, e->position + (e->atomRepeat ? 0 : k - 1));
}

}  // namespace

Status StartAdaptiveEncoder(AdaptiveEncoder* encoder, uint16_t dataType, uint32_t width)
{
    encoder->width = width;
    encoder->plane = 0;
    encoder->position = 0;
    encoder->atomLength = 0;
    encoder->atomRepeat = false;
    encoder->atomWritten = 0;
    if (dataType == DATA_TYPE_ADAPTIVE_GREY)
        encoder->planes = 1;
    else if (dataType == DATA_TYPE_ADAPTIVE_RGB)
        encoder->planes = 3;
    else {
        encoder->planes = 1;
        return Status::UnknownDataType;
    }
    return Status::Ok;
}

Status EncodeAdaptiveRow(AdaptiveEncoder* e, const uint8_t* row, uint8_t* output, size_t capacity, size_t* written)
{
    size_t at = 0;
    for (;;) {
        if (e->atomLength == 0) {
            if (e->position == e->width) {
                e->position = 0;
                if (++e->plane == e->planes) {
                    e->plane = 0;
                    *written = at;
                    return Status::Ok;
                }
                continue;
            }
            PlanAtom(e, row);
        }
        const uint32_t atomBytes = 1 + (e->atomRepeat ? 1 : e->atomLength);
        while (e->atomWritten < atomBytes && at < capacity)
            output[at++] = AtomByte(e, row, e->atomWritten++);
        if (e->atomWritten < atomBytes) {
            *written = at;
            return Status::BufferTooSmall;
        }
        e->position += e->atomLength;
        e->atomLength = 0;
    }
}

}  // namespace irast
