#include "fuzz/fuzz_support.h"

#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "filter/abi/kernel_services.h"

void LimitFileSizes()
{
    static const bool limited = [] {
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{FUZZ_FILE_SIZE_LIMIT, FUZZ_FILE_SIZE_LIMIT};
        return setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }();
    (void)limited;
}

int RunFuzzTargetOrAbort(FuzzTarget target, const uint8_t* data, size_t size)
{
    LimitFileSizes();
    const char* broken = target(data, size);
    if (broken) {
        std::fprintf(stderr, "irast fuzz: property broken: %s\n", broken);
        std::fflush(stderr);
        std::abort();
    }
    return 0;
}

MemoryFile::MemoryFile() : fd_(memfd_create("irast-fuzz", 0))
{
    if (fd_ >= 0)
        path_ = "/proc/self/fd/" + std::to_string(fd_);
}

MemoryFile::~MemoryFile()
{
    if (fd_ >= 0)
        close(fd_);
}

bool MemoryFile::Replace(const uint8_t* data, size_t size)
{
    if (ftruncate(fd_, 0) != 0)
        return false;
    size_t done = 0;
    while (done < size) {
        ssize_t n = pwrite(fd_, data + done, size - done, off_t(done));
        if (n <= 0)
            return false;
        done += size_t(n);
    }
    return true;
}

std::vector<uint8_t> MemoryFile::Contents() const
{
    std::vector<uint8_t> bytes;
    off_t length = lseek(fd_, 0, SEEK_END);
    if (length <= 0)
        return bytes;
    bytes.resize(size_t(length));
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = pread(fd_, bytes.data() + done, bytes.size() - done, off_t(done));
        if (n <= 0)
            break;
        done += size_t(n);
    }
    bytes.resize(done);
    return bytes;
}

uint8_t InputReader::Byte()
{
    uint8_t b = pos < size ? data[pos] : 0;
    ++pos;
    return b;
}

uint16_t InputReader::U16()
{
    uint16_t low = Byte();
    return uint16_t(low | Byte() << 8);
}

namespace {

// Failure results a planted fault may return besides the service's own (-1, or
// null for allocations): the values hosts are known to give, and the two
// positive values the filter uses internally, which must never confuse it.
constexpr int32_t FAULT_VALUES[] = {0, 2, -3, -9, 105, 10024, -2147483647 - 1, 7};

bool TransfersBytes(int32_t service)
{
    return service == ORDINAL_READ || service == ORDINAL_WRITE;
}

// Allocation and open results are pointers and handles: a made-up value would
// be a fault of the test, not of the host, so those fail only the usual way.
bool FailsOnlyTheUsualWay(int32_t service)
{
    return service == ORDINAL_ALLOC || service == ORDINAL_OPEN;
}

}  // namespace

PlannedFault ChooseFault(uint8_t which, uint8_t nth, uint8_t how, const int32_t* services,
                         size_t serviceCount)
{
    PlannedFault fault{};
    // One input in four carries a fault, so most of the search runs on clean hosts.
    if (which >= 64 || serviceCount == 0)
        return fault;
    fault.active = true;
    fault.rule.service = services[which % serviceCount];
    fault.rule.nth = 1 + nth % 24;
    if (TransfersBytes(fault.rule.service) && (how & 1)) {
        fault.rule.kind = FAULT_SHORT;
        fault.rule.value = 1 + (how >> 1);
        fault.rule.hasValue = true;
        return fault;
    }
    fault.rule.kind = FAULT_FAIL;
    uint8_t pick = how >> 1;
    if (pick < 64 || FailsOnlyTheUsualWay(fault.rule.service)) {
        fault.rule.value = 0;
        fault.rule.hasValue = false;
    } else {
        fault.rule.value = FAULT_VALUES[pick % (sizeof FAULT_VALUES / sizeof FAULT_VALUES[0])];
        // A read or write never reports more bytes than it was asked for, and a
        // save preparation that reports success has made what it promised: a
        // success without the work is a broken host, which the filter trusts.
        if ((TransfersBytes(fault.rule.service) || fault.rule.service == SERVICE_SAVE_PREPARE) &&
            fault.rule.value > 0)
            fault.rule.value = 0;
        fault.rule.hasValue = true;
    }
    return fault;
}

bool FaultFired(const PlannedFault& fault)
{
    return fault.active && hostCallCount(fault.rule.service) >= fault.rule.nth;
}

const char* Broken(const char* format, ...)
{
    static char message[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(message, sizeof message, format, args);
    va_end(args);
    return message;
}

const char* CheckNothingHeld()
{
    if (hostLiveHandles() != 0)
        return "a kernel file handle is still open after the call";
    if (hostLiveAllocations() != 0)
        return "a kernel allocation is still live after the call";
    return nullptr;
}
