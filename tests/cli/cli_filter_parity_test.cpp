// irast's own codec and the filter give the same results: the CLI tests'
// corpus, every input kind to every output format, converted once through the
// core and once through the filter (--filter), must give the same bytes, or
// the same failure in the same words; info must describe every file alike.
// Only the 32-bit x86 configuration, which builds the filter, has this test.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/cli_run.h"
#include "tests/support/files.h"

using clitest::Bytes;
using clitest::Noise;
using clitest::Picture;
using clitest::RunIrast;
using clitest::RunResult;

namespace {

Picture Empty(int32_t width, int32_t height)
{
    Picture picture;
    picture.width = width;
    picture.height = height;
    picture.pixels.assign(size_t(width) * size_t(height), 0);
    return picture;
}

// Every kind of input the CLI tests use, good and bad, written into `dir`;
// returns their names.
std::vector<std::string> WriteCorpus(const ScratchDir& dir)
{
    Picture pattern = clitest::PatternPicture(37, 13);
    Picture noise = Noise(300, 200, 12345);
    std::vector<std::pair<std::string, std::vector<uint8_t>>> files = {
        {"rle.cit", clitest::RunLengthFile(pattern)},
        {"rle-made-elsewhere.cit", clitest::RunLengthFile(pattern, {21, true, -300, 0})},
        {"rle-narrow.cit", clitest::RunLengthFile(clitest::PatternPicture(1, 7), {2, true, 0, 4})},
        {"rle-micrometres.cit", clitest::RunLengthFile(clitest::PatternPicture(8, 6), {2, false, 254, 1})},
        {"rle-wide.cit", clitest::RunLengthFile(clitest::PatternPicture(300, 18), {3, true, -400, 2})},
        {"rle-noise.rle", clitest::RunLengthFile(noise)},
        {"rle-w0.cit", clitest::RunLengthFile(Empty(0, 3))},
        {"rle-h0.cit", clitest::RunLengthFile(Empty(10, 0))},
        {"g4.tg4", clitest::Group4File(pattern)},
        {"g4-600.cit", clitest::Group4File(pattern, -600)},
        {"g4-noise.tg4", clitest::Group4File(noise)},
        {"plain.pbm", clitest::PlainPbm(pattern)},
        {"raw.pbm", clitest::RawPbm(noise)},
        {"plain.txt", Bytes(std::string(700, 'q'))},
        {"short.cit", std::vector<uint8_t>(535, 0)},
        {"digits.pbm", Bytes("P1\n2 2\n0 1\n2 0\n")},
    };
    std::vector<uint8_t> rle = clitest::RunLengthFile(pattern);
    files.push_back({"truncated.cit", std::vector<uint8_t>(rle.begin(), rle.end() - 9)});
    std::vector<uint8_t> overlong = rle;
    overlong[1024] = 38;  // first run longer than the row
    overlong[1025] = 0;
    files.push_back({"overlong.cit", overlong});
    std::vector<uint8_t> badVersion = rle;
    badVersion[511] = 4;
    files.push_back({"version.cit", badVersion});
    std::vector<uint8_t> g4 = clitest::Group4File(noise);
    files.push_back({"g4-cut.tg4", std::vector<uint8_t>(g4.begin(), g4.begin() + 1024 + (g4.size() - 1024) / 2)});
    std::vector<uint8_t> garbage(g4.begin(), g4.begin() + 1024);
    garbage.insert(garbage.end(), 40, 0x00);
    files.push_back({"g4-garbage.tg4", garbage});
    files.push_back({"g4-nodata.tg4", std::vector<uint8_t>(g4.begin(), g4.begin() + 1024)});
    std::vector<uint8_t> huge = clitest::RunLengthFile(Empty(10, 0));
    for (int i = 0; i < 4; ++i)
        huge[184 + i] = uint8_t(0x80000000u >> (8 * i));
    huge[188] = 3;
    files.push_back({"huge.cit", huge});
    std::vector<uint8_t> tiled = rle;
    tiled[4] = 65;  // an Intergraph data type irast does not read
    files.push_back({"tiled.tg4", tiled});

    std::vector<std::string> names;
    for (const auto& [name, bytes] : files) {
        WriteWholeFile(dir.File(name), bytes);
        names.push_back(name);
    }
    clitest::WriteBilevelPng(dir.File("bilevel.png"), pattern, 200);
    clitest::WriteBilevelTiff(dir.File("bilevel.tif"), noise, 400);
    clitest::WriteBilevelTiffPages(dir.File("black-lzw.tif"), {pattern, noise}, 1, 5);
    std::vector<uint8_t> greys;
    for (uint8_t pixel : pattern.pixels)
        greys.push_back(pixel ? 30 : 220);
    clitest::WritePng(dir.File("grey16.png"), pattern.width, pattern.height, 1, 16, greys);
    clitest::WritePng(dir.File("interlaced.png"), pattern.width, pattern.height, 1, 8, greys, true);
    clitest::WriteTiledTiff8(dir.File("tiled.tif"), pattern.width, pattern.height, 1, greys);
    clitest::WriteTiff8(dir.File("grey-lzw.tif"), pattern.width, pattern.height, 1, greys, true);
    for (const char* name : {"bilevel.png", "bilevel.tif", "black-lzw.tif", "grey16.png", "interlaced.png", "tiled.tif",
                             "grey-lzw.tif"})
        names.push_back(name);
    return names;
}

// The device resolution field of an Intergraph header: irast's own codec
// writes the picture's resolution there, the filter's save always 0, as its
// host contract fixes.
constexpr size_t RESOLUTION_OFFSET = 192;

bool IsIntergraphFile(const std::vector<uint8_t>& bytes)
{
    return bytes.size() >= 1024 && bytes[0] == 0x08 && bytes[1] == 0x09;
}

std::string Replace(std::string text, const std::string& from, const std::string& to)
{
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

class FilterParityTest : public ::testing::Test {
protected:
    ScratchDir dir;
    const std::vector<std::string> filter = {"--filter", IRAST_FILTER_PATH};

    RunResult Through(bool useFilter, std::vector<std::string> args)
    {
        if (useFilter)
            args.insert(args.begin(), filter.begin(), filter.end());
        // A PDF is dated: one moment for both ways, so that their bytes can agree.
        return RunIrast(args, {"IRAST_FILTER=", "SOURCE_DATE_EPOCH=1700000000"});
    }
};

TEST_F(FilterParityTest, EveryInputToEveryOutputGivesTheSameBytes)
{
    std::vector<std::string> inputs = WriteCorpus(dir);
    ScratchDir core, filtered;
    struct Output {
        std::string name;
        std::vector<std::string> options;
    };
    const Output outputs[] = {
        {"out.cit", {}}, {"out.rle", {}}, {"out.tg4", {}}, {"out.pbm", {}}, {"out.png", {}}, {"out.tif", {}},
        {"out.pdf", {}}, {"set.pdf", {"--dpi", "150"}},
        {"g4.cit", {"--format", "g4"}}, {"rle.tg4", {"--format", "rle"}}, {"dark.cit", {"--threshold", "230"}},
    };
    int converted = 0;
    int resolutionsMasked = 0;
    for (const std::string& input : inputs) {
        for (const Output& output : outputs) {
            SCOPED_TRACE(input + " to " + output.name);
            std::vector<std::string> args = {"convert"};
            args.insert(args.end(), output.options.begin(), output.options.end());
            args.push_back(dir.File(input));
            std::vector<std::string> coreArgs = args, filterArgs = args;
            coreArgs.push_back(core.File(output.name));
            filterArgs.push_back(filtered.File(output.name));
            RunResult a = Through(false, coreArgs);
            RunResult b = Through(true, filterArgs);
            EXPECT_EQ(a.exitCode, b.exitCode) << a.err << b.err;
            EXPECT_EQ(a.out, b.out);
            EXPECT_EQ(Replace(a.err, core.path, "OUT"), Replace(b.err, filtered.path, "OUT"));
            // A multi-page input gives a file per page (NAME-p1, ...) or one
            // file of all: the same files both ways.
            std::vector<std::string> made = clitest::ListDirectory(core.path);
            EXPECT_EQ(made, clitest::ListDirectory(filtered.path));
            EXPECT_EQ(!made.empty(), a.exitCode == 0);
            for (const std::string& name : a.exitCode == 0 && b.exitCode == 0 ? made : std::vector<std::string>{}) {
                SCOPED_TRACE(name);
                std::vector<uint8_t> ours = ReadWholeFile(core.File(name));
                std::vector<uint8_t> theirs = ReadWholeFile(filtered.File(name));
                // The filter writes the bi-level data types (9, 24); tiled
                // files (65, .tg4) are the core's writer's either way.
                const bool tiled = theirs.size() > 4 && theirs[4] == 65;
                if (IsIntergraphFile(theirs) && !tiled) {
                    EXPECT_EQ(theirs[RESOLUTION_OFFSET], 0);
                    EXPECT_EQ(theirs[RESOLUTION_OFFSET + 1], 0);
                    if (ours.size() == theirs.size()) {
                        ours[RESOLUTION_OFFSET] = ours[RESOLUTION_OFFSET + 1] = 0;
                        ++resolutionsMasked;
                    }
                }
                EXPECT_EQ(ours, theirs);
                ++converted;
            }
            for (const std::string& name : made) {
                unlink(core.File(name).c_str());
                unlink(filtered.File(name).c_str());
            }
        }
    }
    // Most of the corpus converts: the comparison is of files, not of failures.
    EXPECT_GT(converted, 150);
    EXPECT_GT(resolutionsMasked, 100);
}

TEST_F(FilterParityTest, InfoDescribesEveryFileAlike)
{
    std::vector<std::string> inputs = WriteCorpus(dir);
    inputs.push_back("missing.cit");
    for (const std::string& input : inputs) {
        SCOPED_TRACE(input);
        for (bool json : {false, true}) {
            std::vector<std::string> args = {"info"};
            if (json)
                args.push_back("--json");
            args.push_back(dir.File(input));
            RunResult a = Through(false, args);
            RunResult b = Through(true, args);
            EXPECT_EQ(a.exitCode, b.exitCode);
            EXPECT_EQ(a.out, b.out);
            EXPECT_EQ(a.err, b.err);
        }
    }
}

}  // namespace
