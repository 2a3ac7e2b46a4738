// The host session shared by the Windows test host and the Linux test: the
// same requests, made with the host platform's builders, and the same
// transcript of what the filter did with them.
#include "win/host_session.h"

#include <cstdio>
#include <string>
#include <vector>

#include "filter/abi/host_records.h"
#include "filter/abi/kernel_services.h"
#include "filter/abi/record_fields.h"
#include "host/kernel/bitmap.h"
#include "host/kernel/test_support.h"
#include "host/platform/load_services.h"
#include "host/platform/save_services.h"
#include "win/reference_store.h"

namespace {

constexpr uint32_t INFO_REQUEST_BYTES = 0x40;
constexpr uint32_t INFO_RECORD_BYTES = 0x100;
// A byte the filter never writes shows as a5 in the hex dump, so a field left alone can be told
// from one set to zero.
constexpr uint8_t UNTOUCHED = 0xA5;
constexpr int32_t FALLBACK_SIZE = 8;
// Goes into the load request and must come back unchanged in every row callback; RecordRow reports
// any other value as "passThrough".
constexpr uint32_t PASS_THROUGH = 0x5AA55AA5;

std::string Line(const std::string& key, const std::string& value)
{
    return key + "=" + value + "\n";
}

std::string Line(const std::string& key, long long value)
{
    return Line(key, std::to_string(value));
}

// Two lowercase digits per byte in memory order, so the bytes 01 00 00 00 read "01000000". The
// buffer holds the two digits and the terminator.
std::string Hex(const uint8_t* bytes, size_t size)
{
    std::string text;
    char pair[3];
    for (size_t i = 0; i < size; ++i) {
        std::snprintf(pair, sizeof pair, "%02x", bytes[i]);
        text += pair;
    }
    return text;
}

// What a call left behind: live handles and allocations since `Mark`.
struct LiveMark {
    int32_t handles;
    int32_t allocations;
};

LiveMark Mark()
{
    return LiveMark{hostLiveHandles(), hostLiveAllocations()};
}

// Differences since Mark, not totals, so handles and bitmaps the session itself holds at that
// point do not count. The call must come before the session releases them. A negative value means
// the filter released something it did not acquire.
std::string Leaks(const LiveMark& before)
{
    LiveMark after = Mark();
    return Line("leakedHandles", after.handles - before.handles) +
           Line("leakedAllocations", after.allocations - before.allocations);
}

// Runs one filter call under the fault plan.
int32_t CallFilter(FilterEntryFn entry, void* request, const std::vector<FaultRule>& plan)
{
    if (!plan.empty())
        hostSetFaultPlan(plan);
    int32_t result = entry(request);
    if (!plan.empty())
        hostClearFaultPlan();
    return result;
}

// fltInfo on an open handle, into a record filled with UNTOUCHED.
int32_t AskInfo(const FilterEntries& filter, int32_t handle, uint8_t* record,
                const std::vector<FaultRule>& plan = {})
{
    // Zeroed, so request fields other than the handle and the record pointer reach the filter as
    // 0.
    alignas(4) uint8_t request[INFO_REQUEST_BYTES] = {};
    for (uint32_t i = 0; i < INFO_RECORD_BYTES; ++i)
        record[i] = UNTOUCHED;
    WriteField(request, INFO_REQUEST_HANDLE, uint32_t(handle));
    WriteField(request, INFO_REQUEST_RECORD, PointerValue(record));
    return CallFilter(filter.info, request, plan);
}

// What the row callback saw, checked as it goes.
struct RowRecorder {
    HostBitmap* target;
    // One entry per callback, so its size is also the row index expected next.
    std::vector<int32_t> flags;
    std::string fault;  // the first argument that was not as expected
};

int32_t IRAST_CALL RecordRow(uint32_t userValue, void* bitmap, const uint8_t* row, int32_t flags,
                             int32_t rowIndex, int32_t rowCount, uint32_t passThrough)
{
    // The user value is 32 bits wide, so the recorder's address has to fit in 32 bits for this
    // cast to give it back.
    auto* recorder = reinterpret_cast<RowRecorder*>(uintptr_t(userValue));
    // Only the first mismatch is kept. Later calls are still recorded and passed on, so the load
    // runs its course and the transcript shows what followed.
    if (recorder->fault.empty()) {
        if (bitmap != recorder->target)
            recorder->fault = "bitmap";
        else if (!row)
            recorder->fault = "row";
        else if (rowIndex != int32_t(recorder->flags.size()))
            recorder->fault = "rowIndex";
        else if (rowCount != 1)
            recorder->fault = "rowCount";
        else if (passThrough != PASS_THROUGH)
            recorder->fault = "passThrough";
    }
    // Must come after the index check: on the first call the list is empty and row index 0 is
    // expected.
    recorder->flags.push_back(flags);
    return hostRowSink(0, bitmap, row, flags, rowIndex, rowCount, passThrough);
}

// Flags as runs: "7,3*5,11".
std::string FlagText(const std::vector<int32_t>& flags)
{
    std::string text;
    for (size_t i = 0; i < flags.size();) {
        // For flags 7, 3, 3, 11 the runs are 1, 2 and 1 long, giving "7,3*2,11". A run is at least
        // 1, so the outer loop always advances; no rows give an empty text.
        size_t run = 1;
        while (i + run < flags.size() && flags[i + run] == flags[i])
            ++run;
        if (!text.empty())
            text += ",";
        text += std::to_string(flags[i]);
        if (run > 1)
            text += "*" + std::to_string(run);
        i += run;
    }
    return text;
}

// Copies the bitmap into packed one-bit rows before making the picture. A row the host does not
// supply stays all zero, and a height of 0 or less gives no rows.
Picture BitmapPicture(HostBitmap* bitmap)
{
    int32_t rowBytes = PictureRowBytes(bitmap->width);
    std::vector<uint8_t> rows(size_t(rowBytes) * size_t(bitmap->height > 0 ? bitmap->height : 0));
    for (int32_t y = 0; y < bitmap->height && rowBytes > 0; ++y) {
        const uint8_t* row = hostBitmapRow(bitmap, y);
        for (int32_t i = 0; row && i < rowBytes; ++i)
            rows[size_t(y) * size_t(rowBytes) + size_t(i)] = row[i];
    }
    return MakePicture(rows.data(), bitmap->width, bitmap->height, rowBytes);
}

// At most the first two entries, three bytes each, such as "000000,ffffff"; an empty palette gives
// an empty value.
std::string PaletteText(const HostBitmap* bitmap)
{
    std::string text;
    for (int32_t i = 0; i < bitmap->paletteCount && i < 2; ++i)
        text += (i ? "," : "") + Hex(bitmap->palette[i], 3);
    return text;
}

// The load's target, sized as fltInfo describes the file.
HostBitmap* TargetFor(const FilterEntries& filter, const char* file)
{
    // Used when there is no file name, the open fails or fltInfo does not return 1, so the load is
    // still called and its own refusal gets into the transcript. The query runs without the fault
    // plan, which is meant for the load alone.
    int32_t width = FALLBACK_SIZE;
    int32_t height = FALLBACK_SIZE;
    int32_t handle = file ? kernelOpen(file, ACCESS_READ_ONLY, PERMISSION_READABLE) : -1;
    if (handle >= 0) {
        alignas(4) uint8_t record[INFO_RECORD_BYTES];
        if (AskInfo(filter, handle, record) == 1) {
            width = ReadSignedField(record, FILE_INFO_WIDTH);
            height = ReadSignedField(record, FILE_INFO_HEIGHT);
        }
        kernelClose(handle);
    }
    return hostCreateBitmap(width, height, 1);
}

}  // namespace

