/*
 * Builds one JSON line for each finished input, appends it to a report that several threads and
 * processes may share, and reads such reports back to keep one line per input. Open fixes the
 * run's identity once; Add then builds its line without the lock and sends it out under the mutex.
 * The first write that fails is remembered in error_ and failed_, later lines are dropped, and
 * Close returns that error. RunReportSummary needs no Report object: it compares the raw JSON text
 * that ReportFields cuts out, so it depends on the keys, quoting and time format that Add writes.
 */
#include "cli/batch/report.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>

#include "cli/formats/pdf_archive.h"
#include "cli/pipeline/status.h"
#include "cli/program/json.h"
#include "cli/program/messages.h"
#include "cli/system/file_io.h"
#include "cli/system/standard_streams.h"

namespace {
// A moment as UTC in ISO 8601 with milliseconds: "2026-12-25T21:40:00.123Z".
std::string UtcTime(std::chrono::system_clock::time_point moment)
{
    auto since = moment.time_since_epoch();
    auto whole = std::chrono::duration_cast<std::chrono::seconds>(since);
    long millis = long(std::chrono::duration_cast<std::chrono::milliseconds>(since - whole).count());
    // The casts round toward zero, so a moment before 1970 leaves negative milliseconds and a
    // second is borrowed: -0.25 s gives 0 s and -250 ms, which becomes -1 s and 750 ms, shown as
    // 23:59:59.750.
    if (millis < 0) {
        millis += 1000;
        whole -= std::chrono::seconds(1);
    }
    time_t seconds = time_t(whole.count());
    struct tm parts;
    gmtime_r(&seconds, &parts);
    char text[48];
    size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &parts);
    // Three padded digits keep the texts equally wide for four-digit years, so that comparing them
    // as strings, as RunReportSummary does with "end", puts them in order of time.
    std::snprintf(text + length, sizeof text - length, ".%03ldZ", millis);
    return text;
}

std::string UtcTime(const struct timespec& moment)
{
    return UtcTime(std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
        std::chrono::seconds(moment.tv_sec) + std::chrono::nanoseconds(moment.tv_nsec))));
}

// An environment variable's value, or null when unset or empty.
void AddVariable(JsonObject* line, const char* key, const char* variable)
{
    const char* value = std::getenv(variable);
    value && *value ? line->Add(key, std::string(value)) : line->AddNull(key);
}

// The keys that name this run: the same on each of its lines.
std::string RunIdentity()
{
    JsonObject keys;
    std::string version = PdfProducer();
    keys.Add("irast_version", version.compare(0, 6, "irast ") == 0 ? version.substr(6) : version);
    char host[HOST_NAME_MAX + 1] = {};
    // The zeroed buffer's last byte is never offered to gethostname, so the name is terminated
    // even when it fills the rest.
    gethostname(host, sizeof host - 1);
    keys.Add("host", std::string(host));
    keys.Add("pid", int64_t(getpid()));
    AddVariable(&keys, "slurm_job_id", "SLURM_JOB_ID");
    AddVariable(&keys, "slurm_array_job_id", "SLURM_ARRAY_JOB_ID");
    AddVariable(&keys, "slurm_array_task_id", "SLURM_ARRAY_TASK_ID");
    AddVariable(&keys, "slurm_restart_count", "SLURM_RESTART_COUNT");
    // Taken without Finish, so that Add can splice these keys into its own object after a comma.
    return keys.text;
}

// The symbolic name of an errno value a failure of the environment has.
const char* ErrnoName(int error)
{
    switch (error) {
    case ENOSPC: return "ENOSPC";
    case EDQUOT: return "EDQUOT";
    case EFBIG: return "EFBIG";
    case EROFS: return "EROFS";
    case EACCES: return "EACCES";
    case EPERM: return "EPERM";
    case EIO: return "EIO";
    case ESTALE: return "ESTALE";
    case ENOTCONN: return "ENOTCONN";
    case ETIMEDOUT: return "ETIMEDOUT";
    case EHOSTDOWN: return "EHOSTDOWN";
    case ENOLINK: return "ENOLINK";
    case EREMOTEIO: return "EREMOTEIO";
    // An errno with no case above comes out as EIO, so that every retryable line has some name in
    // "system_error".
    default: return "EIO";
    }
}
}  // namespace

