/*
 * Turns pictures into the bytes of an Intergraph raster file: a header, then rows handed over one
 * at a time to a writer chosen by data type. The header has to reach the sink before
 * MakeRasterWriter is called for a tiled picture, because making that writer already sends the
 * tile directory. For the other types it has to come before the first row. Rows then go in stored
 * order, and Finish ends the file. What is known only after the last row, namely the range of deep
 * samples and the tile offsets, is patched in through a ByteRewriter at absolute offsets.
 */
#include "codec/raster_writer.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "codec/group4.h"
#include "core/raster/adaptive_encoder.h"
#include "core/run_length/format.h"
#include "core/tiles/directory.h"

namespace codec {

namespace {

// One table entry is four 16-bit values: the slot number, then red, green and blue.
constexpr uint32_t EIGHT_BYTE_ENTRY_BYTES = 8;
// Divisible by every deep sample size (2, 4 and 8), so DeepWriter's chunks end on a whole sample.
constexpr size_t OUTPUT_CHUNK_BYTES = 64 * 1024;
// The tile directory's fixed fields as tiled files seen elsewhere hold them.
constexpr uint16_t TILE_PACKET_VERSION = 1;
constexpr uint16_t TILE_IDENTIFIER = 1;
constexpr uint16_t TILE_PROPERTIES = 1;

// The double is split with shifts, so the bytes come out the same on any machine: 1.0 is
// 0x3FF0000000000000 and is stored as six zero bytes, then F0, 3F.
void StoreLEDouble(uint8_t* p, double value)
{
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    irast::StoreLE32(p, uint32_t(bits));
    irast::StoreLE32(p + 4, uint32_t(bits >> 32));
}

Status WriteFailed()
{
    return Fail(Failure::WriteFailed, "cannot write the data (disk full?)");
}

// Bytes per pixel for the 8-bit types: an RGB row of 100 pixels is 300 bytes.
uint32_t Planes(uint16_t dataType)
{
    return dataType == irast::DATA_TYPE_RGB || dataType == irast::DATA_TYPE_ADAPTIVE_RGB ? 3 : 1;
}

// Data types 2 and 28: rows as they are.
class UncompressedWriter final : public RowWriter {
public:
    UncompressedWriter(const ByteSink& sink, size_t rowBytes) : sink_(sink), rowBytes_(rowBytes) {}
    Status WriteRow(const uint8_t* row) override { return sink_.Write(row, rowBytes_) ? Ok() : WriteFailed(); }
    Status Finish() override { return Ok(); }

private:
    ByteSink sink_;
    // Fixed at construction; each row passed in must hold at least this many bytes, since nothing
    // here can check it.
    size_t rowBytes_;
};

// Bytes of one sample of the deep uncompressed types 3 to 6; 0 for others.
uint32_t DeepSampleBytes(uint16_t dataType)
{
    switch (dataType) {
    case irast::DATA_TYPE_GREY16: return 2;
    case irast::DATA_TYPE_INT32:
    case irast::DATA_TYPE_FLOAT32: return 4;
    case irast::DATA_TYPE_FLOAT64: return 8;
    default: return 0;
    }
}

// Data types 3 to 6: samples in the machine's order written little-endian,
// and their range (NaN left out) kept for the header's minimum and maximum,
// which go in at Finish: a reader knows signed samples only by a negative
// minimum.
class DeepWriter final : public RowWriter {
public:
    // A null rewriter becomes an empty one, which Finish recognises by its missing writeAt. Sink
    // and rewriter are copied, but the contexts they point to must live until Finish.
    DeepWriter(const ByteSink& sink, const ByteRewriter* rewriter, const RasterPicture& picture)
        : sink_(sink),
          rewriter_(rewriter ? *rewriter : ByteRewriter{}),
          type_(picture.dataType),
          signed_(picture.signedSamples),
          sampleBytes_(DeepSampleBytes(picture.dataType)),
          width_(picture.width)
    {
    }
    // Must succeed before the first WriteRow, which fills out_ without checking it;
    // MakeRasterWriter sees to this.
    bool Allocate()
    {
        out_.reset(new (std::nothrow) uint8_t[OUTPUT_CHUNK_BYTES]);
        return out_ != nullptr;
    }
    Status WriteRow(const uint8_t* row) override
    {
        // A chunk of samples at a time: each read as its type, its range
        // noted, and stored little-endian whatever the machine's order.
        const size_t perChunk = OUTPUT_CHUNK_BYTES / sampleBytes_;
        for (size_t first = 0; first < width_; first += perChunk) {
            const size_t count = std::min<size_t>(perChunk, width_ - first);
            for (size_t k = 0; k < count; ++k) {
                const uint8_t* in = row + (first + k) * sampleBytes_;
                uint8_t* out = out_.get() + k * sampleBytes_;
                // The sample's bit pattern, widened to 64 bits so that one loop below can store
                // every size. Its value is taken separately, for the range alone.
                uint64_t bits = 0;
                if (sampleBytes_ == 2) {
                    // memcpy because the row is a plain byte buffer and need not be aligned for
                    // the sample type.
                    uint16_t v;
                    std::memcpy(&v, in, 2);
                    bits = v;
                    // The same bits mean different values: 0xFFFB is -5 when signed and 65531 when
                    // not. Only the range depends on this; the bytes written are FB FF either way.
                    Note(signed_ ? double(int16_t(v)) : double(v));
                } else if (sampleBytes_ == 4) {
                    uint32_t v;
                    std::memcpy(&v, in, 4);
                    bits = v;
                    if (type_ == irast::DATA_TYPE_FLOAT32) {
                        float f;
                        std::memcpy(&f, in, 4);
                        Note(double(f));
                    } else {
                        Note(signed_ ? double(int32_t(v)) : double(v));
                    }
                } else {
                    std::memcpy(&bits, in, 8);
                    double d;
                    std::memcpy(&d, in, 8);
                    Note(d);
                }
                // Lowest byte first by shifting, so the machine's own byte order plays no part.
                for (uint32_t b = 0; b < sampleBytes_; ++b)
                    out[b] = uint8_t(bits >> (8 * b));
            }
            if (!sink_.Write(out_.get(), count * sampleBytes_))
                return WriteFailed();
        }
        return Ok();
    }
    Status Finish() override
    {
        // With no way to rewrite, or with no sample noted (no rows, or nothing but NaN), the
        // header keeps the range it was written with, and this still counts as success.
        if (!rewriter_.writeAt || !seen_)
            return Ok();
        // Two 8-byte slots side by side, minimum then maximum, written in one call. A type shorter
        // than 8 bytes leaves the rest of its slot zero.
        uint8_t range[16] = {};
        Store(range, min_);
        Store(range + 8, max_);
        if (!rewriter_.writeAt(rewriter_.context, irast::HEADER_OFFSET_MINIMUM, range, sizeof range))
            return Fail(Failure::WriteFailed, "cannot write the header's range of values (disk full?)");
        return Ok();
    }

private:
    void Note(double v)
    {
        // NaN is the one value that differs from itself. Let in as the first sample it would stay,
        // since every later comparison with it is false.
        if (v != v)
            return;
        // The first value sets both ends; without the seen_ test, the initial 0 would pass for a
        // sample, and a row of 5 and 9 would report a minimum of 0.
        if (!seen_ || v < min_)
            min_ = v;
        if (!seen_ || v > max_)
            max_ = v;
        seen_ = true;
    }
    // A value of the data type, little-endian, in the slot's first bytes:
    // exact, as every value noted is a sample of the type.
    void Store(uint8_t* slot, double v) const
    {
        // The type is tested before signed_, so the flag has no effect on floating-point data.
        uint64_t bits = 0;
        if (type_ == irast::DATA_TYPE_FLOAT32) {
            float f = float(v);
            uint32_t b;
            std::memcpy(&b, &f, 4);
            bits = b;
        } else if (type_ == irast::DATA_TYPE_FLOAT64) {
            std::memcpy(&bits, &v, 8);
        } else if (signed_) {
            // Going through int64_t keeps the two's complement pattern: -5 becomes 0xFF...FB,
            // whose low two bytes FB FF are the 16-bit value. A negative double converted straight
            // to an unsigned type would be undefined.
            bits = uint64_t(int64_t(v));
        } else {
            bits = uint64_t(v);
        }
        for (uint32_t b = 0; b < sampleBytes_; ++b)
            slot[b] = uint8_t(bits >> (8 * b));
    }

