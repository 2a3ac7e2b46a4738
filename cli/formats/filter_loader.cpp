/*
 * Loads a filter library into a Filter and unloads it again, reporting a failed load as a Status
 * with CODE_FILE_OPEN. OpenFilter works on a local Filter and copies it out only after the attach
 * call returns 1, so a failed call leaves the caller's Filter empty. CloseFilter undoes a
 * successful open.
 */
#include "cli/formats/filter_loader.h"

#include <dlfcn.h>


namespace {
// The reasons the operating system gives a library's notification routine.
constexpr uint32_t PROCESS_DETACH = 0;
constexpr uint32_t PROCESS_ATTACH = 1;

void* Symbol(void* module, const char* name)
{
    dlerror();
    return dlsym(module, name);
}
}  // namespace

Status OpenFilter(const std::string& path, Filter* filter)
{
    *filter = Filter{};
    // A name without a slash would make dlopen search the library path;
    // the user means a file.
    std::string name = path.find('/') == std::string::npos ? "./" + path : path;
    // RTLD_NOW resolves undefined functions here, so an unmet dependency fails the load rather
    // than a later call.
    void* module = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        // dlerror clears its message once read, so the result of a single call is kept.
        const char* why = dlerror();
        return Fail("cannot load the filter " + path + ": " + (why ? why : "unknown error"), CODE_FILE_OPEN);
    }
    Filter loaded;
    loaded.module = module;
    loaded.path = path;
    const char* missing = nullptr;
    if (!(loaded.dllMain = reinterpret_cast<FilterDllMainFn>(Symbol(module, "DllMain"))))
        missing = "DllMain";
    else if (!(loaded.info = reinterpret_cast<FilterEntryFn>(Symbol(module, "fltInfo"))))
        missing = "fltInfo";
    else if (!(loaded.load = reinterpret_cast<FilterEntryFn>(Symbol(module, "fltLoad"))))
        missing = "fltLoad";
    else if (!(loaded.save = reinterpret_cast<FilterEntryFn>(Symbol(module, "fltSave"))))
        missing = "fltSave";
    if (missing) {
        dlclose(module);
        return Fail("filter " + path + " lacks " + missing, CODE_FILE_OPEN);
    }
    if (loaded.dllMain(module, PROCESS_ATTACH, nullptr) != 1) {
        dlclose(module);
        return Fail("filter " + path + " refused to start (DllMain did not return 1)", CODE_FILE_OPEN);
    }
    *filter = loaded;
    return Ok();
}

void CloseFilter(Filter* filter)
{
    // After a close the module is null, so closing again does nothing and detach is sent only
    // once.
    if (!filter->module)
        return;
    filter->dllMain(filter->module, PROCESS_DETACH, nullptr);
    dlclose(filter->module);
    *filter = Filter{};
}
