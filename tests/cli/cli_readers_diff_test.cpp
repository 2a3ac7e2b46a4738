// irast's readers against an independent implementation: the same TIFF, PNG
// and PBM files decoded by netpbm's tifftopnm, pngtopam and pnmtoplainpnm,
// and made bi-level here by the rule irast documents (luma 0.299 R + 0.587 G
// + 0.114 B below the threshold, over white by the alpha), must give irast's
// picture pixel for pixel. The files cover every orientation, both fill
// orders, the photometric interpretations, bit depths, strips and tiles,
// planar configurations and several compressions.
#include <gtest/gtest.h>

#include <png.h>
#include <tiffio.h>

#include <cmath>
#include <cstring>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/cli_run.h"
#include "tests/support/files.h"

using clitest::Picture;
using clitest::RunIrast;
using clitest::RunResult;
using clitest::Text;

namespace {

const char* TIFFTOPNM = "/usr/bin/tifftopnm";
const char* PNGTOPAM = "/usr/bin/pngtopam";
const char* PNMTOPLAINPNM = "/usr/bin/pnmtoplainpnm";
const char* TIFFCP = "/usr/bin/tiffcp";
constexpr int THRESHOLD = 128;

// One netpbm image: any of P1 to P7, samples as read, `depth` per pixel.
struct NetpbmImage {
    int width = 0, height = 0, depth = 1;
    uint32_t maxval = 1;
    bool bitmap = false;     // PBM: 1 is black
    std::vector<uint32_t> samples;
    uint32_t At(int x, int y, int channel) const
    {
        return samples[(size_t(y) * size_t(width) + size_t(x)) * size_t(depth) + size_t(channel)];
    }
};

class NetpbmReader {
public:
    explicit NetpbmReader(const std::string& bytes) : bytes_(bytes) {}

    bool AtEnd()
    {
        while (at_ < bytes_.size() && std::isspace(static_cast<unsigned char>(bytes_[at_])))
            ++at_;
        return at_ >= bytes_.size();
    }

    NetpbmImage Next()
    {
        NetpbmImage image;
        Expect(bytes_.compare(at_, 1, "P") == 0, "no netpbm signature");
        char kind = bytes_.at(at_ + 1);
        at_ += 2;
        if (kind == '7')
            return ReadPam();
        image.width = int(Number());
        image.height = int(Number());
        image.bitmap = kind == '1' || kind == '4';
        image.maxval = image.bitmap ? 1 : Number();
        image.depth = kind == '3' || kind == '6' ? 3 : 1;
        size_t count = size_t(image.width) * size_t(image.height) * size_t(image.depth);
        bool plain = kind <= '3';
        if (plain) {
            for (size_t i = 0; i < count; ++i)
                image.samples.push_back(kind == '1' ? PlainBit() : Number());
            return image;
        }
        ++at_;  // the single whitespace after the header
        if (image.bitmap) {
            size_t rowBytes = (size_t(image.width) + 7) / 8;
            for (int y = 0; y < image.height; ++y)
                for (int x = 0; x < image.width; ++x)
                    image.samples.push_back((uint8_t(bytes_.at(at_ + size_t(y) * rowBytes + size_t(x / 8))) >> (7 - x % 8)) & 1);
            at_ += rowBytes * size_t(image.height);
            return image;
        }
        ReadRaw(&image, count);
        return image;
    }

private:
    static void Expect(bool condition, const char* what)
    {
        if (!condition)
            throw std::runtime_error(std::string("netpbm output: ") + what);
    }

    void SkipSpace()
    {
        for (;;) {
            while (at_ < bytes_.size() && std::isspace(static_cast<unsigned char>(bytes_[at_])))
                ++at_;
            if (at_ < bytes_.size() && bytes_[at_] == '#') {
                while (at_ < bytes_.size() && bytes_[at_] != '\n')
                    ++at_;
                continue;
            }
            return;
        }
    }

    uint32_t Number()
    {
        SkipSpace();
        Expect(at_ < bytes_.size() && std::isdigit(static_cast<unsigned char>(bytes_[at_])), "a number");
        uint32_t value = 0;
        while (at_ < bytes_.size() && std::isdigit(static_cast<unsigned char>(bytes_[at_])))
            value = value * 10 + uint32_t(bytes_[at_++] - '0');
        return value;
    }

