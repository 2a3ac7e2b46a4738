// Data type 24 through the core's CCITT T.6 codec: the data area is a
// headerless stream, least significant bit first (TIFF FillOrder 2), white 0
// and black 1, read in chunks as the decoder asks for more and written
// whenever the encoder's buffer fills. What the coder's two lines take is
// capped, so that a header claiming rows of a billion pixels is refused at
// once; a shortage of memory, the cap (a picture too wide) and corrupt data
// are told apart. libtiff is left only for the TIFF container (the tags).
#pragma once

#include <tiffio.h>

#include <cstdint>
#include <memory>

#include "codec/header.h"
#include "codec/raster.h"
#include "codec/rows.h"
#include "codec/stream.h"
#include "core/group4/lines.h"
#include "core/header.h"

namespace codec {

// The most the coder's two lines (4 bytes a pixel each) may take: rows of
// about 33 million pixels.
constexpr uint64_t GROUP4_LINE_LIMIT = uint64_t(256) << 20;

// The order of the coded bits within each byte: Intergraph files keep the
// least significant bit first, PDF (and TIFF's default) the most significant.
using Group4BitOrder = irast::Group4BitOrder;

// A reader of Group 4 rows that also gives a row as the decoder made it, its
// changes (core/group4/lines.h), so that a caller can pack it elsewhere (on
// another thread): irast::ChangesToRow of them is the row Read gives.
class Group4RowReader : public RowReader {
public:
    // Row `y`'s changes: `*count` of them at `*changes`, followed by three
    // entries of the width; valid until the next call. The failures are Read's.
    virtual Status ReadChanges(uint32_t y, const uint32_t** changes, uint32_t* count) = 0;
};

// Rows of the data area of `fields` (data offset to the end of the source) in
// `source`, which must outlive the reader. Nothing is read before the first
// row is asked for, or Start is called. The last row's read also checks that
// the end of block follows it and that nothing but zero bytes comes after
// (so that data coded for another width does not pass for a picture). The
// reader is a Group4RowReader.
std::unique_ptr<RowReader> MakeGroup4Reader(const ByteSource& source, const irast::HeaderFields& fields);

// Rows of one Group 4 strip of a TIFF: `rows` rows of `width` pixels from
// the `size` bytes of `source` at `offset`, coded in `order`, black 1. Like
// MakeGroup4Reader's, except that nothing is asked of the bytes after the
// last row (TIFF writers need not end a strip with the end of block).
std::unique_ptr<RowReader> MakeGroup4StripReader(const ByteSource& source, uint64_t offset, uint64_t size,
                                                 uint32_t width, uint32_t rows, Group4BitOrder order);

// Codes rows of `width` x `height` as a headerless T.6 stream, black 1, ended
// by the end-of-facsimile block, the bytes in `order`, handed to `sink` 64 KiB
// at a time. An empty picture is the end-of-facsimile block alone. Null with
// the reason in `*status` when the coder cannot be set up.
std::unique_ptr<RowWriter> MakeGroup4Writer(const ByteSink& sink, uint32_t width, uint32_t height,
                                            Group4BitOrder order, Status* status);

// Checks that the bytes of `source` from `offset` to its end, in `order`, are
// a complete Group 4 stream of `width` x `height` as the reader takes one
// (every row, the end of block, only zero bytes after), without unpacking a
// row: the verifying decode before coded data is passed on as it is. Ok, or
// the reader's failure.
Status VerifyGroup4Stream(const ByteSource& source, uint64_t offset, uint32_t width, uint32_t height,
                          Group4BitOrder order);

// Passes the data area of `fields` in `source` on to `sink` as it is coded,
// the bits of every byte reversed for `order` most significant first (a PDF's
// CCITT stream, a TIFF strip of FillOrder 1), after a verifying decode: data
// that VerifyGroup4Stream refuses is never handed on, and the failure is its.
// `*size` is the bytes handed on, the whole data area.
Status PassGroup4Data(const ByteSource& source, const irast::HeaderFields& fields, Group4BitOrder order,
                      const ByteSink& sink, uint64_t* size);

// PassGroup4Data for any stream: the bytes of `source` from `offset` to its
// end, coded in `from`, verified as VerifyGroup4Stream does and handed to
// `sink` in `to` (each byte's bits reversed where the two differ), never when
// the verifying decode refuses them. `*size` is the bytes handed on.
Status PassGroup4Stream(const ByteSource& source, uint64_t offset, uint32_t width, uint32_t height,
                        Group4BitOrder from, Group4BitOrder to, const ByteSink& sink, uint64_t* size);

// How the coded data of a file stands for its picture at a threshold: not at
// all, or with the stored 1 black (the coders' own convention), or with the
// stored 0 black (a colour table whose slot 0 is the black one).
enum class Group4CodedTones : uint8_t { None, OneBlack, ZeroBlack };

// For the file described by `raster`: an untiled data type 24 file whose
// rows are its stored rows as they are (orientation 4) and whose colour
// table's slots 0 and 1 are one black and one white at `threshold` (the one
// rule for a colour, codec/tone.h; a slot the table lacks keeps the
// convention's tone, no table is 1 black). Where both slots make the same
// tone the picture is all one tone and the data does not show it: None.
Group4CodedTones Group4CodedTonesOf(const RasterInfo& raster, int32_t threshold);

// The tags of a bi-level Group 4 image on a TIFF being written: `width` x
// `height`, 1 bit, white 0 (min-is-white), contiguous, `rowsPerStrip`; a fill
// order tag only for the least significant bit first, since the other is
// TIFF's default.
bool SetGroup4Tags(TIFF* tiff, uint32_t width, uint32_t height, uint32_t rowsPerStrip, Group4BitOrder order);

}  // namespace codec
