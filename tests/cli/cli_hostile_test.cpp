// irast against hostile files and awkward surroundings, as a new user meets
// them: damaged and absurd pictures, data that libtiff and libpng complain
// about, orientations and pages, outputs that would replace inputs, file-size
// limits, interruptions, many jobs, standard output that cannot be written,
// memory shortages, pipes, and names at the system's limit. Every failure is a
// message naming the file, exit status 1 and nothing left behind; every
// success is the right picture.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/cli_run.h"
#include "tests/support/cli_spawn.h"
#include "tests/support/files.h"
#include "tests/support/hostile_files.h"

using clitest::Bytes;
using clitest::LoadsAs;
using clitest::Noise;
using clitest::PbmHolds;
using clitest::Picture;
using clitest::PngChunk;
using clitest::PngFile;
using clitest::RunIrast;
using clitest::RunResult;
using clitest::SpawnIrast;
using clitest::SpawnOutcome;
using clitest::SpawnSetup;
using clitest::StoredZlib;
using clitest::StripTiff;
using clitest::Text;
using clitest::TiffBuilder;

namespace {

// Offsets and sizes of a TIFF's strips or tiles, by libtiff.
std::vector<std::pair<uint64_t, uint64_t>> TiffBlocks(const std::string& path)
{
    std::vector<std::pair<uint64_t, uint64_t>> blocks;
    TIFF* tiff = TIFFOpen(path.c_str(), "r");
    if (!tiff)
        return blocks;
    uint32_t count = TIFFIsTiled(tiff) ? TIFFNumberOfTiles(tiff) : TIFFNumberOfStrips(tiff);
    for (uint32_t i = 0; i < count; ++i)
        blocks.emplace_back(TIFFGetStrileOffset(tiff, i), TIFFGetStrileByteCount(tiff, i));
    TIFFClose(tiff);
    return blocks;
}

// The picture as stored under each TIFF orientation: stored(c, r) is the
// visual pixel that the orientation puts there.
Picture StoredForOrientation(const Picture& visual, uint16_t orientation)
{
    bool transposed = orientation >= 5;
    Picture stored;
    stored.width = transposed ? visual.height : visual.width;
    stored.height = transposed ? visual.width : visual.height;
    stored.pixels.resize(visual.pixels.size());
    for (int32_t r = 0; r < stored.height; ++r) {
        for (int32_t c = 0; c < stored.width; ++c) {
            int32_t x, y;
            switch (orientation) {
            case 1: x = c; y = r; break;
            case 2: x = visual.width - 1 - c; y = r; break;
            case 3: x = visual.width - 1 - c; y = visual.height - 1 - r; break;
            case 4: x = c; y = visual.height - 1 - r; break;
            case 5: x = r; y = c; break;
            case 6: x = visual.width - 1 - r; y = c; break;
            case 7: x = visual.width - 1 - r; y = visual.height - 1 - c; break;
            default: x = r; y = visual.height - 1 - c; break;
            }
            stored.pixels[size_t(r) * size_t(stored.width) + size_t(c)] = visual.At(x, y);
        }
    }
    return stored;
}

class HostileTest : public ::testing::Test {
protected:
    // Expects a failure in words for `file` and nothing new in the folder.
    void ExpectRefused(const RunResult& r, const std::string& file, const std::vector<std::string>& left)
    {
        EXPECT_EQ(r.exitCode, 1) << r.err;
        EXPECT_EQ(r.err.rfind("irast: " + file + ": ", 0), 0u) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_EQ(clitest::ListDirectory(dir.path), left);
    }

