/*
 * Converts a list of inputs into one output directory on several threads and reports the totals.
 * The output names are worked out and clashes settled on the calling thread before any conversion
 * starts, so the workers only read that plan. Each worker takes the next index from a shared
 * atomic counter and writes only to that index's result, which therefore needs no lock; the
 * progress line has its own mutex. The summary is read from the results after every thread has
 * been joined, so messages follow input order and not finishing order.
 */
#include "cli/batch.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <exception>
#include <map>
#include <mutex>
#include <thread>

#include "cli/messages.h"

namespace {
// The outcome starts as Failed, so an input that is never run because its output name is taken
// counts as a failure with just its reason filled in.
struct FileResult {
    ConvertOutcome outcome = ConvertOutcome::Failed;
    std::string target;
    std::string reason;
};

// The progress line on a terminal: files done out of total, and the rate.
class Progress {
public:
    Progress(size_t total, bool shown) : total_(total), shown_(shown), start_(std::chrono::steady_clock::now()) {}

    // Called by the workers at the same time. The lock covers both the count and the printing, so
    // lines do not mix and the number shown never goes backwards.
    void FileDone()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++done_;
        if (!shown_)
            return;
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
        double rate = seconds > 0 ? double(done_) / seconds : 0;
        // The carriage return and the erase sequence clear the previous text, so a shorter line
        // leaves no remains of a longer one.
        std::fprintf(stderr, "\r\033[Kconverting: %zu/%zu files, %.1f files/s", done_, total_, rate);
        std::fflush(stderr);
    }

    void Finish()
    {
        if (shown_) {
            std::fprintf(stderr, "\r\033[K");
            std::fflush(stderr);
        }
    }

private:
    std::mutex mutex_;
    size_t total_;
    size_t done_ = 0;
    bool shown_;
    std::chrono::steady_clock::time_point start_;
};

// Trailing slashes are dropped first, so "a/b/" gives "b"; a lone "/" is not trimmed and gives an
// empty name.
std::string BaseName(const std::string& path)
{
    std::string trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/')
        trimmed.pop_back();
    size_t slash = trimmed.rfind('/');
    return slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
}

// Creates only the last component of the path: a missing parent makes mkdir fail, and the reason
// carries the system's text.
bool EnsureDirectory(const std::string& path, std::string* reason)
{
    struct stat info;
    if (stat(path.c_str(), &info) == 0) {
        if (S_ISDIR(info.st_mode))
            return true;
        *reason = path + ": the output directory is not a directory";
        return false;
    }
    if (mkdir(path.c_str(), 0777) == 0)
        return true;
    *reason = path + ": cannot create the output directory: " + ErrnoText(errno);
    return false;
}
}  // namespace

std::string BatchTarget(const std::string& input, const std::string& outDir, const std::string& extension)
{
    std::string name = BaseName(input);
    size_t dot = name.rfind('.');
    // Only the last extension goes, so "x.tar.gz" becomes "x.tar". A dot in first place is part of
    // the name: ".cit" stays whole.
    if (dot != std::string::npos && dot > 0)
        name.erase(dot);
    std::string dir = outDir;
    while (dir.size() > 1 && dir.back() == '/')
        dir.pop_back();
    return dir + "/" + name + "." + extension;
}

int RunBatch(const IntergraphCodec& codec, const BatchPlan& plan)
{
    std::string reason;
    if (!EnsureDirectory(plan.outDir, &reason)) {
        std::fprintf(stderr, "irast: %s\n", reason.c_str());
        return 1;
    }
    size_t count = plan.inputs.size();
    std::vector<FileResult> results(count);
    // Two inputs that map to the same output (a/x.cit, b/x.png) would overwrite
    // each other: the first keeps the name, the others fail.
    std::map<std::string, size_t> owners;
    std::vector<bool> runnable(count, true);
    for (size_t i = 0; i < count; ++i) {
        results[i].target = BatchTarget(plan.inputs[i], plan.outDir, plan.extension);
        // When the name is taken, emplace leaves the entry as it is and returns it, so
        // owner->second is the index of the first input with that output.
        auto [owner, inserted] = owners.emplace(results[i].target, i);
        if (!inserted) {
            runnable[i] = false;
            results[i].reason = plan.inputs[i] + ": its output " + results[i].target + " is already the output of " +
                                plan.inputs[owner->second];
        }
    }

    Progress progress(count, isatty(STDERR_FILENO) == 1);
    std::atomic<size_t> next{0};
    auto worker = [&] {
        // The increment hands each index to exactly one worker; a worker stops when it draws one
        // past the end.
        for (size_t i = next++; i < count; i = next++) {
            if (runnable[i]) {
                // A failure of one file, even an unexpected one, must not stop the others.
                try {
                    results[i].outcome = ConvertFile(codec, plan.inputs[i], results[i].target, plan.kind,
                                                     plan.options, &results[i].reason);
                } catch (const std::exception& error) {
                    results[i].outcome = ConvertOutcome::Failed;
                    results[i].reason = plan.inputs[i] + ": " + error.what();
                }
            }
            progress.FileDone();
        }
    };
    // No more threads than inputs, and a job count of 0 or less means one. The calling thread is
    // one of them, so 8 jobs with 3 inputs start two more threads.
    size_t threads = std::min<size_t>(size_t(plan.jobs > 0 ? plan.jobs : 1), count);
    std::vector<std::thread> pool;
    for (size_t t = 1; t < threads; ++t)
        pool.emplace_back(worker);
    worker();
    for (std::thread& thread : pool)
        thread.join();
    progress.Finish();

    size_t converted = 0, skipped = 0, failed = 0;
    for (const FileResult& result : results) {
        if (result.outcome == ConvertOutcome::Converted)
            ++converted;
        else if (result.outcome == ConvertOutcome::Skipped)
            ++skipped;
        else
            ++failed;
    }
    std::printf("converted %zu, skipped %zu, failed %zu (of %zu file%s)\n", converted, skipped, failed, count,
                count == 1 ? "" : "s");
    // Flushed before anything goes to standard error, so the summary comes first where both
    // streams reach the same place.
    std::fflush(stdout);
    for (const FileResult& result : results) {
        if (result.outcome == ConvertOutcome::Skipped)
            std::fprintf(stderr, "irast: %s exists; left alone (--no-clobber)\n", result.target.c_str());
    }
    if (failed > 0) {
        std::fprintf(stderr, "failed:\n");
        for (const FileResult& result : results) {
            if (result.outcome == ConvertOutcome::Failed)
                std::fprintf(stderr, "  %s\n", result.reason.c_str());
        }
    }
    return failed > 0 ? 1 : 0;
}