    ByteSink sink_;
    ByteRewriter rewriter_;
    uint16_t type_;
    bool signed_;
    uint32_t sampleBytes_;
    size_t width_;
    std::unique_ptr<uint8_t[]> out_;
    bool seen_ = false;
    double min_ = 0, max_ = 0;
};

// Data types 29 and 27 through the core's encoder, its output gathered in a
// chunk that goes to the sink whenever it fills.
class AdaptiveWriter final : public RowWriter {
public:
    // The encoder keeps its state from one row to the next, so a writer serves one picture only,
    // with its rows in order.
    AdaptiveWriter(const ByteSink& sink, uint16_t dataType, uint32_t width) : sink_(sink)
    {
        irast::StartAdaptiveEncoder(&encoder_, dataType, width);
    }
    bool Allocate()
    {
        chunk_.reset(new (std::nothrow) uint8_t[OUTPUT_CHUNK_BYTES]);
        return chunk_ != nullptr;
    }
    Status WriteRow(const uint8_t* row) override
    {
        // Any status but Ok is taken to mean that the chunk is full: the chunk is emptied into the
        // sink and the encoder called again with the same row to carry on. The row buffer must
        // therefore stay unchanged until WriteRow returns.
        for (;;) {
            size_t written = 0;
            irast::Status status =
                irast::EncodeAdaptiveRow(&encoder_, row, chunk_.get() + count_, OUTPUT_CHUNK_BYTES - count_, &written);
            // Counted before the status is looked at, because a call that stops short may still
            // have produced bytes that belong in the file.
            count_ += written;
            if (status == irast::Status::Ok)
                return Ok();
            if (!sink_.Write(chunk_.get(), count_))
                return WriteFailed();
            count_ = 0;
        }
    }
    Status Finish() override
    {
        // Sends what the last rows left in the chunk; without Finish, the end of the picture would
        // be missing.
        bool written = count_ == 0 || sink_.Write(chunk_.get(), count_);
        count_ = 0;
        return written ? Ok() : WriteFailed();
    }

private:
    ByteSink sink_;
    irast::AdaptiveEncoder encoder_;
    std::unique_ptr<uint8_t[]> chunk_;
    // Bytes encoded but not yet sent, at the front of the chunk.
    size_t count_ = 0;
};

// Data type 65 with Group 4 tiles: rows gather into a strip of one row of
// tiles; a full strip is coded tile by tile, left to right, each tile a
// T.6 stream of its own clipped at the picture's right and bottom edges (as
// run-length tiles are), handed to the sink as it is coded. The directory
// goes first with its entries 0 and is rewritten at the end.
class TiledGroup4Writer final : public RowWriter {
public:
    TiledGroup4Writer(const ByteSink& sink, const ByteRewriter& rewriter, const RasterPicture& picture)
        : sink_(sink),
          rewriter_(rewriter),
          width_(picture.width),
          height_(picture.height),
          tileSize_(picture.tileSize),
          rowBytes_(irast::RowBytesForWidth(picture.width)),
          directoryOffset_(RasterHeaderBytes(picture))
    {
        // Rounded up so that a partial tile counts: a width of 600 with tiles of 256 gives 3
        // across, the last one 88 pixels wide.
        across_ = (width_ + tileSize_ - 1) / tileSize_;
        down_ = (height_ + tileSize_ - 1) / tileSize_;
    }

