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

#include "tests/codec/libtiff_group4.h"
#include "tests/codec/raster_fixtures.h"

namespace {

using fixtures::LibtiffGroup4;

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
