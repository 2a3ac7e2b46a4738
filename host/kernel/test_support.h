// Test support of the host stand-in: a fault plan, a call log and live counts
// of open handles and allocations. Everything is off until a test turns it on.
// All functions are thread-safe; the plan and the log are process-wide and meant
// for single-threaded tests.
#pragma once

#include <cstdint>
#include <vector>

// Service ids: the kernel's ordinals (filter/abi/kernel_services.h), the fax
// library's 201, and these ids for the host functions carried in requests.
constexpr int32_t SERVICE_DECOMPRESS = 1001;
constexpr int32_t SERVICE_REGISTER = 1002;
constexpr int32_t SERVICE_ROW_CALLBACK = 1003;
constexpr int32_t SERVICE_SAVE_PREPARE = 1004;
constexpr int32_t SERVICE_SAVE_ROW = 1005;
constexpr int32_t SERVICE_SAVE_CLEANUP = 1006;

// Services that give something back (close, release, save cleanup) still give
// it back when told to fail, so the live counts blame only the caller; an
// allocation told to fail gives null whatever `value` holds.
enum FaultKind : int32_t {
    FAULT_FAIL = 1,   // the call fails: -1 (null for the allocation service), or `value` when set
    FAULT_SHORT = 2,  // read or write: transfer `value` bytes fewer than asked (not below 0)
};

struct FaultRule {
    int32_t service;   // service id
    int32_t nth;       // 1 = the first call of that service after the plan was set
    FaultKind kind;
    int32_t value;     // FAULT_FAIL: result to return (0 means the service's own failure value)
                       // FAULT_SHORT: bytes fewer
    bool hasValue;     // FAULT_FAIL: use `value` as the result
};

struct CallRecord {
    int32_t service;
    std::vector<uint32_t> args;  // 32-bit argument values, in order
    int32_t result;              // what the call returned (pointer value for allocations)
};

// Fault plan: replaces any earlier plan; call counts restart at 0.
void hostSetFaultPlan(const std::vector<FaultRule>& rules);
void hostClearFaultPlan();
// Called by every stand-in service on entry: counts the call and says whether
// it is to fail. Returns the matching rule or null.
const FaultRule* hostCheckFault(int32_t service);
// Calls of a service since the plan (or the counting) was last set.
int32_t hostCallCount(int32_t service);

// Call log: recording starts empty when enabled.
void hostEnableCallLog(bool on);
void hostLogCall(int32_t service, std::vector<uint32_t> args, int32_t result);
// Whether the log is on, so a service can skip building the arguments of a call.
bool hostCallLogOn();
std::vector<CallRecord> hostTakeCallLog();

// Live counts.
int32_t hostLiveHandles();
int32_t hostLiveAllocations();
