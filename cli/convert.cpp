#include "cli/convert.h"

#include <algorithm>
#include <cctype>
#include <new>
#include <vector>

#include "cli/input.h"
#include "cli/pbm.h"
#include "cli/png_io.h"
#include "cli/result_codes.h"
#include "cli/tiff_io.h"

namespace {

Status OpenOutputSink(const IntergraphCodec& codec, const PendingOutput& output, OutputKind kind,
                      int32_t forcedFormat, const PictureInfo& picture, std::unique_ptr<RowSink>* sink)
{
    switch (kind) {
    case OutputKind::RunLength:
    case OutputKind::Group4: {
        int32_t format = forcedFormat ? forcedFormat
                         : kind == OutputKind::RunLength ? FORMAT_CODE_RUN_LENGTH
                                                         : FORMAT_CODE_GROUP4;
        return codec.OpenSink(output, format, picture, sink);
    }
    case OutputKind::Pbm:
        return OpenPbmSink(output.fd, picture, sink);
    case OutputKind::Png:
        return OpenPngSink(output.fd, picture, sink);
    case OutputKind::Tiff:
        return OpenTiffSink(output.fd, picture, sink);
    }
    return Fail("unknown output kind", CODE_FILE_CREATE);
}

// Intergraph and PBM files may hold an empty picture; PNG and TIFF may not.
Status CheckOutputCanHold(OutputKind kind, const PictureInfo& picture)
{
    if ((kind != OutputKind::Png && kind != OutputKind::Tiff) || (picture.width > 0 && picture.height > 0))
        return Ok();
    return Fail(std::string(kind == OutputKind::Png ? "PNG" : "TIFF") + " cannot hold an empty picture (" +
                    std::to_string(picture.width) + " x " + std::to_string(picture.height) + " pixels)",
                CODE_FILE_CREATE);
}

// Which end a failure of the row pump belongs to.
enum class FailedEnd { None, Input, Output };

// Moves every row from the source to the sink through one row buffer.
FailedEnd PumpRows(RowSource* source, RowSink* sink, Status* status)
{
    const PictureInfo& picture = source->info;
    std::vector<uint8_t> row;
    try {
        row.assign(std::max<size_t>(RowBytes(picture.width), 1), 0);
    } catch (const std::bad_alloc&) {
        *status = Fail("out of memory for a row of " + std::to_string(picture.width) + " pixels", CODE_NO_MEMORY);
        return FailedEnd::Input;
    }
    for (uint32_t y = 0; y < picture.height; ++y) {
        *status = source->ReadRow(row.data());
        if (!status->ok)
            return FailedEnd::Input;
        *status = sink->WriteRow(row.data());
        if (!status->ok)
            return FailedEnd::Output;
    }
    *status = sink->Finish();
    return status->ok ? FailedEnd::None : FailedEnd::Output;
}

}  // namespace

std::string ExtensionOf(const std::string& path)
{
    size_t slash = path.rfind('/');
    size_t start = slash == std::string::npos ? 0 : slash + 1;
    size_t dot = path.rfind('.');
    // A leading dot names a hidden file, not an extension.
    if (dot == std::string::npos || dot <= start)
        return "";
    return path.substr(dot + 1);
}

bool OutputKindFromExtension(const std::string& extension, OutputKind* kind)
{
    std::string name = extension;
    if (!name.empty() && name[0] == '.')
        name.erase(0, 1);
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    if (name == "cit" || name == "rle")
        *kind = OutputKind::RunLength;
    else if (name == "tg4")
        *kind = OutputKind::Group4;
    else if (name == "pbm")
        *kind = OutputKind::Pbm;
    else if (name == "png")
        *kind = OutputKind::Png;
    else if (name == "tif" || name == "tiff")
        *kind = OutputKind::Tiff;
    else
        return false;
    return true;
}

ConvertOutcome ConvertFile(const IntergraphCodec& codec, const std::string& input, const std::string& target,
                           OutputKind kind, const ConvertOptions& options, std::string* reason)
{
    if (options.noClobber && PathExists(target))
        return ConvertOutcome::Skipped;
    std::unique_ptr<RowSource> source;
    Status status = OpenInput(codec, input, options.threshold, &source);
    if (!status.ok) {
        *reason = input + ": " + status.reason;
        return ConvertOutcome::Failed;
    }
    status = CheckOutputCanHold(kind, source->info);
    if (!status.ok) {
        *reason = target + ": " + status.reason;
        return ConvertOutcome::Failed;
    }
    PendingOutput output;
    status = BeginOutput(target, &output);
    if (!status.ok) {
        *reason = status.reason;
        return ConvertOutcome::Failed;
    }
    FailedEnd failed = FailedEnd::Output;
    {
        // The sink is done with the output file before it is closed and moved.
        std::unique_ptr<RowSink> sink;
        status = OpenOutputSink(codec, output, kind, options.forcedFormat, source->info, &sink);
        if (status.ok)
            failed = PumpRows(source.get(), sink.get(), &status);
    }
    if (failed != FailedEnd::None) {
        AbandonOutput(&output);
        *reason = (failed == FailedEnd::Input ? input : target) + ": " + status.reason;
        return ConvertOutcome::Failed;
    }
    switch (CommitOutput(&output, options.noClobber, reason)) {
    case CommitResult::Committed:
        return ConvertOutcome::Converted;
    case CommitResult::TargetExists:
        return ConvertOutcome::Skipped;
    case CommitResult::Failed:
        break;
    }
    return ConvertOutcome::Failed;
}
