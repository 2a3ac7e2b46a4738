#include "codec/group4.h"


#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "core/group4/decoder.h"
#include "core/group4/encoder.h"
#include "core/run_length/format.h"

namespace codec {

namespace {

// Bytes of the data area read at a time, and of coded data gathered before
// the sink gets them.
constexpr size_t CHUNK_BYTES = size_t(1) << 16;
// A row above the decoder's place restarts from the nearest kept row start
// instead of the top: one is kept every CHECKPOINT_ROWS rows at first; when
// all kept would take more than CHECKPOINT_BYTES (their records and
// reference lines counted), every other one goes and the spacing doubles, so
// that the kept starts cover the whole picture in bounded memory.
constexpr uint32_t CHECKPOINT_ROWS = 64;
constexpr uint64_t CHECKPOINT_BYTES = uint64_t(16) << 20;

// The stream of an empty picture: no rows, only the end-of-facsimile block
// (two EOL codes, 000000000001 twice), so that the data is a complete Group 4
// stream that reads back as empty.
constexpr uint8_t EMPTY_PICTURE_DATA_LSB_FIRST[] = {0x00, 0x08, 0x80};
constexpr uint8_t EMPTY_PICTURE_DATA_MSB_FIRST[] = {0x00, 0x10, 0x01};

std::string Text(uint64_t value)
{
    return std::to_string(value);
}

// The two lines of the coder for rows of `width` pixels, refused beyond the
// cap. The arrays are left uninitialised: the coder writes an entry before it
// reads it, so that a header claiming a wide row costs only what its changes
// touch.
Status AllocateLines(uint32_t width, std::unique_ptr<uint32_t[]>* a, std::unique_ptr<uint32_t[]>* b)
{
    uint64_t entries = irast::Group4LineEntries(width);
    uint64_t bytes = 2 * entries * sizeof(uint32_t);
    if (bytes > GROUP4_LINE_LIMIT || entries > SIZE_MAX / sizeof(uint32_t))
        return Fail(Failure::TooWide, "picture too wide for the Group 4 coder (rows of " + Text(width) +
                                          " pixels: its two lines would take " + Text(bytes >> 20) +
                                          " MiB, at most " + Text(GROUP4_LINE_LIMIT >> 20) + " MiB)");
    a->reset(new (std::nothrow) uint32_t[size_t(entries)]);
    b->reset(new (std::nothrow) uint32_t[size_t(entries)]);
    if (!*a || !*b)
        return Fail(Failure::NoMemory, "out of memory in the Group 4 coder (rows of " + Text(width) + " pixels)");
    return Ok();
}

// The data's faults keep the one wording irast has always used, with the
// row; the kind tells ending early from damage, the detail the core's words.
Status DataFailure(irast::Status status, uint32_t row)
{
    Failure failure = status == irast::Status::Group4EndsEarly ? Failure::Truncated : Failure::Corrupt;
    Status result = Fail(failure, "corrupt Group 4 data (row " + Text(row) + ")", row);
    result.detail = irast::StatusText(status);
    return result;
}

// A row start the decoder passed: its whole state, the reference line's
// changes (the decoder's own arrays are reused) and the byte at which the
// data not yet taken begins.
struct Checkpoint {
    irast::Group4Decoder decoder;
    std::vector<uint32_t> reference;
    uint64_t offset;
};

class Reader final : public Group4RowReader {
public:
    Reader(const ByteSource& source, const irast::HeaderFields& fields, Group4BitOrder order)
        : source_(source), fields_(fields), order_(order), start_(fields.dataOffset)
    {
    }

    // The stream begins at byte `start` of the source (past 4 GiB too).
    void StartAt(uint64_t start) { start_ = start; }

    // A stream that ends at byte `end` of the source and asks for nothing
    // after its last row (a TIFF strip: its writer need not end it with the
    // end of block).
    void TakeStrip(uint64_t end)
    {
        end_ = end;
        checkEnd_ = false;
    }

    Status Start() override
    {
        if (started_)
            return Ok();
        Status status = Open();
        started_ = status.ok();
        if (!status.ok() && status.failure != Failure::ReadFailed)
            failure_ = status;
        return status;
    }

    Status Read(uint32_t y, uint8_t* row) override
    {
        Status status = Advance(y);
        if (!status.ok() || Empty())
            return status;
        uint32_t count = 0;
        const uint32_t* changes = irast::Group4DecodedRow(&decoder_, &count);
        irast::ChangesToRow(changes, count, fields_.width, row);
        return Ok();
    }

