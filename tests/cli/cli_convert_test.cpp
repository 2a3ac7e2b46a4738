// irast convert, run as a user runs it: pictures checked pixel by pixel after
// every input kind goes to every output kind, thresholds and transparency,
// resolution carried through, and failures that leave nothing behind.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>

#include <string>
#include <vector>

#include "tests/support/cli_run.h"
#include "tests/support/files.h"

using clitest::Bytes;
using clitest::LoadsAs;
using clitest::Picture;
using clitest::RunIrast;
using clitest::RunResult;

namespace {

// Runs info --json and cuts out the value of its "format" field. The exit code is not looked at:
// when the field is missing, the returned text holds everything irast printed, so the caller's
// EXPECT_EQ fails and shows the reason.
std::string InfoFormat(const std::string& file)
{
    RunResult r = RunIrast({"info", "--json", file});
    size_t at = r.out.find("\"format\": \"");
    if (at == std::string::npos)
        return "(no format: " + r.out + r.err + ")";
    // 11 is the length of the searched text, "format": " with its quotes, colon and space, so the
    // position moves to the first character of the value. The value then runs up to the next
    // quote; change the searched text and this number together.
    at += 11;
    return r.out.substr(at, r.out.find('"', at) - at);
}

// GoogleTest builds a new fixture for each test, so each test starts with its own scratch folder.
// Tests that compare the whole folder listing count on this: a file left by another test would
// make them fail.
class ConvertTest : public ::testing::Test {
protected:
    ScratchDir dir;
};

TEST_F(ConvertTest, RunLengthFilesLoadPixelForPixel)
{
    struct Case {
        int32_t width;
        int32_t height;
        clitest::RunLengthLayout layout;
    };
    // The widths pick out different row ends: 37 leaves 5 pixels over after four whole bytes, 1 is
    // a single column, 8 and 64 fill whole bytes, and 300 is more than one byte can count. A
    // negative third layout number is a resolution in dots per inch: -300 comes out as 300 dpi in
    // the resolution test below.
    const Case cases[] = {
        {37, 13, {2, false, 0, 4}},
        {37, 13, {21, true, -300, 4}},   // as files made elsewhere look
        {1, 7, {2, true, 0, 4}},
        {8, 6, {2, false, 254, 4}},
        {64, 12, {21, false, 0, 4}},
        {300, 18, {3, true, -400, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height) + ", blocks " +
                     std::to_string(c.layout.headerBlocks) + (c.layout.lineHeaders ? ", line headers" : ""));
        Picture picture = clitest::PatternPicture(c.width, c.height);
        // Each case writes over the same in.cit, so the trace above is what tells which layout
        // failed.
        WriteWholeFile(dir.File("in.cit"), clitest::RunLengthFile(picture, c.layout));
        EXPECT_TRUE(LoadsAs(dir.File("in.cit"), picture, dir.path));
    }
}

// Every input holds the same picture, so one expected result serves all 9 inputs times 7 outputs,
// 63 conversions. The width of 37 is no multiple of 8, which also brings the unused bits at the
// end of packed rows into play.
TEST_F(ConvertTest, EveryInputKindToEveryOutputKind)
{
    Picture picture = clitest::PatternPicture(37, 13);
    struct Input {
        const char* name;
        std::vector<uint8_t> bytes;  // empty: written by a library below
    };
    std::vector<Input> inputs = {
        {"rle.cit", clitest::RunLengthFile(picture, {21, true, -300, 4})},
        {"g4.cit", clitest::Group4File(picture)},  // .cit holds Group 4 data too
        {"plain.pbm", clitest::PlainPbm(picture)},
        {"raw.pbm", clitest::RawPbm(picture)},
        {"pic.png", {}},
        {"pic.tif", {}},
        {"black-lzw.tif", {}},    // min-is-black, LZW, strips of 3 rows
        {"strips.tiff", {}},      // min-is-white, uncompressed, strips of 3 rows (pages: cli_hostile_test)
        {"tiled.tif", {}},        // 8-bit grey in 16 x 16 tiles
    };
    // Entries with empty bytes are skipped here and written by the library helpers that follow. An
    // entry added with empty bytes needs such a call under exactly the same name, or its
    // conversions fail for want of an input.
    for (const Input& input : inputs)
        if (!input.bytes.empty())
            WriteWholeFile(dir.File(input.name), input.bytes);
    clitest::WriteBilevelPng(dir.File("pic.png"), picture);
    clitest::WriteBilevelTiff(dir.File("pic.tif"), picture);
    // The last two arguments are TIFF's own tag values, photometric and then compression: 1 and 5
    // mean min-is-black with LZW, 0 and 1 on the next line mean min-is-white without compression.
    clitest::WriteBilevelTiffPages(dir.File("black-lzw.tif"), {picture}, 1, 5);
    clitest::WriteBilevelTiffPages(dir.File("strips.tiff"), {picture}, 0, 1);
    std::vector<uint8_t> greys;
    // In a Picture 1 is black, while in grey samples 0 is black, so the values are turned round
    // here. Using only 0 and 255 keeps the picture intact under the default threshold.
    for (uint8_t pixel : picture.pixels)
        greys.push_back(pixel ? 0 : 255);
    clitest::WriteTiledTiff8(dir.File("tiled.tif"), picture.width, picture.height, 1, greys);

    struct Output {
        const char* extension;
        const char* intergraphFormat;  // what info reports, or null for other kinds
    };
    // No --format is given in this test, so these names also pin the data type that each extension
    // selects by itself: .cit gives group4, .rle gives run-length and .tg4 gives what info calls
    // intergraph.
    const Output outputs[] = {
        {"cit", "group4"}, {"rle", "run-length"}, {"tg4", "intergraph"}, {"pbm", nullptr},
        {"png", nullptr},      {"tif", nullptr},      {"tiff", nullptr},
    };
    for (const Input& input : inputs) {
        for (const Output& output : outputs) {
            SCOPED_TRACE(std::string(input.name) + " to ." + output.extension);
            std::string target = dir.File(std::string("out.") + output.extension);
            RunResult r = RunIrast({"convert", dir.File(input.name), target});
            // ASSERT rather than EXPECT, because the checks after it read the target, which a
            // failed conversion does not leave.
            ASSERT_EQ(r.exitCode, 0) << r.err;
            EXPECT_EQ(r.out + r.err, "");
            EXPECT_TRUE(LoadsAs(target, picture, dir.path));
            if (output.intergraphFormat) {
                EXPECT_EQ(InfoFormat(target), output.intergraphFormat);
            }
            // The next input writes to the same target name. Removing it makes sure that a
            // conversion that wrote nothing cannot pass on the file of the one before.
            unlink(target.c_str());
        }
    }
}

// --format decides over the extension: the second case puts run-length data into a .tg4 file and
// the third puts Group 4 data into a .rle file. The picture is loaded back as well, since a right
// type in the header says nothing about the rows.
TEST_F(ConvertTest, FormatOptionForcesTheIntergraphDataType)
{
    Picture picture = clitest::PatternPicture(20, 6);
    WriteWholeFile(dir.File("in.pbm"), clitest::RawPbm(picture));
    struct Case {
        const char* option;
        const char* target;
        const char* format;
    };
    // The first case's a.cit is used again after the loop as the Group 4 input of the conversion
    // back to run-length, so it has to stay in the list and stay group4.
    const Case cases[] = {
        {"--format=g4", "a.cit", "group4"},
        {"--format=rle", "b.tg4", "run-length"},
        {"--format=g4", "c.rle", "group4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        RunResult r = RunIrast({"convert", c.option, dir.File("in.pbm"), dir.File(c.target)});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(InfoFormat(dir.File(c.target)), c.format);
        EXPECT_TRUE(LoadsAs(dir.File(c.target), picture, dir.path));
    }
    // Either data type converts to the other.
    RunResult r = RunIrast({"convert", "--format", "rle", dir.File("a.cit"), dir.File("back.cit")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(InfoFormat(dir.File("back.cit")), "run-length");
    EXPECT_TRUE(LoadsAs(dir.File("back.cit"), picture, dir.path));
}

// One row of pure greys 0, 50, 127, 128, 200, 255: a grey is black when it is below the threshold.
TEST_F(ConvertTest, GreyAndColourInputsAreThresholded)
{
    const std::vector<uint8_t> greys = {0, 50, 127, 128, 200, 255};
    const int32_t width = int32_t(greys.size());
    // Repeats each grey once per channel, giving R = G = B. The luma of such a pixel is the grey
    // itself, so the colour files must threshold exactly as the grey ones do.
    auto repeat = [&](int channels) {
        std::vector<uint8_t> samples;
        for (uint8_t g : greys)
            for (int c = 0; c < channels; ++c)
                samples.push_back(g);
        return samples;
    };
    struct Input {
        const char* name;
    };
    clitest::WritePng(dir.File("grey8.png"), width, 1, 1, 8, repeat(1));
    clitest::WritePng(dir.File("grey16.png"), width, 1, 1, 16, repeat(1));
    clitest::WritePng(dir.File("rgb.png"), width, 1, 3, 8, repeat(3));
    clitest::WritePng(dir.File("interlaced.png"), width, 1, 3, 8, repeat(3), true);
    std::vector<uint8_t> palette, indexes;
    // Pixel i gets index 5 - i, and the palette is turned round below, so the two reversals
    // cancel: pixel 0 has index 5, whose entry in the reversed palette is grey 0. A reader that
    // took the indexes themselves for greys would see 5 down to 0 and make the whole row black at
    // 128.
    for (size_t i = 0; i < greys.size(); ++i) {
        palette.insert(palette.end(), {greys[i], greys[i], greys[i]});
        indexes.push_back(uint8_t(greys.size() - 1 - i));  // palette in the other order
    }
    // This reverses single bytes, not entries of three. It works only because the three bytes of
    // each entry are equal; with real colours it would also swap red and blue.
    std::vector<uint8_t> reversed(palette.rbegin(), palette.rend());
    clitest::WritePalettePng(dir.File("palette.png"), width, 1, reversed, {}, indexes);
    clitest::WriteTiff8(dir.File("grey.tif"), width, 1, 1, repeat(1), false);
    clitest::WriteTiff8(dir.File("grey-lzw.tif"), width, 1, 1, repeat(1), true);
    clitest::WriteTiff8(dir.File("rgb.tif"), width, 1, 3, repeat(3), false);
    clitest::WriteTiledTiff8(dir.File("tiled.tif"), width, 1, 3, repeat(3));
    const char* inputs[] = {"grey8.png", "grey16.png", "rgb.png", "interlaced.png", "palette.png",
                            "grey.tif", "grey-lzw.tif", "rgb.tif", "tiled.tif"};
    // The values sit on the edges of the greys. At 128 the greys 0, 50 and 127 are black and 128
    // is white; 129 turns 128 black too. At 200 the grey 200 is still white, at 0 nothing is
    // black, and at 256 even 255 is.
    const int thresholds[] = {0, 1, 51, 128, 129, 200, 256};
    for (const char* input : inputs) {
        for (int threshold : thresholds) {
            SCOPED_TRACE(std::string(input) + " at " + std::to_string(threshold));
            std::vector<std::string> args = {"convert", dir.File(input), dir.File("out.cit")};
            // At 128 the option is left out, so this round checks that the default threshold is
            // 128. Otherwise the option goes in right after the word convert, ahead of the file
            // names.
            if (threshold != 128)
                args.insert(args.begin() + 1, {"--threshold", std::to_string(threshold)});
            RunResult r = RunIrast(args);
            ASSERT_EQ(r.exitCode, 0) << r.err;
            Picture expected;
            expected.width = width;
            expected.height = 1;
            // The comparison is made in int, so a threshold of 256 is above every 8-bit grey and
            // does not wrap to 0.
            for (uint8_t g : greys)
                expected.pixels.push_back(g < threshold ? 1 : 0);
            EXPECT_TRUE(LoadsAs(dir.File("out.cit"), expected, dir.path));
        }
    }
}

// Bi-level inputs are black 0 and white 255 to the threshold: 0 makes all
// white, 256 all black, anything between keeps the picture.
TEST_F(ConvertTest, BilevelInputsFollowTheThresholdAtItsEnds)
{
    Picture picture = clitest::PatternPicture(19, 6);
    Picture white = picture, black = picture;
    std::fill(white.pixels.begin(), white.pixels.end(), 0);
    std::fill(black.pixels.begin(), black.pixels.end(), 1);
    clitest::WriteBilevelPng(dir.File("in.png"), picture);
    // The two TIFFs store opposite polarities, 0 for min-is-white and 1 for min-is-black, with
    // Group 4 and with no compression. A threshold applied to the stored bits instead of to their
    // meaning would turn one of them round.
    clitest::WriteBilevelTiffPages(dir.File("white.tif"), {picture}, 0, 4);
    clitest::WriteBilevelTiffPages(dir.File("black.tif"), {picture}, 1, 1);
    struct Case {
        int threshold;
        const Picture* expected;
    };
    // Black counts as 0 and is below the threshold from 1 on; white counts as 255 and is below it
    // only at 256. That makes 1 and 255 the outermost values that keep the picture.
    const Case cases[] = {{0, &white}, {1, &picture}, {255, &picture}, {256, &black}};
    for (const char* input : {"in.png", "white.tif", "black.tif"}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(input) + " at " + std::to_string(c.threshold));
            RunResult r = RunIrast({"convert", "--threshold=" + std::to_string(c.threshold), dir.File(input),
                                    dir.File("out.cit")});
            ASSERT_EQ(r.exitCode, 0) << r.err;
            EXPECT_TRUE(LoadsAs(dir.File("out.cit"), *c.expected, dir.path));
        }
    }
}

TEST_F(ConvertTest, LumaWeightsColoursAndTransparencyCountsAsWhite)
{
    // Red luma 76 and blue 29 are dark, green 150 is light; a transparent
    // black is white, a half-transparent black is mid-grey (luma 127 or 128).
    struct Pixel {
        uint8_t r, g, b, a;
        uint8_t black;
    };
    // Each row is red, green, blue, alpha and the expected black bit. Transparency is laid over
    // white: black at alpha 100 becomes 255 - 100 = 155, which is not below 128 and so white,
    // while at alpha 200 it becomes 55 and so black. The last pixel is transparent white, which
    // stays white.
    const Pixel pixels[] = {
        {255, 0, 0, 255, 1}, {0, 255, 0, 255, 0}, {0, 0, 255, 255, 1}, {0, 0, 0, 0, 0},
        {0, 0, 0, 255, 1},   {0, 0, 0, 100, 0},   {0, 0, 0, 200, 1},   {255, 255, 255, 0, 0},
    };
    std::vector<uint8_t> rgba, greyAlpha;
    Picture expected;
    expected.height = 1;
    for (const Pixel& p : pixels) {
        rgba.insert(rgba.end(), {p.r, p.g, p.b, p.a});
        expected.pixels.push_back(p.black);
        ++expected.width;
    }
    clitest::WritePng(dir.File("rgba.png"), expected.width, 1, 4, 8, rgba);
    RunResult r = RunIrast({"convert", dir.File("rgba.png"), dir.File("rgba.tg4")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(LoadsAs(dir.File("rgba.tg4"), expected, dir.path));

    // Grey with alpha, and a palette whose first entry is transparent black (tRNS).
    greyAlpha = {0, 0, 0, 255, 255, 0, 255, 255};
    Picture twoOfFour = clitest::PictureFromRows({".#.."});
    clitest::WritePng(dir.File("ga.png"), 4, 1, 2, 8, greyAlpha);
    r = RunIrast({"convert", dir.File("ga.png"), dir.File("ga.pbm")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(LoadsAs(dir.File("ga.pbm"), twoOfFour, dir.path));
    // The palette is black, black, white, and the single tRNS value makes entry 0 transparent; PNG
    // takes entries beyond the tRNS list as opaque. Indexes 0, 1, 2, 0 therefore give white,
    // black, white, white, the same row as before.
    clitest::WritePalettePng(dir.File("trns.png"), 4, 1, {0, 0, 0, 0, 0, 0, 255, 255, 255}, {0},
                             {0, 1, 2, 0});
    r = RunIrast({"convert", dir.File("trns.png"), dir.File("trns.pbm")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(LoadsAs(dir.File("trns.pbm"), twoOfFour, dir.path));
}

TEST_F(ConvertTest, ResolutionIsCarriedIntoPngAndTiff)
{
    Picture picture = clitest::PatternPicture(16, 4);
    WriteWholeFile(dir.File("r300.cit"), clitest::RunLengthFile(picture, {21, true, -300, 4}));
    WriteWholeFile(dir.File("r0.cit"), clitest::RunLengthFile(picture, {2, false, 0, 4}));
    WriteWholeFile(dir.File("g4-600.cit"), clitest::Group4File(picture, -600));
    WriteWholeFile(dir.File("none.pbm"), clitest::RawPbm(picture));
    clitest::WriteBilevelPng(dir.File("p200.png"), picture, 200);
    clitest::WriteBilevelTiff(dir.File("t400.tif"), picture, 400);
    struct Case {
        const char* input;
        int dpi;  // 0: none given
    };
    const Case cases[] = {
        // A file that gives no resolution passes none on, not the 300 dpi irast assumes for sizes on paper.
        {"r300.cit", 300}, {"r0.cit", 0}, {"g4-600.cit", 600}, {"p200.png", 200}, {"t400.tif", 400}, {"none.pbm", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        // Both outputs are written over in every case, so the exit code must be checked before
        // they are read: after a failed conversion the facts would be those of the previous input.
        ASSERT_EQ(RunIrast({"convert", dir.File(c.input), dir.File("out.png")}).exitCode, 0);
        ASSERT_EQ(RunIrast({"convert", dir.File(c.input), dir.File("out.tif")}).exitCode, 0);
        uint32_t x = 0, y = 0;
        int unit = -1;
        bool phys = clitest::ReadPngPhys(dir.File("out.png"), &x, &y, &unit);
        clitest::TiffFacts facts;
        ASSERT_TRUE(clitest::ReadTiffFacts(dir.File("out.tif"), &facts));
        EXPECT_EQ(facts.compression, 4);   // CCITT Group 4
        EXPECT_EQ(facts.photometric, 0);   // min-is-white
        EXPECT_EQ(facts.bitsPerSample, 1);
        // With no resolution in the input, the PNG must have no pHYs chunk at all and the TIFF
        // reads as 0. The exact checks below do not apply to such a case.
        if (c.dpi == 0) {
            EXPECT_FALSE(phys);
            EXPECT_EQ(facts.xResolution, 0.0f);
            continue;
        }
        ASSERT_TRUE(phys);
        // PNG stores whole pixels per metre and an inch is 0.0254 m, so the value is rounded: 300
        // dpi is 11811.02 per metre, stored as 11811, and 200 dpi is 7874.02, stored as 7874. TIFF
        // keeps dots per inch and needs no conversion.
        uint32_t perMetre = uint32_t(c.dpi / 0.0254 + 0.5);
        EXPECT_EQ(x, perMetre);
        EXPECT_EQ(y, perMetre);
        EXPECT_EQ(unit, 1);  // metre
        EXPECT_EQ(facts.xResolution, float(c.dpi));
        EXPECT_EQ(facts.yResolution, float(c.dpi));
        EXPECT_EQ(facts.resolutionUnit, 2);  // inch
    }
}

// A file that cannot be read exits 1 with the file and the reason, and leaves
// no output, no temporary file and an existing target as it was.
TEST_F(ConvertTest, FailuresLeaveNothingBehind)
{
    Picture picture = clitest::PatternPicture(37, 13);
    std::vector<uint8_t> rle = clitest::RunLengthFile(picture);
    // Cutting 9 bytes off the end leaves the header and the early rows whole, so the fault shows
    // only after several rows have been converted. That is the case where a partly written output
    // would be left over. Rows in the messages count from 0.
    std::vector<uint8_t> truncated(rle.begin(), rle.end() - 9);
    std::vector<uint8_t> overlong = clitest::RunLengthFile(clitest::PatternPicture(37, 13));
    // The row data starts at byte 1024 in this file, and a run is two bytes, low byte first. 38
    // and 0 make a first run of 38 pixels in a row of 37, one too many.
    overlong[1024] = 38;  // first run longer than the row
    overlong[1025] = 0;
    std::vector<uint8_t> g4 = clitest::Group4File(picture);
    // Keeps the valid header and replaces the data with 40 zero bytes. Zero bits alone form no
    // Group 4 code, so decoding fails in the very first row.
    std::vector<uint8_t> g4Garbage(g4.begin(), g4.begin() + 1024);
    g4Garbage.insert(g4Garbage.end(), 40, 0x00);
    std::vector<uint8_t> png = Bytes(std::string("\x89PNG\r\n\x1a\n", 8) + std::string(40, 'z'));
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        std::string reason;  // start of the reason after "irast: FILE: "
    };
    // short.pbm needs 2 bytes for each row of 16 pixels, 8 in all, and has 3: row 0 is whole and
    // row 1 breaks off. The broken PNG and TIFF begin with a correct signature, so they are
    // recognised as their kind and fail as damaged files. Their strings are built with an explicit
    // length because the TIFF one contains zero bytes, at which a plain literal would end.
    const Case cases[] = {
        // Damaged data: the row where it breaks, as info --check says it.
        {"truncated.cit", truncated, "fails at row 11 of 13: its run-length data ends before its last row\n"},
        {"overlong.cit", overlong, "fails at row 0 of 13: its run-length data is corrupt (a run passes the end of row 0)"},
        {"garbage.cit", g4Garbage, "fails at row 0 of 13: corrupt Group 4 data"},
        {"short.pbm", Bytes("P4\n16 4\n\x01\x02\x03"), "fails at row 1 of 4: the PBM data ends before its last row"},
        {"digits.pbm", Bytes("P1\n2 2\n0 1\n2 0\n"),
         "fails at row 1 of 2: the PBM data holds a character other than 0 and 1"},
        {"header.pbm", Bytes("P4\nwide 4\n"), "the PBM header is damaged"},
        {"broken.png", png, "damaged PNG file: "},
        {"broken.tif", Bytes(std::string("II*\0\x08\0\0\0", 8) + std::string(30, '\xff')), "damaged TIFF file"},
        {"plain.txt", Bytes(std::string(700, 'q')), "not a readable Intergraph raster file"},
    };
    for (const Case& c : cases) {
        for (const char* extension : {"cit", "tg4", "png", "tif", "pbm"}) {
            SCOPED_TRACE(std::string(c.name) + " to ." + extension);
            // A folder of its own for each pair of input and output, so that the exact listing
            // below can show any output or temporary file that was left.
            ScratchDir work;
            WriteWholeFile(work.File(c.name), c.bytes);
            std::string target = work.File(std::string("out.") + extension);
            RunResult r = RunIrast({"convert", work.File(c.name), target});
            EXPECT_EQ(r.exitCode, 1);
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.err.find("irast: " + work.File(c.name) + ": " + c.reason), 0u) << r.err;
            EXPECT_EQ(clitest::ListDirectory(work.path), std::vector<std::string>{c.name});
            // An existing target stays as it was.
            WriteWholeFile(target, Bytes("precious"));
            // The same failure again, now with a file in the target's place. Its bytes must
            // survive, which rules out opening the target for writing before the input has proved
            // readable to its end. The listing then holds just the input and the target.
            EXPECT_EQ(RunIrast({"convert", work.File(c.name), target}).exitCode, 1);
            EXPECT_EQ(ReadWholeFile(target), Bytes("precious"));
            EXPECT_EQ(clitest::ListDirectory(work.path).size(), 2u);
        }
    }
}

TEST_F(ConvertTest, SuccessReplacesATargetWithUsualPermissions)
{
    Picture picture = clitest::PatternPicture(12, 5);
    WriteWholeFile(dir.File("in.pbm"), clitest::RawPbm(picture));
    WriteWholeFile(dir.File("out.cit"), std::vector<uint8_t>(100000, 0x55));  // longer than the result
    RunResult r = RunIrast({"convert", dir.File("in.pbm"), dir.File("out.cit")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(LoadsAs(dir.File("out.cit"), picture, dir.path));
    // The old target was 100000 bytes long. Writing over it in place without cutting it off would
    // leave its tail after the new data, where a loader might not notice it.
    EXPECT_LT(ReadWholeFile(dir.File("out.cit")).size(), 100000u);
    // The process mask can only be read by setting one, so it is set to 0 and put back at once. No
    // file may be created between the two calls.
    mode_t mask = umask(0);
    umask(mask);
    struct stat info;
    ASSERT_EQ(stat(dir.File("out.cit").c_str(), &info), 0);
    // The result must have the permissions of an ordinarily created file, for example 0644 under a
    // mask of 022. A temporary file made with mode 0600 and just renamed would fail here.
    EXPECT_EQ(info.st_mode & 0777, 0666 & ~mask);
    EXPECT_EQ(clitest::ListDirectory(dir.path), (std::vector<std::string>{"in.pbm", "out.cit"}));
}

TEST_F(ConvertTest, NoClobberLeavesAnExistingTargetAlone)
{
    Picture picture = clitest::PatternPicture(12, 5);
    WriteWholeFile(dir.File("in.pbm"), clitest::RawPbm(picture));
    WriteWholeFile(dir.File("out.png"), Bytes("mine"));
    RunResult r = RunIrast({"convert", "--no-clobber", dir.File("in.pbm"), dir.File("out.png")});
    // Leaving the target alone counts as success, so a script can run the same command again. The
    // notice on standard error is how the user learns that nothing was converted.
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err, "irast: " + dir.File("out.png") + " exists; left alone (--no-clobber)\n");
    EXPECT_EQ(ReadWholeFile(dir.File("out.png")), Bytes("mine"));
    EXPECT_EQ(clitest::ListDirectory(dir.path), (std::vector<std::string>{"in.pbm", "out.png"}));
    // Without an existing target it converts as usual.
    r = RunIrast({"convert", "--no-clobber", dir.File("in.pbm"), dir.File("new.png")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(LoadsAs(dir.File("new.png"), picture, dir.path));
}

TEST_F(ConvertTest, OutputsThatCannotBeCreated)
{
    Picture picture = clitest::PatternPicture(12, 5);
    WriteWholeFile(dir.File("in.pbm"), clitest::RawPbm(picture));
    // A folder stands where the output should go, so the picture can be converted but not put in
    // place. The other case fails earlier, because missing folders on the way to a single output
    // are not created.
    mkdir(dir.File("taken.png").c_str(), 0755);
    struct Case {
        std::string target;
        std::string err;
    };
    const Case cases[] = {
        {dir.File("no/such/dir/out.png"),
         "irast: the output file " + dir.File("no/such/dir/out.png") + " cannot be created: No such file or directory"},
        {dir.File("taken.png"), "irast: cannot put the output in place as " + dir.File("taken.png") + ": "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        RunResult r = RunIrast({"convert", dir.File("in.pbm"), c.target});
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.err.find(c.err), 0u) << r.err;
        // The listing is the same after both cases: the folder taken.png is still there, and no
        // temporary file remains from the output that could not be moved into place.
        EXPECT_EQ(clitest::ListDirectory(dir.path), (std::vector<std::string>{"in.pbm", "taken.png"}));
    }
}

// Empty pictures go where the format can hold them; headers that claim more
// than this process can hold are refused in words, not with a crash.
TEST_F(ConvertTest, PictureSizesAtTheEdges)
{
    Picture empty0x3;
    empty0x3.height = 3;
    Picture empty10x0;
    empty10x0.width = 10;
    WriteWholeFile(dir.File("w0.cit"), clitest::RunLengthFile(empty0x3));
    WriteWholeFile(dir.File("h0.cit"), clitest::RunLengthFile(empty10x0));
    // Only the header matters: the picture is refused before its data is read.
    std::vector<uint8_t> huge = clitest::RunLengthFile(empty10x0);
    // Writes the width as four bytes at offset 184, low byte first. 0x80000000 is 2147483648, one
    // more than a signed 32-bit number can hold, so code that read it as signed would see a
    // negative width. The height follows at offset 188; it was 0, so setting its lowest byte to 3
    // is enough.
    for (int i = 0; i < 4; ++i)
        huge[184 + i] = uint8_t(uint32_t(0x80000000u) >> (8 * i));
    huge[188] = 3;
    WriteWholeFile(dir.File("huge.cit"), huge);
    struct Case {
        const char* input;
        const char* output;
        int exitCode;
        std::string err;
    };
    const Case cases[] = {
        {"w0.cit", "out.pbm", 0, ""},
        {"w0.cit", "out.cit", 0, ""},
        {"w0.cit", "out.tg4", 0, ""},
        {"h0.cit", "out.tg4", 0, ""},
        {"h0.cit", "out.pbm", 0, ""},
        {"h0.cit", "out.cit", 0, ""},
        {"w0.cit", "out.png", 1, "irast: IN: PNG cannot hold an empty picture (0 x 3 pixels)\n"},
        {"h0.cit", "out.tif", 1, "irast: IN: TIFF cannot hold an empty picture (10 x 0 pixels)\n"},
        {"huge.cit", "out.pbm", 1, "irast: IN: picture too large (2147483648 x 3 pixels)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.input) + " to " + c.output);
        std::string in = dir.File(c.input), out = dir.File(c.output);
        RunResult r = RunIrast({"convert", in, out});
        EXPECT_EQ(r.exitCode, c.exitCode);
        std::string err = c.err;
        if (err.find("OUT") != std::string::npos)
            err.replace(err.find("OUT"), 3, out);
        // The scratch folder's path is not known when the table is written, so IN in a message
        // stands for the input's full path and is filled in here. The comparison that follows is
        // of the whole text, which for the successful cases means no output at all.
        if (err.find("IN") != std::string::npos)
            err.replace(err.find("IN"), 2, in);
        EXPECT_EQ(r.err, err);
        if (c.exitCode == 0) {
            // Loading back must give the original size: 0 x 3 and 10 x 0 both have no pixels but
            // are different pictures. An input added to the successful cases needs its own
            // expected picture here.
            Picture expected = std::string(c.input) == "w0.cit" ? empty0x3 : empty10x0;
            EXPECT_TRUE(LoadsAs(out, expected, dir.path));
        } else {
            EXPECT_FALSE(FileExists(out));
        }
        // Several cases share an output name, and a file left by one that succeeded would break
        // the check that a refused one writes nothing. Where no file was made, the call fails
        // without harm.
        unlink(out.c_str());
    }
    // info describes the same file that convert refuses, and must print the width as the unsigned
    // number it is.
    RunResult info = RunIrast({"info", "--json", dir.File("huge.cit")});
    EXPECT_NE(info.out.find("\"width\": 2147483648, \"height\": 3,"), std::string::npos) << info.out;
}

// A write that fails part-way (here: past a file size limit, as on a full
// disk) is reported as such and leaves nothing behind.
TEST_F(ConvertTest, WriteFailuresLeaveNothingBehind)
{
    // Noise does not compress, so every output is far longer than the limit.
    Picture noise;
    noise.width = 300;
    noise.height = 200;
    // A small generator with a fixed start, so the noise is the same in each run; the state wraps
    // at 32 bits. Bit 16 is taken because the lowest bits of such a generator repeat quickly: bit
    // 0 merely alternates, which would compress well.
    uint32_t state = 12345;
    for (int32_t i = 0; i < noise.width * noise.height; ++i) {
        state = state * 1103515245u + 12345u;
        noise.pixels.push_back((state >> 16) & 1);
    }
    WriteWholeFile(dir.File("in.pbm"), clitest::RawPbm(noise));
    struct Case {
        const char* output;
        std::string reason;
    };
    const Case cases[] = {
        {"out.cit", "cannot write the output file (disk full?)\n"},
        {"out.tg4", "cannot write the output file (disk full?)\n"},
        {"out.pbm", "cannot write the output file (disk full?)\n"},
        {"out.png", "cannot write the PNG file: "},
        {"out.tif", "cannot write the output file (disk full?)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output);
        std::string target = dir.File(c.output);
        // The limit is 1100 bytes, while the raw PBM alone needs 38 bytes for each of 200 rows,
        // 7600 in all. By default a write past this limit ends the process with a signal; the
        // expected exit code and message need the write to fail with an error instead.
        RunResult r = clitest::RunWithLimit(IRAST_CLI_PATH, {"convert", dir.File("in.pbm"), target}, RLIMIT_FSIZE, 1100);
        EXPECT_EQ(r.exitCode, 75);  // a failure of the environment: retry later
        EXPECT_EQ(r.err.find("irast: " + target + ": " + c.reason), 0u) << r.err;
        EXPECT_EQ(clitest::ListDirectory(dir.path), std::vector<std::string>{"in.pbm"});
        // Without the limit the same conversion succeeds.
        ASSERT_EQ(RunIrast({"convert", dir.File("in.pbm"), target}).exitCode, 0);
        EXPECT_TRUE(LoadsAs(target, noise, dir.path));
        unlink(target.c_str());
    }
}

// A picture larger than the memory the process may take is refused in words.
TEST_F(ConvertTest, OutOfMemoryIsReportedInWords)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer reserves more address space than the limit allows";
#else
    struct Case {
        uint32_t width;
        uint32_t height;
        std::vector<std::string> options;
        // In bytes of address space, since it is passed as RLIMIT_AS. It counts the program and
        // its libraries too, not only what is allocated for pixels.
        long limit;
    };
    // The row of 2^30 pixels cannot fit into 100 MiB by itself. The 40000 x 40000 bitmap is
    // 200,000,000 bytes and the limit 209,715,200, so less than 10 MB is left for everything else
    // in the process.
    const Case cases[] = {
        // Rows stream, so what cannot fit is one row: 2^30 pixels are 128 MiB.
        {1u << 30, 1, {}, 100L << 20},
#if IRAST_HOST_ADAPTER
        // The filter loads into a bitmap of the whole picture: 200 MB.
        {40000, 40000, {"--filter", IRAST_FILTER_PATH}, 200L << 20},
#endif
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        std::vector<uint8_t> file = clitest::RunLengthFile(Picture{});
        // Only the header claims the size; the file has no rows to match. Both numbers go in low
        // byte first: 40000 is 0x9C40, stored as 0x40, 0x9C, 0, 0. The refusal must therefore come
        // before the lack of data is noticed, or the message would be a different one.
        for (int i = 0; i < 4; ++i) {
            file[184 + i] = uint8_t(c.width >> (8 * i));
            file[188 + i] = uint8_t(c.height >> (8 * i));
        }
        WriteWholeFile(dir.File("large.cit"), file);
        // The case's options come first because --filter stands before the word convert on the
        // command line.
        std::vector<std::string> args = c.options;
        args.insert(args.end(), {"convert", dir.File("large.cit"), dir.File("out.pbm")});
        RunResult r = clitest::RunWithLimit(IRAST_CLI_PATH, args, RLIMIT_AS, c.limit);
        // Exit code 1, as for an unreadable input, and not the 75 that a failed write gives.
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.err.find("irast: " + dir.File("large.cit") + ": out of memory for a "), 0u) << r.err;
        EXPECT_EQ(clitest::ListDirectory(dir.path), std::vector<std::string>{"large.cit"});
    }
#endif
}

TEST_F(ConvertTest, UsageErrorsExitTwo)
{
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    // The files are bare names that this test never creates, so each error has to come from the
    // arguments alone, before any input is opened. 257 is the first threshold out of range, and
    // --to and --out-dir are each tried without the other.
    const Case cases[] = {
        {{"convert", "a.cit", "b.jpg"}, "irast: cannot tell the output format from 'b.jpg'"},
        {{"convert", "a.cit", "noextension"}, "irast: cannot tell the output format from 'noextension'"},
        {{"convert", "a.cit"}, "irast: convert needs an INPUT and an OUTPUT"},
        {{"convert", "a.cit", "b.png", "c.png"}, "irast: convert needs an INPUT and an OUTPUT"},
        {{"convert", "--format", "g4", "a.cit", "b.png"}, "irast: --format applies only to Intergraph outputs"},
        {{"convert", "--format", "g3", "a.cit", "b.cit"}, "irast: --format takes rle (9), g4 (24), tg4 (65) or a data type 2, 3, 4, 5, 6, 27, 28 or 29, not 'g3'"},
        {{"convert", "--threshold", "257", "a.png", "b.cit"}, "irast: --threshold takes a whole number from 0 to 256"},
        {{"convert", "--threshold=dark", "a.png", "b.cit"}, "irast: --threshold takes a whole number from 0 to 256"},
        {{"convert", "--threshold"}, "irast: option --threshold needs a value"},
        {{"convert", "--to", "png", "a.cit"}, "irast: converting many files needs both --to EXT and --out-dir DIR"},
        {{"convert", "--out-dir", "x", "a.cit"}, "irast: converting many files needs both --to EXT and --out-dir DIR"},
        {{"convert", "--to", "gif", "--out-dir", "x", "a.cit"}, "irast: --to takes rle, cit, tg4, cot, rgb, pbm, pgm, ppm, pnm, png, tif, tiff or pdf"},
        {{"convert", "--to", "png", "--out-dir", "x"}, "irast: convert needs at least one input file"},
        {{"convert", "-j", "0", "--to", "png", "--out-dir", "x", "a.cit"}, "irast: -j takes a number of conversions"},
        {{"convert", "--jobs=many", "--to", "png", "--out-dir", "x", "a.cit"}, "irast: --jobs takes a number"},
        {{"convert", "--colour", "a.cit", "b.png"}, "irast: unknown option '--colour' for convert"},
    };
    for (const Case& c : cases) {
        std::string joined;
        for (const std::string& a : c.args)
            joined += a + " ";
        SCOPED_TRACE(joined);
        RunResult r = RunIrast(c.args);
        EXPECT_EQ(r.exitCode, 2);
        // Only the start of the message is compared, so text that follows it, such as a hint about
        // usage, may change without touching this table.
        EXPECT_EQ(r.err.find(c.err), 0u) << r.err;
    }
}

}  // namespace
