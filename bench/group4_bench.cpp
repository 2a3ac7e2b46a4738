// The core's Group 4 decoder and encoder beside libtiff's (the host stand-in's
// G4Decode and G4Encode, same data, same rows): the data area least
// significant bit first as Intergraph files hold it, rows packed at the
// host's stride. Each checks its output against libtiff's before it is timed.
#include <cstring>
#include <vector>

#include "bench/bench_support.h"
#include "core/group4/decoder.h"
#include "core/group4/encoder.h"
#include "core/group4/lines.h"

namespace {

// Each benchmark body takes a prepared image and its reference Group 4 data, sizes two line
// buffers from the width, and repeats whole-image passes through them. Decoding goes through
// DecodeRows, which starts a fresh decoder, feeds it one row at a time from a moving position and
// then finishes it; its callback decides whether a row is packed, compared or only counted.
// Encoding takes the rows in order and gathers the bytes through Append. A refusal or a difference
// goes to SelfCheckFailed.
constexpr uint32_t ENCODER_BUFFER_BYTES = 1u << 16;

// The core's decode of the whole data area, each row's changes handed to
// `onRow(y, changes, count)`; false when the core refuses it.
template <typename OnRow>
bool DecodeRows(const std::vector<uint8_t>& data, const BilevelImage& image, std::vector<uint32_t>* lineA,
                std::vector<uint32_t>* lineB, OnRow onRow)
{
    // Decoder state is made anew for each pass, so nothing carries over from an earlier one. Only
    // lineA's size is passed on, so lineB must hold at least as many entries.
    irast::Group4Decoder decoder{};
    if (irast::StartGroup4Decoder(&decoder, uint32_t(image.width), irast::Group4BitOrder::LeastSignificantFirst,
                                  lineA->data(), lineB->data(), lineA->size()) != irast::Status::Ok)
        return false;
    size_t position = 0;
    for (int32_t y = 0; y < image.height; ++y) {
        size_t used = 0;
        // The decoder is offered all the remaining bytes and reports in `used` how many it took.
        // If 100 bytes remain and a row takes 3, the next call starts 3 bytes further on with 97.
        if (irast::DecodeGroup4Row(&decoder, data.data() + position, data.size() - position, true, &used) !=
            irast::Status::RowReady)
            return false;
        position += used;
        uint32_t count = 0;
        const uint32_t* changes = irast::Group4DecodedRow(&decoder, &count);
        onRow(y, changes, count);
    }
    size_t used = 0;
    // Rows alone do not make a decode good: the finishing call must also accept what follows the
    // last row.
    return irast::FinishGroup4Decoder(&decoder, data.data() + position, data.size() - position, true, &used) ==
           irast::Status::Ok;
}

// The whole data area into rows; false when the core refuses it.
bool CoreDecode(const std::vector<uint8_t>& data, const BilevelImage& image, std::vector<uint32_t>* lineA,
                std::vector<uint32_t>* lineB, uint8_t* rows)
{
    // The row offset is computed in size_t, so a tall image with a wide stride cannot overflow 32
    // bits.
    return DecodeRows(data, image, lineA, lineB, [&](int32_t y, const uint32_t* changes, uint32_t count) {
        irast::ChangesToRow(changes, count, uint32_t(image.width), rows + size_t(y) * size_t(image.stride));
    });
}

// Output callback of the encoder; `context` is the vector that CoreEncode pairs with it. It adds
// at the end and never clears, so the caller must empty the vector between passes.
bool Append(void* context, const uint8_t* bytes, uint32_t size)
{
    auto* out = static_cast<std::vector<uint8_t>*>(context);
    out->insert(out->end(), bytes, bytes + size);
    return true;
}

bool CoreEncode(const BilevelImage& image, std::vector<uint32_t>* lineA, std::vector<uint32_t>* lineB,
                std::vector<uint8_t>* buffer, std::vector<uint8_t>* out)
{
    irast::Group4Encoder encoder{};
    if (irast::StartGroup4Encoder(&encoder, buffer->data(), uint32_t(buffer->size()), uint32_t(image.width),
                                  irast::Group4BitOrder::LeastSignificantFirst, lineA->data(), lineB->data(),
                                  lineA->size(), {out, Append}) != irast::Status::Ok)
        return false;
    for (int32_t y = 0; y < image.height; ++y)
        if (irast::EncodeGroup4Row(&encoder, image.Row(y)) != irast::Status::Ok)
            return false;
    return irast::FinishGroup4Encoder(&encoder) == irast::Status::Ok;
}

void SetByteRate(benchmark::State& state, const PreparedImage& prepared)
{
    SetImageCounters(state, prepared);
    // Counts unpacked image bytes, not Group 4 bytes, so decode and encode rates can be compared.
    // The invariant rate multiplies by the iterations and divides by the time: 1,000,000 bytes in
    // 2 ms a pass gives 500 MB/s.
    state.counters["MB/s"] = benchmark::Counter(double(prepared.image.bits.size()) * 1e-6,
                                                benchmark::Counter::kIsIterationInvariantRate);
}

void CoreDecodeBench(benchmark::State& state, const std::string& name)
{
    PreparedImage& prepared = Prepared(name);
    const BilevelImage& image = prepared.image;
    const std::vector<uint8_t>& data = Group4Data(&prepared);  // libtiff's, checked round trip
    std::vector<uint32_t> lineA(irast::Group4LineEntries(uint32_t(image.width)));
    std::vector<uint32_t> lineB(lineA.size());
    std::vector<uint8_t> rows(image.bits.size(), 0);
    for (auto _ : state) {
        if (!CoreDecode(data, image, &lineA, &lineB, rows.data()))
            SelfCheckFailed(name + ": the core refuses libtiff's Group 4 data");
        benchmark::ClobberMemory();
    }
    // Compares the rows that the last pass left, stride padding included, with the comparison
    // itself kept out of the timing.
    if (std::memcmp(rows.data(), image.bits.data(), rows.size()) != 0)
        SelfCheckFailed(name + ": the core's Group 4 decode differs from the image");
    SetByteRate(state, prepared);
    state.counters["g4_bytes"] = double(data.size());
}

// CoreG4Decode without the packing of rows: what the decoder itself costs.
// Checked first, row by row, against the image's own changes.
void CoreDecodeChangesBench(benchmark::State& state, const std::string& name)
{
    PreparedImage& prepared = Prepared(name);
    const BilevelImage& image = prepared.image;
    const uint32_t width = uint32_t(image.width);
    const std::vector<uint8_t>& data = Group4Data(&prepared);
    std::vector<uint32_t> lineA(irast::Group4LineEntries(width));
    std::vector<uint32_t> lineB(lineA.size());
    // Receives the changes of one image row at a time, so it is as large as a decoder line.
    std::vector<uint32_t> want(lineA.size());
    // Checked once before the timing, so that no timed pass does the check.
    const bool same = DecodeRows(data, image, &lineA, &lineB, [&](int32_t y, const uint32_t* changes,
                                                                  uint32_t count) {
        const uint32_t wantCount = irast::RowToChanges(image.Row(y), width, want.data());
        // The counts are compared first; memcmp then covers the same number of entries on both
        // sides.
        if (count != wantCount || std::memcmp(changes, want.data(), count * sizeof(uint32_t)) != 0)
            SelfCheckFailed(name + ": the core's changes differ from the image's");
    });
    if (!same)
        SelfCheckFailed(name + ": the core refuses libtiff's Group 4 data");
    // Accumulates over all passes and is given to DoNotOptimize, so that the decoding has a
    // visible result and cannot be dropped.
    uint64_t sum = 0;
    for (auto _ : state) {
        const auto addCount = [&](int32_t, const uint32_t*, uint32_t count) { sum += count; };
        if (!DecodeRows(data, image, &lineA, &lineB, addCount))
            SelfCheckFailed(name + ": the core refuses libtiff's Group 4 data");
        benchmark::DoNotOptimize(sum);
    }
    SetByteRate(state, prepared);
    state.counters["g4_bytes"] = double(data.size());
}

void CoreEncodeBench(benchmark::State& state, const std::string& name)
{
    PreparedImage& prepared = Prepared(name);
    const BilevelImage& image = prepared.image;
    const std::vector<uint8_t>& expected = Group4Data(&prepared);
    std::vector<uint32_t> lineA(irast::Group4LineEntries(uint32_t(image.width)));
    std::vector<uint32_t> lineB(lineA.size());
    std::vector<uint8_t> buffer(ENCODER_BUFFER_BYTES);
    std::vector<uint8_t> out;
    // Room for the expected size is taken once; clear() keeps that capacity, so a pass with
    // matching output times no reallocation.
    out.reserve(expected.size());
    for (auto _ : state) {
        out.clear();
        if (!CoreEncode(image, &lineA, &lineB, &buffer, &out))
            SelfCheckFailed(name + ": the core's Group 4 encode failed");
        benchmark::DoNotOptimize(out.data());
    }
    // Checks the bytes of the last pass, since each pass empties the vector before it encodes.
    ExpectSameBytes(expected, out, name + ": the core's Group 4 encode is not libtiff's bytes");
    SetByteRate(state, prepared);
}

}  // namespace

void RegisterGroup4Benchmarks()
{
    RegisterForImages("CoreG4Decode", CoreDecodeBench, CorpusEntries());
    RegisterForImages("CoreG4DecodeChanges", CoreDecodeChangesBench, CorpusEntries());
    RegisterForImages("CoreG4Encode", CoreEncodeBench, CorpusEntries());
}
