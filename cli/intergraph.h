// Intergraph raster files, described, loaded and saved through the filter's
// entry points with the host stand-in's records and services.
#pragma once

#include <cstdint>
#include <string>

#include "cli/bilevel.h"
#include "cli/filter_loader.h"
#include "cli/status.h"

struct IntergraphInfo {
    int32_t formatCode = 0;      // 122 run-length, 301 Group 4
    int64_t width = 0;           // the header's unsigned 32-bit values
    int64_t height = 0;
    int32_t bitsPerPixel = 0;
    uint32_t imageSize = 0;
    std::string compression;     // as the filter names it
    int32_t resolutionDpi = 0;
};

// "run-length" or "group4".
const char* IntergraphFormatName(int32_t formatCode);

// Opens `path` through the kernel and asks fltInfo about it. A file the filter
// refuses gives the filter's result code in the status.
Status QueryIntergraph(const Filter& filter, const std::string& path, IntergraphInfo* info);

// Loads the file that `info` describes into `image` with fltLoad.
Status LoadIntergraph(const Filter& filter, const std::string& path, const IntergraphInfo& info,
                      BilevelImage* image);

// Writes `image` to `path` with fltSave as format 122 (run-length) or 301 (Group 4).
Status SaveIntergraph(const Filter& filter, const BilevelImage& image, const std::string& path,
                      int32_t formatCode);