    // Takes the strip and the directory and writes the directory as it stands.
    Status Start()
    {
        // Widened before multiplying, as the product of two 32-bit counts can pass 32 bits.
        const uint64_t tiles = uint64_t(across_) * down_;
        const uint64_t directoryBytes = irast::TILE_DIRECTORY_FIXED_BYTES + tiles * irast::TILE_ENTRY_BYTES;
        // Words to follow are a 32-bit count, tile offsets 32 bits from the directory's start.
        if (directoryBytes > UINT32_MAX)
            return Fail(Failure::TooWide, "too many tiles for a tile directory (" + std::to_string(tiles) + ")");
        try {
            directory_.assign(size_t(directoryBytes), 0);
            strip_.assign(size_t(rowBytes_) * tileSize_, 0);
        } catch (const std::bad_alloc&) {
            return Fail(Failure::NoMemory, "out of memory for a row of tiles");
        } catch (const std::length_error&) {
            return Fail(Failure::NoMemory, "out of memory for a row of tiles");
        }
        uint8_t* d = directory_.data();
        irast::StoreLE16(d + irast::TILE_OFFSET_APPLICATION_TYPE, irast::PACKET_TYPE_TILE_DIRECTORY);
        irast::StoreLE16(d + irast::TILE_OFFSET_SUB_TYPE, irast::PACKET_SUBTYPE_TILE_DIRECTORY);
        // Counts the 16-bit words after the directory's first 8 bytes.
        irast::StoreLE32(d + irast::TILE_OFFSET_WORDS_TO_FOLLOW, uint32_t((directoryBytes - 8) / 2));
        irast::StoreLE16(d + irast::TILE_OFFSET_PACKET_VERSION, TILE_PACKET_VERSION);
        irast::StoreLE16(d + irast::TILE_OFFSET_IDENTIFIER, TILE_IDENTIFIER);
        irast::StoreLE16(d + irast::TILE_OFFSET_PROPERTIES, TILE_PROPERTIES);
        irast::StoreLE16(d + irast::TILE_OFFSET_DATA_TYPE, irast::DATA_TYPE_GROUP4);
        irast::StoreLE32(d + irast::TILE_OFFSET_TILE_SIZE, tileSize_);
        // Tile offsets count from the directory's start, so the first tile begins right after its
        // last entry.
        written_ = directoryBytes;
        return sink_.Write(directory_.data(), directory_.size()) ? Ok() : WriteFailed();
    }

