// The core's Group 4 decoder and encoder beside libtiff's, in the native
// build, in process: the same data (libtiff's, least significant bit first
// as Intergraph data areas hold it) and the same packed rows in and out.
// Every benchmark checks its output (rows against the picture, bytes against
// libtiff's) before it is timed; a difference ends the run, non-zero.
//
//   irast_bench --benchmark_repetitions=7 --benchmark_enable_random_interleaving=true
//               --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>
#include <tiffio.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bench/corpus.h"
#include "core/group4/decoder.h"
#include "core/group4/encoder.h"
#include "core/group4/lines.h"

namespace {

// Libtiff encodes each benchmarked picture once into a TIFF held in memory, and the file, its raw
// strip and the packed rows are cached, so libtiff and the core work from the same input. The
// benchmark bodies get their picture from PictureOf before the timed loop and report through
// Counters after it. DecodeRows drives the core's decoder for the packing, summing and checking
// callers alike, and CoreEncode collects its output through Append. A failed check prints a
// message and exits with status 1.
[[noreturn]] void Fail(const std::string& what)
{
    std::fprintf(stderr, "irast_bench: %s\n", what.c_str());
    std::exit(1);
}

// A TIFF file in memory for libtiff's client I/O.
struct MemoryFile {
    // Owned by whoever declares the MemoryFile, so the contents outlive the TIFF handle opened on
    // them.
    std::vector<uint8_t> bytes;
    toff_t position = 0;
};

// Gives a short count near the end: a 10-byte file at position 8, asked for 4 bytes, yields 2. The
// test for the end comes first because the position may lie beyond it, and the unsigned
// subtraction would then wrap.
tmsize_t ReadProc(thandle_t handle, void* data, tmsize_t size)
{
    auto* file = static_cast<MemoryFile*>(handle);
    if (file->position >= file->bytes.size())
        return 0;
    const size_t n = std::min(size_t(size), size_t(file->bytes.size() - file->position));
    std::memcpy(data, file->bytes.data() + file->position, n);
    file->position += n;
    return tmsize_t(n);
}

// Grows the file only when the write runs past its end; a write inside it overwrites in place,
// which libtiff needs to go back and fill in offsets. Writing 4 bytes at position 8 of a 10-byte
// file makes it 12 bytes long.
tmsize_t WriteProc(thandle_t handle, void* data, tmsize_t size)
{
    auto* file = static_cast<MemoryFile*>(handle);
    if (file->position + size_t(size) > file->bytes.size())
        file->bytes.resize(file->position + size_t(size));
    std::memcpy(file->bytes.data() + file->position, data, size_t(size));
    file->position += size_t(size);
    return size;
}

// Moves the position without resizing, even past the end; a later write there fills the gap with
// zeros through resize. An offset back from the current position arrives as a wrapped unsigned
// value, and the addition wraps it back to the right place.
toff_t SeekProc(thandle_t handle, toff_t offset, int whence)
{
    auto* file = static_cast<MemoryFile*>(handle);
    if (whence == SEEK_CUR)
        offset += file->position;
    else if (whence == SEEK_END)
        offset += file->bytes.size();
    file->position = offset;
    return offset;
}

// Nothing is released here, so LibtiffEncode can close the written file and open the same bytes
// again for reading.
int CloseProc(thandle_t) { return 0; }
toff_t SizeProc(thandle_t handle) { return static_cast<MemoryFile*>(handle)->bytes.size(); }
// Zero tells libtiff that the file cannot be mapped, so it reads through ReadProc instead.
int MapProc(thandle_t, void**, toff_t*) { return 0; }
void UnmapProc(thandle_t, void*, toff_t) {}

// Rewinds first, so one MemoryFile can be opened again and again. Mode "w" does not empty the
// bytes, so a file to be written must come in empty. The MemoryFile must stay in place until
// TIFFClose, as libtiff keeps the pointer.
TIFF* OpenMemory(MemoryFile* file, const char* mode)
{
    file->position = 0;
    return TIFFClientOpen("group4", mode, file, ReadProc, WriteProc, SeekProc, CloseProc, SizeProc, MapProc,
                          UnmapProc);
}

void SetTags(TIFF* tiff, uint32_t width, uint32_t height)
{
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    // Concerns the coded bytes, and must agree with the bit order given to the core's decoder and
    // encoder, or their data would not match.
    TIFFSetField(tiff, TIFFTAG_FILLORDER, FILLORDER_LSB2MSB);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    // The whole picture becomes a single strip, which is why writing and reading strip 0 covers
    // all of it.
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, height);
}

