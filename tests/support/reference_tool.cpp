// The reference codec and header builder as a program, for the Python sides
// (the GDAL plugin's fixtures and scripts/make_samples.py), so that every part
// of the project checks against the same literal codec:
//   irast_reference encode [FIELD=VALUE...] PICTURE.pbm OUTPUT
//       a run-length file of the picture: header, then the reference data area
//   irast_reference header [FIELD=VALUE...] OUTPUT
//       the header alone (any data type)
//   irast_reference decode WIDTH HEIGHT [scannable] DATA OUTPUT.pbm
//       a data area (no header) decoded to a PBM; exit status 1 when corrupt
// FIELD is one of data-type, words-to-follow, application-type, width, height,
// resolution, orientation, scannable, modifier, grid-version, size (bytes of
// header); encode also takes lines=unread|counted (a line header before every
// row, the scannable flag set), first-line=N and data-only=1 (no header).
// A path of - is standard input or output.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "tests/support/bilevel_image.h"
#include "tests/support/raster_files.h"
#include "tests/support/reference_codec.h"

namespace {

[[noreturn]] void Fail(const std::string& message, int status = 2)
{
    std::fprintf(stderr, "irast_reference: %s\n", message.c_str());
    std::exit(status);
}

std::string Named(const std::string& path)
{
    return path == "-" ? "standard input" : path;
}

std::vector<uint8_t> ReadInput(const std::string& path)
{
    if (path == "-")
        return {std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>()};
    std::ifstream in(path, std::ios::binary);
    if (!in)
        Fail(path + ": cannot open it for reading");
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteOutput(const std::string& path, const std::vector<uint8_t>& bytes)
{
    if (path == "-") {
        std::cout.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        std::cout.flush();
        if (!std::cout)
            Fail("standard output: cannot write");
        return;
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    if (!out)
        Fail(path + ": cannot write");
}

long Number(const std::string& name, const std::string& text)
{
    char* end = nullptr;
    long value = std::strtol(text.c_str(), &end, 0);
    if (text.empty() || *end != '\0')
        Fail(name + ": not a number: " + text);
    return value;
}

struct Settings {
    RasterFileFields fields;
    ReferenceEncodeOptions options;
    bool dataOnly = false;
};

// FIELD=VALUE arguments from `at` on; the rest are returned.
std::vector<std::string> ReadSettings(int argc, char** argv, int at, Settings* settings)
{
    RasterFileFields& f = settings->fields;
    std::vector<std::string> rest;
    for (; at < argc; ++at) {
        std::string argument = argv[at];
        size_t equals = argument.find('=');
        if (equals == std::string::npos) {
            rest.push_back(argument);
            continue;
        }
        std::string name = argument.substr(0, equals), text = argument.substr(equals + 1);
        if (name == "lines") {
            if (text != "unread" && text != "counted")
                Fail("lines: unread or counted, not " + text);
            settings->options.lineHeaders = true;
            settings->options.words = text == "counted" ? LineHeaderWords::Counted : LineHeaderWords::Unread;
            continue;
        }
        long value = Number(name, text);
        if (name == "data-type") f.dataType = uint16_t(value);
        else if (name == "words-to-follow") f.wordsToFollow = uint16_t(value);
        else if (name == "application-type") f.applicationType = uint16_t(value);
        else if (name == "width") f.width = uint32_t(value);
        else if (name == "height") f.height = uint32_t(value);
        else if (name == "resolution") f.deviceResolution = int16_t(value);
        else if (name == "orientation") f.scanlineOrientation = uint8_t(value);
        else if (name == "scannable") f.scannable = uint8_t(value);
        else if (name == "modifier") f.dataTypeModifier = uint16_t(value);
        else if (name == "grid-version") f.gridFileVersion = uint8_t(value);
        else if (name == "size") f.size = size_t(value);
        else if (name == "first-line") settings->options.firstLineNumber = uint16_t(value);
        else if (name == "data-only") settings->dataOnly = value != 0;
        else Fail("unknown field " + name);
    }
    return rest;
}

int Encode(int argc, char** argv)
{
    Settings settings;
    std::vector<std::string> paths = ReadSettings(argc, argv, 2, &settings);
    if (paths.size() != 2)
        Fail("encode [FIELD=VALUE...] PICTURE.pbm OUTPUT");
    BilevelImage image;
    std::string error;
    if (!ReadPbm(ReadInput(paths[0]), &image, &error))
        Fail(Named(paths[0]) + ": " + error);
    WriteOutput(paths[1], settings.dataOnly ? ReferenceEncode(image, settings.options)
                                            : RunLengthFileOf(image, settings.fields, settings.options));
    return 0;
}

int Header(int argc, char** argv)
{
    Settings settings;
    std::vector<std::string> paths = ReadSettings(argc, argv, 2, &settings);
    if (paths.size() != 1)
        Fail("header [FIELD=VALUE...] OUTPUT");
    WriteOutput(paths[0], BuildRasterHeader(settings.fields, 0));
    return 0;
}

int Decode(int argc, char** argv)
{
    if (argc != 6 && argc != 7)
        Fail("decode WIDTH HEIGHT [scannable] DATA OUTPUT.pbm");
    long width = Number("width", argv[2]), height = Number("height", argv[3]);
    if (width < 0 || height < 0 || width > INT32_MAX || height > INT32_MAX)
        Fail("width and height: 0 to 2147483647");
    bool scannable = argc == 7;
    if (scannable && std::strcmp(argv[4], "scannable") != 0)
        Fail("decode WIDTH HEIGHT [scannable] DATA OUTPUT.pbm");
    std::string input = argv[argc - 2];
    BilevelImage image;
    if (ReferenceDecode(ReadInput(input), int32_t(width), int32_t(height), scannable, &image) != 1)
        Fail(Named(input) + ": corrupt run-length data (a run passes the width or the data ends early)", 1);
    WriteOutput(argv[argc - 1], PbmBytes(image));
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    std::string command = argc > 1 ? argv[1] : "";
    if (command == "encode")
        return Encode(argc, argv);
    if (command == "header")
        return Header(argc, argv);
    if (command == "decode")
        return Decode(argc, argv);
    Fail("usage: irast_reference encode|header|decode ... (see the source's opening comment)");
}
