/*
 * Runs PDF command line tools found on PATH and turns their output and exit codes into values, and
 * checks a PDF's cross-reference table from the raw bytes without them. Apart from the qpdf check,
 * the readers take a nonzero exit or any text on standard error as a failure and put the reason in
 * `error`. Rendering goes through a temporary file beside the PDF, which is deleted before the
 * size and blocks are compared. The structure check goes from the end of the file back to the
 * table, gathers the offsets of all objects, and only then follows the streams, whose lengths may
 * refer to other objects.
 */
#include "tests/support/pdf_tools.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "tests/support/files.h"

namespace clitest {
namespace {

// Tries the directories in order, so the first executable match wins, and gives an empty string
// when there is none.
std::string FindProgram(const std::string& name)
{
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        // An empty entry within PATH stands for the current directory, by POSIX convention:
        // "/bin::/usr/bin" also tries "./name".
        std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return "";
}

// A temporary name beside `pdf` for pdftoppm's output.
std::string RenderPrefix(const std::string& pdf)
{
    // The process id keeps tests that render the same PDF in parallel processes apart. Two
    // renderings in one process share the name, so they must follow one another.
    return pdf + ".render-" + std::to_string(getpid());
}

// Reads a P5 (8-bit grey) file as pdftoppm writes it: "P5\nW H\n255\n" and the samples.
bool ReadGreyMap(const std::string& path, int* width, int* height, std::vector<uint8_t>* samples, std::string* error)
{
    std::string bytes = Text(ReadWholeFile(path));
    int maxValue = 0, consumed = 0;
    // %n stores how many characters were read and does not count in sscanf's result, so a full
    // match is 3, not 4.
    if (std::sscanf(bytes.c_str(), "P5 %d %d %d%n", width, height, &maxValue, &consumed) != 3 || maxValue != 255) {
        *error = path + " is not an 8-bit PGM";
        return false;
    }
    // Exactly one whitespace byte ends the header, since the samples may have whitespace values
    // themselves. For "P5\n4 2\n255\n" consumed is 10, the samples start at 11, and the file must
    // be 11 + 8 = 19 bytes long.
    size_t start = size_t(consumed) + 1;
    size_t count = size_t(*width) * size_t(*height);
    if (bytes.size() != start + count) {
        *error = path + " holds the wrong number of samples";
        return false;
    }
    samples->assign(bytes.begin() + std::ptrdiff_t(start), bytes.end());
    return true;
}

// The number after "/Length " in a dictionary, or the object it refers to.
bool StreamLength(const std::string& file, const std::string& dictionary,
                  const std::vector<uint64_t>& offsets, uint64_t* length)
{
    // The space in the search text keeps longer names such as "/Length1" from matching.
    size_t at = dictionary.find("/Length ");
    if (at == std::string::npos)
        return false;
    std::istringstream in(dictionary.substr(at + 8));
    uint64_t value = 0, generation = 0;
    std::string reference;
    in >> value;
    if (!in)
        return false;
    // "/Length 42" and "/Length 5 0 R" both begin with a number; only a second number and a word
    // starting with R make the first one an object number. Just the first letter is compared,
    // because the word may run on into the next name, as in "R/Filter".
    if (in >> generation >> reference && reference.compare(0, 1, "R") == 0) {
        if (value >= offsets.size())
            return false;
        // A short window is enough for a head and its number, as in "7 0 obj\n1234\n". The caller
        // has checked that the offsets lie within the file; substr would throw past its end.
        // Object 0 keeps offset 0, where the PDF header stands, so a reference to it fails to
        // parse.
        std::istringstream object(file.substr(size_t(offsets[value]), 64));
        uint64_t number = 0, objectGeneration = 0;
        std::string keyword;
        object >> number >> objectGeneration >> keyword >> *length;
        return bool(object) && number == value && keyword == "obj";
    }
    *length = value;
    return true;
}
}  // namespace

RunResult RunTool(const std::string& name, const std::vector<std::string>& args)
{
    std::string program = FindProgram(name);
    if (program.empty()) {
        // No exit code is set here, so the one a fresh RunResult starts with has to count as a
        // failure for the callers.
        RunResult missing;
        missing.err = name + " is not installed (poppler-utils; scripts/bootstrap --tests installs it)";
        return missing;
    }
    return Run(program, args);
}

bool PdfPageSizes(const std::string& pdf, std::vector<PdfPageSize>* sizes, std::string* error)
{
    // -l past the last page gives every page.
    RunResult r = RunTool("pdfinfo", {"-f", "1", "-l", "100000", pdf});
    if (r.exitCode != 0 || !r.err.empty()) {
        *error = "pdfinfo " + pdf + ": exit " + std::to_string(r.exitCode) + ": " + r.err;
        return false;
    }
    // Cleared only once the tool has succeeded. A failure further down leaves the pages read so
    // far in the list.
    sizes->clear();
    std::istringstream lines(r.out);
    std::string line;
    while (std::getline(lines, line)) {
        int page = 0;
        PdfPageSize size;
        char name[64] = {};
        // Matches lines like "Page    1 size: 595.276 x 841.89 pts (A4)", where a blank in the
        // format takes any run of blanks. Without a name in brackets three fields are filled, and
        // other lines fill fewer. The limit of 63 leaves room for the terminating zero in `name`.
        int fields = std::sscanf(line.c_str(), "Page %d size: %lf x %lf pts (%63[^)])", &page, &size.width,
                                 &size.height, name);
        if (fields < 3)
            continue;
        // The list carries no page numbers, so entry i has to be page i + 1: with two sizes
        // stored, the next line must be for page 3.
        if (page != int(sizes->size()) + 1) {
            *error = "pdfinfo lists page " + std::to_string(page) + " out of order";
            return false;
        }
        size.name = fields == 4 ? name : "";
        sizes->push_back(size);
    }
    // Without this, output in which no line was recognised would pass for a PDF without pages.
    if (sizes->empty()) {
        *error = "pdfinfo lists no page sizes: " + r.out;
        return false;
    }
    return true;
}

bool PdfImages(const std::string& pdf, std::vector<PdfImage>* images, std::string* error)
{
    RunResult r = RunTool("pdfimages", {"-list", pdf});
    if (r.exitCode != 0 || !r.err.empty()) {
        *error = "pdfimages -list " + pdf + ": exit " + std::to_string(r.exitCode) + ": " + r.err;
        return false;
    }
    images->clear();
    std::istringstream lines(r.out);
    std::string line;
    // Two heading lines, then: page num type width height color comp bpc enc interp object ID x-ppi y-ppi size ratio
    std::getline(lines, line);
    std::getline(lines, line);
    while (std::getline(lines, line)) {
        std::istringstream in(line);
        PdfImage image;
        // These are read only to step over their columns; what follows y-ppi stays unread.
        int number = 0, components = 0, object = 0, generation = 0;
        std::string type, interpolate;
        in >> image.page >> number >> type >> image.width >> image.height >> image.colour >> components >>
            image.bitsPerComponent >> image.encoding >> interpolate >> object >> generation >> image.xPpi >> image.yPpi;
        // One check covers the whole chain, since a missing column or a word in place of a number
        // makes all later reads fail too.
        if (!in) {
            *error = "cannot read the pdfimages line '" + line + "'";
            return false;
        }
        images->push_back(image);
    }
    // A PDF without images gives an empty list and success.
    return true;
}

bool RenderPdfPage(const std::string& pdf, int page, int pictureWidth, int pictureHeight, int scale, bool grey,
                   Picture* picture, std::string* error)
{
    std::string prefix = RenderPrefix(pdf);
    // -singlefile keeps pdftoppm from adding a page number to the name, so that the output is the
    // prefix and its extension alone.
    RunResult r = RunTool("pdftoppm", {"-f", std::to_string(page), "-l", std::to_string(page), "-scale-to-x",
                                       std::to_string(pictureWidth * scale), "-scale-to-y",
                                       std::to_string(pictureHeight * scale), grey ? "-gray" : "-mono", "-singlefile",
                                       pdf, prefix});
    std::string rendered = prefix + (grey ? ".pgm" : ".pbm");
    if (r.exitCode != 0 || !r.err.empty()) {
        *error = "pdftoppm: exit " + std::to_string(r.exitCode) + ": " + r.err;
        // A run that failed may still have left a file behind.
        unlink(rendered.c_str());
        return false;
    }
    int width = 0, height = 0;
    std::vector<uint8_t> black;  // 1 black, 0 white, per rendered pixel
    bool read = false;
    if (grey) {
        std::vector<uint8_t> samples;
        read = ReadGreyMap(rendered, &width, &height, &samples, error);
        // If reading failed, `samples` is empty and the loop leaves both `read` and the reader's
        // message as they are.
        for (uint8_t sample : samples) {
            if (sample != 0 && sample != 255) {
                *error = "pdftoppm -gray gives a grey of " + std::to_string(sample) + ": the picture was smoothed";
                read = false;
                break;
            }
            black.push_back(sample == 0);
        }
    } else {
        Picture full;
        read = ReadRawPbm(rendered, &full, error);
        width = full.width;
        height = full.height;
        black = full.pixels;
    }
    unlink(rendered.c_str());
    if (!read)
        return false;
    // With the exact size established, the divisions below have no remainder and every x / scale
    // and y / scale falls inside the picture: 100 pixels at scale 4 must come back as 400. `scale`
    // must be at least 1.
    if (width != pictureWidth * scale || height != pictureHeight * scale) {
        *error = "the rendering is " + std::to_string(width) + " x " + std::to_string(height) + " pixels, not " +
                 std::to_string(pictureWidth * scale) + " x " + std::to_string(pictureHeight * scale);
        return false;
    }
    picture->width = width / scale;
    picture->height = height / scale;
    picture->pixels.assign(size_t(picture->width) * size_t(picture->height), 0);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            uint8_t value = black[size_t(y) * size_t(width) + size_t(x)];
            uint8_t& pixel = picture->pixels[size_t(y / scale) * size_t(picture->width) + size_t(x / scale)];
            // Rows run top to bottom and left to right, so the top left pixel of a block comes
            // first and sets the value that the rest must equal. At scale 4, picture pixel (2, 1)
            // is set at (8, 4) and compared over x 8 to 11 and y 4 to 7. A mismatch leaves the
            // picture partly filled.
            if (x % scale == 0 && y % scale == 0) {
                pixel = value;
            } else if (pixel != value) {
                *error = "the block of picture pixel (" + std::to_string(x / scale) + ", " +
                         std::to_string(y / scale) + ") is not one colour";
                return false;
            }
        }
    }
    return true;
}

