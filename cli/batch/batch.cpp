#include "cli/batch/batch.h"

#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <map>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

#include "cli/program/messages.h"
#include "cli/system/atomic_output.h"
#include "cli/system/file_io.h"

namespace {
struct FileResult {
    ConvertResult result;
    std::string target;
    bool notAPicture = false;  // found by a walk and left alone: shown only with -v
    bool attempted = false;    // false for the inputs a stop left untouched
    int fault = 0;             // the environment's failure (an errno value) that failed it, or 0
};

// What goes to the terminal while files finish on several threads: the
// progress line (on a terminal), -v's line per file and the notes, one
// writer at a time. Where standard error is no terminal (an engine's log),
// a line of counts every `interval` seconds instead, from a thread of its own
// so that it comes even while one long file converts.
class Console {
public:
    Console(size_t total, bool terminal, Verbosity verbosity, int interval)
        : total_(total), progressShown_(terminal && verbosity != Verbosity::Quiet), verbosity_(verbosity),
          start_(std::chrono::steady_clock::now())
    {
        if (!terminal && interval > 0 && verbosity != Verbosity::Quiet) {
            try {
                ticker_ = std::thread([this, interval] { Tick(interval); });
            } catch (const std::system_error&) {
                // No thread to spare: no periodic line, the conversions go on.
            }
        }
    }
    ~Console() { StopTicker(); }

    void FileDone(const std::string& input, const FileResult& file)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++done_;
        const ConvertResult& result = file.result;
        ++(result.outcome == ConvertOutcome::Converted ? converted_
           : result.outcome == ConvertOutcome::Skipped ? skipped_
                                                        : failed_);
        if (progressShown_)
            std::fprintf(stderr, "\r\033[K");
        if (verbosity_ == Verbosity::Verbose && result.outcome == ConvertOutcome::Converted)
            std::fprintf(stderr, "%s\n", VerboseLine(input, file.target, result).c_str());
        if (verbosity_ == Verbosity::Verbose && result.outcome == ConvertOutcome::Converted && !result.detail.empty())
            std::fprintf(stderr, "irast: note: %s\n", result.detail.c_str());
        if (verbosity_ == Verbosity::Verbose && file.notAPicture)
            std::fprintf(stderr, "irast: %s\n", result.reason.c_str());
        if (verbosity_ != Verbosity::Quiet && result.outcome == ConvertOutcome::Converted && !result.note.empty())
            std::fprintf(stderr, "irast: note: %s\n", result.note.c_str());
        if (progressShown_) {
            double seconds = Seconds();
            double rate = seconds > 0 ? double(done_) / seconds : 0;
            std::fprintf(stderr, "converting: %zu/%zu files, %.1f files/s", done_, total_, rate);
        }
        std::fflush(stderr);
    }

    void Finish()
    {
        StopTicker();
        std::lock_guard<std::mutex> lock(mutex_);
        if (progressShown_)
            std::fprintf(stderr, "\r\033[K");
        std::fflush(stderr);
    }

private:
    double Seconds() const { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count(); }

    // "irast: progress done=D total=T converted=C skipped=S failed=F seconds=E rate=R", every `interval` seconds.
    void Tick(int interval)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        auto next = start_ + std::chrono::seconds(interval);
        while (!stopping_) {
            if (wake_.wait_until(lock, next, [this] { return stopping_; }))
                break;
            double seconds = Seconds();
            std::fprintf(stderr,
                         "irast: progress done=%zu total=%zu converted=%zu skipped=%zu failed=%zu seconds=%.0f "
                         "rate=%.2f\n",
                         done_, total_, converted_, skipped_, failed_, seconds, seconds > 0 ? double(done_) / seconds : 0);
            std::fflush(stderr);
            next += std::chrono::seconds(interval);
        }
    }

    void StopTicker()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        if (ticker_.joinable())
            ticker_.join();
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::thread ticker_;
    size_t total_;
    size_t done_ = 0, converted_ = 0, skipped_ = 0, failed_ = 0;
    bool progressShown_;
    Verbosity verbosity_;
    std::chrono::steady_clock::time_point start_;
};

std::string BaseName(const std::string& path)
{
    std::string trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/')
        trimmed.pop_back();
    size_t slash = trimmed.rfind('/');
    return slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
}

