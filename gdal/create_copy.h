// Writing a new file from a one-band dataset, or from red, green and blue
// bands at a threshold: CreateCopy to run-length (data type 9) or Group 4
// (data type 24) data.
#pragma once

#include "gdal_priv.h"

namespace irast_gdal {

// The creation option list the driver advertises.
extern const char* const CREATION_OPTIONS;

GDALDataset* CreateCopy(const char* name, GDALDataset* source, int strict, char** options,
                        GDALProgressFunc progress, void* progressData);

}  // namespace irast_gdal