std::string QpdfProblems(const std::string& pdf)
{
    RunResult r = RunTool("qpdf", {"--check", pdf});
    // Both signs are required: exit code 0 without this sentence still counts as a problem, and so
    // does a qpdf that is not installed.
    if (r.exitCode == 0 && r.out.find("No syntax or stream encoding errors found") != std::string::npos)
        return "";
    return "qpdf --check " + pdf + ": exit " + std::to_string(r.exitCode) + ": " + r.out + r.err;
}

bool PdfObjectText(const std::string& pdf, const std::string& object, std::string* text, std::string* error)
{
    RunResult r = RunTool("qpdf", {"--show-object=" + object, pdf});
    if (r.exitCode != 0 || !r.err.empty()) {
        *error = "qpdf --show-object=" + object + " " + pdf + ": exit " + std::to_string(r.exitCode) + ": " + r.err;
        return false;
    }
    // qpdf puts this heading before a stream's dictionary. It is cut only at the very start, so
    // other objects come back as printed.
    const std::string streamHead = "Object is stream.  Dictionary:\n";
    *text = r.out.compare(0, streamHead.size(), streamHead) == 0 ? r.out.substr(streamHead.size()) : r.out;
    return true;
}

bool PdfStreamBytes(const std::string& pdf, int object, std::string* bytes, std::string* error)
{
    RunResult r = RunTool("qpdf", {"--show-object=" + std::to_string(object), "--raw-stream-data", pdf});
    if (r.exitCode != 0 || !r.err.empty()) {
        *error = "qpdf --raw-stream-data of object " + std::to_string(object) + ": exit " +
                 std::to_string(r.exitCode) + ": " + r.err;
        return false;
    }
    *bytes = r.out;
    return true;
}

