#include "cli/run_length_io.h"

#include <unistd.h>

#include <cstring>
#include <vector>

#include "cli/system/file_io.h"
#include "cli/intergraph_header.h"
#include "cli/program/messages.h"
#include "cli/pipeline/status.h"
#include "core/run_length/decoder.h"
#include "core/run_length/encoder.h"
#include "core/run_length/format.h"

namespace {
// Bytes of the data area read at a time: far more than a row of a drawing
// needs, small beside what a picture takes.
constexpr size_t CHUNK_BYTES = size_t(1) << 16;
// Run buffer entries: 64 KiB of runs per write.
constexpr uint32_t RUN_ENTRIES = 32768;
// The saved file's off runs count white pixels (value 0): the filter starts
// every row with the colour of palette entry 0, which is white in the bitmaps
// irast saves.
constexpr uint32_t START_COLOUR_WHITE = 0;

Status CorruptData()
{
    return Fail(ResultText(CODE_FILE_FORMAT, Operation::Load, false), CODE_FILE_FORMAT);
}

Status UnreadableData()
{
    return Fail(ResultText(CODE_FILE_READ, Operation::Load, false), CODE_FILE_READ);
}

Status WriteFailure()
{
    return Fail(ResultText(CODE_FILE_WRITE, Operation::Save, false), CODE_FILE_WRITE);
}

class RunLengthSource : public RowSource {
public:
    RunLengthSource(int fd, const irast::HeaderFields& fields)
        : fd_(fd), fileOffset_(fields.dataOffset), chunk_(CHUNK_BYTES), rowBytes_(RowBytes(fields.width))
    {
        info.width = fields.width;
        info.height = fields.height;
        info.dpi = GivenResolutionDpi(fields);
        // Cannot fail: the row buffer holds exactly the width.
        irast::StartRunDecoder(&decoder_, fields.width, irast::RowBytesForWidth(fields.width), fields.scannable);
    }
    ~RunLengthSource() override { ::close(fd_); }

    // Decodes what the chunk holds and reads the next chunk whenever the
    // decoder needs more, until the row is complete. The data offset and the
    // chunks are even, so values straddle two chunks only after a read that
    // ended in an odd byte, at the end of the file: that byte is carried to
    // the front.
    Status ReadRow(uint8_t* row) override
    {
        std::memset(row, 0, rowBytes_);
        for (;;) {
            size_t used = 0;
            irast::Status status =
                irast::DecodeRunRow(&decoder_, chunk_.data() + position_, length_ - position_, &used, row);
            position_ += used;
            if (status == irast::Status::RowReady)
                return Ok();
            if (status != irast::Status::NeedInput)
                return CorruptData();
            size_t carried = length_ - position_;
            std::memmove(chunk_.data(), chunk_.data() + position_, carried);
            position_ = 0;
            length_ = carried;
            int64_t got = ReadAt(fd_, chunk_.data() + carried, chunk_.size() - carried, fileOffset_);
            if (got < 0)
                return UnreadableData();
            if (got == 0)
                return CorruptData();  // the data area ends before the last row
            fileOffset_ += uint64_t(got);
            length_ += size_t(got);
        }
    }

private:
    int fd_;
    uint64_t fileOffset_;  // of the next chunk
    std::vector<uint8_t> chunk_;
    size_t position_ = 0;  // first byte of the chunk not yet decoded
    size_t length_ = 0;    // bytes in the chunk
    size_t rowBytes_;
    irast::RunDecoder decoder_;
};

class RunLengthSink : public RowSink {
public:
    RunLengthSink(int fd, uint32_t width) : fd_(fd), runs_(RUN_ENTRIES)
    {
        static_assert(RUN_ENTRIES >= irast::RUN_ENCODER_MIN_ENTRIES);  // so that this cannot fail
        irast::StartRunEncoder(&encoder_, runs_.data(), RUN_ENTRIES, width, START_COLOUR_WHITE, {this, Take});
    }

    Status WriteRow(uint8_t* row) override
    {
        return irast::EncodeRunRow(&encoder_, row) == irast::Status::Ok ? Ok() : WriteFailure();
    }

    Status Finish() override
    {
        return irast::FinishRunEncoder(&encoder_) == irast::Status::Ok ? Ok() : WriteFailure();
    }

private:
    static bool Take(void* context, const uint8_t* bytes, uint32_t size)
    {
        return WriteAll(static_cast<RunLengthSink*>(context)->fd_, bytes, size);
    }

    int fd_;
    std::vector<uint16_t> runs_;
    irast::RunEncoder encoder_;
};
}  // namespace

Status OpenRunLengthSource(int fd, const irast::HeaderFields& fields, std::unique_ptr<RowSource>* source)
{
    Status size = CheckPictureSize(fields.width, fields.height);
    if (!size.ok) {
        ::close(fd);
        return size;
    }
    *source = std::make_unique<RunLengthSource>(fd, fields);
    return Ok();
}

Status OpenRunLengthSink(int fd, const PictureInfo& picture, std::unique_ptr<RowSink>* sink)
{
    uint8_t block[irast::HEADER_BLOCK_SIZE];
    irast::HeaderBlockFields fields;
    fields.dataType = irast::DATA_TYPE_RUN_LENGTH;
    fields.width = picture.width;
    fields.height = picture.height;
    fields.deviceResolution = irast::DeviceResolutionForDpi(picture.dpi);
    irast::FormatHeaderBlock(block, fields);
    if (!WriteAll(fd, block, sizeof block))
        return WriteFailure();
    *sink = std::make_unique<RunLengthSink>(fd, picture.width);
    return Ok();
}
