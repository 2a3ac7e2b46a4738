// What every benchmark of irast shares: the prepared corpus (image, its
// run-length data from the reference encoder, its Group 4 data), files on disk
// for the whole-entry-point benchmarks, row sinks, self-check failures and the
// counters the results table is built from.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "bench/corpus.h"
#include "filter/abi/conventions.h"
#include "filter/format/header.h"
#include "host/kernel/bitmap.h"

struct PreparedImage {
    std::string name;                    // the corpus entry's
    BilevelImage image;
    std::vector<uint8_t> runLengthData;  // data area from the reference encoder
    uint64_t runs = 0;                   // values in the data area
    double blackFraction = 0;            // share of on pixels
    std::vector<uint8_t> group4Data;     // filled by Group4Data()
    std::string runLengthFile;           // filled by RunLengthFile()
};

// The corpus or scaling image of that name, made, encoded by the reference
// and checked (reference decode of its encoding gives the image back) on first
// use.
PreparedImage& Prepared(const std::string& name);

// Its Group 4 encoding by libtiff, checked to decode back to the image.
const std::vector<uint8_t>& Group4Data(PreparedImage* prepared);
// A run-length file (1024-byte header block, then the reference data area) in
// the benchmark's scratch directory.
const std::string& RunLengthFile(PreparedImage* prepared);

// A header block for a run-length file of that size, from the tests' header
// builder rather than the filter under test.
std::vector<uint8_t> RunLengthHeaderBlock(int32_t width, int32_t height);
RasterHeader RunLengthRasterHeader(int32_t width, int32_t height);

// Caps the size of files the process writes, so that an encoder that never
// stops writing fails a self-check instead of filling the disk.
void LimitScratchFiles();

// A path in the benchmark's scratch directory (removed at exit): a tmpfs
// (/dev/shm) when there is one, else /tmp; IRAST_BENCH_DIR chooses another.
std::string ScratchPath(const std::string& leaf);

// Ends the run: a benchmark whose output differs from the reference is not timed.
[[noreturn]] void SelfCheckFailed(const std::string& what);
void ExpectSameImage(const BilevelImage& expected, const BilevelImage& actual, const std::string& what);
void ExpectSameBytes(const std::vector<uint8_t>& expected, const std::vector<uint8_t>& actual,
                     const std::string& what);

// A host bitmap holding the image (1 bit per pixel, row order 1), or a blank
// one of its size. Destroy with hostDestroyBitmap.
HostBitmap* BitmapOf(const BilevelImage& image);
HostBitmap* BlankBitmapOf(const BilevelImage& image);
// The image's size in words, for messages.
std::string SizeOf(const BilevelImage& image);

// Row callbacks. The touch sink reads one byte of each row, as cheap as a
// callback can be; the copy sink keeps every row and checks index and flags.
struct TouchSink {
    uint32_t sum = 0;
    int32_t rows = 0;
};
struct CopySink {
    BilevelImage* out = nullptr;
    int32_t rows = 0;
    bool inOrder = true;  // row indexes 0, 1, 2, ... with the first and last flags where due
};
extern "C" int32_t IRAST_CALL TouchRow(uint32_t userValue, void* bitmap, const uint8_t* row,
                                       int32_t flags, int32_t rowIndex, int32_t rowCount,
                                       uint32_t passThrough);
extern "C" int32_t IRAST_CALL CopyRow(uint32_t userValue, void* bitmap, const uint8_t* row,
                                      int32_t flags, int32_t rowIndex, int32_t rowCount,
                                      uint32_t passThrough);

// Counters: megapixels per second and nanoseconds per run, and the sizes.
void SetImageCounters(benchmark::State& state, const PreparedImage& prepared);

std::vector<uint8_t> ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes);

// Registration, one function per benchmark file.
void RegisterBaselineBenchmarks();
void RegisterDecodeBenchmarks();
void RegisterEncodeBenchmarks();
void RegisterMemoryBenchmarks();
void RegisterGroup4Benchmarks();

// Registers `fn` as "<op>/<image>" for every image of `entries`, timed in
// real time and shown in milliseconds.
using ImageBenchmark = void (*)(benchmark::State&, const std::string&);
void RegisterForImages(const char* op, ImageBenchmark fn, const std::vector<CorpusEntry>& entries);
