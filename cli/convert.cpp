/*
 * Converts one input into one output, or joins several inputs as the pages of one PDF, moving
 * pixels row by row from a RowSource to a RowSink. ConvertFile and JoinIntoPdf both look first
 * whether the target is to be kept, write into a PendingOutput, let go of the sink or writer, and
 * only then commit or abandon that output. A FailedEnd travels with each failed Status and decides
 * whether the message names the input or the target. ConvertFile settles one result, while in
 * JoinIntoPdf a single failure fails every input.
 */
#include "cli/convert.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <new>
#include <vector>

#include "cli/input.h"
#include "cli/pbm.h"
#include "cli/pdf_writer.h"
#include "cli/png_io.h"
#include "cli/result_codes.h"
#include "cli/standard_streams.h"
#include "cli/tiff_io.h"

namespace {

using Clock = std::chrono::steady_clock;

Status OpenOutputSink(const IntergraphCodec& codec, const PendingOutput& output, OutputKind kind,
                      int32_t forcedFormat, const PictureInfo& picture, std::unique_ptr<RowSink>* sink)
{
    switch (kind) {
    case OutputKind::RunLength:
    case OutputKind::Group4: {
        // A forcedFormat other than 0 overrides the format the kind implies, for the two
        // Intergraph kinds only; the other kinds ignore it.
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
    case OutputKind::Pdf:
        return OpenPdfSink(output.fd, picture, sink);
    }
    return Fail("unknown output kind", CODE_FILE_CREATE);
}

// Intergraph and PBM files may hold an empty picture; PNG, TIFF and PDF may not.
Status CheckOutputCanHold(OutputKind kind, const PictureInfo& picture)
{
    // Used only for the three kinds that refuse an empty picture, so falling back to "PDF" names
    // the right one.
    const char* name = kind == OutputKind::Png ? "PNG" : kind == OutputKind::Tiff ? "TIFF" : "PDF";
    bool mayBeEmpty = kind != OutputKind::Png && kind != OutputKind::Tiff && kind != OutputKind::Pdf;
    if (mayBeEmpty || (picture.width > 0 && picture.height > 0))
        return Ok();
    return Fail(std::string(name) + " cannot hold an empty picture (" + std::to_string(picture.width) + " x " +
                    std::to_string(picture.height) + " pixels)",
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
        // At least one byte, so that row.data() is a real pointer even for a picture of width 0.
        row.assign(std::max<size_t>(RowBytes(picture.width), 1), 0);
    } catch (const std::bad_alloc&) {
        *status = Fail("out of memory for a row of " + std::to_string(picture.width) + " pixels", CODE_NO_MEMORY);
        // Blamed on the input, as its width sets the size of the row.
        return FailedEnd::Input;
    }
    // The next ReadRow overwrites the same buffer, so a sink that needs a row later has to copy
    // it. With height 0 the loop is skipped and only Finish runs.
    for (uint32_t y = 0; y < picture.height; ++y) {
        *status = source->ReadRow(row.data());
        if (!status->ok)
            return FailedEnd::Input;
        *status = sink->WriteRow(row.data());
        if (!status->ok)
            return FailedEnd::Output;
    }
    *status = sink->Finish();
    // Finish belongs to the sink, so its failure is the output's.
    return status->ok ? FailedEnd::None : FailedEnd::Output;
}

// An output is a file put in place whole, or standard output, sent whole.
Status BeginTarget(const std::string& target, PendingOutput* output)
{
    return IsStandardStream(target) ? BeginStandardOutput(output) : BeginOutput(target, output);
}

void AbandonTarget(PendingOutput* output)
{
    if (IsStandardStream(output->target))
        AbandonStandardOutput(output);
    else
        AbandonOutput(output);
}

CommitResult CommitTarget(PendingOutput* output, bool noClobber, std::string* reason)
{
    if (!IsStandardStream(output->target))
        return CommitOutput(output, noClobber, reason);
    // Standard output has no existing file to keep, so noClobber plays no part and TargetExists
    // cannot result.
    return CommitStandardOutput(output, reason) ? CommitResult::Committed : CommitResult::Failed;
}

bool TargetKept(const std::string& target, const ConvertOptions& options)
{
    // An early look that spares the work of converting. CommitTarget is given noClobber again,
    // because the file may appear in the meantime.
    return options.noClobber && !IsStandardStream(target) && PathExists(target);
}

std::string KeptReason(const std::string& target)
{
    return target + " exists; left alone (--no-clobber)";
}

// Opens `input` ("-": standard input), its size and resolution settled:
// --dpi applied, and the resolution a PDF page assumes noted.
Status OpenSettledInput(const IntergraphCodec& codec, const std::string& input, OutputKind kind,
                        const ConvertOptions& options, std::unique_ptr<RowSource>* source, ConvertResult* result)
{
    // Standard input is replaced by a path because the same input is opened here and may be
    // examined again below for its format; messages keep using the name in `input`.
    std::string path = input;
    if (IsStandardStream(input)) {
        Status status = StandardInputPath(&path);
        if (!status.ok)
            return status;
    }
    Status status = OpenInput(codec, path, options.threshold, source);
    if (!status.ok)
        return status;
    // A reference into the source, so the resolution set here is also what the sink is given
    // later. The copy into the result has to come after it.
    PictureInfo& picture = (*source)->info;
    if (options.dpi > 0)
        picture.dpi = options.dpi;
    result->pictureKnown = true;
    result->picture = picture;
    // Tested after --dpi is applied, so giving a resolution silences the note.
    if (kind == OutputKind::Pdf && picture.dpi == 0)
        result->note = ShownName(input, true) + " gives no resolution; its page assumes " +
                       std::to_string(PDF_ASSUMED_DPI) + " dpi (--dpi N sets one)";
    if (options.nameFormats) {
        IntergraphInfo info;
        // The codec is asked first, and only a file it cannot describe is sniffed for the other
        // formats. Run length is data type 9 and every other Intergraph format code is given as
        // 24; for other files dataType is left alone.
        if (codec.Describe(path, &info).ok) {
            result->format = IntergraphFormatName(info.formatCode);
            result->dataType = info.formatCode == FORMAT_CODE_RUN_LENGTH ? 9 : 24;
        } else {
            InputKind other = SniffInput(path);
            result->format = other == InputKind::Png    ? "png"
                             : other == InputKind::Tiff ? "tiff"
                             : other == InputKind::Pbm  ? "pbm"
                                                        : "";
        }
    }
    return Ok();
}

double SecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

std::string ExtensionOf(const std::string& path)
{
    // Only a dot after the last slash counts: in "scans.v2/page" the dot at 5 lies before the
    // name's start at 9, so there is no extension, while "page.tar.gz" gives "gz".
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
    // Takes "TIF" and ".tif" alike. When the name is unknown the result is false and *kind keeps
    // its value.
    std::string name = extension;
    if (!name.empty() && name[0] == '.')
        name.erase(0, 1);
    // The lambda takes unsigned char because tolower is undefined for negative values other than
    // EOF.
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    // .tg4 names tiled Group 4 elsewhere; irast writes it untiled, as
    // data type 24, which every reader of that data type reads.
    if (name == "rle")
        *kind = OutputKind::RunLength;
    else if (name == "cit" || name == "tg4")
        *kind = OutputKind::Group4;
    else if (name == "pbm")
        *kind = OutputKind::Pbm;
    else if (name == "png")
        *kind = OutputKind::Png;
    else if (name == "tif" || name == "tiff")
        *kind = OutputKind::Tiff;
    else if (name == "pdf")
        *kind = OutputKind::Pdf;
    else
        return false;
    return true;
}

const char* KnownExtensions()
{
    return "rle, cit, tg4, pbm, png, tif, tiff or pdf";
}

void ConvertFile(const IntergraphCodec& codec, const std::string& input, const std::string& target, OutputKind kind,
                 const ConvertOptions& options, ConvertResult* result)
{
    Clock::time_point start = Clock::now();
    *result = ConvertResult{};
    std::string shownInput = ShownName(input, true), shownTarget = ShownName(target, false);
    // Every way out goes through here, so outcome, reason and seconds are set together; the
    // picture, format and note filled in by OpenSettledInput stay, even on a failure.
    auto finish = [&](ConvertOutcome outcome, const std::string& reason) {
        result->outcome = outcome;
        result->reason = reason;
        result->seconds = SecondsSince(start);
    };
    if (TargetKept(target, options))
        return finish(ConvertOutcome::Skipped, KeptReason(target));
    std::unique_ptr<RowSource> source;
    Status status = OpenSettledInput(codec, input, kind, options, &source, result);
    if (!status.ok)
        return finish(ConvertOutcome::Failed, shownInput + ": " + status.reason);
    // Checked before the target is begun, so at this point there is no pending output to abandon.
    status = CheckOutputCanHold(kind, source->info);
    if (!status.ok)
        return finish(ConvertOutcome::Failed, shownTarget + ": " + status.reason);
    PendingOutput output;
    status = BeginTarget(target, &output);
    if (!status.ok)
        return finish(ConvertOutcome::Failed, status.reason);
    // Starts as Output so that a sink that cannot be opened is blamed on the target; PumpRows
    // replaces it once rows move.
    FailedEnd failed = FailedEnd::Output;
    {
        // The sink is done with the output file before it is closed and moved.
        std::unique_ptr<RowSink> sink;
        status = OpenOutputSink(codec, output, kind, options.forcedFormat, source->info, &sink);
        if (status.ok)
            failed = PumpRows(source.get(), sink.get(), &status);
    }
    if (failed != FailedEnd::None) {
        // From BeginTarget's success on, each path has to either abandon or commit the output.
        AbandonTarget(&output);
        return finish(ConvertOutcome::Failed, (failed == FailedEnd::Input ? shownInput : shownTarget) + ": " +
                                                  status.reason);
    }
    std::string reason;
    switch (CommitTarget(&output, options.noClobber, &reason)) {
    case CommitResult::Committed:
        return finish(ConvertOutcome::Converted, "");
    case CommitResult::TargetExists:
        // The target appeared while the conversion ran; with --no-clobber that is a skip, not a
        // failure.
        return finish(ConvertOutcome::Skipped, KeptReason(target));
    case CommitResult::Failed:
        break;
    }
    finish(ConvertOutcome::Failed, reason);
}

ConvertOutcome JoinIntoPdf(const IntergraphCodec& codec, const std::vector<std::string>& inputs,
                           const std::string& target, const ConvertOptions& options,
                           std::vector<ConvertResult>* results, std::string* reason)
{
    results->assign(inputs.size(), ConvertResult{});
    std::string shownTarget = ShownName(target, false);
    // For outcomes that all inputs share: each result gets the same outcome and reason, and so
    // does the caller.
    auto everyone = [&](ConvertOutcome outcome, const std::string& why) {
        for (ConvertResult& result : *results) {
            result.outcome = outcome;
            result.reason = why;
        }
        *reason = why;
        return outcome;
    };
    if (TargetKept(target, options))
        return everyone(ConvertOutcome::Skipped, KeptReason(target));
    PendingOutput output;
    Status status = BeginTarget(target, &output);
    if (!status.ok)
        return everyone(ConvertOutcome::Failed, status.reason);

    size_t culprit = inputs.size();  // the input that failed; inputs.size() when none did
    std::string why;
    {
        // The block ends the writer's life before the output is committed or abandoned.
        PdfWriter writer(output.fd);
        // Stops at the first failure, so later inputs are never opened.
        for (size_t i = 0; i < inputs.size() && culprit == inputs.size(); ++i) {
            Clock::time_point start = Clock::now();
            ConvertResult& result = (*results)[i];
            std::string shownInput = ShownName(inputs[i], true);
            std::unique_ptr<RowSource> source;
            // Declared after the source and so destroyed before it; both are gone before the next
            // page begins or the writer finishes.
            std::unique_ptr<RowSink> page;
            status = OpenSettledInput(codec, inputs[i], OutputKind::Pdf, options, &source, &result);
            // Follows the step under way: Input while opening, Output while the page begins, then
            // whatever PumpRows returns.
            FailedEnd failed = FailedEnd::Input;
            if (status.ok) {
                failed = FailedEnd::Output;
                status = writer.BeginPage(source->info, &page);
            }
            if (status.ok)
                failed = PumpRows(source.get(), page.get(), &status);
            result.seconds = SecondsSince(start);
            if (failed == FailedEnd::None) {
                result.outcome = ConvertOutcome::Converted;
                continue;
            }
            culprit = i;
            why = (failed == FailedEnd::Input ? shownInput : shownTarget) + ": " + status.reason;
        }
        if (culprit == inputs.size()) {
            // Runs only when every page went through. A failure here is no single input's fault,
            // so all of them get it.
            status = writer.Finish();
            if (!status.ok) {
                AbandonTarget(&output);
                return everyone(ConvertOutcome::Failed, shownTarget + ": " + status.reason);
            }
        }
    }
    if (culprit != inputs.size()) {
        AbandonTarget(&output);
        // Also takes back the Converted set on earlier pages. If the second of three inputs fails,
        // it keeps its own reason, and the first and third are told which input stopped the join.
        for (size_t i = 0; i < inputs.size(); ++i) {
            ConvertResult& result = (*results)[i];
            result.outcome = ConvertOutcome::Failed;
            result.reason = i == culprit ? why
                                         : ShownName(inputs[i], true) + ": not joined, as " + shownTarget +
                                               " was not written: " + ShownName(inputs[culprit], true) + " failed";
            result.note.clear();
        }
        *reason = why;
        return ConvertOutcome::Failed;
    }
    std::string failure;
    switch (CommitTarget(&output, options.noClobber, &failure)) {
    case CommitResult::Committed:
        // The loop has already marked each result Converted, so nothing is left to set.
        return ConvertOutcome::Converted;
    case CommitResult::TargetExists:
        return everyone(ConvertOutcome::Skipped, KeptReason(target));
    case CommitResult::Failed:
        break;
    }
    return everyone(ConvertOutcome::Failed, failure);
}