    uint32_t PlainBit()
    {
        SkipSpace();
        Expect(at_ < bytes_.size(), "a bit");
        return uint32_t(bytes_[at_++] - '0');
    }

    void ReadRaw(NetpbmImage* image, size_t count)
    {
        bool wide = image->maxval > 255;
        for (size_t i = 0; i < count; ++i) {
            uint32_t value = uint8_t(bytes_.at(at_++));
            if (wide)
                value = value << 8 | uint8_t(bytes_.at(at_++));
            image->samples.push_back(value);
        }
    }

    NetpbmImage ReadPam()
    {
        NetpbmImage image;
        for (;;) {
            SkipSpace();
            size_t end = bytes_.find('\n', at_);
            std::istringstream line(bytes_.substr(at_, end - at_));
            at_ = end + 1;
            std::string key;
            line >> key;
            if (key == "ENDHDR")
                break;
            if (key == "WIDTH")
                line >> image.width;
            else if (key == "HEIGHT")
                line >> image.height;
            else if (key == "DEPTH")
                line >> image.depth;
            else if (key == "MAXVAL")
                line >> image.maxval;
        }
        ReadRaw(&image, size_t(image.width) * size_t(image.height) * size_t(image.depth));
        return image;
    }

    const std::string& bytes_;
    size_t at_ = 0;
};

std::vector<NetpbmImage> ReadNetpbm(const std::string& bytes)
{
    std::vector<NetpbmImage> images;
    NetpbmReader reader(bytes);
    while (!reader.AtEnd())
        images.push_back(reader.Next());
    return images;
}

// A sample of `maxval` as an 8-bit value, as libtiff and libpng scale them.
double Scaled(uint32_t value, uint32_t maxval)
{
    return maxval == 255 ? value : double(value) * 255.0 / maxval;
}

// The picture by irast's documented rule, from netpbm's pixels (grey 1 or 2
// channels, colour 3 or 4, the last of 2 or 4 the alpha) or a separate alpha
// image. Pixels whose luma over white lies within a step of the threshold
// are marked 2: roundings of the same value may fall either side there.
Picture Threshold(const NetpbmImage& image, const NetpbmImage* alpha)
{
    Picture picture;
    picture.width = image.width;
    picture.height = image.height;
    bool colour = image.depth >= 3;
    bool withAlpha = image.depth == 2 || image.depth == 4 || alpha;
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
            if (image.bitmap) {
                picture.pixels.push_back(uint8_t(image.At(x, y, 0)));
                continue;
            }
            double r = Scaled(image.At(x, y, 0), image.maxval);
            double g = colour ? Scaled(image.At(x, y, 1), image.maxval) : r;
            double b = colour ? Scaled(image.At(x, y, 2), image.maxval) : r;
            double a = 255;
            if (alpha)
                a = Scaled(alpha->At(x, y, 0), alpha->maxval);
            else if (withAlpha)
                a = Scaled(image.At(x, y, image.depth - 1), image.maxval);
            if (!withAlpha || a == 255) {
                // Exact, as irast computes it.
                uint32_t luma = (299 * uint32_t(std::lround(r)) + 587 * uint32_t(std::lround(g)) +
                                 114 * uint32_t(std::lround(b)) + 500) / 1000;
                picture.pixels.push_back(int(luma) < THRESHOLD ? 1 : 0);
                continue;
            }
            double overWhite = (0.299 * r + 0.587 * g + 0.114 * b) * a / 255 + 255 - a;
            picture.pixels.push_back(std::fabs(overWhite - THRESHOLD) < 1.5 ? 2 : overWhite < THRESHOLD ? 1 : 0);
        }
    }
    return picture;
}

