/*
 * Turns a fuzzer's bytes into a descriptor and a path that file readers can open, and drives a
 * reader through its rows within fixed limits. A target builds a MemoryInput, opens a source from
 * it and can hand that source to ReadEveryRow, which returns null or the broken property. The
 * MemoryInput has to outlive any use of its path, which names its open descriptor.
 */
#include "fuzz/cli/cli_fuzz_support.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "cli/formats/tiff.h"

MemoryInput::MemoryInput(const uint8_t* data, size_t size)
{
    fd_ = memfd_create("irast-fuzz", MFD_CLOEXEC);
    if (fd_ < 0)
        std::abort();
    // A write may take only part of the bytes, so the loop resumes after them. Size 0 skips it,
    // which lets data be null.
    for (size_t done = 0; done < size;) {
        ssize_t written = write(fd_, data + done, size - done);
        if (written <= 0)
            std::abort();
        done += size_t(written);
    }
    path_ = "/proc/self/fd/" + std::to_string(fd_);
}

MemoryInput::~MemoryInput()
{
    if (fd_ >= 0)
        close(fd_);
}

bool SmallEnough(uint64_t width, uint64_t height)
{
    // The side limits come first and keep the product within 2^36, so it cannot overflow.
    return width <= (uint64_t(1) << 20) && height <= FUZZ_ROW_BUDGET && width * height <= (uint64_t(1) << 24);
}

const char* ReadEveryRow(RowSource* source)
{
    uint64_t budget = FUZZ_PIXEL_BUDGET, rows = FUZZ_ROW_BUDGET;
    std::vector<uint8_t> row;
    for (int page = 0; page < FUZZ_PAGE_BUDGET; ++page) {
        const PictureInfo& info = source->info;
        // A row of guard bytes past its end shows a reader writing beyond it.
        size_t bytes = RowBytes(info);  // of its kind of pixel: grey and deep Intergraph rows are wider
        if (uint64_t(info.width) > budget)
            return nullptr;
        row.assign(bytes + 8, 0xA5);
        for (uint32_t y = 0; y < info.height; ++y) {
            if (budget < uint64_t(info.width) || rows == 0)
                return nullptr;
            budget -= uint64_t(info.width);
            --rows;
            // A refused row ends the reading without a finding, as damaged input may fail.
            if (!source->ReadRow(row.data()).ok)
                return nullptr;
            for (size_t k = bytes; k < bytes + 8; ++k)
                if (row[k] != 0xA5)
                    return "a reader wrote past the end of the row";
            // For a width of 13 the mask is 0xFF >> 5 = 0x07: the last byte's low three bits must
            // be clear.
            if (info.format.Bilevel() && info.width % 8 != 0 && (row[bytes - 1] & (0xFF >> (info.width % 8))) != 0)
                return "a row has bits set past the width";
        }
        bool more = false;
        if (!source->NextPage(&more).ok || !more)
            return nullptr;
    }
    return nullptr;
}

void QuietLibraries()
{
    static const bool quiet = [] {
        SilenceTiffLibrary();
        return true;
    }();
    (void)quiet;
}