    Status ReadChanges(uint32_t y, const uint32_t** changes, uint32_t* count) override
    {
        Status status = Advance(y);
        if (!status.ok())
            return status;
        if (Empty()) {
            // Rows of no pixels (the width's entries are 0).
            *changes = NO_CHANGES;
            *count = 0;
            return Ok();
        }
        *changes = irast::Group4DecodedRow(&decoder_, count);
        return Ok();
    }

    // Every row and the end, none unpacked.
    Status DecodeAll()
    {
        if (fields_.height == 0)
            return Start();
        return Advance(fields_.height - 1);
    }

private:
    static constexpr uint32_t NO_CHANGES[3] = {0, 0, 0};

    bool Empty() const { return fields_.width == 0 || fields_.height == 0; }

    Status Open()
    {
        int64_t size = source_.Size();
        if (size < 0)
            return Fail(Failure::ReadFailed, "the file cannot be read (row 0)");
        if (uint64_t(size) > end_)
            size = int64_t(end_);
        // The data area runs from the data offset to the end of the file; a
        // file that ends at or before it holds no picture.
        if (uint64_t(size) <= start_)
            return DataFailure(irast::Status::Group4EndsEarly, 0);
        // An empty picture needs no data: whatever the file holds is not looked at.
        if (Empty())
            return Ok();
        Status status = AllocateLines(fields_.width, &lineA_, &lineB_);
        if (!status.ok())
            return status;
        chunk_.reset(new (std::nothrow) uint8_t[CHUNK_BYTES]);
        if (!chunk_)
            return Fail(Failure::NoMemory, "out of memory in the Group 4 coder");
        RestartAtTop();
        return Ok();
    }

    // Decodes up to row `y`, which the decoder then holds as its last row.
    Status Advance(uint32_t y)
    {
        if (!failure_.ok() && y >= failure_.row)
            return failure_;
        Status status = Start();
        if (!status.ok() || Empty())
            return status;
        if (y + 1 == nextRow_ && positioned_)
            return Ok();
        // A row behind the decoder, or one past a kept row start that lies
        // beyond the decoder, restarts from the nearest kept start.
        size_t nearest = y / spacing_;
        if (nearest > checkpoints_.size())
            nearest = checkpoints_.size();
        uint32_t nearestRow = uint32_t(nearest * spacing_);
        if (!positioned_ || y < nextRow_ || nearestRow > nextRow_)
            RestartAt(nearest);
        while (nextRow_ <= y) {
            status = DecodeNextRow();
            if (!status.ok()) {
                positioned_ = false;
                // Bad data stays bad; a read that failed may succeed later.
                if (status.failure != Failure::ReadFailed)
                    failure_ = status;
                return status;
            }
        }
        return Ok();
    }

    void RestartAtTop()
    {
        // Cannot fail: the lines hold Group4LineEntries(width) entries.
        irast::StartGroup4Decoder(&decoder_, fields_.width, order_, lineA_.get(), lineB_.get(),
                                  irast::Group4LineEntries(fields_.width));
        fileOffset_ = start_;
        nextRow_ = 0;
        Reposition();
    }

    // `k`: 0 the top, else the kth kept row start.
    void RestartAt(size_t k)
    {
        if (k == 0)
            return RestartAtTop();
        const Checkpoint& kept = checkpoints_[k - 1];
        decoder_ = kept.decoder;
        std::memcpy(lineA_.get(), kept.reference.data(), kept.reference.size() * sizeof(uint32_t));
        decoder_.reference = lineA_.get();
        decoder_.coding = lineB_.get();
        fileOffset_ = kept.offset;
        nextRow_ = uint32_t(k * spacing_);
        Reposition();
    }

    void Reposition()
    {
        position_ = length_ = 0;
        atEnd_ = false;
        positioned_ = true;
    }

    // Reads the next chunk after what the decoder left of this one (it takes
    // whatever it is handed, so normally nothing).
    Status Refill(uint32_t row)
    {
        size_t carried = length_ - position_;
        std::memmove(chunk_.get(), chunk_.get() + position_, carried);
        position_ = 0;
        length_ = carried;
        size_t room = CHUNK_BYTES - carried;
        if (fileOffset_ >= end_)
            room = 0;
        else if (end_ - fileOffset_ < room)
            room = size_t(end_ - fileOffset_);
        int64_t got = room == 0 ? 0 : source_.ReadAt(fileOffset_, chunk_.get() + carried, room);
        if (got < 0)
            return Fail(Failure::ReadFailed, "the file cannot be read (row " + Text(row) + ")", row);
        length_ += size_t(got);
        fileOffset_ += uint64_t(got);
        atEnd_ = got == 0;
        return Ok();
    }

