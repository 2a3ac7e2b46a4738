#include "cli/program/info_command.h"

#include <cstdio>
#include <exception>
#include <new>
#include <optional>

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
    std::optional<int64_t> dpi;
    bool dpiGiven = false;      // false: none given, `dpi` is what the information query assumes
};

// The compression as shown in words: the information record's own name for
// Group 4 data is misspelt, and is kept only where it is the subject (--json).
std::string ShownCompression(const Description& d)
{
    return d.format == "group4" ? "CCITT Group 4" : d.compression;
}

Status DescribeOther(const std::string& path, InputKind kind, Description* d)
{
    if (kind == InputKind::Png) {
        PngDescription png;
        Status status = DescribePng(path, &png);
        if (!status.ok)
            return status;
        *d = Description{"png", "PNG image", std::nullopt, png.width, png.height,
                         int64_t(png.bitDepth) * png.channels, png.colourType, std::nullopt, "Deflate",
                         std::nullopt};
        if (png.interlaced)
            d->pixelNote += ", interlaced";
        if (png.dpi > 0) {
            d->dpi = png.dpi;
            d->dpiGiven = true;
        }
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
                         tiff.compression, std::nullopt};
        if (tiff.dpi > 0) {
            d->dpi = tiff.dpi;
            d->dpiGiven = true;
        }
        return Ok();
    }
    int32_t width = 0, height = 0;
    bool plain = false;
    Status status = ReadPbmSize(path, &width, &height, &plain);
    if (!status.ok)
        return status;
    *d = Description{"pbm", "PBM image", std::nullopt, width, height, 1, plain ? "plain (P1)" : "raw (P4)",
                     std::nullopt, "none", std::nullopt};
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
                         info.width, info.height, info.bitsPerPixel, "", info.imageSize, info.compression,
                         info.resolutionDpi};
        d->dpiGiven = info.resolutionGiven;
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
    o.Add("compression", d.compression);
    d.dpi ? o.Add("resolution_dpi", *d.dpi) : o.AddNull("resolution_dpi");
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
    if (d.dpi)
        std::printf("  resolution:  %lld dpi%s\n", static_cast<long long>(*d.dpi),
                    d.dpiGiven ? "" : " (none given in the file)");
    else
        std::printf("  resolution:  not given\n");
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

int RunInfo(const IntergraphCodec& codec, const std::vector<std::string>& files, bool json, bool check)
{
    int exitCode = 0;
    for (const std::string& path : files) {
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
