// What the filter is measured against, on the same images in the same run: the
// literal per-pixel reference loops, libtiff's Group 4 codec (what a user would
// otherwise use) and memset/memcpy of the bitmap's bytes (the machine's floor).
#include <cstring>
#include <set>

#include "bench/bench_support.h"
#include "tests/support/reference_codec.h"
#include "host/fax/fax_codec.h"

namespace {

// Each benchmark checks its output once, before its first timed iteration.
bool FirstRun(const std::string& key)
{
    // The benchmark library may call one benchmark function several times while it settles on an
    // iteration count, so the set has to outlive the call. insert().second is true just for a new
    // key. The operation is part of the key, so "RefDecode/text" and "RefEncode/text" are each
    // checked once.
    static std::set<std::string> checked;
    return checked.insert(key).second;
}

// The context is the caller's uint32_t sum. Reading one byte per row makes the result depend on
// the decoded rows at almost no cost, and the unsigned sum may wrap.
void TouchReferenceRow(void* context, const uint8_t* row, int32_t)
{
    *static_cast<uint32_t*>(context) += row[0];
}

void CopyReferenceRow(void* context, const uint8_t* row, int32_t rowIndex)
{
    // The context must be an image whose stride is no longer than the decoder's row buffer,
    // because a full stride is copied, padding included.
    BilevelImage* image = static_cast<BilevelImage*>(context);
    std::memcpy(image->Row(rowIndex), row, size_t(image->stride));
}

void ReferenceDecodeBench(benchmark::State& state, const std::string& name)
{
    PreparedImage& prepared = Prepared(name);
    const BilevelImage& image = prepared.image;
    const std::vector<uint8_t>& data = prepared.runLengthData;
    std::vector<uint8_t> row(size_t(image.stride) + 1);
    if (FirstRun("RefDecode/" + name)) {
        // Copying the source gives the output the same width, height and stride. Its bits are then
        // cleared, so that a row with black pixels that is never delivered shows up as a
        // difference.
        BilevelImage out = image;
        std::fill(out.bits.begin(), out.bits.end(), uint8_t(0));
        if (ReferenceDecodeInto(data.data(), data.size(), image.width, image.height, false, row.data(),
                                size_t(image.stride), CopyReferenceRow, &out) != 1) {
            SelfCheckFailed(name + ": reference decoder refuses the data");
        }
        ExpectSameImage(image, out, name + ": reference decoder");
    }
    uint32_t sum = 0;
    for (auto _ : state) {
        int32_t ok = ReferenceDecodeInto(data.data(), data.size(), image.width, image.height, false,
                                         row.data(), size_t(image.stride), TouchReferenceRow, &sum);
        benchmark::DoNotOptimize(ok);
    }
    // The sum is used after the loop so that the callback's reads cannot be optimised away.
    benchmark::DoNotOptimize(sum);
    SetImageCounters(state, prepared);
}

void ReferenceEncodeBench(benchmark::State& state, const std::string& name)
{
    PreparedImage& prepared = Prepared(name);
    const BilevelImage& image = prepared.image;
    // One buffer, sized for the longest row the encoder may produce, serves every row, so this
    // function allocates nothing while it is timed.
    std::vector<uint8_t> runs(ReferenceRowBound(image.width));
    if (FirstRun("RefEncode/" + name)) {
        // The encoding decodes back to the image (checked when it was prepared)
        // and is what this loop produces row by row.
        size_t offset = 0;
        for (int32_t y = 0; y < image.height; ++y) {
            size_t length = ReferenceEncodeRowInto(image.Row(y), image.width, runs.data());
            // The bounds test comes first and keeps memcmp inside the prepared data. With rows of
            // 8 and 12 bytes, the second is compared at offset 8 and the offset ends at 20.
            if (offset + length > prepared.runLengthData.size() ||
                std::memcmp(runs.data(), prepared.runLengthData.data() + offset, length) != 0) {
                SelfCheckFailed(name + ": reference encoder, row " + std::to_string(y));
            }
            offset += length;
        }
    }
    for (auto _ : state) {
        size_t total = 0;
        for (int32_t y = 0; y < image.height; ++y) {
            total += ReferenceEncodeRowInto(image.Row(y), image.width, runs.data());
            benchmark::DoNotOptimize(runs.data());
        }
        benchmark::DoNotOptimize(total);
    }
    SetImageCounters(state, prepared);
}

void Group4DecodeBench(benchmark::State& state, const std::string& name)
{
    PreparedImage& prepared = Prepared(name);
    const BilevelImage& image = prepared.image;
    // Fetched before the loop, because the first request for an image encodes it and decodes it
    // again, which must not be timed.
    const std::vector<uint8_t>& data = Group4Data(&prepared);  // checked round trip
    std::vector<uint8_t> rows(image.bits.size());
    for (auto _ : state) {
        int32_t result = faxDecodeGroup4(data.data(), int32_t(data.size()), image.width,
                                         image.height, rows.data(), image.stride);
        if (result != 1) {
            SelfCheckFailed(name + ": Group 4 decode failed while timed");
        }
        // Makes the compiler treat the decoded rows as read by someone, so the writes of each
        // iteration have to happen.
        benchmark::ClobberMemory();
    }
    // Checked outside the loop to keep the comparison out of the timing, so it sees the rows of
    // the last iteration. Padding bytes are compared too.
    if (std::memcmp(rows.data(), image.bits.data(), rows.size()) != 0) {
        SelfCheckFailed(name + ": Group 4 decode differs from the image");
    }
    SetImageCounters(state, prepared);
    state.counters["g4_bytes"] = double(data.size());
}

void Group4EncodeBench(benchmark::State& state, const std::string& name)
{
    PreparedImage& prepared = Prepared(name);
    const BilevelImage& image = prepared.image;
    const std::vector<uint8_t>& expected = Group4Data(&prepared);  // checked round trip
    std::vector<uint8_t> out;
    for (auto _ : state) {
        // clear() keeps the vector's capacity, so memory obtained in one iteration stays available
        // to the next.
        out.clear();
        if (faxEncodeGroup4(image.bits.data(), image.width, image.height, image.stride, &out) != 1) {
            SelfCheckFailed(name + ": Group 4 encode failed while timed");
        }
        benchmark::DoNotOptimize(out.data());
    }
    // Compares the last iteration's output with the encoding whose round trip was checked.
    ExpectSameBytes(expected, out, name + ": Group 4 encode is not repeatable");
    SetImageCounters(state, prepared);
}

void MemsetBench(benchmark::State& state, const std::string& name)
{
    PreparedImage& prepared = Prepared(name);
    // Filled with 1 so that the zeros tested after the loop can only come from memset. The fill
    // also touches the memory before timing begins.
    std::vector<uint8_t> bytes(prepared.image.bits.size(), 1);
    for (auto _ : state) {
        std::memset(bytes.data(), 0, bytes.size());
        benchmark::ClobberMemory();
    }
    if (bytes.front() != 0 || bytes.back() != 0) {
        SelfCheckFailed(name + ": memset");
    }
    SetImageCounters(state, prepared);
}

void MemcpyBench(benchmark::State& state, const std::string& name)
{
    PreparedImage& prepared = Prepared(name);
    const std::vector<uint8_t>& source = prepared.image.bits;
    // The vector zeroes its bytes on construction, so the destination has been written once before
    // the first timed copy.
    std::vector<uint8_t> copy(source.size());
    for (auto _ : state) {
        std::memcpy(copy.data(), source.data(), source.size());
        benchmark::ClobberMemory();
    }
    if (copy != source) {
        SelfCheckFailed(name + ": memcpy");
    }
    SetImageCounters(state, prepared);
}

}  // namespace

void RegisterBaselineBenchmarks()
{
    // Six operations on the six corpus images give 36 benchmarks, named like "RefDecode/text". The
    // scaling images are not used here.
    RegisterForImages("RefDecode", ReferenceDecodeBench, CorpusEntries());
    RegisterForImages("RefEncode", ReferenceEncodeBench, CorpusEntries());
    RegisterForImages("G4Decode", Group4DecodeBench, CorpusEntries());
    RegisterForImages("G4Encode", Group4EncodeBench, CorpusEntries());
    RegisterForImages("Memset", MemsetBench, CorpusEntries());
    RegisterForImages("Memcpy", MemcpyBench, CorpusEntries());
}
