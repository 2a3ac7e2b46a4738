// The built filter library exports its entry points and nothing else, and its
// load notification answers 1 whatever the reason.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdio>
#include <set>
#include <sstream>
#include <string>

#include "filter/abi/conventions.h"

namespace {

struct DynamicSymbol {
    char type;
    std::string name;
};

// Defined symbols of the library's dynamic symbol table, as nm lists them.
std::vector<DynamicSymbol> DefinedDynamicSymbols(const std::string& library)
{
    std::string command = "nm -D --defined-only '" + library + "' 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return {};
    std::vector<DynamicSymbol> symbols;
    char line[1024];
    while (fgets(line, sizeof line, pipe)) {
        std::istringstream in(line);
        std::string address, type, name;
        if (!(in >> address >> type >> name))
            continue;
        symbols.push_back({type[0], name.substr(0, name.find('@'))});
    }
    if (pclose(pipe) != 0)
        return {};
    return symbols;
}

bool IsGlobal(char type)
{
    return type >= 'A' && type <= 'Z';
}

TEST(Exports, ExactlyTheFourEntryPoints)
{
    std::vector<DynamicSymbol> symbols = DefinedDynamicSymbols(IRAST_FILTER_PATH);
    ASSERT_FALSE(symbols.empty()) << "cannot list the dynamic symbols of " << IRAST_FILTER_PATH;

    std::set<std::string> functions;
    for (const DynamicSymbol& s : symbols) {
        if (!IsGlobal(s.type) || s.type == 'A')
            continue;  // local symbols and version definitions
        EXPECT_TRUE(s.type == 'T') << "exported non-function symbol " << s.type << " " << s.name;
        functions.insert(s.name);
    }
    EXPECT_EQ(functions, (std::set<std::string>{"DllMain", "fltInfo", "fltLoad", "fltSave"}));
}

TEST(Exports, DllMainAnswersOneForEveryReason)
{
    void* library = dlopen(IRAST_FILTER_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    using DllMainFn = int32_t(IRAST_SYSTEM_CALL*)(void*, uint32_t, void*);
    auto dllMain = reinterpret_cast<DllMainFn>(dlsym(library, "DllMain"));
    ASSERT_NE(dllMain, nullptr);
    // Process detach 0, process attach 1, thread attach 2, thread detach 3.
    for (uint32_t reason = 0; reason <= 3; ++reason)
        EXPECT_EQ(dllMain(library, reason, nullptr), 1) << "reason " << reason;
    for (const char* entry : {"fltInfo", "fltLoad", "fltSave"})
        EXPECT_NE(dlsym(library, entry), nullptr) << entry;
    dlclose(library);
}

}  // namespace
