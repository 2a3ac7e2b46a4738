// Round trips: a picture of each kind (bi-level, 8-bit grey, palette, RGB,
// 16-bit grey, 32-bit integer, float, double), written by the tests' own
// Intergraph writer (tests/codec/raster_fixtures.h), converted by irast into
// one format that holds the kind, from there into another, and back into an
// uncompressed Intergraph file (a PBM for bi-level): every sample, and a
// palette's colours, must be the fixture's own bytes. Every Intergraph output
// on the way is also checked by irast info --check and, where the plugin is
// built, read by GDAL sample by sample.
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/codec/raster_fixtures.h"
#include "tests/support/cli_run.h"
#include "tests/support/files.h"

namespace {

using clitest::RunIrast;
using clitest::RunResult;
using fixtures::Bytes;
using fixtures::Spec;

constexpr size_t HEADER_BYTES = 1024;

// A format the picture goes through: its extension and the options that
// choose its data type.
struct Format {
    std::string extension;
    std::vector<std::string> options;
    std::string Name() const
    {
        std::string name = extension;
        for (const std::string& o : options)
            name += " " + o;
        return name;
    }
};

struct Kind {
    const char* name;
    uint16_t dataType;  // of the fixture
    bool colourTable;
    std::vector<Format> formats;  // every format that holds the kind
};

bool IsIntergraph(const std::string& extension)
{
    return extension == "cot" || extension == "rgb" || extension == "rle" || extension == "cit" ||
           extension == "tg4";
}

uint16_t DataTypeOf(const Bytes& file)
{
    return file.size() >= 6 ? uint16_t(file[4] | file[5] << 8) : 0;
}

// Where GDAL's Intergraph plugin of this build lies; empty when not built.
std::string PluginFolder()
{
    return clitest::GdalPluginFolder();
}

// Every band's samples as GDAL reads the file through the plugin, written
// raw (little-endian, as the data type's) to `dump`.
bool DumpWithGdal(const std::string& path, const std::string& dump, std::string* error)
{
    const std::string script = path + ".py";
    std::ofstream(script) << "import sys\n"
                             "from osgeo import gdal\n"
                             "import numpy\n"
                             "gdal.UseExceptions()\n"
                             "d = gdal.Open(sys.argv[1])\n"
                             "a = numpy.stack([d.GetRasterBand(k + 1).ReadAsArray() for k in range(d.RasterCount)],"
                             " axis=-1)\n"
                             "open(sys.argv[2], 'wb').write(a.astype(a.dtype.newbyteorder('<')).tobytes())\n";
    const std::string command = clitest::WithGdalPlugin() + "/usr/bin/python3 '" + script + "' '" +
                                path + "' '" + dump + "' > '" + dump + ".said' 2>&1";
    if (std::system(command.c_str()) == 0)
        return true;
    std::ifstream said(dump + ".said");
    *error = command + ": " + std::string(std::istreambuf_iterator<char>(said), {});
    return false;
}

class RoundTripTest : public ::testing::Test {
protected:
    ScratchDir dir;

    // Converts `from` to `to` in `format`; false (with the failure noted) when irast refuses.
    bool Convert(const std::string& from, const std::string& to, const Format& format)
    {
        std::vector<std::string> args = {"convert"};
        args.insert(args.end(), format.options.begin(), format.options.end());
        args.push_back(from);
        args.push_back(to);
        RunResult r = RunIrast(args);
        EXPECT_EQ(r.exitCode, 0) << from << " to " << format.Name() << ": " << r.err;
        return r.exitCode == 0;
    }

