#include "cli/pipeline/convert.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <exception>
#include <new>
#include <vector>

#include "cli/pipeline/input.h"
#include "cli/formats/pbm.h"
#include "cli/formats/pdf.h"
#include "cli/formats/png.h"
#include "cli/pipeline/status.h"
#include "cli/system/standard_streams.h"
#include "cli/formats/tiff.h"

namespace {

using Clock = std::chrono::steady_clock;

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
    case OutputKind::Pdf:
        return OpenPdfSink(output.fd, picture, sink);
    }
    return Fail("unknown output kind", CODE_FILE_CREATE);
}

// Intergraph and PBM files may hold an empty picture; PNG, TIFF and PDF may not.
Status CheckOutputCanHold(OutputKind kind, const PictureInfo& picture)
{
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

// Moves every row of the source's page to the sink through one row buffer.
FailedEnd PumpPage(RowSource* source, RowSink* sink, Status* status)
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
    *status = Ok();
    return FailedEnd::None;
}

// The rows of the page, then the end of the output.
FailedEnd PumpRows(RowSource* source, RowSink* sink, Status* status)
{
    FailedEnd failed = PumpPage(source, sink, status);
    if (failed != FailedEnd::None)
        return failed;
    *status = sink->Finish();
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
    return CommitStandardOutput(output, reason) ? CommitResult::Committed : CommitResult::Failed;
}

bool TargetKept(const std::string& target, const ConvertOptions& options)
{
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
    // Standard input, a pipe or a FIFO is read once; its copy stands for it.
    std::string path;
    Status status = ReadablePath(input, &path);
    if (!status.ok)
        return status;
    InputDescription described;
    status = OpenInput(codec, path, options.threshold, source, &described);
    if (!status.ok)
        return status;
    PictureInfo& picture = (*source)->info;
    if (options.dpi > 0)
        picture.dpi = options.dpi;
    result->pictureKnown = true;
    result->picture = picture;
    if (kind == OutputKind::Pdf && picture.dpi == 0)
        result->note = ShownName(input, true) + " gives no resolution; its page assumes " +
                       std::to_string(PDF_ASSUMED_DPI) + " dpi (--dpi N sets one)";
    if (options.nameFormats) {
        result->format = described.kind == InputKind::Intergraph ? IntergraphFormatName(described.formatCode)
                         : described.kind == InputKind::Png      ? "png"
                         : described.kind == InputKind::Tiff     ? "tiff"
                         : described.kind == InputKind::Pbm      ? "pbm"
                                                                 : "";
        if (described.kind == InputKind::Intergraph)
            result->dataType = described.formatCode == FORMAT_CODE_RUN_LENGTH ? 9 : 24;
    }
    return Ok();
}

// Moves to the source's next page, with --dpi applied to it; false in `*more`
// after the last.
Status NextSourcePage(RowSource* source, const ConvertOptions& options, bool* more)
{
    Status status = source->NextPage(more);
    if (status.ok && *more && options.dpi > 0)
        source->info.dpi = options.dpi;
    return status;
}

// NAME-pN.EXT beside NAME.EXT: where page N (from 1) of a multi-page input
// goes when the output holds one page.
std::string PageTarget(const std::string& target, uint32_t page)
{
    size_t slash = target.rfind('/');
    size_t start = slash == std::string::npos ? 0 : slash + 1;
    size_t dot = target.rfind('.');
    if (dot == std::string::npos || dot <= start)
        dot = target.size();
    return target.substr(0, dot) + "-p" + std::to_string(page) + target.substr(dot);
}

double SecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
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

