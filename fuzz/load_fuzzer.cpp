// libFuzzer entry for the load target (fuzz/load_target.cpp).
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return RunFuzzTargetOrAbort(FuzzLoadTarget, data, size);
}