std::string ParentOf(const std::string& path)
{
    size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The processors this process may run on: the most conversions that can
// run at once.
size_t ProcessorsAvailable()
{
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return size_t(CPU_COUNT(&set));
    return std::max(1u, std::thread::hardware_concurrency());
}

// --no-clobber resumes a run that was killed: the temporary files its
// writers left in each output folder go, once per folder, before the first
// output is written there.
class LeftoverSweep {
public:
    void Sweep(const std::string& folder)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (swept_.insert(folder).second)
            RemoveLeftoverTemporaries(folder);
    }

private:
    std::mutex mutex_;
    std::set<std::string> swept_;
};

std::string FirstLine(const std::string& path)
{
    std::FILE* file = std::fopen(path.c_str(), "re");
    if (!file)
        return "";
    char buffer[4096];
    std::string line = std::fgets(buffer, sizeof buffer, file) ? buffer : "";
    std::fclose(file);
    while (!line.empty() && (line.back() == '\n' || line.back() == ' '))
        line.pop_back();
    return line;
}

std::vector<std::string> Split(const std::string& text, char separator)
{
    std::vector<std::string> parts;
    size_t at = 0;
    for (;;) {
        size_t end = text.find(separator, at);
        parts.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
        if (end == std::string::npos)
            return parts;
        at = end + 1;
    }
}

// The processors a CPU quota of `quota` per `period` microseconds gives, rounded up; 0 for none.
size_t QuotaProcessors(long long quota, long long period)
{
    if (quota <= 0 || period <= 0)
        return 0;
    return size_t((quota + period - 1) / period);
}

// The least CPU quota, in processors, of this process's cgroup and its
// ancestors, by /proc/self/cgroup and /proc/self/mountinfo; 0 for none.
size_t CgroupProcessors()
{
    // Where each hierarchy is mounted: v2 ("") and v1's cpu controller ("cpu").
    struct Mount {
        std::string root, point;
    };
    std::map<std::string, Mount> mounts;
    std::FILE* info = std::fopen("/proc/self/mountinfo", "re");
    if (!info)
        return 0;
    char buffer[8192];
    while (std::fgets(buffer, sizeof buffer, info)) {
        std::string line = buffer;
        size_t dash = line.find(" - ");
        if (dash == std::string::npos)
            continue;
        std::vector<std::string> fields = Split(line.substr(0, dash), ' ');
        std::vector<std::string> tail = Split(line.substr(dash + 3), ' ');
        if (fields.size() < 5 || tail.size() < 3)
            continue;
        std::string options = tail[2];
        while (!options.empty() && options.back() == '\n')
            options.pop_back();
        if (tail[0] == "cgroup2") {
            mounts.emplace("", Mount{fields[3], fields[4]});
        } else if (tail[0] == "cgroup") {
            for (const std::string& option : Split(options, ','))
                if (option == "cpu")
                    mounts.emplace("cpu", Mount{fields[3], fields[4]});
        }
    }
    std::fclose(info);
    size_t least = 0;
    auto take = [&least](size_t processors) {
        if (processors > 0 && (least == 0 || processors < least))
            least = processors;
    };
    std::FILE* groups = std::fopen("/proc/self/cgroup", "re");
    if (!groups)
        return 0;
    while (std::fgets(buffer, sizeof buffer, groups)) {
        std::string line = buffer;
        while (!line.empty() && line.back() == '\n')
            line.pop_back();
        // ID:CONTROLLERS:PATH
        size_t first = line.find(':'), second = line.find(':', first + 1);
        if (first == std::string::npos || second == std::string::npos)
            continue;
        std::string controllers = line.substr(first + 1, second - first - 1), path = line.substr(second + 1);
        bool v2 = line.compare(0, first, "0") == 0 && controllers.empty();
        bool cpu = false;
        for (const std::string& controller : Split(controllers, ','))
            cpu = cpu || controller == "cpu";
        auto mount = mounts.find(v2 ? "" : "cpu");
        if ((!v2 && !cpu) || mount == mounts.end())
            continue;
        const Mount& where = mount->second;
        // The path as the mount shows it; a cgroup outside the mount's root cannot be read.
        if (where.root != "/" && path.compare(0, where.root.size(), where.root) != 0)
            continue;
        std::string relative = where.root == "/" ? path : path.substr(where.root.size());
        for (;;) {
            std::string folder = where.point + (relative == "/" ? "" : relative);
            if (v2) {
                std::vector<std::string> max = Split(FirstLine(folder + "/cpu.max"), ' ');
                if (max.size() == 2 && max[0] != "max")
                    take(QuotaProcessors(std::atoll(max[0].c_str()), std::atoll(max[1].c_str())));
            } else {
                std::string quota = FirstLine(folder + "/cpu.cfs_quota_us");
                if (!quota.empty())
                    take(QuotaProcessors(std::atoll(quota.c_str()),
                                         std::atoll(FirstLine(folder + "/cpu.cfs_period_us").c_str())));
            }
            size_t slash = relative.rfind('/');
            if (relative.empty() || relative == "/" || slash == std::string::npos)
                break;
            relative = slash == 0 ? "/" : relative.substr(0, slash);
        }
    }
    std::fclose(groups);
    return least;
}

