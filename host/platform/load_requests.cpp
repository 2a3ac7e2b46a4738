// The host's side of a load: the request builder and the row sink.
#include <cstring>

#include "filter/abi/record_fields.h"
#include "host/kernel/service_support.h"
#include "host/platform/load_services.h"

// Packs a load's inputs into a byte record and copies the delivered rows into the target bitmap.
// The record carries 32-bit addresses, not copies, so the file name and bitmap must outlive its
// use. The row sink works from its arguments alone, apart from the shared fault plan and call log.
LoadRequestRecord hostMakeLoadRequest(const char* fileName, HostBitmap* target,
                                      RowCallbackFn rowCallback, uint32_t userValue,
                                      uint32_t passThrough, DecompressFn decompress,
                                      RegistrationFn registration)
{
    // Zeroed first, so bytes that no field below covers read as 0.
    LoadRequestRecord request{};
    WriteField(request.bytes, LOAD_REQUEST_FILE_NAME, PointerValue(fileName));
    WriteField(request.bytes, LOAD_REQUEST_BITMAP, PointerValue(target));
    WriteField(request.bytes, LOAD_REQUEST_ROW_CALLBACK,
               uint32_t(reinterpret_cast<uintptr_t>(rowCallback)));
    WriteField(request.bytes, LOAD_REQUEST_PASS_THROUGH, passThrough);
    WriteField(request.bytes, LOAD_REQUEST_DECOMPRESS,
               uint32_t(reinterpret_cast<uintptr_t>(decompress)));
    WriteField(request.bytes, LOAD_REQUEST_REGISTER,
               uint32_t(reinterpret_cast<uintptr_t>(registration)));
    WriteField(request.bytes, LOAD_REQUEST_USER_VALUE, userValue);
    return request;
}

// Stores one row per call; userValue, flags, rowCount and passThrough only reach the log.
extern "C" int32_t IRAST_CALL hostRowSink(uint32_t userValue, void* bitmap, const uint8_t* row,
                                          int32_t flags, int32_t rowIndex, int32_t rowCount,
                                          uint32_t passThrough)
{
    // Counts the call before the checks, so refused rows count too: a rule with nth 3 hits the
    // third call.
    ServiceFault fault = CheckServiceFault(SERVICE_ROW_CALLBACK, -1);
    int32_t result = fault.failResult;
    if (!fault.fail) {
        auto* target = static_cast<HostBitmap*>(bitmap);
        result = 0;
        // With height 10, indexes 0 to 9 pass. The copy takes the target's bytesPerLine, so `row`
        // must hold at least that many bytes.
        if (target && row && rowIndex >= 0 && rowIndex < target->height) {
            // A bitmap 0 pixels wide has rows of 0 bytes and no storage to copy to.
            if (uint8_t* destination = hostBitmapRow(target, rowIndex))
                std::memcpy(destination, row, size_t(target->bytesPerLine));
            result = 1;
        }
    }
    return LogServiceCall(SERVICE_ROW_CALLBACK,
                          {userValue, PointerValue(bitmap), PointerValue(row), uint32_t(flags),
                           uint32_t(rowIndex), uint32_t(rowCount), passThrough},
                          result);
}