// libtiff's encoding of packed rows: the TIFF file, and its strip in `strip`.
MemoryFile LibtiffEncode(const std::vector<uint8_t>& rows, uint32_t width, uint32_t height,
                         std::vector<uint8_t>* strip)
{
    MemoryFile file;
    TIFF* tiff = OpenMemory(&file, "w");
    if (!tiff)
        Fail("libtiff cannot open a TIFF in memory");
    SetTags(tiff, width, height);
    if (TIFFWriteEncodedStrip(tiff, 0, const_cast<uint8_t*>(rows.data()), tmsize_t(rows.size())) < 0)
        Fail("libtiff cannot encode");
    // Closing writes out the directory, so it must come before the file is opened for reading.
    TIFFClose(tiff);
    if (strip) {
        // The raw read returns the strip still coded, just as it lies in the file. Callers that
        // pass null skip this second opening.
        tiff = OpenMemory(&file, "r");
        strip->resize(size_t(TIFFGetStrileByteCount(tiff, 0)));
        if (TIFFReadRawStrip(tiff, 0, strip->data(), tmsize_t(strip->size())) != tmsize_t(strip->size()))
            Fail("libtiff cannot read its strip back");
        TIFFClose(tiff);
    }
    return file;
}

struct Picture {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> rows;   // packed, RowBytesForWidth(width) a row
    // Reading moves the position inside it, so LibtiffDecode needs a Picture that is not const.
    MemoryFile tiff;             // libtiff's Group 4 TIFF of them
    std::vector<uint8_t> data;   // its strip
};

// Builds a picture on first request and returns the cached one afterwards, so the cost of
// preparing it falls outside the timed loops. The entry's name is the key, so two entries with one
// name would share a picture. References stay valid while others are added, since a std::map does
// not move its elements.
Picture& PictureOf(const CorpusEntry& entry)
{
    static std::map<std::string, Picture> pictures;
    auto found = pictures.find(entry.name);
    if (found != pictures.end())
        return found->second;
    Picture& picture = pictures[entry.name];
    // The rows must come without padding, because the code below steps through them by (width + 7)
    // / 8 bytes.
    const BilevelImage image = WithStride(MakeImage(entry.kind, entry.width, entry.height, CORPUS_SEED), 0);
    picture.width = uint32_t(image.width);
    picture.height = uint32_t(image.height);
    picture.rows = image.bits;
    picture.tiff = LibtiffEncode(picture.rows, picture.width, picture.height, &picture.data);
    return picture;
}

// Opens and closes the TIFF on every call, so the timed libtiff figure includes reading the header
// and directory. A strip that decodes to fewer bytes than the buffer holds counts as a failure.
bool LibtiffDecode(Picture& picture, std::vector<uint8_t>* rows)
{
    TIFF* tiff = OpenMemory(&picture.tiff, "r");
    if (!tiff)
        return false;
    const bool ok = TIFFReadEncodedStrip(tiff, 0, rows->data(), tmsize_t(rows->size())) == tmsize_t(rows->size());
    TIFFClose(tiff);
    return ok;
}

// The core's decode of the whole picture, each row's changes handed to
// `onRow(y, changes, count)`; false when the core refuses the data.
template <typename OnRow>
bool DecodeRows(const Picture& picture, std::vector<uint32_t>* lineA, std::vector<uint32_t>* lineB, OnRow onRow)
{
    irast::Group4Decoder decoder{};
    // One size stands for both line buffers, so the callers make lineB as long as lineA.
    if (irast::StartGroup4Decoder(&decoder, picture.width, irast::Group4BitOrder::LeastSignificantFirst,
                                  lineA->data(), lineB->data(), lineA->size()) != irast::Status::Ok)
        return false;
    const std::vector<uint8_t>& data = picture.data;
    size_t position = 0;
    for (uint32_t y = 0; y < picture.height; ++y) {
        size_t used = 0;
        // The position moves on by what each row used: a first row that takes 5 of 200 bytes
        // leaves the second call 195, starting at byte 5.
        if (irast::DecodeGroup4Row(&decoder, data.data() + position, data.size() - position, true, &used) !=
            irast::Status::RowReady)
            return false;
        position += used;
        uint32_t count = 0;
        const uint32_t* changes = irast::Group4DecodedRow(&decoder, &count);
        onRow(y, changes, count);
    }
    size_t used = 0;
    return irast::FinishGroup4Decoder(&decoder, data.data() + position, data.size() - position, true, &used) ==
           irast::Status::Ok;
}