    Status DecodeNextRow()
    {
        for (;;) {
            size_t used = 0;
            irast::Status status =
                irast::DecodeGroup4Row(&decoder_, chunk_.get() + position_, length_ - position_, atEnd_, &used);
            position_ += used;
            if (status == irast::Status::RowReady)
                break;
            if (status != irast::Status::NeedInput)
                return DataFailure(status, nextRow_);
            Status read = Refill(nextRow_);
            if (!read.ok())
                return read;
        }
        ++nextRow_;
        if (nextRow_ == fields_.height)
            return checkEnd_ ? CheckEnd() : Ok();
        if (nextRow_ % spacing_ == 0 && nextRow_ / spacing_ == checkpoints_.size() + 1)
            KeepCheckpoint();
        return Ok();
    }

    void KeepCheckpoint()
    {
        uint32_t count = 0;
        const uint32_t* changes = irast::Group4DecodedRow(&decoder_, &count);
        uint64_t entries = uint64_t(count) + 3;
        uint64_t bytes = sizeof(Checkpoint) + entries * sizeof(uint32_t);
        if (bytes > CHECKPOINT_BYTES)
            return;  // without it a window only restarts from further up
        while (checkpointBytes_ + bytes > CHECKPOINT_BYTES)
            ThinCheckpoints();
        if (nextRow_ % spacing_ != 0 || nextRow_ / spacing_ != checkpoints_.size() + 1)
            return;  // not on the wider spacing
        try {
            checkpoints_.push_back({decoder_, std::vector<uint32_t>(changes, changes + entries),
                                    fileOffset_ - (length_ - position_)});
            checkpointBytes_ += bytes;
        } catch (const std::bad_alloc&) {
        }
    }

    // Keeps the starts at multiples of twice the spacing (the second, the
    // fourth, ...), releasing the others.
    void ThinCheckpoints()
    {
        std::vector<Checkpoint> kept;
        uint64_t bytes = 0;
        try {
            kept.reserve(checkpoints_.size() / 2);
            for (size_t k = 1; k < checkpoints_.size(); k += 2) {
                bytes += sizeof(Checkpoint) + checkpoints_[k].reference.size() * sizeof(uint32_t);
                kept.push_back(std::move(checkpoints_[k]));
            }
        } catch (const std::bad_alloc&) {
            kept.clear();
            bytes = 0;
        }
        checkpoints_.swap(kept);
        checkpointBytes_ = bytes;
        spacing_ *= 2;
    }

    // After the last row: the end of block, then nothing but zero bytes (a
    // writer may pad the data area), else the data was not coded for this
    // picture.
    Status CheckEnd()
    {
        const uint32_t lastRow = fields_.height - 1;
        for (;;) {
            size_t used = 0;
            irast::Status status =
                irast::FinishGroup4Decoder(&decoder_, chunk_.get() + position_, length_ - position_, atEnd_, &used);
            position_ += used;
            if (status == irast::Status::Ok)
                break;
            if (status != irast::Status::NeedInput)
                return DataFailure(status, lastRow);
            Status read = Refill(lastRow);
            if (!read.ok())
                return read;
        }
        // Bits after the end of block within its byte are padding; the whole
        // bytes the decoder took beyond it are data.
        uint32_t padding = decoder_.bitCount % 8;
        uint32_t trailing = decoder_.bitCount - padding;
        bool onlyZeros = trailing == 0 || (decoder_.bits << padding) >> (64 - trailing) == 0;
        while (onlyZeros) {
            for (; position_ < length_ && onlyZeros; ++position_)
                onlyZeros = chunk_[position_] == 0;
            if (!onlyZeros || atEnd_)
                break;
            Status read = Refill(lastRow);
            if (!read.ok())
                return read;
        }
        if (!onlyZeros)
            return DataFailure(irast::Status::Group4NoEndOfBlock, lastRow);
        return Ok();
    }

