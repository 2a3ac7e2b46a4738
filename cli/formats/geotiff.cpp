#include "cli/formats/geotiff.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <mutex>

#include <geotiff/geo_simpletags.h>
#include <geotiff/geotiff.h>
#include <geotiff/geotiffio.h>
#include <geotiff/geovalues.h>
#include <geotiff/xtiffio.h>

#include "cli/pipeline/georeference.h"
#include "cli/system/geotiff_library.h"

void RegisterGeoTiffTags()
{
    static std::once_flag registered;
    std::call_once(registered, [] { XTIFFInitialize(); });
}

namespace {
// The GeoTIFF tags as irast's libtiff gives and takes them, and the type of
// their values in libgeotiff's simple tags.
struct GeoTag {
    ttag_t tag;
    int type;
};
constexpr GeoTag GEOTIFF_TAGS[] = {
    {TIFFTAG_GEOKEYDIRECTORY, STT_SHORT}, {TIFFTAG_GEODOUBLEPARAMS, STT_DOUBLE},
    {TIFFTAG_GEOASCIIPARAMS, STT_ASCII},  {TIFFTAG_GEOTIEPOINTS, STT_DOUBLE},
    {TIFFTAG_GEOPIXELSCALE, STT_DOUBLE},  {TIFFTAG_GEOTRANSMATRIX, STT_DOUBLE},
};

// A page's GeoTIFF tags in libgeotiff's memory, and its keys over them: the
// library never sees the TIFF (geotiff_library.cpp says why). Empty (gtif
// null) when the library cannot make them.
class GeoKeys {
public:
    GeoKeys() : tags_(ST_Create()) {}
    ~GeoKeys()
    {
        if (gtif_)
            GTIFFree(gtif_);
        if (tags_)
            ST_Destroy(tags_);
    }
    GeoKeys(const GeoKeys&) = delete;
    GeoKeys& operator=(const GeoKeys&) = delete;

    // Copies the page's GeoTIFF tags, then reads its keys from them; false
    // when the library fails to.
    bool ReadFrom(TIFF* tiff)
    {
        if (!tags_)
            return false;
        for (const GeoTag& geo : GEOTIFF_TAGS) {
            uint16_t count = 0;
            void* values = nullptr;
            bool present;
            if (geo.type == STT_ASCII) {
                char* text = nullptr;
                present = TIFFGetField(tiff, geo.tag, &text) && text;
                values = text;
                count = present ? static_cast<uint16_t>(std::strlen(text) + 1) : 0;
            } else {
                present = TIFFGetField(tiff, geo.tag, &count, &values) && values && count > 0;
            }
            if (present && !ST_SetKey(tags_, static_cast<int>(geo.tag), count, geo.type, values))
                return false;
        }
        return Open();
    }

    // Keys over no tags, for GTIFWriteKeys to write into.
    bool Open()
    {
        gtif_ = tags_ ? GTIFNewSimpleTags(tags_) : nullptr;
        return gtif_ != nullptr;
    }

    // Sets into the page every tag the keys were written to.
    bool WriteTo(TIFF* tiff) const
    {
        for (int k = 0; k < tags_->key_count; ++k) {
            const ST_KEY& key = tags_->key_list[k];
            const bool set = key.type == STT_ASCII ? TIFFSetField(tiff, key.tag, static_cast<const char*>(key.data))
                                                   : TIFFSetField(tiff, key.tag, key.count, key.data);
            if (!set)
                return false;
        }
        return true;
    }

    GTIF* gtif() const { return gtif_; }

private:
    ST_TIFF* tags_;
    GTIF* gtif_ = nullptr;
};

// The model point of raster point (i, j), or false when the page has no map.
bool ModelPoint(GTIF* gtif, double i, double j, double* x, double* y)
{
    *x = i;
    *y = j;
    return GTIFImageToPCS(gtif, x, y) != 0;
}
}  // namespace

