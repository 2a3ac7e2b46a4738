// Saves through the built filter library's fltSave and loads back through its
// fltLoad: run-length and Group 4 files give back the saved pixels.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/resource.h>

#include <csignal>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "filter/abi/conventions.h"
#include "filter/abi/result_codes.h"
#include "host/kernel/bitmap.h"
#include "host/kernel/test_support.h"
#include "host/platform/load_services.h"
#include "host/platform/save_services.h"
#include "tests/support/files.h"

namespace {

// A writer that runs away must fail with a short write, not fill the disk.
const bool fileSizesCapped = CapFileSizes();

using EntryFn = int32_t(IRAST_CALL*)(void*);

struct BitmapDeleter {
    void operator()(HostBitmap* b) const { hostDestroyBitmap(b); }
};
using BitmapPtr = std::unique_ptr<HostBitmap, BitmapDeleter>;

enum Fill { FILL_NOISE, FILL_BLOCKS, FILL_ALL_ON, FILL_ALL_OFF };

// Keeps the bits of a row's last byte that belong to pixels, the leftmost pixel being the high
// bit. Width 20 leaves 20 % 8 = 4, and 0xFF << 4 cut to a byte is 0xF0. A multiple of 8 is handled
// apart, because a shift by 8 would give 0 and wipe a full byte.
uint8_t LastByteMask(int32_t width)
{
    return width % 8 ? uint8_t(0xFF << (8 - width % 8)) : 0xFF;
}

// Rows of the given fill, cycling through the fills row by row after the first.
void FillBitmap(HostBitmap* bitmap, std::mt19937& random, Fill first)
{
    size_t rowBytes = (size_t(bitmap->width) + 7) / 8;
    for (int32_t y = 0; y < bitmap->height; ++y) {
        uint8_t* row = hostBitmapRow(bitmap, y);
        // Starting from FILL_ALL_ON (2), rows 0 to 3 get fills 2, 3, 0 and 1, so a height of four
        // reaches each fill.
        Fill fill = Fill((int(first) + y) % 4);
        switch (fill) {
        case FILL_NOISE:
            for (size_t i = 0; i < rowBytes; ++i)
                row[i] = uint8_t(random());
            break;
        case FILL_BLOCKS: {
            uint8_t value = uint8_t(random() & 1 ? 0xFF : 0x00);
            for (size_t i = 0; i < rowBytes; ++i) {
                // The value flips about once in 64 bytes, which gives long runs that change on
                // byte boundaries.
                if (random() % 64 == 0)
                    value ^= 0xFF;
                row[i] = value;
            }
            break;
        }
        case FILL_ALL_ON: std::memset(row, 0xFF, rowBytes); break;
        case FILL_ALL_OFF: std::memset(row, 0x00, rowBytes); break;
        }
        // The padding bits after the last pixel are cleared because RoundTrip compares whole
        // bytes.
        row[rowBytes - 1] &= LastByteMask(bitmap->width);
    }
}

class RoundTripTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        hostClearFaultPlan();
        // RTLD_NOW resolves the symbols here, so an unresolved one fails the load with a message
        // instead of stopping a later call.
        library_ = dlopen(IRAST_FILTER_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(library_, nullptr) << dlerror();
        save_ = reinterpret_cast<EntryFn>(dlsym(library_, "fltSave"));
        load_ = reinterpret_cast<EntryFn>(dlsym(library_, "fltLoad"));
        ASSERT_NE(save_, nullptr);
        ASSERT_NE(load_, nullptr);
    }
    void TearDown() override
    {
        // gtest runs TearDown even after a failed ASSERT in SetUp, so the library may not have
        // been opened.
        if (library_)
            dlclose(library_);
    }