// Where irast's picture differs from the reference, pixels marked 2 aside.
std::string Difference(const Picture& reference, const Picture& actual)
{
    if (reference.width != actual.width || reference.height != actual.height)
        return "size " + std::to_string(actual.width) + " x " + std::to_string(actual.height) + ", netpbm's " +
               std::to_string(reference.width) + " x " + std::to_string(reference.height);
    int differing = 0, loose = 0;
    std::string first;
    for (int32_t y = 0; y < reference.height; ++y) {
        for (int32_t x = 0; x < reference.width; ++x) {
            uint8_t want = reference.At(x, y);
            if (want == 2) {
                ++loose;
                continue;
            }
            if (want != actual.At(x, y) && differing++ == 0)
                first = "(" + std::to_string(x) + ", " + std::to_string(y) + ")";
        }
    }
    if (loose * 20 > reference.width * reference.height)
        return std::to_string(loose) + " pixels too near the threshold to compare";
    return differing == 0 ? "" : std::to_string(differing) + " pixels differ, the first at " + first;
}

// Runs a netpbm or libtiff program; its standard output.
std::string RunTool(const std::string& tool, const std::vector<std::string>& args)
{
    RunResult r = clitest::Run(tool, args);
    if (r.exitCode != 0)
        throw std::runtime_error(tool + " failed: " + r.err);
    return r.out;
}

// irast's pictures of `file`: one per page (NAME-pN when there are several).
std::vector<Picture> IrastPages(const std::string& file, const ScratchDir& dir)
{
    ScratchDir out;
    RunResult r = RunIrast({"convert", file, out.File("p.pbm")});
    if (r.exitCode != 0)
        throw std::runtime_error("irast: " + r.err);
    std::vector<Picture> pages;
    for (const std::string& name : clitest::ListDirectory(out.path)) {
        Picture picture;
        std::string error;
        if (!clitest::ReadRawPbm(out.File(name), &picture, &error))
            throw std::runtime_error(error);
        pages.push_back(picture);
    }
    (void)dir;
    return pages;
}

struct TiffLayout {
    uint32_t width = 29, height = 19;  // as stored
    uint16_t bits = 8;
    uint16_t samples = 1;
    uint16_t photometric = PHOTOMETRIC_MINISBLACK;
    uint16_t compression = COMPRESSION_NONE;
    uint16_t fillOrder = FILLORDER_MSB2LSB;
    uint16_t orientation = ORIENTATION_TOPLEFT;
    uint16_t planar = PLANARCONFIG_CONTIG;
    uint32_t tile = 0;            // 0: strips
    uint32_t rowsPerStrip = 5;
    bool alpha = false;           // the last sample is unassociated alpha
    bool farFromThreshold = false;  // values near 0 and 255 only (lossy JPEG)
    uint32_t pages = 1;

    std::string Name() const
    {
        std::ostringstream name;
        name << "bits " << bits << ", samples " << samples << ", photometric " << photometric << ", compression "
             << compression << ", fill " << fillOrder << ", orientation " << orientation << ", planar " << planar
             << (tile ? ", tiles " + std::to_string(tile) : ", rows per strip " + std::to_string(rowsPerStrip))
             << (alpha ? ", alpha" : "") << (pages > 1 ? ", " + std::to_string(pages) + " pages" : "");
        return name.str();
    }
};

// A value of `bits` bits for a sample; 16-bit values are v * 257, so that
// every reader's reduction to 8 bits (a shift, or a rounded scaling) agrees.
uint32_t RandomSample(std::mt19937* random, uint16_t bits, bool farFromThreshold)
{
    if (bits == 16)
        return uint32_t((*random)() % 256) * 257;
    uint32_t value = (*random)() % (1u << bits);
    if (farFromThreshold && bits == 8)
        value = value < 128 ? value % 50 : 205 + value % 50;
    return value;
}

void Check(bool condition, const std::string& what)
{
    if (!condition)
        throw std::runtime_error(what);
}

// Packs samples of `bits` bits, most significant first (libtiff's fill
// order 2 is applied by libtiff itself as it writes).
void PutSample(std::vector<uint8_t>* bytes, size_t index, uint16_t bits, uint32_t value)
{
    if (bits == 16) {
        std::memcpy(&(*bytes)[index * 2], &value, 2);  // native order, as libtiff takes it
        return;
    }
    if (bits == 8) {
        (*bytes)[index] = uint8_t(value);
        return;
    }
    size_t bit = index * bits;
    (*bytes)[bit / 8] |= uint8_t(value << (8 - bits - bit % 8));
}