namespace {
// ConvertFile, without the guard against the unexpected. Every page of the
// input is converted: into one file where the output holds pages (TIFF,
// PDF), else each into its own NAME-pN.EXT; all are written, or none.
void ConvertPages(const IntergraphCodec& codec, const std::string& input, const std::string& target,
                  OutputKind kind, const ConvertOptions& options, ConvertResult* result)
{
    Clock::time_point start = Clock::now();
    *result = ConvertResult{};
    std::string shownInput = ShownName(input, true), shownTarget = ShownName(target, false);
    auto finish = [&](ConvertOutcome outcome, const std::string& reason) {
        result->outcome = outcome;
        result->reason = reason;
        result->seconds = SecondsSince(start);
    };
    if (TargetKept(target, options))
        return finish(ConvertOutcome::Skipped, KeptReason(target));
    ProtectInput(input);
    if (!IsStandardStream(target)) {
        Status replaces = CheckNotAnInput(target);
        if (!replaces.ok)
            return finish(ConvertOutcome::Failed, shownTarget + ": " + replaces.reason);
    }
    std::unique_ptr<RowSource> source;
    Status status = OpenSettledInput(codec, input, kind, options, &source, result);
    if (!status.ok)
        return finish(ConvertOutcome::Failed, shownInput + ": " + status.reason);

    std::vector<std::unique_ptr<PendingOutput>> outputs;  // a file per page, or one for all
    FailedEnd failed = FailedEnd::None;
    std::string failure;  // the message of a failure to begin an output, which names it
    uint32_t pages = 0;
    {
        // Each sink is done with its output file before the file is closed and moved.
        std::unique_ptr<RowSink> sink;
        for (bool more = true; more && failed == FailedEnd::None;) {
            ++pages;
            status = CheckOutputCanHold(kind, source->info);
            if (!status.ok) {
                failed = FailedEnd::Output;
                break;
            }
            if (sink) {
                // The next page of an output that holds pages.
                status = sink->NextPage(source->info);
            } else {
                outputs.push_back(std::make_unique<PendingOutput>());
                status = BeginTarget(target, outputs.back().get());
                if (!status.ok) {
                    failure = status.reason;
                    failed = FailedEnd::Output;
                    break;
                }
                status = OpenOutputSink(codec, *outputs.back(), kind, options.forcedFormat, source->info, &sink);
            }
            failed = status.ok ? PumpPage(source.get(), sink.get(), &status) : FailedEnd::Output;
            if (failed != FailedEnd::None)
                break;
            status = NextSourcePage(source.get(), options, &more);
            if (!status.ok) {
                failed = FailedEnd::Input;
                break;
            }
            if (!more || !sink->TakesPages()) {
                status = sink->Finish();
                sink.reset();
                failed = status.ok ? FailedEnd::None : FailedEnd::Output;
            }
        }
    }
    if (failed == FailedEnd::None && outputs.size() > 1 && IsStandardStream(target)) {
        failed = FailedEnd::Input;
        status = Fail("holds " + std::to_string(pages) +
                          " pages; standard output takes one picture (name an output file, whose pages are "
                          "written as NAME-p1, NAME-p2, ..., or write TIFF or PDF, which hold them all)",
                      CODE_FILE_CREATE);
    }
    if (failed != FailedEnd::None) {
        for (std::unique_ptr<PendingOutput>& output : outputs)
            AbandonTarget(output.get());
        if (!failure.empty())
            return finish(ConvertOutcome::Failed, failure);
        std::string where = failed == FailedEnd::Input ? shownInput : shownTarget;
        if (pages > 1)
            where += ": page " + std::to_string(pages);
        return finish(ConvertOutcome::Failed, where + ": " + status.reason);
    }
    if (outputs.size() > 1) {
        for (size_t i = 0; i < outputs.size(); ++i)
            outputs[i]->target = PageTarget(target, uint32_t(i + 1));
    }
    // All pages or none: what was put in place before a later page failed to
    // be is taken away again.
    std::vector<std::string> placed;
    size_t kept = 0;
    for (std::unique_ptr<PendingOutput>& output : outputs) {
        std::string reason;
        std::string name = output->target;
        switch (CommitTarget(output.get(), options.noClobber, &reason)) {
        case CommitResult::Committed:
            placed.push_back(name);
            continue;
        case CommitResult::TargetExists:
            ++kept;
            continue;
        case CommitResult::Failed:
            break;
        }
        for (std::unique_ptr<PendingOutput>& rest : outputs)
            AbandonTarget(rest.get());
        for (const std::string& page : placed)
            unlink(page.c_str());
        return finish(ConvertOutcome::Failed, reason);
    }
    if (pages > 1) {
        std::string note = shownInput + " holds " + std::to_string(pages) + " pages";
        note += outputs.size() > 1 ? ", written as " + PageTarget(target, 1) + " to " + PageTarget(target, pages)
                                   : ", all in " + shownTarget;
        result->note = result->note.empty() ? note : result->note + "; " + note;
    }
    if (placed.empty() && kept > 0)
        return finish(ConvertOutcome::Skipped, KeptReason(outputs.size() > 1 ? PageTarget(target, 1) : target));
    finish(ConvertOutcome::Converted, "");
}

// What the exception being handled says, in words.
std::string UnexpectedReason()
{
    try {
        throw;
    } catch (const std::bad_alloc&) {
        return "out of memory";
    } catch (const std::exception& error) {
        return error.what();
    } catch (...) {
        return "an unexpected failure";
    }
}

// Every input's result says `reason`.
ConvertOutcome AllFailed(size_t count, const std::string& reason, std::vector<ConvertResult>* results)
{
    results->assign(count, ConvertResult{});
    for (ConvertResult& result : *results) {
        result.outcome = ConvertOutcome::Failed;
        result.reason = reason;
    }
    return ConvertOutcome::Failed;
}
}  // namespace

