// Portable bitmaps (PBM): plain (P1) and raw (P4) in, raw out; 1 is black.
// Grey and colour netpbm pictures: plain and raw (P2, P3, P5, P6) in, raw
// (P5, P6) out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "cli/pipeline/rows.h"
#include "cli/pipeline/status.h"

// Whether the first bytes of a file are a PBM signature.
bool LooksLikePbm(const unsigned char* start, size_t length);

// Reads only the size of a netpbm file (P1 to P6).
Status ReadPbmSize(const std::string& path, int32_t* width, int32_t* height, bool* plain);

// What the header of a netpbm file says, for info.
struct PnmDescription {
    std::string format = "pbm";       // "pbm", "pgm" or "ppm"
    std::string kind = "PBM image";   // "PGM image", "PPM image"
    int32_t width = 0, height = 0;
    int32_t bitsPerPixel = 1;         // as read: 8 or 16 a sample, 1 or 3 samples
    std::string layout = "raw (P4)";  // "plain (P2), maxval 1000", ...
};
Status DescribePnm(const std::string& path, PnmDescription* description);

// The rows of the P1 or P4 file open as `fd` (which stays the caller's; the
// source reads through a copy of it, from the start), read as they are asked
// for; each further image in the file is a further page. A P2, P3, P5 or P6
// file gives its first image: grey or RGB of 8 bits (maxval 255) or 16 bits
// (65535), any other maxval widened to the nearer of those as netpbm's
// pamdepth does.
Status OpenPbmSource(int fd, std::unique_ptr<RowSource>* source);

// Writes the picture into `fd`, the empty output file, which stays the
// caller's: P4 for bi-level rows, P5 for 8-bit (maxval 255) and 16-bit
// (maxval 65535) grey, P6 for RGB.
Status OpenPbmSink(int fd, const PictureInfo& picture, std::unique_ptr<RowSink>* sink);