    // An Intergraph output checked by irast and, where it can, by GDAL: its
    // samples (uncompressed data areas only, which are the samples as they
    // are) equal `samples`.
    // A bi-level one (empty `samples`) is read whole by GDAL, a byte a pixel.
    void CheckIntergraph(const std::string& path, const Bytes& samples, size_t pixels)
    {
        RunResult check = RunIrast({"info", "--check", path});
        EXPECT_EQ(check.exitCode, 0) << check.out << check.err;
        EXPECT_NE(check.out.find("check:       ok"), std::string::npos) << check.out;
        if (PluginFolder().empty())
            return;
        std::string error;
        ASSERT_TRUE(DumpWithGdal(path, path + ".gdal", &error)) << error;
        const Bytes read = ReadWholeFile(path + ".gdal");
        if (samples.empty())
            EXPECT_EQ(read.size(), pixels) << path << " by GDAL";
        else
            EXPECT_TRUE(read == samples) << path << " by GDAL: its samples differ";
    }
};

const std::vector<Kind>& Kinds()
{
    static const std::vector<Kind> kinds = {
        {"bi-level", 9, false, {{"rle", {}}, {"cit", {}}, {"tg4", {}}, {"pbm", {}}, {"png", {}}, {"tif", {}}}},
        {"8-bit grey", 2, false,
         {{"cot", {}}, {"cot", {"--format", "29"}}, {"png", {}}, {"pgm", {}}, {"tif", {}}}},
        {"palette", 2, true, {{"cot", {}}, {"cot", {"--format", "29"}}, {"png", {}}, {"tif", {}}}},
        {"RGB", 28, false, {{"rgb", {}}, {"rgb", {"--format", "27"}}, {"png", {}}, {"ppm", {}}, {"tif", {}}}},
        {"16-bit grey", 3, false, {{"cot", {}}, {"png", {}}, {"pgm", {}}, {"tif", {}}}},
        {"32-bit integer", 4, false, {{"cot", {}}, {"tif", {}}}},
        {"float", 5, false, {{"cot", {}}, {"tif", {}}}},
        {"double", 6, false, {{"cot", {}}, {"tif", {}}}},
    };
    return kinds;
}

// Each kind from the fixture into format X, from X into Y, back into the
// fixture's own format: the same samples (and colour table), for every
// ordered pair of formats that hold it, X and Y the same one included.
class PairsTest : public RoundTripTest, public ::testing::WithParamInterface<size_t> {};

TEST_P(PairsTest, EveryPairOfFormatsThatHoldTheKindKeepsEverySample)
{
    {
        const Kind& kind = Kinds()[GetParam()];
        Spec s;
        s.dataType = kind.dataType;
        s.width = 45;
        s.height = 33;
        s.colourTable = kind.colourTable;
        s.deviceResolution = -200;
        const Bytes fixture = fixtures::File(s);
        const std::string source = dir.File("source.cot");
        WriteWholeFile(source, fixture);
        const bool bilevel = fixtures::Bilevel(kind.dataType);
        // The picture as irast gives it back: a PBM for bi-level (made from
        // the fixture directly, whose Group 4 decoding other tests check),
        // else the fixture's own uncompressed data type.
        const Format back = bilevel ? Format{"pbm", {}}
                                    : Format{kind.dataType == 28 ? "rgb" : "cot", {}};
        Bytes expected;
        if (bilevel) {
            ASSERT_TRUE(Convert(source, dir.File("expected.pbm"), back));
            expected = ReadWholeFile(dir.File("expected.pbm"));
        } else {
            expected.assign(fixture.begin() + HEADER_BYTES, fixture.end());
        }
        // The samples alone (a palette's indices), as GDAL gives them: the
        // fixture's uncompressed data area, its last bytes.
        const size_t pixels = size_t(s.width) * s.height;
        const size_t dataBytes = pixels * fixtures::BandsOf(s.dataType) * fixtures::SampleBytesOf(s.dataType);
        const Bytes samples = bilevel ? Bytes{} : Bytes(fixture.end() - long(dataBytes), fixture.end());
        for (const Format& x : kind.formats) {
            for (const Format& y : kind.formats) {
                SCOPED_TRACE(std::string(kind.name) + ": " + x.Name() + " then " + y.Name());
                const std::string first = dir.File("first." + x.extension);
                const std::string second = dir.File("second." + y.extension);
                const std::string last = dir.File("last." + back.extension);
                if (!Convert(source, first, x) || !Convert(first, second, y) || !Convert(second, last, back))
                    continue;
                const Bytes result = ReadWholeFile(last);
                if (bilevel) {
                    EXPECT_EQ(result, expected);
                } else {
                    EXPECT_EQ(DataTypeOf(result), kind.dataType);
                    // Colour table and samples: everything past the header's first two blocks.
                    ASSERT_GE(result.size(), HEADER_BYTES);
                    EXPECT_TRUE(Bytes(result.begin() + HEADER_BYTES, result.end()) == expected)
                        << "the samples or colours differ";
                }
            }
        }
        // Each Intergraph format once, as irast writes it from the fixture.
        for (const Format& x : kind.formats) {
            if (!IsIntergraph(x.extension))
                continue;
            SCOPED_TRACE(std::string(kind.name) + ": " + x.Name());
            const std::string written = dir.File("written." + x.extension);
            if (Convert(source, written, x))
                CheckIntergraph(written, samples, pixels);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, PairsTest, ::testing::Range(size_t(0), Kinds().size()),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                             std::string name = Kinds()[info.param].name;
                             for (char& c : name)
                                 if (!isalnum(static_cast<unsigned char>(c)))
                                     c = '_';
                             return name;
                         });

// The data type each Intergraph output is written in: by its name and the
// picture's kind, or as --format says; what a data type cannot hold is
// refused by name, exit 1, nothing written.
TEST_F(RoundTripTest, IntergraphOutputsTakeTheDataTypeTheirNameOrFormatGives)
{
    struct Case {
        uint16_t source;
        const char* output;
        std::vector<std::string> options;
        uint16_t dataType;   // written, or 0: refused
        std::string reason;  // the refusal after "irast: FILE: "
    };
    const Case cases[] = {
        {2, "a.cot", {}, 2, ""},
        {2, "a.cot", {"--format", "29"}, 29, ""},
        {2, "a.rgb", {"--format", "2"}, 2, ""},
        {3, "a.cot", {}, 3, ""},
        {3, "a.cot", {"--scale", "0:65535"}, 2, ""},
        {4, "a.cot", {}, 4, ""},
        {5, "a.cot", {}, 5, ""},
        {6, "a.cot", {}, 6, ""},
        {28, "a.rgb", {}, 28, ""},
        {28, "a.cot", {"--format", "27"}, 27, ""},
        {9, "a.tg4", {}, 65, ""},
        {9, "a.cot", {"--format", "tg4"}, 65, ""},
        {9, "a.tg4", {"--format", "24"}, 24, ""},
        {9, "a.tg4", {"--format", "9"}, 9, ""},
        {28, "a.cot", {}, 0,
         "an Intergraph .cot output holds grey, palette or deep pictures, and the picture is RGB (write .rgb, or "
         "--format 27 or 28)"},
        {2, "a.rgb", {}, 0,
         "Intergraph data type 28 holds RGB pictures, and the picture is 8-bit grey (write .cot, or --format 2, 3, "
         "4, 5, 6 or 29)"},
        {9, "a.cot", {}, 0,
         "an Intergraph .cot output holds grey, palette or deep pictures, and the picture is bi-level (write .rle, "
         ".cit or .tg4)"},
        {5, "a.cot", {"--format", "3"}, 0,
         "Intergraph data type 3 holds 16-bit samples, and the picture is 32-bit float (write .cot, or --format 2, "
         "3, 4, 5, 6 or 29)"},
        {4, "a.cot", {"--format", "2"}, 0,
         "Intergraph data type 2 output would narrow the picture's 32-bit unsigned samples: --scale MIN:MAX maps "
         "[MIN, MAX] onto 0 to 255"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.source) + " to " + c.output + (c.options.empty() ? "" : " " + c.options[0] +
                                                                                                   " " + c.options[1]));
        Spec s;
        s.dataType = c.source;
        const std::string in = dir.File("in.cot");
        WriteWholeFile(in, fixtures::File(s));
        std::vector<std::string> args = {"convert"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.insert(args.end(), {in, dir.File(c.output)});
        RunResult r = RunIrast(args);
        if (c.dataType == 0) {
            EXPECT_EQ(r.exitCode, 1);
            EXPECT_EQ(r.err, "irast: " + in + ": " + c.reason + "\n");
            EXPECT_FALSE(FileExists(dir.File(c.output)));
            continue;
        }
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const Bytes written = ReadWholeFile(dir.File(c.output));
        EXPECT_EQ(DataTypeOf(written), c.dataType);
        RunResult check = RunIrast({"info", "--check", dir.File(c.output)});
        EXPECT_NE(check.out.find("check:       ok"), std::string::npos) << check.out << check.err;
        std::remove(dir.File(c.output).c_str());
    }
}

// Deep samples keep their range in the header's minimum and maximum (at
// 0x1EC and 0x1F4, values of the data type), where a reader learns that
// 16- and 32-bit samples are signed: a signed picture read back is signed.
TEST_F(RoundTripTest, DeepOutputsStateTheirRangeAndSignedness)
{
    // A 4 x 1 PGM of 16-bit samples, written to type 3: its range is its
    // smallest and largest sample.
    const std::string pgm = dir.File("deep.pgm");
    const std::string text = "P5\n4 1\n65535\n";
    Bytes bytes(text.begin(), text.end());
    for (uint16_t v : {uint16_t(300), uint16_t(7), uint16_t(65000), uint16_t(4000)})
        bytes.insert(bytes.end(), {uint8_t(v >> 8), uint8_t(v)});
    WriteWholeFile(pgm, bytes);
    ASSERT_EQ(RunIrast({"convert", pgm, dir.File("deep.cot")}).exitCode, 0);
    const Bytes file = ReadWholeFile(dir.File("deep.cot"));
    ASSERT_GE(file.size(), HEADER_BYTES + 8);
    EXPECT_EQ(DataTypeOf(file), 3);
    EXPECT_EQ(file[0x1EC] | file[0x1ED] << 8, 7);
    EXPECT_EQ(file[0x1F4] | file[0x1F5] << 8, 65000);
    RunResult info = RunIrast({"info", "--json", dir.File("deep.cot")});
    EXPECT_NE(info.out.find("\"sample_type\": \"unsigned\""), std::string::npos) << info.out;

    // The same file with a negative minimum is signed; irast writes it again
    // with the same samples and its own range, still negative.
    Bytes signedFile = file;
    signedFile[0x1EC] = 0x00;
    signedFile[0x1ED] = 0x80;  // -32768
    WriteWholeFile(dir.File("signed.cot"), signedFile);
    ASSERT_EQ(RunIrast({"convert", dir.File("signed.cot"), dir.File("again.cot")}).exitCode, 0);
    const Bytes again = ReadWholeFile(dir.File("again.cot"));
    ASSERT_EQ(again.size(), file.size());
    EXPECT_EQ(Bytes(again.begin() + HEADER_BYTES, again.end()), Bytes(file.begin() + HEADER_BYTES, file.end()));
    // 65000 as a signed 16-bit sample is -536, the smallest; 4000 the largest.
    EXPECT_EQ(int16_t(again[0x1EC] | again[0x1ED] << 8), -536);
    EXPECT_EQ(int16_t(again[0x1F4] | again[0x1F5] << 8), 4000);
    info = RunIrast({"info", "--json", dir.File("again.cot")});
    EXPECT_NE(info.out.find("\"sample_type\": \"signed\""), std::string::npos) << info.out;
}

// The resolution and the matrix go into every Intergraph output as the
// reader finds them.
TEST_F(RoundTripTest, ResolutionAndMatrixAreKept)
{
    for (uint16_t type : {uint16_t(2), uint16_t(28), uint16_t(3), uint16_t(9)}) {
        SCOPED_TRACE(type);
        Spec s;
        s.dataType = type;
        s.deviceResolution = -400;
        const double matrix[16] = {60, 0, 0, 440690, 0, -60, 0, 3751290, 0, 0, 1, 0, 0, 0, 0, 1};
        std::copy(matrix, matrix + 16, s.matrix);
        WriteWholeFile(dir.File("placed.cot"), fixtures::File(s));
        const std::string out = dir.File(type == 28 ? "out.rgb" : type == 9 ? "out.tg4" : "out.cot");
        ASSERT_EQ(RunIrast({"convert", dir.File("placed.cot"), out}).exitCode, 0);
        RunResult info = RunIrast({"info", "--json", out});
        EXPECT_NE(info.out.find("\"resolution_dpi\": 400"), std::string::npos) << info.out;
        EXPECT_NE(info.out.find("\"matrix\": [60, 0, 0, 440690, 0, -60, 0, 3751290, 0, 0, 1, 0, 0, 0, 0, 1]"),
                  std::string::npos)
            << info.out;
    }
}

}  // namespace
