// libgeotiff loaded the first time a GeoTIFF is read or written, instead of at
// every start of irast: its dependencies (PROJ, and through it SQLite, curl,
// GnuTLS, Kerberos, LDAP: some thirty libraries, some with initializers of
// their own) took 13 to 14 ms of each start, ten times what the rest of the
// loading costs, and most jobs never touch a GeoTIFF tag.
//
// The functions irast calls are defined here with libgeotiff's own
// declarations and forward to the library's, found by dlopen/dlsym on first
// use. Without the library, reading or writing a place fails by name: a
// picture is never converted without the place its file gives.
//
// libgeotiff is handed the GeoTIFF tags in memory (its simple tags), never a
// TIFF: irast links its own libtiff, statically, and the shared libtiff that
// libgeotiff brings along is a second copy, which must not touch irast's
// TIFFs. GTIFNew, which reads the tags through libtiff, is not offered here;
// what libgeotiff still calls of its libtiff are the allocation and copy
// helpers over malloc, which hold nothing of a file.
//
// XTIFFInitialize, called before every TIFF is opened, does not load it: it
// makes libtiff know the six GeoTIFF tags itself, as TIFF 6.0's private tags
// with the types and counts the GeoTIFF format gives them, so that a TIFF
// without a place never loads libgeotiff.
#include <dlfcn.h>

#include <cstdarg>
#include <mutex>

#include "cli/system/geotiff_library.h"

#include <geotiff/geo_simpletags.h>
#include <geotiff/geotiff.h>
#include <geotiff/xtiffio.h>
#include <tiffio.h>

namespace {

// Debian's soname of libgeotiff 1.6 and 1.7.
constexpr const char* GEOTIFF_SONAME = "libgeotiff.so.5";

struct GeoTiffLibrary {
    ST_TIFF* (*stCreate)();
    void (*stDestroy)(ST_TIFF*);
    int (*stSetKey)(ST_TIFF*, int, int, int, void*);
    GTIF* (*gtifNewSimpleTags)(void*);
    void (*gtifFree)(GTIF*);
    int (*gtifWriteKeys)(GTIF*);
    int (*gtifKeyGetShort)(GTIF*, geokey_t, unsigned short*, int, int);
    int (*gtifKeySet)(GTIF*, geokey_t, tagtype_t, int, ...);
    int (*gtifImageToPcs)(GTIF*, double*, double*);
};

template <typename Function>
bool Find(void* handle, const char* name, Function* function)
{
    *function = reinterpret_cast<Function>(dlsym(handle, name));
    return *function != nullptr;
}

// The library's functions, all of them or none (null).
const GeoTiffLibrary* Library()
{
    static GeoTiffLibrary library;
    static const GeoTiffLibrary* loaded = nullptr;
    static std::once_flag once;
    std::call_once(once, [] {
        void* handle = dlopen(GEOTIFF_SONAME, RTLD_NOW | RTLD_LOCAL);
        if (!handle)
            return;
        if (Find(handle, "ST_Create", &library.stCreate) && Find(handle, "ST_Destroy", &library.stDestroy) &&
            Find(handle, "ST_SetKey", &library.stSetKey) &&
            Find(handle, "GTIFNewSimpleTags", &library.gtifNewSimpleTags) &&
            Find(handle, "GTIFFree", &library.gtifFree) && Find(handle, "GTIFWriteKeys", &library.gtifWriteKeys) &&
            Find(handle, "GTIFKeyGetSHORT", &library.gtifKeyGetShort) &&
            Find(handle, "GTIFKeySet", &library.gtifKeySet) && Find(handle, "GTIFImageToPCS", &library.gtifImageToPcs))
            loaded = &library;
    });
    return loaded;
}

// Arrays of any length, given and taken with their count; the ASCII
// parameters as one string.
const TIFFFieldInfo GEOTIFF_FIELDS[] = {
    {TIFFTAG_GEOPIXELSCALE, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_DOUBLE, FIELD_CUSTOM, 1, 1,
     const_cast<char*>("GeoPixelScale")},
    {TIFFTAG_GEOTIEPOINTS, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_DOUBLE, FIELD_CUSTOM, 1, 1,
     const_cast<char*>("GeoTiePoints")},
    {TIFFTAG_GEOTRANSMATRIX, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_DOUBLE, FIELD_CUSTOM, 1, 1,
     const_cast<char*>("GeoTransformationMatrix")},
    {TIFFTAG_GEOKEYDIRECTORY, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_SHORT, FIELD_CUSTOM, 1, 1,
     const_cast<char*>("GeoKeyDirectory")},
    {TIFFTAG_GEODOUBLEPARAMS, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_DOUBLE, FIELD_CUSTOM, 1, 1,
     const_cast<char*>("GeoDoubleParams")},
    {TIFFTAG_GEOASCIIPARAMS, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_ASCII, FIELD_CUSTOM, 1, 0,
     const_cast<char*>("GeoASCIIParams")},
};

// Written once, under XTIFFInitialize's call_once, before any TIFF it
// extends is opened.
TIFFExtendProc previousExtender = nullptr;

void ExtendWithGeoTiffTags(TIFF* tiff)
{
    TIFFMergeFieldInfo(tiff, GEOTIFF_FIELDS, sizeof GEOTIFF_FIELDS / sizeof GEOTIFF_FIELDS[0]);
    if (previousExtender)
        previousExtender(tiff);
}

}  // namespace

