#include "tests/support/reference_codec.h"

#include <random>

namespace {

bool PixelIsOn(const std::vector<uint8_t>& row, int32_t x)
{
    return (row[size_t(x) / 8] & (0x80 >> (x % 8))) != 0;
}

void SetPixelOn(std::vector<uint8_t>& row, int32_t x)
{
    row[size_t(x) / 8] |= uint8_t(0x80 >> (x % 8));
}

void PushValue(std::vector<uint8_t>& out, uint32_t value)
{
    out.push_back(uint8_t(value));
    out.push_back(uint8_t(value >> 8));
}

}  // namespace

int32_t ReferenceDecodeRuns(const std::vector<uint8_t>& data, int32_t width, int32_t height,
                            uint32_t stride, bool scannable, PixelRows* rows)
{
    size_t at = 0;
    auto next = [&](uint32_t* value) {
        if (at + 2 > data.size())
            return false;
        *value = uint32_t(data[at]) | uint32_t(data[at + 1]) << 8;
        at += 2;
        return true;
    };
    for (int32_t r = 0; r < height; ++r) {
        uint32_t value = 0;
        if (scannable) {
            for (int word = 0; word < 4; ++word)
                if (!next(&value))
                    return -9;
        }
        std::vector<uint8_t> row(stride, 0);
        int64_t x = 0;
        bool on = false;  // colour of the run about to be read
        for (;;) {
            if (!next(&value))
                return -9;
            if (x + value > width)
                return -9;
            for (uint32_t i = 0; i < value; ++i) {
                if (on)
                    SetPixelOn(row, int32_t(x));
                ++x;
            }
            if (!on && x == width)
                break;
            on = !on;
        }
        rows->push_back(row);
    }
    return 1;
}

std::vector<uint8_t> ReferenceEncodeRuns(const PixelRows& rows, int32_t width,
                                         const ReferenceEncodeOptions& options)
{
    std::mt19937 random(options.splitSeed);
    std::vector<uint8_t> out;
    for (size_t r = 0; r < rows.size(); ++r) {
        std::vector<uint32_t> stretches;
        bool colour = false;
        uint32_t count = 0;
        for (int32_t x = 0; x < width; ++x) {
            if (PixelIsOn(rows[r], x) == colour) {
                ++count;
            } else {
                stretches.push_back(count);
                colour = !colour;
                count = 1;
            }
        }
        stretches.push_back(count);
        if (colour)
            stretches.push_back(0);

        std::vector<uint32_t> runs;
        for (uint32_t stretch : stretches) {
            while (stretch > 65535) {
                runs.push_back(65535);
                runs.push_back(0);
                stretch -= 65535;
            }
            // Splitting into a, 0, b keeps b >= 1, so the zero never closes a row early.
            if (options.splitSeed != 0 && stretch >= 1 && random() % 4 == 0) {
                uint32_t a = random() % stretch;
                runs.push_back(a);
                runs.push_back(0);
                runs.push_back(stretch - a);
            } else {
                runs.push_back(stretch);
            }
        }

        if (options.lineHeaders) {
            PushValue(out, 0x5900);
            PushValue(out, 0xFFFF);
            PushValue(out, uint32_t(r));
            PushValue(out, 0xFFFE);
        }
        for (uint32_t run : runs)
            PushValue(out, run);
    }
    return out;
}

std::vector<uint16_t> ReferenceEncodeRow(const uint8_t* row, int32_t width, int32_t startColour)
{
    static const uint8_t masks[8] = {0x80, 0x40, 0x20, 0x10, 0x08, 0x04, 0x02, 0x01};
    std::vector<uint16_t> runs;
    auto store = [&](uint32_t length) {
        while (length > 65535) {
            runs.push_back(65535);
            runs.push_back(0);
            length -= 65535;
        }
        runs.push_back(uint16_t(length));
    };
    if (width <= 0) {
        runs.push_back(0);
        return runs;
    }
    int32_t current = startColour;
    uint32_t byteIndex = 0;
    uint32_t bitIndex = 1;
    int32_t pending = (row[0] & masks[0]) ? 1 : 0;
    int32_t remaining = width;
    uint32_t runLength = 0;
    do {
        if (pending == current) {
            for (;;) {
                ++runLength;
                --remaining;
                if (remaining == 0)
                    break;
                pending = (row[byteIndex] & masks[bitIndex]) ? 1 : 0;
                if (++bitIndex == 8) {
                    bitIndex = 0;
                    ++byteIndex;
                }
                if (pending != current)
                    break;
            }
        }
        current ^= 1;
        store(runLength);
        runLength = 0;
    } while (remaining > 0);
    if (current == startColour)
        runs.push_back(0);
    return runs;
}
