// Run-length data written by the core's encoder: every row's first run counts
// white (0) pixels, and full run buffers go straight to the output file.
#pragma once

#include <memory>
#include <vector>

#include "core/run_length/encoder.h"
#include "cpl_vsi.h"
#include "gdal/row_writer.h"

namespace irast_gdal {

class RunLengthOutput final : public PackedRowWriter {
public:
    static constexpr uint32_t RUN_ENTRIES = 32 * 1024;

    // Null when there is no memory for the run buffer. `file` stays the caller's.
    static std::unique_ptr<RunLengthOutput> Start(VSILFILE* file, uint32_t width);

    bool WriteRow(const uint8_t* row) override;
    bool Finish() override;

private:
    explicit RunLengthOutput(VSILFILE* file) : file_(file) {}
    static bool Take(void* context, const uint8_t* bytes, uint32_t size);

    VSILFILE* file_;
    std::vector<uint16_t> runs_;
    irast::RunEncoder encoder_{};
};

}  // namespace irast_gdal