// Writes the TIFF; the samples of its first page, contiguous, as stored.
std::vector<uint32_t> WriteTiff(const std::string& path, const TiffLayout& layout, uint32_t seed)
{
    std::vector<uint32_t> firstPage;
    std::mt19937 random(seed);
    TIFF* tiff = TIFFOpen(path.c_str(), "w");
    Check(tiff != nullptr, "cannot create " + path);
    for (uint32_t page = 0; page < layout.pages; ++page) {
        uint32_t width = layout.width + page * 3, height = layout.height + page;
        TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width);
        TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, height);
        TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, layout.bits);
        TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, layout.samples);
        TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, layout.photometric);
        TIFFSetField(tiff, TIFFTAG_COMPRESSION, layout.compression);
        TIFFSetField(tiff, TIFFTAG_FILLORDER, layout.fillOrder);
        TIFFSetField(tiff, TIFFTAG_ORIENTATION, layout.orientation);
        TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, layout.planar);
        if (layout.alpha) {
            uint16_t extra = EXTRASAMPLE_UNASSALPHA;
            TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, &extra);
        }
        std::vector<uint16_t> map[3];
        if (layout.photometric == PHOTOMETRIC_PALETTE) {
            for (std::vector<uint16_t>& channel : map)
                for (uint32_t i = 0; i < (1u << layout.bits); ++i)
                    channel.push_back(uint16_t(random() % 256 * 257));
            TIFFSetField(tiff, TIFFTAG_COLORMAP, map[0].data(), map[1].data(), map[2].data());
        }
        if (layout.tile) {
            TIFFSetField(tiff, TIFFTAG_TILEWIDTH, layout.tile);
            TIFFSetField(tiff, TIFFTAG_TILELENGTH, layout.tile);
        } else {
            TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP,
                         layout.compression == COMPRESSION_JPEG ? height : layout.rowsPerStrip);
        }
        // Every sample of the page, contiguous, as the picture holds them.
        uint32_t perPixel = layout.samples;
        std::vector<uint32_t> values(size_t(width) * height * perPixel);
        for (size_t i = 0; i < values.size(); ++i) {
            bool alphaSample = layout.alpha && i % perPixel == perPixel - 1;
            // Alpha mostly opaque or clear, sometimes between.
            values[i] = alphaSample ? (random() % 4 == 0 ? 255 : random() % 3 == 0 ? 0 : random() % 256)
                                    : RandomSample(&random, layout.bits, layout.farFromThreshold);
            if (alphaSample && layout.bits == 16)
                values[i] = values[i] % 256 * 257;
        }
        if (page == 0)
            firstPage = values;
        bool separate = layout.planar == PLANARCONFIG_SEPARATE;
        uint16_t planes = separate ? layout.samples : 1;
        uint32_t samplesInRow = separate ? 1 : perPixel;
        auto rowBytes = [&](uint32_t pixels) { return (size_t(pixels) * samplesInRow * layout.bits + 7) / 8; };
        auto fill = [&](std::vector<uint8_t>* bytes, uint32_t x0, uint32_t y, uint32_t count, uint16_t plane,
                        size_t at) {
            for (uint32_t x = x0; x < x0 + count; ++x)
                for (uint32_t s = 0; s < samplesInRow; ++s) {
                    uint32_t v = x < width && y < height
                                     ? values[(size_t(y) * width + x) * perPixel + (separate ? plane : s)]
                                     : 0;
                    PutSample(bytes, at + size_t(x - x0) * samplesInRow + s, layout.bits, v);
                }
        };
        if (!layout.tile) {
            for (uint16_t plane = 0; plane < planes; ++plane)
                for (uint32_t y = 0; y < height; ++y) {
                    std::vector<uint8_t> row(rowBytes(width) + 2, 0);
                    fill(&row, 0, y, width, plane, 0);
                    Check(TIFFWriteScanline(tiff, row.data(), y, plane) >= 0, "cannot write a row of " + path);
                }
        } else {
            for (uint16_t plane = 0; plane < planes; ++plane)
                for (uint32_t top = 0; top < height; top += layout.tile)
                    for (uint32_t left = 0; left < width; left += layout.tile) {
                        std::vector<uint8_t> tile(rowBytes(layout.tile) * layout.tile + 2, 0);
                        for (uint32_t r = 0; r < layout.tile; ++r) {
                            std::vector<uint8_t> row(rowBytes(layout.tile) + 2, 0);
                            fill(&row, left, top + r, layout.tile, plane, 0);
                            std::copy_n(row.begin(), rowBytes(layout.tile), tile.begin() + r * rowBytes(layout.tile));
                        }
                        Check(TIFFWriteTile(tiff, tile.data(), left, top, 0, plane) >= 0,
                              "cannot write a tile of " + path);
                    }
        }
        Check(TIFFWriteDirectory(tiff) != 0, "cannot finish a page of " + path);
    }
    TIFFClose(tiff);
    return firstPage;
}

class ReadersDiffTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* tool : {TIFFTOPNM, PNGTOPAM, PNMTOPLAINPNM, TIFFCP})
            if (access(tool, X_OK) != 0)
                GTEST_SKIP() << tool << " is missing (netpbm, libtiff-tools)";
    }

    // netpbm's pictures of the TIFF `file`: tifftopnm reads rows one by one
    // and applies the orientation itself (its whole-image way goes wrong on
    // the transposed orientations); it reads no tiles row by row, so those
    // are first made contiguous strips by tiffcp. (Row by row it reads
    // separate planes only from strips of one row, which the fixtures use.)
    std::vector<Picture> NetpbmTiffPages(const std::string& file, const TiffLayout& layout)
    {
        std::string strips = file;
        // tiffcp joins separate planes only of 8 bits: other tiled separate
        // pages are read whole by tifftopnm, which is right for the
        // untransposed orientations, the only ones such fixtures have.
        bool whole = layout.tile && layout.planar == PLANARCONFIG_SEPARATE && layout.bits != 8;
        if (layout.tile && !whole) {
            strips = dir.File("strips.tif");
            RunTool(TIFFCP, {"-c", "none", "-p", "contig", "-s", "-r", "4", file, strips});
        }
        // Without -respectfillorder: libtiff already hands both programs the
        // bits in order (the option would reverse them a second time).
        std::vector<std::string> args;
        if (!whole)
            args.push_back("-byrow");
        if (layout.alpha)
            args.push_back("-alphaout=" + dir.File("alpha.pgm"));
        args.push_back(strips);
        std::vector<NetpbmImage> images = ReadNetpbm(RunTool(TIFFTOPNM, args));
        std::vector<NetpbmImage> alphas;
        if (layout.alpha)
            alphas = ReadNetpbm(Text(ReadWholeFile(dir.File("alpha.pgm"))));
        std::vector<Picture> pages;
        for (size_t i = 0; i < images.size(); ++i)
            pages.push_back(Threshold(images[i], layout.alpha ? &alphas.at(i) : nullptr));
        return pages;
    }

    void CompareTiff(const TiffLayout& layout, uint32_t seed)
    {
        SCOPED_TRACE(layout.Name());
        std::string file = dir.File("in.tif");
        WriteTiff(file, layout, seed);
        std::vector<Picture> theirs = NetpbmTiffPages(file, layout);
        std::vector<Picture> ours = IrastPages(file, dir);
        ASSERT_EQ(ours.size(), theirs.size());
        for (size_t i = 0; i < ours.size(); ++i)
            EXPECT_EQ(Difference(theirs[i], ours[i]), "") << "page " << i + 1;
    }

    ScratchDir dir;
};

// Bi-level pages: both photometrics, every bi-level compression, both fill
// orders, each orientation in turn.
TEST_F(ReadersDiffTest, BilevelTiffs)
{
    uint32_t seed = 1;
    uint16_t orientation = 0;
    for (uint16_t photometric : {PHOTOMETRIC_MINISWHITE, PHOTOMETRIC_MINISBLACK})
        for (uint16_t compression : {COMPRESSION_NONE, COMPRESSION_CCITTFAX3, COMPRESSION_CCITTFAX4, COMPRESSION_LZW,
                                     COMPRESSION_PACKBITS, COMPRESSION_ADOBE_DEFLATE})
            for (uint16_t fillOrder : {FILLORDER_MSB2LSB, FILLORDER_LSB2MSB}) {
                TiffLayout layout;
                layout.bits = 1;
                layout.photometric = photometric;
                layout.compression = compression;
                layout.fillOrder = fillOrder;
                layout.orientation = uint16_t(orientation++ % 8 + 1);
                CompareTiff(layout, seed++);
                layout.tile = 16;
                layout.orientation = uint16_t(orientation++ % 8 + 1);
                if (compression != COMPRESSION_NONE || fillOrder == FILLORDER_MSB2LSB) {
                    CompareTiff(layout, seed++);
                    continue;
                }
                // libtiff 4.5 refuses uncompressed tiles stored least
                // significant bit first ("Invalid tile byte count"); irast
                // says so, and gives no picture.
                WriteTiff(dir.File("in.tif"), layout, seed++);
                RunResult r = RunIrast({"convert", dir.File("in.tif"), dir.File("out.pbm")});
                EXPECT_EQ(r.exitCode, 1);
                EXPECT_NE(r.err.find("damaged TIFF data: Invalid tile byte count"), std::string::npos) << r.err;
            }
}

