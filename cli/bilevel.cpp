/*
 * Sizes a one-bit picture and clears the unused bits at the end of its rows; both rely on rows of
 * (width + 7) / 8 bytes.
 */
#include "cli/bilevel.h"

#include <new>
#include <string>

#include "filter/result_codes.h"

namespace {
// Keeps a picture (and the 32-bit host records sized after it) well inside the
// address space of this process.
constexpr uint64_t MAX_BILEVEL_BYTES = uint64_t(1) << 30;
constexpr int64_t MAX_SIDE = int64_t(1) << 30;
}

Status ResizeBilevel(BilevelImage* image, int64_t width, int64_t height)
{
    std::string size = std::to_string(width) + " x " + std::to_string(height);
    if (width < 0 || height < 0)
        return Fail("invalid picture size " + size, ERR_FILE_FORMAT);
    uint64_t stride = (uint64_t(width) + 7) / 8;
    // The sides are checked first, so the product cannot overflow 64 bits. 100000 x 100000 needs
    // 12500 * 100000 = 1250000000 bytes and is refused.
    if (width > MAX_SIDE || height > MAX_SIDE || stride * uint64_t(height) > MAX_BILEVEL_BYTES)
        return Fail("picture too large (" + size + " pixels)", ERR_NO_MEMORY);
    try {
        image->bits.assign(size_t(stride * uint64_t(height)), 0);
    } catch (const std::bad_alloc&) {
        return Fail("out of memory for a picture of " + size + " pixels", ERR_NO_MEMORY);
    }
    // Set only once the bits are allocated.
    image->width = int32_t(width);
    image->height = int32_t(height);
    image->stride = uint32_t(stride);
    return Ok();
}

void ClearPadding(BilevelImage* image)
{
    if (image->width % 8 == 0 || image->stride == 0)
        return;
    // Width 10 uses 2 bits of the last byte, so the mask is 0xC0.
    uint8_t keep = uint8_t(0xFF << (8 - image->width % 8));
    for (int32_t y = 0; y < image->height; ++y)
        BilevelRow(image, y)[image->stride - 1] &= keep;
}
