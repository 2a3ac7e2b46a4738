// The Windows test host: loads irast.dll from its own folder with LoadLibrary,
// takes the entry points by ordinal as the imaging toolkit does, and runs one
// host session, printing its transcript on standard output.
//
//   irast_test_host exports
//   irast_test_host [FAULT...] info FILE
//   irast_test_host [FAULT...] load FILE|:null: [OUT.pbm]
//   irast_test_host [FAULT...] save IN.pbm FORMAT BITS topdown|bottomup OUT
//
// FAULT is --fail=SERVICE:NTH[:RESULT] or --short=SERVICE:NTH:BYTES, a rule of
// the stand-in's fault plan for the filter call (SERVICE is an ordinal or a
// host service id of host/kernel/test_support.h).
//
// Exit status 0 when the session ran (whatever the filter answered), 2 for a
// usage error, 3 when the filter or an entry point could not be found.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <windows.h>

#include "filter/abi/conventions.h"
#include "host/kernel/test_support.h"
#include "win/host_session.h"

namespace {

using DllMainFn = int32_t(IRAST_SYSTEM_CALL*)(void* module, uint32_t reason, void* reserved);

constexpr WORD ORDINAL_DLL_MAIN = 1;
constexpr WORD ORDINAL_FLT_INFO = 100;
constexpr WORD ORDINAL_FLT_LOAD = 101;
constexpr WORD ORDINAL_FLT_SAVE = 102;

std::wstring FilterPath()
{
    wchar_t path[MAX_PATH];
    DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring folder(path, length);
    size_t slash = folder.find_last_of(L"\\/");
    folder.resize(slash == std::wstring::npos ? 0 : slash + 1);
    return folder + L"irast.dll";
}

FARPROC ByOrdinal(HMODULE module, WORD ordinal)
{
    return GetProcAddress(module, MAKEINTRESOURCEA(ordinal));
}

// GetProcAddress hands every function back as a FARPROC; the entry point's own
// type is taken through its address value.
template <typename Fn>
Fn EntryAt(FARPROC address)
{
    return reinterpret_cast<Fn>(reinterpret_cast<uintptr_t>(address));
}

// Every ordinal the host uses, whether its name leads to the same function,
// what DllMain answers for each notification, and that the neighbouring
// ordinals are empty.
void PrintExports(HMODULE module)
{
    struct Export {
        WORD ordinal;
        const char* name;
    };
    const Export exports[] = {{ORDINAL_DLL_MAIN, "DllMain"},
                              {ORDINAL_FLT_INFO, "fltInfo"},
                              {ORDINAL_FLT_LOAD, "fltLoad"},
                              {ORDINAL_FLT_SAVE, "fltSave"}};
    for (const Export& entry : exports) {
        FARPROC byOrdinal = ByOrdinal(module, entry.ordinal);
        FARPROC byName = GetProcAddress(module, entry.name);
        std::printf("ordinal%u=%s\n", entry.ordinal,
                    !byOrdinal ? "absent" : byName == byOrdinal ? entry.name : "name-differs");
    }
    const WORD unused[] = {0, 2, 99, 103, 201};
    for (WORD ordinal : unused)
        std::printf("ordinal%u=%s\n", ordinal, ByOrdinal(module, ordinal) ? "present" : "absent");
    auto dllMain = EntryAt<DllMainFn>(ByOrdinal(module, ORDINAL_DLL_MAIN));
    if (dllMain) {
        const uint32_t reasons[] = {DLL_PROCESS_ATTACH, DLL_THREAD_ATTACH, DLL_THREAD_DETACH,
                                    DLL_PROCESS_DETACH};
        std::printf("dllMain=");
        for (uint32_t reason : reasons)
            std::printf("%s%d", reason == reasons[0] ? "" : ",", dllMain(module, reason, nullptr));
        std::printf("\n");
    }
}

// "--fail=190:2" or "--fail=190:2:-3" or "--short=192:1:10".
bool ParseFault(const char* text, FaultRule* rule)
{
    int service = 0, nth = 0, value = 0;
    char extra = 0;
    *rule = FaultRule{};
    if (std::strncmp(text, "--fail=", 7) == 0) {
        int fields = std::sscanf(text + 7, "%d:%d:%d%c", &service, &nth, &value, &extra);
        if (fields != 2 && fields != 3)
            return false;
        *rule = FaultRule{service, nth, FAULT_FAIL, value, fields == 3};
        return true;
    }
    if (std::strncmp(text, "--short=", 8) == 0) {
        if (std::sscanf(text + 8, "%d:%d:%d%c", &service, &nth, &value, &extra) != 3)
            return false;
        *rule = FaultRule{service, nth, FAULT_SHORT, value, true};
        return true;
    }
    return false;
}

int Usage()
{
    std::fprintf(stderr,
                 "usage: irast_test_host exports\n"
                 "       irast_test_host [FAULT...] info FILE\n"
                 "       irast_test_host [FAULT...] load FILE|:null: [OUT.pbm]\n"
                 "       irast_test_host [FAULT...] save IN.pbm FORMAT BITS topdown|bottomup OUT\n"
                 "FAULT: --fail=SERVICE:NTH[:RESULT] or --short=SERVICE:NTH:BYTES\n");
    return 2;
}

// The command line as UTF-8, the form the kernel stand-in's open service takes
// names in (the runtime's own argv is in the ANSI code page).
std::vector<std::string> Utf8Arguments()
{
    std::vector<std::string> arguments;
    int count = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
    for (int i = 0; wide && i < count; ++i) {
        int bytes = WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
        std::string text(size_t(bytes > 0 ? bytes : 1), '\0');
        if (bytes > 0)
            WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, &text[0], bytes, nullptr, nullptr);
        text.resize(std::strlen(text.c_str()));
        arguments.push_back(text);
    }
    LocalFree(wide);
    return arguments;
}

}  // namespace