    ScratchDir dir;
};

// Sizes that do not fit 32 bits, or that claim far more than a file holds:
// refused (or described) in words, never a crash or a negative size.
TEST_F(HostileTest, AbsurdSizesAreRefusedInWords)
{
    std::vector<uint8_t> intergraph = clitest::RunLengthFile(Picture{});
    for (int i = 0; i < 4; ++i)
        intergraph[184 + i] = 0xFF;  // width 2^32 - 1
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* size;  // as info reports it, "" when info refuses the file
    };
    const Case cases[] = {
        {"wide-grey.tif", StripTiff(3000000000u, 1, 8, 1, PHOTOMETRIC_MINISBLACK, std::vector<uint8_t>(64)).Build(),
         "3000000000 x 1"},
        {"widest-bilevel.tif", StripTiff(0xFFFFFFFFu, 2, 1, 1, 0, std::vector<uint8_t>(64)).Build(),
         "4294967295 x 2"},
        {"wide-group4.tif",
         StripTiff(1u << 30, 2, 1, 1, 0, std::vector<uint8_t>(64), COMPRESSION_CCITTFAX4).Build(), ""},
        {"huge-tiles.tif",
         TiffBuilder()
             .Long(TIFFTAG_IMAGEWIDTH, 60000).Long(TIFFTAG_IMAGELENGTH, 60000)
             .Short(TIFFTAG_BITSPERSAMPLE, 8).Short(TIFFTAG_SAMPLESPERPIXEL, 3)
             .Short(TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB).Short(TIFFTAG_COMPRESSION, COMPRESSION_NONE)
             .Long(TIFFTAG_TILEWIDTH, 65520).Long(TIFFTAG_TILELENGTH, 65520)
             .Offsets(TIFFTAG_TILEOFFSETS, {0}).Long(TIFFTAG_TILEBYTECOUNTS, 64)
             .Data(std::vector<uint8_t>(64)).Build(),
         ""},
        {"tall-strip.tif", StripTiff(1, 1u << 30, 8, 1, PHOTOMETRIC_MINISBLACK, std::vector<uint8_t>(64)).Build(), ""},
        {"wide.png", PngFile(0x7FFFFFFF, 1, 8, 2, StoredZlib(std::vector<uint8_t>(100))), ""},
        {"tall.pbm", Bytes("P4\n1 2147483647\n\x80"), ""},
        {"wider-than-int.pbm", Bytes("P4\n2147483648 1\n"), ""},
        {"widest.cit", intergraph, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir work;
        std::string file = work.File(c.name);
        WriteWholeFile(file, c.bytes);
        RunResult r = RunIrast({"convert", file, work.File("out.rle")});
        EXPECT_EQ(r.exitCode, 1) << r.err;
        EXPECT_EQ(r.err.rfind("irast: " + file + ": ", 0), 0u) << r.err;
        EXPECT_EQ(clitest::ListDirectory(work.path), std::vector<std::string>{c.name});
        // Where libtiff reads the directory at all (a 32-bit libtiff cannot
        // size the strips of some), the size is the file's, never cut to 32 bits.
        RunResult info = RunIrast({"info", file});
        EXPECT_TRUE(info.exitCode == 0 || info.exitCode == 1) << info.err;
        if (*c.size && info.exitCode == 0) {
            EXPECT_NE(info.out.find(std::string(c.size) + " pixels"), std::string::npos) << info.out;
        }
    }
}

// An unexpected failure deep in a conversion (here a shortage of memory where
// a row is turned round, 128 MiB at a time) ends that file in words, never
// the program.
TEST_F(HostileTest, AShortageAnywhereIsAMessageNotACrash)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer reserves more address space than the limit allows";
#else
    // One white row of 2^30 pixels, stored right to left, in one
    // uncompressed strip that is mostly a hole in the file.
    const uint32_t width = 1u << 30;
    std::vector<uint8_t> head =
        StripTiff(width, 1, 1, 1, PHOTOMETRIC_MINISWHITE, {}).Short(TIFFTAG_ORIENTATION, 2).Build();
    std::string file = dir.File("mirrored.tif");
    WriteWholeFile(file, head);
    // The strip starts where the directory ends; its byte count is patched in.
    std::vector<uint8_t> bytes = ReadWholeFile(file);
    for (size_t at = 10; at + 12 <= bytes.size(); at += 12) {
        if (bytes[at] == (TIFFTAG_STRIPBYTECOUNTS & 0xFF) && bytes[at + 1] == TIFFTAG_STRIPBYTECOUNTS >> 8) {
            uint32_t count = width / 8;
            std::memcpy(&bytes[at + 8], &count, 4);
        }
    }
    WriteWholeFile(file, bytes);
    ASSERT_EQ(truncate(file.c_str(), off_t(bytes.size() + width / 8)), 0);
    for (bool batch : {false, true}) {
        SCOPED_TRACE(batch ? "batch" : "one file");
        SpawnSetup setup;
        setup.args = batch ? std::vector<std::string>{"convert", "--to", "rle", "--out-dir", dir.path, file}
                           : std::vector<std::string>{"convert", file, dir.File("mirrored.rle")};
        setup.limitResource = RLIMIT_AS;
        setup.limit = rlim_t(448) << 20;
        SpawnOutcome r = SpawnIrast(setup);
        EXPECT_EQ(r.signal, 0) << r.err;
        if (r.exitCode == 0) {
            EXPECT_EQ(clitest::ListDirectory(dir.path), (std::vector<std::string>{"mirrored.rle", "mirrored.tif"}));
        } else {
            EXPECT_EQ(r.exitCode, 1);
            EXPECT_NE(r.err.find(file + ": out of memory"), std::string::npos) << r.err;
            EXPECT_EQ(clitest::ListDirectory(dir.path), std::vector<std::string>{"mirrored.tif"});
        }
        if (batch) {
            EXPECT_NE(r.out.find("(of 1 file)"), std::string::npos) << r.out;
        }
        unlink(dir.File("mirrored.rle").c_str());
    }
#endif
}

