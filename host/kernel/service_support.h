// Helpers of the stand-in's services: the fault check every service makes on
// entry and its call log entry (used by the kernel and the host platform), and
// the kernel's own live counts. Nothing here is exported from the kernel library.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "host/kernel/test_support.h"

#define IRAST_KERNEL_INTERNAL __attribute__((visibility("hidden")))

// Kernel only: adds `change` (+1 or -1) to the live handles or the live allocations.
IRAST_KERNEL_INTERNAL void hostCountHandle(int32_t change);
IRAST_KERNEL_INTERNAL void hostCountAllocation(int32_t change);

// What a fault rule makes a service do.
struct ServiceFault {
    bool fail;           // return `failResult` without doing the work
    int32_t failResult;
    int32_t shortBy;     // read or write: bytes fewer than asked (0: none)
};

// Counts the call and turns the matching rule, if any, into a ServiceFault.
IRAST_KERNEL_INTERNAL inline ServiceFault CheckServiceFault(int32_t service, int32_t ownFailure)
{
    ServiceFault fault{false, ownFailure, 0};
    const FaultRule* rule = hostCheckFault(service);
    if (!rule)
        return fault;
    if (rule->kind == FAULT_FAIL) {
        fault.fail = true;
        if (rule->hasValue)
            fault.failResult = rule->value;
    } else if (rule->kind == FAULT_SHORT) {
        fault.shortBy = rule->value > 0 ? rule->value : 0;
    }
    return fault;
}

// Logs a call when the log is on; returns `result` so a service can end with it.
IRAST_KERNEL_INTERNAL inline int32_t LogServiceCall(int32_t service, std::initializer_list<uint32_t> args, int32_t result)
{
    if (hostCallLogOn())
        hostLogCall(service, std::vector<uint32_t>(args), result);
    return result;
}
