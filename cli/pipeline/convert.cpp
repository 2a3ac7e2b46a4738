#include "cli/pipeline/convert.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <exception>
#include <new>
#include <vector>

#include "cli/formats/group4_pages.h"
#include "cli/formats/pbm.h"
#include "cli/formats/pdf.h"
#include "cli/formats/png.h"
#include "cli/formats/tiff.h"
#include "cli/formats/world_file.h"
#include "cli/pipeline/input.h"
#include "cli/pipeline/read_ahead.h"
#include "cli/pipeline/status.h"
#include "cli/system/standard_streams.h"
#include "codec/group4.h"
#include "codec/header.h"

namespace {

using Clock = std::chrono::steady_clock;

// The Intergraph output whose format `kind` and --format give.
int32_t IntergraphFormatOf(OutputKind kind, const ConvertOptions& options)
{
    return options.forcedFormat ? options.forcedFormat
           : kind == OutputKind::RunLength ? FORMAT_CODE_RUN_LENGTH
                                           : FORMAT_CODE_GROUP4;
}

Status OpenOutputSink(const IntergraphCodec& codec, const PendingOutput& output, OutputKind kind,
                      const ConvertOptions& options, const PictureInfo& picture, std::unique_ptr<RowSink>* sink)
{
    switch (kind) {
    case OutputKind::RunLength:
    case OutputKind::Group4: {
        return codec.OpenSink(output, IntergraphFormatOf(kind, options), picture, sink);
    }
    case OutputKind::Pbm:
    case OutputKind::Pnm:
        return OpenPbmSink(output.fd, picture, sink);
    case OutputKind::Png:
        return OpenPngSink(output.fd, picture, sink);
    case OutputKind::Tiff:
        return OpenTiffSink(output.fd, picture, options.deflateThreads, sink);
    case OutputKind::Pdf:
        return OpenPdfSink(output.fd, picture, options.pdf, sink);
    case OutputKind::Cot:
    case OutputKind::Rgb:
        return OpenRasterSink(output,
                              RasterOutputDataType(kind == OutputKind::Rgb, options.rasterDataType, picture.format),
                              picture, sink);
    case OutputKind::TiledGroup4:
        return OpenRasterSink(output, irast::DATA_TYPE_TILED, picture, sink);
    }
    return Fail("unknown output kind", CODE_FILE_CREATE);
}

// Intergraph and PBM files may hold an empty picture; PNG, TIFF and PDF may
// not. A PDF page has bounds; an Intergraph file holds one resolution.
Status CheckOutputCanHold(OutputKind kind, const PictureInfo& picture)
{
    const bool intergraph = kind == OutputKind::RunLength || kind == OutputKind::Group4 || kind == OutputKind::Cot ||
                            kind == OutputKind::Rgb || kind == OutputKind::TiledGroup4;
    if (intergraph && picture.dpiX != picture.dpiY)
        return Fail("the picture's resolution is " + std::to_string(picture.dpiX) + " x " +
                        std::to_string(picture.dpiY) +
                        " dpi, and an Intergraph file holds one for both ways (--dpi N gives both)",
                    CODE_FILE_CREATE);
    if (kind == OutputKind::Pdf && picture.width > 0 && picture.height > 0) {
        Status page = CheckPageSize(picture);
        if (!page.ok)
            return page;
    }
    const char* name = kind == OutputKind::Png ? "PNG" : kind == OutputKind::Tiff ? "TIFF" : "PDF";
    bool mayBeEmpty = kind != OutputKind::Png && kind != OutputKind::Tiff && kind != OutputKind::Pdf;
    if (mayBeEmpty || (picture.width > 0 && picture.height > 0))
        return Ok();
    return Fail(std::string(name) + " cannot hold an empty picture (" + std::to_string(picture.width) + " x " +
                    std::to_string(picture.height) + " pixels)",
                CODE_FILE_CREATE);
}

// The kinds of pixel an output of `kind` holds besides bi-level.
OutputHolds HoldsOf(OutputKind kind)
{
    OutputHolds holds;
    switch (kind) {
    case OutputKind::RunLength:
    case OutputKind::Group4:
    case OutputKind::TiledGroup4:
        holds.name = "Intergraph bi-level";
        holds.bilevelMade = true;
        break;
    case OutputKind::Cot:
    case OutputKind::Rgb:
        // PlanRasterOutput decides (intergraph.h); these hold every kind of
        // pixel it may keep, so that readers give their own.
        holds.name = "Intergraph";
        holds.grey8 = holds.grey16 = holds.rgb8 = holds.palette = true;
        break;
    case OutputKind::Pbm:
        holds.name = "PBM";
        holds.bilevelMade = true;
        break;
    case OutputKind::Pnm:
        holds.name = "PGM/PPM";
        holds.grey8 = holds.grey16 = holds.rgb8 = true;
        break;
    case OutputKind::Png:
        holds.name = "PNG";
        holds.grey8 = holds.grey16 = holds.rgb8 = holds.palette = true;
        break;
    case OutputKind::Tiff:
        holds.name = "TIFF";
        holds.grey8 = holds.grey16 = holds.rgb8 = holds.palette = holds.deep = true;
        break;
    case OutputKind::Pdf:
        holds.name = "PDF";
        holds.grey8 = holds.rgb8 = holds.palette = true;
        break;
    }
    return holds;
}

// The source's pixels made the kind the output holds, by the rules of
// pixel_format.h; what was done noted.
Status SettlePixels(OutputKind kind, const ConvertOptions& options, std::unique_ptr<RowSource>* source,
                    ConvertResult* result)
{
    PixelRules rules = options.pixels;
    rules.threshold = options.threshold;
    PixelFormat to;
    std::string said;
    Status status = kind == OutputKind::Cot || kind == OutputKind::Rgb
                        ? PlanRasterOutput(kind == OutputKind::Rgb, options.rasterDataType, (*source)->info.format,
                                           rules, &to, &said)
                        : PlanPixels((*source)->info.format, HoldsOf(kind), rules, &to, &said);
    if (!status.ok)
        return status;
    std::string& told = to.Bilevel() && !rules.thresholdGiven ? result->detail : result->note;
    if (!said.empty())
        told = told.empty() ? said : told + "; " + said;
    return ConvertSourcePixels(source, to, rules);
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

Status CommitTarget(PendingOutput* output, bool noClobber, bool* kept)
{
    *kept = false;
    return IsStandardStream(output->target) ? CommitStandardOutput(output)
                                            : CommitOutput(output, noClobber, kept);
}

bool TargetKept(const std::string& target, const ConvertOptions& options)
{
    return options.noClobber && !IsStandardStream(target) && PathExists(target);
}

std::string KeptReason(const std::string& target)
{
    return target + " exists; left alone (--no-clobber)";
}

// `status`, a failure to read row `y` of `height`, as "fails at row Y of H:
// REASON", as info --check says it; a reason that names that row already
// (" (row Y)" at its end) names it once.
Status AtRow(Status status, uint32_t y, uint32_t height)
{
    const std::string sameRow = " (row " + std::to_string(y) + ")";
    std::string& reason = status.reason;
    if (reason.size() > sameRow.size() && reason.ends_with(sameRow))
        reason.erase(reason.size() - sameRow.size());
    reason = "fails at row " + std::to_string(y) + " of " + std::to_string(height) + ": " + reason;
    return status;
}

// The row a reason names at its end ("... (row Y)", "... (a run passes the
// end of row Y)"), as a reader that knows where its data breaks names it;
// false when it names none.
bool RowNamed(const std::string& reason, uint32_t* y)
{
    size_t at = reason.rfind("row ");
    if (at == std::string::npos || !reason.ends_with(")") || (at > 0 && reason[at - 1] != ' ' && reason[at - 1] != '('))
        return false;
    std::string digits = reason.substr(at + 4, reason.size() - at - 5);
    if (digits.empty() || digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos)
        return false;
    *y = uint32_t(std::stoul(digits));
    return true;
}

// Opens `input` ("-": standard input), its size and resolution settled:
// --dpi applied, and the resolution a PDF page assumes noted.
// `*path` is where it is read from, `*described` its kind.
Status OpenSettledInput(const IntergraphCodec& codec, const std::string& input, OutputKind kind,
                        const ConvertOptions& options, std::unique_ptr<RowSource>* source, ConvertResult* result,
                        std::string* readPath, InputDescription* inputKind)
{
    // Standard input, a pipe or a FIFO is read once; its copy stands for it.
    std::string& path = *readPath;
    Status status = ReadablePath(input, &path);
    if (!status.ok)
        return status;
    InputDescription& described = *inputKind;
    // PNG inputs keep their kind of pixel for outputs that hold more than
    // bi-level, and are made bi-level at the threshold for the others.
    const OutputHolds holds = HoldsOf(kind);
    const bool keepPixels = holds.grey8 || holds.grey16 || holds.rgb8 || holds.palette;
    status = OpenInput(codec, path, options.threshold, source, &described, false, keepPixels);
    uint32_t y = 0;
    IntergraphInfo about;
    // A reader that decodes the whole picture as it opens (the filter's)
    // says where the data broke in its reason: said as for any other row.
    if (!status.ok && (status.code == CODE_FILE_FORMAT || status.code == CODE_FILE_READ) &&
        RowNamed(status.reason, &y) && codec.Describe(path, &about).ok && about.height > 0)
        return AtRow(status, y, uint32_t(about.height));
    if (!status.ok)
        return status;
    PictureInfo& picture = (*source)->info;
    result->resolution = SettleResolution(options, &picture);
    result->pictureKnown = true;
    result->picture = picture;
    if (kind == OutputKind::Pdf && result->resolution == ResolutionSource::Assumed)
        result->note = ShownName(input, true) + " gives no resolution; its page assumes " +
                       std::to_string(PDF_ASSUMED_DPI) + " dpi (--default-dpi N sets one)";
    if (options.nameFormats) {
        result->format = described.kind == InputKind::Intergraph ? IntergraphFormatName(described.formatCode)
                         : described.kind == InputKind::Png      ? "png"
                         : described.kind == InputKind::Tiff     ? "tiff"
                         : described.kind == InputKind::Pbm      ? "pbm"
                                                                 : "";
        if (described.kind == InputKind::Intergraph)
            result->dataType = described.formatCode == FORMAT_CODE_RUN_LENGTH ? 9 : 24;
        // Grey, colour and deep pictures: named by the data type of their pixels.
        codec::RasterInfo raster;
        if (described.kind == InputKind::Intergraph && !picture.format.Bilevel() && ReadRasterInfo(path, &raster).ok()) {
            result->format = "intergraph";
            result->dataType = raster.pixelDataType;
        }
    }
    return Ok();
}

// Moves to the source's next page, its resolution settled; false in `*more`
// after the last.
Status NextSourcePage(RowSource* source, const ConvertOptions& options, bool* more)
{
    Status status = source->NextPage(more);
    if (status.ok && *more)
        SettleResolution(options, &source->info);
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

ResolutionSource SettleResolution(const ConvertOptions& options, PictureInfo* picture)
{
    if (options.dpi > 0) {
        picture->dpiX = picture->dpiY = options.dpi;
        return ResolutionSource::Dpi;
    }
    if (picture->dpiX > 0 && picture->dpiY > 0)
        return ResolutionSource::File;
    if (options.defaultDpi > 0) {
        picture->dpiX = picture->dpiY = options.defaultDpi;
        return ResolutionSource::DefaultDpi;
    }
    picture->dpiX = picture->dpiY = 0;
    return ResolutionSource::Assumed;
}

uint32_t UsedDpiX(const PictureInfo& picture)
{
    return picture.dpiX ? picture.dpiX : ASSUMED_DPI;
}

uint32_t UsedDpiY(const PictureInfo& picture)
{
    return picture.dpiY ? picture.dpiY : ASSUMED_DPI;
}

const char* ResolutionSourceName(ResolutionSource source)
{
    switch (source) {
    case ResolutionSource::File:
        return "file";
    case ResolutionSource::Dpi:
        return "--dpi";
    case ResolutionSource::DefaultDpi:
        return "--default-dpi";
    case ResolutionSource::Assumed:
        break;
    }
    return "assumed";
}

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
    if (name == "rle")
        *kind = OutputKind::RunLength;
    else if (name == "cit")
        *kind = OutputKind::Group4;
    else if (name == "tg4")
        *kind = OutputKind::TiledGroup4;
    else if (name == "cot")
        *kind = OutputKind::Cot;
    else if (name == "rgb")
        *kind = OutputKind::Rgb;
    else if (name == "pbm")
        *kind = OutputKind::Pbm;
    else if (name == "pgm" || name == "ppm" || name == "pnm")
        *kind = OutputKind::Pnm;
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
    return "rle, cit, tg4, cot, rgb, pbm, pgm, ppm, pnm, png, tif, tiff or pdf";
}

namespace {
// Which end a failure of the page loop belongs to.
enum class FailedEnd { None, Input, Output };

// What the page loop leaves: the outputs it began, still pending, and where
// and why it stopped, if it did.
struct WrittenPages {
    std::vector<std::unique_ptr<PendingOutput>> outputs;  // a file per page, or one for all
    std::vector<PictureInfo> pictures;  // the first page of each output, for its world file
    FailedEnd failed = FailedEnd::None;
    Status status;           // the failure
    bool outputNamed = false;  // the failure's reason names the output (it could not be begun)
    bool atEnd = false;      // the output failed to be completed after the last page
    size_t input = 0;        // the input being read at the failure, else the last
    uint32_t pages = 0;      // the pages of that input begun so far
};

// Moves every row of the source's page to the sink: through one row buffer,
// or, with `readAhead` and a page large enough to gain by it, from the rows a
// thread of their own reads ahead (joined before this returns, on every path).
void PumpPage(RowSource* source, RowSink* sink, bool readAhead, WrittenPages* written)
{
    const PictureInfo& picture = source->info;
    std::vector<uint8_t> row;
    std::unique_ptr<ReadAheadSource> ahead;
    try {
        if (readAhead && ReadAheadPays(*source))
            ahead = std::make_unique<ReadAheadSource>(source);
        else
            row.assign(std::max<size_t>(RowBytes(picture), 1), 0);
    } catch (const std::bad_alloc&) {
        written->failed = FailedEnd::Input;
        written->status =
            Fail("out of memory for a row of " + std::to_string(picture.width) + " pixels", CODE_NO_MEMORY);
        return;
    }
    for (uint32_t y = 0; y < picture.height; ++y) {
        uint8_t* next = row.data();
        Status status = ahead ? ahead->NextRow(&next) : source->ReadRow(next);
        if (!status.ok) {
            written->failed = FailedEnd::Input;
            // Damaged data names its row; a shortage is no place in the data.
            bool damaged = status.code == CODE_FILE_FORMAT || status.code == CODE_FILE_READ;
            written->status = damaged ? AtRow(status, y, picture.height) : status;
            return;
        }
        status = sink->WriteRow(next);
        if (!status.ok) {
            written->failed = FailedEnd::Output;
            written->status = status;
            return;
        }
    }
}

// Whether `path`, an input of `described` kind read by `codec`, holds its
// picture as Group 4 data that an output may take as it is: a data type 24
// file read by the core (the filter's reading is what --filter asks to run),
// whose rows are its stored rows unturned and uninverted.
bool MayPassCoded(const IntergraphCodec& codec, const InputDescription& described)
{
    return &codec == &CoreIntergraphCodec() && described.kind == InputKind::Intergraph &&
           described.formatCode == FORMAT_CODE_GROUP4;
}

// Hands the Group 4 data of `path` to `sink` as it is coded, the bits of each
// byte reversed, after the verifying decode, where the sink takes coded pages
// and the file's rows are the source's page as it is or inverted (its colour
// table's black and white at `threshold`). `*passed` false when it
// did not go: the rows are then to be moved as for any input, and data the
// verifying decode refused (nothing written) is decoded row by row and fails
// with the row where it breaks, as ever. A failure after that is the input's
// (`*end` Input) when reading failed, else the output's.
Status PassCodedPage(const std::string& path, int32_t threshold, const RowSource& source, RowSink* sink, bool* passed,
                     FailedEnd* end)
{
    *passed = false;
    auto* coded = dynamic_cast<Group4PageSink*>(sink);
    if (!coded)
        return Ok();
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return Ok();
    codec::ByteSource bytes = codec::FdSource(&fd);
    codec::Header header;
    codec::RasterInfo raster;
    codec::Group4CodedTones tones = codec::Group4CodedTones::None;
    if (codec::ReadHeader(bytes, &header).outcome == codec::HeaderOutcome::Ok && codec::OpenRaster(bytes, &raster).ok())
        tones = codec::Group4CodedTonesOf(raster, threshold);
    bool asStored = tones != codec::Group4CodedTones::None && header.fields.width == source.info.width &&
                    header.fields.height == source.info.height;
    codec::Status passing;
    uint64_t size = 0;
    Status status = Ok();
    if (asStored)
        status = coded->TakeCodedPage(
            [&](const codec::ByteSink& out) {
                passing = codec::PassGroup4Data(bytes, header.fields, codec::Group4BitOrder::MostSignificantFirst,
                                                out, &size);
                return FromCodec(passing);
            },
            tones == codec::Group4CodedTones::ZeroBlack ? Group4Black::Zero : Group4Black::One);
    ::close(fd);
    if (!asStored)
        return Ok();
    if (status.ok) {
        *passed = true;
        return status;
    }
    codec::Failure failure = passing.failure;
    bool refused = failure == codec::Failure::Corrupt || failure == codec::Failure::Truncated ||
                   failure == codec::Failure::NoMemory || failure == codec::Failure::TooWide;
    if (refused && size == 0)
        return Ok();
    *end = failure == codec::Failure::ReadFailed ? FailedEnd::Input : FailedEnd::Output;
    return status;
}

// The bytes of a source up to `end`: a stream inside a larger file.
struct BoundedBytes {
    codec::ByteSource file;
    uint64_t end;
};

codec::ByteSource Bounded(BoundedBytes* bytes)
{
    return {bytes,
            [](void* context, uint64_t offset, uint8_t* buffer, size_t size) -> int64_t {
                auto* b = static_cast<BoundedBytes*>(context);
                if (offset >= b->end)
                    return 0;
                return b->file.ReadAt(offset, buffer, size_t(std::min<uint64_t>(size, b->end - offset)));
            },
            [](void* context) -> int64_t { return int64_t(static_cast<BoundedBytes*>(context)->end); }};
}

// Where the source's page is one Group 4 stream of its rows as they are (a
// one-strip Group 4 TIFF, say) and the output a data type 24 file: writes the
// file as the header block and that stream, least significant bit first,
// after the verifying decode. `*passed` false when it was not written so:
// the rows are then moved as for any input (data the verifying decode
// refused, nothing written, is decoded by the input's own reader, which
// decides whether it is damaged). A failure after that is the input's (`*end`
// Input) when reading failed, else the output's.
Status PassCodedFile(const std::string& path, const RowSource& source, const PendingOutput& output, bool* passed,
                     FailedEnd* end)
{
    *passed = false;
    auto* coded = dynamic_cast<const Group4PageSource*>(&source);
    Group4Stream stream;
    if (!coded || !coded->CodedPage(&stream))
        return Ok();
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return Ok();
    BoundedBytes bytes = {codec::FdSource(&fd), stream.offset + stream.size};
    // The header block goes out with the first of the data, once the data is
    // known to be sound.
    struct Output {
        int fd;
        codec::PictureHeader header;
        bool begun = false;
    } out{output.fd, {}};
    out.header.dataType = irast::DATA_TYPE_GROUP4;
    out.header.width = source.info.width;
    out.header.height = source.info.height;
    out.header.dpi = source.info.dpiX;
    codec::ByteSink sink{&out, [](void* context, const uint8_t* data, size_t size) {
                             auto* o = static_cast<Output*>(context);
                             codec::ByteSink file = codec::FdSink(&o->fd);
                             if (!o->begun) {
                                 o->begun = true;
                                 if (!codec::WriteHeaderBlock(file, o->header).ok())
                                     return false;
                             }
                             return file.Write(data, size);
                         }};
    uint64_t size = 0;
    codec::Status passing =
        codec::PassGroup4Stream(Bounded(&bytes), stream.offset, source.info.width, source.info.height, stream.order,
                                codec::Group4BitOrder::LeastSignificantFirst, sink, &size);
    ::close(fd);
    if (passing.ok()) {
        *passed = true;
        return Ok();
    }
    if (!out.begun)
        return Ok();
    *end = passing.failure == codec::Failure::ReadFailed ? FailedEnd::Input : FailedEnd::Output;
    return FromCodec(passing);
}

// The one page loop, for single and joined outputs: every page of every
// input in turn, into one output where it holds pages (TIFF, PDF), else each
// into its own. Each input's result gets its picture, note and time. The
// outputs are left pending, for the caller to put in place or abandon.
void WritePages(const IntergraphCodec& codec, const std::vector<std::string>& inputs, const std::string& target,
                OutputKind kind, const ConvertOptions& options, std::vector<ConvertResult>* results,
                WrittenPages* written)
{
    auto fail = [written](FailedEnd end, const Status& status) {
        written->failed = end;
        written->status = status;
    };
    // Each sink is done with its output file before the file is closed and moved.
    std::unique_ptr<RowSink> sink;
    for (size_t i = 0; i < inputs.size(); ++i) {
        Clock::time_point start = Clock::now();
        ConvertResult& result = (*results)[i];
        written->input = i;
        written->pages = 0;
        std::unique_ptr<RowSource> source;
        std::string path;
        InputDescription described;
        Status status = OpenSettledInput(codec, inputs[i], kind, options, &source, &result, &path, &described);
        if (!status.ok)
            return fail(FailedEnd::Input, status);
        status = SettlePixels(kind, options, &source, &result);
        if (!status.ok)
            return fail(FailedEnd::Input, status);
        for (bool more = true; more;) {
            ++written->pages;
            status = CheckOutputCanHold(kind, source->info);
            if (!status.ok) {
                // An empty page is the input's: named by it (and its page).
                bool empty = source->info.width == 0 || source->info.height == 0;
                return fail(empty ? FailedEnd::Input : FailedEnd::Output, status);
            }
            if (sink) {
                // The next page of an output that holds pages.
                status = sink->NextPage(source->info);
            } else {
                written->outputs.push_back(std::make_unique<PendingOutput>());
                written->pictures.push_back(source->info);
                status = BeginTarget(target, written->outputs.back().get());
                if (!status.ok) {
                    written->outputNamed = true;
                    return fail(FailedEnd::Output, status);
                }
                // A data type 24 output of a page that is one Group 4
                // stream already: the file is that stream, and no sink.
                bool group4 = (kind == OutputKind::RunLength || kind == OutputKind::Group4) &&
                              IntergraphFormatOf(kind, options) == FORMAT_CODE_GROUP4;
                bool passedFile = false;
                if (group4 && &codec == &CoreIntergraphCodec()) {
                    FailedEnd end = FailedEnd::None;
                    status = PassCodedFile(path, *source, *written->outputs.back(), &passedFile, &end);
                    if (!status.ok)
                        return fail(end, status);
                }
                if (passedFile) {
                    status = NextSourcePage(source.get(), options, &more);
                    if (!status.ok)
                        return fail(FailedEnd::Input, status);
                    continue;
                }
                status = OpenOutputSink(codec, *written->outputs.back(), kind, options, source->info, &sink);
            }
            if (!status.ok)
                return fail(FailedEnd::Output, status);
            if (written->pages == 1)
                sink->BeginSource(ShownName(inputs[i], true));
            bool passed = false;
            if (MayPassCoded(codec, described)) {
                FailedEnd end = FailedEnd::None;
                status = PassCodedPage(path, options.threshold, *source, sink.get(), &passed, &end);
                if (!status.ok)
                    return fail(end, status);
            }
            if (!passed)
                PumpPage(source.get(), sink.get(), options.readAhead, written);
            if (written->failed != FailedEnd::None)
                return;
            status = NextSourcePage(source.get(), options, &more);
            if (!status.ok)
                return fail(FailedEnd::Input, status);
            bool lastPage = !more && i + 1 == inputs.size();
            if (lastPage || !sink->TakesPages()) {
                status = sink->Finish();
                sink.reset();
                if (!status.ok) {
                    written->atEnd = lastPage;
                    return fail(FailedEnd::Output, status);
                }
            }
        }
        result.outcome = ConvertOutcome::Converted;
        result.seconds = SecondsSince(start);
    }
}

// Puts every output in place, or none (the pages of an input together).
// `*placed` gets the files put in place, `*kept` counts the targets
// --no-clobber left alone.
Status CommitAll(std::vector<std::unique_ptr<PendingOutput>>* outputs, bool noClobber,
                 std::vector<std::string>* placed, size_t* kept)
{
    placed->clear();
    *kept = 0;
    std::vector<PendingOutput*> files;
    for (std::unique_ptr<PendingOutput>& output : *outputs) {
        if (IsStandardStream(output->target)) {
            // Standard output takes one output alone (ConvertPages sees to it).
            bool unused = false;
            Status status = CommitTarget(output.get(), noClobber, &unused);
            if (status.ok)
                placed->push_back(output->target);
            return status;
        }
        files.push_back(output.get());
    }
    std::vector<bool> keptEach;
    Status status = CommitOutputs(files, noClobber, &keptEach);
    if (!status.ok)
        return status;
    for (size_t i = 0; i < files.size(); ++i) {
        if (keptEach[i])
            ++*kept;
        else
            placed->push_back(files[i]->target);
    }
    return Ok();
}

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
    std::vector<ConvertResult> results(1);
    WrittenPages written;
    WritePages(codec, {input}, target, kind, options, &results, &written);
    *result = results[0];
    std::vector<std::unique_ptr<PendingOutput>>& outputs = written.outputs;
    uint32_t pages = written.pages;
    bool oneStream = IsStandardStream(target) || (!outputs.empty() && outputs[0]->through);
    if (written.failed == FailedEnd::None && outputs.size() > 1 && oneStream) {
        written.failed = FailedEnd::Input;
        std::string stream = IsStandardStream(target) ? "standard output" : shownTarget + ", written through,";
        written.status = Fail("holds " + std::to_string(pages) + " pages; " + stream +
                                  " takes one picture (name an output file, whose pages "
                                  "are written as NAME-p1, NAME-p2, ..., or write TIFF or PDF, which hold them all)",
                              CODE_FILE_CREATE);
    }
    if (written.failed != FailedEnd::None) {
        for (std::unique_ptr<PendingOutput>& output : outputs)
            AbandonTarget(output.get());
        if (written.outputNamed)
            return finish(ConvertOutcome::Failed, written.status.reason);
        std::string where = written.failed == FailedEnd::Input ? shownInput : shownTarget;
        if (pages > 1)
            where += ": page " + std::to_string(pages);
        return finish(ConvertOutcome::Failed, where + ": " + written.status.reason);
    }
    if (outputs.size() > 1) {
        for (size_t i = 0; i < outputs.size(); ++i)
            outputs[i]->target = PageTarget(target, uint32_t(i + 1));
        for (size_t i = 0; i < outputs.size() && options.claimPageFile; ++i) {
            Status claimed = options.claimPageFile(outputs[i]->target);
            if (!claimed.ok) {
                for (std::unique_ptr<PendingOutput>& output : outputs)
                    AbandonTarget(output.get());
                return finish(ConvertOutcome::Failed, claimed.reason);
            }
        }
    }
    // --world-file: each output's world file, put in place with the outputs.
    const size_t pictureFiles = outputs.size();
    for (size_t i = 0, n = outputs.size(); i < n && options.worldFile && !IsStandardStream(target); ++i) {
        std::unique_ptr<PendingOutput> world;
        Status begun = BeginWorldFile(outputs[i]->target, written.pictures[i], &world);
        if (!begun.ok) {
            for (std::unique_ptr<PendingOutput>& output : outputs)
                AbandonTarget(output.get());
            return finish(ConvertOutcome::Failed, begun.reason);
        }
        if (world)
            outputs.push_back(std::move(world));
        else
            result->note += (result->note.empty() ? "" : "; ") + ShownName(outputs[i]->target, false) +
                            " has no world file: its picture has no place that one can hold";
    }
    size_t kept = 0;
    Status status = CommitAll(&outputs, options.noClobber, &result->written, &kept);
    if (!status.ok)
        return finish(ConvertOutcome::Failed, status.reason);
    size_t placed = result->written.size();
    if (pages > 1) {
        std::string note = shownInput + " holds " + std::to_string(pages) + " pages";
        note += pictureFiles > 1 ? ", written as " + PageTarget(target, 1) + " to " + PageTarget(target, pages)
                                   : ", all in " + shownTarget;
        result->note = result->note.empty() ? note : result->note + "; " + note;
    }
    if (placed == 0 && kept > 0)
        return finish(ConvertOutcome::Skipped, KeptReason(pictureFiles > 1 ? PageTarget(target, 1) : target));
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
    WrittenPages written;
    WritePages(codec, inputs, target, OutputKind::Pdf, options, results, &written);
    if (written.failed != FailedEnd::None) {
        for (std::unique_ptr<PendingOutput>& output : written.outputs)
            AbandonTarget(output.get());
        if (written.outputNamed)
            return everyone(ConvertOutcome::Failed, written.status.reason);
        if (written.atEnd)
            return everyone(ConvertOutcome::Failed, shownTarget + ": " + written.status.reason);
        size_t culprit = written.input;
        std::string why = written.failed == FailedEnd::Input ? ShownName(inputs[culprit], true) : shownTarget;
        if (written.failed == FailedEnd::Input && written.pages > 1)
            why += ": page " + std::to_string(written.pages);
        why += ": " + written.status.reason;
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
    size_t kept = 0;
    std::vector<std::string> placed;
    Status status = CommitAll(&written.outputs, options.noClobber, &placed, &kept);
    if (!status.ok)
        return everyone(ConvertOutcome::Failed, status.reason);
    for (ConvertResult& result : *results)
        result.written = placed;
    if (kept > 0)
        return everyone(ConvertOutcome::Skipped, KeptReason(target));
    return ConvertOutcome::Converted;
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
