#include "cli/program/info_command.h"

#include <sys/stat.h>

#include <cstdio>
#include <exception>
#include <new>
#include <optional>

#include "cli/batch/folder_walk.h"
#include "cli/formats/intergraph.h"
#include "cli/formats/pbm.h"
#include "cli/formats/png.h"
#include "cli/formats/tiff.h"
#include "cli/pipeline/input.h"
#include "cli/pipeline/status.h"
#include "cli/program/check.h"
#include "cli/program/json.h"
#include "cli/system/standard_streams.h"

namespace {
// Everything info reports about one file, whatever its kind.
struct Description {
    std::string format;         // "run-length", "group4", "pbm", "png", "tiff"
    std::string kindText;       // in words
    std::optional<int64_t> formatCode;
    int64_t width = 0;
    int64_t height = 0;
    int64_t bitsPerPixel = 0;
    std::string pixelNote;      // e.g. "greyscale"
    std::optional<int64_t> imageSize;
    std::string compression;    // as the file or its information record names it
    // Across and down; where the file gives none, the resolution irast
    // assumes (the information record's own default is not irast's rule).
    int64_t dpiX = ASSUMED_DPI;
    int64_t dpiY = ASSUMED_DPI;
    bool dpiGiven = false;
};

// The compression as shown, in words and in JSON: the information record's
// own name for Group 4 data is misspelt.
std::string ShownCompression(const Description& d)
{
    return d.format == "group4" ? "CCITT Group 4" : d.compression;
}

// A resolution given across and down (both 0 when none) into `d`.
void SetResolution(uint32_t dpiX, uint32_t dpiY, Description* d)
{
    if (dpiX == 0 || dpiY == 0)
        return;
    d->dpiX = dpiX;
    d->dpiY = dpiY;
    d->dpiGiven = true;
}

Status DescribeOther(const std::string& path, InputKind kind, Description* d)
{
    if (kind == InputKind::Png) {
        PngDescription png;
        Status status = DescribePng(path, &png);
        if (!status.ok)
            return status;
        *d = Description{"png", "PNG image", std::nullopt, png.width, png.height,
                         int64_t(png.bitDepth) * png.channels, png.colourType, std::nullopt, "Deflate"};
        if (png.interlaced)
            d->pixelNote += ", interlaced";
        SetResolution(png.dpiX, png.dpiY, d);
        return Ok();
    }
    if (kind == InputKind::Tiff) {
        TiffDescription tiff;
        Status status = DescribeTiff(path, &tiff);
        if (!status.ok)
            return status;
        *d = Description{"tiff", "TIFF image", std::nullopt, tiff.width, tiff.height,
                         int64_t(tiff.bitsPerSample) * tiff.samplesPerPixel,
                         std::to_string(tiff.pages) + (tiff.pages == 1 ? " page" : " pages"), std::nullopt,
                         tiff.compression};
        SetResolution(tiff.dpiX, tiff.dpiY, d);
        return Ok();
    }
    int32_t width = 0, height = 0;
    bool plain = false;
    Status status = ReadPbmSize(path, &width, &height, &plain);
    if (!status.ok)
        return status;
    *d = Description{"pbm", "PBM image", std::nullopt, width, height, 1, plain ? "plain (P1)" : "raw (P4)",
                     std::nullopt, "none"};
    return Ok();
}

Status Describe(const IntergraphCodec& codec, const std::string& name, Description* d)
{
    // Standard input, a pipe or a FIFO is read once; its copy stands for it.
    std::string path;
    Status spooled = ReadablePath(name, &path);
    if (!spooled.ok)
        return spooled;
    Status status = CheckInputFile(path);
    if (!status.ok)
        return status;
    IntergraphInfo info;
    Status query = codec.Describe(path, &info);
    if (query.ok) {
        *d = Description{IntergraphFormatName(info.formatCode), "Intergraph raster file", info.formatCode,
                         info.width, info.height, info.bitsPerPixel, "", info.imageSize, info.compression};
        if (info.resolutionGiven && info.resolutionDpi > 0)
            SetResolution(uint32_t(info.resolutionDpi), uint32_t(info.resolutionDpi), d);
        return Ok();
    }
    InputKind kind = SniffInput(path);
    if (query.code == CODE_FILE_OPEN || kind == InputKind::Unknown)
        return UnrecognisedInput(path, query);
    return DescribeOther(path, kind, d);
}

std::string Json(const std::string& path, const Description& d)
{
    JsonObject o;
    o.Add("file", path);
    o.Add("format", d.format);
    d.formatCode ? o.Add("format_code", *d.formatCode) : o.AddNull("format_code");
    o.Add("width", d.width);
    o.Add("height", d.height);
    o.Add("bits_per_pixel", d.bitsPerPixel);
    d.imageSize ? o.Add("image_size", *d.imageSize) : o.AddNull("image_size");
    o.Add("compression", ShownCompression(d));
    o.Add("resolution_dpi", d.dpiX);
    o.Add("resolution_dpi_y", d.dpiY);
    o.AddBool("resolution_given", d.dpiGiven);
    return o.Finish();
}

std::string JsonError(const std::string& path, const Status& status)
{
    JsonObject o;
    o.Add("file", path);
    o.Add("error", status.reason);
    o.Add("code", int64_t(status.code));
    return o.Finish();
}

void PrintText(const std::string& path, const Description& d)
{
    std::printf("%s: %s", path.c_str(), d.kindText.c_str());
    if (d.formatCode)
        std::printf(", %s (format code %lld)", d.format == "group4" ? "Group 4" : d.format.c_str(),
                    static_cast<long long>(*d.formatCode));
    else
        std::printf(", not an Intergraph raster file");
    std::printf("\n  size:        %lld x %lld pixels, %lld bit%s per pixel", static_cast<long long>(d.width),
                static_cast<long long>(d.height), static_cast<long long>(d.bitsPerPixel),
                d.bitsPerPixel == 1 ? "" : "s");
    if (!d.pixelNote.empty())
        std::printf(" (%s)", d.pixelNote.c_str());
    std::printf("\n");
    if (d.imageSize)
        std::printf("  image size:  %lld bytes\n", static_cast<long long>(*d.imageSize));
    std::printf("  compression: %s\n", ShownCompression(d).c_str());
    std::string dpi = std::to_string(d.dpiX);
    if (d.dpiY != d.dpiX)
        dpi += " x " + std::to_string(d.dpiY);
    std::printf("  resolution:  %s dpi%s\n", dpi.c_str(), d.dpiGiven ? "" : " (none given in the file; assumed)");
}
}  // namespace

