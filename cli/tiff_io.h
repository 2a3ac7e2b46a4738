// TIFF pictures through libtiff: the first page of anything libtiff reads in,
// bi-level Group 4 out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "cli/bilevel.h"
#include "cli/status.h"

bool LooksLikeTiff(const unsigned char* start, size_t length);

struct TiffDescription {
    int32_t width = 0;
    int32_t height = 0;
    int32_t bitsPerSample = 0;
    int32_t samplesPerPixel = 0;
    std::string compression;
    int32_t pages = 0;
    int32_t dpi = 0;
};

Status DescribeTiff(const std::string& path, TiffDescription* description);

// Reads the first page. Bi-level pages are taken bit for bit; anything else is
// made bi-level at `threshold` as for PNG. X resolution becomes the dpi.
Status ReadTiff(const std::string& path, int32_t threshold, BilevelImage* image);

// Writes one page: CCITT Group 4, min-is-white, resolution in inches when known.
Status WriteTiff(const BilevelImage& image, const std::string& path);

// Keeps libtiff from printing: its messages are collected per file instead.
void SilenceTiffLibrary();