// Converts one input of the batch into `file`.
void ConvertOne(const IntergraphCodec& codec, const BatchPlan& plan, const BatchInput& input,
                const ConvertOptions& options, LeftoverSweep* sweep, FileResult* file)
{
    ConvertResult& result = file->result;
    if (input.found && !LooksLikeAPicture(input.path)) {
        result.outcome = ConvertOutcome::Skipped;
        result.reason = input.path + ": not a picture irast reads; left alone";
        file->notAPicture = true;
        return;
    }
    // Outputs of a walked tree go into the folders that mirror it.
    if (!input.subfolder.empty()) {
        Status made = MakeDirectories(ParentOf(file->target));
        if (!made.ok) {
            result.outcome = ConvertOutcome::Failed;
            result.reason = made.reason;
            return;
        }
    }
    if (options.noClobber)
        sweep->Sweep(ParentOf(file->target));
    ConvertFile(codec, input.path, file->target, plan.kind, options, &result);
}
}  // namespace

std::string BatchTarget(const BatchInput& input, const std::string& outDir, const std::string& extension,
                        bool keepExtension)
{
    std::string name = BaseName(input.path);
    size_t dot = name.rfind('.');
    if (!keepExtension && dot != std::string::npos && dot > 0)
        name.erase(dot);
    std::string dir = outDir;
    while (dir.size() > 1 && dir.back() == '/')
        dir.pop_back();
    if (!input.subfolder.empty())
        dir += "/" + input.subfolder;
    return dir + "/" + name + "." + extension;
}

int AllocatedProcessors(std::string* why)
{
    size_t least = ProcessorsAvailable();
    *why = "the processors this process may run on";
    size_t quota = CgroupProcessors();
    if (quota > 0 && quota < least) {
        least = quota;
        *why = "the CPU quota of its cgroup";
    }
    const char* slurm = std::getenv("SLURM_CPUS_PER_TASK");
    long perTask = slurm ? std::atol(slurm) : 0;
    if (perTask > 0 && size_t(perTask) < least) {
        least = size_t(perTask);
        *why = "SLURM_CPUS_PER_TASK";
    }
    return int(std::min<size_t>(std::max<size_t>(least, 1), 1024));
}

Status RefuseOtherShardsOutputs(const InputSources& sources, const BatchSelection& selection, const BatchPlan& plan,
                                std::vector<BatchInput>* own)
{
    size_t count = selection.shardCount;
    if (count <= 1)
        return Ok();
    // The own inputs' outputs, each with the first other input that takes it.
    struct Claim {
        size_t index;         // in `own`; its position in the whole order is shardIndex + index * count
        size_t other = SIZE_MAX;  // position of the first other input with the same output
        std::string otherPath;
    };
    std::map<std::string, Claim> claims;
    for (size_t i = 0; i < own->size(); ++i) {
        const BatchInput& input = (*own)[i];
        if (input.walked.ok && input.leftAlone.empty())
            claims.emplace(BatchTarget(input, plan.outDir, plan.extension, plan.keepExtension), Claim{i});
    }
    if (claims.empty())
        return Ok();
    Status status = VisitInputs(sources, selection, [&](size_t position, BatchInput&& input) {
        if (position % count == selection.shardIndex || !input.walked.ok || !input.leftAlone.empty())
            return;
        auto claim = claims.find(BatchTarget(input, plan.outDir, plan.extension, plan.keepExtension));
        if (claim == claims.end() || claim->second.other != SIZE_MAX)
            return;
        // A file of a walked folder that is no picture claims no output.
        if (input.found && !LooksLikeAPicture(input.path))
            return;
        claim->second.other = position;
        claim->second.otherPath = input.path;
    });
    if (!status.ok)
        return status;
    for (const auto& [target, claim] : claims) {
        size_t position = selection.shardIndex + claim.index * count;
        if (claim.other == SIZE_MAX || claim.other > position)
            continue;
        BatchInput& input = (*own)[claim.index];
        input.walked = Fail("its output " + target + " is already the output of " + claim.otherPath + " (shard " +
                                std::to_string(claim.other % count) + " of " + std::to_string(count) + ")",
                            CODE_FILE_CREATE);
    }
    return Ok();
}