void ConvertFile(const IntergraphCodec& codec, const std::string& input, const std::string& target, OutputKind kind,
                 const ConvertOptions& options, ConvertResult* result)
{
    // Whatever goes wrong ends this file in words, never the program: the
    // outputs still pending are abandoned as the conversion unwinds.
    try {
        ConvertPages(codec, input, target, kind, options, result);
    } catch (...) {
        result->outcome = ConvertOutcome::Failed;
        result->reason = ShownName(input, true) + ": " + UnexpectedReason();
        result->note.clear();
    }
}

namespace {
ConvertOutcome JoinPages(const IntergraphCodec& codec, const std::vector<std::string>& inputs,
                         const std::string& target, const ConvertOptions& options,
                         std::vector<ConvertResult>* results, std::string* reason)
{
    results->assign(inputs.size(), ConvertResult{});
    std::string shownTarget = ShownName(target, false);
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
        PdfWriter writer(output.fd);
        for (size_t i = 0; i < inputs.size() && culprit == inputs.size(); ++i) {
            Clock::time_point start = Clock::now();
            ConvertResult& result = (*results)[i];
            std::string shownInput = ShownName(inputs[i], true);
            std::unique_ptr<RowSource> source;
            std::unique_ptr<RowSink> page;
            status = OpenSettledInput(codec, inputs[i], OutputKind::Pdf, options, &source, &result);
            FailedEnd failed = FailedEnd::Input;
            if (status.ok) {
                failed = FailedEnd::Output;
                status = writer.BeginPage(source->info, &page);
            }
            // Every page of the input becomes a page of the document.
            for (bool more = true; status.ok && more;) {
                failed = PumpRows(source.get(), page.get(), &status);
                if (failed != FailedEnd::None)
                    break;
                page.reset();
                failed = FailedEnd::Input;
                status = NextSourcePage(source.get(), options, &more);
                if (status.ok && more) {
                    failed = FailedEnd::Output;
                    status = writer.BeginPage(source->info, &page);
                }
                if (status.ok)
                    failed = FailedEnd::None;
            }
            result.seconds = SecondsSince(start);
            if (failed == FailedEnd::None) {
                result.outcome = ConvertOutcome::Converted;
                continue;
            }
            culprit = i;
            why = (failed == FailedEnd::Input ? shownInput : shownTarget) + ": " + status.reason;
        }
        if (culprit == inputs.size()) {
            status = writer.Finish();
            if (!status.ok) {
                AbandonTarget(&output);
                return everyone(ConvertOutcome::Failed, shownTarget + ": " + status.reason);
            }
        }
    }
    if (culprit != inputs.size()) {
        AbandonTarget(&output);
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
        return ConvertOutcome::Converted;
    case CommitResult::TargetExists:
        return everyone(ConvertOutcome::Skipped, KeptReason(target));
    case CommitResult::Failed:
        break;
    }
    return everyone(ConvertOutcome::Failed, failure);
}
}  // namespace

ConvertOutcome JoinIntoPdf(const IntergraphCodec& codec, const std::vector<std::string>& inputs,
                           const std::string& target, const ConvertOptions& options,
                           std::vector<ConvertResult>* results, std::string* reason)
{
    for (const std::string& input : inputs)
        ProtectInput(input);
    if (!IsStandardStream(target)) {
        Status replaces = CheckNotAnInput(target);
        if (!replaces.ok) {
            *reason = target + ": " + replaces.reason;
            return AllFailed(inputs.size(), *reason, results);
        }
    }
    try {
        return JoinPages(codec, inputs, target, options, results, reason);
    } catch (...) {
        *reason = ShownName(target, false) + ": " + UnexpectedReason();
        return AllFailed(inputs.size(), *reason, results);
    }
}
