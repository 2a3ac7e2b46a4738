// Peak memory that a whole run-length fltLoad and fltSave take beyond the
// host's own bitmaps, measured two ways in one untimed iteration each:
//  - kernelAlloc peak: the allocation and release services, replayed from the
//    host's call log, give the most bytes the call held at once;
//  - heap peak: the process heap in use (mallinfo2) sampled at every row the
//    filter hands over or asks for, less the heap in use before the call (and,
//    for the save, after the host's preparation made its converted bitmap), so
//    that memory taken by any other means would show as well.
#include <malloc.h>

#include <algorithm>
#include <map>

#include "bench/bench_support.h"
#include "filter/abi/kernel_services.h"
#include "filter/abi/record_fields.h"
#include "filter/abi/result_codes.h"
#include "host/kernel/test_support.h"
#include "host/platform/load_services.h"
#include "host/platform/save_services.h"
#include "filter/load/load_driver.h"

extern "C" int32_t IRAST_CALL fltSave(void* request);

namespace {

size_t HeapInUse()
{
    struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

struct HeapProbe {
    size_t baseline = 0;
    size_t peak = 0;
    int32_t samples = 0;
};

// One probe per measurement; the services below have no other way to reach it.
HeapProbe* ActiveProbe(HeapProbe* set = nullptr)
{
    static HeapProbe* probe = nullptr;
    if (set != nullptr) {
        probe = set;
    }
    return probe;
}

void Sample()
{
    HeapProbe* probe = ActiveProbe();
    probe->peak = std::max(probe->peak, HeapInUse());
    ++probe->samples;
}

extern "C" int32_t IRAST_CALL SampleRow(uint32_t, void*, const uint8_t* row, int32_t, int32_t,
                                        int32_t, uint32_t)
{
    benchmark::DoNotOptimize(row[0]);
    Sample();
    return 1;
}

extern "C" int32_t IRAST_CALL PrepareAndBaseline(void* source, uint32_t* prep1, int32_t bitsPerPixel,
                                                 uint32_t* prep3, void* rowBuffer, int32_t one,
                                                 uint32_t option2, uint32_t option3, uint32_t* prep2)
{
    int32_t result = hostSavePrepare(source, prep1, bitsPerPixel, prep3, rowBuffer, one, option2,
                                     option3, prep2);
    // What the host has just made for the save is the host's, not the filter's.
    ActiveProbe()->baseline = HeapInUse();
    ActiveProbe()->peak = ActiveProbe()->baseline;
    return result;
}

extern "C" int32_t IRAST_CALL SampleSaveRow(void* source, void* converted, void* rowBuffer,
                                            int32_t rowIndex, int32_t one, uint32_t option1,
                                            uint32_t option2, uint32_t option3, void* palette)
{
    Sample();
    return hostSaveRow(source, converted, rowBuffer, rowIndex, one, option1, option2, option3,
                       palette);
}

struct AllocationPeak {
    uint64_t peakBytes = 0;
    int32_t allocations = 0;
    int32_t leaked = 0;
};

AllocationPeak ReplayAllocations(const std::vector<CallRecord>& log)
{
    AllocationPeak result;
    std::map<uint32_t, uint64_t> live;
    uint64_t bytes = 0;
    for (const CallRecord& call : log) {
        if (call.service == ORDINAL_ALLOC && call.result != 0) {
            live[uint32_t(call.result)] = call.args[0];
            bytes += call.args[0];
            ++result.allocations;
            result.peakBytes = std::max(result.peakBytes, bytes);
        } else if (call.service == ORDINAL_FREE) {
            auto found = live.find(call.args[0]);
            if (found != live.end()) {
                bytes -= found->second;
                live.erase(found);
            }
        }
    }
    result.leaked = int32_t(live.size());
    return result;
}

void Report(benchmark::State& state, const std::string& what, const AllocationPeak& allocations,
            const HeapProbe& probe)
{
    state.counters["kernel_alloc_peak_KiB"] = double(allocations.peakBytes) / 1024.0;
    state.counters["kernel_alloc_calls"] = double(allocations.allocations);
    state.counters["heap_peak_KiB"] = double(probe.peak - probe.baseline) / 1024.0;
    state.counters["heap_samples"] = double(probe.samples);
    if (allocations.leaked != 0) {
        SelfCheckFailed(what + ": allocations left after the call");
    }
    if (probe.samples == 0) {
        SelfCheckFailed(what + ": no row was sampled");
    }
}

void LoadPeakBench(benchmark::State& state, const std::string& name)
{
    PreparedImage& prepared = Prepared(name);
    const std::string& path = RunLengthFile(&prepared);
    HostBitmap* target = BlankBitmapOf(prepared.image);
    LoadRequestRecord request = hostMakeLoadRequest(path.c_str(), target, SampleRow);
    for (auto _ : state) {
        HeapProbe probe;
        ActiveProbe(&probe);
        hostEnableCallLog(true);
        hostTakeCallLog();
        // The log itself grows on the heap: sample without it, count with it.
        std::vector<CallRecord> log;
        int32_t logged = fltLoad(request.bytes);
        log = hostTakeCallLog();
        hostEnableCallLog(false);
        probe = HeapProbe{};
        probe.baseline = HeapInUse();
        probe.peak = probe.baseline;
        int32_t result = fltLoad(request.bytes);
        if (logged != RESULT_OK || result != RESULT_OK) {
            SelfCheckFailed(name + ": fltLoad failed while its memory was measured");
        }
        Report(state, name + ": fltLoad", ReplayAllocations(log), probe);
    }
    hostDestroyBitmap(target);
}

void SavePeakBench(benchmark::State& state, const std::string& name)
{
    PreparedImage& prepared = Prepared(name);
    HostBitmap* source = BitmapOf(prepared.image);
    std::string path = ScratchPath(name + ".peak.rle");
    SaveRequestRecord request = hostMakeSaveRequest(path.c_str(), source, FORMAT_RUN_LENGTH, 1, 0,
                                                    0, 0, PrepareAndBaseline, hostSaveCleanup,
                                                    SampleSaveRow);
    for (auto _ : state) {
        HeapProbe counted, probe;
        ActiveProbe(&counted);
        hostEnableCallLog(true);
        hostTakeCallLog();
        int32_t logged = fltSave(request.bytes);
        std::vector<CallRecord> log = hostTakeCallLog();
        hostEnableCallLog(false);
        ActiveProbe(&probe);
        int32_t result = fltSave(request.bytes);
        if (logged != RESULT_OK || result != RESULT_OK) {
            SelfCheckFailed(name + ": fltSave failed while its memory was measured");
        }
        // The count includes the host's palette record, the one kernelAlloc
        // block of the save that is not the filter's.
        Report(state, name + ": fltSave", ReplayAllocations(log), probe);
    }
    std::remove(path.c_str());
    hostDestroyBitmap(source);
}

}  // namespace

void RegisterMemoryBenchmarks()
{
    for (const CorpusEntry& entry : CorpusEntries()) {
        std::string name = entry.name;
        if (name != "sheet" && name != "mixed") {
            continue;  // the sheet is what the bound is about; mixed keeps the smoke test honest
        }
        benchmark::RegisterBenchmark(("PeakLoad/" + name).c_str(), LoadPeakBench, name)
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("PeakSave/" + name).c_str(), SavePeakBench, name)
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
    }
}
