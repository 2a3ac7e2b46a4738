// irast against hostile inputs, second round: transposed TIFF pages turned
// over a band at a time and still the picture the tag describes, endless
// streams refused at the one bound on a spool, TIFF directory chains that
// loop, and messages that give the true reason and name the input.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cli/pipeline/orientation.h"
#include "cli/pipeline/rows.h"
#include "tests/support/cli_run.h"
#include "tests/support/files.h"
#include "tests/support/hostile_files.h"

using clitest::Noise;
using clitest::Picture;
using clitest::RunIrast;
using clitest::RunResult;

namespace {

// Runs a shell command line; its exit status.
int Shell(const std::string& command)
{
    return std::system(command.c_str());
}

std::string Quoted(const std::string& path)
{
    return "'" + path + "'";
}

// The 1-bit rows of `picture`, as irast holds them.
std::vector<uint8_t> PackedRows(const Picture& picture)
{
    size_t rowBytes = RowBytes(uint32_t(picture.width));
    std::vector<uint8_t> rows(rowBytes * size_t(picture.height), 0);
    for (int32_t y = 0; y < picture.height; ++y)
        for (int32_t x = 0; x < picture.width; ++x)
            if (picture.At(x, y))
                rows[size_t(y) * rowBytes + size_t(x) / 8] |= uint8_t(0x80 >> (x % 8));
    return rows;
}

// The banded rows equal the definition's, one bit at a time, for every
// transposing orientation and for sizes around the band's 512 columns and a
// byte's 8 rows, in order and out of order.
TEST(TransposedRowsTest, EqualTheDefinitionRowForRow)
{
    const struct {
        int32_t width, height;
    } sizes[] = {{1, 1}, {7, 9}, {8, 8}, {63, 5}, {64, 64}, {65, 17}, {129, 3}, {200, 131}, {3, 1000}, {1100, 21}};
    for (const auto& size : sizes) {
        Picture stored = Noise(size.width, size.height, uint32_t(size.width * 31 + size.height));
        std::vector<uint8_t> rows = PackedRows(stored);
        size_t storedRowBytes = RowBytes(uint32_t(size.width));
        for (uint16_t tag = 5; tag <= 8; ++tag) {
            Orientation orientation;
            ASSERT_TRUE(OrientationFromTag(tag, &orientation));
            TransposedRows banded;
            ASSERT_TRUE(banded.Start(uint32_t(size.width), uint32_t(size.height), orientation).ok);
            size_t rowBytes = RowBytes(uint32_t(size.height));
            std::vector<uint8_t> expected(rowBytes), actual(rowBytes);
            // In order, then from the last row back (each row a band of its own).
            for (int pass = 0; pass < 2; ++pass) {
                for (int32_t i = 0; i < size.width; ++i) {
                    uint32_t y = uint32_t(pass == 0 ? i : size.width - 1 - i);
                    TransposedRow(rows.data(), storedRowBytes, uint32_t(size.width), uint32_t(size.height),
                                  orientation, y, expected.data());
                    std::fill(actual.begin(), actual.end(), 0xA5);
                    banded.Row(rows.data(), storedRowBytes, y, actual.data());
                    ASSERT_EQ(actual, expected) << size.width << " x " << size.height << " stored, tag " << tag
                                                << ", row " << y << (pass ? " (backwards)" : "");
                }
            }
        }
    }
}

// Rows so long that 512 of them pass the band's bound: the band narrows to
// fewer columns, within a stored byte, and gives the same rows.
TEST(TransposedRowsTest, LongRowsMakeNarrowerBands)
{
    const int32_t height = int32_t(TransposedRows::BAND_BYTES / 2 * 8) + 5;  // a band of 2 rows
    const int32_t width = 5;
    // Random bytes, the padding past the 5 columns clear.
    std::vector<uint8_t> rows(RowBytes(uint32_t(width)) * size_t(height));
    uint32_t seed = 7;
    for (size_t i = 0; i < rows.size(); ++i) {
        seed = seed * 1103515245u + 12345u;
        rows[i] = uint8_t(seed >> 24) & 0xF8;
    }
    for (uint16_t tag : {uint16_t(7)}) {
        Orientation orientation;
        OrientationFromTag(tag, &orientation);
        TransposedRows banded;
        ASSERT_TRUE(banded.Start(uint32_t(width), uint32_t(height), orientation).ok);
        std::vector<uint8_t> expected(RowBytes(uint32_t(height))), actual(expected.size());
        for (uint32_t y = 0; y < uint32_t(width); ++y) {
            TransposedRow(rows.data(), RowBytes(uint32_t(width)), uint32_t(width), uint32_t(height), orientation, y,
                          expected.data());
            banded.Row(rows.data(), RowBytes(uint32_t(width)), y, actual.data());
            ASSERT_TRUE(actual == expected) << "tag " << tag << ", row " << y;
        }
    }
}

class Hostile2Test : public ::testing::Test {
protected:
    ScratchDir dir;
};

// Every orientation of a bi-level page, as irast writes it to PBM, is the
// page netpbm makes: the rows as stored (tifftopnm -orientraw -byrow) turned
// by pnmflip as the tag says. Sizes cross the band's 512 columns.
TEST_F(Hostile2Test, EveryOrientationEqualsNetpbmsTurn)
{
    if (Shell("command -v tifftopnm >/dev/null && command -v pnmflip >/dev/null") != 0)
        GTEST_SKIP() << "netpbm is not installed";
    const char* flips[] = {"", "", "-lr", "-r180", "-tb", "-xy", "-xy -lr", "-xy -r180", "-xy -tb"};
    const struct {
        int32_t width, height;
    } sizes[] = {{203, 77}, {64, 130}, {5, 300}, {530, 9}};
    for (const auto& size : sizes) {
        Picture stored = Noise(size.width, size.height, uint32_t(size.width + size.height));
        for (uint16_t tag = 1; tag <= 8; ++tag) {
            std::string tif = dir.File("in.tif"), ours = dir.File("ours.pbm"), theirs = dir.File("theirs.pbm");
            clitest::WriteOrientedTiff(tif, stored, tag, 1);
            RunResult r = RunIrast({"convert", tif, ours});
            ASSERT_EQ(r.exitCode, 0) << r.err;
            // pnmflip -xy -lr would turn the other way round: each flip in its own pass.
            std::string command = "tifftopnm -orientraw -byrow " + Quoted(tif) + " 2>/dev/null";
            std::string flip = flips[tag];
            for (size_t start = 0; start < flip.size();) {
                size_t end = flip.find(' ', start);
                if (end == std::string::npos)
                    end = flip.size();
                command += " | pnmflip " + flip.substr(start, end - start);
                start = end + 1;
            }
            ASSERT_EQ(Shell(command + " > " + Quoted(theirs)), 0) << command;
            Picture expected, actual;
            std::string error;
            ASSERT_TRUE(clitest::ReadRawPbm(theirs, &expected, &error)) << error;
            ASSERT_TRUE(clitest::ReadRawPbm(ours, &actual, &error)) << error;
            EXPECT_EQ(clitest::PictureDifference(expected, actual), "")
                << size.width << " x " << size.height << " stored, Orientation " << tag;
        }
    }
}

// A shell command line with the irast under test as "$IRAST".
RunResult RunShell(const std::string& script, const std::string& tmpdir)
{
    return clitest::Run("/bin/sh", {"-c", script}, {std::string("IRAST=") + IRAST_CLI_PATH, "TMPDIR=" + tmpdir});
}

// Every stream is held to a bound, and one that passes it is refused with
// the bound named: an endless stream of no picture past 4 KiB (named as a
// file or on standard input), one that starts as a picture past 1 GiB.
TEST_F(Hostile2Test, EveryStreamHasABoundThatIsNamed)
{
    const struct {
        const char* script;
        const char* bound;
    } cases[] = {
        {"\"$IRAST\" info /dev/zero", "4 KiB"},
        {"cat /dev/zero | \"$IRAST\" info -", "4 KiB"},
        {"head -c 100000 /dev/zero | \"$IRAST\" convert - out.pbm", "4 KiB"},
        {"(printf 'P4\\n8 8\\n'; head -c 1100M /dev/zero) | \"$IRAST\" info -", "1024 MiB"},
    };
    for (const auto& c : cases) {
        RunResult r = RunShell("cd '" + dir.path + "' && " + c.script, dir.path);
        EXPECT_EQ(r.exitCode, 1) << c.script << "\n" << r.err;
        EXPECT_NE(r.err.find(c.bound), std::string::npos) << c.script << "\n" << r.err;
        EXPECT_EQ(r.out, "") << c.script;
        EXPECT_EQ(clitest::ListDirectory(dir.path), std::vector<std::string>{}) << c.script;
    }
    // A stream within the bound is read as before.
    WriteWholeFile(dir.File("in.pbm"), clitest::RawPbm(Noise(30, 20, 3)));
    RunResult r = RunShell("cd '" + dir.path + "' && cat in.pbm | \"$IRAST\" info -", dir.path);
    EXPECT_EQ(r.exitCode, 0) << r.err;
}

// "-" and /dev/stdin are one stream, read once: both name the same picture
// instead of the second finding the pipe drained.
TEST_F(Hostile2Test, StandardInputByTwoNamesIsOneStream)
{
    WriteWholeFile(dir.File("in.pbm"), clitest::RawPbm(Noise(30, 20, 3)));
    RunResult r = RunShell("cd '" + dir.path + "' && cat in.pbm | \"$IRAST\" info --json - /dev/stdin", dir.path);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::vector<std::string> lines = clitest::Lines(r.out);
    ASSERT_EQ(lines.size(), 2u) << r.out << r.err;
    for (const std::string& line : lines) {
        EXPECT_NE(line.find("\"format\": \"pbm\""), std::string::npos) << line;
        EXPECT_NE(line.find("\"width\": 30"), std::string::npos) << line;
    }
}

// The offsets of the directories of a little-endian classic TIFF, in chain order.
std::vector<uint32_t> DirectoryOffsets(const std::vector<uint8_t>& tiff)
{
    auto u16 = [&](size_t at) { return uint32_t(tiff[at] | tiff[at + 1] << 8); };
    auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
    std::vector<uint32_t> offsets;
    for (uint32_t at = u32(4); at != 0 && offsets.size() < 16; at = u32(at + 2 + 12 * u16(at)))
        offsets.push_back(at);
    return offsets;
}

void PutLe32(std::vector<uint8_t>* bytes, size_t at, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        (*bytes)[at + size_t(i)] = uint8_t(value >> (8 * i));
}

// A chain of directories that loops back (to itself, or to an earlier page)
// is reported for that file, by info and by every conversion, and nothing
// is written: the pages after the loop, if any, cannot be found.
TEST_F(Hostile2Test, TiffDirectoryLoopsAreReported)
{
    std::vector<Picture> pages = {Noise(160, 80, 1), Noise(160, 80, 2), Noise(160, 80, 3)};
    clitest::WriteBilevelTiffPages(dir.File("three.tif"), pages, 0, COMPRESSION_CCITTFAX4);
    std::vector<uint8_t> three = ReadWholeFile(dir.File("three.tif"));
    std::vector<uint32_t> ifds = DirectoryOffsets(three);
    ASSERT_EQ(ifds.size(), 3u);
    auto nextAt = [&](uint32_t ifd) { return size_t(ifd) + 2 + 12 * size_t(three[ifd] | three[ifd + 1] << 8); };
    const struct {
        const char* name;
        uint32_t from, to;  // the directory whose next offset is bent, and where to
        const char* after;
    } cases[] = {
        {"self.tif", 0, 0, "after page 1"},
        {"back.tif", 2, 1, "after page 3"},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> bytes = three;
        PutLe32(&bytes, nextAt(ifds[c.from]), ifds[c.to]);
        WriteWholeFile(dir.File(c.name), bytes);
        for (const char* output : {"", "out.pdf", "out.pbm", "out.tif"}) {
            std::vector<std::string> args = *output ? std::vector<std::string>{"convert", dir.File(c.name),
                                                                               dir.File(output)}
                                                    : std::vector<std::string>{"info", dir.File(c.name)};
            RunResult r = RunIrast(args);
            EXPECT_EQ(r.exitCode, 1) << c.name << " " << output << "\n" << r.err;
            EXPECT_NE(r.err.find(dir.File(c.name) + ": "), std::string::npos) << r.err;
            EXPECT_NE(r.err.find("loops back " + std::string(c.after)), std::string::npos) << r.err;
            EXPECT_NE(r.err.find("distinct page"), std::string::npos) << r.err;
        }
    }
    std::vector<std::string> left = clitest::ListDirectory(dir.path);
    EXPECT_EQ(left, (std::vector<std::string>{"back.tif", "self.tif", "three.tif"}));
}

// A directory offset bent to bytes that count no entries is a damaged file,
// not a shortage of memory.
TEST_F(Hostile2Test, ADirectoryOfNoEntriesIsDamageNotMemory)
{
    clitest::WriteBilevelTiffPages(dir.File("one.tif"), {Noise(16, 8, 1)}, 0, COMPRESSION_CCITTFAX4);
    std::vector<uint8_t> bytes = ReadWholeFile(dir.File("one.tif"));
    // Bytes 5 and 6: the high byte of 42 and the low byte of the offset, 0 for a directory below 256.
    ASSERT_EQ(bytes[5], 0);
    ASSERT_LT(DirectoryOffsets(bytes).front(), 256u);
    PutLe32(&bytes, 4, 5);
    WriteWholeFile(dir.File("bent.tif"), bytes);
    for (const char* command : {"info", "convert"}) {
        std::vector<std::string> args = {command, dir.File("bent.tif")};
        if (std::string(command) == "convert")
            args.push_back(dir.File("out.png"));
        RunResult r = RunIrast(args);
        EXPECT_EQ(r.exitCode, 1) << r.err;
        EXPECT_EQ(r.err.find("out of memory"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(dir.File("bent.tif") + ": damaged TIFF file: a directory of no entries"),
                  std::string::npos)
            << r.err;
    }
}

// Run short of descriptors at every step (RLIMIT_NOFILE from 4 up to where
// the run succeeds), irast says so: no step calls it damage, a full disk or
// a shortage of memory, and a failed run leaves no output.
TEST_F(Hostile2Test, TooFewDescriptorsAreNamedAsSuch)
{
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizers' runtime checks memory through descriptors of its own
    // (a pipe), and with none left it reports irast's sound code as broken.
    GTEST_SKIP() << "the sanitizers' runtime needs descriptors of its own";
#endif
    std::vector<Picture> pages = {Noise(160, 80, 1), Noise(160, 80, 2), Noise(160, 80, 3)};
    clitest::WriteBilevelTiffPages(dir.File("pages.tif"), pages, 0, COMPRESSION_CCITTFAX4);
    WriteWholeFile(dir.File("one.pbm"), clitest::RawPbm(pages[0]));
    const char* commands[] = {
        "convert pages.tif out/o.png",
        "convert pages.tif out/o.tif",
        "convert one.pbm out/o.cit",
        "convert --output out/all.pdf pages.tif one.pbm pages.tif",
    };
    for (const char* command : commands) {
        bool succeeded = false;
        for (int limit = 4; limit <= 32 && !succeeded; ++limit) {
            std::string script = "cd '" + dir.path + "' && rm -rf out && mkdir out && ulimit -n " +
                                 std::to_string(limit) + " && \"$IRAST\" " + command;
            RunResult r = RunShell(script, dir.path);
            succeeded = r.exitCode == 0;
            if (succeeded)
                break;
            // Too few for the system to load irast at all (descriptors that the
            // test's own parent left open count too): irast has not spoken.
            if (r.err.find("error while loading shared libraries") != std::string::npos)
                continue;
            std::string where = std::string(command) + " with " + std::to_string(limit) + " descriptors";
            EXPECT_EQ(r.exitCode, 1) << where << "\n" << r.err;
            EXPECT_NE(r.err.find("Too many open files"), std::string::npos) << where << "\n" << r.err;
            for (const char* untrue : {"damaged", "disk full", "out of memory", "corrupt"})
                EXPECT_EQ(r.err.find(untrue), std::string::npos) << where << "\n" << r.err;
            EXPECT_EQ(clitest::ListDirectory(dir.File("out")), std::vector<std::string>{}) << where;
        }
        EXPECT_TRUE(succeeded) << command << " fails with 32 descriptors";
    }
}

// A resolution in micrometres per pixel of more than an inch is at least
// 1 dpi, never "0 dpi" beside resolution_given true, and it reaches the
// output; finer ones stay as they were.
TEST_F(Hostile2Test, LargePixelsInMicrometresAreAtLeastOneDpi)
{
    const struct {
        int16_t field;
        const char* dpi;
    } cases[] = {{30000, "1"}, {32767, "1"}, {25400, "1"}, {254, "100"}, {-300, "300"}};
    Picture picture = Noise(40, 30, 5);
    for (const auto& c : cases) {
        clitest::RunLengthLayout layout;
        layout.deviceResolution = c.field;
        WriteWholeFile(dir.File("in.rle"), clitest::RunLengthFile(picture, layout));
        RunResult r = RunIrast({"info", "--json", dir.File("in.rle")});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_NE(r.out.find("\"resolution_dpi\": " + std::string(c.dpi) + ","), std::string::npos)
            << c.field << ": " << r.out;
        EXPECT_NE(r.out.find("\"resolution_given\": true"), std::string::npos) << c.field << ": " << r.out;
        r = RunIrast({"info", dir.File("in.rle")});
        EXPECT_NE(r.out.find("resolution:  " + std::string(c.dpi) + " dpi\n"), std::string::npos) << r.out;
        r = RunIrast({"convert", dir.File("in.rle"), dir.File("out.png")});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        uint32_t x = 0, y = 0;
        int unit = 0;
        ASSERT_TRUE(clitest::ReadPngPhys(dir.File("out.png"), &x, &y, &unit)) << c.field << ": no pHYs";
        EXPECT_EQ(x, uint32_t(std::lround(std::stoi(c.dpi) / 0.0254))) << c.field;
        unlink(dir.File("out.png").c_str());
    }
}

// An empty page of a PDF join is named by the input that holds it, and by
// its page, not by the output.
TEST_F(Hostile2Test, AnEmptyPageOfAJoinNamesItsInputAndPage)
{
    std::vector<uint8_t> two = clitest::RawPbm(Noise(80, 40, 1));
    std::vector<uint8_t> empty = clitest::Bytes("P4\n0 3\n");
    two.insert(two.end(), empty.begin(), empty.end());
    WriteWholeFile(dir.File("two.pbm"), two);
    WriteWholeFile(dir.File("one.pbm"), clitest::RawPbm(Noise(80, 40, 2)));
    RunResult r = RunIrast({"convert", "--output", dir.File("all.pdf"), dir.File("one.pbm"), dir.File("two.pbm")});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("irast: " + dir.File("two.pbm") + ": page 2: PDF cannot hold an empty picture (0 x 3 pixels)"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("irast: " + dir.File("all.pdf")), std::string::npos) << r.err;
    EXPECT_FALSE(FileExists(dir.File("all.pdf")));
}

}  // namespace
