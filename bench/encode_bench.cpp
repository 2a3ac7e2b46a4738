// The filter's run-length encoder alone (EncodeRow over every row, then the
// final write of the run buffer, as WriteRunLengthData ends) and the whole
// fltSave of a run-length file, host save services included.
#include <algorithm>
#include <cstdio>
#include <set>

#include "bench/bench_support.h"
#include "filter/abi/kernel_services.h"
#include "filter/abi/result_codes.h"
#include "host/platform/save_services.h"
#include "filter/save/run_length_writer.h"

// The entry point, declared as a host declares what it calls.
extern "C" int32_t IRAST_CALL fltSave(void* request);

namespace {

constexpr int32_t ACCESS_WRITE_CREATE_TRUNCATE = 0x2 | 0x100 | 0x200;
constexpr int32_t PERMISSION_READ_WRITE = 0x100 | 0x80;

bool FirstRun(const std::string& key)
{
    static std::set<std::string> checked;
    return checked.insert(key).second;
}

// Every row of the image through EncodeRow, the row buffer pointing straight
// at the image's rows, then the runs still in the buffer to the file.
int32_t EncodeAll(const PreparedImage& prepared, const SaveRequestRecord& request, int32_t handle,
                  std::vector<uint16_t>* runBuffer)
{
    SaveContext context{};
    context.fileHandle = handle;
    context.request = request.bytes;
    context.runBuffer = runBuffer->data();
    context.startColour = 0;  // white, pixel value 0, as the host's palette has it
    context.dataType = DATA_TYPE_RUN_LENGTH;
    const BilevelImage& image = prepared.image;
    for (int32_t y = 0; y < image.height; ++y) {
        context.rowBuffer = const_cast<uint8_t*>(image.Row(y));
        int32_t result = EncodeRow(request.bytes, &context);
        if (result != RESULT_OK) {
            return result;
        }
    }
    if (context.runCount != 0) {
        int32_t bytes = context.runCount * 2;
        if (kernelWrite(handle, context.runBuffer, bytes) != bytes) {
            return ERR_FILE_WRITE;
        }
    }
    return RESULT_OK;
}

void EncodeRowBench(benchmark::State& state, const std::string& name)
{
    PreparedImage& prepared = Prepared(name);
    HostBitmap* source = BlankBitmapOf(prepared.image);  // EncodeRow reads its width
    SaveRequestRecord request = hostMakeSaveRequest("unused", source, FORMAT_RUN_LENGTH);
    std::vector<uint16_t> runBuffer(2048);
    if (FirstRun("EncodeRow/" + name)) {
        std::string path = ScratchPath(name + ".runs");
        int32_t handle = kernelOpen(path.c_str(), ACCESS_WRITE_CREATE_TRUNCATE, PERMISSION_READ_WRITE);
        if (handle < 0) {
            SelfCheckFailed("cannot open " + path);
        }
        int32_t result = EncodeAll(prepared, request, handle, &runBuffer);
        kernelClose(handle);
        if (result != RESULT_OK) {
            SelfCheckFailed(name + ": EncodeRow result " + std::to_string(result));
        }
        ExpectSameBytes(prepared.runLengthData, ReadFileBytes(path), name + ": EncodeRow runs");
        std::remove(path.c_str());
    }
    int32_t handle = kernelOpen("/dev/null", 2, PERMISSION_READ_WRITE);
    if (handle < 0) {
        SelfCheckFailed("cannot open /dev/null");
    }
    for (auto _ : state) {
        if (EncodeAll(prepared, request, handle, &runBuffer) != RESULT_OK) {
            SelfCheckFailed(name + ": EncodeRow failed while timed");
        }
    }
    kernelClose(handle);
    hostDestroyBitmap(source);
    SetImageCounters(state, prepared);
}

void SaveBench(benchmark::State& state, const std::string& name)
{
    PreparedImage& prepared = Prepared(name);
    HostBitmap* source = BitmapOf(prepared.image);
    std::string path = ScratchPath(name + ".saved.rle");
    SaveRequestRecord request = hostMakeSaveRequest(path.c_str(), source, FORMAT_RUN_LENGTH);
    if (FirstRun("fltSave/" + name)) {
        std::remove(path.c_str());
        int32_t result = fltSave(request.bytes);
        if (result != RESULT_OK) {
            SelfCheckFailed(name + ": fltSave result " + std::to_string(result));
        }
        std::vector<uint8_t> expected = RunLengthHeaderBlock(prepared.image.width, prepared.image.height);
        expected.insert(expected.end(), prepared.runLengthData.begin(), prepared.runLengthData.end());
        ExpectSameBytes(expected, ReadFileBytes(path), name + ": fltSave file");
    }
    for (auto _ : state) {
        if (fltSave(request.bytes) != RESULT_OK) {
            SelfCheckFailed(name + ": fltSave failed while timed");
        }
    }
    std::remove(path.c_str());
    hostDestroyBitmap(source);
    SetImageCounters(state, prepared);
}

// The host's side of a save alone: the preparation (a converted 1-bit copy of
// the source and a palette record) and its cleanup, which fltSave brackets
// around the filter's own work.
void HostPrepareBench(benchmark::State& state, const std::string& name)
{
    PreparedImage& prepared = Prepared(name);
    HostBitmap* source = BitmapOf(prepared.image);
    for (auto _ : state) {
        uint32_t first = 0, second = 0, third = 0;
        if (hostSavePrepare(source, &first, 1, &third, nullptr, 1, 0, 0, &second) != 1) {
            SelfCheckFailed(name + ": the host's save preparation failed");
        }
        benchmark::DoNotOptimize(first);
        hostSaveCleanup(source, &first, &third, nullptr, &second);
    }
    hostDestroyBitmap(source);
    SetImageCounters(state, prepared);
}

// The writes alone: the data area through the kernel's write service in the
// encoder's 4096-byte blocks and a last shorter one, into a file opened as the
// save opens it, what fltSave adds to EncodeRow at the least.
void KernelWriteBench(benchmark::State& state, const std::string& name)
{
    PreparedImage& prepared = Prepared(name);
    const std::vector<uint8_t>& data = prepared.runLengthData;
    std::string path = ScratchPath(name + ".writes");
    for (auto _ : state) {
        int32_t handle = kernelOpen(path.c_str(), ACCESS_WRITE_CREATE_TRUNCATE, PERMISSION_READ_WRITE);
        for (size_t offset = 0; offset < data.size(); offset += 4096) {
            int32_t length = int32_t(std::min<size_t>(4096, data.size() - offset));
            if (kernelWrite(handle, data.data() + offset, length) != length) {
                SelfCheckFailed(name + ": a write of the data area failed");
            }
        }
        kernelClose(handle);
    }
    std::remove(path.c_str());
    SetImageCounters(state, prepared);
}

}  // namespace

void RegisterEncodeBenchmarks()
{
    for (const auto* entries : {&CorpusEntries(), &ScalingEntries()}) {
        RegisterForImages("EncodeRow", EncodeRowBench, *entries);
        RegisterForImages("fltSave", SaveBench, *entries);
    }
    RegisterForImages("HostPrepare", HostPrepareBench, CorpusEntries());
    RegisterForImages("KernelWrite", KernelWriteBench, CorpusEntries());
}
