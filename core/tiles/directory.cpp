/*
 * Decodes and checks the directory that precedes a tiled picture's data, and the entries that
 * locate each tile. TileDirectoryBytes needs just the first 8 bytes, so a caller can learn the
 * full length before ReadTileDirectory checks the fixed fields against the picture's size. Entries
 * are then read one by one and tested separately against the data area. No state is kept between
 * calls.
 */
#include "core/tiles/directory.h"

#include "core/header.h"

namespace irast {

namespace {

bool Tileable(uint16_t dataType)
{
    return dataType != DATA_TYPE_TILED && DecodedBitsPerPixel(dataType) != 0;
}

// 32-bit divisions only: a 32-bit machine has no instruction for 64-bit ones,
// and the core calls no helper library.
uint32_t TilesAlong(uint32_t pixels, uint32_t tileSize)
{
    // 1000 pixels in tiles of 256 give 3 + 1 = 4, and 1024 give exactly 4. Adding tileSize - 1
    // before dividing could wrap near the 32-bit limit. The tile size must not be 0.
    return pixels / tileSize + (pixels % tileSize != 0 ? 1 : 0);
}

}  // namespace

Status TileDirectoryBytes(const uint8_t* directory, size_t length, uint64_t* bytes)
{
    if (length < TILE_DIRECTORY_HEAD_BYTES)
        return Status::BadTileDirectory;
    *bytes = TILE_DIRECTORY_HEAD_BYTES + 2 * uint64_t(LoadLE32(directory + TILE_OFFSET_WORDS_TO_FOLLOW));
    return Status::Ok;
}

Status ReadTileDirectory(const uint8_t* d, size_t length, uint32_t width, uint32_t height, TileDirectory* f)
{
    if (length < TILE_DIRECTORY_FIXED_BYTES)
        return Status::BadTileDirectory;
    f->applicationType = LoadLE16(d + TILE_OFFSET_APPLICATION_TYPE);
    f->subType = LoadLE16(d + TILE_OFFSET_SUB_TYPE);
    f->wordsToFollow = LoadLE32(d + TILE_OFFSET_WORDS_TO_FOLLOW);
    f->bytes = TILE_DIRECTORY_HEAD_BYTES + 2 * uint64_t(f->wordsToFollow);
    f->packetVersion = LoadLE16(d + TILE_OFFSET_PACKET_VERSION);
    f->identifier = LoadLE16(d + TILE_OFFSET_IDENTIFIER);
    f->properties = LoadLE16(d + TILE_OFFSET_PROPERTIES);
    f->tileDataType = LoadLE16(d + TILE_OFFSET_DATA_TYPE);
    f->tileSize = LoadLE32(d + TILE_OFFSET_TILE_SIZE);
    f->tilesAcross = f->tilesDown = f->tileCount = 0;
    // Entries of 12 bytes are 6 words each, after the fixed fields' words.
    constexpr uint32_t fixedWords = (TILE_DIRECTORY_FIXED_BYTES - TILE_DIRECTORY_HEAD_BYTES) / 2;
    constexpr uint32_t entryWords = TILE_ENTRY_BYTES / 2;
    // The first test keeps the unsigned subtraction from wrapping. With 60 fixed words, 132 words
    // to follow leave 72, which is 12 entries.
    if (f->wordsToFollow < fixedWords || (f->wordsToFollow - fixedWords) % entryWords != 0)
        return Status::BadTileDirectory;
    const uint32_t entries = (f->wordsToFollow - fixedWords) / entryWords;
    if (!Tileable(f->tileDataType) || f->tileSize == 0)
        return Status::BadTileDirectory;
    if (DecodedBitsPerPixel(f->tileDataType) == 1 && f->tileSize % 8 != 0)
        return Status::BadTileDirectory;
    f->tilesAcross = TilesAlong(width, f->tileSize);
    f->tilesDown = TilesAlong(height, f->tileSize);
    // The product needs 64 bits: 65536 by 65536 tiles would wrap to 0 and match an empty
    // directory.
    if (entries != uint64_t(f->tilesAcross) * f->tilesDown)
        return Status::BadTileDirectory;
    f->tileCount = entries;
    return Status::Ok;
}

TileEntry ReadTileEntry(const uint8_t* entries, uint32_t index)
{
    const uint8_t* p = entries + size_t(index) * TILE_ENTRY_BYTES;
    return {LoadLE32(p), LoadLE32(p + 4), LoadLE32(p + 8)};
}

Status CheckTileEntry(const TileEntry& entry, uint64_t directoryBytes, uint64_t areaBytes)
{
    if (TileAbsent(entry))
        return Status::Ok;
    // Summed in 64 bits, since an offset near 4 GiB plus its length could wrap to a small value
    // and pass. Data ending exactly at areaBytes is accepted.
    if (entry.offset < directoryBytes || uint64_t(entry.offset) + entry.used > areaBytes)
        return Status::TilePastEnd;
    return Status::Ok;
}

}  // namespace irast