namespace {
// Describes (and with `check` decodes) one file and prints what it found;
// false when it failed.
bool InfoOnFile(const IntergraphCodec& codec, const std::string& path, bool json, bool check)
{
    Description d;
    Status status = Describe(codec, path, &d);
    CheckOutcome checked;
    if (status.ok && check) {
        std::string readable;
        ReadablePath(path, &readable);
        checked = CheckPicture(codec, readable);
    }
    if (json) {
        std::string line = status.ok ? Json(path, d) : JsonError(path, status);
        if (status.ok && check) {
            // The object's closing brace makes way for the check's keys.
            line.pop_back();
            JsonObject o;
            o.Add("check", checked.ok ? std::string("ok") : checked.failure.reason);
            if (!checked.ok) {
                o.Add("check_page", int64_t(checked.page));
                o.Add("check_row", int64_t(checked.row));
                o.Add("check_code", int64_t(checked.failure.code));
            }
            line += ", " + o.Finish().substr(1);
        }
        std::printf("%s\n", line.c_str());
    } else if (status.ok) {
        PrintText(path, d);
        if (check)
            std::printf("  check:       %s\n", CheckText(checked).c_str());
    } else {
        std::fflush(stdout);
        std::fprintf(stderr, "irast: %s: %s\n", path.c_str(), status.reason.c_str());
    }
    if (!json && status.ok && check && !checked.ok) {
        std::fflush(stdout);
        std::fprintf(stderr, "irast: %s: %s\n", path.c_str(), CheckText(checked).c_str());
    }
    std::fflush(stdout);
    return status.ok && (!check || checked.ok);
}
}  // namespace

namespace {
// Says that `path` failed for `reason`, as a JSON line or on standard error.
void TellFailure(const std::string& path, const Status& status, bool json)
{
    if (json) {
        std::printf("%s\n", JsonError(path, status).c_str());
    } else {
        std::fflush(stdout);
        std::fprintf(stderr, "irast: %s: %s\n", path.c_str(), status.reason.c_str());
    }
    std::fflush(stdout);
}
}  // namespace

int RunInfo(const IntergraphCodec& codec, const std::vector<std::string>& files, bool json, bool check,
            bool recursive)
{
    int exitCode = 0;
    std::vector<BatchInput> inputs;
    if (recursive) {
        Status gathered = GatherInputs({files, "", true, ""}, &inputs);
        if (!gathered.ok) {
            std::fprintf(stderr, "irast: %s\n", gathered.reason.c_str());
            return 1;
        }
    } else {
        for (const std::string& path : files)
            inputs.push_back({path, "", false, Ok(), ""});
    }
    for (const BatchInput& input : inputs) {
        const std::string& path = input.path;
        struct stat about;
        if (!input.walked.ok) {
            TellFailure(path, input.walked, json);
            exitCode = 1;
            continue;
        }
        // What a walk found besides pictures is left alone, as convert -r leaves it.
        if (input.found && !LooksLikeAPicture(path))
            continue;
        if (!recursive && stat(path.c_str(), &about) == 0 && S_ISDIR(about.st_mode)) {
            std::string reason = path + " is a folder; add -r to walk it";
            if (json) {
                TellFailure(path, Fail(reason, CODE_FILE_OPEN), true);
            } else {
                std::fflush(stdout);
                std::fprintf(stderr, "irast: %s\n", reason.c_str());
            }
            exitCode = 1;
            continue;
        }
        // Whatever goes wrong with one file is that file's failure.
        try {
            if (!InfoOnFile(codec, path, json, check))
                exitCode = 1;
        } catch (const std::exception& error) {
            std::fflush(stdout);
            std::fprintf(stderr, "irast: %s: %s\n", path.c_str(),
                         dynamic_cast<const std::bad_alloc*>(&error) ? "out of memory" : error.what());
            exitCode = 1;
        }
    }
    return exitCode;
}