    // Saves `source` in `format`, loads the file into a new bitmap and
    // compares: the same pixels, or every pixel inverted.
    void RoundTrip(HostBitmap* source, int32_t format, bool inverted, const std::string& name)
    {
        // A failed ASSERT below returns from this function alone and the caller goes on to its
        // next file, so the trace has to name the file.
        SCOPED_TRACE(name);
        std::string path = dir_.File(name);
        // Both counts are taken before the save and the load, so a handle or block left behind by
        // either one shows at the end.
        int32_t handles = hostLiveHandles();
        int32_t allocations = hostLiveAllocations();

        SaveRequestRecord save = hostMakeSaveRequest(path.c_str(), source, format);
        ASSERT_EQ(save_(save.bytes), RESULT_OK);
        BitmapPtr target(hostCreateBitmap(source->width, source->height, 1));
        ASSERT_TRUE(target);
        LoadRequestRecord load = hostMakeLoadRequest(path.c_str(), target.get());
        ASSERT_EQ(load_(load.bytes), RESULT_OK);
        ASSERT_EQ(target->width, source->width);
        ASSERT_EQ(target->height, source->height);

        size_t rowBytes = (size_t(source->width) + 7) / 8;
        uint8_t last = LastByteMask(source->width);
        for (int32_t y = 0; y < source->height; ++y) {
            std::vector<uint8_t> expected(hostBitmapRow(source, y), hostBitmapRow(source, y) + rowBytes);
            if (inverted) {
                for (uint8_t& byte : expected)
                    byte = uint8_t(~byte);
                // Inverting also sets the padding bits. At width 20 a last byte of 0x30 becomes
                // 0xCF, and the mask 0xF0 brings it back to 0xC0.
                expected.back() &= last;
            }
            std::vector<uint8_t> loaded(hostBitmapRow(target.get(), y),
                                        hostBitmapRow(target.get(), y) + rowBytes);
            ASSERT_EQ(loaded, expected) << "row " << y;
        }
        // The target is itself a live allocation and must go before the counts are compared.
        target.reset();
        EXPECT_EQ(hostLiveHandles(), handles);
        EXPECT_EQ(hostLiveAllocations(), allocations);
    }

    void RoundTripBoth(int32_t width, int32_t height, std::mt19937& random, Fill first)
    {
        for (bool darkZero : {false, true}) {
            BitmapPtr source(hostCreateBitmap(width, height, 1));
            ASSERT_TRUE(source);
            FillBitmap(source.get(), random, first);
            if (darkZero) {
                // Pixel value 0 black: it opens every run-length row and is
                // the Group 4 writer's black, so the file loads inverted.
                std::memcpy(source->palette[0], "\0\0\0\0", 4);
                std::memcpy(source->palette[1], "\xFF\xFF\xFF\0", 4);
            }
            std::string stem = std::to_string(width) + "x" + std::to_string(height) +
                               (darkZero ? "-dark" : "-light");
            RoundTrip(source.get(), FORMAT_RUN_LENGTH, darkZero, stem + ".cit");
            RoundTrip(source.get(), FORMAT_GROUP4, darkZero, stem + ".tg4");
        }
    }

    ScratchDir dir_;
    void* library_ = nullptr;
    EntryFn save_ = nullptr;
    EntryFn load_ = nullptr;
};

TEST_F(RoundTripTest, NarrowBitmapsOfEveryWidth)
{
    std::mt19937 random(1);
    // Widths 1 to 80 meet each remainder of 8 ten times. The first fill varies with the width
    // because a bitmap of height 1 gets no other fill.
    for (int32_t width = 1; width <= 80; ++width)
        for (int32_t height : {1, 3, 8})
            RoundTripBoth(width, height, random, Fill(width % 4));
}

TEST_F(RoundTripTest, WideBitmaps)
{
    std::mt19937 random(2);
    // A run is stored in 16 bits, so 65535 is the longest that fits in one. The single all-on row
    // makes one run of the full width, just at that limit and then beyond it; four rows starting
    // with noise go through all the fills.
    for (int32_t width : {65535, 65536, 70000})
        for (int32_t height : {1, 4})
            RoundTripBoth(width, height, random, height == 1 ? FILL_ALL_ON : FILL_NOISE);
}

}  // namespace
