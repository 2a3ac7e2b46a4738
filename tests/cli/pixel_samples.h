// The samples of the tests' Intergraph fixtures (tests/codec/raster_fixtures.h)
// as an upright picture shows them, and the other programs' readings of an
// output to compare them with: binary netpbm files, and GDAL through
// /usr/bin/python3's osgeo and numpy.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/codec/raster_fixtures.h"

namespace pixeltest {

using fixtures::Spec;

// Samples of an upright picture, pixel by pixel, samples of a pixel together.
struct Samples {
    uint32_t width = 0, height = 0, channels = 1, maxval = 255;
    std::vector<uint64_t> values;  // raw bits of deep samples (Expected without scale)
};

// [min, max] onto 0..255 rounded to the nearest, outside clamped: the rule
// --scale states, written out here on its own.
inline uint32_t ScaledByRule(double v, double min, double max)
{
    double t = (v - min) / (max - min) * 255.0;
    if (std::isnan(t) || t <= 0)
        return 0;
    if (t >= 255)
        return 255;
    return uint32_t(std::lround(t));
}

inline double AsNumber(uint16_t type, uint64_t bits)
{
    if (type == 5) {
        uint32_t b = uint32_t(bits);
        float f;
        std::memcpy(&f, &b, 4);
        return f;
    }
    if (type == 6) {
        double d;
        std::memcpy(&d, &bits, 8);
        return d;
    }
    return double(bits);
}

// What the fixture shows upright (orientation code as its three bits say),
// its samples as they go out: `scale` maps deep ones, `palette` gives the
// colour-table grey of an indexed grey file (slot 1 white, all others black).
inline Samples Expected(const Spec& s, bool scale = false, double min = 0, double max = 0, bool palette = false)
{
    const uint8_t code = s.orientation;
    const bool horizontal = (code & 4) != 0, right = (code & 1) != 0, bottom = (code & 2) != 0;
    Samples e;
    e.width = horizontal ? s.width : s.height;
    e.height = horizontal ? s.height : s.width;
    e.channels = fixtures::BandsOf(s.dataType);
    const uint32_t bytes = fixtures::SampleBytesOf(s.dataType);
    e.maxval = bytes == 2 && !scale && !palette ? 65535 : 255;
    e.values.assign(size_t(e.width) * e.height * e.channels, 0);
    for (uint32_t j = 0; j < s.height; ++j)
        for (uint32_t i = 0; i < s.width; ++i) {
            uint32_t x = horizontal ? i : j, y = horizontal ? j : i;
            if (right)
                x = e.width - 1 - x;
            if (bottom)
                y = e.height - 1 - y;
            for (uint32_t b = 0; b < e.channels; ++b) {
                uint64_t v = fixtures::InAbsentTile(s, i, j) ? 0 : fixtures::Value(s.dataType, i, j, b);
                uint64_t out = v;
                if (palette)
                    out = v == 1 ? 255 : 0;
                else if (scale)
                    out = ScaledByRule(AsNumber(s.dataType, v), min, max);
                e.values[(size_t(y) * e.width + x) * e.channels + b] = out;
            }
        }
    return e;
}

// Reads a binary P5/P6 (maxval 255 or 65535, big-endian) as netpbm writes it.
inline bool ReadPnm(const std::string& path, Samples* out, std::string* error)
{
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    in >> magic >> out->width >> out->height >> out->maxval;
    in.get();
    if (!in || (magic != "P5" && magic != "P6")) {
        *error = path + ": not a P5/P6 file (" + magic + ")";
        return false;
    }
    out->channels = magic == "P6" ? 3 : 1;
    const size_t n = size_t(out->width) * out->height * out->channels;
    const size_t each = out->maxval > 255 ? 2 : 1;
    std::vector<uint8_t> bytes(n * each);
    in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size()));
    if (size_t(in.gcount()) != bytes.size()) {
        *error = path + ": ends early";
        return false;
    }
    out->values.resize(n);
    for (size_t k = 0; k < n; ++k)
        out->values[k] = each == 2 ? uint64_t(bytes[2 * k]) << 8 | bytes[2 * k + 1] : bytes[k];
    return true;
}

// The file's samples as GDAL reads them (every band, pixel-interleaved),
// through a small python3 script; `*colours` the band's colour table size.
inline bool ReadWithGdal(const std::string& path, Samples* out, int* colours, std::string* error)
{
    const std::string dump = path + ".gdal.pnm";
    const std::string script =
        "import sys\n"
        "from osgeo import gdal\n"
        "import numpy\n"
        "gdal.UseExceptions()\n"
        "d = gdal.Open(sys.argv[1])\n"
        "a = numpy.stack([d.GetRasterBand(k + 1).ReadAsArray() for k in range(d.RasterCount)], axis=-1)\n"
        "t = d.GetRasterBand(1).GetColorTable()\n"
        "big = a.dtype.itemsize > 1\n"
        "with open(sys.argv[2], 'wb') as f:\n"
        "    f.write(b'P%d\\n%d %d\\n%d\\n' % (6 if d.RasterCount == 3 else 5, d.RasterXSize, d.RasterYSize,"
        " 65535 if big else 255))\n"
        "    f.write(a.astype('>u2' if big else 'u1').tobytes())\n"
        "print(t.GetCount() if t else 0)\n";
    const std::string scriptPath = path + ".py";
    std::ofstream(scriptPath) << script;
    const std::string command = "/usr/bin/python3 '" + scriptPath + "' '" + path + "' '" + dump + "' > '" + dump +
                                ".count' 2>&1";
    if (std::system(command.c_str()) != 0) {
        std::ifstream said(dump + ".count");
        *error = command + " failed: " + std::string(std::istreambuf_iterator<char>(said), {});
        return false;
    }
    std::ifstream(dump + ".count") >> *colours;
    return ReadPnm(dump, out, error);
}

inline ::testing::AssertionResult Same(const Samples& expected, const Samples& got, const std::string& what)
{
    if (got.width != expected.width || got.height != expected.height || got.channels != expected.channels ||
        got.maxval != expected.maxval)
        return ::testing::AssertionFailure()
               << what << ": " << got.width << " x " << got.height << " x " << got.channels << " maxval "
               << got.maxval << ", expected " << expected.width << " x " << expected.height << " x "
               << expected.channels << " maxval " << expected.maxval;
    for (size_t k = 0; k < expected.values.size(); ++k)
        if (got.values[k] != expected.values[k])
            return ::testing::AssertionFailure() << what << ": sample " << k << " (pixel " << k / expected.channels
                                                 << ") is " << got.values[k] << ", expected " << expected.values[k];
    return ::testing::AssertionSuccess();
}

inline bool HaveTools()
{
    return std::system("command -v pngtopam >/dev/null && /usr/bin/python3 -c 'import osgeo.gdal, numpy' "
                       "2>/dev/null") == 0;
}

}  // namespace pixeltest