Status MakeDirectories(const std::string& path)
{
    // Each prefix that ends before a slash, then the whole path.
    for (size_t end = path.find('/', 1);; end = path.find('/', end + 1)) {
        std::string prefix = end == std::string::npos ? path : path.substr(0, end);
        if (!prefix.empty() && mkdir(prefix.c_str(), 0777) != 0 && errno != EEXIST) {
            int error = errno;
            NoteSystemError(error, true);
            return Fail(prefix + ": cannot create the output directory: " + ErrnoText(error), CODE_FILE_CREATE);
        }
        if (end == std::string::npos)
            break;
    }
    struct stat info;
    if (stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        return Fail(path + ": the output directory is not a directory", CODE_FILE_CREATE);
    return Ok();
}

std::string VerboseLine(const std::string& input, const std::string& output, const ConvertResult& result)
{
    std::string line = input + " -> " + output;
    if (result.pictureKnown) {
        line += " (" + std::to_string(result.picture.width) + " x " + std::to_string(result.picture.height) +
                " pixels, " +
                (result.picture.dpiX == 0         ? std::string("no resolution")
                 : result.picture.dpiX == result.picture.dpiY
                     ? std::to_string(result.picture.dpiX) + " dpi"
                     : std::to_string(result.picture.dpiX) + " x " + std::to_string(result.picture.dpiY) + " dpi");
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, ", %.3f s)", result.seconds);
        line += seconds;
    }
    return line;
}