Report::~Report()
{
    // Standard output is not the report's to close, and after Close fd_ is -1, so nothing is
    // closed twice.
    if (fd_ >= 0 && !standardOutput_)
        ::close(fd_);
}

Status Report::Open(const std::string& path)
{
    // fd_ stays -1 here, which makes active() false and turns Add and Close into no-ops.
    if (path.empty())
        return Ok();
    path_ = path;
    // Collected once, so the environment and process id on every line are those at the time of
    // Open.
    identity_ = RunIdentity();
    if (IsStandardStream(path)) {
        fd_ = STDOUT_FILENO;
        standardOutput_ = true;
        return Ok();
    }
    // O_APPEND moves each write to the current end of the file, even when other processes have
    // added lines since; without O_TRUNC earlier attempts stay. O_CLOEXEC keeps the descriptor out
    // of programs this process starts.
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    if (fd_ < 0)
        return Fail(path + ": the report cannot be created: " + ErrnoText(errno), CODE_FILE_CREATE);
    return Ok();
}

std::string Report::FailureReason() const
{
    // EIO stands in when no error number has been recorded.
    return ShownName(path_, false) + ": the report cannot be written: " + ErrnoText(error_ ? error_ : EIO);
}

namespace {
// A name's bytes spelled out where they are not UTF-8 (JSON strings hold
// only UTF-8, so two such names could not be told apart), else null.
void AddBytes(JsonObject* line, const char* key, const std::string& name)
{
    std::string bytes = ByteSpelling(name);
    bytes.empty() ? line->AddNull(key) : line->Add(key, bytes);
}
}  // namespace

const char* OutcomeName(ConvertOutcome outcome)
{
    switch (outcome) {
    case ConvertOutcome::Converted:
        return "converted";
    case ConvertOutcome::Skipped:
        return "skipped";
    case ConvertOutcome::Failed:
        // Shares the last return, which also covers a value outside the enum.
        break;
    }
    return "failed";
}

