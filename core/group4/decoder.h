// The Group 4 (CCITT T.6) decoder: turns Group 4 data, handed over in pieces
// of any size, into rows as lists of changes (see lines.h), each coded
// against the row before it. It resumes between any two bits; its whole
// place is in the record, and its two lines are the caller's arrays.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/group4/lines.h"
#include "core/status.h"

namespace irast {

struct Group4Decoder {
    uint32_t width;
    Group4BitOrder order;
    uint32_t* reference;      // the row decoded last (all white before the first), with its end entries
    uint32_t* coding;         // the row being decoded
    uint32_t referenceCount;  // changes of the reference row
    uint32_t codingCount;     // changes decoded so far
    uint32_t a0;              // the coding position: pixels of the row decoded so far
    uint32_t referenceIndex;  // the first reference change past a0 (0 at the row's start)
    uint32_t runEnd;          // horizontal mode: a0 plus the run's make-up codes so far
    uint8_t phase;            // a mode code next, or the first or second run of a horizontal mode
    uint8_t runColour;        // horizontal mode: the colour of the run being read
    uint32_t bitCount;        // bits waiting in `bits`
    uint64_t bits;            // data taken but not yet decoded, the next bit at the top
    uint32_t emptyRuns;       // runs of no pixels met so far (see DecodeGroup4Row)
};

// Sets up a decoder for rows of `width` pixels, coded in `order`, with two
// line arrays of `lineEntries` entries each. BufferTooSmall (and the decoder
// unusable) when that is less than Group4LineEntries(width); Ok otherwise.
Status StartGroup4Decoder(Group4Decoder* decoder, uint32_t width, Group4BitOrder order, uint32_t* lineA,
                          uint32_t* lineB, uint64_t lineEntries);

// Decodes codes from `input` (`length` bytes; `last`: no data follows them)
// until:
// - RowReady: a row is complete: Group4DecodedRow gives its changes, which
//   stay until the next call; the decoder stands at the next row;
// - NeedInput: the input is used up inside a code (never when `last`);
// - Group4EndsEarly: `last` and the data is used up before the row is
//   complete, or an EOL (the first half of an end of block) comes where a
//   code of the row would;
// - Group4BadCode, Group4RunPastRow, Group4Uncompressed: the data is bad at
//   that point; the decoder stays before the offending code.
// `*used` is set to the bytes taken. Taken bytes are the decoder's, decoded
// or not: the next call gets the data after them.
//
// A run of no pixels after the row's first (a vertical code to a0 itself, an
// empty run of a horizontal code) bounds no pixels, so it is no changing
// element: the two changes that would bound it cancel, in the row and in its
// use as the next row's reference. Encoders do not write such runs; libtiff's
// decoder keeps them in its reference line, so the rows after one may decode
// differently there. `emptyRuns` counts them.

Status DecodeGroup4Row(Group4Decoder* decoder, const uint8_t* input, size_t length, bool last, size_t* used);

// After a row's RowReady: its changes and how many there are (the entries
// after them hold the width, three times).
inline const uint32_t* Group4DecodedRow(const Group4Decoder* decoder, uint32_t* count)
{
    *count = decoder->referenceCount;
    return decoder->reference;
}

// After the last row: takes the end of block. Ok once it is read (the bits
// after it, byte padding, are not looked at); NeedInput while the data so
// far could still be it (never when `last`); Group4NoEndOfBlock when the data
// ends, or holds anything else, first.
Status FinishGroup4Decoder(Group4Decoder* decoder, const uint8_t* input, size_t length, bool last, size_t* used);

}  // namespace irast
