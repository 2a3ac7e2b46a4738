// Memory services of the host kernel: malloc and free, counted.
#include <cstdint>
#include <cstdlib>

#include "filter/abi/kernel_services.h"
#include "filter/abi/record_fields.h"
#include "host/kernel/service_support.h"

extern "C" {

// An injected failure gives null whatever value the rule carries: a made-up
// pointer would only crash the caller. A request of 0 bytes gets a valid,
// distinct pointer.
void* IRAST_CALL kernelAlloc(uint32_t size)  // 282
{
    ServiceFault fault = CheckServiceFault(ORDINAL_ALLOC, 0);
    void* pointer = nullptr;
    if (!fault.fail) {
        pointer = std::malloc(size ? size : 1);
        if (pointer)
            hostCountAllocation(+1);
    }
    LogServiceCall(ORDINAL_ALLOC, {size}, int32_t(PointerValue(pointer)));
    return pointer;
}

// 1, or -1 for a null pointer. An injected failure still releases the memory
// (the caller ignores the result and cannot retry), so the live count shows
// only real leaks.
int32_t IRAST_CALL kernelFree(void* pointer)  // 283
{
    ServiceFault fault = CheckServiceFault(ORDINAL_FREE, -1);
    int32_t result = -1;
    if (pointer) {
        std::free(pointer);
        hostCountAllocation(-1);
        result = 1;
    }
    if (fault.fail)
        result = fault.failResult;
    return LogServiceCall(ORDINAL_FREE, {PointerValue(pointer)}, result);
}

}  // extern "C"
