/*
 * Makes each named image once, proves its reference encoding by decoding it again, and keeps both
 * in a cache for the rest of the process. The Group 4 data and the run-length file are added to
 * the same cached record when first asked for, and are stored there only after their own checks
 * pass. Files go to a scratch directory that is created with the first path and removed at exit or
 * on a fatal signal. A failed check prints its reason and exits with status 2, while the row
 * callbacks report through the sink whose address they are given.
 */
#include "bench/bench_support.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>

#include <sys/resource.h>

#include "tests/support/raster_files.h"
#include "tests/support/reference_codec.h"
#include "filter/abi/host_records.h"
#include "filter/abi/record_fields.h"
#include "host/fax/fax_codec.h"

namespace {

// Entries are added by Prepare and not erased, so the references handed to benchmarks stay valid
// between runs.
std::map<std::string, std::unique_ptr<PreparedImage>>& Cache()
{
    static std::map<std::string, std::unique_ptr<PreparedImage>> cache;
    return cache;
}

void RemoveScratch();
void RemoveScratchAndDie(int signal);

// The initialiser runs on the first call only, so a run that needs no files makes no directory.
const std::string& ScratchDir()
{
    // In memory when the machine has a tmpfs, so that loads and saves are timed
    // without the disk (a file truncated and written again may also be flushed
    // on close by the file system).
    // Never destroyed: the removal at exit runs after static destructors.
    static const std::string* dir = new std::string([] {
        const char* chosen = std::getenv("IRAST_BENCH_DIR");
        std::string parent = chosen != nullptr ? chosen : "/dev/shm";
        std::error_code error;
        // The fallback applies to the default alone. A directory chosen through the environment
        // must already exist, since mkdtemp does not create parents, and a bad choice ends the
        // run.
        if (chosen == nullptr && !std::filesystem::is_directory(parent, error)) {
            parent = "/tmp";
        }
        // mkdtemp replaces the six X characters in place, so after the call this string is the
        // real path.
        std::string pattern = parent + "/irast-bench-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) {
            SelfCheckFailed("cannot make a scratch directory in " + parent);
        }
        // Registered only after mkdtemp has succeeded. RemoveScratch calls ScratchDir, so running
        // it on the exit above would enter this initialiser again before it had finished.
        std::atexit(RemoveScratch);
        // A filter that crashes under test must not leave its files in memory.
        for (int signal : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGINT, SIGTERM}) {
            std::signal(signal, RemoveScratchAndDie);
        }
        return pattern;
    }());
    return *dir;
}

void RemoveScratch()
{
    std::error_code ignored;
    // The error_code overload reports a failed removal without throwing, which would otherwise
    // terminate the process during exit.
    std::filesystem::remove_all(ScratchDir(), ignored);
}

// The process is ending anyway; removing the directory is worth the risk of
// calls that are not async-signal-safe.
void RemoveScratchAndDie(int signal)
{
    RemoveScratch();
    // With the default action restored, raising the signal again ends the process by that same
    // signal, so the parent still sees a crash or an interrupt and not a normal exit.
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

// Each kind has its own seed, the same on every run: Text gets CORPUS_SEED itself and Dither gets
// CORPUS_SEED + 3 * 0x1000193. Images of one kind share a seed, so the scaling drawings differ
// from "drawing" in size alone.
uint64_t SeedFor(CorpusKind kind)
{
    return CORPUS_SEED + uint64_t(kind) * 0x1000193ULL;
}

PreparedImage& Prepare(const std::string& key, CorpusKind kind, int32_t width, int32_t height)
{
    // The key alone selects the entry, so one key must always come with the same kind and size.
    // The reference into the map stays valid when other entries are added.
    auto& slot = Cache()[key];
    if (slot) {
        return *slot;
    }
    auto prepared = std::make_unique<PreparedImage>();
    prepared->name = key;
    prepared->image = MakeImage(kind, width, height, SeedFor(kind));
    prepared->runLengthData = ReferenceEncode(prepared->image);
    // Each run value takes two bytes, so 1000 bytes of data are 500 runs.
    prepared->runs = prepared->runLengthData.size() / 2;
    prepared->blackFraction = BlackFraction(prepared->image);
    BilevelImage back;
    // The padded stride matches the one MakeImage uses; with another stride the comparison below
    // would fail on size before it looked at a pixel.
    if (ReferenceDecode(prepared->runLengthData, width, height, false, &back, PaddedStride(width)) != 1) {
        SelfCheckFailed(key + ": the reference decoder refuses the reference encoding");
    }
    ExpectSameImage(prepared->image, back, key + ": reference decode of the reference encoding");
    slot = std::move(prepared);
    return *slot;
}

}  // namespace

