#include "cli/convert.h"

#include <algorithm>
#include <cctype>

#include "cli/atomic_output.h"
#include "cli/input.h"
#include "cli/intergraph.h"
#include "cli/pbm.h"
#include "cli/png_io.h"
#include "cli/tiff_io.h"
#include "filter/result_codes.h"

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

Status WriteOutput(const Filter& filter, const BilevelImage& image, OutputKind kind,
                   int32_t forcedFormat, const std::string& path)
{
    switch (kind) {
    case OutputKind::RunLength:
    case OutputKind::Group4: {
        int32_t format = forcedFormat ? forcedFormat : kind == OutputKind::RunLength ? FORMAT_RUN_LENGTH : FORMAT_GROUP4;
        return SaveIntergraph(filter, image, path, format);
    }
    case OutputKind::Pbm:
        return WritePbm(image, path);
    case OutputKind::Png:
    case OutputKind::Tiff:
        break;
    }
    // Intergraph and PBM files may hold an empty picture; PNG and TIFF may not.
    if (image.width == 0 || image.height == 0)
        return Fail(std::string(kind == OutputKind::Png ? "PNG" : "TIFF") + " cannot hold an empty picture (" +
                        std::to_string(image.width) + " x " + std::to_string(image.height) + " pixels)",
                    ERR_FILE_CREATE);
    if (kind == OutputKind::Png)
        return WritePng(image, path);
    if (kind == OutputKind::Tiff)
        return WriteTiff(image, path);
    return Fail("unknown output kind", ERR_FILE_CREATE);
}

ConvertOutcome ConvertFile(const Filter& filter, const std::string& input, const std::string& target,
                           OutputKind kind, const ConvertOptions& options, std::string* reason)
{
    if (options.noClobber && PathExists(target))
        return ConvertOutcome::Skipped;
    BilevelImage image;
    InputKind inputKind;
    IntergraphInfo info;
    Status status = ReadInput(filter, input, options.threshold, &image, &inputKind, &info);
    if (!status.ok) {
        *reason = input + ": " + status.reason;
        return ConvertOutcome::Failed;
    }
    PendingOutput output;
    status = BeginOutput(target, &output);
    if (!status.ok) {
        *reason = status.reason;
        return ConvertOutcome::Failed;
    }
    status = WriteOutput(filter, image, kind, options.forcedFormat, output.temporary);
    if (!status.ok) {
        AbandonOutput(&output);
        *reason = target + ": " + status.reason;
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
