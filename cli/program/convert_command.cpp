#include "cli/program/convert_command.h"

#if defined(__linux__)
#include <sys/prctl.h>
#endif
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <thread>
#include <utility>
#include <vector>

#include "cli/batch/batch.h"
#include "cli/batch/folder_walk.h"
#include "cli/batch/report.h"
#include "cli/system/atomic_output.h"
#include "cli/system/file_io.h"
#include "cli/system/standard_streams.h"

namespace {
constexpr int EXIT_FAILED = 1;
constexpr int EXIT_USAGE = 2;

// What is said about one finished input, by how much is asked for.
void Tell(Verbosity verbosity, const std::string& input, const std::string& output, const ConvertResult& result)
{
    if (result.outcome != ConvertOutcome::Converted || verbosity == Verbosity::Quiet)
        return;
    if (verbosity == Verbosity::Verbose)
        std::fprintf(stderr, "%s\n", VerboseLine(ShownName(input, true), ShownName(output, false), result).c_str());
    if (verbosity == Verbosity::Verbose && !result.detail.empty())
        std::fprintf(stderr, "irast: note: %s\n", result.detail.c_str());
    if (!result.note.empty())
        std::fprintf(stderr, "irast: note: %s\n", result.note.c_str());
}

// The exit code of a finished run, its failure or skip said.
int Conclude(Verbosity verbosity, ConvertOutcome outcome, const std::string& reason)
{
    if (outcome == ConvertOutcome::Failed) {
        std::fprintf(stderr, "irast: %s\n", reason.c_str());
        return EXIT_FAILED;
    }
    if (outcome == ConvertOutcome::Skipped && verbosity != Verbosity::Quiet)
        std::fprintf(stderr, "irast: %s\n", reason.c_str());
    return 0;
}

// A failed conversion that a failure of the environment (a full disk, a
// folder that cannot be written, storage that cannot be read) caused exits
// EXIT_ENVIRONMENT, so that whatever started irast can retry it later.
int WithFault(int exitCode, int fault)
{
    return exitCode == EXIT_FAILED && fault != 0 ? EXIT_ENVIRONMENT : exitCode;
}

// The environment's failure that failed a conversion into `output`, or 0.
int FaultOf(const ConvertResult& result, const std::string& output)
{
    int fault = TakeEnvironmentFault();
    if (result.outcome != ConvertOutcome::Failed || fault != 0 || IsStandardStream(output))
        return fault;
    size_t slash = output.rfind('/');
    return ProbeOutputFolder(slash == std::string::npos ? "." : slash == 0 ? "/" : output.substr(0, slash));
}

// More threads than this gain little on a strip of a few hundred rows.
constexpr int MAX_DEFLATE_THREADS = 8;

// The processors one conversion has to itself: those of the allocation
// (alone, -j N gives them), shared among the conversions that run at once.
int ProcessorsEach(const Arguments& arguments, int conversionsAtOnce)
{
    std::string why;
    int processors = conversionsAtOnce <= 1 && arguments.jobs > 0 ? arguments.jobs : AllocatedProcessors(&why);
    return processors / std::max(conversionsAtOnce, 1);
}

// The threads one conversion may deflate TIFF strips on, and whether it
// reads its input's rows ahead on a thread of their own (where it has a
// second processor to itself): both from one count of its processors.
void SetThreads(const Arguments& arguments, int conversionsAtOnce, ConvertOptions* options)
{
    const int processors = ProcessorsEach(arguments, conversionsAtOnce);
    options->deflateThreads =
        arguments.toKind == OutputKind::Tiff ? unsigned(std::clamp(processors, 1, MAX_DEFLATE_THREADS)) : 1;
    options->readAhead = processors >= 2;
}

int RunSingle(const IntergraphCodec& codec, const Arguments& arguments, ConvertOptions options, Report* report)
{
    SetThreads(arguments, 1, &options);
    const std::string& input = arguments.operands[0];
    const std::string& output = arguments.operands[1];
    ConvertResult result;
    TakeEnvironmentFault();
    ConvertFile(codec, input, output, arguments.toKind, options, &result);
    int fault = FaultOf(result, output);
    report->Add(input, output, result, fault);
    Tell(arguments.verbosity, input, output, result);
    return WithFault(Conclude(arguments.verbosity, result.outcome, result.reason), fault);
}

// --output FILE: every input, in order, into one file.
int RunJoin(const IntergraphCodec& codec, const Arguments& arguments, const std::vector<BatchInput>& found,
            ConvertOptions options, Report* report)
{
    SetThreads(arguments, 1, &options);
    std::vector<std::string> inputs;
    for (const BatchInput& input : found) {
        if (!input.walked.ok) {
            std::fprintf(stderr, "irast: %s: %s\n", input.path.c_str(), input.walked.reason.c_str());
            return EXIT_FAILED;
        }
        if (!input.leftAlone.empty()) {
            if (arguments.verbosity == Verbosity::Verbose)
                std::fprintf(stderr, "irast: %s: %s; left alone\n", input.path.c_str(), input.leftAlone.c_str());
            continue;
        }
        if (input.found && !LooksLikeAPicture(input.path)) {
            if (arguments.verbosity == Verbosity::Verbose)
                std::fprintf(stderr, "irast: %s: not a picture irast reads; left alone\n", input.path.c_str());
            continue;
        }
        inputs.push_back(input.path);
    }
    const std::string& output = arguments.output;
    if (inputs.empty()) {
        std::fprintf(stderr, "irast: %s: no pictures among the inputs; nothing written\n",
                     ShownName(output, false).c_str());
        return EXIT_FAILED;
    }
    if (inputs.size() == 1 && arguments.toKind != OutputKind::Pdf) {
        ConvertResult result;
        TakeEnvironmentFault();
        ConvertFile(codec, inputs[0], output, arguments.toKind, options, &result);
        int fault = FaultOf(result, output);
        report->Add(inputs[0], output, result, fault);
        Tell(arguments.verbosity, inputs[0], output, result);
        return WithFault(Conclude(arguments.verbosity, result.outcome, result.reason), fault);
    }
    if (arguments.toKind != OutputKind::Pdf) {
        std::fprintf(stderr, "irast: only PDF joins several pictures into one file (--output NAME.pdf); "
                             "%zu inputs were given\n",
                     inputs.size());
        return EXIT_USAGE;
    }
    std::vector<ConvertResult> results;
    std::string reason;
    TakeEnvironmentFault();
    ConvertOutcome outcome = JoinIntoPdf(codec, inputs, output, options, &results, &reason);
    ConvertResult joined;
    joined.outcome = outcome;
    int fault = FaultOf(joined, output);
    for (size_t i = 0; i < inputs.size(); ++i) {
        report->Add(inputs[i], output, results[i], fault);
        Tell(arguments.verbosity, inputs[i], output, results[i]);
    }
    return WithFault(Conclude(arguments.verbosity, outcome, reason), fault);
}

int RunFolder(const IntergraphCodec& codec, const Arguments& arguments, std::vector<BatchInput> found,
              const ConvertOptions& options, Report* report)
{
    BatchPlan plan;
    plan.inputs = std::move(found);
    plan.outDir = arguments.outDir;
    plan.extension = arguments.toExtension;
    plan.kind = arguments.toKind;
    plan.options = options;
    plan.keepExtension = arguments.keepExtension;
    plan.verbosity = arguments.verbosity;
    if (arguments.progressInterval >= 0)
        plan.progressInterval = arguments.progressInterval;
    plan.jobs = arguments.jobs > 0 ? arguments.jobs : AllocatedProcessors(&plan.jobsWhy);
    SetThreads(arguments, plan.jobs, &plan.options);
    return RunBatch(codec, plan, report);
}
}  // namespace