bool PdfHasName(const std::string& text, const std::string& key)
{
    // A hit inside a longer name does not end the search: in "<< /AAB 1 /AA 2 >>" the first "/AA"
    // is followed by B and passed over, the second by a space and accepted.
    for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 1)) {
        size_t end = at + key.size();
        if (end == text.size() || std::string(" \n\r\t/[]<>()").find(text[end]) != std::string::npos)
            return true;
    }
    return false;
}

int PdfReference(const std::string& dictionary, const std::string& key)
{
    for (size_t at = dictionary.find(key + " "); at != std::string::npos; at = dictionary.find(key + " ", at + 1)) {
        int number = 0, generation = -1;
        char r = 0;
        // All three fields must be filled: "/Metadata 12 0 R" gives 12, while "/Count 3 /Kids"
        // stops after one and the search moves to the next occurrence.
        if (std::sscanf(dictionary.c_str() + at + key.size(), " %d %d %c", &number, &generation, &r) == 3 &&
            generation == 0 && r == 'R')
            return number;
    }
    // Zero is free to mean "none", because object 0 is the head of the free list and no real
    // object.
    return 0;
}

std::string PdfStructureProblems(const std::string& pdf)
{
    std::string file = Text(ReadWholeFile(pdf));
    if (file.compare(0, 7, "%PDF-1.") != 0)
        return "no %PDF-1.x header";
    size_t startxref = file.rfind("startxref\n");
    // A found "startxref\n" means at least 10 bytes, so the subtraction of 6 cannot wrap; the
    // order of the two tests matters.
    if (startxref == std::string::npos || file.compare(file.size() - 6, 6, "%%EOF\n") != 0)
        return "no startxref and %%EOF at the end";
    uint64_t xref = std::strtoull(file.c_str() + startxref + 10, nullptr, 10);
    // The bound comes first because compare throws when its position lies past the end.
    if (xref >= file.size() || file.compare(size_t(xref), 5, "xref\n") != 0)
        return "startxref does not point at the cross-reference table";
    unsigned first = 0, count = 0;
    int consumed = 0;
    // The newline at the end of the format skips the whitespace after the counts, so `consumed`
    // reaches to the first entry. `count` includes entry 0.
    if (std::sscanf(file.c_str() + xref + 5, "%u %u\n%n", &first, &count, &consumed) != 2 || first != 0)
        return "the cross-reference table has no subsection 0 N";
    size_t entries = size_t(xref) + 5 + size_t(consumed);
    if (file.compare(entries, 20, "0000000000 65535 f \n") != 0)
        return "entry 0 is not the head of the free list";
    std::vector<uint64_t> offsets(count, 0);
    for (unsigned number = 1; number < count; ++number) {
        // Entries have a fixed 20 bytes, so entry 3 starts 60 bytes after entry 0. Each accepted
        // entry was complete, which keeps the next start within the file or at its end, where
        // substr does not throw.
        std::string entry = file.substr(entries + 20 * size_t(number), 20);
        // After the ten offset digits come generation 0 and the mark n, so freed objects and later
        // generations are refused.
        if (entry.size() != 20 || entry.compare(10, 10, " 00000 n \n") != 0)
            return "entry " + std::to_string(number) + " is not 20 bytes of an object in use: '" + entry + "'";
        offsets[number] = std::strtoull(entry.c_str(), nullptr, 10);
        std::string head = std::to_string(number) + " 0 obj\n";
        if (offsets[number] >= xref || file.compare(size_t(offsets[number]), head.size(), head) != 0)
            return "entry " + std::to_string(number) + " does not point at object " + std::to_string(number);
    }
    // Looks backwards from startxref, for the trailer nearest to it. The space after the number
    // keeps a /Size of 120 from passing for 12.
    size_t trailer = file.rfind("trailer\n", startxref);
    if (trailer == std::string::npos ||
        file.substr(trailer, startxref - trailer).find("/Size " + std::to_string(count) + " ") == std::string::npos)
        return "the trailer's /Size is not " + std::to_string(count);
    // A second pass, because a /Length may refer to an object with a higher number, whose offset
    // has to be known by then.
    for (unsigned number = 1; number < count; ++number) {
        size_t at = size_t(offsets[number]);
        // The search can run on into a later object, so a hit counts only if it comes before this
        // object's own "endobj".
        size_t stream = file.find(">>\nstream\n", at);
        size_t end = file.find("endobj", at);
        if (stream == std::string::npos || stream > end)
            continue;  // not a stream
        uint64_t length = 0;
        if (!StreamLength(file, file.substr(at, stream - at), offsets, &length))
            return "stream object " + std::to_string(number) + " has no readable /Length";
        // Skips the 10 characters of ">>\nstream\n". With a /Length of 5, "\nendstream" must then
        // stand at data + 5.
        size_t data = stream + 10;
        if (data + length > file.size() || file.compare(size_t(data + length), 10, "\nendstream") != 0)
            return "stream object " + std::to_string(number) + " does not end where its /Length says";
    }
    return "";
}

}  // namespace clitest