// Data that libtiff or libpng reports as damaged while decoding fails the
// file: irast never hands on the rows a decoder made up.
TEST_F(HostileTest, DamagedPixelDataIsAFailureNotAPicture)
{
    Picture noise = Noise(200, 150, 3);
    std::string g4 = dir.File("g4.tif");
    clitest::WriteBilevelTiff(g4, noise);
    std::vector<uint8_t> good = ReadWholeFile(g4);
    auto strip = TiffBlocks(g4).at(0);
    std::vector<uint8_t> flipped = good, zeroed = good;
    for (uint64_t at = strip.first + strip.second / 3; at < strip.first + strip.second / 3 + 16; ++at)
        flipped[at] ^= 0xA5;
    for (uint64_t at = strip.first + strip.second / 2; at < strip.first + strip.second; ++at)
        zeroed[at] = 0;

    std::vector<uint8_t> greys(size_t(32) * 32);
    for (size_t i = 0; i < greys.size(); ++i)
        greys[i] = uint8_t(i * 37);
    clitest::WriteTiff8(dir.File("lzw.tif"), 32, 32, 1, greys, true);
    std::vector<uint8_t> lzw = ReadWholeFile(dir.File("lzw.tif"));
    auto lzwStrip = TiffBlocks(dir.File("lzw.tif")).at(0);
    for (uint64_t at = lzwStrip.first + 8; at < lzwStrip.first + lzwStrip.second; at += 3)
        lzw[at] ^= 0xFF;

    // A tile and a strip whose byte counts reach past the end of the file.
    std::vector<uint8_t> shortTile = TiffBuilder()
                                         .Long(TIFFTAG_IMAGEWIDTH, 32).Long(TIFFTAG_IMAGELENGTH, 32)
                                         .Short(TIFFTAG_BITSPERSAMPLE, 16).Short(TIFFTAG_SAMPLESPERPIXEL, 1)
                                         .Short(TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK)
                                         .Short(TIFFTAG_COMPRESSION, COMPRESSION_NONE)
                                         .Long(TIFFTAG_TILEWIDTH, 32).Long(TIFFTAG_TILELENGTH, 32)
                                         .Offsets(TIFFTAG_TILEOFFSETS, {0}).Long(TIFFTAG_TILEBYTECOUNTS, 2048)
                                         .Data(std::vector<uint8_t>(2048, 0xFF))
                                         .Build(1000);
    std::vector<uint8_t> shortGrey16 = StripTiff(16, 16, 16, 1, PHOTOMETRIC_MINISBLACK,
                                                 std::vector<uint8_t>(512, 0xFF)).Build(300);

    // 2 x 2 palette picture whose last pixel names entry 9 of a 2-entry palette.
    std::vector<uint8_t> palette = {0, 0, 0, 255, 255, 255};
    std::vector<uint8_t> indexes = {0, 0, 1, 0, 1, 9};  // filter byte, two pixels; per row
    std::vector<uint8_t> badIndex =
        PngFile(2, 2, 8, 3, StoredZlib(indexes), {PngChunk("PLTE", palette)});
    std::vector<uint8_t> idatStream = StoredZlib(std::vector<uint8_t>(2 * (1 + 2 * 3), 0));
    idatStream.back() ^= 0x55;  // the checksum
    std::vector<uint8_t> badChecksum = PngFile(2, 2, 8, 2, idatStream);

    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    const Case cases[] = {
        {"g4-flipped.tif", flipped},
        {"g4-zeroed.tif", zeroed},
        {"lzw-flipped.tif", lzw},
        {"tile-cut.tif", shortTile},
        {"grey16-cut.tif", shortGrey16},
        {"palette-index.png", badIndex},
        {"adler.png", badChecksum},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir work;
        std::string file = work.File(c.name);
        WriteWholeFile(file, c.bytes);
        for (const char* output : {"out.pbm", "out.tif"}) {
            RunResult r = RunIrast({"convert", file, work.File(output)});
            EXPECT_EQ(r.exitCode, 1) << output << ": " << r.err;
            // The row where the data breaks, then what broke.
            EXPECT_EQ(r.err.rfind("irast: " + file + ": fails at row ", 0), 0u) << r.err;
            EXPECT_NE(r.err.find(": damaged "), std::string::npos) << r.err;
            EXPECT_EQ(clitest::ListDirectory(work.path), std::vector<std::string>{c.name});
        }
    }
}

