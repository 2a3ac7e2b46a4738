// The Group 4 (CCITT T.6) encoder: rows, as packed bits or as lists of
// changes (see lines.h), become Group 4 data, gathered in the caller's byte
// buffer and handed to the caller's sink whenever the buffer fills, and once
// more at the end, after the end of block.
//
// Its choices are libtiff's, so that a picture codes to the same bytes: pass
// mode whenever b2 lies before a1, else vertical mode whenever |a1 - b1| <= 3,
// else horizontal mode; a run of 2624 pixels or more starts with make-up
// codes of 2560 until less than 2624 is left, then at most one more make-up
// code and the terminating code; after the end of block, 0 bits to the end of
// the byte. (T.6 allows other make-up sequences for long runs; the modes
// themselves it fixes.)
#pragma once

#include <cstdint>

#include "core/group4/lines.h"
#include "core/status.h"

namespace irast {

// Takes `size` bytes of Group 4 data; false stops the encoder with SinkFailed.
struct Group4Sink {
    void* context;
    bool (*take)(void* context, const uint8_t* bytes, uint32_t size);
};

struct Group4Encoder {
    uint8_t* bytes;           // the caller's buffer of `capacity` bytes; full buffers go to the sink whole
    uint32_t capacity;
    uint32_t count;           // bytes waiting; capacity after a failed hand-over
    uint32_t width;
    Group4BitOrder order;
    uint32_t* reference;      // the row coded last (white before the first), with its end entries
    uint32_t* coding;         // room for the row being coded
    uint32_t referenceCount;
    uint32_t bitCount;        // bits waiting in `bits`, fewer than 32 between calls
    uint64_t bits;            // right-aligned
    Group4Sink sink;
};

// Sets up an encoder for rows of `width` pixels, coded in `order`, into
// `bytes` (at least 1), with two line arrays of `lineEntries` entries each.
// BufferTooSmall when either is too small; Ok otherwise.
Status StartGroup4Encoder(Group4Encoder* encoder, uint8_t* bytes, uint32_t capacity, uint32_t width,
                          Group4BitOrder order, uint32_t* lineA, uint32_t* lineB, uint64_t lineEntries,
                          Group4Sink sink);

// Codes one packed row (RowBytesForWidth(width) bytes; bits past the width
// are not read). Ok or SinkFailed.
Status EncodeGroup4Row(Group4Encoder* encoder, const uint8_t* row);

// Codes one row given as `count` changes (increasing, below the width).
// BadChanges when they are not (nothing is coded); Ok or SinkFailed.
Status EncodeGroup4Changes(Group4Encoder* encoder, const uint32_t* changes, uint32_t count);

// Writes the end of block, pads the last byte with 0 bits and hands over
// what is waiting. Ok or SinkFailed.
Status FinishGroup4Encoder(Group4Encoder* encoder);

}  // namespace irast