    ByteSource source_;
    irast::HeaderFields fields_;
    Group4BitOrder order_;
    irast::Group4Decoder decoder_{};
    std::unique_ptr<uint32_t[]> lineA_, lineB_;
    std::unique_ptr<uint8_t[]> chunk_;
    size_t position_ = 0;      // first byte of the chunk not yet taken
    size_t length_ = 0;        // bytes in the chunk
    uint64_t fileOffset_ = 0;  // of the next chunk
    uint64_t start_;             // where the stream begins in the source
    uint64_t end_ = UINT64_MAX;  // where it ends
    bool checkEnd_ = true;     // the end of block and only zero bytes follow the last row
    bool atEnd_ = false;       // the source ended at fileOffset_
    uint32_t nextRow_ = 0;     // the row the decoder stands at the start of
    bool positioned_ = false;
    bool started_ = false;
    std::vector<Checkpoint> checkpoints_;  // the start of row (k + 1) * spacing_
    uint64_t spacing_ = CHECKPOINT_ROWS;  // wide enough never to wrap
    uint64_t checkpointBytes_ = 0;  // what the kept starts take, their vector's growth aside
    Status failure_;  // Ok until the data fails
};

class Writer final : public RowWriter {
public:
    Writer(const ByteSink& sink, uint32_t width, uint32_t height, Group4BitOrder order)
        : sink_(sink), width_(width), height_(height), order_(order)
    {
    }

    Status Start()
    {
        if (Empty())
            return Ok();
        Status status = AllocateLines(width_, &lineA_, &lineB_);
        if (!status.ok())
            return status;
        bytes_.reset(new (std::nothrow) uint8_t[CHUNK_BYTES]);
        if (!bytes_)
            return Fail(Failure::NoMemory, "out of memory in the Group 4 coder");
        // Cannot fail: the buffer and the lines are of the sizes it asks.
        irast::StartGroup4Encoder(&encoder_, bytes_.get(), uint32_t(CHUNK_BYTES), width_, order_, lineA_.get(),
                                  lineB_.get(), irast::Group4LineEntries(width_), {this, Take});
        return Ok();
    }

    Status WriteRow(const uint8_t* row) override
    {
        if (Empty())
            return Ok();
        return Result(irast::EncodeGroup4Row(&encoder_, row));
    }

    Status Finish() override
    {
        if (Empty()) {
            bool lsbFirst = order_ == Group4BitOrder::LeastSignificantFirst;
            const uint8_t* data = lsbFirst ? EMPTY_PICTURE_DATA_LSB_FIRST : EMPTY_PICTURE_DATA_MSB_FIRST;
            return sink_.Write(data, sizeof EMPTY_PICTURE_DATA_LSB_FIRST) ? Ok() : WriteFailure();
        }
        return Result(irast::FinishGroup4Encoder(&encoder_));
    }

private:
    bool Empty() const { return width_ == 0 || height_ == 0; }
    static Status WriteFailure() { return Fail(Failure::WriteFailed, "cannot write the Group 4 data (disk full?)"); }
    // The encoder fails only when the sink does.
    static Status Result(irast::Status status) { return status == irast::Status::Ok ? Ok() : WriteFailure(); }
    static bool Take(void* context, const uint8_t* bytes, uint32_t size)
    {
        return static_cast<Writer*>(context)->sink_.Write(bytes, size);
    }

