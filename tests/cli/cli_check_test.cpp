// irast info --check: every row of every page decoded, and the row where the
// data breaks named, in words and in JSON, for each kind of input.
#include <gtest/gtest.h>

#include <tiffio.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/cli_run.h"
#include "tests/support/files.h"
#include "tests/support/hostile_files.h"

using clitest::JsonValue;
using clitest::Noise;
using clitest::Picture;
using clitest::RunIrast;
using clitest::RunResult;

namespace {

// The picture's first `rows` rows.
Picture Top(const Picture& picture, int32_t rows)
{
    Picture top = picture;
    top.height = rows;
    top.pixels.resize(size_t(picture.width) * size_t(rows));
    return top;
}

// A run-length file whose data ends inside row `row`.
std::vector<uint8_t> RunLengthCutAt(const Picture& picture, int32_t row)
{
    size_t before = clitest::RunLengthFile(Top(picture, row)).size();
    std::vector<uint8_t> whole = clitest::RunLengthFile(picture);
    whole.resize(before + 2);  // the row's first run, and no more
    return whole;
}

// A raw PBM that ends inside row `row`.
std::vector<uint8_t> PbmCutAt(const Picture& picture, int32_t row)
{
    std::vector<uint8_t> whole = clitest::RawPbm(picture);
    size_t header = whole.size() - size_t(picture.height) * ((size_t(picture.width) + 7) / 8);
    whole.resize(header + size_t(row) * ((size_t(picture.width) + 7) / 8) + 1);
    return whole;
}

// A 1-bit greyscale PNG whose image data holds only `rows` rows (stored
// zlib blocks, so that every byte is known).
std::vector<uint8_t> PngWithRows(const Picture& picture, int32_t rows)
{
    size_t rowBytes = (size_t(picture.width) + 7) / 8;
    std::vector<uint8_t> raw;
    for (int32_t y = 0; y < rows; ++y) {
        raw.push_back(0);  // no filter
        for (size_t b = 0; b < rowBytes; ++b) {
            uint8_t byte = 0;
            for (int bit = 0; bit < 8; ++bit) {
                int32_t x = int32_t(b * 8) + bit;
                bool white = x >= picture.width || !picture.At(x, y);
                byte |= uint8_t(white ? 0x80 >> bit : 0);
            }
            raw.push_back(byte);
        }
    }
    return clitest::PngFile(uint32_t(picture.width), uint32_t(picture.height), 1, 0, clitest::StoredZlib(raw));
}

// An uncompressed min-is-white TIFF in strips of one row, whose strip `row`
// lies past the end of the file.
std::vector<uint8_t> TiffStripMissingAt(const Picture& picture, int32_t row)
{
    size_t rowBytes = (size_t(picture.width) + 7) / 8;
    std::vector<uint8_t> data;
    std::vector<uint32_t> offsets, counts;
    for (int32_t y = 0; y < picture.height; ++y) {
        offsets.push_back(uint32_t(y == row ? 1u << 24 : data.size()));
        counts.push_back(uint32_t(rowBytes));
        for (size_t b = 0; b < rowBytes; ++b) {
            uint8_t byte = 0;
            for (int bit = 0; bit < 8; ++bit) {
                int32_t x = int32_t(b * 8) + bit;
                byte |= uint8_t(x < picture.width && picture.At(x, y) ? 0x80 >> bit : 0);
            }
            data.push_back(byte);
        }
    }
    return clitest::TiffBuilder()
        .Long(TIFFTAG_IMAGEWIDTH, uint32_t(picture.width))
        .Long(TIFFTAG_IMAGELENGTH, uint32_t(picture.height))
        .Short(TIFFTAG_BITSPERSAMPLE, 1)
        .Short(TIFFTAG_COMPRESSION, COMPRESSION_NONE)
        .Short(TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE)
        .Offsets(TIFFTAG_STRIPOFFSETS, offsets)
        .Short(TIFFTAG_SAMPLESPERPIXEL, 1)
        .Long(TIFFTAG_ROWSPERSTRIP, 1)
        .Longs(TIFFTAG_STRIPBYTECOUNTS, counts)
        .Data(data)
        .Build();
}

class CheckTest : public ::testing::Test {
protected:
    ScratchDir dir;
};

// Each kind of input broken at a known row: the check names that row, the
// description is still given, and the exit status is 1.
TEST_F(CheckTest, NamesTheRowWhereTheDataBreaks)
{
    Picture picture = Noise(83, 40, 7);
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        int32_t row;
        const char* reason;  // the start of the reason
    };
    const Case cases[] = {
        {"cut.rle", RunLengthCutAt(picture, 17), 17, "its run-length data ends before its last row"},
        {"cut.pbm", PbmCutAt(picture, 31), 31, "the PBM data ends before its last row"},
        {"short.png", PngWithRows(picture, 9), 9, "damaged PNG file"},
        {"strip.tif", TiffStripMissingAt(picture, 22), 22, "damaged TIFF data"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string file = dir.File(c.name);
        WriteWholeFile(file, c.bytes);
        RunResult text = RunIrast({"info", "--check", file});
        EXPECT_EQ(text.exitCode, 1);
        EXPECT_NE(text.out.find("size:        83 x 40 pixels"), std::string::npos) << text.out;
        std::string said = "fails at row " + std::to_string(c.row) + " of 40: " + c.reason;
        EXPECT_NE(text.out.find("  check:       " + said), std::string::npos) << text.out;
        EXPECT_EQ(text.err.rfind("irast: " + file + ": " + said, 0), 0u) << text.err;
        // The row is said once, where the check says it.
        EXPECT_EQ(text.out.find("(row "), std::string::npos) << text.out;
        EXPECT_EQ(text.err.find("(row "), std::string::npos) << text.err;

        RunResult json = RunIrast({"info", "--check", "--json", file});
        EXPECT_EQ(json.exitCode, 1);
        EXPECT_EQ(JsonValue(json.out, "check_row"), std::to_string(c.row)) << json.out;
        EXPECT_EQ(JsonValue(json.out, "check_page"), "1");
        EXPECT_EQ(JsonValue(json.out, "check").rfind(std::string("\"") + c.reason, 0), 0u) << json.out;
        EXPECT_EQ(JsonValue(json.out, "width"), "83");
        // The same file decodes up to that row: a conversion fails on it,
        // and says the row as the check does.
        RunResult converted = RunIrast({"convert", file, dir.File("out.pbm")});
        EXPECT_EQ(converted.exitCode, 1);
        EXPECT_EQ(converted.err.rfind("irast: " + file + ": " + said, 0), 0u) << converted.err;
        EXPECT_EQ(converted.err.find("(row "), std::string::npos) << converted.err;
    }
}

// Group 4 data whose last rows are missing: the row is the first the data
// does not reach.
TEST_F(CheckTest, Group4DataCutShort)
{
    Picture picture = Noise(120, 30, 3);
    std::vector<uint8_t> top = clitest::Group4File(Top(picture, 12));
    // The header of the whole picture over the data of its first 12 rows.
    std::vector<uint8_t> whole = clitest::Group4File(picture);
    top.resize(top.size() - 3);  // without the end-of-facsimile block
    std::copy(whole.begin(), whole.begin() + 1024, top.begin());
    WriteWholeFile(dir.File("cut.cit"), top);
    RunResult json = RunIrast({"info", "--check", "--json", dir.File("cut.cit")});
    EXPECT_EQ(json.exitCode, 1);
    EXPECT_EQ(JsonValue(json.out, "check"), "\"corrupt Group 4 data (row 12)\"") << json.out;
    EXPECT_EQ(JsonValue(json.out, "check_row"), "12") << json.out;
}

// Good files check ok, page by page; a broken later page is named with its row.
TEST_F(CheckTest, PagesAreCheckedToTheLast)
{
    std::vector<Picture> pages = {Noise(40, 30, 1), Noise(17, 50, 2)};
    clitest::WriteBilevelTiffPages(dir.File("pages.tif"), pages, PHOTOMETRIC_MINISWHITE, COMPRESSION_CCITTFAX4);
    WriteWholeFile(dir.File("good.cit"), clitest::RunLengthFile(pages[0]));
    RunResult r = RunIrast({"info", "--check", dir.File("pages.tif"), dir.File("good.cit")});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("  check:       ok: 2 pages, 80 rows\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  check:       ok: 1 page, 30 rows\n"), std::string::npos) << r.out;
    r = RunIrast({"info", "--check", "--json", dir.File("good.cit")});
    EXPECT_EQ(JsonValue(r.out, "check"), "\"ok\"");
    EXPECT_EQ(JsonValue(r.out, "check_row"), "(no check_row)");

