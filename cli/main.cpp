// irast: inspects and converts Intergraph raster files. Intergraph files go
// through the core; in the 32-bit x86 build, --filter runs them through the
// filter library instead, loaded at run time exactly as an imaging host
// loads it.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "cli/batch/report.h"
#include "cli/formats/intergraph.h"
#include "cli/formats/tiff.h"
#include "cli/program/arguments.h"
#include "cli/program/convert_command.h"
#include "cli/program/info_command.h"
#include "cli/program/messages.h"
#include "cli/system/atomic_output.h"
#if IRAST_HOST_ADAPTER
#include "cli/formats/filter_loader.h"
#include "cli/formats/intergraph_filter.h"
#endif

#ifndef IRAST_VERSION
#define IRAST_VERSION "unknown"
#endif

namespace {
constexpr int EXIT_FAILED = 1;
constexpr int EXIT_USAGE = 2;

int PrintHelp(const Arguments& arguments)
{
    const char* text = arguments.command == Command::Info            ? InfoHelp()
                       : arguments.command == Command::Convert       ? ConvertHelp()
                       : arguments.command == Command::ReportSummary ? ReportSummaryHelp()
                                                                     : MainHelp();
    std::fputs(text, stdout);
    return 0;
}

int RunCommand(const IntergraphCodec& codec, const Arguments& arguments)
{
    if (arguments.command == Command::Info)
        return RunInfo(codec, arguments.operands, arguments.json, arguments.check, arguments.recursive);
    if (arguments.command == Command::ReportSummary)
        return RunReportSummary(arguments.operands);
    return RunConvert(codec, arguments);
}

// What irast wrote to standard output must all have got there (a full disk,
// a closed pipe): a run whose output was lost fails, and says so.
int FinishStandardOutput(int exitCode)
{
    bool failed = std::ferror(stdout) != 0;
    int error = errno;  // as the failed write left it
    if (std::fflush(stdout) != 0) {
        failed = true;
        error = errno;
    }
    if (!failed)
        return exitCode;
    std::fprintf(stderr, "irast: cannot write to standard output%s%s\n", error ? ": " : "",
                 error ? ErrnoText(error).c_str() : "");
    return EXIT_FAILED;
}

int Run(int argc, char** argv);

// The filter library asked for: --filter wins over IRAST_FILTER; empty for none.
std::string RequestedFilter(const Arguments& arguments)
{
    if (!arguments.filterPath.empty())
        return arguments.filterPath;
    const char* fromEnvironment = std::getenv("IRAST_FILTER");
    return fromEnvironment ? fromEnvironment : "";
}
}  // namespace

int main(int argc, char** argv)
{
    return FinishStandardOutput(Run(argc, argv));
}

namespace {
int Run(int argc, char** argv)
{
    Arguments arguments;
    Status parsed = ParseArguments(argc, argv, &arguments);
    if (!parsed.ok) {
        std::fprintf(stderr, "irast: %s\n", parsed.reason.c_str());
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
    std::string filterPath = RequestedFilter(arguments);
    if (filterPath.empty())
        return RunCommand(CoreIntergraphCodec(), arguments);
#if IRAST_HOST_ADAPTER
    Filter filter;
    Status opened = OpenFilter(filterPath, &filter);
    if (!opened.ok) {
        std::fprintf(stderr, "irast: %s\n", opened.reason.c_str());
        return EXIT_FAILED;
    }
    int exitCode = RunCommand(*MakeFilterCodec(filter), arguments);
    CloseFilter(&filter);
    return exitCode;
#else
    // The filter is a 32-bit x86 library: this build cannot load it, and
    // going on without it would not be what was asked for.
    std::fprintf(stderr, "irast: %s, but only the 32-bit x86 build of irast can load the filter library; "
                         "this irast reads and writes Intergraph files with its own codec%s\n",
                 arguments.filterPath.empty() ? "IRAST_FILTER is set" : "--filter was given",
                 arguments.filterPath.empty() ? " (unset IRAST_FILTER to use it)" : "");
    return EXIT_USAGE;
#endif
}
}  // namespace