void LimitScratchFiles()
{
    // No file of the benchmark comes near 1 GiB (the sheet's run-length file
    // is about 50 MB). Past it a write fails with EFBIG instead of raising
    // SIGXFSZ, the filter reports the failed write and the self-check says so.
    std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit;
    if (getrlimit(RLIMIT_FSIZE, &limit) == 0) {
        rlim_t cap = rlim_t(1) << 30;
        if (limit.rlim_max == RLIM_INFINITY || limit.rlim_max > cap) {
            // Only the soft limit is set, to 1,073,741,824 bytes. A hard limit already at or below
            // that leaves both limits untouched.
            limit.rlim_cur = cap;
            setrlimit(RLIMIT_FSIZE, &limit);
        }
    }
}

PreparedImage& Prepared(const std::string& name)
{
    // The corpus is searched before the scaling images and the first match wins, so a name must be
    // unique across both tables.
    for (const auto* entries : {&CorpusEntries(), &ScalingEntries()}) {
        for (const CorpusEntry& entry : *entries) {
            if (name == entry.name) {
                return Prepare(name, entry.kind, entry.width, entry.height);
            }
        }
    }
    SelfCheckFailed("no corpus image named " + name);
}

void RegisterForImages(const char* op, ImageBenchmark fn, const std::vector<CorpusEntry>& entries)
{
    for (const CorpusEntry& entry : entries) {
        // The image's name is bound as the extra argument of fn, which looks the image up when it
        // runs. Registration makes no image, so benchmarks filtered out on the command line cost
        // nothing here.
        benchmark::RegisterBenchmark((std::string(op) + "/" + entry.name).c_str(), fn,
                                     std::string(entry.name))
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
    }
}

const std::vector<uint8_t>& Group4Data(PreparedImage* prepared)
{
    // Empty means not made yet. The encoding is stored only after the round trip below, so data
    // found here has passed it.
    if (!prepared->group4Data.empty()) {
        return prepared->group4Data;
    }
    const BilevelImage& image = prepared->image;
    const std::string& name = prepared->name;
    std::vector<uint8_t> encoded;
    if (faxEncodeGroup4(image.bits.data(), image.width, image.height, image.stride, &encoded) != 1) {
        SelfCheckFailed(name + ": libtiff Group 4 encoding failed");
    }
    // The copy supplies the geometry and the cleared bits make sure that black pixels come from
    // the decoder.
    BilevelImage back = image;
    std::fill(back.bits.begin(), back.bits.end(), uint8_t(0));
    if (faxDecodeGroup4(encoded.data(), int32_t(encoded.size()), image.width, image.height,
                        back.bits.data(), back.stride) != 1) {
        SelfCheckFailed(name + ": libtiff refuses its own Group 4 encoding");
    }
    ExpectSameImage(image, back, name + ": Group 4 round trip through libtiff");
    prepared->group4Data = std::move(encoded);
    return prepared->group4Data;
}

std::vector<uint8_t> RunLengthHeaderBlock(int32_t width, int32_t height)
{
    RasterFileFields fields;
    fields.width = uint32_t(width);
    fields.height = uint32_t(height);
    return BuildRasterHeader(fields, 0);
}

RasterHeader RunLengthRasterHeader(int32_t width, int32_t height)
{
    std::vector<uint8_t> block = RunLengthHeaderBlock(width, height);
    RasterHeader header{};
    // Copies as many bytes as the header record holds, so the block must be at least that long.
    std::memcpy(header.bytes, block.data(), sizeof(header.bytes));
    return header;
}

const std::string& RunLengthFile(PreparedImage* prepared)
{
    // An empty path means the file has not been written. The path is recorded after the write, and
    // later calls reuse the file.
    if (prepared->runLengthFile.empty()) {
        std::vector<uint8_t> bytes = RunLengthHeaderBlock(prepared->image.width, prepared->image.height);
        bytes.insert(bytes.end(), prepared->runLengthData.begin(), prepared->runLengthData.end());
        std::string path = ScratchPath(prepared->name + ".rle");
        WriteFileBytes(path, bytes);
        prepared->runLengthFile = path;
    }
    return prepared->runLengthFile;
}

std::string ScratchPath(const std::string& leaf)
{
    // The first call creates the directory. The leaf should be a plain file name, because no
    // subdirectory is made for it.
    return ScratchDir() + "/" + leaf;
}

void SelfCheckFailed(const std::string& what)
{
    std::fprintf(stderr, "irast_bench: self-check failed: %s\n", what.c_str());
    std::fflush(stderr);
    // exit, unlike abort, runs the atexit handlers, so the scratch directory is removed after a
    // failed check as well.
    std::exit(2);
}

void ExpectSameImage(const BilevelImage& expected, const BilevelImage& actual, const std::string& what)
{
    // The sizes must agree first, because the loop below uses the expected height and stride to
    // read both images. Whole strides are compared, so stray padding bits count as a difference.
    if (expected.width != actual.width || expected.height != actual.height ||
        expected.stride != actual.stride) {
        SelfCheckFailed(what + ": image size differs");
    }
    for (int32_t y = 0; y < expected.height; ++y) {
        if (std::memcmp(expected.Row(y), actual.Row(y), size_t(expected.stride)) != 0) {
            SelfCheckFailed(what + ": row " + std::to_string(y) + " differs");
        }
    }
}