bool CoreDecode(const Picture& picture, std::vector<uint32_t>* lineA, std::vector<uint32_t>* lineB,
                uint8_t* rows)
{
    // Rounds up to whole bytes: a width of 1728 gives 216 bytes a row, and 1730 gives 217.
    const size_t rowBytes = (picture.width + 7) / 8;
    return DecodeRows(picture, lineA, lineB, [&](uint32_t y, const uint32_t* changes, uint32_t count) {
        irast::ChangesToRow(changes, count, picture.width, rows + y * rowBytes);
    });
}

// The core's decode alone: every row's changes, not packed into rows; the
// changes of all rows are summed into `*changes` so that none is unused.
bool CoreDecodeChanges(const Picture& picture, std::vector<uint32_t>* lineA, std::vector<uint32_t>* lineB,
                       uint64_t* changes)
{
    uint64_t sum = 0;
    const bool ok = DecodeRows(picture, lineA, lineB, [&](uint32_t, const uint32_t* row, uint32_t count) {
        // Uses both the count and the last entry: changes 8 and 20 add 2 + 20 = 22. The test on
        // the count keeps an empty row from reading before the array.
        sum += count + (count != 0 ? row[count - 1] : 0);
    });
    *changes = sum;
    return ok;
}

// Adds to whatever the vector already holds, so it must be empty when an encoding starts for the
// result to be that picture's data alone.
bool Append(void* context, const uint8_t* bytes, uint32_t size)
{
    auto* out = static_cast<std::vector<uint8_t>*>(context);
    out->insert(out->end(), bytes, bytes + size);
    return true;
}

bool CoreEncode(const Picture& picture, std::vector<uint32_t>* lineA, std::vector<uint32_t>* lineB,
                std::vector<uint8_t>* buffer, std::vector<uint8_t>* out)
{
    irast::Group4Encoder encoder{};
    // The output buffer and both lines are borrowed from the caller and reused from pass to pass,
    // which keeps their allocation out of the timing.
    if (irast::StartGroup4Encoder(&encoder, buffer->data(), uint32_t(buffer->size()), picture.width,
                                  irast::Group4BitOrder::LeastSignificantFirst, lineA->data(), lineB->data(),
                                  lineA->size(), {out, Append}) != irast::Status::Ok)
        return false;
    const size_t rowBytes = (picture.width + 7) / 8;
    for (uint32_t y = 0; y < picture.height; ++y)
        if (irast::EncodeGroup4Row(&encoder, picture.rows.data() + y * rowBytes) != irast::Status::Ok)
            return false;
    return irast::FinishGroup4Encoder(&encoder) == irast::Status::Ok;
}