// Orientation 1 to 8: the picture is the one the tag describes, for
// bi-level, 8-bit and 16-bit pages alike; the transposed ones (5 to 8) swap
// width and height. A value that is none of the eight is refused by name.
TEST_F(HostileTest, EveryTiffOrientationIsApplied)
{
    Picture picture = clitest::PatternPicture(45, 23);
    for (uint16_t bits : {1, 8, 16}) {
        for (uint16_t orientation = 1; orientation <= 8; ++orientation) {
            SCOPED_TRACE(std::to_string(bits) + " bits, orientation " + std::to_string(orientation));
            clitest::WriteOrientedTiff(dir.File("in.tif"), StoredForOrientation(picture, orientation), orientation,
                                       bits);
            EXPECT_TRUE(LoadsAs(dir.File("in.tif"), picture, dir.path));
        }
    }
    WriteWholeFile(dir.File("nine.tif"), StripTiff(8, 1, 1, 1, 0, {0}).Short(TIFFTAG_ORIENTATION, 9).Build());
    RunResult r = RunIrast({"convert", dir.File("nine.tif"), dir.File("nine.pbm")});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err.rfind("irast: " + dir.File("nine.tif") + ": ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find("Orientation"), std::string::npos) << r.err;
    EXPECT_FALSE(FileExists(dir.File("nine.pbm")));
}

// Reads page `page` of a bi-level TIFF with libtiff.
bool ReadTiffPage(const std::string& path, uint16_t page, Picture* picture, uint16_t* pages)
{
    TIFF* tiff = TIFFOpen(path.c_str(), "r");
    if (!tiff)
        return false;
    *pages = TIFFNumberOfDirectories(tiff);
    bool read = TIFFSetDirectory(tiff, page) == 1;
    uint32_t width = 0, height = 0;
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
    picture->width = int32_t(width);
    picture->height = int32_t(height);
    picture->pixels.assign(size_t(width) * height, 0);
    std::vector<uint8_t> row(size_t(std::max<tmsize_t>(TIFFScanlineSize(tiff), 1)));
    for (uint32_t y = 0; read && y < height; ++y) {
        read = TIFFReadScanline(tiff, row.data(), y, 0) == 1;
        for (uint32_t x = 0; x < width; ++x)
            picture->pixels[size_t(y) * width + x] = (row[x / 8] >> (7 - x % 8)) & 1;  // min-is-white
    }
    TIFFClose(tiff);
    return read;
}

// Every page of a multi-page input is converted: a TIFF output holds them all
// in order, any other output becomes NAME-p1.EXT, NAME-p2.EXT, ... All pages
// are written, or none.
TEST_F(HostileTest, MultiPageInputsAreNeverCut)
{
    std::vector<Picture> pages = {Noise(40, 30, 1), clitest::PatternPicture(17, 50), Noise(64, 8, 5)};
    std::string tiff = dir.File("pages.tif");
    clitest::WriteBilevelTiffPages(tiff, pages, PHOTOMETRIC_MINISWHITE, COMPRESSION_CCITTFAX4);
    std::string pbm = dir.File("pages.pbm");  // three raw PBM images, one after another
    std::vector<uint8_t> stream;
    for (const Picture& page : pages) {
        std::vector<uint8_t> one = clitest::RawPbm(page);
        stream.insert(stream.end(), one.begin(), one.end());
    }
    WriteWholeFile(pbm, stream);

    for (const std::string& input : {tiff, pbm}) {
        SCOPED_TRACE(input);
        ScratchDir out;
        RunResult r = RunIrast({"convert", input, out.File("p.pbm")});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(clitest::ListDirectory(out.path), (std::vector<std::string>{"p-p1.pbm", "p-p2.pbm", "p-p3.pbm"}));
        for (size_t i = 0; i < pages.size(); ++i)
            EXPECT_TRUE(PbmHolds(out.File("p-p" + std::to_string(i + 1) + ".pbm"), pages[i])) << i;

        r = RunIrast({"convert", input, out.File("all.tif")});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        for (uint16_t i = 0; i < pages.size(); ++i) {
            Picture page;
            uint16_t count = 0;
            ASSERT_TRUE(ReadTiffPage(out.File("all.tif"), i, &page, &count)) << i;
            EXPECT_EQ(count, pages.size());
            EXPECT_EQ(clitest::PictureDifference(pages[i], page), "") << i;
        }

        // PDF holds pages too: a document of every page, and with --output
        // every page of every input.
        if (access("/usr/bin/pdfinfo", X_OK) == 0) {
            // Pages this small are no PDF/A pages: plain PDF.
            ASSERT_EQ(RunIrast({"convert", "--pdf-profile", "plain", input, out.File("all.pdf")}).exitCode, 0);
            ASSERT_EQ(
                RunIrast({"convert", "--pdf-profile", "plain", "--output", out.File("joined.pdf"), input, input}).exitCode,
                0);
            for (auto [name, count] : {std::pair{"all.pdf", 3}, std::pair{"joined.pdf", 6}}) {
                RunResult info = clitest::Run("/usr/bin/pdfinfo", {out.File(name)});
                size_t at = info.out.find("Pages:");
                ASSERT_NE(at, std::string::npos) << name << "\n" << info.out;
                EXPECT_EQ(std::stoi(info.out.substr(at + 6)), count) << name;
            }
        }

        r = RunIrast({"convert", "--to", "cit", "--out-dir", out.File("batch"), input});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        std::string stem = input == tiff ? "pages" : "pages";
        EXPECT_EQ(clitest::ListDirectory(out.File("batch")),
                  (std::vector<std::string>{stem + "-p1.cit", stem + "-p2.cit", stem + "-p3.cit"}));
        EXPECT_TRUE(LoadsAs(out.File("batch/" + stem + "-p2.cit"), pages[1], out.path));
    }

    // A damaged last page: nothing at all is written.
    std::vector<uint8_t> cut = stream;
    cut.resize(cut.size() - 10);
    WriteWholeFile(pbm, cut);
    ScratchDir out;
    RunResult r = RunIrast({"convert", pbm, out.File("p.png")});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err.rfind("irast: " + pbm + ": ", 0), 0u) << r.err;
    EXPECT_TRUE(clitest::ListDirectory(out.path).empty());
}