std::string SessionInfo(const FilterEntries& filter, const char* file,
                        const std::vector<FaultRule>& plan)
{
    int32_t handle = kernelOpen(file, ACCESS_READ_ONLY, PERMISSION_READABLE);
    if (handle < 0)
        return Line("open", handle);
    // The host leaves its handle anywhere; the filter has to find the header itself.
    kernelSeek(handle, 0, SEEK_FROM_END);
    alignas(4) uint8_t record[INFO_RECORD_BYTES];
    // Taken after the open, and Leaks runs before the close, so the session's own handle cancels
    // out.
    LiveMark before = Mark();
    int32_t result = AskInfo(filter, handle, record, plan);
    std::string text = Line("result", result) + Line("record", Hex(record, INFO_RECORD_BYTES)) +
                       Leaks(before);
    kernelClose(handle);
    return text;
}

std::string SessionLoad(const FilterEntries& filter, const char* file, const char* pbm,
                        const std::vector<FaultRule>& plan)
{
    HostBitmap* target = TargetFor(filter, file);
    if (!target)
        return Line("bitmap", "none");
    RowRecorder recorder{target, {}, {}};
    LoadRequestRecord request =
        hostMakeLoadRequest(file, target, RecordRow, PointerValue(&recorder), PASS_THROUGH);
    LiveMark before = Mark();
    int32_t result = CallFilter(filter.load, request.bytes, plan);
    std::string text = Line("result", result) + Line("rows", static_cast<long long>(recorder.flags.size())) +
                       Line("flags", FlagText(recorder.flags)) +
                       Line("callback", recorder.fault.empty() ? "ok" : recorder.fault) +
                       Leaks(before);
    text += Line("width", target->width) + Line("height", target->height) +
            Line("palette", PaletteText(target)) + Line("rowOrder", target->rowOrder) +
            Line("field34", target->field34);
    Picture picture = BitmapPicture(target);
    // The digest is taken whatever the result, so rows left by a load that failed partway are
    // compared too.
    text += Line("picture", KeyText(PictureKey(picture)));
    if (pbm && result == 1 && !WritePbm(pbm, picture))
        text += Line("pbm", "not written");
    hostDestroyBitmap(target);
    return text;
}

std::string SessionSave(const FilterEntries& filter, const char* pbm, int32_t format,
                        int32_t bitsPerPixel, bool bottomUp, const char* file,
                        const std::vector<FaultRule>& plan)
{
    Picture picture;
    if (!ReadPbm(pbm, &picture))
        return Line("pbm", "unreadable");
    HostBitmap* source = hostCreateBitmap(picture.width, picture.height, 1);
    if (!source)
        return Line("bitmap", "none");
    int32_t rowBytes = PictureRowBytes(picture.width);
    for (int32_t y = 0; y < picture.height && rowBytes > 0; ++y) {
        // Bottom-up storage reverses the rows: with a height of 3, picture row 0 goes to storage
        // row 2 and row 2 to storage row 0.
        uint8_t* row = hostBitmapStorageRow(source, bottomUp ? picture.height - 1 - y : y);
        for (int32_t i = 0; i < rowBytes; ++i)
            row[i] = picture.rows[size_t(y) * size_t(rowBytes) + size_t(i)];
    }
    if (bottomUp)
        source->rowOrder = 2;
    SaveRequestRecord request = hostMakeSaveRequest(file, source, format, bitsPerPixel);
    LiveMark before = Mark();
    int32_t result = CallFilter(filter.save, request.bytes, plan);
    std::string text = Line("result", result) + Line("rowOrder", source->rowOrder) + Leaks(before);
    // Read back after the save, so a filter that alters the source's pixels changes this digest.
    text += Line("sourcePicture", KeyText(PictureKey(BitmapPicture(source))));
    hostDestroyBitmap(source);
    return text;
}
