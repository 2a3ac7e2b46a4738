#include "codec/run_length.h"

#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "core/run_length/decoder.h"
#include "core/run_length/encoder.h"
#include "core/run_length/format.h"

namespace codec {

namespace {

constexpr uint32_t CHECKPOINT_ROWS = 16;
// Bytes of the data area read at a time: far more than a row of a drawing
// needs, small beside what a picture takes.
constexpr size_t CHUNK_BYTES = size_t(1) << 16;
// Run buffer entries: 64 KiB of runs per write.
constexpr uint32_t RUN_ENTRIES = 32768;
// The written file's off runs count white pixels (value 0).
constexpr uint32_t START_COLOUR_WHITE = 0;

std::string RowText(uint32_t row)
{
    return "row " + std::to_string(row);
}

class RunLengthReader final : public RowReader {
public:
    RunLengthReader(const ByteSource& source, const irast::HeaderFields& fields) : source_(source), fields_(fields)
    {
    }

    Status Read(uint32_t y, uint8_t* row) override
    {
        if (!failure_.ok() && y >= failure_.row)
            return failure_;
        if (chunk_.empty()) {
            try {
                chunk_.resize(CHUNK_BYTES);
                checkpoints_.push_back(fields_.dataOffset);
            } catch (const std::bad_alloc&) {
                chunk_.clear();
                return Fail(Failure::NoMemory, "out of memory reading " + RowText(y), y);
            }
        }
        // Restart when the row lies behind the decoder, or when a kept row
        // start lies between the decoder and the row.
        size_t checkpoint = y / CHECKPOINT_ROWS;
        if (checkpoint >= checkpoints_.size())
            checkpoint = checkpoints_.size() - 1;
        uint32_t checkpointRow = uint32_t(checkpoint) * CHECKPOINT_ROWS;
        if (!positioned_ || y < nextRow_ || checkpointRow > nextRow_)
            RestartAt(checkpoint);
        while (nextRow_ <= y) {
            Status status = DecodeNextRow(row);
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

private:
    void RestartAt(size_t checkpoint)
    {
        // Cannot fail: the row buffer holds exactly the width.
        irast::StartRunDecoder(&decoder_, fields_.width, irast::RowBytesForWidth(fields_.width), fields_.scannable);
        position_ = length_ = 0;
        fileOffset_ = checkpoints_[checkpoint];
        nextRow_ = uint32_t(checkpoint) * CHECKPOINT_ROWS;
        positioned_ = true;
    }

    // Decodes what the chunk holds and reads the next chunk whenever the
    // decoder needs more, until the row is complete. The decoder leaves at
    // most the first byte of a value behind, which is carried to the front.
    Status DecodeNextRow(uint8_t* row)
    {
        for (;;) {
            size_t used = 0;
            irast::Status status =
                irast::DecodeRunRow(&decoder_, chunk_.data() + position_, length_ - position_, &used, row);
            position_ += used;
            if (status == irast::Status::RowReady) {
                KeepCheckpoint();
                return Ok();
            }
            if (status == irast::Status::RunPastWidth)
                return Fail(Failure::Corrupt,
                            "its run-length data is corrupt (a run passes the end of " + RowText(nextRow_) + ")",
                            nextRow_);
            if (status != irast::Status::NeedInput)
                return Fail(Failure::Corrupt,
                            "its run-length data cannot be decoded (" + std::string(irast::StatusText(status)) + ", " +
                                RowText(nextRow_) + ")",
                            nextRow_);
            size_t carried = length_ - position_;
            std::memmove(chunk_.data(), chunk_.data() + position_, carried);
            position_ = 0;
            length_ = carried;
            int64_t got = source_.ReadAt(fileOffset_, chunk_.data() + carried, chunk_.size() - carried);
            if (got < 0)
                return Fail(Failure::ReadFailed, "the file cannot be read (" + RowText(nextRow_) + ")", nextRow_);
            if (got == 0)
                return Fail(Failure::Truncated,
                            "its run-length data ends before its last row (" + RowText(nextRow_) + ")", nextRow_);
            fileOffset_ += uint64_t(got);
            length_ += size_t(got);
        }
    }

    void KeepCheckpoint()
    {
        ++nextRow_;
        if (nextRow_ % CHECKPOINT_ROWS != 0 || nextRow_ / CHECKPOINT_ROWS != checkpoints_.size())
            return;
        try {
            checkpoints_.push_back(fileOffset_ - (length_ - position_));
        } catch (const std::bad_alloc&) {
            // Without the row start the decode only restarts from further up.
        }
    }

    ByteSource source_;
    irast::HeaderFields fields_;
    irast::RunDecoder decoder_{};
    std::vector<uint8_t> chunk_;
    size_t position_ = 0;      // first byte of the chunk not yet decoded
    size_t length_ = 0;        // bytes in the chunk
    uint64_t fileOffset_ = 0;  // of the next chunk
    uint32_t nextRow_ = 0;     // the row the decoder stands at the start of
    bool positioned_ = false;
    std::vector<uint64_t> checkpoints_;  // file offset of row k * CHECKPOINT_ROWS
    Status failure_;                     // Ok until the data fails
};

class RunLengthWriter final : public RowWriter {
public:
    explicit RunLengthWriter(const ByteSink& sink) : sink_(sink) {}

    bool Start(uint32_t width)
    {
        static_assert(RUN_ENTRIES >= irast::RUN_ENCODER_MIN_ENTRIES);  // so that the start cannot fail
        try {
            runs_.resize(RUN_ENTRIES);
        } catch (const std::bad_alloc&) {
            return false;
        }
        irast::StartRunEncoder(&encoder_, runs_.data(), RUN_ENTRIES, width, START_COLOUR_WHITE, {this, Take});
        return true;
    }

    Status WriteRow(const uint8_t* row) override { return Result(irast::EncodeRunRow(&encoder_, row)); }
    Status Finish() override { return Result(irast::FinishRunEncoder(&encoder_)); }

private:
    static Status Result(irast::Status status)
    {
        return status == irast::Status::Ok ? Ok()
                                           : Fail(Failure::WriteFailed, "cannot write the run-length data (disk full?)");
    }
    static bool Take(void* context, const uint8_t* bytes, uint32_t size)
    {
        return static_cast<RunLengthWriter*>(context)->sink_.Write(bytes, size);
    }

    ByteSink sink_;
    std::vector<uint16_t> runs_;
    irast::RunEncoder encoder_{};
};

}  // namespace

std::unique_ptr<RowReader> MakeRunLengthReader(const ByteSource& source, const irast::HeaderFields& fields)
{
    return std::unique_ptr<RowReader>(new (std::nothrow) RunLengthReader(source, fields));
}

std::unique_ptr<RowWriter> MakeRunLengthWriter(const ByteSink& sink, uint32_t width)
{
    std::unique_ptr<RunLengthWriter> writer(new (std::nothrow) RunLengthWriter(sink));
    if (!writer || !writer->Start(width))
        return nullptr;
    return writer;
}

}  // namespace codec
