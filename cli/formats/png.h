// PNG pictures through libpng: any bit depth and colour type in, row by row
// (interlaced pictures pass by pass into one copy), bi-level or as they are;
// out row by row,
// bi-level, grey, RGB or palette as the picture is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "cli/pipeline/rows.h"
#include "cli/pipeline/status.h"

bool LooksLikePng(const unsigned char* start, size_t length);

struct PngDescription {
    int32_t width = 0;
    int32_t height = 0;
    int32_t bitDepth = 0;
    int32_t channels = 0;
    std::string colourType;   // "greyscale", "RGB", "palette", ...
    bool interlaced = false;
    uint32_t dpiX = 0, dpiY = 0;  // from pHYs in metres; both 0 when not given
};

Status DescribePng(const std::string& path, PngDescription* description);

// The picture of the PNG open as `fd` (which stays the caller's; the source
// reads through a copy of it, from the start) made bi-level: a pixel whose
// luma (over white, by its alpha) is below `threshold` is black. The pHYs
// resolution, when given in metres, becomes the picture's dpi across and down. Whatever
// libpng reports while the pixels are read, and a palette index past the
// palette's end, fail the picture.
//
// With `keepPixels` (an output that holds grey and colour), the pixels are
// kept instead, as pixel_format.h describes them: 1-bit grey bi-level as
// above; 2- and 4-bit grey widened to 8 bits; 8- and 16-bit grey; a palette
// as 8-bit indices with its colours; 8- and 16-bit RGB; transparency (tRNS)
// ignored; grey or RGB with alpha refused by name. Interlaced pictures of
// those kinds are held whole (at most WHOLE_PICTURE_LIMIT), others stream.
Status OpenPngSource(int fd, int32_t threshold, std::unique_ptr<RowSource>* source, bool keepPixels = false);

// Writes the picture in the kind its format says: bi-level as 1-bit
// greyscale (black 0, white 1), 8- and 16-bit grey, 8-bit RGB, a palette of
// up to 256 colours as PLTE with 8-bit indices; with pHYs from the picture's
// dpi across and down (none when it has none), into `fd`, the empty output
// file, which stays the caller's.
Status OpenPngSink(int fd, const PictureInfo& picture, std::unique_ptr<RowSink>* sink);