// The files the run would write to, by name: the output, or a batch's
// outputs (page files are claimed as they come).
std::vector<std::string> PlannedOutputs(const Arguments& arguments, const std::vector<BatchInput>& inputs)
{
    if (!arguments.batch)
        return {arguments.output.empty() ? arguments.operands[1] : arguments.output};
    std::vector<std::string> outputs;
    for (const BatchInput& input : inputs) {
        if (input.walked.ok && input.leftAlone.empty())
            outputs.push_back(BatchTarget(input, arguments.outDir, arguments.toExtension, arguments.keepExtension));
    }
    return outputs;
}

// The report is a file of its own: never an input, the list of inputs or
// an output, by device and inode or, for what does not exist yet, by name.
Status CheckReportApart(const Arguments& arguments, const std::vector<BatchInput>& inputs)
{
    const std::string& report = arguments.reportPath;
    auto clash = [&](const char* what, const std::string& other) {
        return Fail(report + ": the report would be " + what + " " + other + "; nothing written", CODE_FILE_CREATE);
    };
    if (!arguments.filesFrom.empty() && !IsStandardStream(arguments.filesFrom) &&
        SameFile(report, arguments.filesFrom))
        return clash("the list of inputs", arguments.filesFrom);
    std::vector<std::string> named = arguments.batch || !arguments.output.empty()
                                         ? std::vector<std::string>{}
                                         : std::vector<std::string>{arguments.operands[0]};
    for (const BatchInput& input : inputs)
        named.push_back(input.path);
    for (const std::string& input : named) {
        if (!IsStandardStream(input) && SameFile(report, input))
            return clash("the input", input);
    }
    for (const std::string& output : PlannedOutputs(arguments, inputs)) {
        if (!IsStandardStream(output) && SameFile(report, output))
            return clash("the output", output);
    }
    return Ok();
}