// An output that is the same file as an input (the same name, a hard link,
// a symbolic link to it, or a batch whose output folder is its input folder)
// is refused and the input left as it was.
TEST_F(HostileTest, AnOutputThatIsAnInputIsRefused)
{
    Picture picture = Noise(30, 20, 9);
    std::vector<uint8_t> pbmBytes = clitest::RawPbm(picture);
    std::vector<uint8_t> citBytes = clitest::RunLengthFile(picture);
    WriteWholeFile(dir.File("a.pbm"), pbmBytes);
    WriteWholeFile(dir.File("a.cit"), citBytes);
    clitest::WriteBilevelPng(dir.File("a.png"), picture);
    std::vector<uint8_t> pngBytes = ReadWholeFile(dir.File("a.png"));
    ASSERT_EQ(link(dir.File("a.pbm").c_str(), dir.File("hard.pbm").c_str()), 0);
    ASSERT_EQ(symlink("a.pbm", dir.File("soft.pbm").c_str()), 0);

    for (const char* target : {"a.pbm", "hard.pbm", "soft.pbm"}) {
        SCOPED_TRACE(target);
        RunResult r = RunIrast({"convert", dir.File("a.pbm"), dir.File(target)});
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.err.rfind("irast: " + dir.File(target) + ": ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find("input"), std::string::npos) << r.err;
    }
    // a.cit becomes a.png, which is an input too; a.png would become itself.
    RunResult r = RunIrast({"convert", "--to", "png", "--out-dir", dir.path, dir.File("a.cit"), dir.File("a.png")});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.out.find("converted 0, skipped 0, failed 2"), std::string::npos) << r.out;
    r = RunIrast({"convert", "--to", "cit", "--out-dir", dir.path + "/", dir.File("a.cit")});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.out.find("failed 1"), std::string::npos) << r.out;

    EXPECT_EQ(ReadWholeFile(dir.File("a.pbm")), pbmBytes);
    EXPECT_EQ(ReadWholeFile(dir.File("a.cit")), citBytes);
    EXPECT_EQ(ReadWholeFile(dir.File("a.png")), pngBytes);
    EXPECT_EQ(clitest::ListDirectory(dir.path),
              (std::vector<std::string>{"a.cit", "a.pbm", "a.png", "hard.pbm", "soft.pbm"}));
}

// Past a file-size limit the write fails: with a message and nothing left,
// also when the shell left SIGXFSZ at its default, which ends a process.
TEST_F(HostileTest, AFileSizeLimitIsAWriteFailureNotASignal)
{
    Picture noise = Noise(300, 200, 12345);
    WriteWholeFile(dir.File("in.pbm"), clitest::RawPbm(noise));
    std::vector<std::vector<std::string>> runs;
    for (const char* output : {"out.cit", "out.tg4", "out.pbm", "out.png", "out.tif"})
        runs.push_back({"convert", dir.File("in.pbm"), dir.File(output)});
#if IRAST_HOST_ADAPTER
    runs.push_back({"--filter", IRAST_FILTER_PATH, "convert", dir.File("in.pbm"), dir.File("out.cit")});
#endif
    for (const std::vector<std::string>& args : runs) {
        SCOPED_TRACE(args[args.size() - 1]);
        SpawnSetup setup;
        setup.args = args;
        setup.limitResource = RLIMIT_FSIZE;
        setup.limit = 1100;
        SpawnOutcome r = SpawnIrast(setup);
        EXPECT_EQ(r.signal, 0);
        EXPECT_EQ(r.exitCode, 75);  // a failure of the environment: retry later
        EXPECT_EQ(r.err.rfind("irast: " + args.back() + ": cannot write", 0), 0u) << r.err;
        EXPECT_EQ(clitest::ListDirectory(dir.path), std::vector<std::string>{"in.pbm"});
    }
}

