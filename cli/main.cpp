// irast: inspects and converts Intergraph raster files through the filter,
// loaded at run time exactly as an imaging host loads it.
#include <cstdio>
#include <string>
#include <thread>

#include "cli/arguments.h"
#include "cli/atomic_output.h"
#include "cli/batch.h"
#include "cli/convert.h"
#include "cli/filter_loader.h"
#include "cli/info_command.h"
#include "cli/tiff_io.h"

#ifndef IRAST_VERSION
#define IRAST_VERSION "unknown"
#endif

namespace {
constexpr int EXIT_FAILED = 1;
constexpr int EXIT_USAGE = 2;

int PrintHelp(const Arguments& arguments)
{
    const char* text = arguments.command == Command::Info      ? InfoHelp()
                       : arguments.command == Command::Convert ? ConvertHelp()
                                                               : MainHelp();
    std::fputs(text, stdout);
    return 0;
}

int RunSingleConvert(const Filter& filter, const Arguments& arguments)
{
    std::string reason;
    const std::string& input = arguments.operands[0];
    const std::string& output = arguments.operands[1];
    switch (ConvertFile(filter, input, output, arguments.toKind, arguments.convert, &reason)) {
    case ConvertOutcome::Converted:
        return 0;
    case ConvertOutcome::Skipped:
        std::fprintf(stderr, "irast: %s exists; left alone (--no-clobber)\n", output.c_str());
        return 0;
    case ConvertOutcome::Failed:
        break;
    }
    std::fprintf(stderr, "irast: %s\n", reason.c_str());
    return EXIT_FAILED;
}

int RunCommand(const Filter& filter, const Arguments& arguments)
{
    if (arguments.command == Command::Info)
        return RunInfo(filter, arguments.operands, arguments.json);
    if (!arguments.batch)
        return RunSingleConvert(filter, arguments);
    BatchPlan plan;
    plan.inputs = arguments.operands;
    plan.outDir = arguments.outDir;
    plan.extension = arguments.toExtension;
    plan.kind = arguments.toKind;
    plan.options = arguments.convert;
    plan.jobs = arguments.jobs > 0 ? arguments.jobs : int(std::thread::hardware_concurrency());
    return RunBatch(filter, plan);
}
}  // namespace

int main(int argc, char** argv)
{
    Arguments arguments;
    std::string error;
    if (!ParseArguments(argc, argv, &arguments, &error)) {
        std::fprintf(stderr, "irast: %s\n", error.c_str());
        return EXIT_USAGE;
    }
    if (arguments.version) {
        std::printf("irast %s\n", IRAST_VERSION);
        return 0;
    }
    if (arguments.help)
        return PrintHelp(arguments);

    SilenceTiffLibrary();
    InstallInterruptCleanup();
    Filter filter;
    std::string path = ChooseFilterPath(arguments.filterPath);
    if (!OpenFilter(path, &filter, &error)) {
        std::fprintf(stderr, "irast: %s\n", error.c_str());
        return EXIT_FAILED;
    }
    int exitCode = RunCommand(filter, arguments);
    CloseFilter(&filter);
    return exitCode;
}
