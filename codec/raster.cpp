/*
 * Opens an Intergraph raster file, describes it and hands out its rows. OpenRaster fills a
 * RasterInfo from the header, colour table and tile directory; MakeRasterReader then picks a
 * RowReader by pixelDataType and needs the info of an open that succeeded. The three readers here
 * differ in how they find a row: by computed offset, by decoding on from a kept row start, or by
 * assembling the row of tiles it lies in. They remember the row where the data proved bad and
 * refuse it and those after it, while a failed read is tried again.
 */
#include "codec/raster.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "codec/group4.h"
#include "codec/run_length.h"
#include "codec/tone.h"
#include "core/group4/decoder.h"
#include "core/raster/adaptive.h"
#include "core/raster/colour_runs.h"
#include "core/raster/uncompressed.h"
#include "core/run_length/format.h"
#include "core/tiles/assembly.h"
#include "core/tiles/directory.h"

namespace codec {

namespace {

// Bytes of a data area read at a time: far more than a row of most pictures
// needs, small beside what a picture takes.
constexpr size_t CHUNK_BYTES = size_t(1) << 16;
// A row start is kept every CHECKPOINT_ROWS rows of sequential data.
constexpr uint32_t CHECKPOINT_ROWS = 16;
// Bytes of a JPEG or other application packet read for the description.
constexpr size_t PACKET_READ_LIMIT = size_t(1) << 16;

std::string RowText(uint32_t row)
{
    return "row " + std::to_string(row);
}

bool IsJpeg(uint16_t dataType)
{
    return dataType == irast::DATA_TYPE_JPEG_GREY || dataType == irast::DATA_TYPE_JPEG_RGB ||
           dataType == irast::DATA_TYPE_JPEG_CMYK;
}

std::string DataTypeText(uint16_t dataType)
{
    return "data type " + std::to_string(dataType) + " (" + RasterDataTypeName(dataType) + ")";
}

// The refusal of JPEG data by name: the words a user searching for the
// reason finds.
std::string JpegRefusal(uint16_t dataType)
{
    const char* what = dataType == irast::DATA_TYPE_JPEG_GREY  ? "JPEG grey tiles"
                       : dataType == irast::DATA_TYPE_JPEG_RGB ? "JPEG RGB tiles"
                                                                : "JPEG CMYK tiles";
    return "data type " + std::to_string(dataType) + ", " + what + ", whose quantisation tables the file does not hold";
}

// A failure of the data at `row`, in words naming the data type.
Status DataFailure(irast::Status status, uint16_t dataType, uint32_t row)
{
    // The row goes into the Status as well as the text: the readers compare it with the row asked
    // for.
    return Fail(Failure::Corrupt,
                "its " + std::string(RasterDataTypeName(dataType)) + " data is corrupt (" +
                    irast::StatusText(status) + ", " + RowText(row) + ")",
                row);
}

Status Truncated(uint16_t dataType, uint32_t row)
{
    return Fail(Failure::Truncated,
                "its " + std::string(RasterDataTypeName(dataType)) + " data ends before its last row (" +
                    RowText(row) + ")",
                row);
}

Status Unreadable(uint32_t row)
{
    return Fail(Failure::ReadFailed, "the file cannot be read (" + RowText(row) + ")", row);
}

// A tiled file comes here twice, first with its own type and then with that of its tiles, so bands
// and sample kind are set back before the switch.
void SetSamples(RasterInfo* info, uint16_t type)
{
    info->bands = 1;
    info->sampleKind = SampleKind::Unsigned;
    switch (type) {
    case irast::DATA_TYPE_RUN_LENGTH:
    case irast::DATA_TYPE_GROUP4: info->bitsPerSample = 1; break;
    case irast::DATA_TYPE_GREY8:
    case irast::DATA_TYPE_ADAPTIVE_GREY: info->bitsPerSample = 8; break;
    case irast::DATA_TYPE_GREY16:
    case irast::DATA_TYPE_RUN_LENGTH_COLOUR: info->bitsPerSample = 16; break;
    case irast::DATA_TYPE_INT32: info->bitsPerSample = 32; break;
    case irast::DATA_TYPE_FLOAT32:
        info->bitsPerSample = 32;
        info->sampleKind = SampleKind::Float;
        break;
    case irast::DATA_TYPE_FLOAT64:
        info->bitsPerSample = 64;
        info->sampleKind = SampleKind::Float;
        break;
    case irast::DATA_TYPE_RGB:
    case irast::DATA_TYPE_ADAPTIVE_RGB:
    case irast::DATA_TYPE_JPEG_RGB:
        info->bitsPerSample = 8;
        info->bands = 3;
        break;
    case irast::DATA_TYPE_JPEG_CMYK:
        info->bitsPerSample = 8;
        info->bands = 4;
        break;
    // Takes in grey JPEG, continuous tone, unknown types and the tiled type itself, whose value
    // lasts only until the directory is read.
    default: info->bitsPerSample = 8; break;
    }
    // Only these two types ask the header whether they are signed, so `info->header` must be
    // filled before the call.
    if ((type == irast::DATA_TYPE_GREY16 || type == irast::DATA_TYPE_INT32) && irast::SamplesSigned(info->header))
        info->sampleKind = SampleKind::Signed;
}

// Reads `length` bytes at `offset` into `bytes`: Ok, Truncated when the
// source ends first, ReadFailed.
Status ReadExactly(const ByteSource& source, uint64_t offset, uint8_t* bytes, size_t length, const char* what)
{
    // The failures made here name no row: Assemble, which reads on behalf of one, adds it.
    int64_t got = ReadFully(source, offset, bytes, length);
    if (got < 0)
        return Fail(Failure::ReadFailed, "the file cannot be read");
    if (size_t(got) < length)
        return Fail(Failure::Truncated, std::string("the file ends inside its ") + what);
    return Ok();
}

// `info.dataType` must be set already, since two of the messages name it. A status without a case
// of its own is told in the core's words.
Status HeaderFailure(irast::Status status, const RasterInfo& info)
{
    switch (status) {
    case irast::Status::NotIntergraph: return Fail(Failure::Corrupt, "not an Intergraph raster file");
    case irast::Status::HeaderTooShort: return Fail(Failure::Truncated, "the file ends inside its header");
    case irast::Status::JpegTablesMissing: return Fail(Failure::Corrupt, JpegRefusal(info.dataType));
    case irast::Status::UnknownDataType:
        return Fail(Failure::Corrupt, DataTypeText(info.dataType) + ", which irast does not read");
    default: return Fail(Failure::Corrupt, std::string("its header is damaged (") + irast::StatusText(status) + ")");
    }
}

// The packet's JPEG quality, when the header points at a JPEG packet.
void ReadJpegPacket(const ByteSource& source, RasterInfo* info)
{
    // Every way out but the last leaves `info` as it was: a packet that is missing or unreadable
    // does not fail the open.
    const irast::RasterHeaderFields& h = info->header;
    if (h.packetPointer == 0 || h.packetWords == 0)
        return;
    std::vector<uint8_t> area;
    try {
        // The area is counted in 16-bit words: 40000 words are 80000 bytes, of which the limit
        // lets 65536 be read.
        area.resize(std::min<uint64_t>(uint64_t(h.packetWords) * 2, PACKET_READ_LIMIT));
    } catch (const std::bad_alloc&) {
        return;
    }
    int64_t got = ReadFully(source, h.packetPointer, area.data(), area.size());
    // A short read goes on with what came, so the lengths below count from `got`, not from the
    // buffer's size.
    if (got <= 0)
        return;
    size_t offset = 0;
    irast::ApplicationPacket packet{};
    if (irast::FindApplicationPacket(area.data(), size_t(got), irast::PACKET_TYPE_JPEG, irast::PACKET_SUBTYPE_JPEG,
                                     &offset, &packet) != irast::Status::Ok)
        return;
    uint16_t quality = 0;
    if (irast::ReadJpegQuality(area.data() + offset, size_t(got) - offset, &quality) == irast::Status::Ok) {
        info->hasJpegQuality = true;
        info->jpegQuality = quality;
    }
}

// ---------------------------------------------------------------------------
// Uncompressed data (2 to 6, 28): row y lies at a known offset, so any row
// is read directly; rows are read CHUNK_BYTES at a time.
class UncompressedReader final : public RowReader {
public:
    UncompressedReader(const ByteSource& source, const RasterInfo& info) : source_(source), info_(info) {}

