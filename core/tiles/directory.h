// The tile directory of a tiled file (data type 65): a packet right after the
// header (u16 application type, u16 sub-type, u32 words to follow, ...; the
// tiles' data type at 0x12, the square tile size at 0x78), then one 12-byte
// entry a tile, in row-major order: u32 offset from the directory's start,
// u32 bytes allocated, u32 bytes used. All little-endian.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/status.h"

namespace irast {

constexpr uint32_t TILE_DIRECTORY_HEAD_BYTES = 8;     // enough to know the directory's length
constexpr uint32_t TILE_DIRECTORY_FIXED_BYTES = 0x80; // the fields before the entries
constexpr uint32_t TILE_ENTRY_BYTES = 12;

constexpr uint32_t TILE_OFFSET_APPLICATION_TYPE = 0x00;
constexpr uint32_t TILE_OFFSET_SUB_TYPE = 0x02;
constexpr uint32_t TILE_OFFSET_WORDS_TO_FOLLOW = 0x04;
constexpr uint32_t TILE_OFFSET_PACKET_VERSION = 0x08;
constexpr uint32_t TILE_OFFSET_IDENTIFIER = 0x0A;
constexpr uint32_t TILE_OFFSET_PROPERTIES = 0x10;
constexpr uint32_t TILE_OFFSET_DATA_TYPE = 0x12;
constexpr uint32_t TILE_OFFSET_TILE_SIZE = 0x78;

struct TileDirectory {
    uint16_t applicationType;  // 1 in files seen
    uint16_t subType;          // 7 in files seen
    uint32_t wordsToFollow;
    uint64_t bytes;            // 8 + 2 * words to follow: where the directory ends
    uint16_t packetVersion;
    uint16_t identifier;
    uint16_t properties;       // meaning unknown; reported
    uint16_t tileDataType;     // the data type every tile is coded in
    uint32_t tileSize;         // pixels of a tile's side
    uint32_t tilesAcross;      // ceil(width / tile size)
    uint32_t tilesDown;        // ceil(height / tile size)
    uint32_t tileCount;        // entries of the directory
};

struct TileEntry {
    uint32_t offset;  // from the directory's start; 0: no data
    uint32_t allocated;
    uint32_t used;    // bytes of the tile's data; 0: no data
};

// The directory's length from its first TILE_DIRECTORY_HEAD_BYTES bytes
// (`length` available); BadTileDirectory when fewer are given.
Status TileDirectoryBytes(const uint8_t* directory, size_t length, uint64_t* bytes);

// Reads the directory's fields (`length` bytes available, at least
// TILE_DIRECTORY_FIXED_BYTES) for a picture of `width` by `height` pixels, and
// checks that they describe it (BadTileDirectory otherwise): a tile size not
// 0, and a multiple of 8 for bi-level tiles, so that tiles start on whole
// bytes of a row; entries of whole 12-byte size, as many as tiles across
// times tiles down; tiles of a data type that can be tiled (not 65 or one
// the core does not know). The entries themselves, tileCount of them from
// TILE_DIRECTORY_FIXED_BYTES on, are read with ReadTileEntry from bytes the
// caller holds (all of them, or one row of tiles' at a time); a directory
// longer than the file shows as TilePastEnd for its tiles.
Status ReadTileDirectory(const uint8_t* directory, size_t length, uint32_t width, uint32_t height,
                         TileDirectory* fields);

// Entry `index` of the entries starting at `entries` (the directory's start
// + TILE_DIRECTORY_FIXED_BYTES, or wherever the caller keeps a copy of them).
TileEntry ReadTileEntry(const uint8_t* entries, uint32_t index);

// A tile without data: offset or used bytes 0. Its pixels are 0.
constexpr bool TileAbsent(const TileEntry& entry)
{
    return entry.offset == 0 || entry.used == 0;
}

// Whether a present tile's data lies inside the data area: after the
// directory's `directoryBytes` and within `areaBytes` from the directory's
// start (the file's length less the header's). TilePastEnd otherwise.
Status CheckTileEntry(const TileEntry& entry, uint64_t directoryBytes, uint64_t areaBytes);

}  // namespace irast