void Counters(benchmark::State& state, const Picture& picture)
{
    // Based on the unpacked rows, so libtiff and the core, decoding and encoding, are all rated by
    // the same number of bytes for a picture.
    state.counters["MB/s"] =
        benchmark::Counter(double(picture.rows.size()) * 1e-6, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["g4_bytes"] = double(picture.data.size());
}

// Compares whole bytes, so the unused bits at the end of a row must match as well as the pixels.
void ExpectRows(const Picture& picture, const std::vector<uint8_t>& rows, const std::string& what)
{
    if (rows != picture.rows)
        Fail(what + ": rows differ from the picture");
}

void LibtiffDecodeBench(benchmark::State& state, CorpusEntry entry)
{
    Picture& picture = PictureOf(entry);
    std::vector<uint8_t> rows(picture.rows.size());
    if (!LibtiffDecode(picture, &rows))
        Fail(std::string(entry.name) + ": libtiff refuses its own data");
    ExpectRows(picture, rows, std::string("libtiff decode of ") + entry.name);
    for (auto _ : state) {
        // The result is not tested here: the same data has just been decoded and compared, and a
        // test would add nothing to the measurement.
        LibtiffDecode(picture, &rows);
        benchmark::ClobberMemory();
    }
    Counters(state, picture);
}

void CoreDecodeBench(benchmark::State& state, CorpusEntry entry)
{
    Picture& picture = PictureOf(entry);
    std::vector<uint32_t> lineA(irast::Group4LineEntries(picture.width));
    std::vector<uint32_t> lineB(lineA.size());
    std::vector<uint8_t> rows(picture.rows.size());
    if (!CoreDecode(picture, &lineA, &lineB, rows.data()))
        Fail(std::string(entry.name) + ": the core refuses libtiff's data");
    ExpectRows(picture, rows, std::string("core decode of ") + entry.name);
    for (auto _ : state) {
        CoreDecode(picture, &lineA, &lineB, rows.data());
        // Makes the compiler treat the rows as read after each pass, so their stores are not
        // removed.
        benchmark::ClobberMemory();
    }
    Counters(state, picture);
}

// CoreG4Decode without the packing of rows: what the decoder itself costs.
// Checked first against the picture's own changes, row by row.
void CoreDecodeChangesBench(benchmark::State& state, CorpusEntry entry)
{
    Picture& picture = PictureOf(entry);
    std::vector<uint32_t> lineA(irast::Group4LineEntries(picture.width));
    std::vector<uint32_t> lineB(lineA.size());
    // Row by row against RowToChanges of the picture's row.
    std::vector<uint32_t> want(lineA.size());
    const size_t rowBytes = (picture.width + 7) / 8;
    const bool decoded = DecodeRows(picture, &lineA, &lineB, [&](uint32_t y, const uint32_t* row, uint32_t count) {
        const uint32_t wantCount = irast::RowToChanges(picture.rows.data() + y * rowBytes, picture.width, want.data());
        // Equal counts are required before std::equal runs, as it takes the length of the decoded
        // row for both sides.
        if (count != wantCount || !std::equal(row, row + count, want.data()))
            Fail(std::string(entry.name) + ": the core's changes differ from the picture's in row " +
                 std::to_string(y));
    });
    if (!decoded)
        Fail(std::string(entry.name) + ": the core refuses libtiff's data");
    uint64_t got = 0;
    for (auto _ : state) {
        CoreDecodeChanges(picture, &lineA, &lineB, &got);
        benchmark::DoNotOptimize(got);
    }
    Counters(state, picture);
}

void LibtiffEncodeBench(benchmark::State& state, CorpusEntry entry)
{
    Picture& picture = PictureOf(entry);
    for (auto _ : state) {
        // Every pass starts from an empty file, so the growth of the byte vector and the writing
        // of the directory are timed along with the coding. The null strip leaves out the reading
        // back.
        MemoryFile file = LibtiffEncode(picture.rows, picture.width, picture.height, nullptr);
        benchmark::DoNotOptimize(file.bytes.data());
    }
    Counters(state, picture);
}

void CoreEncodeBench(benchmark::State& state, CorpusEntry entry)
{
    Picture& picture = PictureOf(entry);
    std::vector<uint32_t> lineA(irast::Group4LineEntries(picture.width));
    std::vector<uint32_t> lineB(lineA.size());
    std::vector<uint8_t> buffer(1u << 16);
    std::vector<uint8_t> out;
    out.reserve(picture.data.size());
    // The vector is still empty for this first encoding; the timed loop has to clear it before
    // each further one.
    if (!CoreEncode(picture, &lineA, &lineB, &buffer, &out) || out != picture.data)
        Fail(std::string(entry.name) + ": the core's encoding is not libtiff's bytes");
    for (auto _ : state) {
        out.clear();
        CoreEncode(picture, &lineA, &lineB, &buffer, &out);
        benchmark::DoNotOptimize(out.data());
    }
    Counters(state, picture);
}

}  // namespace

int main(int argc, char** argv)
{
    // Turns off libtiff's warnings only; its error messages still appear.
    TIFFSetWarningHandler(nullptr);
    using Bench = void (*)(benchmark::State&, CorpusEntry);
    const std::pair<const char*, Bench> benches[] = {
        {"G4Decode", LibtiffDecodeBench},
        {"CoreG4Decode", CoreDecodeBench},
        {"CoreG4DecodeChanges", CoreDecodeChangesBench},
        {"G4Encode", LibtiffEncodeBench},
        {"CoreG4Encode", CoreEncodeBench},
    };
    // Going by picture first puts the operations on one picture next to each other in the list,
    // under names such as G4Decode/sheet. Each benchmark receives its own copy of the entry.
    for (const CorpusEntry& entry : CorpusEntries())
        for (const auto& [op, fn] : benches)
            benchmark::RegisterBenchmark((std::string(op) + "/" + entry.name).c_str(), fn, entry)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
    // Takes the flags it knows out of argv, so it has to run before the check for arguments that
    // are left over.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
