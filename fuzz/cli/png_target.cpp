// The PNG reader through libpng on any bytes, at a threshold the input
// chooses, and with its pixels kept: every row of the picture, or a refusal
// in words.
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
    // Made bi-level, then with its pixels kept.
    for (bool keepPixels : {false, true}) {
        std::unique_ptr<RowSource> source;
        Status status = OpenPngSource(input.fd(), threshold, &source, keepPixels);
        if (!status.ok) {
            if (status.reason.empty())
                return "a refusal without a reason";
            continue;
        }
        if (const char* broken = ReadEveryRow(source.get()))
            return broken;
    }
    return nullptr;
}
