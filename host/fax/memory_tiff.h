// In-memory TIFF files for the Group 4 codec. libtiff does the T.6 coding;
// these helpers give it a memory buffer instead of a file, and count its
// messages per handle, so that nothing reaches the terminal and codecs running
// at the same time on other threads never see each other's errors.
#pragma once

#include <cstdint>
#include <vector>

#include <tiffio.h>

// The codec library exports only its public functions; these helpers stay inside.
#define IRAST_FAX_INTERNAL __attribute__((visibility("hidden")))

struct MemoryTiff {
    std::vector<uint8_t> bytes;  // the whole file
    uint64_t position = 0;       // of the next read or write
    int32_t messages = 0;        // errors and warnings libtiff reported on the handle
};

// Opens `file` with libtiff ("r" or "w"); null when libtiff refuses. Reading
// maps `file->bytes` straight into libtiff, so the strip is not copied again.
IRAST_FAX_INTERNAL TIFF* OpenMemoryTiff(MemoryTiff* file, const char* mode);

// Sets the tags of a one-strip bi-level Group 4 image: white 0, black 1, the
// coded bits least significant first in each byte.
IRAST_FAX_INTERNAL bool SetGroup4Tags(TIFF* tiff, int32_t width, int32_t height);

// Scanline bytes of a 1-bit row of `width` pixels.
inline int32_t PackedRowBytes(int32_t width)
{
    return int32_t((int64_t(width) + 7) / 8);
}

// Closes a handle on every path (a null handle is fine).
struct TiffCloser {
    TIFF* tiff;
    ~TiffCloser()
    {
        if (tiff)
            TIFFClose(tiff);
    }
    TIFF* Release()
    {
        TIFF* kept = tiff;
        tiff = nullptr;
        return kept;
    }
};