int RunBatch(const IntergraphCodec& codec, const BatchPlan& plan, Report* report)
{
    TakeEnvironmentFault();
    Status made = MakeDirectories(plan.outDir);
    if (!made.ok) {
        std::fprintf(stderr, "irast: %s\n", made.reason.c_str());
        return TakeEnvironmentFault() != 0 ? EXIT_ENVIRONMENT : 1;
    }
    size_t count = plan.inputs.size();
    std::vector<FileResult> files(count);
    // Two inputs that map to the same output (a/x.cit, b/x.png) would overwrite
    // each other: the first keeps the name, the others fail.
    std::map<std::string, size_t> owners;
    std::vector<bool> runnable(count, true);
    for (size_t i = 0; i < count; ++i) {
        const BatchInput& input = plan.inputs[i];
        files[i].target = BatchTarget(input, plan.outDir, plan.extension, plan.keepExtension);
        if (!input.walked.ok) {
            runnable[i] = false;
            files[i].result.reason = input.path + ": " + input.walked.reason;
            continue;
        }
        if (!input.leftAlone.empty()) {
            runnable[i] = false;
            files[i].result.outcome = ConvertOutcome::Skipped;
            files[i].result.reason = input.path + ": " + input.leftAlone + "; left alone";
            files[i].notAPicture = true;
            continue;
        }
        // A file of a walked folder that is no picture is left alone before
        // its name can clash with a picture's.
        if (input.found && !LooksLikeAPicture(input.path)) {
            runnable[i] = false;
            files[i].result.outcome = ConvertOutcome::Skipped;
            files[i].result.reason = input.path + ": not a picture irast reads; left alone";
            files[i].notAPicture = true;
            continue;
        }
        auto [owner, inserted] = owners.emplace(files[i].target, i);
        if (!inserted) {
            runnable[i] = false;
            const BatchInput& first = plan.inputs[owner->second];
            bool extensionsDiffer = !plan.keepExtension && BatchTarget(input, plan.outDir, plan.extension, true) !=
                                                               BatchTarget(first, plan.outDir, plan.extension, true);
            files[i].result.reason = input.path + ": its output " + files[i].target + " is already the output of " +
                                     first.path + (extensionsDiffer ? " (--keep-ext keeps them apart)" : "");
        }
    }

    // The page files of a split input are outputs too: each is claimed
    // before any is put in place, and one that is already another input's
    // output fails the input that comes to it second.
    std::mutex ownersMutex;
    auto OptionsFor = [&](size_t i) {
        ConvertOptions options = plan.options;
        options.claimPageFile = [&, i](const std::string& page) {
            std::lock_guard<std::mutex> lock(ownersMutex);
            auto [owner, inserted] = owners.emplace(page, i);
            if (inserted || owner->second == i)
                return Ok();
            return Fail(plan.inputs[i].path + ": its output " + page + " is already the output of " +
                            plan.inputs[owner->second].path,
                        CODE_FILE_CREATE);
        };
        return options;
    };

    Console console(count, isatty(STDERR_FILENO) == 1, plan.verbosity, plan.progressInterval);
    std::atomic<size_t> next{0};
    // A failure of the environment (a full disk, a folder that cannot be
    // written, storage that cannot be read) would fail every file after it:
    // the run stops taking inputs, the conversions under way finish, and the
    // rest are left for a later run.
    LeftoverSweep sweep;
    std::atomic<bool> stopped{false};
    std::mutex stopMutex;
    std::string stopReason;
    auto worker = [&] {
        for (size_t i = next++; i < count && !stopped.load(); i = next++) {
            const BatchInput& input = plan.inputs[i];
            FileResult& file = files[i];
            file.attempted = true;
            TakeEnvironmentFault();
            if (runnable[i]) {
                // A failure of one file, even an unexpected one, must not stop the others.
                try {
                    ConvertOne(codec, plan, input, OptionsFor(i), &sweep, &file);
                } catch (const std::exception& error) {
                    file.result.outcome = ConvertOutcome::Failed;
                    file.result.reason = input.path + ": " + error.what();
                }
                file.fault = TakeEnvironmentFault();
                // Writers inside libraries say only that a write failed: the
                // output's folder tells whether the disk is full.
                if (file.result.outcome == ConvertOutcome::Failed && file.fault == 0)
                    file.fault = ProbeOutputFolder(ParentOf(file.target));
            }
            bool attempted = runnable[i] && !file.notAPicture;
            report->Add(input.path, attempted ? file.target : "", file.result, file.fault);
            if (report->failed() && file.fault == 0)
                file.fault = EIO;  // the report is the run's record: without it the run cannot go on
            if (file.fault != 0) {
                std::lock_guard<std::mutex> lock(stopMutex);
                if (!stopped.exchange(true))
                    stopReason = report->failed() ? report->FailureReason() : file.result.reason;
            }
            console.FileDone(input.path, file);
        }
    };
    // No output may replace any input of the batch, whichever comes first.
    for (const BatchInput& input : plan.inputs)
        ProtectInput(input.path);
    size_t threads = std::min({size_t(plan.jobs > 0 ? plan.jobs : 1), count, ProcessorsAvailable()});
    if (plan.verbosity == Verbosity::Verbose && !plan.jobsWhy.empty())
        std::fprintf(stderr, "irast: %d conversion%s at once (%s)\n", plan.jobs, plan.jobs == 1 ? "" : "s",
                     plan.jobsWhy.c_str());
    std::vector<std::thread> pool;
    for (size_t t = 1; t < threads; ++t) {
        // A thread the system cannot give (no room for its stack) is a job
        // fewer, not the end of the batch.
        try {
            pool.emplace_back(worker);
        } catch (const std::system_error&) {
            break;
        }
    }
    worker();
    for (std::thread& thread : pool)
        thread.join();
    console.Finish();

    size_t converted = 0, skipped = 0, failed = 0, untouched = 0;
    for (const FileResult& file : files) {
        if (!file.attempted)
            ++untouched;
        else if (file.result.outcome == ConvertOutcome::Converted)
            ++converted;
        else if (file.result.outcome == ConvertOutcome::Skipped)
            ++skipped;
        else
            ++failed;
    }
    if (plan.verbosity != Verbosity::Quiet) {
        // Standard output may be the report, whose lines are JSON only: the summary goes beside it.
        std::FILE* summary = report->onStandardOutput() ? stderr : stdout;
        std::fprintf(summary, "converted %zu, skipped %zu, failed %zu (of %zu file%s)\n", converted, skipped, failed,
                     count, count == 1 ? "" : "s");
        std::fflush(summary);
        for (const FileResult& file : files) {
            if (file.result.outcome == ConvertOutcome::Skipped && !file.notAPicture)
                std::fprintf(stderr, "irast: %s\n", file.result.reason.c_str());
        }
    }
    if (failed > 0) {
        std::fprintf(stderr, "failed:\n");
        for (const FileResult& file : files) {
            if (file.attempted && file.result.outcome == ConvertOutcome::Failed)
                std::fprintf(stderr, "  %s\n", file.result.reason.c_str());
        }
    }
    if (stopped.load()) {
        std::fprintf(stderr, "irast: stopped: %s; %zu file%s not attempted (a failure of the environment: run again when it is mended)\n",
                     stopReason.c_str(), untouched, untouched == 1 ? "" : "s");
        return EXIT_ENVIRONMENT;
    }
    return failed > 0 ? 1 : 0;
}
