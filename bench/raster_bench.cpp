// The codec layer's reader of every data type (codec/raster.h) decoding a
// whole picture held in memory, row by row in stored order, beside memcpy
// of the same decoded rows: RasterDecode/<type>/<picture> against
// RasterMemcpy/<type>/<picture>, bytes per second of decoded rows. Tiled
// files (tiles of 128) are named <type>t. The files come from the tests'
// own writer (tests/codec/raster_fixtures.h; Group 4 data by libtiff), and
// every decode is checked against the rows that writer defines before it is
// timed. "mixed" is a small picture for the smoke test, "sheet" 2048 x 2048.
#include <tiffio.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "codec/raster.h"
#include "codec/stream.h"
#include "tests/codec/libtiff_group4.h"
#include "tests/codec/raster_fixtures.h"

namespace {

using fixtures::LibtiffGroup4;

struct Case {
    uint16_t type;
    bool tiled;
    const char* picture;
};

fixtures::Spec SpecOf(const Case& c)
{
    fixtures::Spec s;
    s.dataType = c.type;
    const bool small = std::string(c.picture) == "mixed";
    s.width = small ? 300 : 2048;
    s.height = small ? 200 : 2048;
    s.tileSize = c.tiled ? 128 : 0;
    return s;
}

std::string NameOf(const Case& c)
{
    return std::to_string(c.type) + (c.tiled ? "t" : "") + "/" + c.picture;
}

// A case's file and its rows as decoded, made (and checked) once.
struct Prepared {
    fixtures::Bytes file;
    codec::RasterInfo info;
    std::vector<uint8_t> rows;  // every decoded row, one after another
};

Prepared& PreparedOf(const Case& c)
{
    static std::map<std::string, std::unique_ptr<Prepared>> cache;
    std::unique_ptr<Prepared>& slot = cache[NameOf(c)];
    if (slot)
        return *slot;
    slot = std::make_unique<Prepared>();
    const fixtures::Spec s = SpecOf(c);
    slot->file = fixtures::File(s, LibtiffGroup4);
    codec::MemoryBytes bytes{slot->file.data(), slot->file.size()};
    codec::ByteSource source = codec::MemorySource(&bytes);
    codec::Status status = codec::OpenRaster(source, &slot->info);
    if (!status.ok())
        SelfCheckFailed(NameOf(c) + ": " + status.reason);
    auto reader = codec::MakeRasterReader(source, slot->info, &status);
    if (!reader)
        SelfCheckFailed(NameOf(c) + ": " + status.reason);
    const size_t rowBytes = codec::RasterRowBytes(slot->info);
    slot->rows.resize(rowBytes * s.height);
    for (uint32_t y = 0; y < s.height; ++y) {
        uint8_t* row = slot->rows.data() + size_t(y) * rowBytes;
        status = reader->Read(y, row);
        if (!status.ok())
            SelfCheckFailed(NameOf(c) + ": " + status.reason);
        if (std::memcmp(row, fixtures::ExpectedRow(s, y).data(), rowBytes) != 0)
            SelfCheckFailed(NameOf(c) + ": row " + std::to_string(y) + " differs from the one written");
    }
    return *slot;
}

void DecodeBench(benchmark::State& state, Case c)
{
    Prepared& p = PreparedOf(c);
    const size_t rowBytes = codec::RasterRowBytes(p.info);
    std::vector<uint8_t> row(rowBytes);
    codec::MemoryBytes bytes{p.file.data(), p.file.size()};
    codec::ByteSource source = codec::MemorySource(&bytes);
    for (auto _ : state) {
        codec::Status status;
        auto reader = codec::MakeRasterReader(source, p.info, &status);
        for (uint32_t y = 0; y < p.info.height; ++y)
            if (!reader->Read(y, row.data()).ok())
                SelfCheckFailed(NameOf(c) + ": a timed decode failed");
        benchmark::DoNotOptimize(row.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(p.rows.size()));
}

void MemcpyBench(benchmark::State& state, Case c)
{
    Prepared& p = PreparedOf(c);
    const size_t rowBytes = codec::RasterRowBytes(p.info);
    std::vector<uint8_t> row(rowBytes);
    for (auto _ : state) {
        for (uint32_t y = 0; y < p.info.height; ++y)
            std::memcpy(row.data(), p.rows.data() + size_t(y) * rowBytes, rowBytes);
        benchmark::DoNotOptimize(row.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(p.rows.size()));
}

const bool registered = [] {
    for (const char* picture : {"mixed", "sheet"})
        for (uint16_t type : fixtures::AllDataTypes())
            for (bool tiled : {false, true}) {
                const Case c{type, tiled, picture};
                benchmark::RegisterBenchmark(("RasterDecode/" + NameOf(c)).c_str(), DecodeBench, c)
                    ->Unit(benchmark::kMillisecond);
                benchmark::RegisterBenchmark(("RasterMemcpy/" + NameOf(c)).c_str(), MemcpyBench, c)
                    ->Unit(benchmark::kMillisecond);
            }
    return true;
}();

}  // namespace
