// Fault plan, call log and live counts of the host stand-in.
//
// Services call hostCheckFault on every entry, so the common case (no plan,
// no log) is kept to a few atomic operations; the mutex is taken only while a
// plan is set or the log is on.
#include "host/kernel/test_support.h"

#include "host/kernel/service_support.h"

#include <atomic>
#include <map>
#include <mutex>
#include <utility>

namespace {

// Service ids below this bound are counted in a lock-free table; the others
// (none today) in a map under the mutex.
constexpr int32_t DIRECT_COUNT_LIMIT = 2048;

struct TestSupportState {
    std::mutex mutex;
    std::atomic<int32_t> directCounts[DIRECT_COUNT_LIMIT] = {};
    std::map<int32_t, int32_t> otherCounts;
    std::atomic<bool> planSet{false};
    std::vector<FaultRule> rules;  // stays unchanged until the next plan, so rule pointers stay valid
    std::atomic<bool> logOn{false};
    std::vector<CallRecord> log;
    std::atomic<int32_t> liveHandles{0};
    std::atomic<int32_t> liveAllocations{0};
};

TestSupportState& State()
{
    static TestSupportState state;
    return state;
}

void ResetCountsLocked(TestSupportState& state)
{
    for (auto& count : state.directCounts)
        count.store(0, std::memory_order_relaxed);
    state.otherCounts.clear();
}

// Counts one call and returns its number (1 for the first call).
int32_t CountCall(TestSupportState& state, int32_t service)
{
    if (service >= 0 && service < DIRECT_COUNT_LIMIT)
        return state.directCounts[service].fetch_add(1, std::memory_order_relaxed) + 1;
    std::lock_guard<std::mutex> lock(state.mutex);
    return ++state.otherCounts[service];
}

}  // namespace

void hostSetFaultPlan(const std::vector<FaultRule>& rules)
{
    TestSupportState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.rules = rules;
    ResetCountsLocked(state);
    state.planSet.store(!state.rules.empty());
}

void hostClearFaultPlan()
{
    TestSupportState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.planSet.store(false);
    state.rules.clear();
    ResetCountsLocked(state);
}

// The rule pointer stays valid until the plan is next set or cleared.
const FaultRule* hostCheckFault(int32_t service)
{
    TestSupportState& state = State();
    int32_t nth = CountCall(state, service);
    if (!state.planSet.load())
        return nullptr;
    std::lock_guard<std::mutex> lock(state.mutex);
    for (const FaultRule& rule : state.rules) {
        if (rule.service == service && rule.nth == nth)
            return &rule;
    }
    return nullptr;
}

int32_t hostCallCount(int32_t service)
{
    TestSupportState& state = State();
    if (service >= 0 && service < DIRECT_COUNT_LIMIT)
        return state.directCounts[service].load(std::memory_order_relaxed);
    std::lock_guard<std::mutex> lock(state.mutex);
    auto found = state.otherCounts.find(service);
    return found == state.otherCounts.end() ? 0 : found->second;
}

void hostEnableCallLog(bool on)
{
    TestSupportState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    if (on)
        state.log.clear();
    state.logOn.store(on);
}

void hostLogCall(int32_t service, std::vector<uint32_t> args, int32_t result)
{
    TestSupportState& state = State();
    if (!state.logOn.load())
        return;
    std::lock_guard<std::mutex> lock(state.mutex);
    if (state.logOn.load())
        state.log.push_back(CallRecord{service, std::move(args), result});
}

std::vector<CallRecord> hostTakeCallLog()
{
    TestSupportState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    std::vector<CallRecord> taken;
    taken.swap(state.log);
    return taken;
}

int32_t hostLiveHandles()
{
    return State().liveHandles.load();
}

int32_t hostLiveAllocations()
{
    return State().liveAllocations.load();
}

// Kept by the kernel's own services; see host/kernel/service_support.h.
void hostCountHandle(int32_t change)
{
    State().liveHandles.fetch_add(change);
}

void hostCountAllocation(int32_t change)
{
    State().liveAllocations.fetch_add(change);
}

bool hostCallLogOn()
{
    return State().logOn.load(std::memory_order_relaxed);
}
