// Helpers for the end-to-end tests of irast: running the built program as a
// user does, and making and reading the pictures those tests feed it, with
// code that is independent of irast's own readers and writers.
#pragma once

#include <gtest/gtest.h>
#include <poll.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/bilevel_image.h"

namespace clitest {

struct RunResult {
    int exitCode = -1;   // the program's exit status; -1 when it did not exit normally
    std::string out;     // standard output
    std::string err;     // standard error
};

// Runs `program` with `args`, the environment of this process plus `env`
// entries ("NAME=value"; "NAME=" alone removes NAME), and captures its output.
// With `terminalStderr` the program's standard error is a pseudo-terminal.
RunResult Run(const std::string& program, const std::vector<std::string>& args,
              const std::vector<std::string>& env = {}, bool terminalStderr = false);

// Runs `program` under a resource limit: RLIMIT_FSIZE (with SIGXFSZ ignored) makes a write
// past `limit` bytes fail as on a full disk; RLIMIT_AS makes large allocations fail.
RunResult RunWithLimit(const std::string& program, const std::vector<std::string>& args, int resource,
                       long limit);

// After a poll of `fds` (a program's standard output and error), reads what
// is ready into `*sinks[0]` and `*sinks[1]`; a pipe at its end (or a
// pseudo-terminal whose child has gone, which reports an error) is closed,
// its descriptor set to -1 and `*open` counted down.
void DrainReadyPipes(pollfd fds[2], std::string* const sinks[2], int* open);

// The folder of this build's GDAL plugin; empty when it is not built.
std::string GdalPluginFolder();

// The environment, as the start of a shell command, for a program that loads
// this build's GDAL plugin: GDAL_DRIVER_PATH, and in a sanitized build the
// sanitizers' runtimes preloaded (the plugin needs them first; the host's own
// leaks are not the plugin's).
std::string WithGdalPlugin();

// Runs the irast under test.
RunResult RunIrast(const std::vector<std::string>& args, const std::vector<std::string>& env = {},
                   bool terminalStderr = false);

// A picture with one byte per pixel: 1 black, 0 white.
struct Picture {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> pixels;
    uint8_t At(int32_t x, int32_t y) const { return pixels[size_t(y) * size_t(width) + size_t(x)]; }
};

// Rows of '#' (black) and '.' (white).
Picture PictureFromRows(const std::vector<std::string>& rows);

// A picture that exercises row ends: black first and last pixels, long runs,
// all-black and all-white rows, isolated pixels; widths need not be multiples of 8.
Picture PatternPicture(int32_t width, int32_t height);

// A picture of pseudo-random pixels, the same for the same seed.
Picture Noise(int32_t width, int32_t height, uint32_t seed);

// Where two pictures differ, in words ("" when they are the same).
std::string PictureDifference(const Picture& expected, const Picture& actual);

// The same pixels as the tests' shared bi-level picture, and back.
BilevelImage ToBilevelImage(const Picture& picture);
Picture FromBilevelImage(const BilevelImage& image);

struct RunLengthLayout {
    int32_t headerBlocks = 2;          // 512-byte blocks of header
    bool lineHeaders = false;          // scannable flag and a four-word line header per row
    int16_t deviceResolution = 0;
    uint8_t scanlineOrientation = 4;
};

// A run-length Intergraph file of `picture`, from the tests' reference codec;
// line headers as other programs write them (line numbers from 1).
std::vector<uint8_t> RunLengthFile(const Picture& picture, const RunLengthLayout& layout = {});

// A Group 4 Intergraph file of `picture` (data from libtiff's encoder, least significant bit first).
std::vector<uint8_t> Group4File(const Picture& picture, int16_t deviceResolution = 0);

// PBM files of `picture`.
std::vector<uint8_t> PlainPbm(const Picture& picture);
std::vector<uint8_t> RawPbm(const Picture& picture);

// Reads a raw PBM (P4); false (with `error`) when the file is not one.
bool ReadRawPbm(const std::string& path, Picture* picture, std::string* error);

// The raw PBM at `pbm` holds `expected`.
::testing::AssertionResult PbmHolds(const std::string& pbm, const Picture& expected);

// Converts `file` to PBM with irast (in the folder `scratch`, or beside the
// file) and compares it with `expected` by the tests' own PBM reader.
::testing::AssertionResult LoadsAs(const std::string& file, const Picture& expected,
                                   const std::string& scratch = "");

// Writes `picture` as a 1-bit greyscale PNG (black 0) through libpng; dpi 0 writes no pHYs.
void WriteBilevelPng(const std::string& path, const Picture& picture, int32_t dpi = 0);

// Writes `picture` as a bi-level Group 4 TIFF through libtiff, min-is-white, dpi 0 writes no resolution.
void WriteBilevelTiff(const std::string& path, const Picture& picture, int32_t dpi = 0);

// Bi-level TIFF pages with a chosen photometric (0 min-is-white, 1 min-is-black) and compression
// (a TIFF compression code), one page per picture.
void WriteBilevelTiffPages(const std::string& path, const std::vector<Picture>& pages, uint16_t photometric,
                           uint16_t compression);

// PNG pixels of any layout libpng writes: `channels` samples per pixel of `bitDepth` bits
// (8 or 16; values given as 0..255 and scaled), colour type from channels (1 grey, 2 grey+alpha,
// 3 RGB, 4 RGBA); `interlaced` writes Adam7.
void WritePng(const std::string& path, int32_t width, int32_t height, int32_t channels, int32_t bitDepth,
              const std::vector<uint8_t>& samples, bool interlaced = false);

// A palette PNG: `indexes` into `palette` (RGB triples) with `alpha` for the first entries (tRNS).
void WritePalettePng(const std::string& path, int32_t width, int32_t height, const std::vector<uint8_t>& palette,
                     const std::vector<uint8_t>& alpha, const std::vector<uint8_t>& indexes);

// The same in 16 x 16 tiles instead of strips.
void WriteTiledTiff8(const std::string& path, int32_t width, int32_t height, int32_t channels,
                     const std::vector<uint8_t>& samples);

// An 8-bit TIFF of `channels` (1 min-is-black grey, 3 RGB) samples, uncompressed or LZW.
void WriteTiff8(const std::string& path, int32_t width, int32_t height, int32_t channels,
                const std::vector<uint8_t>& samples, bool lzw);

// The pHYs resolution of a PNG: dots per metre and the unit (1 metre), or false when none.
bool ReadPngPhys(const std::string& path, uint32_t* x, uint32_t* y, int* unit);

struct TiffFacts {
    float xResolution = 0;
    float yResolution = 0;
    uint16_t resolutionUnit = 0;
    uint16_t compression = 0;
    uint16_t photometric = 0;
    uint16_t bitsPerSample = 0;
};
// Tags of the first page of a TIFF; false when it cannot be opened.
bool ReadTiffFacts(const std::string& path, TiffFacts* facts);

// A TIFF of the rows as `stored` holds them, with the Orientation tag
// `orientation`: `bits` 1 (min-is-white, Group 4), 8 or 16 (min-is-black grey,
// black 0 and white full scale, uncompressed).
void WriteOrientedTiff(const std::string& path, const Picture& stored, uint16_t orientation, uint16_t bits);

// Reads the first page of a bi-level TIFF with libtiff, whatever its
// photometric, compression and strips; `strips` gets how many it has.
bool ReadBilevelTiff(const std::string& path, Picture* picture, uint32_t* strips, std::string* error);

// Reads a 1-bit greyscale PNG (black 0) with libpng.
bool ReadBilevelPng(const std::string& path, Picture* picture, std::string* error);

// Names in `dir`, sorted, hidden ones included.
std::vector<std::string> ListDirectory(const std::string& dir);

// Text as bytes, and back.
std::vector<uint8_t> Bytes(const std::string& text);
std::string Text(const std::vector<uint8_t>& bytes);

// The value of "key" in one line of JSON (a report line, info --json), as its
// JSON text ("null", "12", "\"text\""); "(no KEY)" when the key is absent.
std::string JsonValue(const std::string& line, const std::string& key);

// The lines of `text`, without their line ends.
std::vector<std::string> Lines(const std::string& text);

}  // namespace clitest
