// TIFF pictures through libtiff: every page of anything libtiff reads in, row
// by row wherever the file allows it; bi-level Group 4 out, row by row, one
// page or many.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "cli/pipeline/rows.h"
#include "cli/pipeline/status.h"

bool LooksLikeTiff(const unsigned char* start, size_t length);

struct TiffDescription {
    int64_t width = 0;
    int64_t height = 0;
    int32_t bitsPerSample = 0;
    int32_t samplesPerPixel = 0;
    std::string compression;
    int32_t pages = 0;
    uint32_t dpiX = 0, dpiY = 0;  // across and down the upright page; both 0 when not given
};

// The first page, as the file's tags describe it (the Orientation tag taken
// into account: a transposed page has its width and height swapped).
Status DescribeTiff(const std::string& path, TiffDescription* description);

// The pages of the TIFF open as `fd`, which stays the caller's (the source
// reads through a copy of it); `name` is the file's name in libtiff's words.
// Bi-level pages are taken bit for bit (each value through the threshold as
// black or white); anything else is made bi-level at `threshold` as for PNG.
// The Orientation tag is applied: pages stored bottom up or transposed are
// held whole, once, at one bit per pixel. The resolutions across and down
// are kept apart. Whatever libtiff reports as damaged while a page is decoded fails it.
Status OpenTiffSource(int fd, const std::string& name, int32_t threshold, std::unique_ptr<RowSource>* source);

// Writes into `fd`, the empty output file, which stays the caller's: CCITT
// Group 4, min-is-white, in strips of about a megabyte of pixels (so that a
// reader needs no more than that at a time), resolution in inches when
// known; one page, or as many as NextPage begins. A page given as coded data
// (Group4PageSink) is one strip of it. Pages of other kinds are Deflate
// strips, coded on up to `deflateThreads` threads.
Status OpenTiffSink(int fd, const PictureInfo& picture, unsigned deflateThreads, std::unique_ptr<RowSink>* sink);

// Keeps libtiff from printing: its messages are collected per file instead.
void SilenceTiffLibrary();
