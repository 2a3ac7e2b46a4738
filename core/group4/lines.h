// Rows as Group 4 sees them: lists of changing elements. A row's changes are
// the pixel positions x, in increasing order and below the width, where pixel
// x differs from pixel x - 1 (pixel -1 being white, 0). The runs of the row
// are the distances between them: changes[0] white pixels first, then
// changes[1] - changes[0] black ones, and so on to the width. Black is a 1 bit
// in a packed row (1 bit per pixel, the leftmost pixel in the most
// significant bit), as in the run-length codec, so that packed rows, runs and
// Group 4 data convert into one another in either direction.
//
// The coder's lines are arrays of uint32_t that the caller supplies, of at
// least Group4LineEntries(width) entries: a change at every pixel, and three
// entries of the width after the last change that the coder reads in place of
// changes past the row's end.
#pragma once

#include <cstdint>

#include "core/status.h"

namespace irast {

// Entries of each line array for rows of `width` pixels.
constexpr uint64_t Group4LineEntries(uint32_t width)
{
    return uint64_t(width) + 3;
}

// The order in which the bits of each byte of Group 4 data are used: from the
// most significant (TIFF's FillOrder 1) or from the least significant (the
// Intergraph data area, TIFF's FillOrder 2).
enum class Group4BitOrder : uint8_t { MostSignificantFirst, LeastSignificantFirst };

// The changes of a packed row of `width` pixels (bits past the width are not
// read) into `changes`, followed by three entries of the width. Returns how
// many changes there are. `changes` holds Group4LineEntries(width) entries.
uint32_t RowToChanges(const uint8_t* row, uint32_t width, uint32_t* changes);

// The packed row of `count` changes (increasing, below the width): writes
// exactly RowBytesForWidth(width) bytes, the bits past the width 0.
void ChangesToRow(const uint32_t* changes, uint32_t count, uint32_t width, uint8_t* row);

// Run lengths, as the run-length codec counts them (white first, the colours
// taking turns, runs of 0 allowed, the whole summing to the width), as
// changes: `runCount` lengths into `changes` (Group4LineEntries(width)
// entries) with the three end entries, the count in `*count`. A run of 0
// after the first bounds no pixels: the runs on either side join. Ok, or
// BadChanges (nothing promised of `changes`) when the runs do not sum to
// the width.
Status RunsToChanges(const uint32_t* runs, uint32_t runCount, uint32_t width, uint32_t* changes, uint32_t* count);

// The lengths of the row's runs, white first: count + 1 of them into `runs`
// (the first 0 when the row starts black), summing to the width. Returns
// count + 1.
uint32_t ChangesToRuns(const uint32_t* changes, uint32_t count, uint32_t width, uint32_t* runs);

}  // namespace irast
