// Data type 24 through libtiff's CCITT T.6 codec: the one bridge to it, until
// the core has a Group 4 codec of its own. The data area is a headerless
// stream, least significant bit first (TIFF FillOrder 2), white 0 and black 1:
// libtiff sees it as the one strip of a TIFF that exists only in the bridge's
// client procedures, whose header and directory come from memory and whose
// strip is read from or written to the byte source or sink itself, a row at a
// time. What libtiff may allocate is capped, and its messages tell a shortage
// of memory, the cap (a picture too wide) and corrupt data apart.
#pragma once

#include <tiffio.h>

#include <cstdint>
#include <memory>

#include "codec/rows.h"
#include "codec/stream.h"
#include "core/header.h"

namespace codec {

// The most libtiff may take in one allocation: the runs of rows of 16
// million pixels (its T.6 coder takes 16 bytes a pixel of a row for the runs
// of the row and of its reference row).
constexpr tmsize_t GROUP4_ALLOCATION_LIMIT = tmsize_t(256) << 20;

// The order of the coded bits within each byte: Intergraph files keep the
// least significant bit first, PDF (and TIFF's default) the most significant.
enum class Group4BitOrder { LeastSignificantFirst, MostSignificantFirst };

// Rows of the data area of `fields` (data offset to the end of the source) in
// `source`, which must outlive the reader. Nothing is read before the first
// row is asked for, or Start is called.
std::unique_ptr<RowReader> MakeGroup4Reader(const ByteSource& source, const irast::HeaderFields& fields);

// Codes rows of `width` x `height` as a headerless T.6 stream, black 1, ended
// by the end-of-facsimile block, the bytes in `order`, handed to `sink` about
// a megabyte at a time. An empty picture is the end-of-facsimile block alone.
// Null with the reason in `*status` when libtiff refuses.
std::unique_ptr<RowWriter> MakeGroup4Writer(const ByteSink& sink, uint32_t width, uint32_t height,
                                            Group4BitOrder order, Status* status);

// The tags of a bi-level Group 4 image on a TIFF being written: `width` x
// `height`, 1 bit, white 0 (min-is-white), contiguous, `rowsPerStrip`; a fill
// order tag only for the least significant bit first, since the other is
// TIFF's default.
bool SetGroup4Tags(TIFF* tiff, uint32_t width, uint32_t height, uint32_t rowsPerStrip, Group4BitOrder order);

}  // namespace codec