    Status WriteRow(const uint8_t* row) override
    {
        // A picture no column wide has rows of no bytes and no strip to copy them into.
        if (rowBytes_ > 0)
            std::memcpy(strip_.data() + size_t(stripRows_) * rowBytes_, row, rowBytes_);
        ++stripRows_;
        ++rowsTaken_;
        // The second test codes a last strip that is not full: at height 600 with tiles of 256,
        // strips are coded after rows 256, 512 and 600, the last holding 88 rows.
        if (stripRows_ == tileSize_ || rowsTaken_ == height_)
            return CodeStrip();
        return Ok();
    }

    Status Finish() override
    {
        // A picture cut short would leave directory entries at 0, so the directory is not
        // rewritten and the caller gets a failure.
        if (rowsTaken_ != height_)
            return Fail(Failure::WriteFailed, "the picture ended before its last row");
        // Same place and size as the directory Start wrote, now with its entries filled in. It
        // rests on the header of RasterHeaderBytes bytes standing before it in the output.
        if (!rewriter_.writeAt(rewriter_.context, directoryOffset_, directory_.data(), directory_.size()))
            return Fail(Failure::WriteFailed, "cannot write the tile directory (disk full?)");
        return Ok();
    }

private:
    // Passes a tile's bytes on to the real sink while counting them, which gives the entry its
    // length without holding the coded tile in memory.
    struct CountingSink {
        const ByteSink* sink;
        uint64_t bytes;
    };
    static bool CountingWrite(void* context, const uint8_t* bytes, size_t size)
    {
        CountingSink* counting = static_cast<CountingSink*>(context);
        counting->bytes += size;
        return counting->sink->Write(bytes, size);
    }

    Status CodeStrip()
    {
        // Rows are counted from 1 here, so one is taken off: after 256 rows of 256-pixel tiles
        // this is row 0, and after 600 it is row 2.
        const uint32_t tileRow = (rowsTaken_ - 1) / tileSize_;
        for (uint32_t column = 0; column < across_; ++column) {
            const uint32_t x = column * tileSize_;
            const uint32_t tileWidth = width_ - x < tileSize_ ? width_ - x : tileSize_;
            // Declared before the coder, which writes through it, so that it outlives the coder in
            // each turn of the loop.
            CountingSink counting{&sink_, 0};
            ByteSink tileSink{&counting, CountingWrite};
            Status status;
            std::unique_ptr<RowWriter> coder =
                MakeGroup4Writer(tileSink, tileWidth, stripRows_, Group4BitOrder::LeastSignificantFirst, &status);
            if (!coder)
                return status;
            // Tiles start at multiples of 8 pixels: at whole bytes of the row.
            for (uint32_t r = 0; r < stripRows_; ++r) {
                // For the third 256-pixel tile x is 512, so its rows start 64 bytes into each
                // strip row. The coder is given the clipped width, which tells it where the tile's
                // pixels end.
                status = coder->WriteRow(strip_.data() + size_t(r) * rowBytes_ + x / 8);
                if (!status.ok())
                    return status;
            }
            status = coder->Finish();
            if (!status.ok())
                return status;
            // Offsets and lengths are stored in 32 bits. The test precedes the casts below, which
            // would otherwise drop the high bits unnoticed; the tile's bytes have already gone to
            // the sink by then.
            if (written_ + counting.bytes > UINT32_MAX)
                return Fail(Failure::TooWide, "too large for a tiled file: its tiles pass 4 GiB");
            // Entries run row by row: with 3 tiles across, the tile in row 2, column 1 is entry 7.
            uint8_t* entry = directory_.data() + irast::TILE_DIRECTORY_FIXED_BYTES +
                             (size_t(tileRow) * across_ + column) * irast::TILE_ENTRY_BYTES;
            irast::StoreLE32(entry, uint32_t(written_));
            irast::StoreLE32(entry + 4, uint32_t(counting.bytes));
            irast::StoreLE32(entry + 8, uint32_t(counting.bytes));
            written_ += counting.bytes;
        }
        // The next strip overwrites this one from its first row.
        stripRows_ = 0;
        return Ok();
    }

