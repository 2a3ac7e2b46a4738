// Helpers for the load tests: a row callback that records what it is given and
// answers as told, requests around it, and random test pictures as rows.
#pragma once

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "filter/abi/host_records.h"
#include "host/kernel/bitmap.h"
#include "host/kernel/test_support.h"
#include "host/platform/load_services.h"
#include "tests/support/pictures.h"
#include "tests/support/reference_codec.h"

struct DeliveredRow {
    std::vector<uint8_t> bytes;  // the target bitmap's bytes per line, as delivered
    int32_t flags;
    int32_t index;
    int32_t count;
    uint32_t userValue;
    void* bitmap;
    uint32_t passThrough;
};

// Reached through the row callback's user value (a 32-bit pointer). Calls are
// entered in the host stand-in's call log as SERVICE_ROW_CALLBACK.
struct RowRecorder {
    std::vector<DeliveredRow> rows;
    int32_t stopAtCall = 0;      // 1-based call that answers stopResult; 0: never
    int32_t stopResult = 1;
    // Applied to the target bitmap during the call of number changeAtCall.
    int32_t changeAtCall = 0;
    int32_t newWidth = UNCHANGED;
    int32_t newHeight = UNCHANGED;
    static constexpr int32_t UNCHANGED = INT32_MIN;
};

int32_t IRAST_CALL RecordRow(uint32_t userValue, void* bitmap, const uint8_t* row, int32_t flags,
                             int32_t rowIndex, int32_t rowCount, uint32_t passThrough);

// A request for `target` whose row callback records into `recorder`.
LoadRequestRecord RecordingRequest(const char* fileName, HostBitmap* target, RowRecorder* recorder,
                                   uint32_t passThrough = 0x5A5A0001,
                                   DecompressFn decompress = hostDecompress,
                                   RegistrationFn registration = hostRegisterRawInfo);

// The delivered rows' bytes alone.
PixelRows DeliveredBytes(const RowRecorder& recorder);

// `height` rows of `stride` bytes with pixels 0..width-1 from the shared
// generators (PictureKind::Noise, Sparse or Blocks), bits past the width 0.
PixelRows RandomPicture(int32_t width, int32_t height, uint32_t stride, uint32_t seed,
                        PictureKind kind);

// Allocations and handles the stand-in reports as live, for before/after checks.
struct LiveCounts {
    int32_t handles;
    int32_t allocations;
    bool operator==(const LiveCounts&) const = default;
};
LiveCounts CurrentLiveCounts();

// The releases of a load, in order, as named from its call log: "close", "end
// row access" and "free NAME", where the load's first allocations are named by
// `allocationNames` in the order it makes them ("free ?" for anything else).
std::vector<std::string> NamedReleases(const std::vector<CallRecord>& log,
                                       const std::vector<std::string>& allocationNames);
