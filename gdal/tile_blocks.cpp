#include "gdal/tile_blocks.h"

#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "core/group4/decoder.h"
#include "core/group4/lines.h"
#include "codec/run_length.h"
#include "core/run_length/format.h"
#include "core/tiles/directory.h"
#include "gdal/bit_rows.h"

namespace irast_gdal {

std::unique_ptr<TileBlocks> TileBlocks::Make(const codec::ByteSource& source, const codec::RasterInfo& info,
                                             codec::Status* status)
{
    *status = codec::Ok();
    if (!info.tiled || (info.pixelDataType != irast::DATA_TYPE_GROUP4 &&
                        info.pixelDataType != irast::DATA_TYPE_RUN_LENGTH))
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

codec::Status TileBlocks::ReadTile(uint32_t column, uint32_t row, uint8_t* pixels)
{
    const codec::RasterInfo& info = *info_;
    const uint32_t size = info.tileSize;
    std::memset(pixels, 0, size_t(size) * size);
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

}  // namespace irast_gdal