    // Sizes the chunk in whole rows. A row of 3000 bytes gives 65536 / 3000 = 21 rows; a row of
    // 100000 bytes gives 0, raised to 1, and the chunk grows to hold it. The inner max keeps a
    // picture of no columns from dividing by zero.
    bool Allocate()
    {
        rowBytes_ = size_t(irast::UncompressedRowBytes(info_.pixelDataType, info_.width));
        rowsPerChunk_ = uint32_t(std::max<size_t>(1, CHUNK_BYTES / std::max<size_t>(rowBytes_, 1)));
        try {
            chunk_.resize(rowBytes_ * rowsPerChunk_);
        } catch (const std::bad_alloc&) {
            return false;
        }
        return true;
    }

    Status Read(uint32_t y, uint8_t* row) override
    {
        if (y >= info_.height)
            return Fail(Failure::Corrupt, "there is no " + RowText(y), y);
        // Rows above the failed one may still be read; it and the rows below are refused without
        // going to the file again.
        if (!failure_.ok() && y >= failure_.row)
            return failure_;
        // The chunk holds rows first_ to first_ + held_ - 1. A new chunk starts at the row asked
        // for, so reading down the picture fills once per chunk, while reading upwards fills for
        // every row.
        if (y < first_ || y >= first_ + held_) {
            Status status = Fill(y);
            if (!status.ok())
                return status;
        }
        irast::UncompressedDecoder decoder{};
        irast::StartUncompressedDecoder(&decoder, info_.pixelDataType, info_.width, rowBytes_);
        size_t used = 0;
        if (rowBytes_ == 0)
            return Ok();
        // Cannot fail: the chunk holds the whole row.
        irast::DecodeUncompressedRow(&decoder, chunk_.data() + size_t(y - first_) * rowBytes_, rowBytes_, &used, row);
        return Ok();
    }

private:
    Status Fill(uint32_t y)
    {
        const uint32_t rows = std::min<uint32_t>(rowsPerChunk_, info_.height - y);
        // Nothing is held until the read succeeds: it overwrites the chunk, so after a failure the
        // old rows must not be served.
        held_ = 0;
        if (rowBytes_ == 0) {
            // A picture of no columns: its rows hold no bytes to read.
            first_ = y;
            held_ = rows;
            return Ok();
        }
        int64_t got = ReadFully(source_, info_.headerBytes + uint64_t(y) * rowBytes_, chunk_.data(),
                                size_t(rows) * rowBytes_);
        // Not kept in failure_, so a later call tries the read again.
        if (got < 0)
            return Unreadable(y);
        // A row cut off by the end of the file is not held. With rows of 3000 bytes and 7000 bytes
        // read, two are held; asking for the third fills again, gets 1000 bytes, no whole row, and
        // ends as truncated at that row.
        const uint32_t whole = uint32_t(uint64_t(got) / rowBytes_);
        if (whole == 0) {
            failure_ = Truncated(info_.pixelDataType, y);
            return failure_;
        }
        first_ = y;
        held_ = whole;
        return Ok();
    }