void Report::Add(const std::string& input, const std::string& output, const ConvertResult& result, int fault)
{
    if (fd_ < 0)
        return;
    // Taken first, so that the stat calls and the wait for the lock below do not count as time
    // spent on the input.
    auto end = std::chrono::system_clock::now();
    JsonObject line;
    line.Add("input", input);
    // The one file written, or where it would have gone; null for an input
    // split into page files, which "outputs" names.
    std::string named = result.written.size() == 1 ? result.written[0] : result.written.empty() ? output : "";
    named.empty() ? line.AddNull("output") : line.Add("output", named);
    line.Add("outcome", OutcomeName(result.outcome));
    result.reason.empty() ? line.AddNull("reason") : line.Add("reason", result.reason);
    if (result.pictureKnown) {
        line.Add("width", int64_t(result.picture.width));
        line.Add("height", int64_t(result.picture.height));
    } else {
        line.AddNull("width");
        line.AddNull("height");
    }
    result.format.empty() ? line.AddNull("format") : line.Add("format", result.format);
    result.dataType ? line.Add("data_type", int64_t(result.dataType)) : line.AddNull("data_type");
    line.AddReal("seconds", result.seconds);
    if (result.pictureKnown) {
        // The resolution the rule gave, and whether the input itself gave one.
        line.Add("resolution_dpi", int64_t(UsedDpiX(result.picture)));
        line.Add("resolution_dpi_y", int64_t(UsedDpiY(result.picture)));
        line.AddBool("resolution_given", result.resolution == ResolutionSource::File);
        line.Add("resolution_from", ResolutionSourceName(result.resolution));
    } else {
        line.AddNull("resolution_dpi");
        line.AddNull("resolution_dpi_y");
        line.AddNull("resolution_given");
        line.AddNull("resolution_from");
    }
    // Every file written, and the names' bytes where they are not UTF-8.
    std::string outputs = "[", outputBytes = "[";
    // Set once any name needs spelling out. The two arrays stay parallel: with two files of which
    // only the second is not UTF-8, outputBytes is [null, "..."]; when none needs it the whole key
    // is null.
    bool spelled = false;
    for (const std::string& file : result.written) {
        std::string bytes = ByteSpelling(file);
        spelled = spelled || !bytes.empty();
        // A size above 1 means that something already follows the opening bracket, so a comma is
        // due.
        outputs += (outputs.size() > 1 ? ", " : "") + JsonString(file);
        outputBytes += (outputBytes.size() > 1 ? ", " : "") + (bytes.empty() ? "null" : JsonString(bytes));
    }
    line.AddJson("outputs", outputs + "]");
    AddBytes(&line, "input_bytes", input);
    AddBytes(&line, "output_bytes", named);
    spelled ? line.AddJson("outputs_bytes", outputBytes + "]") : line.AddNull("outputs_bytes");
    // For merging the reports of many tasks: what the input was when it was
    // read, what was written, when, by whom, and whether a rerun may help.
    struct stat about;
    // This is the file as it stands now, after the conversion; standard input has no path to ask
    // about, and an input that is missing gets nulls.
    if (!IsStandardStream(input) && stat(input.c_str(), &about) == 0) {
        line.Add("input_size", int64_t(about.st_size));
        line.Add("input_mtime", UtcTime(about.st_mtim));
    } else {
        line.AddNull("input_size");
        line.AddNull("input_mtime");
    }
    int64_t written = 0;
    // One file that cannot be examined makes the total null rather than too small, and so does
    // having written none.
    bool sized = !result.written.empty();
    for (const std::string& file : result.written) {
        if (stat(file.c_str(), &about) == 0)
            written += int64_t(about.st_size);
        else
            sized = false;
    }
    sized ? line.Add("output_size", written) : line.AddNull("output_size");
    // Derived from "end" and "seconds", so that the three values on a line agree with each other.
    auto start = end - std::chrono::duration_cast<std::chrono::system_clock::duration>(
                           std::chrono::duration<double>(result.seconds));
    line.Add("start", UtcTime(start));
    line.Add("end", UtcTime(end));
    bool failed = result.outcome == ConvertOutcome::Failed;
    // A fault counts only when the outcome is Failed: a skipped input gives 0 whatever the fault,
    // a failure with fault 0 gives 1, and a failure with ENOSPC gives EXIT_ENVIRONMENT and is
    // marked retryable below.
    line.Add("exit_code", int64_t(!failed ? 0 : fault != 0 ? EXIT_ENVIRONMENT : 1));
    line.AddBool("retryable", failed && fault != 0);
    failed && fault != 0 ? line.Add("system_error", std::string(ErrnoName(fault))) : line.AddNull("system_error");
    line.text += ", " + identity_;
    std::string text = line.Finish() + "\n";
    std::lock_guard<std::mutex> lock(mutex_);
    // After a short write the file may end in a piece without a newline, and another line would be
    // glued to it.
    if (failed_.load())
        return;
    // One write of the whole line on a file opened for appending: lines of
    // several processes never mix, and a crash leaves whole lines. A line
    // written in part is a failure (a full disk), not something to finish.
    ssize_t put;
    // A write interrupted with -1 has put nothing out, so repeating it cannot double any bytes.
    do
        put = ::write(fd_, text.data(), text.size());
    while (put < 0 && errno == EINTR);
    if (put != ssize_t(text.size())) {
        // A short write sets no errno, so a full disk is assumed. error_ is stored before the
        // atomic flag, so that a thread that sees failed_ set also sees the reason.
        error_ = put < 0 ? errno : ENOSPC;
        failed_.store(true);
    }
}