// Every orientation for each way irast reads a page: bi-level scanlines,
// 8-bit scanlines, and libtiff's RGBA interface (16-bit, tiles, palette).
TEST_F(ReadersDiffTest, EveryOrientationOfEveryKind)
{
    std::vector<TiffLayout> kinds(5);
    kinds[0].bits = 1;
    kinds[0].compression = COMPRESSION_CCITTFAX4;
    kinds[0].photometric = PHOTOMETRIC_MINISWHITE;
    kinds[1].compression = COMPRESSION_LZW;
    kinds[2].bits = 16;
    kinds[2].photometric = PHOTOMETRIC_MINISWHITE;
    kinds[3].samples = 3;
    kinds[3].photometric = PHOTOMETRIC_RGB;
    kinds[3].tile = 16;
    kinds[4].bits = 4;
    kinds[4].photometric = PHOTOMETRIC_PALETTE;
    uint32_t seed = 100;
    for (const TiffLayout& kind : kinds)
        for (uint16_t orientation = 1; orientation <= 8; ++orientation) {
            TiffLayout layout = kind;
            layout.orientation = orientation;
            CompareTiff(layout, seed++);
        }
}

// Grey of 2, 4, 8 and 16 bits, both photometrics; colour of 8 and 16 bits,
// contiguous and separate planes, with and without alpha; palettes of 1 to
// 8 bits; in strips of one row, of several, and in tiles; four lossless
// compressions, and JPEG where its values stay far from the threshold.
TEST_F(ReadersDiffTest, GreyColourAndPaletteTiffs)
{
    std::vector<TiffLayout> layouts;
    for (uint16_t bits : {2, 4, 8, 16})
        for (uint16_t photometric : {PHOTOMETRIC_MINISWHITE, PHOTOMETRIC_MINISBLACK}) {
            TiffLayout layout;
            layout.bits = bits;
            layout.photometric = photometric;
            layouts.push_back(layout);
        }
    // (tifftopnm reads no alpha from separate planes: alpha is tried contiguous.)
    for (uint16_t bits : {8, 16})
        for (uint16_t planar : {PLANARCONFIG_CONTIG, PLANARCONFIG_SEPARATE})
            for (bool alpha : {false, planar == PLANARCONFIG_CONTIG}) {
                TiffLayout layout;
                layout.bits = bits;
                layout.samples = alpha ? 4 : 3;
                layout.photometric = PHOTOMETRIC_RGB;
                layout.planar = planar;
                layout.alpha = alpha;
                layouts.push_back(layout);
            }
    for (uint16_t bits : {1, 2, 4, 8}) {
        TiffLayout layout;
        layout.bits = bits;
        layout.photometric = PHOTOMETRIC_PALETTE;
        layouts.push_back(layout);
    }
    uint32_t seed = 200;
    size_t n = 0;
    const uint16_t compressions[] = {COMPRESSION_NONE, COMPRESSION_LZW, COMPRESSION_ADOBE_DEFLATE,
                                     COMPRESSION_PACKBITS};
    for (TiffLayout layout : layouts) {
        for (int storage = 0; storage < 3; ++storage) {
            layout.compression = compressions[n++ % 4];
            layout.rowsPerStrip = storage == 0 || layout.planar == PLANARCONFIG_SEPARATE ? 1 : 5;
            layout.tile = storage == 2 ? 16 : 0;
            layout.orientation = uint16_t(n % 8 + 1);
            if (layout.tile && layout.planar == PLANARCONFIG_SEPARATE && layout.bits != 8)
                layout.orientation = uint16_t(n % 4 + 1);
            CompareTiff(layout, seed++);
        }
    }
    for (uint16_t samples : {1, 3}) {
        TiffLayout jpeg;
        jpeg.samples = samples;
        jpeg.photometric = samples == 1 ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB;
        jpeg.compression = COMPRESSION_JPEG;
        jpeg.farFromThreshold = true;
        CompareTiff(jpeg, seed++);
        jpeg.tile = 16;
        CompareTiff(jpeg, seed++);
    }
}