Status ReadGeoTiff(TIFF* tiff, const Orientation& orientation, uint32_t storedWidth, uint32_t storedHeight,
                   PictureInfo* info)
{
    info->hasMatrix = false;
    // Several tie points and no scale are control points: not an affine map
    // (libgeotiff would fit one to them).
    uint16_t count = 0;
    double* values = nullptr;
    uint16_t scaleCount = 0;
    double* scale = nullptr;
    uint16_t matrixCount = 0;
    double* matrix = nullptr;
    const bool tied = TIFFGetField(tiff, TIFFTAG_GEOTIEPOINTS, &count, &values) && count >= 6;
    const bool scaled = TIFFGetField(tiff, TIFFTAG_GEOPIXELSCALE, &scaleCount, &scale) && scaleCount >= 2;
    const bool transformed = TIFFGetField(tiff, TIFFTAG_GEOTRANSMATRIX, &matrixCount, &matrix) && matrixCount == 16;
    if (!transformed && !(tied && scaled))
        return Ok();
    if (!GeoTiffLibraryLoaded())
        return Fail(std::string("the page's GeoTIFF place cannot be read: ") + GEOTIFF_LIBRARY_NAME +
                        " (libgeotiff) cannot be loaded",
                    CODE_FILE_READ);
    GeoKeys keys;
    if (!keys.ReadFrom(tiff))
        return Ok();
    GTIF* gtif = keys.gtif();
    // A raster of points: raster (0, 0) is the centre of the first pixel, and
    // its corner half a pixel back.
    unsigned short rasterType = RasterPixelIsArea;
    GTIFKeyGetSHORT(gtif, GTRasterTypeGeoKey, &rasterType, 0, 1);
    const double shift = rasterType == RasterPixelIsPoint ? -0.5 : 0.0;
    double x0, y0, xi, yi, xj, yj;
    const bool mapped = ModelPoint(gtif, shift, shift, &x0, &y0) && ModelPoint(gtif, shift + 1, shift, &xi, &yi) &&
                        ModelPoint(gtif, shift, shift + 1, &xj, &yj);
    if (!mapped)
        return Ok();
    GeoTransform transform;
    const double t[6] = {x0, xi - x0, xj - x0, y0, yi - y0, yj - y0};
    for (int k = 0; k < 6; ++k)
        transform.t[k] = t[k];
    SetGeoTransform(transform, info);
    UprightMatrix(orientation, storedWidth, storedHeight, info->matrix);
    return Ok();
}

bool ReadGeoTiffFile(const std::string& path, PictureInfo* info)
{
    RegisterGeoTiffTags();
    TIFF* tiff = TIFFOpen(path.c_str(), "rm");
    if (!tiff)
        return false;
    uint32_t width = 0, height = 0;
    uint16_t tag = ORIENTATION_TOPLEFT;
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_ORIENTATION, &tag);
    Orientation orientation;
    if (OrientationFromTag(tag, &orientation))
        (void)ReadGeoTiff(tiff, orientation, width, height, info);
    TIFFClose(tiff);
    return info->hasMatrix;
}

bool WriteGeoTiff(TIFF* tiff, const PictureInfo& picture)
{
    GeoTransform transform;
    if (!GeoTransformOf(picture, &transform))
        return true;
    const double* t = transform.t;
    bool set = false;
    if (t[2] == 0.0 && t[4] == 0.0 && t[1] > 0.0 && t[5] < 0.0) {
        // GeoTIFF's pixel scale is positive for y falling down the rows.
        double scale[3] = {t[1], -t[5], 0.0};
        double tie[6] = {0.0, 0.0, 0.0, t[0], t[3], 0.0};
        set = TIFFSetField(tiff, TIFFTAG_GEOPIXELSCALE, 3, scale) && TIFFSetField(tiff, TIFFTAG_GEOTIEPOINTS, 6, tie);
    } else {
        double matrix[16] = {t[1], t[2], 0.0, t[0], t[4], t[5], 0.0, t[3], 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 1.0};
        set = TIFFSetField(tiff, TIFFTAG_GEOTRANSMATRIX, 16, matrix);
    }
    if (!set)
        return false;
    GeoKeys keys;
    if (!keys.Open())
        return false;
    GTIF* gtif = keys.gtif();
    return GTIFKeySet(gtif, GTModelTypeGeoKey, TYPE_SHORT, 1, KvUserDefined) &&
           GTIFKeySet(gtif, GTRasterTypeGeoKey, TYPE_SHORT, 1, RasterPixelIsArea) && GTIFWriteKeys(gtif) &&
           keys.WriteTo(tiff);
}
