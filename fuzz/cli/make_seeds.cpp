// Writes the seed corpora of the CLI fuzz targets into DIR/cli-NAME, from
// the pictures the CLI tests make with their own writers (independent of
// irast's), and irast's sample files:
//   irast_cli_fuzz_seeds DIR
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/cli_run.h"
#include "tests/support/files.h"
#include "tests/support/hostile_files.h"

using clitest::Picture;

namespace {
// Set once in main before the first seed is written; Path, and through it Put and Share, build on
// it.
std::string root;

// Creates the target's folder on the way, so callers need no set-up step. The result of mkdir is
// ignored because the folder normally exists from the second seed on. It makes one level only, so
// the root has to be there first.
std::string Path(const std::string& target, const std::string& name)
{
    std::string dir = root + "/cli-" + target;
    mkdir(dir.c_str(), 0777);
    return dir + "/" + name;
}

void Put(const std::string& target, const std::string& name, const std::vector<uint8_t>& bytes)
{
    WriteWholeFile(Path(target, name), bytes);
}

// Copies a seed written for one target into others.
void Share(const std::string& from, const std::string& name, const std::vector<std::string>& to)
{
    // Reads the seed back from disk, so it must already have been written under `from`; that is
    // why the Share calls in main follow the format sections.
    std::vector<uint8_t> bytes = ReadWholeFile(Path(from, name));
    for (const std::string& target : to)
        Put(target, name, bytes);
}

// Expands each pixel into interleaved samples, one per channel. In the first channel a set pixel
// gives 20 and a clear one 230 to 236, the i % 7 adding slight variation. The two draw closer with
// each channel: in the fourth they are 110 and 110 to 116.
std::vector<uint8_t> Greys(const Picture& picture, int channels)
{
    std::vector<uint8_t> samples;
    for (size_t i = 0; i < picture.pixels.size(); ++i)
        for (int c = 0; c < channels; ++c)
            samples.push_back(uint8_t(picture.pixels[i] ? 20 + 30 * c : 230 - 40 * c + int(i % 7)));
    return samples;
}
}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: irast_cli_fuzz_seeds DIR\n");
        return 2;
    }
    root = argv[1];
    mkdir(root.c_str(), 0777);
    // Neither width is a multiple of 8, so packed rows end in unused bits: 37 pixels take 5 bytes
    // with 3 bits over, and 9 pixels take 2 bytes with 7 over.
    Picture pattern = clitest::PatternPicture(37, 13);
    Picture small = clitest::PatternPicture(9, 5);

    // PBM.
    Put("pbm", "raw.pbm", clitest::RawPbm(pattern));
    Put("pbm", "plain.pbm", clitest::PlainPbm(small));
    std::vector<uint8_t> two = clitest::RawPbm(small), second = clitest::PlainPbm(pattern);
    // The second image follows the first's last byte directly, and a raw image followed by a plain
    // one makes a reader change form between pages.
    two.insert(two.end(), second.begin(), second.end());
    Put("pbm", "two-images.pbm", two);
    std::string commented = "P4 # width next\n9 #\n5\n";
    std::vector<uint8_t> withComments(commented.begin(), commented.end());
    std::vector<uint8_t> rows = clitest::RawPbm(small);
    // Takes just the pixel rows from the end of the raw file: 9 pixels need 2 bytes, times 5 rows
    // is 10. This count and the size in the header text above must follow any change to `small`.
    withComments.insert(withComments.end(), rows.end() - 10, rows.end());
    Put("pbm", "comments.pbm", withComments);

    // PNG.
    clitest::WriteBilevelPng(Path("png", "bilevel.png"), pattern, 300);
    clitest::WritePng(Path("png", "grey8.png"), small.width, small.height, 1, 8, Greys(small, 1));
    clitest::WritePng(Path("png", "grey-alpha16.png"), small.width, small.height, 2, 16, Greys(small, 2));
    clitest::WritePng(Path("png", "rgb8-interlaced.png"), small.width, small.height, 3, 8, Greys(small, 3), true);
    clitest::WritePng(Path("png", "rgba8.png"), small.width, small.height, 4, 8, Greys(small, 4));
    std::vector<uint8_t> indexes;
    // Set pixels use palette entry 1 and clear ones entry 2. Entry 0 is never used, so an index
    // cannot be mistaken for a plain bit.
    for (uint8_t pixel : small.pixels)
        indexes.push_back(pixel ? 1 : 2);
    clitest::WritePalettePng(Path("png", "palette.png"), small.width, small.height, {0, 0, 0, 10, 20, 30, 250, 250, 250},
                             {255, 128}, indexes);

    // TIFF.
    clitest::WriteBilevelTiff(Path("tiff", "g4.tif"), pattern, 200);
    // The pages differ in size, 9 by 5 and then 37 by 13, so the row length changes at the page
    // turn.
    clitest::WriteBilevelTiffPages(Path("tiff", "pages-lzw.tif"), {small, pattern}, 1, 5);
    clitest::WriteTiff8(Path("tiff", "grey-lzw.tif"), small.width, small.height, 1, Greys(small, 1), true);
    clitest::WriteTiff8(Path("tiff", "rgb.tif"), small.width, small.height, 3, Greys(small, 3), false);
    // TIFF tile sides are multiples of 16, which 20 and 18 are not, so the tiles at the right and
    // bottom reach past the picture.
    clitest::WriteTiledTiff8(Path("tiff", "tiled.tif"), 20, 18, 1, Greys(clitest::PatternPicture(20, 18), 1));
    // Orientation 3 keeps the picture's size, while 6 swaps its sides, so 9 by 5 is shown as 5 by
    // 9.
    for (uint16_t orientation : {3, 6}) {
        for (uint16_t bits : {1, 16}) {
            std::string name = "oriented-" + std::to_string(orientation) + "-" + std::to_string(bits) + ".tif";
            clitest::WriteOrientedTiff(Path("tiff", name), small, orientation, bits);
        }
    }
    // A 32 by 32 picture of one-byte pixels in 16 by 16 tiles needs four tiles of 256 bytes. The
    // offsets, the byte counts and the 1024 data bytes all follow from that and have to change
    // together.
    Put("tiff", "tile-cut.tif",
        clitest::TiffBuilder()
            .Long(TIFFTAG_IMAGEWIDTH, 32).Long(TIFFTAG_IMAGELENGTH, 32)
            .Short(TIFFTAG_BITSPERSAMPLE, 8).Short(TIFFTAG_SAMPLESPERPIXEL, 1)
            .Short(TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK).Short(TIFFTAG_COMPRESSION, COMPRESSION_NONE)
            .Long(TIFFTAG_TILEWIDTH, 16).Long(TIFFTAG_TILELENGTH, 16)
            .Offsets(TIFFTAG_TILEOFFSETS, {0, 256, 512, 768}).Longs(TIFFTAG_TILEBYTECOUNTS, {256, 256, 256, 256})
            .Data(std::vector<uint8_t>(1024, 0x7F))
            .Build(700));

    // Intergraph, and everything for recognition by content.
    Put("input", "run-length.cit", clitest::RunLengthFile(pattern));
    Put("input", "run-length-line-headers.cit", clitest::RunLengthFile(pattern, {21, true, -300, 0}));
    Put("input", "group4.cit", clitest::Group4File(pattern, 300));
    for (const char* sample : {"drawing.cit", "drawing.tg4"}) {
        std::string path = std::string(IRAST_SOURCE_DIR) + "/samples/" + sample;
        // The samples are optional; one that is absent is skipped.
        if (FileExists(path))
            Put("input", sample, ReadWholeFile(path));
    }
    Share("pbm", "raw.pbm", {"input"});
    Share("pbm", "two-images.pbm", {"input"});
    Share("png", "palette.png", {"input"});
    Share("png", "rgb8-interlaced.png", {"input"});
    Share("tiff", "g4.tif", {"input"});
    Share("tiff", "pages-lzw.tif", {"input"});
    Share("tiff", "oriented-6-16.tif", {"input"});

    // The bi-level conversion: a threshold, a flag, colours, packed rows.
    Put("bilevel", "middle", {128, 0, 1, 0, 0, 0, 255, 255, 255, 255, 255, 128, 128, 128, 127, 0xF0, 0x0F, 0xAA});
    // The target reads the threshold from the first two bytes, low byte first, modulo 257. Here 0
    // and 1 give 256, above every luma, so even the transparent first colour must come out black.
    Put("bilevel", "ends", {0, 1, 0, 10, 20, 30, 0, 200, 200, 200, 1, 0x55, 0x80});
    // A threshold of 0 is the other extreme: no luma is below it, so nothing is black.
    Put("bilevel", "zero", {0, 0, 1, 255, 255, 255, 255, 0, 0, 0, 255, 0xFF});

    // Orientations: width, height, tag, kind and strips, then pixels.
    for (uint8_t tag = 0; tag < 8; ++tag) {
        // The target adds 1 to the remainders of the first three bytes, so tag 3 gives a page 17
        // wide and 16 high with Orientation 4. Its last byte, 15, has the low bit set for grey,
        // and the rest, 7, gives 8 rows per strip.
        std::vector<uint8_t> seed = {uint8_t(13 + tag), uint8_t(6 + 3 * tag), tag, uint8_t(tag * 5)};
        // These 24 bytes hold 192 pixels, one per bit; the target repeats them for larger pages.
        for (int i = 0; i < 24; ++i)
            seed.push_back(uint8_t(i * 37 + tag));
        Put("orientation", "tag-" + std::to_string(tag + 1), seed);
    }
    return 0;
}
