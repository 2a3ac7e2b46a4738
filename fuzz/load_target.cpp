// fltLoad on arbitrary files of both data types, into a target bitmap whose
// width, height and bytes per line the fuzzer chooses, with a row callback that
// stops where the fuzzer says and, now and then, a host service that fails.
//
// Without a fault, the rows and the result are compared with an independent
// reading: for run-length data the tests' literal reference codec, for Group 4
// data the fax codec's own decoder. With a fault, the load
// must still end with one result, deliver well-formed rows only, and never
// report success when a call it depends on failed. Either way nothing may stay
// open or allocated.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "filter/abi/host_records.h"
#include "filter/abi/kernel_services.h"
#include "filter/abi/result_codes.h"
#include "filter/format/header.h"
#include "filter/load/decoder.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/input_layout.h"
#include "host/fax/fax_codec.h"
#include "host/kernel/bitmap.h"
#include "host/platform/load_services.h"
#include "tests/support/raster_files.h"
#include "tests/support/reference_codec.h"

extern "C" int32_t IRAST_CALL fltLoad(void* request);

namespace load_fuzz {

constexpr size_t HEADER_BYTES = 536;
constexpr int32_t STOP_ANSWERS[] = {0, 2, -1, -3, -9, 105, 10024, -2147483647 - 1};
constexpr uint32_t PASS_THROUGH = 0x50415353;
constexpr int32_t LOAD_SERVICES[] = {ORDINAL_OPEN,        ORDINAL_READ,       ORDINAL_SEEK,
                                     ORDINAL_ALLOC,       ORDINAL_SET_PALETTE, ORDINAL_BEGIN_ROW_ACCESS,
                                     ORDINAL_GET_ROW,     ORDINAL_END_ROW_ACCESS, SERVICE_DECOMPRESS,
                                     SERVICE_REGISTER};

using Rows = std::vector<std::vector<uint8_t>>;

struct Outcome {
    int32_t result;
    Rows rows;
};

// What the row callback sees and answers; reached through the user value.
struct Shape {
    int32_t width;
    int32_t height;
    int32_t bytesPerLine;
};

struct Sink {
    HostBitmap* target;
    int32_t stopRow;
    int32_t stopAnswer;
    bool reshape;          // at the stop row, shrink the bitmap to `shape` and go on
    Shape shape;
    bool checkPadding;     // run-length rows hold 0 past the width
    const char* broken;    // first malformed delivery
    Rows rows;
};

uint16_t U16At(const uint8_t* p, size_t offset)
{
    return uint16_t(p[offset] | p[offset + 1] << 8);
}

bool HeaderHandled(const uint8_t* h)
{
    uint16_t dataType = U16At(h, 4);
    return U16At(h, 0) == 0x0908 && (dataType == 9 || dataType == 24) && U16At(h, 6) == 0 &&
           h[195] <= 1 && U16At(h, 212) == 0 && h[511] >= 1 && h[511] <= 3 &&
           (uint32_t(U16At(h, 2)) + 2) % 256 == 0;
}

int32_t IRAST_CALL RecordRow(uint32_t userValue, void* bitmap, const uint8_t* row, int32_t flags,
                             int32_t rowIndex, int32_t rowCount, uint32_t passThrough)
{
    Sink* sink = reinterpret_cast<Sink*>(uintptr_t(userValue));
    HostBitmap* target = sink->target;
    const int32_t delivered = int32_t(sink->rows.size());
    int32_t expectedFlags = 3 + (rowIndex == 0 ? 4 : 0) + (rowIndex + 1 == target->height ? 8 : 0);
    if (!sink->broken) {
        if (bitmap != target)
            sink->broken = "the row callback was handed another bitmap";
        else if (passThrough != PASS_THROUGH)
            sink->broken = "the row callback was handed another pass-through value";
        else if (rowIndex != delivered)
            sink->broken = "rows were not delivered in order from 0";
        else if (rowCount != 1)
            sink->broken = "a delivery carried a row count other than 1";
        else if (flags != expectedFlags)
            sink->broken = "a row came with the wrong first/last flags";
        else if (target->height > 0 && rowIndex >= target->height)
            sink->broken = "more rows were delivered than the bitmap has";
    }
    const int32_t bytes = target->bytesPerLine > 0 ? target->bytesPerLine : 0;
    std::vector<uint8_t> copy(row, row + bytes);
    if (sink->checkPadding && !sink->broken) {
        for (int32_t x = target->width; x < bytes * 8; ++x)
            if (copy[size_t(x / 8)] & (0x80 >> (x % 8)))
                sink->broken = "a run-length row has a bit set past the width";
    }
    sink->rows.push_back(std::move(copy));
    if (rowIndex != sink->stopRow)
        return 1;
    if (!sink->reshape)
        return sink->stopAnswer;
    // A host that shrinks its bitmap while rows arrive: never larger, so that
    // the host's own storage still holds every row it is asked for.
    target->width = std::min(target->width, sink->shape.width);
    target->height = std::min(target->height, sink->shape.height);
    target->bytesPerLine = std::min(target->bytesPerLine, sink->shape.bytesPerLine);
    return 1;
}

struct KeptRows {
    Outcome* out;
    size_t bytes;
};

void KeepRow(void* context, const uint8_t* row, int32_t)
{
    KeptRows* kept = static_cast<KeptRows*>(context);
    kept->out->rows.emplace_back(row, row + kept->bytes);
}

// The run-length data area read value by value, pixel by pixel, by the tests'
// reference codec, up to the row where the callback stops the load.
Outcome ReferenceRunLength(const uint8_t* data, size_t size, int32_t width, int32_t height,
                           int32_t bytesPerLine, bool lineHeaders, int32_t stopRow,
                           int32_t stopAnswer)
{
    Outcome out{RESULT_OK, {}};
    if (bytesPerLine < (width + 7) / 8) {
        out.result = ERR_FILE_FORMAT;
        return out;
    }
    if (height <= 0)
        return out;
    const bool stops = stopRow >= 0 && stopRow < height && stopAnswer != 1;
    std::vector<uint8_t> row(static_cast<size_t>(bytesPerLine));
    KeptRows kept{&out, row.size()};
    if (ReferenceDecodeInto(data, size, width, stops ? stopRow + 1 : height, lineHeaders, row.data(), row.size(),
                            KeepRow, &kept) != 1)
        out.result = ERR_FILE_FORMAT;
    else if (stops)
        out.result = stopAnswer < 0 ? stopAnswer : ERR_FILE_FORMAT;
    return out;
}

// The Group 4 data area decoded by the fax codec for the target's size; a
// result below 1 when it is not a picture of that size.
Outcome ReferenceGroup4(const uint8_t* data, size_t size, int32_t width, int32_t height,
                        int32_t stopRow, int32_t stopAnswer)
{
    Outcome out{RESULT_OK, {}};
    if (size == 0 || height < 0) {
        out.result = ERR_FILE_FORMAT;
        return out;
    }
    // The host sizes an empty image without looking at the data; an image 0
    // pixels wide still has its rows, of 0 bytes each.
    int32_t stride = hostBytesPerLine(width, 1);
    std::vector<uint8_t> pixels(size_t(stride) * size_t(height));
    if (width > 0 && height > 0 &&
        faxDecodeGroup4(data, int32_t(size), width, height, pixels.data(), stride) != RESULT_OK) {
        out.result = ERR_FILE_FORMAT;
        return out;
    }
    for (int32_t r = 0; r < height; ++r) {
        const uint8_t* row = pixels.data() + size_t(r) * size_t(stride);
        out.rows.emplace_back(row, row + stride);
        if (r == stopRow && stopAnswer != 1) {
            out.result = stopAnswer;
            return out;
        }
    }
    return out;
}

struct Choice {
    uint8_t mode;
    int32_t width;
    int32_t height;
    int32_t bytesPerLine;
    int32_t stopRow;
    int32_t stopAnswer;
    Shape shape;
    PlannedFault fault;
    std::vector<uint8_t> file;
};

int32_t ChooseBytesPerLine(int32_t width, uint8_t choice)
{
    int32_t exact = (width + 7) / 8;
    int32_t amount = choice >> 2;
    switch (choice & 3) {
    case LOAD_BPL_EXACT: return exact;
    case LOAD_BPL_PADDED: return hostBytesPerLine(width, 1);
    case LOAD_BPL_LONGER: return exact + amount % 16;
    default: return exact > 1 + amount % 4 ? exact - 1 - amount % 4 : 0;
    }
}

std::vector<uint8_t> MadeHeader(uint8_t mode, int32_t width, int32_t height)
{
    RasterFileFields fields;
    fields.wordsToFollow = LOAD_MADE_WORDS[(mode >> LOAD_MODE_WORDS_SHIFT) & 3];
    fields.dataType = (mode & LOAD_MODE_GROUP4) ? 24 : 9;
    fields.width = uint32_t(width);
    fields.height = uint32_t(height);
    fields.scannable = (mode & LOAD_MODE_SCANNABLE) ? 1 : 0;
    return BuildRasterHeader(fields, 0);
}

Choice Decode(const uint8_t* data, size_t size)
{
    InputReader in{data, size, 0};
    Choice c;
    c.mode = in.Byte();
    c.width = in.U16();
    c.height = in.U16();
    if (c.mode & LOAD_MODE_WIDE) {
        c.width += WIDE_WIDTH_BASE;
        c.height &= WIDE_HEIGHT_MASK;
    } else {
        c.width &= LOAD_WIDTH_MASK;
        c.height &= LOAD_HEIGHT_MASK;
    }
    if (c.mode & LOAD_MODE_NEGATIVE_HEIGHT)
        c.height = -c.height;
    c.bytesPerLine = ChooseBytesPerLine(c.width, in.Byte());
    uint16_t stop = in.U16();
    c.stopRow = stop == LOAD_NEVER_STOP ? -1 : stop;
    uint8_t answer = in.Byte();
    c.stopAnswer = STOP_ANSWERS[answer % (sizeof STOP_ANSWERS / sizeof STOP_ANSWERS[0])];
    c.shape.width = c.width - c.width * (answer & 7) / 8;
    c.shape.height = c.height < c.stopRow + 1 + ((answer >> 3) & 3) ? c.height : c.stopRow + 1 + ((answer >> 3) & 3);
    c.shape.bytesPerLine = c.bytesPerLine > ((answer >> 5) & 3) ? c.bytesPerLine - ((answer >> 5) & 3) : 0;
    uint8_t which = in.Byte(), nth = in.Byte(), how = in.Byte();
    c.fault = ChooseFault(which, nth, how, LOAD_SERVICES, sizeof LOAD_SERVICES / sizeof LOAD_SERVICES[0]);
    if (c.mode & LOAD_MODE_MADE_HEADER)
        c.file = MadeHeader(c.mode, c.width, c.height);
    c.file.insert(c.file.end(), in.Rest(), in.Rest() + in.RestSize());
    return c;
}

Outcome Expected(const Choice& c)
{
    const std::vector<uint8_t>& f = c.file;
    if (f.size() < HEADER_BYTES)
        return {ERR_FILE_READ, {}};
    if (!HeaderHandled(f.data()))
        return {ERR_FILE_FORMAT, {}};
    size_t offset = (size_t(U16At(f.data(), 2)) + 2) * 2;
    const uint8_t* area = f.data() + (offset < f.size() ? offset : f.size());
    size_t areaSize = offset < f.size() ? f.size() - offset : 0;
    if (U16At(f.data(), 4) == 24)
        return ReferenceGroup4(area, areaSize, c.width, c.height, c.stopRow, c.stopAnswer);
    return ReferenceRunLength(area, areaSize, c.width, c.height, c.bytesPerLine, f[195] == 1,
                              c.stopRow, c.stopAnswer);
}

bool IsGroup4(const Choice& c)
{
    return c.file.size() >= HEADER_BYTES && HeaderHandled(c.file.data()) && U16At(c.file.data(), 4) == 24;
}

// A fault that the load cannot succeed past: a refused open, read or
// allocation, or a decompress or get-row call that reports failure.
bool FaultForbidsSuccess(const PlannedFault& fault)
{
    const FaultRule& rule = fault.rule;
    if (rule.kind != FAULT_FAIL)
        return false;
    int32_t value = rule.hasValue ? rule.value : -1;
    switch (rule.service) {
    case ORDINAL_OPEN:
    case ORDINAL_ALLOC:
    case ORDINAL_READ:
        return true;
    case ORDINAL_GET_ROW:
    case SERVICE_DECOMPRESS:
        return value < 1;
    default:
        return false;
    }
}

const char* Compare(const Choice& c, const Outcome& want, int32_t result, const Rows& rows)
{
    if (result != want.result)
        return IsGroup4(c) && want.result < 1 && result < 1 && want.rows.empty() && rows.empty()
                   ? nullptr  // the decompress service's own failure code
                   : Broken("the load returned %d where the reference reading gives %d", result,
                            want.result);
    if (rows.size() != want.rows.size())
        return Broken("the load delivered %zu rows where the reference reading gives %zu", rows.size(),
                      want.rows.size());
    for (size_t r = 0; r < rows.size(); ++r)
        if (rows[r] != want.rows[r])
            return Broken("delivered row %zu differs from the reference reading", r);
    return nullptr;
}

const char* Run(const Choice& c, MemoryFile* file)
{
    if (!file->Replace(c.file.data(), c.file.size()))
        return nullptr;
    // Storage is made only by the decompress service; a run-length load never
    // touches it. The record carries the fuzzer's height and bytes per line.
    HostBitmap* target = hostCreateBitmap(c.width, 0, 1);
    if (!target)
        return nullptr;
    target->height = c.height;
    target->bytesPerLine = c.bytesPerLine;
    target->rowOrder = 2;
    target->field34 = 0x5A5A;
    target->paletteCount = 0;

    const bool reshape = (c.mode & LOAD_MODE_RESHAPE) != 0;
    Sink sink{target, c.stopRow, c.stopAnswer, reshape, c.shape, !IsGroup4(c), nullptr, {}};
    LoadRequestRecord request =
        hostMakeLoadRequest(file->path(), target, RecordRow, uint32_t(uintptr_t(&sink)), PASS_THROUGH);

    if (c.fault.active)
        hostSetFaultPlan({c.fault.rule});
    else
        hostClearFaultPlan();
    int32_t result = fltLoad(request.bytes);
    bool faulted = FaultFired(c.fault);
    hostClearFaultPlan();

    bool runLengthPastInit = !IsGroup4(c) && c.file.size() >= HEADER_BYTES &&
                             HeaderHandled(c.file.data()) && c.bytesPerLine >= (c.width + 7) / 8;
    bool paletteSet = target->paletteCount == 2 && target->palette[0][0] == 255 &&
                      target->palette[0][1] == 255 && target->palette[0][2] == 255 &&
                      target->palette[1][0] == 0 && target->palette[1][1] == 0 && target->palette[1][2] == 0;
    bool fieldsSet = target->rowOrder == 1 && target->field34 == 0;
    hostDestroyBitmap(target);

    if (sink.broken)
        return sink.broken;
    // The Group 4 branch hands a stopping callback's answer back as it is, so
    // the host may see 105 or 10024 when it said so itself.
    // So does it with a failing decompress or get-row service's result.
    bool callbackAnswer = result == c.stopAnswer && int32_t(sink.rows.size()) == c.stopRow + 1;
    bool serviceAnswer = faulted && c.fault.rule.hasValue && result == c.fault.rule.value;
    if ((result == DECODE_MORE_DATA || result == HEADER_KIND_GROUP4) && !callbackAnswer &&
        !serviceAnswer)
        return Broken("an internal answer (%d) reached the host", result);
    if (runLengthPastInit && !faulted && !fieldsSet)
        return "a run-length load past its set-up left the row order or field 0x34 unset";
    if (runLengthPastInit && !faulted && !paletteSet)
        return "a run-length load past its set-up left the palette other than white, black";
    if (reshape && int32_t(sink.rows.size()) > c.stopRow) {
        // Past the change nothing is predicted, but the load still ends with
        // one result of its own: success or a failure.
        if (result != RESULT_OK && result >= 0 && !faulted)
            return Broken("a load into a bitmap shrunk on the way returned %d", result);
        return nullptr;
    }
    if (faulted) {
        if (result == RESULT_OK && FaultForbidsSuccess(c.fault))
            return "a load reported success although a host call it needed failed";
        if (c.fault.rule.service == SERVICE_DECOMPRESS && c.fault.rule.kind == FAULT_FAIL) {
            int32_t value = c.fault.rule.hasValue ? c.fault.rule.value : -1;
            if (result != value)
                return Broken("the decompress service's result %d came back as %d", value, result);
        }
        return nullptr;
    }
    return Compare(c, Expected(c), result, sink.rows);
}

}  // namespace load_fuzz

const char* FuzzLoadTarget(const uint8_t* data, size_t size)
{
    MemoryFile file;
    if (!file.ok())
        return nullptr;
    const char* broken = load_fuzz::Run(load_fuzz::Decode(data, size), &file);
    if (broken)
        return broken;
    return CheckNothingHeld();
}
