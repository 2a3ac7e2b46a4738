// irast against hostile inputs, second round: transposed TIFF pages turned
// over a band at a time and still the picture the tag describes, endless
// streams refused at the one bound on a spool, TIFF directory chains that
// loop, and messages that give the true reason and name the input.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>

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

}  // namespace
