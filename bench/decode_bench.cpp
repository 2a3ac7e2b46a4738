// The filter's run-length decoder alone (DecodeRuns over the data area in the
// load's 2048-byte chunks) and the whole fltLoad of a run-length file from disk,
// both delivering rows to a callback that only touches them.
#include <algorithm>
#include <set>

#include "bench/bench_support.h"
#include "filter/abi/kernel_services.h"
#include "filter/abi/record_fields.h"
#include "filter/abi/result_codes.h"
#include "host/platform/load_services.h"
#include "filter/load/decoder.h"
#include "filter/load/load_driver.h"

namespace {

constexpr int32_t LOAD_CHUNK = 2048;

// The key names the operation and the image, so DecodeRuns and fltLoad are checked separately for
// the same picture.
bool FirstRun(const std::string& key)
{
    static std::set<std::string> checked;
    return checked.insert(key).second;
}

// The data area through DecodeRuns, chunk by chunk, as the load feeds it.
int32_t DecodeAll(const void* request, const RasterHeader& header, const std::vector<uint8_t>& data)
{
    DecodeState decoder{};
    int32_t result = InitDecoder(&decoder, request, &header);
    // When the decoder cannot be set up, the result goes straight back and FreeDecoder is not
    // called.
    if (result != RESULT_OK) {
        return result;
    }
    size_t offset = 0;
    do {
        // Tested before each chunk, so empty data is refused without calling the decoder. With
        // 5000 bytes the chunks are 2048, 2048 and 904; a decoder that still wants more then gets
        // ERR_FILE_FORMAT in place of a read past the end.
        if (offset >= data.size()) {
            result = ERR_FILE_FORMAT;  // data ended early
            break;
        }
        int32_t length = int32_t(std::min<size_t>(LOAD_CHUNK, data.size() - offset));
        result = DecodeRuns(&decoder, data.data() + offset, length);
        offset += size_t(length);
    } while (result == DECODE_MORE_DATA);
    // Both ways out of the loop come through here, so a decoder that was set up is freed on errors
    // too.
    FreeDecoder(&decoder);
    return result;
}

void CheckLoadOutput(const PreparedImage& prepared, const BilevelImage& out, const CopySink& sink,
                     int32_t result, const std::string& what)
{
    // The result is checked before the rows and the rows before the pixels, so the message names
    // the earliest thing that went wrong. The row count catches a decoder that reports success
    // after delivering too few rows.
    if (result != RESULT_OK) {
        SelfCheckFailed(what + ": result " + std::to_string(result));
    }
    if (!sink.inOrder || sink.rows != prepared.image.height) {
        SelfCheckFailed(what + ": rows not delivered in order with their flags");
    }
    ExpectSameImage(prepared.image, out, what);
}

void DecodeRunsBench(benchmark::State& state, const std::string& name)
{
    PreparedImage& prepared = Prepared(name);
    const BilevelImage& image = prepared.image;
    RasterHeader header = RunLengthRasterHeader(image.width, image.height);
    // The request needs a bitmap, and CopyRow reads the image's height from it to work out the
    // last row's flag. Neither callback writes to its pixels; checked rows go to a separate image.
    HostBitmap* target = BlankBitmapOf(image);
    if (FirstRun("DecodeRuns/" + name)) {
        BilevelImage out = image;
        std::fill(out.bits.begin(), out.bits.end(), uint8_t(0));
        // Only the output is named, so the row count starts at 0 and inOrder at true.
        CopySink sink{&out};
        LoadRequestRecord request =
            hostMakeLoadRequest("unused", target, CopyRow, PointerValue(&sink));
        int32_t result = DecodeAll(request.bytes, header, prepared.runLengthData);
        CheckLoadOutput(prepared, out, sink, result, name + ": DecodeRuns");
    }
    TouchSink sink;
    // A second request swaps the checking callback for the cheap one, so the timed loop measures
    // decoding and not copying. It carries the address of the local sink, which lives until the
    // loop is done.
    LoadRequestRecord request = hostMakeLoadRequest("unused", target, TouchRow, PointerValue(&sink));
    for (auto _ : state) {
        // Each iteration sets up and frees a decoder, so that cost is part of the time.
        if (DecodeAll(request.bytes, header, prepared.runLengthData) != RESULT_OK) {
            SelfCheckFailed(name + ": DecodeRuns failed while timed");
        }
    }
    benchmark::DoNotOptimize(sink.sum);
    hostDestroyBitmap(target);
    SetImageCounters(state, prepared);
}

void LoadBench(benchmark::State& state, const std::string& name)
{
    PreparedImage& prepared = Prepared(name);
    const BilevelImage& image = prepared.image;
    // The file is written here on first use, before the timed loop. Later benchmarks of the same
    // image read the same file.
    const std::string& path = RunLengthFile(&prepared);
    HostBitmap* target = BlankBitmapOf(image);
    if (FirstRun("fltLoad/" + name)) {
        BilevelImage out = image;
        std::fill(out.bits.begin(), out.bits.end(), uint8_t(0));
        CopySink sink{&out};
        LoadRequestRecord request =
            hostMakeLoadRequest(path.c_str(), target, CopyRow, PointerValue(&sink));
        // The checked load goes through the same file and entry point as the timed ones, with the
        // callback as the only change in the request.
        int32_t result = fltLoad(request.bytes);
        CheckLoadOutput(prepared, out, sink, result, name + ": fltLoad");
    }
    TouchSink sink;
    LoadRequestRecord request =
        hostMakeLoadRequest(path.c_str(), target, TouchRow, PointerValue(&sink));
    for (auto _ : state) {
        // Reuses one request record for all iterations, so building it is not timed.
        if (fltLoad(request.bytes) != RESULT_OK) {
            SelfCheckFailed(name + ": fltLoad failed while timed");
        }
    }
    benchmark::DoNotOptimize(sink.sum);
    hostDestroyBitmap(target);
    SetImageCounters(state, prepared);
}

// The reads alone: the run-length file through the kernel's read service in
// the load's 2048-byte chunks, what fltLoad adds to DecodeRuns at the least.
void KernelReadBench(benchmark::State& state, const std::string& name)
{
    PreparedImage& prepared = Prepared(name);
    const std::string& path = RunLengthFile(&prepared);
    std::vector<uint8_t> chunk(LOAD_CHUNK);
    // The file is the header block followed by the data area, and the loop below reads it from the
    // start, header included.
    int64_t expected = int64_t(HEADER_BLOCK_SIZE + prepared.runLengthData.size());
    for (auto _ : state) {
        int32_t handle = kernelOpen(path.c_str(), 0, 0x100);
        int64_t total = 0;
        // Stops at the end of the file or at a negative result. A read that fails midway leaves
        // the total short, which the check after the close catches.
        for (int32_t got; (got = kernelRead(handle, chunk.data(), LOAD_CHUNK)) > 0;) {
            total += got;
        }
        kernelClose(handle);
        // Only the number of bytes is compared, which keeps the check cheap enough to sit inside
        // the timed loop.
        if (total != expected) {
            SelfCheckFailed(name + ": the file reads back short");
        }
    }
    SetImageCounters(state, prepared);
}

}  // namespace

void RegisterDecodeBenchmarks()
{
    // Decoding and loading run on the ten images of both tables, so their cost can be followed as
    // the area grows. The plain reads run on the six corpus images only, which makes 26 benchmarks
    // in all.
    for (const auto* entries : {&CorpusEntries(), &ScalingEntries()}) {
        RegisterForImages("DecodeRuns", DecodeRunsBench, *entries);
        RegisterForImages("fltLoad", LoadBench, *entries);
    }
    RegisterForImages("KernelRead", KernelReadBench, CorpusEntries());
}
