// Drives one of the core's resumable row decoders over a data area handed
// over in pieces, the way a reader with a small input buffer does: each call
// gets the bytes left over from the last call and the new piece, copied
// against a guard page, and the row buffer ends against one too. Between rows
// the row buffer is filled with a pattern, so that a row byte the decoder
// does not write shows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/status.h"
#include "tests/core/guarded_memory.h"

namespace split_decode {

using Bytes = std::vector<uint8_t>;

// One call of the decoder under test.
using RowStep = std::function<irast::Status(const uint8_t* input, size_t length, size_t* used, uint8_t* row)>;

struct Result {
    std::vector<Bytes> rows;
    irast::Status status = irast::Status::Ok;  // the last answer
    size_t used = 0;                           // bytes taken in all
    std::string fault;                         // a broken promise; empty when none
};

constexpr uint8_t UNWRITTEN = 0xEE;

// Decodes up to `rows` rows of `rowBytes` bytes; `pieceEnds` are the ends of
// the pieces, the last the data's size. Stops at the first answer other than
// RowReady or NeedInput.
inline Result DecodeInPieces(const Bytes& data, const std::vector<size_t>& pieceEnds, size_t rowBytes,
                             size_t rows, const RowStep& step)
{
    Result result;
    GuardedMemory input(data.size() + 1);
    GuardedMemory rowMemory(rowBytes + 1);
    if (!input.Ready() || !rowMemory.Ready()) {
        result.fault = "no guarded memory";
        return result;
    }
    uint8_t* row = rowMemory.EndingAtGuard(rowBytes);
    std::memset(row, UNWRITTEN, rowBytes);
    for (size_t end : pieceEnds) {
        for (;;) {
            const size_t length = end - result.used;
            const uint8_t* at = input.CopyEndingAtGuard(data.data() + result.used, length);
            size_t used = ~size_t(0);
            result.status = step(at, length, &used, row);
            if (used > length) {
                result.fault = "took " + std::to_string(used) + " of " + std::to_string(length) + " bytes";
                return result;
            }
            result.used += used;
            if (result.status == irast::Status::RowReady) {
                result.rows.emplace_back(row, row + rowBytes);
                std::memset(row, UNWRITTEN, rowBytes);
                if (result.rows.size() == rows)
                    return result;
                continue;
            }
            if (result.status != irast::Status::NeedInput)
                return result;
            break;
        }
    }
    return result;
}

// The piece plans every codec is tried with: whole, pieces of 1, 2, 3 and 7
// bytes, and every split into two and into three pieces.
inline std::vector<std::vector<size_t>> EveryPlan(size_t size)
{
    std::vector<std::vector<size_t>> plans = {{size}};
    for (size_t piece : {1, 2, 3, 7}) {
        std::vector<size_t> ends;
        for (size_t end = piece; end < size; end += piece)
            ends.push_back(end);
        ends.push_back(size);
        plans.push_back(ends);
    }
    for (size_t first = 0; first <= size; ++first)
        for (size_t second = first; second <= size; ++second)
            plans.push_back({first, second, size});
    return plans;
}

inline std::string Describe(const std::vector<size_t>& ends)
{
    std::string text = "pieces ending at";
    for (size_t end : ends)
        text += " " + std::to_string(end);
    return text;
}

}  // namespace split_decode
