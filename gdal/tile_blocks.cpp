#include "gdal/tile_blocks.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "core/group4/decoder.h"
#include "core/group4/lines.h"
#include "codec/run_length.h"
#include "core/run_length/format.h"
#include "core/tiles/directory.h"
#include "gdal/bit_rows.h"

namespace irast_gdal {

namespace {

// The most decoded tiles kept for an orientation whose blocks and tiles do
// not line up; past it a wide picture read in rows of blocks decodes a tile
// once for each block it meets (at most twice), still right.
constexpr uint64_t KEPT_TILES_BYTES = uint64_t(32) << 20;

// The largest tile read as a block of its own; a file of larger tiles (a
// hostile directory's, mostly) is read in rows, as GDAL would otherwise
// take such a block for any window.
constexpr uint64_t TILE_BLOCK_LIMIT = uint64_t(64) << 20;

// A piece of a tile's coded bytes handed to the core's assembly.
constexpr size_t CHUNK_BYTES = size_t(1) << 16;

codec::Status TileFailure(irast::Status status)
{
    codec::Status failure;
    if (status == irast::Status::TilePastEnd)
        failure = codec::Fail(codec::Failure::Truncated, "a tile's data passes the end of the file");
    else if (status == irast::Status::TileDataShort)
        failure = codec::Fail(codec::Failure::Truncated, "a tile's data ends before its last row");
    else
        failure = codec::Fail(codec::Failure::Corrupt, std::string("corrupt tile data (") + irast::StatusText(status) + ")");
    failure.detail = irast::StatusText(status);
    return failure;
}

}  // namespace

std::unique_ptr<TileBlocks> TileBlocks::Make(const codec::ByteSource& source, const codec::RasterInfo& info,
                                             codec::Status* status)
{
    *status = codec::Ok();
    const size_t pixelBytes = info.bilevel() ? 1 : size_t(info.bands) * info.bitsPerSample / 8;
    if (!info.tiled || info.tileSize == 0 ||
        uint64_t(info.tileSize) * info.tileSize * pixelBytes > TILE_BLOCK_LIMIT)
        return nullptr;
    uint8_t head[irast::TILE_DIRECTORY_HEAD_BYTES];
    uint64_t directoryBytes = 0;
    const int64_t size = source.Size();
    if (codec::ReadFully(source, info.headerBytes, head, sizeof head) != int64_t(sizeof head) || size < 0 ||
        irast::TileDirectoryBytes(head, sizeof head, &directoryBytes) != irast::Status::Ok) {
        *status = codec::Fail(codec::Failure::ReadFailed, "its tile directory cannot be read");
        return nullptr;
    }
    std::unique_ptr<TileBlocks> tiles(new (std::nothrow) TileBlocks());
    if (!tiles) {
        *status = codec::Fail(codec::Failure::NoMemory, "out of memory");
        return nullptr;
    }
    tiles->source_ = source;
    tiles->info_ = &info;
    tiles->directoryStart_ = info.headerBytes;
    tiles->directoryBytes_ = directoryBytes;
    tiles->areaBytes_ = uint64_t(size) > info.headerBytes ? uint64_t(size) - info.headerBytes : 0;
    tiles->pixelBytes_ = pixelBytes;
    // A block meets tiles of two rows when the lines start at the bottom and
    // the height is no multiple of the tile size: the blocks below share a
    // row of tiles with it, so a row of tiles across (and the next) is kept.
    // Right to left alone, only the block beside shares a tile.
    const uint8_t code = info.orientation;
    const uint64_t tileBytes = uint64_t(info.tileSize) * info.tileSize * pixelBytes;
    if (irast::OrientationStartsBottom(code) && info.height % info.tileSize != 0)
        tiles->keptLimit_ = size_t(2) * info.tilesAcross + 2;
    else if (irast::OrientationStartsRight(code) && info.width % info.tileSize != 0)
        tiles->keptLimit_ = 4;
    const uint64_t fits = tileBytes ? KEPT_TILES_BYTES / tileBytes : 0;
    if (tiles->keptLimit_ > 4 && tiles->keptLimit_ > fits)
        tiles->keptLimit_ = size_t(fits < 4 ? 4 : fits);
    return tiles;
}

int64_t TileBlocks::ReadAt(void* context, uint64_t offset, uint8_t* buffer, size_t size)
{
    TileBlocks* tiles = static_cast<TileBlocks*>(context);
    if (offset >= tiles->windowBytes_)
        return 0;
    if (size > tiles->windowBytes_ - offset)
        size = size_t(tiles->windowBytes_ - offset);
    return tiles->source_.ReadAt(tiles->windowStart_ + offset, buffer, size);
}

int64_t TileBlocks::Size(void* context)
{
    return int64_t(static_cast<TileBlocks*>(context)->windowBytes_);
}

// The same checks as the codec's Group 4 reader makes of a data area, on
// buffers kept from tile to tile: a tile's reader would take and free its
// chunk and lines (and the pages under them) for every tile.
codec::Status TileBlocks::DecodeGroup4Tile(uint64_t offset, uint32_t used, uint32_t width, uint32_t height,
                                           uint32_t stride, uint8_t* pixels)
{
    try {
        data_.resize(used);
        lineA_.resize(size_t(irast::Group4LineEntries(stride)));
        lineB_.resize(size_t(irast::Group4LineEntries(stride)));
    } catch (const std::bad_alloc&) {
        return codec::Fail(codec::Failure::NoMemory, "out of memory for a tile");
    }
    const int64_t got = codec::ReadFully(source_, offset, data_.data(), used);
    if (got < 0)
        return codec::Fail(codec::Failure::ReadFailed, "the file cannot be read");
    if (got != int64_t(used))
        return codec::Fail(codec::Failure::Truncated, "the file ends inside a tile's data");
    irast::Group4Decoder decoder;
    irast::StartGroup4Decoder(&decoder, width, irast::Group4BitOrder::LeastSignificantFirst, lineA_.data(),
                              lineB_.data(), lineA_.size());
    size_t at = 0;
    auto corrupt = [](uint32_t y, irast::Status status) {
        codec::Status failure = codec::Fail(codec::Failure::Corrupt, "corrupt Group 4 data (row " + std::to_string(y) + ")", y);
        failure.detail = irast::StatusText(status);
        return failure;
    };
    for (uint32_t y = 0; y < height; ++y) {
        size_t taken = 0;
        irast::Status status = irast::DecodeGroup4Row(&decoder, data_.data() + at, used - at, true, &taken);
        at += taken;
        if (status != irast::Status::RowReady)
            return corrupt(y, status);
        // Black from each change to the next, as ChangesToRow packs them.
        uint32_t count = 0;
        const uint32_t* changes = irast::Group4DecodedRow(&decoder, &count);
        uint8_t* out = pixels + size_t(y) * stride;
        for (uint32_t k = 0; k < count; k += 2) {
            const uint32_t end = k + 1 < count ? changes[k + 1] : width;
            std::memset(out + changes[k], 1, end - changes[k]);
        }
    }
    size_t taken = 0;
    irast::Status status = irast::FinishGroup4Decoder(&decoder, data_.data() + at, used - at, true, &taken);
    if (status != irast::Status::Ok)
        return corrupt(height, status);
    for (at += taken; at < used; ++at) {
        if (data_[at] != 0)
            return codec::Fail(codec::Failure::Corrupt, "corrupt Group 4 data (bytes after its end of block)");
    }
    return codec::Ok();
}

// A tile of a data type the core decodes (all but 24, whose tiles are
// DecodeGroup4Tile's) as the core's assembly of a picture of that one tile:
// the same codecs, clipping and checks as a row of tiles gets.
codec::Status TileBlocks::DecodeCoreTile(const irast::TileEntry& entry, uint32_t width, uint32_t height,
                                         uint8_t* pixels)
{
    irast::TileDirectory one{};
    one.tileDataType = info_->pixelDataType;
    one.tileSize = info_->tileSize;
    one.tilesAcross = one.tilesDown = one.tileCount = 1;
    one.bytes = directoryBytes_;
    try {
        strip_.resize(size_t(irast::TileStripBytes(one, info_->tileSize, info_->tileSize)));
        chunk_.resize(CHUNK_BYTES);
    } catch (const std::bad_alloc&) {
        return codec::Fail(codec::Failure::NoMemory, "out of memory for a tile");
    }
    irast::Status status = irast::StartTileAssembler(&assembler_, one, width, height, nullptr, strip_.size());
    if (status == irast::Status::Ok)
        status = irast::BeginTile(&assembler_, entry, areaBytes_, strip_.data());
    uint64_t at = directoryStart_ + entry.offset;
    uint64_t left = entry.used;
    while (status == irast::Status::NeedInput) {
        const size_t want = size_t(std::min<uint64_t>(left, chunk_.size()));
        const int64_t got = want == 0 ? 0 : source_.ReadAt(at, chunk_.data(), want);
        if (got < 0)
            return codec::Fail(codec::Failure::ReadFailed, "the file cannot be read");
        if (got == 0)
            return codec::Fail(codec::Failure::Truncated, "the file ends inside a tile's data");
        const bool rest = uint64_t(got) == left;
        size_t used = 0;
        status = irast::DecodeTile(&assembler_, chunk_.data(), size_t(got), &used, strip_.data());
        at += used;
        left -= used;
        // A decoder that took nothing of the tile's rest will take nothing more.
        if (status == irast::Status::NeedInput && used == 0 && rest)
            status = irast::Status::TileDataShort;
    }
    if (status != irast::Status::Ok && status != irast::Status::RowReady)
        return TileFailure(status);
    const size_t rowBytes = size_t(assembler_.stripRowBytes);
    for (uint32_t y = 0; y < height; ++y)
        std::memcpy(pixels + size_t(y) * info_->tileSize * pixelBytes_, strip_.data() + size_t(y) * rowBytes,
                    size_t(width) * pixelBytes_);
    return codec::Ok();
}

codec::Status TileBlocks::ReadTile(uint32_t column, uint32_t row, uint8_t* pixels)
{
    const codec::RasterInfo& info = *info_;
    const uint32_t size = info.tileSize;
    std::memset(pixels, 0, size_t(size) * size * pixelBytes_);
    const uint32_t index = row * info.tilesAcross + column;
    auto where = [&] {
        return " (tile " + std::to_string(index) + ", column " + std::to_string(column) + ", row " +
               std::to_string(row) + ")";
    };
    uint8_t bytes[irast::TILE_ENTRY_BYTES];
    const uint64_t at = directoryStart_ + irast::TILE_DIRECTORY_FIXED_BYTES + uint64_t(index) * irast::TILE_ENTRY_BYTES;
    const int64_t got = codec::ReadFully(source_, at, bytes, sizeof bytes);
    if (got < 0)
        return codec::Fail(codec::Failure::ReadFailed, "the file cannot be read" + where());
    if (got != int64_t(sizeof bytes))
        return codec::Fail(codec::Failure::Truncated, "the file ends inside its tile directory" + where());
    const irast::TileEntry entry = irast::ReadTileEntry(bytes, 0);
    if (irast::TileAbsent(entry))
        return codec::Ok();
    if (irast::CheckTileEntry(entry, directoryBytes_, areaBytes_) != irast::Status::Ok)
        return codec::Fail(codec::Failure::Truncated, "a tile's data passes the end of the file" + where());

    const uint32_t width = info.width - column * size < size ? info.width - column * size : size;
    const uint32_t height = info.height - row * size < size ? info.height - row * size : size;
    if (info.pixelDataType == irast::DATA_TYPE_GROUP4) {
        codec::Status status = DecodeGroup4Tile(directoryStart_ + entry.offset, entry.used, width, height, size,
                                                pixels);
        if (!status.ok())
            status.reason += where();
        return status;
    }
    if (info.pixelDataType != irast::DATA_TYPE_RUN_LENGTH) {
        codec::Status status = DecodeCoreTile(entry, width, height, pixels);
        if (!status.ok())
            status.reason += where();
        return status;
    }
    windowStart_ = directoryStart_ + entry.offset;
    windowBytes_ = entry.used;
    const codec::ByteSource window{this, ReadAt, Size};
    irast::HeaderFields fields{};
    fields.dataType = info.pixelDataType;
    fields.width = width;
    fields.height = height;
    fields.scannable = false;  // tiles carry no line headers
    fields.dataOffset = 0;
    std::unique_ptr<codec::RowReader> reader = codec::MakeRunLengthReader(window, fields);
    if (!reader)
        return codec::Fail(codec::Failure::NoMemory, "out of memory for a tile" + where());
    packed_.resize(irast::RowBytesForWidth(width));
    uint8_t* packed = packed_.data();
    for (uint32_t y = 0; y < height; ++y) {
        codec::Status status = reader->Read(y, packed);
        if (!status.ok()) {
            status.reason += where();
            return status;
        }
        ExpandBitsToBytes(packed, 0, width, pixels + size_t(y) * size);
    }
    return codec::Ok();
}

codec::Status TileBlocks::KeptTile(uint32_t column, uint32_t row, const uint8_t** pixels)
{
    const uint32_t index = row * info_->tilesAcross + column;
    Kept* slot = nullptr;
    for (Kept& kept : kept_) {
        if (kept.index == index) {
            kept.lastUse = ++uses_;
            *pixels = kept.pixels.data();
            return codec::Ok();
        }
        if (!slot || kept.lastUse < slot->lastUse)
            slot = &kept;
    }
    if (kept_.size() < keptLimit_) {
        try {
            Kept fresh;
            fresh.pixels.resize(size_t(info_->tileSize) * info_->tileSize * pixelBytes_);
            kept_.push_back(std::move(fresh));
            slot = &kept_.back();
        } catch (const std::bad_alloc&) {
            if (!slot)  // none kept to reuse
                return codec::Fail(codec::Failure::NoMemory, "out of memory for a tile");
        }
    }
    slot->index = UINT32_MAX;
    codec::Status status = ReadTile(column, row, slot->pixels.data());
    if (!status.ok())
        return status;
    slot->index = index;
    slot->lastUse = ++uses_;
    *pixels = slot->pixels.data();
    return codec::Ok();
}

codec::Status TileBlocks::ReadBlock(uint32_t blockX, uint32_t blockY, uint8_t* pixels)
{
    const codec::RasterInfo& info = *info_;
    const uint8_t code = info.orientation;
    if (!irast::OrientationStartsRight(code) && !irast::OrientationStartsBottom(code))
        return ReadTile(blockX, blockY, pixels);  // blocks are the tiles
    const uint32_t size = info.tileSize;
    const bool right = irast::OrientationStartsRight(code);
    const bool bottom = irast::OrientationStartsBottom(code);
    const size_t pixel = pixelBytes_;
    const size_t lineBytes = size_t(size) * pixel;
    std::memset(pixels, 0, lineBytes * size);
    // The block's upright pixels [x0, x1) x [y0, y1) are stored pixels
    // [i0, i1) of lines [j0, j1), mirrored as the orientation says.
    const uint32_t x0 = blockX * size, x1 = std::min(info.width, x0 + size);
    const uint32_t y0 = blockY * size, y1 = std::min(info.height, y0 + size);
    const uint32_t i0 = right ? info.width - x1 : x0, i1 = right ? info.width - x0 : x1;
    const uint32_t j0 = bottom ? info.height - y1 : y0, j1 = bottom ? info.height - y0 : y1;
    for (uint32_t row = j0 / size; row <= (j1 - 1) / size; ++row) {
        for (uint32_t column = i0 / size; column <= (i1 - 1) / size; ++column) {
            const uint8_t* tile = nullptr;
            codec::Status status = KeptTile(column, row, &tile);
            if (!status.ok())
                return status;
            const uint32_t ta = std::max(i0, column * size), tb = std::min(i1, (column + 1) * size);
            const uint32_t ja = std::max(j0, row * size), jb = std::min(j1, (row + 1) * size);
            for (uint32_t j = ja; j < jb; ++j) {
                const uint32_t y = bottom ? info.height - 1 - j : j;
                const uint8_t* in = tile + size_t(j - row * size) * lineBytes + size_t(ta - column * size) * pixel;
                uint8_t* out = pixels + size_t(y - y0) * lineBytes;
                if (!right) {
                    std::memcpy(out + size_t(ta - x0) * pixel, in, size_t(tb - ta) * pixel);
                    continue;
                }
                // Stored pixel i is upright x = width - 1 - i.
                for (uint32_t i = ta; i < tb; ++i)
                    std::memcpy(out + size_t(info.width - 1 - i - x0) * pixel, in + size_t(i - ta) * pixel, pixel);
            }
        }
    }
    return codec::Ok();
}

}  // namespace irast_gdal
