// Any Intergraph raster file the core reads, through a ByteSource: its
// header and tile directory described in one record, and its rows delivered
// in stored order (stored line 0 first, each line's pixels as stored), for
// every data type: uncompressed 2 to 6 and 28, run-length 9 and colour 10,
// Group 4 24, adaptive 27 and 29, and tiled files (65) of any of those.
// Memory grows with the width (times the tile size for tiled files), never
// with the area. JPEG data (30 to 32) is recognised and refused by name: the
// file does not hold its quantisation tables and the rule that makes them is
// not known, so no picture read from it would be exact.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "codec/rows.h"
#include "codec/status.h"
#include "codec/stream.h"
#include "core/header.h"

namespace codec {

// How a row's samples are to be read.
enum class SampleKind : uint8_t {
    Unsigned,  // bi-level bits, 8-bit grey, colour indices, RGB bytes, unsigned 16/32-bit
    Signed,    // 16/32-bit samples whose header minimum is negative
    Float,     // IEEE-754 binary32 (type 5) or binary64 (type 6)
};

struct RasterColour {
    uint8_t red, green, blue;
};

struct RasterInfo {
    uint16_t dataType = 0;       // the header's: 65 for a tiled file
    uint16_t pixelDataType = 0;  // the data type the pixels are coded in: the tiles' for 65, else dataType
    std::string dataTypeName;    // of pixelDataType, for messages: "8-bit grey", "bi-level run-length", ...
    // As stored: pixels per line, lines.
    uint32_t width = 0;
    uint32_t height = 0;
    // The upright picture (top row first, each left to right) that the
    // orientation makes of them: swapped for the vertical codes 0 to 3.
    uint32_t uprightWidth = 0;
    uint32_t uprightHeight = 0;
    uint8_t orientation = irast::ORIENTATION_UPPER_LEFT_HORIZONTAL;  // 0 to 7, the header's code
    bool scannable = false;  // untiled 9 and 10: every line begins with a line header

    uint32_t bands = 1;          // 3 for RGB (28, 27), else 1
    SampleKind sampleKind = SampleKind::Unsigned;
    uint32_t bitsPerSample = 1;  // 1 (bi-level), 8, 16, 32 or 64; a pixel is bands * bitsPerSample
    bool bilevel() const { return bitsPerSample == 1; }

    bool tiled = false;
    uint32_t tileSize = 0;       // pixels of a square tile's side; 0 untiled
    uint32_t tilesAcross = 0;
    uint32_t tilesDown = 0;

    // The header's colour table as 8-bit RGB, slot order (entry k is colour k);
    // empty when the file has none.
    uint16_t colourTableType = irast::COLOUR_TABLE_NONE;
    irast::ColourScale colourScale = irast::ColourScale::Bytes;
    std::vector<RasterColour> colourTable;

    // The 16 values of the transformation matrix, row by row, and what they
    // say: None (all zero or the identity), Affine, Other (kept, not read).
    double matrix[16] = {};
    irast::MatrixKind matrixKind = irast::MatrixKind::None;

    int16_t deviceResolution = 0;  // as stored: < 0 dpi, > 0 micrometres per pixel, 0 none
    uint32_t dpi = 0;              // what it gives in dots per inch, 0 none given
    double aspectRatio = 0;        // pixel height / width, 0 none given

    bool hasJpegQuality = false;   // a JPEG packet was found
    uint16_t jpegQuality = 0;

    uint64_t headerBytes = 0;      // where the data area (or the tile directory) begins
    uint32_t catenatedFilePointer = 0;  // a further image's offset; 0 none (only the first is read)
    // A bi-level file whose header passes only the checks of block 1 (a
    // header of one block, or a second block whose colour table fields do
    // not add up): read as the bi-level codecs always read it, without a
    // colour table, orientation 4 when its code is out of range.
    bool blockTwoIgnored = false;
    irast::RasterHeaderFields header{};  // every field as stored
};

// The name of a data type for messages ("8-bit grey", "run-length colour"),
// or "unknown" for a code the core does not know.
const char* RasterDataTypeName(uint16_t dataType);

// Reads and checks the header (and for a tiled file its tile directory's
// fixed fields) of `source` into `*info`. Failures, `reason` in words without
// the file's name:
// - Corrupt with reason "not an Intergraph raster file" for another type code;
// - Truncated for a file shorter than its header (or its tile directory);
// - ReadFailed when the source cannot be read;
// - Corrupt for a header or directory that does not add up (its reason), a
//   data type the core does not read ("data type 67 (continuous tone), which
//   irast does not read"), and JPEG data: "data type 30, JPEG grey tiles,
//   whose quantisation tables the file does not hold" (31 RGB, 32 CMYK);
// - TooWide for a side above MAX_PICTURE_SIDE.
// `*info` is filled as far as the header could be read, also on failure
// (dataType and dataTypeName for a JPEG or unknown type).
Status OpenRaster(const ByteSource& source, RasterInfo* info);

// Whether a failure of OpenRaster is the refusal of a data type (JPEG or
// unknown) rather than damage: `info->dataType` or `pixelDataType` names it.
bool RefusedDataType(const RasterInfo& info);

// Bytes of one stored row as the reader delivers it: bi-level
// ceil(width / 8); else width * bands * bitsPerSample / 8. Exact only where
// RasterRowFits: MakeRasterReader refuses the rest.
size_t RasterRowBytes(const RasterInfo& info);

// The longest row the reader delivers: a 2^30-pixel row of 64-bit or RGB
// samples would be 8 GiB, more than a 32-bit size can count.
constexpr uint64_t MAX_RASTER_ROW_BYTES = uint64_t(1) << 30;
bool RasterRowFits(const RasterInfo& info);

// The largest row of tiles a tiled reader holds (the width by the tile
// size, clipped to the height): a header of a few bytes may claim tiles of
// any size, and a file beyond it is refused by name (TooWide) at its first
// read instead of taking the memory.
constexpr uint64_t MAX_TILE_STRIP_BYTES = uint64_t(1) << 30;

// What a bi-level file's stored values show at `threshold`: from its colour
// table, slot 0 for the stored 0 and slot 1 for 1, each black or white by the
// one rule for a colour (codec/tone.h); a slot the table lacks keeps the
// convention's tone, and without a table 1 is black.
enum class BilevelTones : uint8_t { OneBlack, ZeroBlack, AllBlack, AllWhite };
BilevelTones BilevelTonesOf(const RasterInfo& info, int32_t threshold);

// Rows of an opened file, stored line `y` into `row` (RasterRowBytes bytes):
// - bi-level (9, 24 and their tiles): packed, 8 pixels a byte, the first in
//   the top bit, 1 = the stored value 1 (run-length colour 1, Group 4 black),
//   the bits past the width 0; what black and white are is the colour
//   table's (or the caller's convention without one);
// - 8-bit grey (2, 29): one byte a pixel; RGB (28, 27): red, green, blue bytes;
// - 16-bit (3, and 10's colour indices), 32-bit (4, 5), 64-bit (6): samples
//   in the machine's byte order, to be read by memcpy as uint16_t/int16_t,
//   uint32_t/int32_t, float or double as sampleKind says.
// Reading in order decodes every byte once; a row behind the reader's place
// decodes again from a kept row start (a tile row's start for tiled files,
// any row for uncompressed ones). Once the data fails at a row, every row
// from there on fails the same way (Status::row is that row); rows before
// it stay readable. Null without memory, with the reason in `*status`.
// `source` must outlive the reader.
std::unique_ptr<RowReader> MakeRasterReader(const ByteSource& source, const RasterInfo& info, Status* status);

}  // namespace codec
