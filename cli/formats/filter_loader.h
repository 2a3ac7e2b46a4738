// Loads the filter library by path and takes its four entry points by name,
// the way a host loads a filter. Only the 32-bit x86 build has it.
#pragma once

#include <cstdint>
#include <string>

#include "cli/pipeline/status.h"
#include "filter/abi/conventions.h"

using FilterEntryFn = int32_t(IRAST_CALL*)(void* request);
using FilterDllMainFn = int32_t(IRAST_SYSTEM_CALL*)(void* module, uint32_t reason, void* reserved);

struct Filter {
    void* module = nullptr;
    std::string path;
    FilterDllMainFn dllMain = nullptr;
    FilterEntryFn info = nullptr;
    FilterEntryFn load = nullptr;
    FilterEntryFn save = nullptr;
};

// Opens the library, takes the entry points and sends the attach notification.
// On failure nothing stays loaded, and the reason names the library
// (CODE_FILE_OPEN).
Status OpenFilter(const std::string& path, Filter* filter);

// Sends the detach notification and unloads the library.
void CloseFilter(Filter* filter);