// Grey with alpha, which tifftopnm does not read: against the rule applied
// here to the samples written, in strips and in tiles that the page's width
// does not fill (where libtiff's own routines go wrong).
TEST_F(ReadersDiffTest, GreyWithAlphaTiffsByTheRule)
{
    uint32_t seed = 600;
    for (uint16_t bits : {8, 16})
        for (uint32_t tile : {0u, 16u}) {
            TiffLayout layout;
            layout.bits = bits;
            layout.samples = 2;
            layout.alpha = true;
            layout.tile = tile;
            layout.compression = COMPRESSION_LZW;
            SCOPED_TRACE(layout.Name());
            std::string file = dir.File("in.tif");
            std::vector<uint32_t> values = WriteTiff(file, layout, seed++);
            NetpbmImage written;
            written.width = int(layout.width);
            written.height = int(layout.height);
            written.depth = 2;
            written.maxval = bits == 16 ? 65535 : 255;
            written.samples = values;
            std::vector<Picture> ours = IrastPages(file, dir);
            ASSERT_EQ(ours.size(), 1u);
            EXPECT_EQ(Difference(Threshold(written, nullptr), ours[0]), "");
        }
}

// Every page of a multi-page TIFF, pages of different sizes and kinds.
TEST_F(ReadersDiffTest, MultiPageTiffs)
{
    TiffLayout layout;
    layout.pages = 3;
    CompareTiff(layout, 300);
    layout.bits = 1;
    layout.compression = COMPRESSION_CCITTFAX4;
    layout.photometric = PHOTOMETRIC_MINISWHITE;
    layout.orientation = 7;
    CompareTiff(layout, 301);
}

// PNG rows as libpng writes them.
void WritePng(const std::string& path, uint32_t width, uint32_t height, int bitDepth, int colourType,
              bool interlaced, uint32_t seed)
{
    std::mt19937 random(seed);
    FILE* file = std::fopen(path.c_str(), "wb");
    Check(file != nullptr, "cannot create " + path);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(file);
        throw std::runtime_error("libpng cannot write " + path);
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, width, height, bitDepth, colourType, interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    int channels = colourType == PNG_COLOR_TYPE_GRAY         ? 1
                   : colourType == PNG_COLOR_TYPE_GRAY_ALPHA ? 2
                   : colourType == PNG_COLOR_TYPE_RGB        ? 3
                   : colourType == PNG_COLOR_TYPE_RGB_ALPHA  ? 4
                                                             : 1;
    std::vector<png_color> palette;
    std::vector<png_byte> alpha;
    if (colourType == PNG_COLOR_TYPE_PALETTE) {
        for (int i = 0; i < (1 << bitDepth); ++i) {
            palette.push_back({png_byte(random()), png_byte(random()), png_byte(random())});
            alpha.push_back(png_byte(random() % 3 == 0 ? random() : 255));
        }
        png_set_PLTE(png, info, palette.data(), int(palette.size()));
        png_set_tRNS(png, info, alpha.data(), int(alpha.size() / 2), nullptr);
    } else if (channels == 1) {
        // A grey key: the pixels of this value are transparent. (netpbm 11
        // does not apply a colour key to RGB pictures, which libpng and
        // irast do, as PNG says.)
        png_color_16 key = {};
        key.gray = png_uint_16(bitDepth == 16 ? 77 * 257 : 1);
        png_set_tRNS(png, info, nullptr, 0, &key);
    }
    png_write_info(png, info);
    size_t rowBytes = png_get_rowbytes(png, info);
    std::vector<std::vector<png_byte>> rows(height, std::vector<png_byte>(rowBytes));
    for (std::vector<png_byte>& row : rows) {
        if (bitDepth == 16) {
            for (size_t i = 0; i + 1 < rowBytes; i += 2)
                row[i] = row[i + 1] = png_byte(random());  // v * 257
        } else {
            for (png_byte& byte : row)
                byte = png_byte(random());
        }
    }
    std::vector<png_bytep> pointers;
    for (std::vector<png_byte>& row : rows)
        pointers.push_back(row.data());
    png_write_image(png, pointers.data());
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
}

