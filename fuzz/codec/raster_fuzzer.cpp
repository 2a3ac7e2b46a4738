// libFuzzer target: any bytes opened as an Intergraph file through the codec
// layer's reader of every data type (codec/raster.h), held in memory. A file
// it opens is read row by row in stored order, then a few rows again out of
// order. What must hold besides memory safety: a picture's rows need no more
// memory than a few of its rows (the fuzzer refuses a file whose rows would
// take too much before it reads any); once a row fails, every later row fails
// with the same reason and row, and an earlier row still reads; a row that
// read once reads again to the same bytes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "codec/raster.h"
#include "codec/stream.h"

namespace {

// Rows wider, or tile strips larger, than this are not read (the reader
// would take that much memory, which is its design, not a finding).
constexpr uint64_t STRIP_LIMIT = uint64_t(32) << 20;
// Bytes of decoded rows a run reads at most, so that one input stays fast.
constexpr uint64_t READ_LIMIT = uint64_t(64) << 20;

[[noreturn]] void Finding(const char* what)
{
    std::fprintf(stderr, "raster fuzzer: %s\n", what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    codec::MemoryBytes bytes{data, size};
    codec::ByteSource source = codec::MemorySource(&bytes);
    codec::RasterInfo info;
    if (!codec::OpenRaster(source, &info).ok())
        return 0;
    const uint64_t rowBytes = codec::RasterRowBytes(info);
    if (rowBytes == 0 || info.height == 0 || rowBytes * (info.tiled ? info.tileSize : 1) > STRIP_LIMIT)
        return 0;
    codec::Status made;
    std::unique_ptr<codec::RowReader> reader = codec::MakeRasterReader(source, info, &made);
    if (!reader)
        return 0;
    std::vector<uint8_t> row(static_cast<size_t>(rowBytes)), again(static_cast<size_t>(rowBytes));
    const uint32_t rows = uint32_t(std::min<uint64_t>(info.height, std::max<uint64_t>(1, READ_LIMIT / rowBytes)));
    codec::Status failure;
    uint32_t failedAt = rows;
    for (uint32_t y = 0; y < rows; ++y) {
        failure = reader->Read(y, row.data());
        if (!failure.ok()) {
            failedAt = y;
            break;
        }
    }
    if (failedAt < rows) {
        if (failure.row != failedAt)
            Finding("a failure names another row than the one it stopped at");
        if (failedAt + 1 < info.height) {
            codec::Status later = reader->Read(failedAt + 1, row.data());
            if (later.ok() || later.reason != failure.reason || later.row != failure.row)
                Finding("a row after a failed one reads, or fails otherwise");
        }
        codec::Status same = reader->Read(failedAt, row.data());
        if (same.ok() || same.reason != failure.reason)
            Finding("the failed row reads, or fails otherwise, the second time");
    }
    // Rows before the failure read again to the same bytes, from anywhere.
    const uint32_t good = failedAt;
    if (good > 0) {
        for (uint32_t y : {good - 1, 0u, good / 2, good - 1}) {
            if (!reader->Read(y, row.data()).ok())
                Finding("a row that read once does not read again");
            if (!reader->Read(y, again.data()).ok() || row != again)
                Finding("a row reads to other bytes the second time");
        }
    }
    return 0;
}
