// libFuzzer entry for the info target (fuzz/info_target.cpp).
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return RunFuzzTargetOrAbort(FuzzInfoTarget, data, size);
}