    ByteSource source_;
    RasterInfo info_;
    // Bytes of a row as the file holds it; 0 for a picture of no columns.
    size_t rowBytes_ = 0;
    uint32_t rowsPerChunk_ = 1;
    std::vector<uint8_t> chunk_;
    uint32_t first_ = 0;
    uint32_t held_ = 0;
    // Its row is the lowest one found missing so far, as only rows above it get as far as another
    // Fill.
    Status failure_;
};

// ---------------------------------------------------------------------------
// Sequential data whose rows have no known offsets (10, 27, 29): decoded in
// order from the data area, a row start kept every CHECKPOINT_ROWS rows.
class SequentialReader final : public RowReader {
public:
    SequentialReader(const ByteSource& source, const RasterInfo& info) : source_(source), info_(info) {}

    // Row 0 starts where the data area does. This entry must be there before Read, which counts on
    // checkpoints_ not being empty.
    bool Allocate()
    {
        try {
            chunk_.resize(CHUNK_BYTES);
            checkpoints_.push_back(info_.headerBytes);
        } catch (const std::bad_alloc&) {
            return false;
        }
        return true;
    }

    // Decodes down to row `y`. `row` is the buffer for every row on the way, so it holds row `y`
    // only when the call returns Ok.
    Status Read(uint32_t y, uint8_t* row) override
    {
        if (y >= info_.height)
            return Fail(Failure::Corrupt, "there is no " + RowText(y), y);
        if (!failure_.ok() && y >= failure_.row)
            return failure_;
        // The nearest kept row start at or above `y`. For y = 37 that is 37 / 16 = 2, row 32, if
        // the decode has come that far before; with only rows 0 and 16 kept it is row 16.
        size_t checkpoint = std::min<size_t>(y / CHECKPOINT_ROWS, checkpoints_.size() - 1);
        const uint32_t checkpointRow = uint32_t(checkpoint) * CHECKPOINT_ROWS;
        // Decoding carries on where it stands unless `y` lies behind or a checkpoint lies further
        // on. With nextRow_ at 40, row 45 is reached by decoding on and row 37 by going back to
        // row 32; with nextRow_ at 5, row 50 jumps to row 48 if its start is kept.
        if (!positioned_ || y < nextRow_ || checkpointRow > nextRow_)
            RestartAt(checkpoint);
        while (nextRow_ <= y) {
            Status status = DecodeNextRow(row);
            if (!status.ok()) {
                // The decoder may have stopped in the middle of a row, so the next call must
                // restart from a checkpoint. A failed read is not remembered, as it may succeed
                // another time.
                positioned_ = false;
                if (status.failure != Failure::ReadFailed)
                    failure_ = status;
                return status;
            }
        }
        return Ok();
    }

private:
    // Called on a restart only: between rows the decoder goes on by itself.
    void StartRow()
    {
        const size_t rowBytes = RasterRowBytes(info_);
        // Cannot fail: the data type is one of these and the row holds the width.
        if (info_.pixelDataType == irast::DATA_TYPE_RUN_LENGTH_COLOUR)
            irast::StartColourRunDecoder(&colours_, info_.width, rowBytes, info_.scannable);
        else
            irast::StartAdaptiveDecoder(&adaptive_, info_.pixelDataType, info_.width, rowBytes);
    }

    // Drops the bytes read ahead, which belong to another place in the file, so that the next read
    // begins at the checkpoint's offset.
    void RestartAt(size_t checkpoint)
    {
        StartRow();
        position_ = length_ = 0;
        fileOffset_ = checkpoints_[checkpoint];
        nextRow_ = uint32_t(checkpoint) * CHECKPOINT_ROWS;
        positioned_ = true;
    }

    // Hands the decoder the bytes not yet used. It may stop for want of input with a row half done
    // and go on in the next call, so `row` must stay the same buffer until the row is ready.
    irast::Status DecodeSome(uint8_t* row, size_t* used)
    {
        const uint8_t* input = chunk_.data() + position_;
        const size_t length = length_ - position_;
        if (info_.pixelDataType == irast::DATA_TYPE_RUN_LENGTH_COLOUR)
            return irast::DecodeColourRunRow(&colours_, input, length, used, row);
        return irast::DecodeAdaptiveRow(&adaptive_, input, length, used, row);
    }

    Status DecodeNextRow(uint8_t* row)
    {
        for (;;) {
            size_t used = 0;
            irast::Status status = DecodeSome(row, &used);
            // Counted whatever the status: bytes taken before a NeedInput are with the decoder and
            // must not be handed over again.
            position_ += used;
            if (status == irast::Status::RowReady) {
                KeepCheckpoint();
                return Ok();
            }
            if (status != irast::Status::NeedInput)
                return DataFailure(status, info_.pixelDataType, nextRow_);
            // The unused tail moves to the front to make room. With 3 bytes left of 65536, the
            // next read asks for 65533 and puts them after those 3. The two places may overlap,
            // hence memmove.
            const size_t carried = length_ - position_;
            std::memmove(chunk_.data(), chunk_.data() + position_, carried);
            position_ = 0;
            length_ = carried;
            // Fewer bytes than asked for are no failure, as the loop comes round again; only 0
            // bytes count as the end of the data.
            int64_t got = source_.ReadAt(fileOffset_, chunk_.data() + carried, chunk_.size() - carried);
            if (got < 0)
                return Unreadable(nextRow_);
            if (got == 0)
                return Truncated(info_.pixelDataType, nextRow_);
            fileOffset_ += uint64_t(got);
            length_ += size_t(got);
        }
    }