Status Report::Close()
{
    if (fd_ < 0)
        return Ok();
    // A failed write outranks a failure of close, as it came first and explains more.
    int error = failed_.load() ? error_ : 0;
    // Some file systems, NFS among them, report a delayed write error only at close, so its result
    // counts as well.
    if (!standardOutput_ && ::close(fd_) != 0 && error == 0)
        error = errno;
    // Makes a second Close succeed without doing anything and keeps the destructor from closing
    // the number again.
    fd_ = -1;
    if (error == 0)
        return Ok();
    return Fail(ShownName(path_, false) + ": the report could not be written completely: " + ErrnoText(error),
                CODE_FILE_WRITE);
}

namespace {
// The raw JSON text of each key of a report line, a flat object of strings,
// numbers, literals and arrays of those; false when the line is not one.
bool ReportFields(const std::string& line, std::map<std::string, std::string>* fields)
{
    // One pass over the line, with `at` shared by both lambdas. Values are kept as written, quotes
    // included, and are not decoded: "input": "a.cit" is stored with its quotation marks.
    size_t at = 0;
    auto skipSpace = [&] {
        while (at < line.size() && (line[at] == ' ' || line[at] == '\t' || line[at] == '\r'))
            ++at;
    };
    // A string from its opening quote; `at` ends after its closing one.
    auto skipString = [&] {
        if (at >= line.size() || line[at] != '"')
            return false;
        for (++at; at < line.size(); ++at) {
            // Steps over the escaped character, so that \" does not end the string. A line cut off
            // right after a backslash runs past the end and is refused.
            if (line[at] == '\\')
                ++at;
            else if (line[at] == '"')
                return ++at, true;
        }
        return false;
    };
    skipSpace();
    if (at >= line.size() || line[at++] != '{')
        return false;
    for (;;) {
        skipSpace();
        size_t keyStart = at;
        if (!skipString())
            return false;
        // keyStart is on the opening quote and `at` just past the closing one: for "end" starting
        // at 1, `at` is 6, and substr(2, 3) gives the bare key.
        std::string key = line.substr(keyStart + 1, at - keyStart - 2);
        skipSpace();
        if (at >= line.size() || line[at++] != ':')
            return false;
        skipSpace();
        size_t valueStart = at;
        if (at < line.size() && line[at] == '"') {
            if (!skipString())
                return false;
        } else if (at < line.size() && line[at] == '[') {
            // Strings are skipped whole, so a bracket or comma in a file name does not end the
            // array.
            for (++at; at < line.size() && line[at] != ']';) {
                if (line[at] == '"') {
                    if (!skipString())
                        return false;
                } else {
                    ++at;
                }
            }
            if (at++ >= line.size())
                return false;
        } else {
            // A number or literal simply runs to the next comma or brace; its spelling is not
            // checked, and trailing blanks are cut off below.
            while (at < line.size() && line[at] != ',' && line[at] != '}')
                ++at;
        }
        std::string value = line.substr(valueStart, at - valueStart);
        while (!value.empty() && value.back() == ' ')
            value.pop_back();
        if (value.empty())
            return false;
        (*fields)[key] = value;
        skipSpace();
        if (at >= line.size())
            return false;
        if (line[at] == '}')
            break;
        if (line[at++] != ',')
            return false;
    }
    ++at;
    skipSpace();
    // Nothing may follow the closing brace, and the three keys that the summary cannot do without
    // must be there; "retryable" may be missing.
    return at == line.size() && fields->count("input") && fields->count("outcome") && fields->count("end");
}
}  // namespace