// A batch of many files on many jobs, interrupted at any moment, leaves its
// finished outputs and no temporary file; through the filter too, whose save
// opens its output by name.
TEST_F(HostileTest, AnInterruptedBatchLeavesNoTemporaryFiles)
{
    std::vector<std::string> inputs;
    for (int i = 0; i < 120; ++i) {
        std::string name = dir.File("in" + std::to_string(i) + ".pbm");
        WriteWholeFile(name, clitest::RawPbm(Noise(700, 500, uint32_t(i))));
        inputs.push_back(name);
    }
    std::vector<std::vector<std::string>> prefixes = {{}};
#if IRAST_HOST_ADAPTER
    prefixes.push_back({"--filter", IRAST_FILTER_PATH});
#endif
    for (const std::vector<std::string>& prefix : prefixes) {
        int cutShort = 0;  // runs the signal ended before the batch was done
        for (int signal : {SIGINT, SIGTERM}) {
            for (int delay : {20, 60, 120, 250}) {
                SCOPED_TRACE((prefix.empty() ? "core, " : "filter, ") + std::string(strsignal(signal)) + " after " +
                             std::to_string(delay) + " ms");
                ScratchDir out;
                SpawnSetup setup;
                setup.args = prefix;
                setup.args.insert(setup.args.end(), {"convert", "-j", "16", "--to", "cit", "--out-dir", out.path});
                setup.args.insert(setup.args.end(), inputs.begin(), inputs.end());
                setup.signal = signal;
                setup.signalAfterMs = delay;
                SpawnOutcome r = SpawnIrast(setup);
                std::vector<std::string> left = clitest::ListDirectory(out.path);
                for (const std::string& name : left)
                    EXPECT_NE(name[0], '.') << name << " left behind";
                if (r.signal == signal && left.size() < inputs.size())
                    ++cutShort;
            }
        }
        EXPECT_GT(cutShort, 0) << "no run was interrupted before its end";
    }
}

// More jobs than the machine can run (here more threads than the address
// space has room for stacks) are not a crash: the batch runs and reports.
TEST_F(HostileTest, TheJobCountIsCappedToWhatTheMachineCanRun)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer reserves more address space than the limit allows";
#else
    std::vector<std::string> args = {"convert", "-j", "1024", "--to", "pbm", "--out-dir", dir.File("out")};
    for (int i = 0; i < 64; ++i) {
        std::string name = dir.File("in" + std::to_string(i) + ".pbm");
        WriteWholeFile(name, clitest::RawPbm(Noise(20, 10, uint32_t(i))));
        args.push_back(name);
    }
    SpawnSetup setup;
    setup.args = args;
    setup.limitResource = RLIMIT_AS;
    setup.limit = rlim_t(256) << 20;
    SpawnOutcome r = SpawnIrast(setup);
    EXPECT_EQ(r.signal, 0) << r.err;
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "converted 64, skipped 0, failed 0 (of 64 files)\n");
    EXPECT_EQ(clitest::ListDirectory(dir.File("out")).size(), 64u);
#endif
}

// Standard output that cannot be written (a full disk: /dev/full) is a
// failure of the run, reported on standard error.
TEST_F(HostileTest, StandardOutputThatCannotBeWrittenIsAFailure)
{
    WriteWholeFile(dir.File("a.pbm"), clitest::RawPbm(Noise(8, 8, 1)));
    const std::vector<std::vector<std::string>> runs = {
        {"info", dir.File("a.pbm")},
        {"info", "--json", dir.File("a.pbm")},
        {"convert", "--to", "png", "--out-dir", dir.File("out"), dir.File("a.pbm")},
        {"--version"},
        {"--help"},
    };
    for (const std::vector<std::string>& args : runs) {
        SCOPED_TRACE(args[0] + " " + args.back());
        SpawnSetup setup;
        setup.args = args;
        setup.stdoutPath = "/dev/full";
        SpawnOutcome r = SpawnIrast(setup);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.err, "irast: cannot write to standard output: No space left on device\n");
    }
}