// Nor is the list of inputs an output.
Status CheckListApart(const Arguments& arguments, const std::vector<BatchInput>& inputs)
{
    const std::string& list = arguments.filesFrom;
    for (const std::string& output : PlannedOutputs(arguments, inputs)) {
        if (!IsStandardStream(output) && SameFile(list, output))
            return Fail(output + ": the output would replace the list of inputs " + list + "; nothing written",
                        CODE_FILE_CREATE);
    }
    return Ok();
}

// --exit-with-parent: the kernel sends SIGTERM (whose handler removes the
// temporary files) when the process that started irast ends, so that a
// killed engine worker does not leave its irast running beside the retry.
// False, said, when that process has already gone.
bool FollowParent()
{
#if defined(__linux__)
    pid_t parent = getppid();
    if (prctl(PR_SET_PDEATHSIG, SIGTERM) != 0) {
        std::fprintf(stderr, "irast: --exit-with-parent: %s\n", std::strerror(errno));
        return false;
    }
    // A parent that ended before the signal was asked for sends none.
    if (getppid() != parent) {
        std::fprintf(stderr, "irast: --exit-with-parent: the process that started irast has already ended\n");
        return false;
    }
    return true;
#else
    std::fprintf(stderr, "irast: --exit-with-parent works on Linux only\n");
    return false;
#endif
}

int RunConvert(const IntergraphCodec& codec, const Arguments& arguments)
{
    if (arguments.exitWithParent && !FollowParent())
        return EXIT_ENVIRONMENT;
    std::vector<BatchInput> inputs;
    if (arguments.batch || !arguments.output.empty()) {
        InputSources sources{arguments.operands, arguments.filesFrom, arguments.recursive,
                             arguments.batch ? arguments.outDir : "", arguments.nullSeparated, true};
        BatchSelection selection;
        selection.relativeTo = arguments.relativeTo;
        selection.shardIndex = arguments.shardIndex;
        selection.shardCount = arguments.shardCount;
        Status gathered = GatherInputs(sources, &inputs, selection);
        if (gathered.ok && arguments.batch) {
            BatchPlan names;
            names.outDir = arguments.outDir;
            names.extension = arguments.toExtension;
            names.keepExtension = arguments.keepExtension;
            gathered = RefuseOtherShardsOutputs(sources, selection, names, &inputs);
        }
        if (!gathered.ok) {
            std::fprintf(stderr, "irast: %s\n", gathered.reason.c_str());
            // A list that cannot be opened or read (its storage, not its
            // contents) is for a later run; a list that holds no names is not.
            return gathered.code == CODE_FILE_FORMAT ? EXIT_FAILED : EXIT_ENVIRONMENT;
        }
    }
    // No output may replace the list, nor the report once it is made.
    if (!arguments.filesFrom.empty() && !IsStandardStream(arguments.filesFrom))
        ProtectInput(arguments.filesFrom);
    Status status = arguments.reportPath.empty() || IsStandardStream(arguments.reportPath)
                        ? Ok()
                        : CheckReportApart(arguments, inputs);
    if (status.ok && !arguments.filesFrom.empty() && !IsStandardStream(arguments.filesFrom))
        status = CheckListApart(arguments, inputs);
    if (!status.ok) {
        std::fprintf(stderr, "irast: %s\n", status.reason.c_str());
        return EXIT_FAILED;
    }
    if (IsStandardStream(arguments.reportPath)) {
        for (const std::string& output : PlannedOutputs(arguments, inputs)) {
            if (IsStandardStream(output)) {
                std::fprintf(stderr, "irast: --report - and the output - cannot both be standard output\n");
                return EXIT_USAGE;
            }
        }
    }
    Report report;
    // The report's folder is made as the output folder is.
    size_t slash = arguments.reportPath.rfind('/');
    if (slash != std::string::npos && slash > 0) {
        Status made = MakeDirectories(arguments.reportPath.substr(0, slash));
        if (!made.ok)
            status = Fail(arguments.reportPath + ": the report cannot be created: " + made.reason, made.code);
    }
    if (status.ok)
        status = report.Open(arguments.reportPath);
    if (!status.ok) {
        std::fprintf(stderr, "irast: %s\n", status.reason.c_str());
        // The run's record cannot be kept: nothing is converted, and a later run may succeed.
        return EXIT_ENVIRONMENT;
    }
    if (report.active() && !report.onStandardOutput())
        ProtectInput(arguments.reportPath);
    ConvertOptions options = arguments.convert;
    options.nameFormats = report.active();
    int exitCode = arguments.batch             ? RunFolder(codec, arguments, std::move(inputs), options, &report)
                   : !arguments.output.empty() ? RunJoin(codec, arguments, inputs, options, &report)
                                               : RunSingle(codec, arguments, options, &report);
    Status closed = report.Close();
    if (!closed.ok) {
        std::fprintf(stderr, "irast: %s\n", closed.reason.c_str());
        exitCode = EXIT_ENVIRONMENT;
    }
    return exitCode;
}