    void KeepCheckpoint()
    {
        ++nextRow_;
        // checkpoints_[k] must be the start of row 16 * k, so an entry is added only when it is
        // the next in line: on reaching row 32 there must be two, for rows 0 and 16. Rows decoded
        // again add nothing, and a start that was missed keeps out the later ones until it is
        // passed again.
        if (nextRow_ % CHECKPOINT_ROWS != 0 || nextRow_ / CHECKPOINT_ROWS != checkpoints_.size())
            return;
        try {
            // fileOffset_ lies past the bytes still unused, so these are taken off. With data from
            // 1024 on, 65536 bytes read and 1000 used, the row starts at 66560 - 64536 = 2024.
            checkpoints_.push_back(fileOffset_ - (length_ - position_));
        } catch (const std::bad_alloc&) {
            // Without the row start the decode only restarts from further up.
        }
    }

    ByteSource source_;
    RasterInfo info_;
    irast::ColourRunDecoder colours_{};
    irast::AdaptiveDecoder adaptive_{};
    std::vector<uint8_t> chunk_;
    // The bytes of chunk_ from position_ up to length_ are read but not yet decoded.
    size_t position_ = 0;
    size_t length_ = 0;
    // Where the next read begins, just past the bytes in chunk_.
    uint64_t fileOffset_ = 0;
    // The row the decoder gives next; it holds only while positioned_ is true.
    uint32_t nextRow_ = 0;
    bool positioned_ = false;
    std::vector<uint64_t> checkpoints_;
    Status failure_;
};

// ---------------------------------------------------------------------------
// Group 4 tiles: each tile one T.6 stream of its clipped size (as run-length
// edge tiles are coded), least significant bit first like data type 24,
// closed by its end of block; decoded by the core's T.6 decoder through the
// assembly's hook.
struct Group4TileCodec {
    irast::Group4Decoder decoder{};
    // The lines the decoder works on, sized by TiledReader::Allocate. The decoder is given their
    // addresses, so they must not be resized while a tile is being decoded.
    std::vector<uint32_t> lineA, lineB;
    // Rows of the current tile written so far, kept between calls so that Decode can go on when
    // the next piece comes.
    uint32_t rowsDone = 0;
    bool lastPiece = false;  // the bytes handed over next are the tile's last

    // `context` is the codec itself, as Assemble puts it into the hook. The width is that of the
    // window, so a tile clipped by the picture's edge is decoded at its clipped size.
    static irast::Status Start(void* context, const irast::TileWindow* window)
    {
        auto* self = static_cast<Group4TileCodec*>(context);
        self->rowsDone = 0;
        return irast::StartGroup4Decoder(&self->decoder, window->width, irast::Group4BitOrder::LeastSignificantFirst,
                                         self->lineA.data(), self->lineB.data(), self->lineA.size());
    }

    // Decodes as much of the tile as `input` holds and tells in `used` how much it took. When a
    // piece ends inside the tile the decoder's status is passed on, and the next call resumes at
    // the row that rowsDone names.
    static irast::Status Decode(void* context, const irast::TileWindow* window, const uint8_t* input, size_t length,
                                size_t* used)
    {
        auto* self = static_cast<Group4TileCodec*>(context);
        size_t at = 0;
        *used = 0;
        while (self->rowsDone < window->height) {
            size_t taken = 0;
            irast::Status status =
                irast::DecodeGroup4Row(&self->decoder, input + at, length - at, self->lastPiece, &taken);
            at += taken;
            if (status != irast::Status::RowReady) {
                *used = at;
                return status;
            }
            uint32_t count = 0;
            // The decoder gives a row as the positions where its colour changes; ChangesToRow
            // turns them into pixels at the row's place in the window.
            const uint32_t* changes = irast::Group4DecodedRow(&self->decoder, &count);
            irast::ChangesToRow(changes, count, window->width, window->pixels + size_t(self->rowsDone) * window->stride);
            ++self->rowsDone;
        }
        // With all rows done, the end of the block is still to be read. If it falls into the next
        // piece, that call finds rowsDone at the height and comes straight here.
        size_t taken = 0;
        irast::Status status = irast::FinishGroup4Decoder(&self->decoder, input + at, length - at, self->lastPiece, &taken);
        *used = at + taken;
        return status;
    }
};

// Tiled data: a strip of one row of tiles (the width by the tile size) is
// assembled at a time; any row's strip starts at its row of tiles, whose
// entries say where their data is.
class TiledReader final : public RowReader {
public:
    TiledReader(const ByteSource& source, const RasterInfo& info) : source_(source), info_(info) {}

