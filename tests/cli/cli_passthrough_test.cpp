// Group 4 data handed on as it is coded: a data type 24 file to PDF or to a
// Group 4 TIFF keeps its data area's bytes (each byte's bits reversed, most
// significant first), a one-strip Group 4 TIFF to a data type 24 file keeps
// its strip's, the outputs decode by other programs to the input's pixels,
// and damaged data fails as it does to any other output. A colour table that
// makes the stored 0 black passes too, the output marked inverted.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/cli_run.h"
#include "tests/support/files.h"
#include "tests/support/pdf_tools.h"
#include "tests/support/raster_header_builder.h"

using clitest::Picture;
using clitest::RunIrast;
using clitest::RunResult;

namespace {

// The data area of an Intergraph file: after its header, whose length the
// words-to-follow field gives.
std::vector<uint8_t> DataArea(const std::vector<uint8_t>& file)
{
    size_t header = (size_t(file[2]) | size_t(file[3]) << 8) * 2 + 4;
    return std::vector<uint8_t>(file.begin() + std::ptrdiff_t(header), file.end());
}

std::vector<uint8_t> BitsReversed(std::vector<uint8_t> bytes)
{
    for (uint8_t& byte : bytes) {
        uint8_t reversed = 0;
        for (int bit = 0; bit < 8; ++bit)
            if (byte & (1 << bit))
                reversed |= uint8_t(0x80 >> bit);
        byte = reversed;
    }
    return bytes;
}

// The data of every CCITT image stream of a PDF, in order, by its bytes:
// from "stream" after the image's dictionary to its /Length (a direct number
// or the object it names).
std::vector<std::vector<uint8_t>> CcittStreams(const std::string& pdf)
{
    std::vector<uint8_t> bytes = ReadWholeFile(pdf);
    std::string text(bytes.begin(), bytes.end());
    std::vector<std::vector<uint8_t>> streams;
    for (size_t at = text.find("/CCITTFaxDecode"); at != std::string::npos;
         at = text.find("/CCITTFaxDecode", at + 1)) {
        size_t length = text.find("/Length ", at) + 8;
        size_t start = text.find("stream\n", at) + 7;
        uint64_t size = std::stoull(text.substr(length));
        std::string after = text.substr(length, text.find_first_of(">/", length) - length);
        if (after.find(" R") != std::string::npos) {
            size_t object = text.find("\n" + std::to_string(size) + " 0 obj\n");
            size = std::stoull(text.substr(text.find("obj\n", object) + 4));
        }
        streams.emplace_back(bytes.begin() + std::ptrdiff_t(start), bytes.begin() + std::ptrdiff_t(start + size));
    }
    return streams;
}

// The one strip of the first page of a TIFF as stored; false when it has
// another number of strips or a fill order other than the default.
bool OnlyStrip(const std::string& path, std::vector<uint8_t>* strip, std::string* error)
{
    TIFF* tiff = TIFFOpen(path.c_str(), "r");
    if (!tiff) {
        *error = "libtiff cannot open it";
        return false;
    }
    uint16_t fillOrder = FILLORDER_MSB2LSB;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_FILLORDER, &fillOrder);
    bool ok = TIFFNumberOfStrips(tiff) == 1 && fillOrder == FILLORDER_MSB2LSB;
    if (!ok)
        *error = std::to_string(TIFFNumberOfStrips(tiff)) + " strips, fill order " + std::to_string(fillOrder);
    if (ok) {
        strip->assign(size_t(TIFFRawStripSize(tiff, 0)), 0);
        ok = TIFFReadRawStrip(tiff, 0, strip->data(), tmsize_t(strip->size())) == tmsize_t(strip->size());
        if (!ok)
            *error = "the strip cannot be read";
    }
    TIFFClose(tiff);
    return ok;
}

// A TIFF of one page whose one strip is `strip` as it is, Group 4 in
// `fillOrder`, with `photometric`.
void WriteRawStripTiff(const std::string& path, int32_t width, int32_t height, const std::vector<uint8_t>& strip,
                       uint16_t fillOrder, uint16_t photometric)
{
    TIFF* tiff = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(tiff, nullptr);
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, uint32_t(width));
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, uint32_t(height));
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, photometric);
    TIFFSetField(tiff, TIFFTAG_FILLORDER, fillOrder);
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, uint32_t(height));
    ASSERT_EQ(TIFFWriteRawStrip(tiff, 0, const_cast<uint8_t*>(strip.data()), tmsize_t(strip.size())),
              tmsize_t(strip.size()));
    TIFFClose(tiff);
}