    ByteSink sink_;
    ByteRewriter rewriter_;
    uint32_t width_;
    uint32_t height_;
    uint32_t tileSize_;
    uint64_t rowBytes_;
    uint64_t directoryOffset_;
    uint32_t across_ = 0;
    uint32_t down_ = 0;
    std::vector<uint8_t> directory_;
    std::vector<uint8_t> strip_;
    uint32_t stripRows_ = 0;
    uint32_t rowsTaken_ = 0;
    uint64_t written_ = 0;  // bytes from the directory's start
};

bool MemoryWriteAt(void* context, uint64_t offset, const uint8_t* bytes, size_t size)
{
    std::vector<uint8_t>* out = static_cast<std::vector<uint8_t>*>(context);
    // Overwrites only bytes already there and never grows the vector. The offset is tested first
    // so that the subtraction cannot wrap: with 100 bytes, 16 at offset 90 are refused, as only 10
    // remain.
    if (offset > out->size() || size > out->size() - offset)
        return false;
    std::memcpy(out->data() + offset, bytes, size);
    return true;
}

}  // namespace

// Takes the six terms as x = t0 + column * t1 + line * t2 and y = t3 + column * t4 + line * t5,
// and lays them out row by row with the offsets in the fourth column. For {1000, 2, 0, 5000, 0,
// -2}, the first row is 2, 0, 0, 1000 and the second 0, -2, 0, 5000.
void MatrixFromGeoTransform(const double transform[6], double matrix[16])
{
    for (int k = 0; k < 16; ++k)
        matrix[k] = 0.0;
    matrix[0] = transform[1];
    matrix[1] = transform[2];
    matrix[3] = transform[0];
    matrix[4] = transform[4];
    matrix[5] = transform[5];
    matrix[7] = transform[3];
    matrix[10] = 1.0;
    matrix[15] = 1.0;
}

// The header writer and the tiled writer both take the size from here, so the directory's offset
// agrees with the header written. A colour table is rounded up to whole blocks: even one entry
// takes a full block, and 256 entries need 2048 bytes.
uint32_t RasterHeaderBytes(const RasterPicture& picture)
{
    if (picture.colourCount == 0)
        return irast::HEADER_MIN_BYTES;
    const uint32_t table = picture.colourCount * EIGHT_BYTE_ENTRY_BYTES;
    const uint32_t blocks = (table + irast::HEADER_BLOCK_BYTES - 1) / irast::HEADER_BLOCK_BYTES;
    return irast::COLOUR_TABLE_OFFSET + blocks * irast::HEADER_BLOCK_BYTES;
}

Status WriteRasterHeader(const ByteSink& sink, const RasterPicture& picture)
{
    // Checked before the size is worked out, which keeps the table, and with it the 16-bit word
    // count below, small.
    if (picture.colourCount > MAX_COLOUR_ENTRIES)
        return Fail(Failure::WriteFailed, "a colour table of more than 256 entries");
    const uint32_t headerBytes = RasterHeaderBytes(picture);
    std::vector<uint8_t> header(headerBytes, 0);
    irast::HeaderBlockFields fields;
    fields.width = picture.width;
    fields.height = picture.height;
    fields.deviceResolution = irast::DeviceResolutionForDpi(picture.dpi);
    uint8_t* h = header.data();
    // The bi-level header, then what it leaves out.
    irast::FormatHeaderBlock(h, fields);
    // Set after the block has been formatted, so that these values are the ones that stand.
    irast::StoreLE16(h + irast::HEADER_OFFSET_DATA_TYPE, picture.dataType);
    // Words of 16 bits after the header's first 4 bytes, the colour table blocks included.
    irast::StoreLE16(h + irast::HEADER_OFFSET_WORDS_TO_FOLLOW, uint16_t(headerBytes / 2 - 2));
    if (picture.hasMatrix) {
        for (int k = 0; k < 16; ++k)
            StoreLEDouble(h + irast::HEADER_OFFSET_MATRIX + 8 * k, picture.matrix[k]);
    }
    if (picture.colourCount > 0) {
        irast::StoreLE16(h + irast::HEADER_OFFSET_COLOUR_TABLE_TYPE, irast::COLOUR_TABLE_EIGHT_BYTE);
        irast::StoreLE32(h + irast::HEADER_OFFSET_COLOUR_TABLE_ENTRIES, picture.colourCount);
        for (uint32_t k = 0; k < picture.colourCount; ++k) {
            uint8_t* entry = h + irast::COLOUR_TABLE_OFFSET + k * EIGHT_BYTE_ENTRY_BYTES;
            irast::StoreLE16(entry, uint16_t(k));
            // An 8-bit level goes in the high byte of its 16-bit field: 255 is stored as 65280,
            // the bytes 00 FF.
            for (int c = 0; c < 3; ++c)
                irast::StoreLE16(entry + 2 + 2 * c, uint16_t(picture.colours[k][c] << 8));
        }
    }
    if (!sink.Write(h, headerBytes))
        return Fail(Failure::WriteFailed, "cannot write the header (disk full?)");
    return Ok();
}

// Returns null exactly when `*status` holds a failure. For a tiled picture the call itself writes
// to the sink; the other writers send nothing before their first row.
std::unique_ptr<RowWriter> MakeRasterWriter(const ByteSink& sink, const ByteRewriter* rewriter,
                                            const RasterPicture& picture, Status* status)
{
    *status = Ok();
    const uint16_t type = picture.dataType;
    if (type == irast::DATA_TYPE_GREY8 || type == irast::DATA_TYPE_RGB) {
        std::unique_ptr<RowWriter> writer(
            new (std::nothrow) UncompressedWriter(sink, size_t(picture.width) * Planes(type)));
        if (!writer)
            *status = Fail(Failure::NoMemory, "out of memory");
        return writer;
    }
    if (DeepSampleBytes(type) != 0) {
        std::unique_ptr<DeepWriter> writer(new (std::nothrow) DeepWriter(sink, rewriter, picture));
        if (!writer || !writer->Allocate()) {
            *status = Fail(Failure::NoMemory, "out of memory");
            return nullptr;
        }
        return writer;
    }
    if (type == irast::DATA_TYPE_ADAPTIVE_GREY || type == irast::DATA_TYPE_ADAPTIVE_RGB) {
        std::unique_ptr<AdaptiveWriter> writer(new (std::nothrow) AdaptiveWriter(sink, type, picture.width));
        if (!writer || !writer->Allocate()) {
            *status = Fail(Failure::NoMemory, "out of memory");
            return nullptr;
        }
        return writer;
    }
    if (type == irast::DATA_TYPE_TILED && picture.tileDataType == irast::DATA_TYPE_GROUP4) {
        // CodeStrip finds a tile's pixels by whole bytes, so a side that is no multiple of 8 would
        // start tiles inside a byte; a side of 0 would divide by zero in the constructor.
        if (picture.tileSize == 0 || picture.tileSize % 8 != 0) {
            *status = Fail(Failure::WriteFailed,
                           "a tile size of " + std::to_string(picture.tileSize) + " (bi-level tiles take multiples of 8)");
            return nullptr;
        }
        // Required here though optional for deep samples: without the rewrite, every directory
        // entry would stay 0 and no tile could be found.
        if (!rewriter || !rewriter->writeAt) {
            *status = Fail(Failure::WriteFailed, "a tiled file needs an output that can be rewritten");
            return nullptr;
        }
        std::unique_ptr<TiledGroup4Writer> writer(new (std::nothrow) TiledGroup4Writer(sink, *rewriter, picture));
        if (!writer) {
            *status = Fail(Failure::NoMemory, "out of memory");
            return nullptr;
        }
        *status = writer->Start();
        if (!status->ok())
            return nullptr;
        return writer;
    }
    *status = Fail(Failure::WriteFailed, "data type " + std::to_string(type) + " is not written");
    return nullptr;
}

// For output gathered in a vector. It holds the vector's address, not its data, so the vector may
// grow between calls but must outlive the rewriter and stay where it is.
ByteRewriter MemoryRewriter(std::vector<uint8_t>* bytes)
{
    return {bytes, MemoryWriteAt};
}

}  // namespace codec
