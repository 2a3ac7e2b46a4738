// The TIFF reader through libtiff on any bytes, at a threshold the input
// chooses: every row of every page, or a refusal in words; and the
// description info gives.
#include <memory>

#include "cli/formats/tiff.h"
#include "fuzz/cli/cli_fuzz_support.h"
#include "fuzz/cli/cli_targets.h"

const char* FuzzCliTiffTarget(const uint8_t* data, size_t size)
{
    QuietLibraries();
    MemoryInput input(data, size);
    TiffDescription description;
    if (!DescribeTiff(input.path(), &description).ok)
        return nullptr;
    if (description.width < 0 || description.height < 0)
        return "info reports a negative TIFF size";
    if (!SmallEnough(uint64_t(description.width), uint64_t(description.height)))
        return nullptr;
    int32_t threshold = size > 0 ? int32_t(data[size - 1]) : 128;
    std::unique_ptr<RowSource> source;
    Status status = OpenTiffSource(input.fd(), "fuzz.tif", threshold, &source);
    if (!status.ok)
        return status.reason.empty() ? "a refusal without a reason" : nullptr;
    return ReadEveryRow(source.get());
}
