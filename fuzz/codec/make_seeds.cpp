// Writes the codec reader's seed corpus: a small file of every data type,
// untiled and in tiles, in orientations 4 and 6, with and without a colour
// table, from the tests' own writer (tests/codec/raster_fixtures.h; Group 4
// data by libtiff).
//   codec_raster_seeds DIR
#include <tiffio.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "tests/codec/raster_fixtures.h"

namespace {

fixtures::Bytes LibtiffGroup4(const fixtures::Bytes& rows, uint32_t width, uint32_t height)
{
    std::string path = std::string(P_tmpdir) + "/codec_seeds_" + std::to_string(::getpid()) + ".tif";
    TIFF* tiff = TIFFOpen(path.c_str(), "w");
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(tiff, TIFFTAG_FILLORDER, FILLORDER_LSB2MSB);
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, height);
    TIFFWriteEncodedStrip(tiff, 0, const_cast<uint8_t*>(rows.data()), tmsize_t(rows.size()));
    TIFFClose(tiff);
    tiff = TIFFOpen(path.c_str(), "r");
    fixtures::Bytes strip(size_t(TIFFGetStrileByteCount(tiff, 0)));
    TIFFReadRawStrip(tiff, 0, strip.data(), tmsize_t(strip.size()));
    TIFFClose(tiff);
    ::unlink(path.c_str());
    return strip;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: codec_raster_seeds DIR\n");
        return 2;
    }
    int written = 0;
    for (uint16_t type : fixtures::AllDataTypes())
        for (uint32_t tileSize : {0u, 8u})
            for (uint8_t orientation : {4, 6}) {
                fixtures::Spec s;
                s.dataType = type;
                s.width = 19;
                s.height = 11;
                s.tileSize = tileSize;
                s.orientation = orientation;
                s.colourTable = orientation == 6 && (type == 9 || type == 24);
                const std::string name = std::string(argv[1]) + "/type" + std::to_string(type) + "-tiles" +
                                         std::to_string(tileSize) + "-o" + std::to_string(orientation);
                fixtures::Bytes file = fixtures::File(s, LibtiffGroup4);
                std::ofstream out(name, std::ios::binary);
                out.write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
                if (!out) {
                    std::fprintf(stderr, "codec_raster_seeds: cannot write %s\n", name.c_str());
                    return 1;
                }
                ++written;
            }
    std::printf("%d seeds\n", written);
    return 0;
}