// libtiff's Group 4 coder needs eight bytes per pixel of a row for its runs:
// when that memory cannot be had, reading or writing says so, and does not
// blame the disk or the data. (Rows of more than 2^25 pixels are refused
// before any is tried: AbsurdSizesAreRefusedInWords.)
TEST_F(HostileTest, AShortageInTheGroup4CoderIsOutOfMemory)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer reserves more address space than the limit allows";
#else
    const int32_t width = 1 << 24;
    Picture wide;
    wide.width = width;
    wide.height = 2;
    wide.pixels.assign(size_t(width) * 2, 0);
    wide.pixels[12345] = 1;
    WriteWholeFile(dir.File("wide.pbm"), clitest::RawPbm(wide));
    clitest::WriteBilevelTiff(dir.File("wide.tif"), wide);
    struct Case {
        std::string input;
        std::string output;
        std::string blamed;  // the file the message names
    };
    const Case cases[] = {
        {dir.File("wide.pbm"), dir.File("out.tg4"), dir.File("out.tg4")},
        {dir.File("wide.pbm"), dir.File("out.tif"), dir.File("out.tif")},
        {dir.File("wide.tif"), dir.File("out.pbm"), dir.File("wide.tif")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output);
        SpawnSetup setup;
        setup.args = {"convert", c.input, c.output};
        setup.limitResource = RLIMIT_AS;
        setup.limit = rlim_t(100) << 20;
        SpawnOutcome r = SpawnIrast(setup);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.err.rfind("irast: " + c.blamed + ": out of memory", 0), 0u) << r.err;
        EXPECT_EQ(clitest::ListDirectory(dir.path), (std::vector<std::string>{"wide.pbm", "wide.tif"}));
    }
#endif
}

// Input from a pipe (/dev/stdin, or a FIFO) is read once: recognising it by
// its content does not consume what its reader needs.
TEST_F(HostileTest, PipesAreReadOnce)
{
    Picture picture = clitest::PatternPicture(61, 37);
    clitest::WriteBilevelPng(dir.File("in.png"), picture);
    clitest::WriteBilevelTiff(dir.File("in.tif"), picture);
    std::vector<uint8_t> greys;
    for (uint8_t pixel : picture.pixels)
        greys.push_back(pixel ? 10 : 240);
    clitest::WriteTiff8(dir.File("grey.tif"), picture.width, picture.height, 1, greys, true);
    const std::pair<std::string, std::vector<uint8_t>> inputs[] = {
        {"run-length", clitest::RunLengthFile(picture, {21, true, 0, 4})},
        {"group 4", clitest::Group4File(picture)},
        {"raw PBM", clitest::RawPbm(picture)},
        {"plain PBM", clitest::PlainPbm(picture)},
        {"PNG", ReadWholeFile(dir.File("in.png"))},
        {"bi-level TIFF", ReadWholeFile(dir.File("in.tif"))},
        {"grey TIFF", ReadWholeFile(dir.File("grey.tif"))},
    };
    std::vector<std::vector<std::string>> prefixes = {{}};
#if IRAST_HOST_ADAPTER
    prefixes.push_back({"--filter", IRAST_FILTER_PATH});
#endif
    for (const std::vector<std::string>& prefix : prefixes) {
        for (const auto& [kind, bytes] : inputs) {
            SCOPED_TRACE(kind + (prefix.empty() ? "" : " through the filter"));
            SpawnSetup setup;
            setup.stdinFromPipe = true;
            setup.stdinBytes = Text(bytes);
            setup.args = prefix;
            setup.args.insert(setup.args.end(), {"convert", "/dev/stdin", dir.File("out.pbm")});
            SpawnOutcome r = SpawnIrast(setup);
            ASSERT_EQ(r.exitCode, 0) << r.err;
            EXPECT_TRUE(PbmHolds(dir.File("out.pbm"), picture));
            setup.args = prefix;
            setup.args.insert(setup.args.end(), {"info", "--json", "/dev/stdin"});
            r = SpawnIrast(setup);
            EXPECT_EQ(r.exitCode, 0) << r.err;
            EXPECT_NE(r.out.find("\"width\": 61, \"height\": 37"), std::string::npos) << r.out;
        }
    }
    ASSERT_EQ(mkfifo(dir.File("fifo").c_str(), 0600), 0);
    SpawnSetup setup;
    setup.args = {"convert", dir.File("fifo"), dir.File("from-fifo.pbm")};
    pid_t writer = fork();
    if (writer == 0) {
        std::vector<uint8_t> png = ReadWholeFile(dir.File("in.png"));
        int fd = open(dir.File("fifo").c_str(), O_WRONLY);
        ssize_t ignored = write(fd, png.data(), png.size());
        (void)ignored;
        _exit(0);
    }
    SpawnOutcome r = SpawnIrast(setup);
    waitpid(writer, nullptr, 0);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(PbmHolds(dir.File("from-fifo.pbm"), picture));
}

// An endless stream that starts like no picture (standard input from
// /dev/zero, or given by name) is refused in words: only its start is kept.
TEST_F(HostileTest, AnEndlessStreamThatIsNoPictureIsRefused)
{
    for (const std::string& name : {std::string("-"), std::string("/dev/zero")}) {
        SCOPED_TRACE(name);
        SpawnSetup setup;
        setup.stdinPath = "/dev/zero";
        setup.args = {"info", name};
        SpawnOutcome r = SpawnIrast(setup);
        EXPECT_EQ(r.exitCode, 1) << r.err;
        EXPECT_NE(r.err.find("not a readable Intergraph raster file (nor a PBM, PNG or TIFF image)"),
                  std::string::npos)
            << r.err;
    }
}

