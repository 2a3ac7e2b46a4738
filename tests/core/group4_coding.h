// Group 4 coding for the core's tests: whole pictures through the core's
// encoder, and Group 4 data through its decoder in pieces of any size, each
// piece copied against a guard page so that a read past it crashes the test.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/group4/decoder.h"
#include "core/group4/encoder.h"
#include "core/group4/lines.h"
#include "core/run_length/format.h"
#include "core/status.h"
#include "tests/core/guarded_memory.h"
#include "tests/support/reference_codec.h"

namespace group4_test {

using Bytes = std::vector<uint8_t>;

inline bool AppendBytes(void* context, const uint8_t* bytes, uint32_t size)
{
    auto* out = static_cast<Bytes*>(context);
    out->insert(out->end(), bytes, bytes + size);
    return true;
}

// The picture coded by the core, in buffers of `bufferBytes`.
inline Bytes CoreEncode(const PixelRows& rows, uint32_t width, irast::Group4BitOrder order,
                        uint32_t bufferBytes = 4096)
{
    Bytes out;
    std::vector<uint32_t> a(irast::Group4LineEntries(width)), b(a.size());
    std::vector<uint8_t> buffer(bufferBytes);
    irast::Group4Encoder encoder;
    if (irast::StartGroup4Encoder(&encoder, buffer.data(), bufferBytes, width, order, a.data(), b.data(), a.size(),
                                  {&out, AppendBytes}) != irast::Status::Ok)
        return {};
    for (const auto& row : rows)
        if (irast::EncodeGroup4Row(&encoder, row.data()) != irast::Status::Ok)
            return {};
    if (irast::FinishGroup4Encoder(&encoder) != irast::Status::Ok)
        return {};
    return out;
}

struct Decoded {
    PixelRows rows;                  // the complete rows, packed
    std::vector<std::vector<uint32_t>> changes;  // and as changes
    irast::Status status = irast::Status::Ok;    // the first answer other than RowReady and NeedInput,
                                                 // or the end of block's (Ok)
    size_t used = 0;                 // bytes taken in all
    std::string fault;               // a broken promise of the interface; empty when none
};

// Decodes `height` rows and the end of block from `data`, handed over in
// pieces that end at `pieceEnds` (the last being data.size()); each call gets
// the bytes from the first not taken to the piece's end.
inline Decoded CoreDecode(const Bytes& data, const std::vector<size_t>& pieceEnds, uint32_t width, size_t height,
                          irast::Group4BitOrder order)
{
    using irast::Status;
    Decoded d;
    std::vector<uint32_t> a(irast::Group4LineEntries(width)), b(a.size());
    irast::Group4Decoder decoder;
    if (irast::StartGroup4Decoder(&decoder, width, order, a.data(), b.data(), a.size()) != Status::Ok) {
        d.fault = "StartGroup4Decoder refused";
        return d;
    }
    GuardedMemory input(data.size());
    if (!input.Ready()) {
        d.fault = "no guarded memory";
        return d;
    }
    std::vector<uint8_t> row(irast::RowBytesForWidth(width));
    for (size_t end : pieceEnds) {
        const bool last = end == data.size();
        for (;;) {
            const size_t length = end - d.used;
            const uint8_t* at = input.CopyEndingAtGuard(data.data() + d.used, length);
            size_t used = ~size_t(0);
            const bool finishing = d.rows.size() == height;
            Status status = finishing ? irast::FinishGroup4Decoder(&decoder, at, length, last, &used)
                                      : irast::DecodeGroup4Row(&decoder, at, length, last, &used);
            if (used > length) {
                d.fault = "took " + std::to_string(used) + " of " + std::to_string(length) + " bytes";
                return d;
            }
            d.used += used;
            if (status == Status::NeedInput) {
                if (last || used != length) {
                    d.fault = "NeedInput with the last input or with bytes left";
                    return d;
                }
                break;
            }
            if (status == Status::RowReady && !finishing) {
                uint32_t count = 0;
                const uint32_t* changes = irast::Group4DecodedRow(&decoder, &count);
                for (uint32_t k = 0; k < 3; ++k)
                    if (changes[count + k] != width) {
                        d.fault = "a decoded row without its end entries";
                        return d;
                    }
                d.changes.emplace_back(changes, changes + count);
                irast::ChangesToRow(changes, count, width, row.data());
                d.rows.push_back(row);
                continue;
            }
            d.status = status;
            return d;
        }
    }
    d.fault = "pieces ended before the decoding did";
    return d;
}

inline std::vector<size_t> WholeData(size_t size)
{
    return {size};
}

}  // namespace group4_test