    // Rebuilds the directory from what OpenRaster kept in the info, checks the sizes it leads to,
    // and only then takes memory. Returns a Status rather than a bool, so that too large and out
    // of memory are told apart.
    Status Allocate()
    {
        std::memset(&directory_, 0, sizeof directory_);
        directory_.tileDataType = info_.pixelDataType;
        directory_.tileSize = info_.tileSize;
        directory_.tilesAcross = info_.tilesAcross;
        directory_.tilesDown = info_.tilesDown;
        directory_.tileCount = info_.tilesAcross * info_.tilesDown;
        directory_.bytes = irast::TILE_DIRECTORY_FIXED_BYTES + uint64_t(directory_.tileCount) * irast::TILE_ENTRY_BYTES;
        const uint64_t stripBytes = irast::TileStripBytes(directory_, info_.width, info_.height);
        // The second test guards the narrowing to size_t below where size_t has 32 bits.
        if (stripBytes > MAX_TILE_STRIP_BYTES || stripBytes > SIZE_MAX / 2)
            return Fail(Failure::TooWide, "its rows of tiles are too large to hold (" +
                                              std::to_string(stripBytes >> 20) + " MiB, at most " +
                                              std::to_string(MAX_TILE_STRIP_BYTES >> 20) + " MiB)");
        // A Group 4 tile is coded as wide as its window, which the picture
        // clips: tiles wider than the picture need lines of its width only.
        const uint32_t tileWidth = std::min(info_.tileSize, info_.width);
        // The 2 is for lineA and lineB. Tiles of 4096 in a picture 1000 wide need lines for 1000
        // pixels.
        const uint64_t lineBytes = 2 * irast::Group4LineEntries(tileWidth) * sizeof(uint32_t);
        const bool group4 = info_.pixelDataType == irast::DATA_TYPE_GROUP4;
        if (group4 && lineBytes > GROUP4_LINE_LIMIT)
            return Fail(Failure::TooWide, "its tiles are too wide for the Group 4 coder (their two lines would take " +
                                              std::to_string(lineBytes >> 20) + " MiB, at most " +
                                              std::to_string(GROUP4_LINE_LIMIT >> 20) + " MiB)");
        try {
            strip_.resize(size_t(stripBytes));
            // Room for the entries of one row of tiles: Assemble reads them anew for each strip.
            entries_.resize(size_t(info_.tilesAcross) * irast::TILE_ENTRY_BYTES);
            chunk_.resize(CHUNK_BYTES);
            if (group4) {
                group4_.lineA.resize(size_t(irast::Group4LineEntries(tileWidth)));
                group4_.lineB.resize(group4_.lineA.size());
            }
        } catch (const std::bad_alloc&) {
            return Fail(Failure::NoMemory, "out of memory for its rows of tiles");
        }
        const int64_t size = source_.Size();
        // The bytes after the header, which BeginTile is given with each entry; 0 when the size is
        // not known or the file ends inside the header.
        areaBytes_ = size < 0 || uint64_t(size) < info_.headerBytes ? 0 : uint64_t(size) - info_.headerBytes;
        return Ok();
    }

    Status Read(uint32_t y, uint8_t* row) override
    {
        if (y >= info_.height)
            return Fail(Failure::Corrupt, "there is no " + RowText(y), y);
        if (!failure_.ok() && y >= failure_.row)
            return failure_;
        // With tiles of 256, row 600 lies in row of tiles 2, which begins at row 512, and is row
        // 88 of the strip.
        const uint32_t tileRow = y / info_.tileSize;
        if (!held_ || tileRow != heldRow_) {
            // Assemble overwrites the strip, so the old one is let go first: after a failure a
            // half-built strip must not be taken for a whole one.
            held_ = false;
            Status status = Assemble(tileRow);
            if (!status.ok()) {
                // The failure names the first row of its strip, so that strip and those below are
                // refused from then on, while those above can still be read.
                if (status.failure != Failure::ReadFailed)
                    failure_ = status;
                return status;
            }
            held_ = true;
            heldRow_ = tileRow;
        }
        const size_t stripRowBytes = size_t(irast::TileStripRowBytes(directory_, info_.width));
        // A picture no column wide has rows of no bytes, and no strip.
        if (stripRowBytes > 0)
            std::memcpy(row, strip_.data() + size_t(y - tileRow * info_.tileSize) * stripRowBytes,
                        RasterRowBytes(info_));
        return Ok();
    }

private:
    // Fills the strip with one row of tiles: reads its entries, then feeds the data of each tile
    // to the assembler, from left to right. Failures name firstRow, as a fault in one tile spoils
    // the whole strip.
    Status Assemble(uint32_t tileRow)
    {
        const uint32_t firstRow = tileRow * info_.tileSize;
        irast::TileHook hook{&group4_, Group4TileCodec::Start, Group4TileCodec::Decode};
        irast::Status status = irast::StartTileAssembler(&assembler_, directory_, info_.width, info_.height, &hook,
                                                         strip_.size());
        if (status != irast::Status::Ok)
            return DataFailure(status, info_.pixelDataType, firstRow);
        // The assembly starts at this row of tiles: each row of tiles is
        // decoded on its own from its entries.
        assembler_.tile = tileRow * info_.tilesAcross;
        // For row of tiles 2 with 5 tiles across, the 10 entries of the rows above are passed
        // over.
        const uint64_t entriesAt = info_.headerBytes + irast::TILE_DIRECTORY_FIXED_BYTES +
                                   uint64_t(tileRow) * info_.tilesAcross * irast::TILE_ENTRY_BYTES;
        Status read = ReadExactly(source_, entriesAt, entries_.data(), entries_.size(), "tile directory");
        if (!read.ok()) {
            read.row = firstRow;
            return read;
        }
        for (uint32_t column = 0; column < info_.tilesAcross; ++column) {
            const irast::TileEntry entry = irast::ReadTileEntry(entries_.data(), column);
            // NeedInput means that the tile has data to decode. With any other answer the loop is
            // not entered and the check after it decides.
            status = irast::BeginTile(&assembler_, entry, areaBytes_, strip_.data());
            // Entry offsets count from the end of the header, where the directory starts too.
            uint64_t at = info_.headerBytes + entry.offset;
            uint64_t left = entry.used;
            while (status == irast::Status::NeedInput) {
                // Stays within the tile's own bytes, so a decoder cannot run on into what follows
                // them. When `left` is 0 and more is wanted, `got` is 0 and the tile ends as
                // truncated.
                const size_t want = size_t(std::min<uint64_t>(left, chunk_.size()));
                int64_t got = want == 0 ? 0 : source_.ReadAt(at, chunk_.data(), want);
                if (got < 0)
                    return Unreadable(firstRow);
                if (got == 0)
                    return Truncated(info_.pixelDataType, firstRow);
                // Decode has no parameter for this, so it goes by way of the shared codec and must
                // be set before DecodeTile. A tile of 100000 bytes, fully used, comes as 65536,
                // not the last, then 34464, the last.
                group4_.lastPiece = uint64_t(got) == left;
                size_t used = 0;
                status = irast::DecodeTile(&assembler_, chunk_.data(), size_t(got), &used, strip_.data());
                // Bytes not taken are read again rather than carried over: if 65530 of 65536 were
                // used, the next read starts at the 6 left.
                at += used;
                left -= used;
                // A decoder that took nothing of a piece holding the tile's
                // rest will take nothing more.
                if (status == irast::Status::NeedInput && used == 0 && group4_.lastPiece)
                    status = irast::Status::TileDataShort;
            }
            if (status != irast::Status::Ok && status != irast::Status::RowReady)
                return DataFailure(status, info_.pixelDataType, firstRow);
        }
        return Ok();
    }

