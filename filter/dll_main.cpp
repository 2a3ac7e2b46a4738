// The operating system's load and unload notification. The filter keeps no
// global state, so there is nothing to set up or tear down.
#include <cstdint>

#include "filter/abi/conventions.h"

extern "C" IRAST_EXPORT int32_t IRAST_SYSTEM_CALL DllMain(void* module, uint32_t reason, void* reserved)
{
    (void)module;
    (void)reason;
    (void)reserved;
    return 1;
}
