// The PNG reader through libpng on any bytes, at a threshold the input
// chooses: every row of the picture, or a refusal in words.
#include <memory>

#include "cli/formats/png.h"
#include "fuzz/cli/cli_fuzz_support.h"
#include "fuzz/cli/cli_targets.h"

const char* FuzzCliPngTarget(const uint8_t* data, size_t size)
{
    MemoryInput input(data, size);
    int32_t threshold = size > 0 ? int32_t(data[size - 1]) + (size > 1 && data[size - 2] == 0xFF) : 128;
    PngDescription description;
    if (DescribePng(input.path(), &description).ok &&
        !SmallEnough(uint64_t(description.width), uint64_t(description.height)))
        return nullptr;
    std::unique_ptr<RowSource> source;
    Status status = OpenPngSource(input.fd(), threshold, &source);
    if (!status.ok)
        return status.reason.empty() ? "a refusal without a reason" : nullptr;
    return ReadEveryRow(source.get());
}
