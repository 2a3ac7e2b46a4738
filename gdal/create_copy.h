// Writing a new file: bi-level pictures (a one-band dataset, or red, green and
// blue bands at a threshold) as run-length (data type 9), Group 4 (24) or
// tiled Group 4 (65) data; grey Byte bands as data type 2 or 29, RGB ones as
// 28 or 27; the geotransform into the header's matrix.
#pragma once

#include "gdal_priv.h"

namespace irast_gdal {

// The creation option list the driver advertises.
extern const char* const CREATION_OPTIONS;

GDALDataset* CreateCopy(const char* name, GDALDataset* source, int strict, char** options,
                        GDALProgressFunc progress, void* progressData);

}  // namespace irast_gdal