extern "C" {

void XTIFFInitialize(void)
{
    static std::once_flag once;
    std::call_once(once, [] { previousExtender = TIFFSetTagExtender(ExtendWithGeoTiffTags); });
}

ST_TIFF* ST_Create(void)
{
    const GeoTiffLibrary* library = Library();
    return library ? library->stCreate() : nullptr;
}

void ST_Destroy(ST_TIFF* tags)
{
    if (const GeoTiffLibrary* library = Library())
        library->stDestroy(tags);
}

int ST_SetKey(ST_TIFF* tags, int tag, int count, int st_type, void* data)
{
    const GeoTiffLibrary* library = Library();
    return library ? library->stSetKey(tags, tag, count, st_type, data) : 0;
}

GTIF* GTIFNewSimpleTags(void* tags)
{
    const GeoTiffLibrary* library = Library();
    return library ? library->gtifNewSimpleTags(tags) : nullptr;
}

void GTIFFree(GTIF* gtif)
{
    // Only a GTIF the library made exists to be freed.
    if (const GeoTiffLibrary* library = Library())
        library->gtifFree(gtif);
}

int GTIFWriteKeys(GTIF* gtif)
{
    const GeoTiffLibrary* library = Library();
    return library ? library->gtifWriteKeys(gtif) : 0;
}

int GTIFKeyGetSHORT(GTIF* gtif, geokey_t key, unsigned short* val, int index, int count)
{
    const GeoTiffLibrary* library = Library();
    return library ? library->gtifKeyGetShort(gtif, key, val, index, count) : 0;
}

int GTIFImageToPCS(GTIF* gtif, double* x, double* y)
{
    const GeoTiffLibrary* library = Library();
    return library ? library->gtifImageToPcs(gtif, x, y) : 0;
}

// GTIFKeySet's value is variadic, as libgeotiff documents it: one SHORT or
// one DOUBLE by value, anything else (several values, ASCII) by pointer; it is
// passed on in the same form.
int GTIFKeySet(GTIF* gtif, geokey_t keyID, tagtype_t type, int count, ...)
{
    const GeoTiffLibrary* library = Library();
    if (!library)
        return 0;
    va_list values;
    va_start(values, count);
    int result;
    if (count == 1 && type == TYPE_SHORT) {
        const int value = va_arg(values, int);
        result = library->gtifKeySet(gtif, keyID, type, count, value);
    } else if (count == 1 && type == TYPE_DOUBLE) {
        const double value = va_arg(values, double);
        result = library->gtifKeySet(gtif, keyID, type, count, value);
    } else {
        void* value = va_arg(values, void*);
        result = library->gtifKeySet(gtif, keyID, type, count, value);
    }
    va_end(values);
    return result;
}

}  // extern "C"

const char* const GEOTIFF_LIBRARY_NAME = GEOTIFF_SONAME;

bool GeoTiffLibraryLoaded()
{
    return Library() != nullptr;
}
