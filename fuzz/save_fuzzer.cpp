// libFuzzer entry for the save target (fuzz/save_target.cpp).
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return RunFuzzTargetOrAbort(FuzzSaveTarget, data, size);
}