Picture Inverted(Picture picture)
{
    for (uint8_t& pixel : picture.pixels)
        pixel ^= 1;
    return picture;
}

class PassThroughTest : public ::testing::Test {
protected:
    ScratchDir dir;
};

struct Case {
    const char* name;
    Picture picture;
    size_t padding;  // zero bytes after the end of block, which no coder of the rows would write
};

std::vector<Case> Pictures()
{
    return {{"pattern", clitest::PatternPicture(77, 41), 0},
            {"noise", clitest::Noise(1000, 37, 5), 3},
            {"wide", clitest::Noise(3001, 16, 9), 1},
            {"one", clitest::PictureFromRows({"#"}), 2}};
}

std::vector<uint8_t> InputFile(const Case& c, int16_t deviceResolution)
{
    std::vector<uint8_t> file = clitest::Group4File(c.picture, deviceResolution);
    file.resize(file.size() + c.padding, 0);
    return file;
}

TEST_F(PassThroughTest, APdfPageIsTheDataAreaBitReversedAndShowsThePicture)
{
    for (const Case& c : Pictures()) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> file = InputFile(c, -300);
        WriteWholeFile(dir.File("in.cit"), file);
        for (const char* profile : {"--pdf-profile=plain", "--pdf-profile=pdfa-2b"}) {
            // A PDF/A page is at least 3 points (12.5 pixels at 300 dpi) a side.
            if (c.picture.width < 13 && std::string(profile) == "--pdf-profile=pdfa-2b")
                continue;
            RunResult r = RunIrast({"convert", profile, dir.File("in.cit"), dir.File("out.pdf")});
            ASSERT_EQ(r.exitCode, 0) << r.err;
            std::vector<std::vector<uint8_t>> streams = CcittStreams(dir.File("out.pdf"));
            ASSERT_EQ(streams.size(), 1u);
            EXPECT_EQ(streams[0], BitsReversed(DataArea(file)));
            EXPECT_EQ(clitest::PdfStructureProblems(dir.File("out.pdf")), "");
            Picture shown;
            std::string error;
            ASSERT_TRUE(clitest::RenderPdfPage(dir.File("out.pdf"), 1, c.picture.width, c.picture.height, 4, false,
                                               &shown, &error))
                << error;
            EXPECT_EQ(clitest::PictureDifference(c.picture, shown), "");
        }
    }
}

