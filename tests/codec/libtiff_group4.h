// The Group 4 coder the tests' Intergraph fixtures take (raster_fixtures.h):
// libtiff's own, through a real TIFF file, so that fixtures, benchmarks and
// fuzz seeds never depend on the coder they are there to check.
#pragma once

#include <tiffio.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace fixtures {

// The strip libtiff writes for `height` packed rows of `width` pixels (1
// black) in fill order 2: least significant bit first, as Intergraph data
// areas are; empty when libtiff fails.
inline std::vector<uint8_t> LibtiffGroup4(const std::vector<uint8_t>& rows, uint32_t width, uint32_t height)
{
    const char* dir = std::getenv("TMPDIR");
    std::string path = std::string(dir && *dir ? dir : "/tmp") + "/irast-g4-XXXXXX";
    int fd = ::mkstemp(path.data());
    if (fd < 0)
        return {};
    ::close(fd);
    std::vector<uint8_t> strip;
    if (TIFF* tiff = TIFFOpen(path.c_str(), "w")) {
        TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width);
        TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, height);
        TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 1);
        TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
        TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
        TIFFSetField(tiff, TIFFTAG_FILLORDER, FILLORDER_LSB2MSB);
        TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, height);
        bool written = TIFFWriteEncodedStrip(tiff, 0, const_cast<uint8_t*>(rows.data()), tmsize_t(rows.size())) >= 0;
        TIFFClose(tiff);
        if (TIFF* in = written ? TIFFOpen(path.c_str(), "r") : nullptr) {
            strip.resize(size_t(TIFFGetStrileByteCount(in, 0)));
            if (TIFFReadRawStrip(in, 0, strip.data(), tmsize_t(strip.size())) != tmsize_t(strip.size()))
                strip.clear();
            TIFFClose(in);
        }
    }
    ::unlink(path.c_str());
    return strip;
}

}  // namespace fixtures
