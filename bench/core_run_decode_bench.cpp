// The core's run-length decoder alone (DecodeRunRow), on the corpus: the data
// area from the reference encoder handed over in 64 KiB pieces, as the codec
// reads it, into one row buffer that still holds the row before when the next
// begins, as every caller leaves it (the decoder sets each row's bytes itself).
// Built into both irast_bench programs (the i386 one and the native one), so
// that the same decode is timed on both. The rows are checked against the
// picture before anything is timed; a difference ends the run, non-zero.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bench/corpus.h"
#include "core/run_length/decoder.h"
#include "core/run_length/format.h"
#include "tests/support/reference_codec.h"

namespace {

constexpr size_t PIECE_BYTES = 64 * 1024;

struct RunPicture {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> rows;  // packed, RowBytesForWidth(width) a row
    std::vector<uint8_t> data;  // the reference encoder's data area
};

const RunPicture& RunPictureOf(const CorpusEntry& entry)
{
    static std::map<std::string, RunPicture> pictures;
    auto found = pictures.find(entry.name);
    if (found != pictures.end())
        return found->second;
    RunPicture& picture = pictures[entry.name];
    const BilevelImage image = WithStride(MakeImage(entry.kind, entry.width, entry.height, CORPUS_SEED), 0);
    picture.width = uint32_t(image.width);
    picture.height = uint32_t(image.height);
    picture.rows = image.bits;
    picture.data = ReferenceEncode(image);
    return picture;
}

// Decodes every row; `out`, when given, receives them one after another.
// False when the decoder stops before the last row or takes a different
// number of bytes than the data area holds.
bool DecodePicture(const RunPicture& picture, std::vector<uint8_t>* row, uint8_t* out, uint32_t* touched)
{
    const uint32_t rowBytes = irast::RowBytesForWidth(picture.width);
    irast::RunDecoder decoder;
    if (irast::StartRunDecoder(&decoder, picture.width, rowBytes, false) != irast::Status::Ok)
        return false;
    const uint8_t* p = picture.data.data();
    const uint8_t* const end = p + picture.data.size();
    size_t piece = std::min(PIECE_BYTES, size_t(end - p));
    for (uint32_t y = 0; y < picture.height;) {
        size_t used = 0;
        const irast::Status status = irast::DecodeRunRow(&decoder, p, piece, &used, row->data());
        p += used;
        piece -= used;
        if (status == irast::Status::RowReady) {
            *touched += (*row)[0];
            if (out != nullptr)
                std::memcpy(out + size_t(y) * rowBytes, row->data(), rowBytes);
            ++y;
        } else if (status == irast::Status::NeedInput && p + piece < end) {
            piece += std::min(PIECE_BYTES, size_t(end - p - piece));
        } else {
            return false;
        }
    }
    return p == end;
}

void CoreRunDecodeBench(benchmark::State& state, CorpusEntry entry)
{
    const RunPicture& picture = RunPictureOf(entry);
    std::vector<uint8_t> row(irast::RowBytesForWidth(picture.width) + 1);
    uint32_t touched = 0;
    std::vector<uint8_t> out(picture.rows.size());
    if (!DecodePicture(picture, &row, out.data(), &touched) || out != picture.rows) {
        std::fprintf(stderr, "irast_bench: CoreRunDecode/%s: the rows differ from the picture\n", entry.name);
        std::exit(2);
    }
    for (auto _ : state) {
        if (!DecodePicture(picture, &row, nullptr, &touched)) {
            std::fprintf(stderr, "irast_bench: CoreRunDecode/%s failed while timed\n", entry.name);
            std::exit(2);
        }
    }
    benchmark::DoNotOptimize(touched);
    using benchmark::Counter;
    const double runs = double(picture.data.size() / irast::RUN_VALUE_BYTES);
    state.counters["ns/run"] = Counter(runs * 1e-9, Counter::kIsIterationInvariantRate | Counter::kInvert);
    state.counters["runs"] = Counter(runs);
}

// Registered as the program starts, before its main: the i386 program's main
// names the other benchmarks' registrations, the native one's its own.
[[maybe_unused]] const bool REGISTERED = [] {
    for (const CorpusEntry& entry : CorpusEntries())
        benchmark::RegisterBenchmark((std::string("CoreRunDecode/") + entry.name).c_str(), CoreRunDecodeBench, entry)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    return true;
}();

}  // namespace