    ByteSource source_;
    RasterInfo info_;
    irast::TileDirectory directory_;
    irast::TileAssembler assembler_{};
    Group4TileCodec group4_;
    // One row of tiles as pixels: that of heldRow_, while held_ is true.
    std::vector<uint8_t> strip_;
    std::vector<uint8_t> entries_;
    std::vector<uint8_t> chunk_;
    uint64_t areaBytes_ = 0;
    bool held_ = false;
    uint32_t heldRow_ = 0;
    Status failure_;
};

// Puts the description into the form that the run-length and Group 4 readers take. Tiled files do
// not come this way, so pixelDataType is the file's own type here.
irast::HeaderFields BilevelFields(const RasterInfo& info)
{
    irast::HeaderFields fields{};
    fields.dataType = info.pixelDataType;
    fields.width = info.width;
    fields.height = info.height;
    fields.deviceResolution = info.deviceResolution;
    fields.scannable = info.scannable;
    fields.dataOffset = uint32_t(info.headerBytes);
    return fields;
}

}  // namespace

// The names are literals, so the pointer kept in RasterInfo stays valid; a type without a name
// gives "unknown", not null.
const char* RasterDataTypeName(uint16_t dataType)
{
    switch (dataType) {
    case irast::DATA_TYPE_GREY8: return "8-bit grey";
    case irast::DATA_TYPE_GREY16: return "16-bit";
    case irast::DATA_TYPE_INT32: return "32-bit";
    case irast::DATA_TYPE_FLOAT32: return "32-bit floating point";
    case irast::DATA_TYPE_FLOAT64: return "64-bit floating point";
    case irast::DATA_TYPE_RUN_LENGTH: return "bi-level run-length";
    case irast::DATA_TYPE_RUN_LENGTH_COLOUR: return "run-length colour";
    case irast::DATA_TYPE_GROUP4: return "bi-level Group 4";
    case irast::DATA_TYPE_ADAPTIVE_RGB: return "adaptive run-length RGB";
    case irast::DATA_TYPE_RGB: return "uncompressed RGB";
    case irast::DATA_TYPE_ADAPTIVE_GREY: return "adaptive run-length grey";
    case irast::DATA_TYPE_JPEG_GREY: return "JPEG grey";
    case irast::DATA_TYPE_JPEG_RGB: return "JPEG RGB";
    case irast::DATA_TYPE_JPEG_CMYK: return "JPEG CMYK";
    case irast::DATA_TYPE_TILED: return "tiled";
    case irast::DATA_TYPE_CONTINUOUS_TONE: return "continuous tone";
    default: return "unknown";
    }
}

// In a tiled file the two types differ: `dataType` is that of the file, `pixelDataType` that of
// its tiles. Both are tested, since a file of an accepted type can hold tiles that are refused.
bool RefusedDataType(const RasterInfo& info)
{
    return IsJpeg(info.pixelDataType) || irast::CheckDataType(info.pixelDataType) == irast::Status::UnknownDataType ||
           irast::CheckDataType(info.dataType) != irast::Status::Ok;
}

namespace {
// Stays in 64 bits so that RasterRowFits can judge a row before RasterRowBytes narrows the same
// product to size_t. 1000 pixels of 3 bands and 8 bits take 3000 bytes; with one band of 64 bits
// they take 8000.
uint64_t RowBytesOf(const RasterInfo& info)
{
    return info.bitsPerSample == 1 ? irast::RowBytesForWidth(info.width)
                                   : uint64_t(info.width) * info.bands * (info.bitsPerSample / 8);
}
}  // namespace

bool RasterRowFits(const RasterInfo& info)
{
    return RowBytesOf(info) <= MAX_RASTER_ROW_BYTES;
}

// Looks at slots 0 and 1 of the colour table only. A slot the table lacks counts as white for 0
// and black for 1, so a file without a table gives OneBlack.
BilevelTones BilevelTonesOf(const RasterInfo& info, int32_t threshold)
{
    const std::vector<RasterColour>& table = info.colourTable;
    auto black = [&](size_t slot, bool otherwise) {
        if (slot >= table.size())
            return otherwise;
        return IsBlack(table[slot].red, table[slot].green, table[slot].blue, 255, threshold);
    };
    const bool zeroBlack = black(0, false), oneBlack = black(1, true);
    // When both values come out alike, the pixels make no difference to the picture. If slot 0
    // counts as black and slot 1 does not, the answer is ZeroBlack.
    if (zeroBlack == oneBlack)
        return zeroBlack ? BilevelTones::AllBlack : BilevelTones::AllWhite;
    return oneBlack ? BilevelTones::OneBlack : BilevelTones::ZeroBlack;
}

size_t RasterRowBytes(const RasterInfo& info)
{
    if (info.bitsPerSample == 1)
        return size_t(irast::RowBytesForWidth(info.width));
    return size_t(uint64_t(info.width) * info.bands * (info.bitsPerSample / 8));
}

// Each step relies on the one before: the header's length comes from its first bytes, the data
// type decides whether block 1 alone will do, and the tile directory is looked for where the
// checked header ends. After a failure `info` holds what had been found by then.
Status OpenRaster(const ByteSource& source, RasterInfo* info)
{
    *info = RasterInfo{};
    uint8_t head[irast::HEADER_MIN_BYTES];
    int64_t got = ReadFully(source, 0, head, sizeof head);
    if (got < 0)
        return Fail(Failure::ReadFailed, "the file cannot be read");
    // Four bytes are needed for the type code and the word count behind it. Fewer mean a truncated
    // file, a wrong code another kind of file.
    if (got < 4 || irast::LoadLE16(head) != irast::HEADER_TYPE_CODE)
        return Fail(got < 4 ? Failure::Truncated : Failure::Corrupt,
                    got < 4 ? "the file is shorter than a header" : "not an Intergraph raster file");
    // The count leaves out the first two words: 510 words to follow make (510 + 2) * 2 = 1024
    // bytes. A 16-bit count comes to 131074 bytes at most, which bounds the buffer whatever the
    // file claims.
    const uint64_t headerBytes = (uint64_t(irast::LoadLE16(head + irast::HEADER_OFFSET_WORDS_TO_FOLLOW)) + 2) * 2;
    std::vector<uint8_t> header;
    try {
        header.resize(size_t(std::max<uint64_t>(headerBytes, irast::HEADER_MIN_BYTES)));
    } catch (const std::bad_alloc&) {
        return Fail(Failure::NoMemory, "out of memory for its header");
    }
    got = ReadFully(source, 0, header.data(), header.size());
    if (got < 0)
        return Fail(Failure::ReadFailed, "the file cannot be read");
    // The two bytes of the data type end at byte 6; a shorter file counts as type 0 and is turned
    // away below.
    info->dataType = got >= 6 ? irast::LoadLE16(header.data() + irast::HEADER_OFFSET_DATA_TYPE) : 0;
    info->pixelDataType = info->dataType;
    info->dataTypeName = RasterDataTypeName(info->dataType);
    // Bi-level files as the filter's contract reads them: block 1 alone, what
    // follows it (a second block of any bytes, or data) not looked at. Files
    // that fail the full check are still read so, without a colour table.
    const bool bilevel = info->dataType == irast::DATA_TYPE_RUN_LENGTH || info->dataType == irast::DATA_TYPE_GROUP4;
    const bool blockOneReadable = bilevel && size_t(got) >= irast::HEADER_READ_SIZE &&
                                  irast::CheckHeaderBytes(header.data()) == irast::Status::Ok;
    if (size_t(got) < irast::HEADER_MIN_BYTES && !blockOneReadable) {
        // The type is judged first: a short file of a type that is not read is refused for its
        // type, not its length.
        if (irast::CheckDataType(info->dataType) != irast::Status::Ok)
            return HeaderFailure(irast::CheckDataType(info->dataType), *info);
        return Fail(Failure::Truncated, "the file ends inside its header");
    }
    // ReadRasterHeader is given no length, so what the file does not hold must read as zeros. Only
    // a file whose block 1 is readable gets here this short.
    if (size_t(got) < irast::HEADER_MIN_BYTES)
        std::memset(header.data() + got, 0, header.size() - size_t(got));
    irast::ReadRasterHeader(header.data(), &info->header);
    // Given `got`, not the buffer's size, so that the check can tell a header cut short.
    irast::Status check = irast::CheckRasterHeader(header.data(), size_t(got));
    // Block 1 passed its own check, so the file goes on with that. The colour table and the
    // pointers are set to none, as later steps would otherwise follow values the full check did
    // not accept.
    if (check != irast::Status::Ok && blockOneReadable) {
        check = irast::Status::Ok;
        info->header.headerBytes = irast::DataOffset(header.data());
        info->header.colourTableType = irast::COLOUR_TABLE_NONE;
        info->header.colourTableEntries = 0;
        info->header.packetPointer = 0;
        info->header.catenatedFilePointer = 0;
        if (info->header.orientation > irast::ORIENTATION_MAX)
            info->header.orientation = irast::ORIENTATION_UPPER_LEFT_HORIZONTAL;
        info->blockTwoIgnored = true;
    }
    const irast::RasterHeaderFields& h = info->header;
    info->width = h.width;
    info->height = h.height;
    info->orientation = h.orientation;
    info->scannable = h.scannable;
    std::memcpy(info->matrix, h.matrix, sizeof info->matrix);
    info->matrixKind = irast::ClassifyMatrix(h.matrix);
    info->deviceResolution = h.deviceResolution;
    info->dpi = h.deviceResolution == 0 ? 0 : std::max<uint32_t>(1, irast::ResolutionDpi(h.deviceResolution));
    info->aspectRatio = h.aspectRatio;
    info->headerBytes = h.headerBytes;
    info->catenatedFilePointer = h.catenatedFilePointer;
    info->colourTableType = h.colourTableType;
    const irast::UprightSize upright = irast::UprightSizeOf(h.orientation, h.width, h.height);
    info->uprightWidth = upright.width;
    info->uprightHeight = upright.height;
    SetSamples(info, info->dataType);
    if (IsJpeg(info->dataType))
        ReadJpegPacket(source, info);
    // Returned only now, so that `info` already describes the refused file: its size, resolution
    // and samples, and the quality of a JPEG one.
    if (check != irast::Status::Ok)
        return HeaderFailure(check, *info);
    if (h.width > MAX_PICTURE_SIDE || h.height > MAX_PICTURE_SIDE)
        return Fail(Failure::TooWide, "picture too large (" + std::to_string(h.width) + " x " +
                                          std::to_string(h.height) + " pixels)");

    // The colour table, as 8-bit colours.
    const uint32_t entries = irast::ColourTableEntryCount(h);
    // Both buffers get their room inside the try, so that the push_backs below need no more
    // memory.
    if (entries > 0) {
        std::vector<irast::ColourEntry> table;
        try {
            table.resize(entries);
            info->colourTable.reserve(entries);
        } catch (const std::bad_alloc&) {
            return Fail(Failure::NoMemory, "out of memory for its colour table");
        }
        uint32_t count = 0;
        irast::Status read =
            irast::ReadColourTable(header.data(), size_t(got), table.data(), entries, &count, &info->colourScale);
        if (read != irast::Status::Ok)
            return HeaderFailure(read, *info);
        for (uint32_t k = 0; k < count; ++k)
            info->colourTable.push_back({table[k].rgb[0], table[k].rgb[1], table[k].rgb[2]});
    }

    // The file's own type says nothing of its pixels here; the fixed part of the directory, at the
    // start of the data area, does.
    if (info->dataType == irast::DATA_TYPE_TILED) {
        uint8_t fixed[irast::TILE_DIRECTORY_FIXED_BYTES];
        Status read = ReadExactly(source, info->headerBytes, fixed, sizeof fixed, "tile directory");
        if (!read.ok())
            return read;
        irast::TileDirectory directory{};
        irast::Status status = irast::ReadTileDirectory(fixed, sizeof fixed, h.width, h.height, &directory);
        // Set before `status` is looked at, so that a refusal can name the type of the tiles. The
        // tile sizes are kept only from a directory that passed.
        info->pixelDataType = directory.tileDataType;
        info->dataTypeName = RasterDataTypeName(directory.tileDataType);
        SetSamples(info, info->pixelDataType);
        if (status == irast::Status::Ok) {
            info->tiled = true;
            info->tileSize = directory.tileSize;
            info->tilesAcross = directory.tilesAcross;
            info->tilesDown = directory.tilesDown;
        }
        // Comes before the test of `status`, so that JPEG tiles are refused by name whatever the
        // core says of the directory.
        if (IsJpeg(directory.tileDataType)) {
            ReadJpegPacket(source, info);
            return Fail(Failure::Corrupt, JpegRefusal(directory.tileDataType));
        }
        if (status != irast::Status::Ok) {
            if (irast::CheckDataType(directory.tileDataType) != irast::Status::Ok ||
                directory.tileDataType == irast::DATA_TYPE_TILED)
                return Fail(Failure::Corrupt, "its tiles are of " + DataTypeText(directory.tileDataType) +
                                                  ", which irast does not read");
            return Fail(Failure::Corrupt, "its tile directory does not match the picture");
        }
        // A source that does not know its size skips this test; missing entries then come to light
        // when Assemble reads them.
        const int64_t size = source.Size();
        if (size >= 0 && uint64_t(size) < info->headerBytes + directory.bytes)
            return Fail(Failure::Truncated, "the file ends inside its tile directory");
    }
    return Ok();
}

// Returns null exactly when `status` holds a failure. The data type is not checked again: whatever
// has no case below is read as uncompressed, which is why `info` must come from an OpenRaster that
// returned Ok.
std::unique_ptr<RowReader> MakeRasterReader(const ByteSource& source, const RasterInfo& info, Status* status)
{
    *status = Ok();
    const Status noMemory = Fail(Failure::NoMemory, "out of memory reading its rows");
    if (!info.tiled && irast::UncompressedRowBytes(info.pixelDataType, info.width) != 0) {
        // Uncompressed rows are read whole: a file that cannot hold one of the
        // rows its header claims is refused before a row's buffer is taken (a
        // few bytes could otherwise claim rows of gigabytes).
        const int64_t size = source.Size();
        const uint64_t rowBytes = RowBytesOf(info);
        const uint64_t dataBytes = size < 0 || uint64_t(size) < info.headerBytes ? 0 : uint64_t(size) - info.headerBytes;
        // A header claiming 1000000 RGB pixels a row needs 3000000 bytes; with 500 bytes of data
        // it is refused here. When the size is not known, the reader finds the shortage itself.
        if (size >= 0 && dataBytes < rowBytes) {
            *status = Fail(Failure::Truncated, "a row of its " + std::to_string(info.width) + " pixels takes " +
                                                   std::to_string(rowBytes) + " bytes, its data holds " +
                                                   std::to_string(dataBytes));
            return nullptr;
        }
    }
    if (!RasterRowFits(info)) {
        *status = Fail(Failure::TooWide, "its rows are wider than the reader takes (" +
                                             std::to_string(MAX_RASTER_ROW_BYTES >> 20) + " MiB a row)");
        return nullptr;
    }
    std::unique_ptr<RowReader> reader;
    if (info.tiled) {
        // With nothrow, `new` gives null when there is no memory for the object; its buffers are
        // taken later, in Allocate.
        std::unique_ptr<TiledReader> tiled(new (std::nothrow) TiledReader(source, info));
        if (!tiled) {
            *status = noMemory;
            return nullptr;
        }
        *status = tiled->Allocate();
        if (!status->ok())
            return nullptr;
        return tiled;
    }
    switch (info.pixelDataType) {
    case irast::DATA_TYPE_RUN_LENGTH: reader = MakeRunLengthReader(source, BilevelFields(info)); break;
    case irast::DATA_TYPE_GROUP4: reader = MakeGroup4Reader(source, BilevelFields(info)); break;
    case irast::DATA_TYPE_RUN_LENGTH_COLOUR:
    case irast::DATA_TYPE_ADAPTIVE_GREY:
    case irast::DATA_TYPE_ADAPTIVE_RGB: {
        std::unique_ptr<SequentialReader> sequential(new (std::nothrow) SequentialReader(source, info));
        // If either step fails, `reader` stays empty, and the check after the switch reports the
        // lack of memory.
        if (sequential && sequential->Allocate())
            reader = std::move(sequential);
        break;
    }
    default: {
        std::unique_ptr<UncompressedReader> raw(new (std::nothrow) UncompressedReader(source, info));
        if (raw && raw->Allocate())
            reader = std::move(raw);
        break;
    }
    }
    if (!reader)
        *status = noMemory;
    return reader;
}

}  // namespace codec
