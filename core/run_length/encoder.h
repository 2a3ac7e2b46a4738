// The run-length encoder: rows of 1-bit pixels become the runs of the data
// area, gathered in the caller's run buffer and handed to the caller's sink
// whenever the buffer fills, and once more at the end.
#pragma once

#include <cstdint>

#include "core/status.h"

namespace irast {

// Takes `size` bytes of run-length data (whole little-endian values); false
// stops the encoder with SinkFailed.
struct RunSink {
    void* context;
    bool (*take)(void* context, const uint8_t* bytes, uint32_t size);
};

// The fewest entries a run buffer may have: one 32-pixel word's runs and the
// table entries stored past them.
constexpr uint32_t RUN_ENCODER_MIN_ENTRIES = 64;

struct RunEncoder {
    uint16_t* runs;        // the caller's buffer: `capacity` values, each stored little-endian
    uint32_t capacity;     // entries of the buffer; full buffers go to the sink whole
    uint32_t count;        // entries waiting; capacity after a failed hand-over
    uint32_t width;        // pixels per row
    uint32_t startColour;  // pixel value counted by every row's first run (the file's off runs)
    RunSink sink;
};

// BufferTooSmall for fewer than RUN_ENCODER_MIN_ENTRIES entries; Ok otherwise.
Status StartRunEncoder(RunEncoder* encoder, uint16_t* runs, uint32_t capacity, uint32_t width,
                       uint32_t startColour, RunSink sink);

// Adds the runs of one row (RowBytesForWidth(width) bytes, leftmost pixel in
// the top bit; bits past the width are not read): its maximal stretches of
// one colour, the first counting pixels of the start colour, a run of 0
// closing a row whose last stretch is of the other colour, stretches longer
// than MAX_RUN_LENGTH split with zero-length runs between. A row of width 0
// is the single run 0. Ok or SinkFailed.
Status EncodeRunRow(RunEncoder* encoder, const uint8_t* row);

// Hands the entries still waiting to the sink. Ok or SinkFailed.
Status FinishRunEncoder(RunEncoder* encoder);

}  // namespace irast
