// Portable bitmaps (PBM): plain (P1) and raw (P4), 1 = black.
#pragma once

#include <string>

#include "cli/bilevel.h"
#include "cli/status.h"

// Whether the first bytes of a file are a PBM signature.
bool LooksLikePbm(const unsigned char* start, size_t length);

// Reads a P1 or P4 file.
Status ReadPbm(const std::string& path, BilevelImage* image);

// Reads only the size of a P1 or P4 file.
Status ReadPbmSize(const std::string& path, int32_t* width, int32_t* height, bool* plain);

// Writes a P4 file.
Status WritePbm(const BilevelImage& image, const std::string& path);
