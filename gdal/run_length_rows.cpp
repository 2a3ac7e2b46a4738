#include "gdal/run_length_rows.h"

#include <cstring>
#include <new>

#include "core/run_length/format.h"

namespace irast_gdal {

RunLengthRows::RunLengthRows(VSILFILE* file, const irast::HeaderFields& fields) : file_(file), fields_(fields)
{
}

RowResult RunLengthRows::Read(uint32_t y, uint8_t* row)
{
    if (failure_.outcome != RowOutcome::Ok && y >= failure_.failedRow)
        return failure_;
    if (input_.empty()) {
        try {
            input_.resize(INPUT_BYTES);
            checkpoints_.push_back(fields_.dataOffset);
        } catch (const std::bad_alloc&) {
            input_.clear();
            return {RowOutcome::NoMemory, y};
        }
    }
    // Restart when the row lies behind the decoder, or when a kept row start
    // lies between the decoder and the row.
    size_t checkpoint = y / CHECKPOINT_ROWS;
    if (checkpoint >= checkpoints_.size())
        checkpoint = checkpoints_.size() - 1;
    uint32_t checkpointRow = uint32_t(checkpoint) * CHECKPOINT_ROWS;
    if (!positioned_ || y < nextRow_ || checkpointRow > nextRow_) {
        RowOutcome outcome = RestartAt(checkpoint);
        if (outcome != RowOutcome::Ok)
            return {outcome, checkpointRow};
    }
    while (nextRow_ <= y) {
        RowOutcome outcome = DecodeNextRow(row);
        if (outcome != RowOutcome::Ok) {
            positioned_ = false;
            // A file that cannot be read now may be readable later; bad data stays bad.
            RowResult result{outcome, nextRow_};
            if (outcome == RowOutcome::Corrupt || outcome == RowOutcome::Truncated)
                failure_ = result;
            return result;
        }
    }
    return {};
}

RowOutcome RunLengthRows::RestartAt(size_t checkpoint)
{
    positioned_ = false;
    uint64_t offset = checkpoints_[checkpoint];
    if (VSIFSeekL(file_, offset, SEEK_SET) != 0)
        return RowOutcome::ReadFailed;
    if (irast::StartRunDecoder(&decoder_, fields_.width, irast::RowBytesForWidth(fields_.width),
                               fields_.scannable) != irast::Status::Ok)
        return RowOutcome::NoMemory;
    inputStart_ = inputEnd_ = 0;
    inputFileEnd_ = offset;
    nextRow_ = uint32_t(checkpoint) * CHECKPOINT_ROWS;
    positioned_ = true;
    return RowOutcome::Ok;
}

RowOutcome RunLengthRows::DecodeNextRow(uint8_t* row)
{
    std::memset(row, 0, irast::RowBytesForWidth(fields_.width));
    for (;;) {
        size_t used = 0;
        irast::Status status =
            irast::DecodeRunRow(&decoder_, input_.data() + inputStart_, inputEnd_ - inputStart_, &used, row);
        inputStart_ += used;
        switch (status) {
        case irast::Status::RowReady:
            ++nextRow_;
            if (nextRow_ % CHECKPOINT_ROWS == 0 && nextRow_ / CHECKPOINT_ROWS == checkpoints_.size()) {
                try {
                    checkpoints_.push_back(inputFileEnd_ - (inputEnd_ - inputStart_));
                } catch (const std::bad_alloc&) {
                    // Without the row start the decode only restarts from further up.
                }
            }
            return RowOutcome::Ok;
        case irast::Status::NeedInput: {
            RowOutcome outcome = Refill();
            if (outcome != RowOutcome::Ok)
                return outcome;
            break;
        }
        default:
            return RowOutcome::Corrupt;  // RunPastWidth: a run passes the end of the row
        }
    }
}

RowOutcome RunLengthRows::Refill()
{
    // The decoder leaves at most the first byte of a value behind.
    size_t kept = inputEnd_ - inputStart_;
    std::memmove(input_.data(), input_.data() + inputStart_, kept);
    size_t read = VSIFReadL(input_.data() + kept, 1, input_.size() - kept, file_);
    inputStart_ = 0;
    inputEnd_ = kept + read;
    inputFileEnd_ += read;
    if (read == 0)
        return VSIFEofL(file_) ? RowOutcome::Truncated : RowOutcome::ReadFailed;
    return RowOutcome::Ok;
}

}  // namespace irast_gdal
