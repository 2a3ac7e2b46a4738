// TIFF pictures through libtiff: the first page of anything libtiff reads in,
// row by row wherever the file allows it; bi-level Group 4 out, row by row.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "cli/rows.h"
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

// The first page. Bi-level pages are taken bit for bit (each value through the
// threshold as black or white); anything else is made bi-level at `threshold`
// as for PNG. X resolution becomes the dpi. Pages stored bottom-up are held
// whole, once, at one bit per pixel.
Status OpenTiffSource(const std::string& path, int32_t threshold, std::unique_ptr<RowSource>* source);

// Writes one page into `fd`, the empty output file, which stays the caller's:
// CCITT Group 4, min-is-white, in strips of about a megabyte of pixels (so
// that a reader needs no more than that at a time), resolution in inches when
// known.
Status OpenTiffSink(int fd, const PictureInfo& picture, std::unique_ptr<RowSink>* sink);

// Keeps libtiff from printing: its messages are collected per file instead.
void SilenceTiffLibrary();
