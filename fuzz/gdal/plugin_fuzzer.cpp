// libFuzzer target of the GDAL plugin: the bytes as a file in GDAL's memory
// file system, opened by the IRAST driver alone, described and read as a GIS
// program would (a window at the top, one in the middle, one row at the end,
// an overview-like decimated read), then closed. A crash, a leak, a hang or a
// sanitizer report is a finding; an error GDAL reports is a verdict, not one.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "cpl_conv.h"
#include "cpl_error.h"
#include "cpl_vsi.h"
#include "gdal.h"

extern "C" void GDALRegister_IRAST();

namespace {
// Bounds that keep each run short: the plugin itself takes pictures up to its
// documented limits, which the hostile tests (tests/gdal) check at full size.
constexpr int MAX_WINDOW = 1024;
constexpr int MAX_ROWS = 64;
// The plugin decodes whole rows whatever the window: pictures wider than
// WIDE_ROW have only their first row read, and then only up to MAX_WIDE_ROW.
constexpr int WIDE_ROW = 1 << 18;
constexpr int MAX_WIDE_ROW = 1 << 20;

void ReadWindow(GDALRasterBandH band, int x, int y, int width, int height, int bufferWidth, int bufferHeight)
{
    if (width <= 0 || height <= 0 || bufferWidth <= 0 || bufferHeight <= 0)
        return;
    std::vector<uint8_t> buffer(size_t(bufferWidth) * size_t(bufferHeight));
    (void)GDALRasterIO(band, GF_Read, x, y, width, height, buffer.data(), bufferWidth, bufferHeight, GDT_Byte, 0,
                       0);
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    CPLSetErrorHandler(CPLQuietErrorHandler);
    // A small cache, so that blocks of one run are gone before the next.
    GDALSetCacheMax(8 * 1024 * 1024);
    GDALRegister_IRAST();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const char* path = "/vsimem/fuzz.cit";
    VSILFILE* file = VSIFileFromMemBuffer(path, const_cast<GByte*>(data), vsi_l_offset(size), FALSE);
    if (file == nullptr)
        return 0;
    VSIFCloseL(file);

    const char* const drivers[] = {"IRAST", nullptr};
    GDALDriverH driver = GDALIdentifyDriverEx(path, GDAL_OF_RASTER, drivers, nullptr);
    GDALDatasetH dataset = GDALOpenEx(path, GDAL_OF_RASTER | GDAL_OF_READONLY, drivers, nullptr, nullptr);
    // Open claims no more than Identify: a file it opens, Identify accepts.
    if (dataset != nullptr && driver == nullptr)
        __builtin_trap();
    if (dataset != nullptr) {
        const int width = GDALGetRasterXSize(dataset);
        const int height = GDALGetRasterYSize(dataset);
        double transform[6];
        (void)GDALGetGeoTransform(dataset, transform);
        (void)GDALGetMetadata(dataset, nullptr);
        (void)GDALGetMetadata(dataset, "IMAGE_STRUCTURE");
        for (int b = 1; b <= GDALGetRasterCount(dataset); ++b) {
            GDALRasterBandH band = GDALGetRasterBand(dataset, b);
            (void)GDALGetRasterColorTable(band);
            (void)GDALGetRasterColorInterpretation(band);
            const int w = width < MAX_WINDOW ? width : MAX_WINDOW;
            const int h = height < MAX_ROWS ? height : MAX_ROWS;
            if (width > WIDE_ROW) {
                if (width <= MAX_WIDE_ROW)
                    ReadWindow(band, 0, 0, w, 1, w, 1);
                continue;
            }
            ReadWindow(band, 0, 0, w, h, w, h);
            ReadWindow(band, (width - w) / 2, (height - h) / 2, w, h, w, h);
            ReadWindow(band, 0, height - 1, w, 1, w, 1);
            // Rows above those just read, as a viewer scrolling up does.
            ReadWindow(band, 0, 0, w, 1, w, 1);
            if (height <= 4 * MAX_ROWS)
                ReadWindow(band, 0, 0, w, height, (w + 3) / 4, (height + 3) / 4);
        }
        GDALClose(dataset);
    }
    VSIUnlink(path);
    return 0;
}
