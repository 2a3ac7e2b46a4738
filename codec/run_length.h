// Data type 9 through the core's run-length decoder and encoder: the data
// area read in chunks as the decoder asks for more, rows encoded as they come
// and their runs written whenever the run buffer fills.
#pragma once

#include <memory>

#include "codec/rows.h"
#include "codec/stream.h"
#include "core/header.h"

namespace codec {

// Rows of the data area of `fields` in `source` (which must outlive the
// reader). The byte at which every CHECKPOINT_ROWS-th row starts is kept as
// the decoder passes it, so that a row above the decoder's place restarts
// from the nearest such row instead of the data offset.
std::unique_ptr<RowReader> MakeRunLengthReader(const ByteSource& source, const irast::HeaderFields& fields);

// Runs of rows of `width` pixels to `sink` (which must outlive the writer),
// every row's first run counting white (0) pixels. Null without memory.
std::unique_ptr<RowWriter> MakeRunLengthWriter(const ByteSink& sink, uint32_t width);

}  // namespace codec
