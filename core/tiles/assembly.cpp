/*
 * Decodes a tiled picture, one row of tiles at a time, into a strip buffer that the caller owns.
 * StartTileAssembler takes over the directory's figures and checks codec and buffer size; then
 * BeginTile places and clears the window of each tile in turn, and DecodeTile is fed input until
 * that tile ends. Both answer Ok for a finished tile and RowReady when it was the last one across,
 * the moment to use the strip before the next tile row overwrites it. Tile counter, codec state
 * and bytes left live in the assembler, so input may come in pieces.
 */
#include "core/tiles/assembly.h"

#include <cstring>

#include "core/header.h"
#include "core/run_length/format.h"

namespace irast {

namespace {

// A type added here also needs its case in StartCoreCodec and DecodeCoreRow, whose default
// branches treat it as uncompressed. Types not listed go to the caller's hook.
bool CoreCodec(uint16_t dataType)
{
    switch (dataType) {
    case DATA_TYPE_RUN_LENGTH:
    case DATA_TYPE_GREY8:
    case DATA_TYPE_GREY16:
    case DATA_TYPE_INT32:
    case DATA_TYPE_FLOAT32:
    case DATA_TYPE_FLOAT64:
    case DATA_TYPE_RGB:
    case DATA_TYPE_RUN_LENGTH_COLOUR:
    case DATA_TYPE_ADAPTIVE_RGB:
    case DATA_TYPE_ADAPTIVE_GREY:
        return true;
    default:
        return false;
    }
}

bool IsJpeg(uint16_t dataType)
{
    return dataType == DATA_TYPE_JPEG_GREY || dataType == DATA_TYPE_JPEG_RGB || dataType == DATA_TYPE_JPEG_CMYK;
}

// 1-bit rows round up to whole bytes, so 100 pixels take 13; at other depths a pixel is a whole
// number of bytes, so 100 pixels of 24 bits take 300.
uint64_t RowBytesOf(uint32_t pixels, uint32_t bitsPerPixel)
{
    return bitsPerPixel == 1 ? RowBytesForWidth(pixels) : uint64_t(pixels) * (bitsPerPixel / 8);
}

uint32_t Clip(uint32_t total, uint32_t index, uint32_t tileSize)
{
    // What remains of the picture from this tile's near edge: a total of 600 with tiles of 256
    // leaves 88 at index 2. The subtraction is unsigned, so index * tileSize must not exceed
    // total; where they are equal the result is 0.
    const uint64_t left = uint64_t(total) - uint64_t(index) * tileSize;
    return left < tileSize ? uint32_t(left) : tileSize;
}

// The current tile's window in the strip; bi-level tiles start on whole bytes
// since the tile size is a multiple of 8.
TileWindow WindowOf(const TileAssembler* a, uint8_t* strip)
{
    TileWindow w;
    w.column = a->tile % a->tilesAcross;
    w.row = a->tile / a->tilesAcross;
    w.stride = size_t(a->stripRowBytes);
    // Only the column shifts the start, because the strip holds a single row of tiles. With 4
    // tiles across, tile 5 is column 1 of row 1; for 1-bit tiles of 256 it starts 32 bytes in.
    w.pixels = strip + size_t(RowBytesOf(w.column * a->tileSize, a->bitsPerPixel));
    w.width = Clip(a->width, w.column, a->tileSize);
    w.height = Clip(a->height, w.row, a->tileSize);
    w.tileSize = a->tileSize;
    w.dataType = a->tileDataType;
    return w;
}

void ClearWindow(const TileWindow& w, uint32_t bitsPerPixel)
{
    const size_t bytes = size_t(RowBytesOf(w.width, bitsPerPixel));
    for (uint32_t y = 0; y < w.height; ++y)
        std::memset(w.pixels + y * w.stride, 0, bytes);
}

// Readies the core codec of the tiles' data type for the window's rows.
Status StartCoreCodec(TileAssembler* a)
{
    const TileWindow& w = a->window;
    const size_t rowBytes = size_t(RowBytesOf(w.width, a->bitsPerPixel));
    switch (a->tileDataType) {
    case DATA_TYPE_RUN_LENGTH:
        return StartRunDecoder(&a->runs, w.width, uint32_t(rowBytes), false);
    case DATA_TYPE_RUN_LENGTH_COLOUR:
        return StartColourRunDecoder(&a->colours, w.width, rowBytes, false);
    case DATA_TYPE_ADAPTIVE_RGB:
    case DATA_TYPE_ADAPTIVE_GREY:
        return StartAdaptiveDecoder(&a->adaptive, a->tileDataType, w.width, rowBytes);
    default:
        return StartUncompressedDecoder(&a->raw, a->tileDataType, w.width, rowBytes);
    }
}

Status DecodeCoreRow(TileAssembler* a, const uint8_t* input, size_t length, size_t* used, uint8_t* row)
{
    switch (a->tileDataType) {
    case DATA_TYPE_RUN_LENGTH:
        return DecodeRunRow(&a->runs, input, length, used, row);
    case DATA_TYPE_RUN_LENGTH_COLOUR:
        return DecodeColourRunRow(&a->colours, input, length, used, row);
    case DATA_TYPE_ADAPTIVE_RGB:
    case DATA_TYPE_ADAPTIVE_GREY:
        return DecodeAdaptiveRow(&a->adaptive, input, length, used, row);
    default:
        return DecodeUncompressedRow(&a->raw, input, length, used, row);
    }
}

// Bytes to pass after each row of an uncompressed edge tile coded full size
// (its used bytes hold tileSize rows of tileSize pixels); 0 otherwise.
uint64_t FullTileSkip(const TileAssembler* a, const TileEntry& entry)
{
    const TileWindow& w = a->window;
    if (UncompressedRowBytes(a->tileDataType, 1) == 0 || (w.width == a->tileSize && w.height == a->tileSize))
        return 0;
    const uint64_t pixelBytes = a->bitsPerPixel / 8;
    const uint64_t full = uint64_t(a->tileSize) * a->tileSize * pixelBytes;
    // An 8-bit tile of 256 that is 100 pixels wide in the picture skips 156 bytes per row if its
    // entry has at least 65536 used bytes; with fewer, its rows are taken as stored already
    // clipped.
    return entry.used >= full ? uint64_t(a->tileSize - w.width) * pixelBytes : 0;
}

// The tile is complete: the assembly moves to the next one, and says whether
// the strip is.
Status EndTile(TileAssembler* a)
{
    a->inTile = false;
    // Must be worked out before the counter moves: with 4 tiles across, tile 3 completes the
    // strip, while tile 4 opens the next one.
    const bool stripDone = a->tile % a->tilesAcross == a->tilesAcross - 1;
    ++a->tile;
    return stripDone ? Status::RowReady : Status::Ok;
}

}  // namespace

uint64_t TileStripRowBytes(const TileDirectory& directory, uint32_t width)
{
    return RowBytesOf(width, DecodedBitsPerPixel(directory.tileDataType));
}

uint64_t TileStripBytes(const TileDirectory& directory, uint32_t width, uint32_t height)
{
    // A picture lower than one tile needs only its own height in rows.
    const uint32_t rows = height < directory.tileSize ? height : directory.tileSize;
    return TileStripRowBytes(directory, width) * rows;
}

Status StartTileAssembler(TileAssembler* a, const TileDirectory& d, uint32_t width, uint32_t height,
                          const TileHook* hook, size_t stripBytes)
{
    *a = TileAssembler{};
    a->width = width;
    a->height = height;
    a->tileSize = d.tileSize;
    a->tilesAcross = d.tilesAcross;
    a->tilesDown = d.tilesDown;
    a->tileDataType = d.tileDataType;
    a->bitsPerPixel = DecodedBitsPerPixel(d.tileDataType);
    a->stripRowBytes = TileStripRowBytes(d, width);
    a->directoryBytes = d.bytes;
    if (hook)
        a->hook = *hook;
    // A hook counts only with both functions set, and matters only for types without a core codec.
    if (!CoreCodec(d.tileDataType) && (a->hook.start == nullptr || a->hook.decode == nullptr))
        return IsJpeg(d.tileDataType) ? Status::JpegTablesMissing : Status::NoTileCodec;
    return TileStripBytes(d, width, height) <= stripBytes ? Status::Ok : Status::RowTooNarrow;
}

uint32_t StripRows(const TileAssembler* a, uint32_t tileRow)
{
    return Clip(a->height, tileRow, a->tileSize);
}

Status BeginTile(TileAssembler* a, const TileEntry& entry, uint64_t areaBytes, uint8_t* strip)
{
    if (a->inTile || a->tile >= uint64_t(a->tilesAcross) * a->tilesDown)
        return Status::BadTileDirectory;
    const Status inside = CheckTileEntry(entry, a->directoryBytes, areaBytes);
    if (inside != Status::Ok)
        return inside;
    a->window = WindowOf(a, strip);
    // Clearing comes before the absent-tile exit, so an absent tile shows as zeros instead of
    // pixels left from the previous tile row.
    ClearWindow(a->window, a->bitsPerPixel);
    if (TileAbsent(entry) || a->window.width == 0 || a->window.height == 0)
        return EndTile(a);
    a->hooked = !CoreCodec(a->tileDataType);
    const Status started = a->hooked ? a->hook.start(a->hook.context, &a->window) : StartCoreCodec(a);
    if (started != Status::Ok)
        return started;
    a->rowsDone = 0;
    a->bytesLeft = entry.used;
    a->skipLeft = 0;
    a->skipPerRow = FullTileSkip(a, entry);
    // Set last, so a failed check or codec start leaves no tile open and the counter on the same
    // tile. NeedInput then tells the caller to go on with DecodeTile.
    a->inTile = true;
    return Status::NeedInput;
}

Status DecodeTile(TileAssembler* a, const uint8_t* input, size_t length, size_t* used, uint8_t* strip)
{
    *used = 0;
    if (!a->inTile)
        return Status::BadTileDirectory;
    // The window moves with the strip the caller hands over.
    a->window.pixels = WindowOf(a, strip).pixels;
    // Bytes past the tile's own data are never offered to a codec, even when the caller passes
    // more.
    const size_t offered = length < a->bytesLeft ? length : a->bytesLeft;
    const bool lastBytes = offered == a->bytesLeft;
    size_t at = 0;
    Status status;
    if (a->hooked) {
        status = a->hook.decode(a->hook.context, &a->window, input, offered, &at);
    } else {
        for (;;) {
            // The outside of a full-size edge tile's previous row.
            const uint64_t skip = offered - at < a->skipLeft ? offered - at : a->skipLeft;
            at += size_t(skip);
            a->skipLeft -= skip;
            // The skip may span calls: with 156 bytes to pass and 100 offered, 56 stay in skipLeft
            // for the next call.
            if (a->skipLeft > 0) {
                status = Status::NeedInput;
                break;
            }
            uint8_t* row = a->window.pixels + size_t(a->rowsDone) * a->window.stride;
            size_t taken = 0;
            status = DecodeCoreRow(a, input + at, offered - at, &taken, row);
            at += taken;
            if (status != Status::RowReady)
                break;
            // Ends before a new skip is set, so bytes after the last visible row stay unread and
            // `used` can total less than the entry's size.
            if (++a->rowsDone == a->window.height) {
                status = Status::Ok;
                break;
            }
            a->skipLeft = a->skipPerRow;
        }
    }
    a->bytesLeft -= uint32_t(at);
    *used = at;
    if (status == Status::Ok)
        return EndTile(a);
    // The codec wants more, but the tile's last bytes were in this call, so waiting would never
    // end.
    if (status == Status::NeedInput && lastBytes)
        return Status::TileDataShort;
    return status;
}

}  // namespace irast