int main()
{
    std::vector<std::string> utf8 = Utf8Arguments();
    std::vector<char*> pointers;
    for (std::string& argument : utf8)
        pointers.push_back(&argument[0]);
    pointers.push_back(nullptr);
    int argc = int(utf8.size());
    char** argv = pointers.data();

    std::vector<FaultRule> plan;
    FaultRule rule;
    while (argc > 1 && std::strncmp(argv[1], "--", 2) == 0) {
        if (!ParseFault(argv[1], &rule))
            return Usage();
        plan.push_back(rule);
        --argc;
        ++argv;
    }
    if (argc < 2 || (std::strcmp(argv[1], "exports") == 0 && !plan.empty()))
        return Usage();
    std::string command = argv[1];
    HMODULE module = LoadLibraryW(FilterPath().c_str());
    if (!module) {
        std::fprintf(stderr, "irast_test_host: cannot load irast.dll (error %lu)\n", GetLastError());
        return 3;
    }
    FilterEntries filter{
        EntryAt<FilterEntryFn>(ByOrdinal(module, ORDINAL_FLT_INFO)),
        EntryAt<FilterEntryFn>(ByOrdinal(module, ORDINAL_FLT_LOAD)),
        EntryAt<FilterEntryFn>(ByOrdinal(module, ORDINAL_FLT_SAVE)),
    };
    int status = 0;
    std::string transcript;
    if (command == "exports" && argc == 2) {
        PrintExports(module);
    } else if (!filter.info || !filter.load || !filter.save) {
        std::fprintf(stderr, "irast_test_host: an entry point is missing\n");
        status = 3;
    } else if (command == "info" && argc == 3) {
        transcript = SessionInfo(filter, argv[2], plan);
    } else if (command == "load" && (argc == 3 || argc == 4)) {
        const char* file = std::strcmp(argv[2], ":null:") == 0 ? nullptr : argv[2];
        transcript = SessionLoad(filter, file, argc == 4 ? argv[3] : nullptr, plan);
    } else if (command == "save" && argc == 7) {
        bool bottomUp = std::strcmp(argv[5], "bottomup") == 0;
        transcript = SessionSave(filter, argv[2], std::atoi(argv[3]), std::atoi(argv[4]), bottomUp,
                                 argv[6], plan);
    } else {
        status = Usage();
    }
    std::fputs(transcript.c_str(), stdout);
    std::fflush(stdout);
    FreeLibrary(module);
    return status;
}
