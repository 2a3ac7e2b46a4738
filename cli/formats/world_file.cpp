/*
 * Converts between a six-value corner transform and the lines of a world file, and ties that file
 * to a picture's name for reading and writing. On input, PlaceFromWorldFile goes through the
 * candidate names, parses the first file that exists and stores the result in the picture's info.
 * On output, BeginWorldFile derives one name, formats the transform and leaves the written file
 * pending for the caller. Both directions shift by half a pixel, since the file holds the centre
 * of the upper left pixel and the transform its corner.
 */
#include "cli/formats/world_file.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "cli/pipeline/convert.h"
#include "cli/program/messages.h"
#include "cli/system/file_io.h"

namespace {
std::string Lower(std::string text)
{
    // The cast matters: std::tolower is undefined for a negative char, which a non-ASCII byte in a
    // file name may be.
    for (char& c : text)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string Upper(std::string text)
{
    for (char& c : text)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// `path` without the extension ExtensionOf finds (and its dot).
std::string WithoutExtension(const std::string& path)
{
    const std::string extension = ExtensionOf(path);
    return extension.empty() ? path : path.substr(0, path.size() - extension.size() - 1);
}

// The fewest digits that read back as `value`: after the point where that
// is short (readers of world files expect plain decimals), else significant
// digits with an exponent.
std::string ShortestNumber(double value)
{
    char text[64];
    // 0.1 fails as "0" and returns as "0.1"; 1e-13 is still zero at 12 decimals and falls through
    // to the exponent form. The 1e15 bound also keeps the text well inside the buffer.
    for (int decimals = 0; decimals <= 12 && std::fabs(value) < 1e15; ++decimals) {
        std::snprintf(text, sizeof text, "%.*f", decimals, value);
        if (std::strtod(text, nullptr) == value)
            return text;
    }
    // Seventeen significant digits identify any finite double, so for those the loop ends with an
    // exact text.
    for (int digits = 1; digits <= 17; ++digits) {
        std::snprintf(text, sizeof text, "%.*g", digits, value);
        if (std::strtod(text, nullptr) == value)
            break;
    }
    return text;
}

// `text` without the blanks around it.
std::string Trimmed(const std::string& text)
{
    size_t first = 0, last = text.size();
    while (first < last && std::isspace(static_cast<unsigned char>(text[first])))
        ++first;
    while (last > first && std::isspace(static_cast<unsigned char>(text[last - 1])))
        --last;
    return text.substr(first, last - first);
}

// Reads the whole (small) file at `path` into `text`; false (errno set) when it cannot.
bool ReadSmallFile(const std::string& path, std::string* text)
{
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        return false;
    char buffer[4096];
    size_t got = 0;
    text->clear();
    // A world file is a few hundred bytes; what lies past 64 KiB is no world file's.
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0 && text->size() < (size_t(1) << 16))
        text->append(buffer, got);
    const bool failed = std::ferror(file) != 0;
    // Kept across fclose, which may change errno; PlaceFromWorldFile decides by it whether the
    // file is merely absent.
    const int error = errno;
    std::fclose(file);
    errno = error;
    return !failed;
}
}  // namespace

std::string WorldFileNameFor(const std::string& output)
{
    // Lower-cased for the comparison only: "MAP.TIF" gives "MAP.tfw".
    const std::string extension = Lower(ExtensionOf(output));
    const char* suffix = extension == "png" ? ".pgw" : extension == "tif" || extension == "tiff" ? ".tfw" : ".wld";
    return WithoutExtension(output) + suffix;
}

std::vector<std::string> WorldFileCandidates(const std::string& picture)
{
    const std::string extension = ExtensionOf(picture);
    const std::string base = WithoutExtension(picture);
    std::vector<std::string> suffixes;
    if (!extension.empty()) {
        // "tiff" gives "tfw" here and "tiffw" next; a one-letter extension has its letter doubled.
        suffixes.push_back(std::string(1, extension.front()) + extension.back() + "w");
        suffixes.push_back(extension + "w");
    }
    suffixes.push_back("wld");
    // As the extension is written: an upper-case one has upper-case neighbours.
    const bool upper = !extension.empty() && extension == Upper(extension) && extension != Lower(extension);
    std::vector<std::string> names;
    // For "TIF" the first pass gives upper case and the second lower; for "tif", and for mixed
    // case such as "Tif", it is the reverse.
    for (int pass = 0; pass < 2; ++pass)
        for (const std::string& suffix : suffixes)
            names.push_back(base + "." + ((pass == 0) == upper ? Upper(suffix) : Lower(suffix)));
    return names;
}

std::string WorldFileText(const GeoTransform& transform)
{
    const double* t = transform.t;
    // The centre of pixel (0, 0) is corner (0.5, 0.5).
    const double centreX = t[0] + 0.5 * t[1] + 0.5 * t[2];
    const double centreY = t[3] + 0.5 * t[4] + 0.5 * t[5];
    // The file goes step by step, the transform coordinate by coordinate, hence the reordering.
    // With t = {100, 2, 0, 200, 0, -2} the lines are 2, 0, 0, -2, 101, 199.
    const double values[6] = {t[1], t[4], t[2], t[5], centreX, centreY};
    std::string text;
    for (double value : values)
        text += ShortestNumber(value) + "\n";
    return text;
}

Status ParseWorldFile(const std::string& text, GeoTransform* transform)
{
    double values[6];
    int found = 0;
    size_t start = 0, line = 0;
    while (found < 6 && start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        // Blank lines count too, so that the number in a message matches the one an editor shows.
        ++line;
        const std::string value = Trimmed(text.substr(start, end - start));
        start = end + 1;
        if (value.empty())
            continue;
        char* stop = nullptr;
        // strtod sets errno only on a range error and never clears it, so an older value would be
        // mistaken for one.
        errno = 0;
        const double number = std::strtod(value.c_str(), &stop);
        // The number must take up the whole trimmed line: "2.5 m" is refused, as are "inf", "nan"
        // and values out of a double's range.
        if (stop == value.c_str() || *stop != '\0' || !std::isfinite(number) || errno == ERANGE)
            return Fail("line " + std::to_string(line) + " (\"" + value.substr(0, 40) + "\") is not a number",
                        CODE_FILE_FORMAT);
        values[found++] = number;
    }
    if (found < 6)
        return Fail("holds " + std::to_string(found) + " of the six numbers of a world file", CODE_FILE_FORMAT);
    // The second line is d, not b: both steps along a row come before those down a column. The
    // determinant is the pixel's signed area, zero when the two steps are parallel or one is
    // missing.
    const double a = values[0], d = values[1], b = values[2], e = values[3];
    if (a * e - b * d == 0.0)
        return Fail("its steps give a pixel no area", CODE_FILE_FORMAT);
    // Back from the centre of pixel (0, 0) to its corner.
    const double t[6] = {values[4] - 0.5 * a - 0.5 * b, a, b, values[5] - 0.5 * d - 0.5 * e, d, e};
    // Reached only once every check has passed, so a failed parse leaves the caller's transform as
    // it was.
    std::memcpy(transform->t, t, sizeof t);
    return Ok();
}

Status PlaceFromWorldFile(const std::string& picture, PictureInfo* info, std::string* found)
{
    if (found)
        found->clear();
    // A place the picture brought itself wins, and no world file is even looked for.
    if (info->hasMatrix)
        return Ok();
    for (const std::string& name : WorldFileCandidates(picture)) {
        std::string text;
        if (!ReadSmallFile(name, &text)) {
            // Only absence moves on to the next name. Any other error ends the search, so that an
            // unreadable file is reported instead of a later candidate silently taking its place.
            if (errno == ENOENT || errno == ENOTDIR)
                continue;
            return Fail("its world file " + name + " cannot be read: " + ErrnoText(errno), CODE_FILE_READ);
        }
        GeoTransform transform;
        Status status = ParseWorldFile(text, &transform);
        if (!status.ok)
            return Fail("its world file " + name + " is not one: " + status.reason, status.code);
        SetGeoTransform(transform, info);
        if (found)
            *found = name;
        return Ok();
    }
    return Ok();
}

Status BeginWorldFile(const std::string& target, const PictureInfo& picture, std::unique_ptr<PendingOutput>* output)
{
    output->reset();
    GeoTransform transform;
    // Success with an empty `*output`: callers must test the pointer as well as the status.
    if (!GeoTransformOf(picture, &transform))
        return Ok();
    auto pending = std::make_unique<PendingOutput>();
    const std::string name = WorldFileNameFor(target);
    Status status = BeginOutput(name, pending.get());
    if (!status.ok)
        return status;
    const std::string text = WorldFileText(transform);
    if (!WriteAll(pending->fd, text.data(), text.size())) {
        // Saved first, because the calls that follow may overwrite errno before the message is
        // built.
        const int error = errno;
        NoteSystemError(error, true);
        AbandonOutput(pending.get());
        return Fail(name + ": cannot be written: " + ErrnoText(error), CODE_FILE_WRITE);
    }
    *output = std::move(pending);
    return Ok();
}
