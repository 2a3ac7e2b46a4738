#include "cli/batch/report.h"

#include <cerrno>

#include "cli/pipeline/status.h"
#include "cli/program/json.h"
#include "cli/program/messages.h"

Report::~Report()
{
    if (file_)
        std::fclose(file_);
}

Status Report::Open(const std::string& path)
{
    if (path.empty())
        return Ok();
    path_ = path;
    file_ = std::fopen(path.c_str(), "we");
    if (!file_)
        return Fail(path + ": the report cannot be created: " + ErrnoText(errno), CODE_FILE_CREATE);
    return Ok();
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
        break;
    }
    return "failed";
}

void Report::Add(const std::string& input, const std::string& output, const ConvertResult& result)
{
    if (!file_)
        return;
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
    bool spelled = false;
    for (const std::string& file : result.written) {
        std::string bytes = ByteSpelling(file);
        spelled = spelled || !bytes.empty();
        outputs += (outputs.size() > 1 ? ", " : "") + JsonString(file);
        outputBytes += (outputBytes.size() > 1 ? ", " : "") + (bytes.empty() ? "null" : JsonString(bytes));
    }
    line.AddJson("outputs", outputs + "]");
    AddBytes(&line, "input_bytes", input);
    AddBytes(&line, "output_bytes", named);
    spelled ? line.AddJson("outputs_bytes", outputBytes + "]") : line.AddNull("outputs_bytes");
    std::string text = line.Finish() + "\n";
    std::lock_guard<std::mutex> lock(mutex_);
    // Flushed line by line: what a crash leaves is whole lines.
    if (std::fputs(text.c_str(), file_) < 0 || std::fflush(file_) != 0)
        failed_ = true;
}

Status Report::Close()
{
    if (!file_)
        return Ok();
    int error = 0;
    if (failed_)
        error = errno ? errno : EIO;
    if (std::fclose(file_) != 0 && error == 0)
        error = errno;
    file_ = nullptr;
    if (error == 0 && !failed_)
        return Ok();
    return Fail(path_ + ": the report could not be written completely: " + ErrnoText(error ? error : EIO),
                CODE_FILE_WRITE);
}
