/*
 * Records what a load delivers row by row, and turns call logs into short lists that a test can
 * compare. A request built here carries the recorder's address as a 32-bit user value; the
 * callback turns that number back into a pointer, stores the row, then may resize the target and
 * chooses its answer. The recorder must therefore outlive every call made through the request.
 */
#include "tests/support/load.h"

#include <map>

#include "filter/abi/kernel_services.h"
#include "filter/abi/record_fields.h"
#include "host/kernel/test_support.h"

int32_t IRAST_CALL RecordRow(uint32_t userValue, void* bitmap, const uint8_t* row, int32_t flags,
                             int32_t rowIndex, int32_t rowCount, uint32_t passThrough)
{
    auto* recorder = reinterpret_cast<RowRecorder*>(uintptr_t(userValue));
    auto* target = static_cast<HostBitmap*>(bitmap);
    DeliveredRow delivered;
    // Copies the bytes before the target can change below. The length comes from the bitmap, so
    // `row` must have at least bytesPerLine readable bytes.
    delivered.bytes.assign(row, row + target->bytesPerLine);
    delivered.flags = flags;
    delivered.index = rowIndex;
    delivered.count = rowCount;
    delivered.userValue = userValue;
    delivered.bitmap = bitmap;
    delivered.passThrough = passThrough;
    recorder->rows.push_back(delivered);
    // The size after the push is the 1-based number of this call, so a setting of 0 matches no
    // call. With stopAtCall 3, the third row is still recorded before stopResult goes back.
    const int32_t call = int32_t(recorder->rows.size());
    if (call == recorder->changeAtCall) {
        if (recorder->newWidth != RowRecorder::UNCHANGED)
            target->width = recorder->newWidth;
        if (recorder->newHeight != RowRecorder::UNCHANGED)
            target->height = recorder->newHeight;
    }
    const int32_t result = call == recorder->stopAtCall ? recorder->stopResult : 1;
    hostLogCall(SERVICE_ROW_CALLBACK,
                {userValue, PointerValue(bitmap), PointerValue(row), uint32_t(flags),
                 uint32_t(rowIndex), uint32_t(rowCount), passThrough},
                result);
    return result;
}

LoadRequestRecord RecordingRequest(const char* fileName, HostBitmap* target, RowRecorder* recorder,
                                   uint32_t passThrough, DecompressFn decompress,
                                   RegistrationFn registration)
{
    return hostMakeLoadRequest(fileName, target, RecordRow, PointerValue(recorder), passThrough,
                               decompress, registration);
}

PixelRows DeliveredBytes(const RowRecorder& recorder)
{
    PixelRows rows;
    for (const DeliveredRow& row : recorder.rows)
        rows.push_back(row.bytes);
    return rows;
}

PixelRows RandomPicture(int32_t width, int32_t height, uint32_t stride, uint32_t seed,
                        PictureKind kind)
{
    // The picture is made with the stride that the copy below uses, so that each row has `stride`
    // bytes to give.
    const BilevelImage image = MakePicture(kind, width, height, seed, int32_t(stride));
    PixelRows rows;
    for (int32_t y = 0; y < height; ++y)
        rows.emplace_back(image.Row(y), image.Row(y) + stride);
    return rows;
}

LiveCounts CurrentLiveCounts()
{
    return {hostLiveHandles(), hostLiveAllocations()};
}

std::vector<std::string> NamedReleases(const std::vector<CallRecord>& log,
                                       const std::vector<std::string>& allocationNames)
{
    std::map<uint32_t, std::string> allocated;
    size_t allocations = 0;
    std::vector<std::string> releases;
    for (const CallRecord& call : log) {
        if (call.service == ORDINAL_ALLOC) {
            // A failed allocation uses up its name without being entered: with the names {a, b}
            // and a first result of 0, the second allocation is still "b".
            if (allocations < allocationNames.size() && call.result != 0)
                allocated[uint32_t(call.result)] = allocationNames[allocations];
            ++allocations;
        } else if (call.service == ORDINAL_FREE) {
            auto found = allocated.find(call.args[0]);
            releases.push_back("free " + (found == allocated.end() ? std::string("?") : found->second));
        } else if (call.service == ORDINAL_END_ROW_ACCESS) {
            releases.push_back("end row access");
        } else if (call.service == ORDINAL_CLOSE) {
            releases.push_back("close");
        }
    }
    return releases;
}