TEST_F(PassThroughTest, JoinedPagesAreEachInputsDataArea)
{
    std::vector<Case> cases = Pictures();
    std::vector<std::string> args = {"convert", "--pdf-profile=plain", "--output", dir.File("all.pdf")};
    for (size_t i = 0; i < cases.size(); ++i) {
        WriteWholeFile(dir.File("in" + std::to_string(i) + ".cit"), InputFile(cases[i], 0));
        args.push_back(dir.File("in" + std::to_string(i) + ".cit"));
    }
    RunResult r = RunIrast(args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::vector<std::vector<uint8_t>> streams = CcittStreams(dir.File("all.pdf"));
    ASSERT_EQ(streams.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(streams[i], BitsReversed(DataArea(ReadWholeFile(dir.File("in" + std::to_string(i) + ".cit")))))
            << cases[i].name;
}

TEST_F(PassThroughTest, ATiffIsOneStripOfTheDataAreaBitReversedThatOtherReadersDecode)
{
    for (const Case& c : Pictures()) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> file = InputFile(c, -200);
        WriteWholeFile(dir.File("in.cit"), file);
        RunResult r = RunIrast({"convert", dir.File("in.cit"), dir.File("out.tif")});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        std::vector<uint8_t> strip;
        std::string error;
        ASSERT_TRUE(OnlyStrip(dir.File("out.tif"), &strip, &error)) << error;
        EXPECT_EQ(strip, BitsReversed(DataArea(file)));
        Picture read;
        uint32_t strips = 0;
        ASSERT_TRUE(clitest::ReadBilevelTiff(dir.File("out.tif"), &read, &strips, &error)) << error;
        EXPECT_EQ(clitest::PictureDifference(c.picture, read), "");
        clitest::TiffFacts facts;
        ASSERT_TRUE(clitest::ReadTiffFacts(dir.File("out.tif"), &facts));
        EXPECT_EQ(facts.xResolution, 200.0f);
        // netpbm's reader, another decoder than libtiff's scanline reader.
        RunResult pnm = clitest::RunTool("sh", {"-c", "tifftopnm '" + dir.File("out.tif") + "' > '" +
                                                          dir.File("netpbm.pbm") + "'"});
        ASSERT_EQ(pnm.exitCode, 0) << pnm.err;
        EXPECT_TRUE(clitest::PbmHolds(dir.File("netpbm.pbm"), c.picture));
    }
}

// A data area with zero bytes over its middle, or something other than zero
// bytes after its end of block: to PDF and TIFF it fails just as to PBM
// (where nothing is passed on), and leaves no output.
TEST_F(PassThroughTest, DamagedDataFailsAsToAnyOtherOutputAndIsNotPassedOn)
{
    Picture picture = clitest::Noise(640, 64, 3);
    std::vector<uint8_t> good = clitest::Group4File(picture);
    std::vector<uint8_t> zeroed = good;
    size_t header = good.size() - DataArea(good).size();
    for (size_t k = 0; k < 16; ++k)
        zeroed[header + (good.size() - header) / 2 + k] = 0;
    std::vector<uint8_t> trailing = good;
    trailing.push_back(0x5A);
    for (const auto& [name, bytes] : {std::pair{"zeroed", zeroed}, std::pair{"trailing", trailing}}) {
        SCOPED_TRACE(name);
        WriteWholeFile(dir.File("bad.cit"), bytes);
        RunResult pbm = RunIrast({"convert", dir.File("bad.cit"), dir.File("bad.pbm")});
        ASSERT_NE(pbm.exitCode, 0);
        ASSERT_NE(pbm.err.find("fails at row"), std::string::npos) << pbm.err;
        for (const char* output : {"bad.pdf", "bad.tif"}) {
            RunResult r = RunIrast({"convert", dir.File("bad.cit"), dir.File(output)});
            EXPECT_EQ(r.exitCode, pbm.exitCode) << output;
            EXPECT_EQ(r.err, pbm.err) << output;
            EXPECT_FALSE(FileExists(dir.File(output))) << output;
        }
    }
}

}  // namespace

namespace {

// A one-strip Group 4 TIFF, in either fill order, to a data type 24 file: its
// data area is the strip (padding after the end of block kept), least
// significant bit first. Where the strip's rows are not the picture as it is
// (min-is-black, a threshold that turns black or white) or the strip is no
// complete stream (no end of block), the rows are decoded and coded again and
// still make the picture.
TEST_F(PassThroughTest, AOneStripGroup4TiffBecomesADataAreaOfItsStrip)
{
    for (const Case& c : Pictures()) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> file = InputFile(c, 0);
        std::vector<uint8_t> lsb = DataArea(file);
        std::vector<uint8_t> plain = DataArea(clitest::Group4File(c.picture));  // as a coder writes it
        for (uint16_t fillOrder : {FILLORDER_MSB2LSB, FILLORDER_LSB2MSB}) {
            bool msb = fillOrder == FILLORDER_MSB2LSB;
            WriteRawStripTiff(dir.File("in.tif"), c.picture.width, c.picture.height, msb ? BitsReversed(lsb) : lsb,
                              fillOrder, PHOTOMETRIC_MINISWHITE);
            RunResult r = RunIrast({"convert", dir.File("in.tif"), dir.File("out.cit")});
            ASSERT_EQ(r.exitCode, 0) << r.err;
            EXPECT_EQ(DataArea(ReadWholeFile(dir.File("out.cit"))), lsb) << fillOrder;
            EXPECT_TRUE(clitest::LoadsAs(dir.File("out.cit"), c.picture, dir.path));
        }
        // Not passed on: a coder's data, without the padding.
        struct Other {
            const char* name;
            uint16_t photometric;
            std::vector<std::string> options;
            Picture shows;
        };
        std::vector<Other> others = {{"min-is-black", PHOTOMETRIC_MINISBLACK, {}, Inverted(c.picture)},
                                     {"threshold 0", PHOTOMETRIC_MINISWHITE, {"--threshold", "0"}, Picture{}}};
        others[1].shows = c.picture;
        std::fill(others[1].shows.pixels.begin(), others[1].shows.pixels.end(), 0);
        for (const Other& other : others) {
            SCOPED_TRACE(other.name);
            WriteRawStripTiff(dir.File("in.tif"), c.picture.width, c.picture.height, BitsReversed(lsb),
                              FILLORDER_MSB2LSB, other.photometric);
            std::vector<std::string> args = {"convert"};
            args.insert(args.end(), other.options.begin(), other.options.end());
            args.insert(args.end(), {dir.File("in.tif"), dir.File("out.cit")});
            RunResult r = RunIrast(args);
            ASSERT_EQ(r.exitCode, 0) << r.err;
            EXPECT_TRUE(clitest::LoadsAs(dir.File("out.cit"), other.shows, dir.path));
        }
        // Without its end of block (libtiff reads such strips): decoded by
        // libtiff and coded again, end of block and all.
        std::vector<uint8_t> cut = plain;
        cut.resize(cut.size() - 3);
        WriteRawStripTiff(dir.File("in.tif"), c.picture.width, c.picture.height, BitsReversed(cut),
                          FILLORDER_MSB2LSB, PHOTOMETRIC_MINISWHITE);
        RunResult r = RunIrast({"convert", dir.File("in.tif"), dir.File("out.cit")});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(DataArea(ReadWholeFile(dir.File("out.cit"))), plain);
    }
}

