// libtiff's client procedures for the two ways the driver uses libtiff's
// CCITT T.6 codec: a TIFF in memory that wraps a file's Group 4 data as its
// one strip (reading), and a TIFF whose strip bytes go straight to the output
// file while its header and directory go nowhere (writing).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <tiffio.h>

#include "cpl_vsi.h"

namespace irast_gdal {

// libtiff's errors and warnings about one handle, counted instead of printed.
// The T.6 decoder reports bad code words and early ends of data this way and
// then goes on, so any message means the data is not what it claims.
struct TiffMessages {
    int count = 0;
    std::string first;  // the first message, for the debug log
};

struct MemoryTiffFile {
    std::vector<uint8_t> bytes;  // the whole file
    uint64_t position = 0;       // of the next read or write
    TiffMessages messages;
};

// Opens `file` with libtiff ("r" or "w"); null when libtiff refuses. Reading
// maps `file->bytes` into libtiff, so the strip is never copied again.
TIFF* OpenMemoryTiff(MemoryTiffFile* file, const char* mode);

struct StripPassThrough {
    VSILFILE* output = nullptr;  // receives the strip's bytes, in order
    uint64_t position = 0;       // in the TIFF libtiff believes it writes
    uint64_t size = 0;
    bool passing = false;    // writes are strip bytes now
    uint64_t stripStart = 0;  // where libtiff places the strip: the end of the TIFF when passing began
    uint64_t passed = 0;      // strip bytes handed to `output`
    bool failed = false;      // a write to `output` failed, or libtiff wrote out of order
    TiffMessages messages;
};

// Opens a TIFF for writing whose bytes go through `file`.
TIFF* OpenStripPassThrough(StripPassThrough* file);

// Sets the tags of a one-strip bi-level Group 4 image: white 0, black 1 (the
// file's values), T.6 options 0, the coded bits least significant first.
bool SetGroup4Tags(TIFF* tiff, uint32_t width, uint32_t height);

// Closes a handle on every path.
struct TiffCloser {
    TIFF* tiff = nullptr;
    TiffCloser() = default;
    explicit TiffCloser(TIFF* handle) : tiff(handle) {}
    TiffCloser(const TiffCloser&) = delete;
    TiffCloser& operator=(const TiffCloser&) = delete;
    ~TiffCloser() { Reset(nullptr); }
    void Reset(TIFF* handle)
    {
        if (tiff)
            TIFFClose(tiff);
        tiff = handle;
    }
};

}  // namespace irast_gdal
