// The libFuzzer entry point of one CLI target, chosen by name when built
// (CLI_FUZZ_TARGET_NAME): a broken property aborts, so that libFuzzer keeps
// the input.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fuzz/cli/cli_targets.h"

namespace {
CliFuzzTarget ChosenTarget()
{
    for (const CliFuzzTargetEntry& entry : CLI_FUZZ_TARGETS)
        if (std::strcmp(entry.name, CLI_FUZZ_TARGET_NAME) == 0)
            return entry.target;
    std::fprintf(stderr, "no CLI fuzz target named %s\n", CLI_FUZZ_TARGET_NAME);
    std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const CliFuzzTarget target = ChosenTarget();
    const char* broken = target(data, size);
    if (broken) {
        std::fprintf(stderr, "property broken: %s\n", broken);
        std::abort();
    }
    return 0;
}