void ExpectSameBytes(const std::vector<uint8_t>& expected, const std::vector<uint8_t>& actual,
                     const std::string& what)
{
    // This form of std::mismatch takes no end for the second range and would read past a shorter
    // one. For 01 02 03 against 01 09 03 it reports byte 1.
    if (expected.size() != actual.size()) {
        SelfCheckFailed(what + ": " + std::to_string(actual.size()) + " bytes instead of " +
                        std::to_string(expected.size()));
    }
    auto mismatch = std::mismatch(expected.begin(), expected.end(), actual.begin());
    if (mismatch.first != expected.end()) {
        SelfCheckFailed(what + ": first difference at byte " +
                        std::to_string(mismatch.first - expected.begin()));
    }
}

std::string SizeOf(const BilevelImage& image)
{
    return std::to_string(image.width) + " x " + std::to_string(image.height) + " image";
}

HostBitmap* BlankBitmapOf(const BilevelImage& image)
{
    HostBitmap* bitmap = hostCreateBitmap(image.width, image.height, 1);
    if (bitmap == nullptr) {
        SelfCheckFailed(SizeOf(image) + ": the host cannot make a bitmap of this size");
    }
    // BitmapOf copies whole strides into the host's rows, which is right only when both sides pad
    // alike. The caller owns the bitmap returned.
    if (bitmap->bytesPerLine != image.stride) {
        SelfCheckFailed(SizeOf(image) + ": host rows are not padded as the corpus rows");
    }
    return bitmap;
}

HostBitmap* BitmapOf(const BilevelImage& image)
{
    HostBitmap* bitmap = BlankBitmapOf(image);
    for (int32_t y = 0; y < image.height; ++y) {
        std::memcpy(hostBitmapRow(bitmap, y), image.Row(y), size_t(image.stride));
    }
    return bitmap;
}

extern "C" int32_t IRAST_CALL TouchRow(uint32_t userValue, void*, const uint8_t* row, int32_t,
                                       int32_t, int32_t, uint32_t)
{
    // The callback's user value is 32 bits wide and carries the sink's address, so the sink must
    // live at an address that fits and must outlast the calls.
    TouchSink* sink = reinterpret_cast<TouchSink*>(uintptr_t(userValue));
    sink->sum += row[0];
    ++sink->rows;
    return 1;
}

extern "C" int32_t IRAST_CALL CopyRow(uint32_t userValue, void* bitmap, const uint8_t* row,
                                      int32_t flags, int32_t rowIndex, int32_t rowCount, uint32_t)
{
    CopySink* sink = reinterpret_cast<CopySink*>(uintptr_t(userValue));
    int32_t height = ReadSignedField(bitmap, BITMAP_HEIGHT);
    // Every row carries 3, the first adds 4 and the last adds 8. In a 64-row image row 0 has 7,
    // rows 1 to 62 have 3 and row 63 has 11; a single row would have 15.
    int32_t expectedFlags = 3 + (rowIndex == 0 ? 4 : 0) + (rowIndex == height - 1 ? 8 : 0);
    // Rows must arrive singly and in order. The test against the output's own height protects the
    // copy below, since the flags are worked out from the bitmap's height. Nothing sets inOrder
    // back to true, so one bad row fails the whole check.
    if (rowIndex != sink->rows || rowCount != 1 || flags != expectedFlags ||
        rowIndex >= sink->out->height) {
        sink->inOrder = false;
        return 0;
    }
    std::memcpy(sink->out->Row(rowIndex), row, size_t(sink->out->stride));
    ++sink->rows;
    return 1;
}

void SetImageCounters(benchmark::State& state, const PreparedImage& prepared)
{
    using benchmark::Counter;
    double pixels = double(prepared.image.Pixels());
    double runs = double(prepared.runs);
    // The library multiplies this by the iterations and divides by the time. A 2480 x 3508 image
    // is about 8.7 megapixels, so 10 ms an iteration shows as 870 MP/s.
    state.counters["MP/s"] = Counter(pixels * 1e-6, Counter::kIsIterationInvariantRate);
    // The rate is in billions of runs per second, and inverting it gives nanoseconds per run:
    // 1,000,000 runs in 5 ms are 0.2 billion per second, shown as 5.
    state.counters["ns/run"] =
        Counter(runs * 1e-9, Counter::kIsIterationInvariantRate | Counter::kInvert);
    state.counters["pixels"] = Counter(pixels);
    state.counters["runs"] = Counter(runs);
    state.counters["width"] = Counter(double(prepared.image.width));
    state.counters["height"] = Counter(double(prepared.image.height));
    state.counters["black_pct"] = Counter(prepared.blackFraction * 100.0);
}

std::vector<uint8_t> ReadFileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        SelfCheckFailed("cannot read " + path);
    }
    // The stream buffer iterators take raw bytes, with no whitespace skipped. An empty file gives
    // an empty vector.
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    if (!out) {
        SelfCheckFailed("cannot write " + path);
    }
}