// Every colour type and bit depth libpng writes, keyed and palette
// transparency, interlaced or not.
TEST_F(ReadersDiffTest, Pngs)
{
    struct Kind {
        int colourType;
        std::vector<int> depths;
    };
    const Kind kinds[] = {
        {PNG_COLOR_TYPE_GRAY, {1, 2, 4, 8, 16}}, {PNG_COLOR_TYPE_GRAY_ALPHA, {8, 16}},
        {PNG_COLOR_TYPE_RGB, {8, 16}},           {PNG_COLOR_TYPE_RGB_ALPHA, {8, 16}},
        {PNG_COLOR_TYPE_PALETTE, {1, 2, 4, 8}},
    };
    uint32_t seed = 400;
    for (const Kind& kind : kinds)
        for (int depth : kind.depths)
            for (bool interlaced : {false, true}) {
                SCOPED_TRACE("colour type " + std::to_string(kind.colourType) + ", " + std::to_string(depth) +
                             " bits" + (interlaced ? ", interlaced" : ""));
                std::string file = dir.File("in.png");
                WritePng(file, 37, 23, depth, kind.colourType, interlaced, seed++);
                std::vector<NetpbmImage> images = ReadNetpbm(RunTool(PNGTOPAM, {"-alphapam", file}));
                ASSERT_EQ(images.size(), 1u);
                std::vector<Picture> ours = IrastPages(file, dir);
                ASSERT_EQ(ours.size(), 1u);
                EXPECT_EQ(Difference(Threshold(images[0], nullptr), ours[0]), "");
            }
}

// Plain and raw PBM, with comments and odd whitespace, widths on and off byte
// boundaries, and several images in one file.
TEST_F(ReadersDiffTest, Pbms)
{
    std::mt19937 random(500);
    auto bits = [&](int width, int height) {
        std::vector<int> values(size_t(width) * size_t(height));
        for (int& v : values)
            v = int(random() % 2);
        return values;
    };
    std::vector<std::string> files;
    for (int width : {1, 7, 8, 9, 63}) {
        std::vector<int> values = bits(width, 5);
        std::string plain = "P1\n# a comment\n" + std::to_string(width) + " # width\n 5\n";
        for (size_t i = 0; i < values.size(); ++i)
            plain += (values[i] ? "1" : "0") + std::string(i % 3 == 0 ? " " : i % 5 == 0 ? "\n\t" : "");
        files.push_back(plain);
        std::string raw = "P4 #c\n" + std::to_string(width) + "\r5\n";
        size_t rowBytes = (size_t(width) + 7) / 8;
        std::string rows(rowBytes * 5, '\0');
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < width; ++x)
                if (values[size_t(y) * size_t(width) + size_t(x)])
                    rows[size_t(y) * rowBytes + size_t(x / 8)] |= char(0x80 >> (x % 8));
        files.push_back(raw + rows);
    }
    files.push_back(files[1] + "\n" + files[6] + files[9]);  // three images
    for (size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE("file " + std::to_string(i));
        std::string file = dir.File("in.pbm");
        WriteWholeFile(file, std::vector<uint8_t>(files[i].begin(), files[i].end()));
        std::vector<NetpbmImage> images = ReadNetpbm(RunTool(PNMTOPLAINPNM, {file}));
        std::vector<Picture> ours = IrastPages(file, dir);
        ASSERT_EQ(ours.size(), images.size());
        for (size_t page = 0; page < ours.size(); ++page)
            EXPECT_EQ(Difference(Threshold(images[page], nullptr), ours[page]), "") << "image " << page + 1;
    }
}

}  // namespace
