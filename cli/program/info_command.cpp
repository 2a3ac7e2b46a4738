/*
 * Collects what can be told about each input in one Description and prints it as text or as a JSON
 * line. RunInfo makes a list of inputs, and InfoOnFile runs Describe on each, decodes the picture
 * where a check is asked for, then prints. Describe asks the bi-level codec first, then the wider
 * raster record, and last the PNG, TIFF and PNM readers, so the order of its branches decides how
 * a file is named. Failures come back as a Status, and exceptions stop in RunInfo's loop, so one
 * bad file sets the exit code without ending the run.
 */
#include "cli/program/info_command.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <optional>

#include "cli/batch/folder_walk.h"
#include "cli/formats/geotiff.h"
#include "cli/formats/intergraph.h"
#include "cli/formats/pbm.h"
#include "cli/formats/png.h"
#include "cli/formats/tiff.h"
#include "cli/formats/world_file.h"
#include "cli/pipeline/georeference.h"
#include "cli/pipeline/input.h"
#include "cli/pipeline/status.h"
#include "cli/program/check.h"
#include "cli/program/json.h"
#include "cli/system/standard_streams.h"

namespace {
// Everything info reports about one file, whatever its kind.
struct Description {
    // The first nine fields, down to compression, are filled by position where a Description is
    // built, so their order must not change. PrintText reads raster without testing it when this
    // is "intergraph", so code that sets that value must set raster too.
    std::string format;         // "run-length", "group4", "pbm", "png", "tiff"
    std::string kindText;       // in words
    std::optional<int64_t> formatCode;
    int64_t width = 0;
    int64_t height = 0;
    int64_t bitsPerPixel = 0;
    std::string pixelNote;      // e.g. "greyscale"
    // Filled only from the bi-level codec's answer; otherwise the JSON has null and the text
    // leaves the line out.
    std::optional<int64_t> imageSize;
    std::string compression;    // as the file or its information record names it
    // Across and down; where the file gives none, the resolution irast
    // assumes (the information record's own default is not irast's rule).
    int64_t dpiX = ASSUMED_DPI;
    // Both directions change together, in SetResolution, which also sets dpiGiven.
    int64_t dpiY = ASSUMED_DPI;
    bool dpiGiven = false;
    // An Intergraph file whose header says more than the bi-level codecs
    // describe (another data type, tiles, an orientation, a colour table, a
    // matrix): all of it, and why irast does not convert it, if it does not.
    std::optional<codec::RasterInfo> raster;
    // Stays empty for a file that is converted; the JSON then has a null not_converted.
    std::string refusal;
    // Where the upright picture lies, and what said so ("matrix", "geotiff",
    // "world file NAME"); empty when nothing does.
    std::string placeSource;
    // Holds a place only while placeSource is not empty; until then it is all zeros. It belongs to
    // the upright picture, so it goes with width and height above and not with the stored size in
    // raster.
    double placeMatrix[16] = {};
};

// The place of an Intergraph file's upright picture: its matrix, turned with
// the rows as a conversion turns them.
void PlaceFromMatrix(const codec::RasterInfo& r, Description* d)
{
    // placeSource stays empty, which is how the printing code knows that there is no place to
    // show.
    if (r.matrixKind == irast::MatrixKind::None)
        return;
    // A copy is turned, so r.matrix stays as stored and can still be printed under its own
    // heading.
    std::memcpy(d->placeMatrix, r.matrix, sizeof d->placeMatrix);
    // The width and height here are the stored ones, before the picture is turned upright.
    UprightMatrix(OrientationFromScanLineCode(r.orientation), r.width, r.height, d->placeMatrix);
    d->placeSource = "matrix";
}

// The place of a PNG or TIFF: its GeoTIFF tags, else a world file beside it.
Status PlaceOfOther(const std::string& path, Description* d)
{
    PictureInfo picture;
    // The tags win over a world file, which is looked for only when they give no place. The format
    // is tested first, so a PNG is never handed to the GeoTIFF reader.
    if (d->format == "tiff" && ReadGeoTiffFile(path, &picture)) {
        d->placeSource = "geotiff";
    } else {
        std::string name;
        Status status = PlaceFromWorldFile(path, &picture, &name);
        // A failure here becomes the failure of the whole file, although its size and format are
        // already known.
        if (!status.ok)
            return status;
        // An ok status without a matrix means that there is no place; placeSource then stays empty
        // and nothing is copied below.
        if (picture.hasMatrix)
            d->placeSource = "world file " + name;
    }
    if (!d->placeSource.empty())
        std::memcpy(d->placeMatrix, picture.matrix, sizeof d->placeMatrix);
    return Ok();
}

const char* SampleTypeName(const codec::RasterInfo& r)
{
    // Tested before the sample kind, so a bi-level picture is never reported as signed, unsigned
    // or float.
    if (r.bilevel())
        return "bilevel";
    switch (r.sampleKind) {
    case codec::SampleKind::Signed: return "signed";
    case codec::SampleKind::Float: return "float";
    default: return "unsigned";
    }
}

const char* MatrixKindName(irast::MatrixKind kind)
{
    switch (kind) {
    case irast::MatrixKind::Affine: return "affine";
    case irast::MatrixKind::Other: return "other";
    default: return "none";
    }
}

// "horizontal lines, the first pixel upper left".
std::string OrientationText(uint8_t code)
{
    // The first word is made a std::string because two character pointers cannot be joined with +.
    return std::string(irast::OrientationHorizontal(code) ? "horizontal" : "vertical") + " lines, the first pixel " +
           (irast::OrientationStartsBottom(code) ? "lower " : "upper ") +
           (irast::OrientationStartsRight(code) ? "right" : "left");
}

std::string Hex(const codec::RasterColour& c)
{
    // A # and six hex digits with the terminator fill all eight bytes, so each colour value must
    // stay within 255.
    char text[8];
    std::snprintf(text, sizeof text, "#%02X%02X%02X", c.red, c.green, c.blue);
    return text;
}

std::string DataTypeWords(const codec::RasterInfo& r)
{
    // PrintText cuts the leading "data type " off these words, so the two must change together. A
    // tiled file has two types to name: its own, and that of the data inside its tiles.
    std::string words = "data type " + std::to_string(r.dataType) + " (" + codec::RasterDataTypeName(r.dataType) + ")";
    if (r.dataType == irast::DATA_TYPE_TILED)
        words += ", tiles of data type " + std::to_string(r.pixelDataType) + " (" + r.dataTypeName + ")";
    return words;
}

// A resolution given across and down (both 0 when none) into `d`.
void SetResolution(uint32_t dpiX, uint32_t dpiY, Description* d)
{
    // One zero is enough to drop both values: 300 across and 0 down leaves the assumed resolution
    // in both directions and dpiGiven false.
    if (dpiX == 0 || dpiY == 0)
        return;
    d->dpiX = dpiX;
    d->dpiY = dpiY;
    d->dpiGiven = true;
}

// A description from the codec layer alone, for the files the bi-level
// codecs do not describe.
Description RasterDescription(const codec::RasterInfo& r)
{
    Description d;
    d.format = "intergraph";
    d.kindText = "Intergraph raster file";
    // The upright size, as a conversion would give it; the stored size is reported from raster.
    d.width = r.uprightWidth;
    d.height = r.uprightHeight;
    // Widened before the multiplication; three bands of 8 bits give 24.
    d.bitsPerPixel = int64_t(r.bands) * r.bitsPerSample;
    d.compression = r.dataTypeName;
    if (r.dpi > 0)
        SetResolution(r.dpi, r.dpi, &d);
    // Required with the format "intergraph", since PrintText dereferences it.
    d.raster = r;
    return d;
}

// The compression as shown, in words and in JSON: the information record's
// own name for Group 4 data is misspelt.
std::string ShownCompression(const Description& d)
{
    return d.format == "group4" ? "CCITT Group 4" : d.compression;
}

// Each branch assigns a whole new Description, which sets the resolution back to the assumed one
// and clears the place. Resolution, notes and place therefore have to be added after the
// assignment.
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
    // Every kind other than PNG and TIFF ends here, so the caller has to turn an unknown kind away
    // first. No resolution is set, and the assumed one stands.
    PnmDescription pnm;
    Status status = DescribePnm(path, &pnm);
    if (!status.ok)
        return status;
    *d = Description{pnm.format, pnm.kind, std::nullopt, pnm.width, pnm.height, pnm.bitsPerPixel, pnm.layout,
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
    codec::RasterInfo raster;
    // A failed read does not end the description: the bi-level codec may still know the file, and
    // whatever the read left in raster is examined further down.
    const bool opened = ReadRasterInfo(path, &raster).ok();
    IntergraphInfo info;
    Status query = codec.Describe(path, &info);
    if (query.ok) {
        *d = Description{IntergraphFormatName(info.formatCode), "Intergraph raster file", info.formatCode,
                         info.width, info.height, info.bitsPerPixel, "", info.imageSize, info.compression};
        // The test for a positive value comes before the cast, which would turn a negative
        // resolution into a huge unsigned one.
        if (info.resolutionGiven && info.resolutionDpi > 0)
            SetResolution(uint32_t(info.resolutionDpi), uint32_t(info.resolutionDpi), d);
        // The codec's answer is kept, but its size gives way to the upright one, so that width and
        // height agree with the turned matrix when the corners are worked out.
        if (opened && !DescribedByBilevelCodecs(raster)) {
            d->raster = raster;
            d->width = raster.uprightWidth;
            d->height = raster.uprightHeight;
        }
        // The matrix is used only when the header was read in full; the codec's description stands
        // without it.
        if (opened)
            PlaceFromMatrix(raster, d);
        return Ok();
    }
    // Every other Intergraph file the codec layer can describe, those of data
    // types irast does not convert (JPEG ones among them) too.
    if (query.code != CODE_FILE_OPEN && raster.dataType != 0 && !ReadByBilevelCodecs(raster) &&
        raster.width > 0 && (opened || codec::RefusedDataType(raster)) &&
        irast::CheckDataType(raster.pixelDataType) != irast::Status::UnknownDataType) {
        *d = RasterDescription(raster);
        // A file gets here either with its header read or with a data type known to be refused.
        // Only one that was read and is bi-level goes without a reason.
        if (!opened || !raster.bilevel())
            d->refusal = ForeignDataTypeReason(path);
        PlaceFromMatrix(raster, d);
        return Ok();
    }
    // The contents are sniffed only after both Intergraph readings have declined the file.
    InputKind kind = SniffInput(path);
    // A file that could not be opened is reported as such whatever the sniffing says, and query
    // carries the reason along.
    if (query.code == CODE_FILE_OPEN || kind == InputKind::Unknown)
        return UnrecognisedInput(path, query);
    status = DescribeOther(path, kind, d);
    // A picture of format "pbm" is never searched for a place, so a world file beside it goes
    // unread; the other formats here are looked up.
    if (status.ok && d->format != "pbm")
        status = PlaceOfOther(path, d);
    return status;
}

std::string Json(const std::string& path, const Description& d)
{
    JsonObject o;
    o.Add("file", path);
    o.Add("format", d.format);
    // This key and image_size are written as null when there is no value, so both are present for
    // every described file. The keys that need raster or a place are left out altogether.
    d.formatCode ? o.Add("format_code", *d.formatCode) : o.AddNull("format_code");
    o.Add("width", d.width);
    o.Add("height", d.height);
    o.Add("bits_per_pixel", d.bitsPerPixel);
    d.imageSize ? o.Add("image_size", *d.imageSize) : o.AddNull("image_size");
    o.Add("compression", ShownCompression(d));
    o.Add("resolution_dpi", d.dpiX);
    o.Add("resolution_dpi_y", d.dpiY);
    o.AddBool("resolution_given", d.dpiGiven);
    if (d.raster) {
        const codec::RasterInfo& r = *d.raster;
        o.Add("data_type", int64_t(r.dataType));
        o.Add("pixel_data_type", int64_t(r.pixelDataType));
        o.Add("data_type_name", r.dataTypeName);
        o.Add("bands", int64_t(r.bands));
        o.Add("sample_type", std::string(SampleTypeName(r)));
        o.Add("bits_per_sample", int64_t(r.bitsPerSample));
        o.Add("stored_width", int64_t(r.width));
        o.Add("stored_height", int64_t(r.height));
        o.Add("orientation", int64_t(r.orientation));
        o.AddBool("tiled", r.tiled);
        r.tiled ? o.Add("tile_size", int64_t(r.tileSize)) : o.AddNull("tile_size");
        o.Add("colour_table_entries", int64_t(r.colourTable.size()));
        // Built by hand as an array of arrays: a black and a white entry give [[0, 0, 0], [255,
        // 255, 255]], and an empty table gives [].
        std::string table = "[";
        for (size_t k = 0; k < r.colourTable.size(); ++k)
            table += (k ? ", [" : "[") + std::to_string(r.colourTable[k].red) + ", " +
                     std::to_string(r.colourTable[k].green) + ", " + std::to_string(r.colourTable[k].blue) + "]";
        o.AddJson("colour_table", table + "]");
        std::string matrix = "[";
        // All sixteen numbers in one flat list, as the file stores them. The corners below come
        // from placeMatrix instead, so the two can differ for a picture that was turned.
        for (size_t k = 0; k < 16; ++k)
            matrix += (k ? ", " : "") + JsonNumber(r.matrix[k]);
        o.AddJson("matrix", matrix + "]");
        o.Add("matrix_kind", std::string(MatrixKindName(r.matrixKind)));
        r.hasJpegQuality ? o.Add("jpeg_quality", int64_t(r.jpegQuality)) : o.AddNull("jpeg_quality");
        d.refusal.empty() ? o.AddNull("not_converted") : o.Add("not_converted", d.refusal);
    }
    if (!d.placeSource.empty()) {
        const WorldCorners corners = WorldCornersOf(d.placeMatrix, uint32_t(d.width), uint32_t(d.height));
        std::string list = "[";
        // The corners have no names in the JSON; their order is the one PrintPlace spells out:
        // upper left, upper right, lower right, lower left.
        for (int k = 0; k < 4; ++k)
            list += (k ? ", [" : "[") + JsonNumber(corners.corner[k].x) + ", " + JsonNumber(corners.corner[k].y) + "]";
        double across = 0, down = 0;
        PixelSizeOf(d.placeMatrix, &across, &down);
        o.Add("place_source", d.placeSource);
        o.AddJson("world_corners", list + "]");
        o.AddJson("pixel_size", "[" + JsonNumber(across) + ", " + JsonNumber(down) + "]");
    }
    return o.Finish();
}

std::string JsonError(const std::string& path, const Status& status)
{
    // Carries the same "file" key as a description but "error" in place of "format", which tells a
    // reader the two kinds of line apart.
    JsonObject o;
    o.Add("file", path);
    o.Add("error", status.reason);
    o.Add("code", int64_t(status.code));
    return o.Finish();
}

// The world points of the picture's corners, and a pixel's sides, where it has a place.
void PrintPlace(const Description& d)
{
    if (d.placeSource.empty())
        return;
    const WorldCorners corners = WorldCornersOf(d.placeMatrix, uint32_t(d.width), uint32_t(d.height));
    // The names must stay in the order of WorldCorners::corner, clockwise from the upper left.
    const char* names[4] = {"upper left", "upper right", "lower right", "lower left"};
    std::printf("  place:       from the %s\n", d.placeSource.c_str());
    // The longest label, "upper right:", is exactly twelve characters, so the values line up with
    // those of the other lines.
    for (int k = 0; k < 4; ++k)
        std::printf("  %-12s %s, %s\n", (std::string(names[k]) + ":").c_str(), JsonNumber(corners.corner[k].x).c_str(),
                    JsonNumber(corners.corner[k].y).c_str());
    double across = 0, down = 0;
    PixelSizeOf(d.placeMatrix, &across, &down);
    std::printf("  pixel size:  %s x %s\n", JsonNumber(across).c_str(), JsonNumber(down).c_str());
}

void PrintText(const std::string& path, const Description& d)
{
    // The heading is put together by two calls and has no newline yet; the size line below begins
    // with it.
    std::printf("%s: %s", path.c_str(), d.kindText.c_str());
    // For this format raster is always set, so it can be read before the general test further
    // down.
    if (d.format == "intergraph")
        std::printf(", %s", DataTypeWords(*d.raster).c_str());
    else if (d.formatCode)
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
    // Shown as one number when both directions agree, as in 300, and otherwise as 300 x 200.
    std::string dpi = std::to_string(d.dpiX);
    if (d.dpiY != d.dpiX)
        dpi += " x " + std::to_string(d.dpiY);
    std::printf("  resolution:  %s dpi%s\n", dpi.c_str(), d.dpiGiven ? "" : " (none given in the file; assumed)");
    PrintPlace(d);
    // The remaining lines describe the raster record, which only some Intergraph files have.
    if (!d.raster)
        return;
    const codec::RasterInfo& r = *d.raster;
    // The label already says "data type", so those ten characters are cut from the front of the
    // words.
    std::printf("  data type:   %s\n", DataTypeWords(r).substr(std::string("data type ").size()).c_str());
    std::printf("  samples:     %u band%s, %u-bit %s\n", r.bands, r.bands == 1 ? "" : "s", r.bitsPerSample,
                SampleTypeName(r));
    if (r.tiled)
        std::printf("  tiles:       %u x %u pixels, %u across, %u down\n", r.tileSize, r.tileSize, r.tilesAcross,
                    r.tilesDown);
    std::printf("  orientation: %u (%s); stored %u x %u pixels\n", r.orientation, OrientationText(r.orientation).c_str(),
                r.width, r.height);
    if (!r.colourTable.empty()) {
        std::printf("  colours:     a table of %zu entries", r.colourTable.size());
        // Only the first two slots are shown, enough for a two-colour table; the JSON has the
        // whole table.
        for (size_t k = 0; k < r.colourTable.size() && k < 2; ++k)
            std::printf(", slot %zu %s", k, Hex(r.colourTable[k]).c_str());
        std::printf("\n");
    }
    if (r.matrixKind != irast::MatrixKind::None) {
        std::printf("  matrix:      %s:", MatrixKindName(r.matrixKind));
        // A slash goes before entries 4, 8 and 12, which splits the sixteen numbers into four
        // groups of four.
        for (size_t k = 0; k < 16; ++k)
            std::printf("%s%s", k % 4 == 0 && k ? " / " : " ", JsonNumber(r.matrix[k]).c_str());
        std::printf("\n");
    }
    if (r.hasJpegQuality)
        std::printf("  JPEG quality: %u\n", r.jpegQuality);
    if (!d.refusal.empty())
        std::printf("  not converted: %s\n", d.refusal.c_str());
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
        // Describe keeps its readable path to itself, so the path is resolved again for decoding.
        // The output goes on using the name the user gave.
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
            // A failed check adds the page, the row and the code; a good one adds only "check".
            if (!checked.ok) {
                o.Add("check_page", int64_t(checked.page));
                o.Add("check_row", int64_t(checked.row));
                o.Add("check_code", int64_t(checked.failure.code));
            }
            // Finish gives {"check": "ok"}; without its first brace it continues the open object
            // and closes it. The comma is right because a description always has keys before it.
            line += ", " + o.Finish().substr(1);
        }
        std::printf("%s\n", line.c_str());
    } else if (status.ok) {
        PrintText(path, d);
        if (check)
            std::printf("  check:       %s\n", CheckText(checked).c_str());
    } else {
        // Standard output is buffered and standard error is not, so without this flush a message
        // could appear ahead of descriptions printed earlier.
        std::fflush(stdout);
        std::fprintf(stderr, "irast: %s: %s\n", path.c_str(), status.reason.c_str());
    }
    // In text mode a failed check is told twice: within the description on standard output, and
    // here for someone who watches only standard error.
    if (!json && status.ok && check && !checked.ok) {
        std::fflush(stdout);
        std::fprintf(stderr, "irast: %s: %s\n", path.c_str(), CheckText(checked).c_str());
    }
    std::fflush(stdout);
    // A file that was described but did not decode still counts as failed when a check was asked
    // for.
    return status.ok && (!check || checked.ok);
}
}  // namespace

namespace {
// Says that `path` failed for `reason`, as a JSON line or on standard error.
void TellFailure(const std::string& path, const Status& status, bool json)
{
    // With JSON the failure goes to standard output among the descriptions, so a program reading
    // them meets it in its place.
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
        // A failure of the gathering as a whole ends the run before anything is described; trouble
        // with a single entry arrives in that entry's walked status instead.
        Status gathered = GatherInputs({files, "", true, ""}, &inputs);
        if (!gathered.ok) {
            std::fprintf(stderr, "irast: %s\n", gathered.reason.c_str());
            return 1;
        }
    } else {
        // Named files carry an ok walk status and a false flag, so the tests meant for a walk let
        // them through, and a named file that is no picture is reported and not skipped.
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
        // When stat fails, the path goes on to InfoOnFile, which reports what is wrong with it.
        // stat follows links, so a link to a folder counts as a folder.
        if (!recursive && stat(path.c_str(), &about) == 0 && S_ISDIR(about.st_mode)) {
            // The reason already begins with the path, so the text message below does not put it
            // in front again.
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