    ByteSink sink_;
    uint32_t width_;
    uint32_t height_;
    Group4BitOrder order_;
    std::unique_ptr<uint32_t[]> lineA_, lineB_;
    std::unique_ptr<uint8_t[]> bytes_;
    irast::Group4Encoder encoder_{};
};

}  // namespace

std::unique_ptr<RowReader> MakeGroup4Reader(const ByteSource& source, const irast::HeaderFields& fields)
{
    return std::unique_ptr<RowReader>(
        new (std::nothrow) Reader(source, fields, Group4BitOrder::LeastSignificantFirst));
}

std::unique_ptr<RowReader> MakeGroup4StripReader(const ByteSource& source, uint64_t offset, uint64_t size,
                                                 uint32_t width, uint32_t rows, Group4BitOrder order)
{
    irast::HeaderFields fields{};
    fields.dataType = irast::DATA_TYPE_GROUP4;
    fields.width = width;
    fields.height = rows;
    std::unique_ptr<Reader> reader(new (std::nothrow) Reader(source, fields, order));
    if (reader) {
        reader->StartAt(offset);
        reader->TakeStrip(offset + size);
    }
    return reader;
}

Status VerifyGroup4Stream(const ByteSource& source, uint64_t offset, uint32_t width, uint32_t height,
                          Group4BitOrder order)
{
    irast::HeaderFields fields{};
    fields.dataType = irast::DATA_TYPE_GROUP4;
    fields.width = width;
    fields.height = height;
    std::unique_ptr<Reader> reader(new (std::nothrow) Reader(source, fields, order));
    if (!reader)
        return Fail(Failure::NoMemory, "out of memory in the Group 4 coder");
    reader->StartAt(offset);
    return reader->DecodeAll();
}

namespace {

// Every byte with its bits in the other order.
struct ReversedBytes {
    uint8_t of[256];
};

constexpr ReversedBytes MakeReversedBytes()
{
    ReversedBytes table{};
    for (int value = 0; value < 256; ++value) {
        uint8_t reversed = 0;
        for (int bit = 0; bit < 8; ++bit)
            if (value & (1 << bit))
                reversed |= uint8_t(0x80 >> bit);
        table.of[value] = reversed;
    }
    return table;
}

constexpr ReversedBytes REVERSED = MakeReversedBytes();

}  // namespace

Status PassGroup4Stream(const ByteSource& source, uint64_t offset, uint32_t width, uint32_t height,
                        Group4BitOrder from, Group4BitOrder to, const ByteSink& sink, uint64_t* size)
{
    *size = 0;
    Status status = VerifyGroup4Stream(source, offset, width, height, from);
    if (!status.ok())
        return status;
    std::unique_ptr<uint8_t[]> chunk(new (std::nothrow) uint8_t[CHUNK_BYTES]);
    if (!chunk)
        return Fail(Failure::NoMemory, "out of memory passing the Group 4 data on");
    bool reverse = from != to;
    for (;;) {
        int64_t got = source.ReadAt(offset, chunk.get(), CHUNK_BYTES);
        if (got < 0)
            return Fail(Failure::ReadFailed, "the file cannot be read");
        if (got == 0)
            return Ok();
        if (reverse)
            for (int64_t k = 0; k < got; ++k)
                chunk[size_t(k)] = REVERSED.of[chunk[size_t(k)]];
        if (!sink.Write(chunk.get(), size_t(got)))
            return Fail(Failure::WriteFailed, "cannot write the Group 4 data (disk full?)");
        offset += uint64_t(got);
        *size += uint64_t(got);
    }
}

Status PassGroup4Data(const ByteSource& source, const irast::HeaderFields& fields, Group4BitOrder order,
                      const ByteSink& sink, uint64_t* size)
{
    return PassGroup4Stream(source, fields.dataOffset, fields.width, fields.height,
                            Group4BitOrder::LeastSignificantFirst, order, sink, size);
}

std::unique_ptr<RowWriter> MakeGroup4Writer(const ByteSink& sink, uint32_t width, uint32_t height,
                                            Group4BitOrder order, Status* status)
{
    std::unique_ptr<Writer> writer(new (std::nothrow) Writer(sink, width, height, order));
    if (!writer) {
        *status = Fail(Failure::NoMemory, "out of memory in the Group 4 coder");
        return nullptr;
    }
    *status = writer->Start();
    if (!status->ok())
        return nullptr;
    return writer;
}

Group4CodedTones Group4CodedTonesOf(const RasterInfo& raster, int32_t threshold)
{
    if (raster.dataType != irast::DATA_TYPE_GROUP4 || raster.tiled ||
        raster.orientation != irast::ORIENTATION_UPPER_LEFT_HORIZONTAL)
        return Group4CodedTones::None;
    switch (BilevelTonesOf(raster, threshold)) {
    case BilevelTones::OneBlack: return Group4CodedTones::OneBlack;
    case BilevelTones::ZeroBlack: return Group4CodedTones::ZeroBlack;
    default: return Group4CodedTones::None;
    }
}
bool SetGroup4Tags(TIFF* tiff, uint32_t width, uint32_t height, uint32_t rowsPerStrip, Group4BitOrder order)
{
    bool tagged = TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width) && TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, height) &&
                  TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 1) && TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1) &&
                  TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4) &&
                  TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE) &&
                  TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) &&
                  TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
    if (tagged && order == Group4BitOrder::LeastSignificantFirst)
        tagged = TIFFSetField(tiff, TIFFTAG_FILLORDER, FILLORDER_LSB2MSB);
    return tagged;
}

}  // namespace codec
