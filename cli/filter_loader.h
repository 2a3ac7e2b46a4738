// Loads the filter library by path and takes its four entry points by name,
// the way a host loads a filter.
#pragma once

#include <cstdint>
#include <string>

#include "filter/abi.h"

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

// The filter installed beside this program: <dir of the executable>/../lib/irast/libirast.so.
std::string DefaultFilterPath();

// `explicitPath` (from --filter) wins over IRAST_FILTER, which wins over the default.
std::string ChooseFilterPath(const std::string& explicitPath);

// Opens the library, takes the entry points and sends the attach notification.
// On failure returns false with the reason in `error`, and nothing stays loaded.
bool OpenFilter(const std::string& path, Filter* filter, std::string* error);

// Sends the detach notification and unloads the library.
void CloseFilter(Filter* filter);