int RunReportSummary(const std::vector<std::string>& reports)
{
    struct Attempt {
        std::string end, outcome, retryable, line;
    };
    // By the input's JSON text, which is the same for the same name.
    std::map<std::string, Attempt> last;
    // Inputs in the order they were first met, since the map would give them back sorted by name.
    std::vector<std::string> order;
    size_t lines = 0, unreadable = 0;
    for (const std::string& report : reports) {
        bool standardInput = IsStandardStream(report);
        std::FILE* file = standardInput ? stdin : std::fopen(report.c_str(), "re");
        if (!file) {
            std::fprintf(stderr, "irast: %s: the report cannot be opened: %s\n", report.c_str(), ErrnoText(errno).c_str());
            return EXIT_ENVIRONMENT;
        }
        char* buffer = nullptr;
        size_t capacity = 0;
        ssize_t got;
        size_t number = 0;
        // getline reuses and enlarges one buffer for the whole file, which is why it is freed only
        // once, after the loop.
        while ((got = getline(&buffer, &capacity, file)) >= 0) {
            ++number;
            std::string line(buffer, size_t(got));
            while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
                line.pop_back();
            if (line.empty())
                continue;
            // Blank lines add to the line number shown in messages but not to this count.
            ++lines;
            std::map<std::string, std::string> fields;
            if (!ReportFields(line, &fields)) {
                // A line cut short (a crash, a full disk) says nothing sure.
                std::fprintf(stderr, "irast: %s: line %zu is not a whole report line; left out\n",
                             ShownName(report, true).c_str(), number);
                ++unreadable;
                continue;
            }
            const std::string& input = fields["input"];
            auto found = last.find(input);
            if (found == last.end()) {
                order.push_back(input);
                // An empty attempt that the assignment below fills at once.
                found = last.emplace(input, Attempt{}).first;
            } else if (fields["end"] < found->second.end) {
                continue;
            }
            // Reached for a new input, or when this "end" is the same or later. A line ending at
            // 21:39:59.900Z that is read after one of the same day ending at 21:40:00.123Z is
            // dropped, so the reports may be given in any order.
            found->second = Attempt{fields["end"], fields["outcome"], fields["retryable"], line};
        }
        bool failed = std::ferror(file) != 0;
        // Saved before free and fclose, which may change errno.
        int error = errno;
        std::free(buffer);
        if (!standardInput)
            std::fclose(file);
        if (failed) {
            std::fprintf(stderr, "irast: %s: the report cannot be read: %s\n", ShownName(report, true).c_str(),
                         ErrnoText(error).c_str());
            return EXIT_ENVIRONMENT;
        }
    }
    size_t converted = 0, skipped = 0, failed = 0, retryable = 0;
    for (const std::string& input : order) {
        const Attempt& attempt = last[input];
        std::printf("%s\n", attempt.line.c_str());
        // The stored values still have their JSON quotes, hence the quotes in these comparisons.
        // An outcome that is neither of the two counts as failed.
        if (attempt.outcome == "\"converted\"")
            ++converted;
        else if (attempt.outcome == "\"skipped\"")
            ++skipped;
        else {
            ++failed;
            retryable += attempt.retryable == "true" ? 1 : 0;
        }
    }
    // Flushed first, so that the counts come after the lines when both streams go to the same
    // place.
    std::fflush(stdout);
    std::fprintf(stderr, "inputs %zu: converted %zu, skipped %zu, failed %zu (retryable %zu); %zu lines in %zu report%s%s\n",
                 order.size(), converted, skipped, failed, retryable, lines, reports.size(),
                 reports.size() == 1 ? "" : "s",
                 unreadable ? (", " + std::to_string(unreadable) + " not whole").c_str() : "");
    // More failures than retryable ones means that at least one will not be cured by a rerun: 3
    // failed with 2 retryable gives 1, and 3 with 3 gives EXIT_ENVIRONMENT. A line that is not
    // whole gives 1 even when nothing failed.
    if (failed > retryable || unreadable > 0)
        return 1;
    return failed > 0 ? EXIT_ENVIRONMENT : 0;
}
