// The assembly of a tiled file's tiles into rows: tiles come in row-major
// order, and each row of tiles is decoded into the caller's strip buffer
// (the picture's width by one tile's height), whose rows are then the
// picture's rows in stored order; memory grows with the width times the tile
// size, never with the picture's area. Tiles are clipped at the right and
// bottom edges: a tile there holds only the pixels inside the picture (as
// run-length tiles are coded; a caller's codec for JPEG tiles, coded full size,
// decodes the whole tile and keeps the inside). An uncompressed edge tile
// whose used bytes hold a whole tile is read as one, the outside dropped:
// its length tells the two apart. A tile without data is 0.
//
// Each tile is decoded by the codec of its data type: the core's own for 9,
// 2 to 6, 28, 10, 27 and 29 (tiles of 9 and 10 carry no line headers); tiles
// of any other data type (24, JPEG 30 to 32) go to the caller's TileHook, a
// codec of the same contract that writes into the tile's window of the
// strip. Strip rows hold pixels as the core's codecs deliver them:
// DecodedBitsPerPixel(tile data type) bits each, bi-level ones 8 to a byte,
// the leftmost in the top bit.
//
// The caller's loop, for tile t = 0, 1, ... in row-major order:
//   status = BeginTile(&assembler, ReadTileEntry(entries, t), areaBytes, strip);
//   while (status == NeedInput) { hand over the tile's bytes (its `used`
//       bytes from `offset` after the header) to DecodeTile; }
//   RowReady: the strip's StripRows(&assembler) rows are the picture's next rows;
//   Ok: the tile is complete, the strip not yet; anything else is a failure.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/raster/adaptive.h"
#include "core/raster/colour_runs.h"
#include "core/raster/uncompressed.h"
#include "core/run_length/decoder.h"
#include "core/status.h"
#include "core/tiles/directory.h"

namespace irast {

// Where one tile's pixels go in the strip.
struct TileWindow {
    uint8_t* pixels;    // the tile's first pixel in the strip's first row
    size_t stride;      // bytes from one strip row to the next
    uint32_t width;     // the tile's pixels across inside the picture
    uint32_t height;    // its rows inside the picture
    uint32_t tileSize;  // the full tile's side, as codecs of full-size edge tiles need it
    uint32_t column;    // the tile's place among the tiles
    uint32_t row;
    uint16_t dataType;  // the tiles' data type
};

// A tile codec the caller supplies for data types the core has none for.
// `start` is called once a tile, before its data, with its window cleared to
// 0; `decode` then gets the tile's data in pieces of any size, as the core's
// decoders do: NeedInput when it has taken what it could (`*used`), Ok once
// the window holds the tile's pixels, any other status a failure that ends
// the assembly and is passed up. Both must write only inside the window.
struct TileHook {
    void* context;
    Status (*start)(void* context, const TileWindow* window);
    Status (*decode)(void* context, const TileWindow* window, const uint8_t* input, size_t length,
                     size_t* used);
};

struct TileAssembler {
    uint32_t width;            // the picture's
    uint32_t height;
    uint32_t tileSize;
    uint32_t tilesAcross;
    uint32_t tilesDown;
    uint16_t tileDataType;
    uint32_t bitsPerPixel;     // of the strip's pixels
    uint64_t stripRowBytes;    // bytes of one strip row
    uint64_t directoryBytes;   // where tile data may begin, from the directory's start
    uint32_t tile;             // the current tile, row-major
    uint32_t rowsDone;         // rows of the current tile decoded so far
    uint32_t bytesLeft;        // of the current tile's data, not yet taken
    uint64_t skipPerRow;       // bytes after each row outside the picture (full-size uncompressed edge tiles)
    uint64_t skipLeft;         // of those, still to pass before the next row
    bool inTile;               // BeginTile asked for the current tile's data
    bool hooked;               // the current tile goes to the hook
    TileHook hook;             // null functions: none
    TileWindow window;         // the current tile's
    RunDecoder runs;           // the core's codecs, one in use at a time
    UncompressedDecoder raw;
    ColourRunDecoder colours;
    AdaptiveDecoder adaptive;
};

// Bytes of one strip row, and of the whole strip, for a directory's tiles
// over a picture `width` by `height`. A strip holds a row of tiles, clipped to
// the picture: tiles taller than the picture need only its rows.
uint64_t TileStripRowBytes(const TileDirectory& directory, uint32_t width);
uint64_t TileStripBytes(const TileDirectory& directory, uint32_t width, uint32_t height);

// Sets up an assembly of a checked directory's tiles for a picture of `width`
// by `height` (those the directory was checked against) into strips of
// `stripBytes` bytes. `hook` may be null. RowTooNarrow when the strip is
// smaller than TileStripBytes; JpegTablesMissing for JPEG tiles and
// NoTileCodec for other data types without a core codec, when there is no hook.
Status StartTileAssembler(TileAssembler* assembler, const TileDirectory& directory, uint32_t width,
                          uint32_t height, const TileHook* hook, size_t stripBytes);

// Begins the current tile from its entry. NeedInput: the tile wants its data;
// RowReady or Ok (as above): a tile without data, filled with 0; TilePastEnd:
// its data passes `areaBytes`, the bytes from the directory's start to the
// end of the file; a hook's failure. Ok for a tile already begun is refused as
// BadTileDirectory (a call out of order).
Status BeginTile(TileAssembler* assembler, const TileEntry& entry, uint64_t areaBytes, uint8_t* strip);

// Decodes the current tile's data, handed over in pieces of any size (bytes
// past its used bytes are not taken): NeedInput, RowReady or Ok as above;
// TileDataShort when the tile's used bytes end before its rows; its codec's
// failures (RunPastWidth, AtomPastRow, ...). `*used` is set to the bytes taken.
Status DecodeTile(TileAssembler* assembler, const uint8_t* input, size_t length, size_t* used, uint8_t* strip);

// Rows of the strip of tile row `tileRow`: the tile size, fewer at the bottom.
uint32_t StripRows(const TileAssembler* assembler, uint32_t tileRow);

}  // namespace irast