    // Two PBM images, the second cut in its row 44.
    std::vector<uint8_t> stream = clitest::RawPbm(pages[0]);
    std::vector<uint8_t> second = PbmCutAt(pages[1], 44);
    stream.insert(stream.end(), second.begin(), second.end());
    WriteWholeFile(dir.File("two.pbm"), stream);
    r = RunIrast({"info", "--check", "--json", dir.File("two.pbm")});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(JsonValue(r.out, "check_page"), "2") << r.out;
    EXPECT_EQ(JsonValue(r.out, "check_row"), "44") << r.out;
    // Without --check the description alone succeeds.
    EXPECT_EQ(RunIrast({"info", dir.File("two.pbm")}).exitCode, 0);
    // A conversion names the page and the row, alone and in a join.
    const std::string said = dir.File("two.pbm") + ": page 2: fails at row 44 of 50: the PBM data ends before its last row";
    r = RunIrast({"convert", dir.File("two.pbm"), dir.File("two.tif")});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err.rfind("irast: " + said, 0), 0u) << r.err;
    r = RunIrast({"convert", "--output", dir.File("both.pdf"), dir.File("good.cit"), dir.File("two.pbm")});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("irast: " + said), std::string::npos) << r.err;
}

// A file that cannot be described has no check to report: the usual error.
TEST_F(CheckTest, FilesThatCannotBeDescribed)
{
    WriteWholeFile(dir.File("text.cit"), std::vector<uint8_t>(600, 'x'));
    RunResult r = RunIrast({"info", "--check", "--json", dir.File("text.cit"), dir.File("missing.cit")});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(JsonValue(r.out, "check"), "(no check)");
    EXPECT_NE(r.out.find("\"error\": "), std::string::npos);
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 2);
}

}  // namespace