// A damaged strip is not passed on: the TIFF reader decodes it and fails as
// it does to any other output.
TEST_F(PassThroughTest, ADamagedStripFailsAsToAnyOtherOutput)
{
    Picture picture = clitest::Noise(640, 64, 3);
    std::vector<uint8_t> strip = BitsReversed(DataArea(clitest::Group4File(picture)));
    for (size_t k = 0; k < 16; ++k)
        strip[strip.size() / 2 + k] = 0;
    WriteRawStripTiff(dir.File("bad.tif"), picture.width, picture.height, strip, FILLORDER_MSB2LSB,
                      PHOTOMETRIC_MINISWHITE);
    RunResult pbm = RunIrast({"convert", dir.File("bad.tif"), dir.File("bad.pbm")});
    ASSERT_NE(pbm.exitCode, 0);
    RunResult r = RunIrast({"convert", dir.File("bad.tif"), dir.File("bad.cit")});
    EXPECT_EQ(r.exitCode, pbm.exitCode);
    EXPECT_EQ(r.err, pbm.err);
    EXPECT_FALSE(FileExists(dir.File("bad.cit")));
}

}  // namespace

namespace {

// A data type 24 file whose header has a colour table: the bundled sample's
// header (a table of 256, slot 0 black, slot 1 white) made data type 24, or a
// built one with a three-byte table of two slots; the data area codes
// `stored`, the values as stored.
std::vector<uint8_t> SampleHeaderGroup4File(const Picture& stored)
{
    std::vector<uint8_t> sample = ReadWholeFile(std::string(IRAST_SOURCE_DIR) + "/samples/drawing.cit");
    std::vector<uint8_t> data = DataArea(clitest::Group4File(stored));
    std::vector<uint8_t> file(sample.begin(), sample.end() - std::ptrdiff_t(DataArea(sample).size()));
    header_builder::PutLE(file, 0x04, 24, 2);
    file.insert(file.end(), data.begin(), data.end());
    return file;
}

std::vector<uint8_t> TabledGroup4File(const Picture& stored, header_builder::ColourEntryBytes zero,
                                      header_builder::ColourEntryBytes one)
{
    header_builder::RasterHeaderLayout h;
    h.wordsToFollow = 766;  // 1536 bytes: the table from byte 1024
    h.dataType = 24;
    h.width = uint32_t(stored.width);
    h.height = uint32_t(stored.height);
    h.colourTableType = 1;
    h.colourTableEntries = 2;
    h.colours = {zero, one};
    std::vector<uint8_t> file = header_builder::BuildRasterHeader(h);
    std::vector<uint8_t> data = DataArea(clitest::Group4File(stored));
    file.insert(file.end(), data.begin(), data.end());
    return file;
}

// Where the table's slots 0 and 1 are one black and one white, the data
// passes to PDF (BlackIs1 true where 0 is black) and TIFF (min-is-black
// then) as it is, and poppler and netpbm show the very pixels that the rows
// path gives; where both are one tone at the threshold, the rows path codes
// the one-tone picture again.
TEST_F(PassThroughTest, AColourTableOfOneBlackAndOneWhitePassesAndMarksWhichIsBlack)
{
    const std::string pbm = dir.File("sample.pbm");
    ASSERT_EQ(RunIrast({"convert", std::string(IRAST_SOURCE_DIR) + "/samples/drawing.cit", pbm}).exitCode, 0);
    Picture drawing;
    std::string error;
    ASSERT_TRUE(clitest::ReadRawPbm(pbm, &drawing, &error)) << error;
    const Picture noise = clitest::Noise(301, 29, 11);
    const header_builder::ColourEntryBytes black{0, 0, 0, 0}, white{1, 255, 255, 255}, grey{1, 200, 200, 200};
    struct Tabled {
        const char* name;
        std::vector<uint8_t> file;
        std::vector<std::string> options;
        bool passes;
        bool blackIs1;
        Picture shows;
    };
    Picture allWhite = noise;
    std::fill(allWhite.pixels.begin(), allWhite.pixels.end(), 0);
    const std::vector<Tabled> cases = {
        {"sample's table, slot 0 black", SampleHeaderGroup4File(Inverted(drawing)), {}, true, true, drawing},
        {"slot 0 black", TabledGroup4File(Inverted(noise), black, white), {}, true, true, noise},
        {"slot 1 black", TabledGroup4File(noise, white, black), {}, true, false, noise},
        {"grey and white at 128", TabledGroup4File(noise, grey, white), {}, false, false, allWhite},
        {"slot 0 black at threshold 0", TabledGroup4File(Inverted(noise), black, white), {"--threshold", "0"},
         false, false, allWhite},
    };
    for (const Tabled& c : cases) {
        SCOPED_TRACE(c.name);
        WriteWholeFile(dir.File("in.cit"), c.file);
        const std::vector<uint8_t> reversed = BitsReversed(DataArea(c.file));
        auto run = [&](const std::string& output) {
            std::vector<std::string> args = {"convert"};
            args.insert(args.end(), c.options.begin(), c.options.end());
            args.insert(args.end(), {dir.File("in.cit"), output});
            return RunIrast(args);
        };
        RunResult rows = run(dir.File("rows.pbm"));
        ASSERT_EQ(rows.exitCode, 0) << rows.err;
        ASSERT_TRUE(clitest::PbmHolds(dir.File("rows.pbm"), c.shows));

        RunResult pdf = run(dir.File("out.pdf"));
        ASSERT_EQ(pdf.exitCode, 0) << pdf.err;
        std::vector<std::vector<uint8_t>> streams = CcittStreams(dir.File("out.pdf"));
        ASSERT_EQ(streams.size(), 1u);
        EXPECT_EQ(streams[0] == reversed, c.passes);
        std::vector<uint8_t> bytes = ReadWholeFile(dir.File("out.pdf"));
        std::string text(bytes.begin(), bytes.end());
        EXPECT_NE(text.find(c.blackIs1 ? "/BlackIs1 true" : "/BlackIs1 false"), std::string::npos);
        EXPECT_EQ(clitest::PdfStructureProblems(dir.File("out.pdf")), "");
        Picture shown;
        ASSERT_TRUE(clitest::RenderPdfPage(dir.File("out.pdf"), 1, c.shows.width, c.shows.height, 4, false, &shown,
                                           &error))
            << error;
        EXPECT_EQ(clitest::PictureDifference(c.shows, shown), "");

        RunResult tif = run(dir.File("out.tif"));
        ASSERT_EQ(tif.exitCode, 0) << tif.err;
        clitest::TiffFacts facts;
        ASSERT_TRUE(clitest::ReadTiffFacts(dir.File("out.tif"), &facts));
        std::vector<uint8_t> strip;
        if (c.passes) {
            ASSERT_TRUE(OnlyStrip(dir.File("out.tif"), &strip, &error)) << error;
            EXPECT_EQ(strip, reversed);
        }
        TIFF* tiff = TIFFOpen(dir.File("out.tif").c_str(), "r");
        ASSERT_NE(tiff, nullptr);
        uint16_t photometric = 0;
        TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric);
        TIFFClose(tiff);
        EXPECT_EQ(photometric, c.blackIs1 ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_MINISWHITE);
        RunResult pnm = clitest::RunTool(
            "sh", {"-c", "tifftopnm '" + dir.File("out.tif") + "' > '" + dir.File("netpbm.pbm") + "'"});
        ASSERT_EQ(pnm.exitCode, 0) << pnm.err;
        EXPECT_TRUE(clitest::PbmHolds(dir.File("netpbm.pbm"), c.shows));
    }
}

}  // namespace
