/*
 * Turns packed rows into run-length data with the core's encoder, whose output reaches the file
 * through the Take callback. Start prepares the run buffer and the encoder, WriteRow then takes
 * the rows from the top down, and Finish ends the data after the last one.
 */
#include "gdal/run_length_output.h"

#include <new>


namespace irast_gdal {

namespace {

// The pixel value every row's first run counts: the file's off runs are white.
constexpr uint32_t WHITE_PIXEL = 0;

}  // namespace

std::unique_ptr<RunLengthOutput> RunLengthOutput::Start(VSILFILE* file, uint32_t width)
{
    std::unique_ptr<RunLengthOutput> output(new (std::nothrow) RunLengthOutput(file));
    if (!output)
        return nullptr;
    try {
        output->runs_.resize(RUN_ENTRIES);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    // The sink keeps the object's raw address, so the object must not move; handing on the
    // unique_ptr leaves it where it is.
    irast::RunSink sink{output.get(), Take};
    if (irast::StartRunEncoder(&output->encoder_, output->runs_.data(), RUN_ENTRIES, width, WHITE_PIXEL, sink) != irast::Status::Ok)
        return nullptr;
    return output;
}

bool RunLengthOutput::Take(void* context, const uint8_t* bytes, uint32_t size)
{
    RunLengthOutput* output = static_cast<RunLengthOutput*>(context);
    // A short write counts as a failure.
    return VSIFWriteL(bytes, 1, size, output->file_) == size;
}

bool RunLengthOutput::WriteRow(const uint8_t* row)
{
    if (irast::EncodeRunRow(&encoder_, row) != irast::Status::Ok)
        return Fail("cannot write the run-length data (disk full?)");
    return true;
}

bool RunLengthOutput::Finish()
{
    if (irast::FinishRunEncoder(&encoder_) != irast::Status::Ok)
        return Fail("cannot write the run-length data (disk full?)");
    return true;
}

}  // namespace irast_gdal
