// Tiles of a tiled file (data type 65) one at a time, for blocks of one tile:
// a window anywhere decodes only the tiles it covers, as a tiled GeoTIFF's
// does, not whole rows of tiles, and memory holds a tile, not a row of them
// (a 100000-pixel row of 128-pixel grey tiles is 12.8 MB). Each tile is a
// data area of its own, clipped at the picture's right and bottom edges:
// Group 4 tiles through the core's T.6 decoder on buffers kept from tile to
// tile, run-length tiles through the codec's reader over a window of the
// file, tiles of every other data type through the core's assembly of a
// picture of that one tile.
//
// The tiles cut the stored lines; under an orientation other than 4 (bottom
// line first, or right to left) an upright block is the mirror of a square
// of the stored picture, which meets up to four tiles unless the picture's
// side is a multiple of the tile size. Decoded tiles are then kept for the
// blocks beside and below that share them, so that each tile is still decoded
// about once.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "codec/raster.h"
#include "codec/status.h"
#include "codec/stream.h"
#include "core/tiles/assembly.h"

namespace irast_gdal {

class TileBlocks {
public:
    // Null (with the reason in `*status`, Ok when it simply does not apply)
    // unless `info` is a tiled file (opened by OpenRaster) whose directory
    // reads.
    static std::unique_ptr<TileBlocks> Make(const codec::ByteSource& source, const codec::RasterInfo& info,
                                            codec::Status* status);

    // The pixels of tile (column, row) into `pixels`, tile size by tile size
    // pixels of PixelBytes each: bi-level a byte of 0 or 1, others their
    // samples side by side in the machine's byte order (0 outside the
    // picture and for a tile without data).
    codec::Status ReadTile(uint32_t column, uint32_t row, uint8_t* pixels);

    // Upright block (blockX, blockY) of a picture of horizontal lines
    // (orientations 4 to 7), laid out as ReadTile's.
    codec::Status ReadBlock(uint32_t blockX, uint32_t blockY, uint8_t* pixels);

    size_t PixelBytes() const { return pixelBytes_; }

private:
    // A decoded tile kept for the blocks that share it.
    struct Kept {
        uint32_t index = UINT32_MAX;  // none
        uint64_t lastUse = 0;
        std::vector<uint8_t> pixels;
    };


    TileBlocks() = default;
    static int64_t ReadAt(void* context, uint64_t offset, uint8_t* buffer, size_t size);
    static int64_t Size(void* context);
    // The decoded tile (column, row), from those kept or decoded now.
    codec::Status KeptTile(uint32_t column, uint32_t row, const uint8_t** pixels);
    codec::Status DecodeCoreTile(const irast::TileEntry& entry, uint32_t width, uint32_t height, uint8_t* pixels);
    codec::Status DecodeGroup4Tile(uint64_t offset, uint32_t used, uint32_t width, uint32_t height, uint32_t stride,
                                   uint8_t* pixels);

    codec::ByteSource source_{};
    codec::RasterInfo const* info_ = nullptr;
    uint64_t directoryStart_ = 0;
    uint64_t directoryBytes_ = 0;
    uint64_t areaBytes_ = 0;
    size_t pixelBytes_ = 1;
    // The window of the file one tile's reader sees.
    uint64_t windowStart_ = 0;
    uint64_t windowBytes_ = 0;
    std::vector<uint8_t> packed_;  // one packed row of a tile
    std::vector<uint8_t> data_;    // a Group 4 tile's coded bytes
    std::vector<uint32_t> lineA_;  // the Group 4 decoder's two lines
    std::vector<uint32_t> lineB_;
    std::vector<uint8_t> strip_;  // a one-tile picture's strip for the core's assembly
    std::vector<uint8_t> chunk_;  // a piece of a tile's coded bytes
    irast::TileAssembler assembler_{};
    std::vector<Kept> kept_;
    size_t keptLimit_ = 1;
    uint64_t uses_ = 0;
};

}  // namespace irast_gdal
