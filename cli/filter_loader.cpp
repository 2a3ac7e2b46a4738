/*
 * Finds a filter library, loads it with dlopen and hands back a Filter whose function pointers
 * lead into it. ChooseFilterPath settles the path; OpenFilter then fills the caller's Filter only
 * after the entry points are found and the library accepts the attach call, so after a failure it
 * is empty. The pointers hold only until CloseFilter, which sends detach, unloads the library and
 * empties the Filter.
 */
#include "cli/filter_loader.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#ifndef IRAST_FILTER_RELATIVE_PATH
#define IRAST_FILTER_RELATIVE_PATH "../lib/irast/libirast.so"
#endif

namespace {
// The reasons the operating system gives a library's notification routine.
constexpr uint32_t PROCESS_DETACH = 0;
constexpr uint32_t PROCESS_ATTACH = 1;

std::string ExecutableDirectory()
{
    std::vector<char> buffer(4096);
    ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    if (length <= 0)
        return ".";
    // readlink writes no terminating zero, so the length it returns bounds the string.
    std::string path(buffer.data(), size_t(length));
    size_t slash = path.rfind('/');
    // /opt/bin/irast gives /opt/bin; for /irast the slash is at 0 and one character is kept,
    // giving / rather than an empty string.
    return slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
}

void* Symbol(void* module, const char* name)
{
    dlerror();
    return dlsym(module, name);
}
}  // namespace

std::string DefaultFilterPath()
{
    return ExecutableDirectory() + "/" IRAST_FILTER_RELATIVE_PATH;
}

std::string ChooseFilterPath(const std::string& explicitPath)
{
    if (!explicitPath.empty())
        return explicitPath;
    const char* fromEnvironment = std::getenv("IRAST_FILTER");
    // A variable set to an empty string counts as unset.
    if (fromEnvironment && *fromEnvironment)
        return fromEnvironment;
    return DefaultFilterPath();
}

bool OpenFilter(const std::string& path, Filter* filter, std::string* error)
{
    *filter = Filter{};
    // A name without a slash would make dlopen search the library path;
    // the user means a file.
    std::string name = path.find('/') == std::string::npos ? "./" + path : path;
    void* module = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        const char* why = dlerror();
        *error = "cannot load the filter " + path + ": " + (why ? why : "unknown error");
        return false;
    }
    Filter loaded;
    loaded.module = module;
    loaded.path = path;
    const char* missing = nullptr;
    // The chain stops at the first null, so the message names only the first missing entry point.
    if (!(loaded.dllMain = reinterpret_cast<FilterDllMainFn>(Symbol(module, "DllMain"))))
        missing = "DllMain";
    else if (!(loaded.info = reinterpret_cast<FilterEntryFn>(Symbol(module, "fltInfo"))))
        missing = "fltInfo";
    else if (!(loaded.load = reinterpret_cast<FilterEntryFn>(Symbol(module, "fltLoad"))))
        missing = "fltLoad";
    else if (!(loaded.save = reinterpret_cast<FilterEntryFn>(Symbol(module, "fltSave"))))
        missing = "fltSave";
    if (missing) {
        *error = "filter " + path + " lacks " + missing;
        dlclose(module);
        return false;
    }
    // After a refusal no detach is sent; the library is just unloaded.
    if (loaded.dllMain(module, PROCESS_ATTACH, nullptr) != 1) {
        *error = "filter " + path + " refused to start (DllMain did not return 1)";
        dlclose(module);
        return false;
    }
    *filter = loaded;
    return true;
}

void CloseFilter(Filter* filter)
{
    if (!filter->module)
        return;
    // Detach goes first, because dlclose may unmap the code dllMain points to.
    filter->dllMain(filter->module, PROCESS_DETACH, nullptr);
    dlclose(filter->module);
    *filter = Filter{};
}
