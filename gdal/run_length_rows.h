// Rows of a run-length data area, decoded by the core as the file streams past.
// Reading top-down decodes every value once. The byte at which every
// CHECKPOINT_ROWS-th row starts is kept as the decode passes it, so that a
// row above the decoder's place restarts from the nearest such row instead of
// the data offset.
#pragma once

#include <vector>

#include "core/header.h"
#include "core/run_length/decoder.h"
#include "cpl_vsi.h"
#include "gdal/row_reader.h"

namespace irast_gdal {

class RunLengthRows final : public PackedRowReader {
public:
    static constexpr uint32_t CHECKPOINT_ROWS = 16;
    static constexpr size_t INPUT_BYTES = 64 * 1024;

    // `file` stays the caller's.
    RunLengthRows(VSILFILE* file, const irast::HeaderFields& fields);

    RowResult Read(uint32_t y, uint8_t* row) override;

private:
    RowOutcome RestartAt(size_t checkpoint);
    RowOutcome DecodeNextRow(uint8_t* row);
    RowOutcome Refill();

    VSILFILE* file_;
    irast::HeaderFields fields_;
    irast::RunDecoder decoder_{};
    std::vector<uint8_t> input_;
    size_t inputStart_ = 0;  // next byte for the decoder
    size_t inputEnd_ = 0;
    uint64_t inputFileEnd_ = 0;  // file offset of input_[inputEnd_]
    uint32_t nextRow_ = 0;       // the row the decoder stands at the start of
    bool positioned_ = false;
    std::vector<uint64_t> checkpoints_;  // file offset of row k * CHECKPOINT_ROWS
    RowResult failure_{};                // RowOutcome::Ok until the data fails
};

}  // namespace irast_gdal