// Output names up to the system's limit convert, whatever irast names its
// temporary files; one past the limit fails in words and leaves nothing.
TEST_F(HostileTest, NamesUpToTheSystemLimitConvert)
{
    Picture picture = Noise(16, 4, 2);
    WriteWholeFile(dir.File("in.pbm"), clitest::RawPbm(picture));
    long nameMax = pathconf(dir.path.c_str(), _PC_NAME_MAX);
    ASSERT_GT(nameMax, 20);
    for (long length : {nameMax, nameMax - 1, nameMax - 7}) {
        SCOPED_TRACE(length);
        std::string name = std::string(size_t(length) - 4, 'n') + ".pbm";
        for (bool noClobber : {false, true}) {
            std::vector<std::string> args = {"convert", dir.File("in.pbm"), dir.File(name)};
            if (noClobber)
                args.insert(args.begin() + 1, "--no-clobber");
            RunResult r = RunIrast(args);
            ASSERT_EQ(r.exitCode, 0) << r.err;
            EXPECT_TRUE(PbmHolds(dir.File(name), picture));
        }
        unlink(dir.File(name).c_str());
    }
    std::string tooLong = std::string(size_t(nameMax) - 3, 'n') + ".pbm";
    RunResult r = RunIrast({"convert", dir.File("in.pbm"), dir.File(tooLong)});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("File name too long"), std::string::npos) << r.err;
    EXPECT_EQ(clitest::ListDirectory(dir.path), std::vector<std::string>{"in.pbm"});
}

// Hostile and good files in one batch on several jobs: the good ones are
// converted, every bad one is named with its reason, the summary is printed,
// and nothing half-written is left.
TEST_F(HostileTest, ABatchOfHostileAndGoodFiles)
{
    Picture picture = clitest::PatternPicture(50, 20);
    const std::vector<std::string> goods = {"rle.cit", "ccitt.tg4", "raw.pbm", "grey.png", "fax.tif"};
    WriteWholeFile(dir.File("rle.cit"), clitest::RunLengthFile(picture));
    WriteWholeFile(dir.File("ccitt.tg4"), clitest::Group4File(picture));
    WriteWholeFile(dir.File("raw.pbm"), clitest::RawPbm(picture));
    clitest::WriteBilevelPng(dir.File("grey.png"), picture);
    clitest::WriteBilevelTiff(dir.File("fax.tif"), picture);

    std::vector<uint8_t> g4 = clitest::Group4File(picture);
    g4.resize(g4.size() - 20);
    std::vector<uint8_t> tiff = ReadWholeFile(dir.File("fax.tif"));
    auto strip = TiffBlocks(dir.File("fax.tif")).at(0);
    for (uint64_t at = strip.first + 2; at < strip.first + strip.second; ++at)
        tiff[at] = 0;
    const std::pair<const char*, std::vector<uint8_t>> bad[] = {
        {"cut.tg4", g4},
        {"damaged.tif", tiff},
        {"empty.png", {}},
        {"text.cit", Bytes("not a picture at all\n")},
        {"huge.tif", StripTiff(3000000000u, 1, 8, 1, PHOTOMETRIC_MINISBLACK, std::vector<uint8_t>(64)).Build()},
        {"short.pbm", Bytes("P4\n64 64\n\x01\x02")},
        {"nine.tif", StripTiff(8, 1, 1, 1, 0, {0}).Short(TIFFTAG_ORIENTATION, 9).Build()},
    };
    std::vector<std::string> args = {"convert", "-j", "4", "--to", "pbm", "--out-dir", dir.File("out")};
    for (const std::string& good : goods)
        args.push_back(dir.File(good));
    for (const auto& [name, bytes] : bad) {
        WriteWholeFile(dir.File(name), bytes);
        args.push_back(dir.File(name));
    }
    RunResult r = RunIrast(args);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "converted 5, skipped 0, failed 7 (of 12 files)\n");
    for (const auto& [name, bytes] : bad)
        EXPECT_NE(r.err.find("\n  " + dir.File(name) + ": "), std::string::npos) << name << "\n" << r.err;
    std::vector<std::string> expected;
    for (const std::string& good : goods)
        expected.push_back(good.substr(0, good.find('.')) + ".pbm");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(clitest::ListDirectory(dir.File("out")), expected);
    for (const std::string& name : expected)
        EXPECT_TRUE(PbmHolds(dir.File("out/" + name), picture)) << name;
}

}  // namespace
