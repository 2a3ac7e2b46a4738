// PNG pictures through libpng: any bit depth and colour type in, 1-bit greyscale out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "cli/bilevel.h"
#include "cli/status.h"

bool LooksLikePng(const unsigned char* start, size_t length);

struct PngDescription {
    int32_t width = 0;
    int32_t height = 0;
    int32_t bitDepth = 0;
    int32_t channels = 0;
    std::string colourType;   // "greyscale", "RGB", "palette", ...
    bool interlaced = false;
    int32_t dpi = 0;
};

Status DescribePng(const std::string& path, PngDescription* description);

// Reads the picture and makes it bi-level: a pixel whose luma (over white, by
// its alpha) is below `threshold` is black. The pHYs resolution, when given in
// metres, becomes the image's dpi.
Status ReadPng(const std::string& path, int32_t threshold, BilevelImage* image);

// Writes 1-bit greyscale (black 0, white 1) with pHYs from the image's dpi.
Status WritePng(const BilevelImage& image, const std::string& path);
