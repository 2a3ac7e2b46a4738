// irast's PDFs are PDF/A-2b unless --pdf-profile plain asks for the old
// output. No PDF/A validator is packaged for Debian 12 or npm, so this test
// reads each document back through qpdf and poppler and checks, one by one,
// the PDF/A-2b requirements that apply to a file of 1-bit images:
//
//  1. the header is %PDF-1.n (n 0 to 7) and an end of line at byte 0, then a
//     comment of at least four bytes above 127;
//  2. qpdf --check finds no syntax or stream error, and every cross-reference
//     entry and stream /Length is exact (stream and endstream on their own
//     lines);
//  3. the trailer has an /ID of two 16-byte strings, equal in a new file, and
//     no /Encrypt;
//  4. nothing follows %%EOF but one end of line;
//  5. the catalogue's /Metadata is an unfiltered /Type /Metadata /Subtype /XML
//     stream of well-formed XML, its packet header without bytes or encoding
//     attributes, with pdfaid:part 2 and pdfaid:conformance B;
//  6. the XMP's dc:title, pdf:Producer, xmp:CreateDate and xmp:ModifyDate
//     say what the Info dictionary's /Title, /Producer, /CreationDate and
//     /ModDate say;
//  7. the catalogue has an output intent /S /GTS_PDFA1 with an
//     /OutputConditionIdentifier and an embedded ICC profile (DeviceGray needs
//     it), of a monitor or printer class, a GRAY, RGB or CMYK space, version
//     below 5, and an /N of that space's number of components;
//  8. no actions or scripts anywhere: no /AA, /OpenAction, /JavaScript, /JS,
//     /Launch; no forms, embedded files or /NeedsRendering;
//  9. no transparency: no /Group, /SMask, /BM, /CA, /ca;
// 10. streams use only allowed filters (CCITTFaxDecode, FlateDecode: no
//     LZWDecode, no Crypt) and no /F, /FFilter, /FDecodeParms;
// 11. images have no /Alternates or /OPI, no /Interpolate true, and are 1-bit
//     DeviceGray;
// 12. every page's MediaBox is 3 to 14400 units a side;
// 13. a document of several pages has an outline: an entry per input, in
//     order, at its first page, and below an input of several pages an entry
//     for each of them.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/cli_run.h"
#include "tests/support/files.h"
#include "tests/support/pdf_tools.h"

using clitest::Picture;
using clitest::RunIrast;
using clitest::RunResult;
using clitest::Text;

namespace {

// 1700000000 seconds since 1970 is 2023-11-14 22:13:20 UTC.
const std::string EPOCH = "SOURCE_DATE_EPOCH=1700000000";
const std::string INFO_DATE = "D:20231114221320+00'00'";
const std::string XMP_DATE = "2023-11-14T22:13:20+00:00";

// The text between <tag> (or <tag ...>) and </tag>; empty when absent.
std::string XmlElement(const std::string& xml, const std::string& tag)
{
    size_t open = xml.find("<" + tag);
    if (open == std::string::npos)
        return "";
    size_t start = xml.find('>', open);
    size_t end = xml.find("</" + tag + ">", start);
    if (start == std::string::npos || end == std::string::npos)
        return "";
    return xml.substr(start + 1, end - start - 1);
}

// The literal string after `key` in a dictionary as qpdf prints it, "(...)",
// its escapes undone.
std::string LiteralAfter(const std::string& dictionary, const std::string& key)
{
    size_t at = dictionary.find(key + " (");
    if (at == std::string::npos)
        return "";
    std::string text;
    for (size_t i = at + key.size() + 2; i < dictionary.size() && dictionary[i] != ')'; ++i) {
        if (dictionary[i] == '\\' && i + 1 < dictionary.size())
            ++i;
        text += dictionary[i];
    }
    return text;
}

// What the document is expected to be.
struct Expected {
    std::string title;                   // the Info /Title and dc:title
    std::vector<std::string> outline;    // top entries' titles; empty: no outline
    std::vector<size_t> firstPages;      // each entry's page (from 0)
    std::vector<size_t> children;        // page entries below each
};

class PdfaTest : public ::testing::Test {
protected:
    ScratchDir dir;

    // Every object's text (index = number; 0 the trailer) as qpdf reads it.
    bool ReadObjects(const std::string& pdf, std::vector<std::string>* objects, std::string* error)
    {
        std::string trailer;
        if (!clitest::PdfObjectText(pdf, "trailer", &trailer, error))
            return false;
        int size = 0;
        size_t at = trailer.find("/Size ");
        if (at == std::string::npos || std::sscanf(trailer.c_str() + at + 6, "%d", &size) != 1) {
            *error = "no /Size in the trailer: " + trailer;
            return false;
        }
        objects->assign(1, trailer);
        for (int number = 1; number < size; ++number) {
            std::string text;
            if (!clitest::PdfObjectText(pdf, std::to_string(number), &text, error))
                return false;
            objects->push_back(text);
        }
        return true;
    }

    // Checks requirements 1 to 13 (see the top of the file).
    void ExpectPdfA2b(const std::string& pdf, const Expected& expected)
    {
        SCOPED_TRACE(pdf);
        std::string file = Text(ReadWholeFile(pdf));
        // 1: header and binary comment.
        ASSERT_GT(file.size(), 16u);
        EXPECT_EQ(file.compare(0, 7, "%PDF-1."), 0);
        EXPECT_TRUE(file[7] >= '0' && file[7] <= '7');
        EXPECT_EQ(file[8], '\n');
        EXPECT_EQ(file[9], '%');
        for (int i = 10; i < 14; ++i)
            EXPECT_GT(uint8_t(file[size_t(i)]), 127) << "byte " << i;
        // 2: qpdf, and our own reading of the cross-reference table.
        EXPECT_EQ(clitest::QpdfProblems(pdf), "");
        EXPECT_EQ(clitest::PdfStructureProblems(pdf), "");
        // 4: the end.
        EXPECT_EQ(file.substr(file.size() - 6), "%%EOF\n");

        std::vector<std::string> objects;
        std::string error;
        ASSERT_TRUE(ReadObjects(pdf, &objects, &error)) << error;
        // 3: /ID and no /Encrypt.
        const std::string& trailer = objects[0];
        EXPECT_FALSE(clitest::PdfHasName(trailer, "/Encrypt"));
        size_t id = trailer.find("/ID [ <");
        ASSERT_NE(id, std::string::npos) << trailer;
        std::string first = trailer.substr(id + 7, 32), second = trailer.substr(id + 7 + 32 + 3, 32);
        EXPECT_EQ(trailer.substr(id + 7 + 32, 3), "> <");
        EXPECT_EQ(first.find_first_not_of("0123456789abcdef"), std::string::npos) << first;
        EXPECT_EQ(first, second);

        int catalogNumber = clitest::PdfReference(trailer, "/Root");
        int infoNumber = clitest::PdfReference(trailer, "/Info");
        ASSERT_GT(catalogNumber, 0);
        ASSERT_GT(infoNumber, 0);
        const std::string& catalog = objects[size_t(catalogNumber)];
        const std::string& info = objects[size_t(infoNumber)];
        EXPECT_TRUE(clitest::PdfHasName(catalog, "/Catalog")) << catalog;

        // 5: the XMP.
        int metadata = clitest::PdfReference(catalog, "/Metadata");
        ASSERT_GT(metadata, 0) << catalog;
        const std::string& metadataDictionary = objects[size_t(metadata)];
        EXPECT_TRUE(clitest::PdfHasName(metadataDictionary, "/Metadata"));
        EXPECT_NE(metadataDictionary.find("/Subtype /XML"), std::string::npos) << metadataDictionary;
        EXPECT_FALSE(clitest::PdfHasName(metadataDictionary, "/Filter"));
        std::string xmp;
        ASSERT_TRUE(clitest::PdfStreamBytes(pdf, metadata, &xmp, &error)) << error;
        size_t headerEnd = xmp.find("?>");
        ASSERT_EQ(xmp.compare(0, 17, "<?xpacket begin=\""), 0) << xmp;
        std::string packetHeader = xmp.substr(0, headerEnd);
        EXPECT_EQ(packetHeader.find("bytes="), std::string::npos);
        EXPECT_EQ(packetHeader.find("encoding="), std::string::npos);
        WriteWholeFile(dir.File("xmp.xml"), std::vector<uint8_t>(xmp.begin(), xmp.end()));
        RunResult parsed = clitest::RunTool(
            "python3", {"-c", "import sys, xml.dom.minidom; xml.dom.minidom.parse(sys.argv[1])", dir.File("xmp.xml")});
        EXPECT_EQ(parsed.exitCode, 0) << "the XMP is not well-formed XML: " << parsed.err;
        EXPECT_EQ(XmlElement(xmp, "pdfaid:part"), "2");
        EXPECT_EQ(XmlElement(xmp, "pdfaid:conformance"), "B");
        // poppler finds the same packet.
        RunResult meta = clitest::RunTool("pdfinfo", {"-meta", pdf});
        EXPECT_NE(meta.out.find(XmlElement(xmp, "rdf:RDF")), std::string::npos) << meta.out;

        // 6: XMP and Info agree.
        EXPECT_EQ(XmlElement(XmlElement(xmp, "dc:title"), "rdf:li"), expected.title);
        EXPECT_EQ(LiteralAfter(info, "/Title"), expected.title) << info;
        RunResult version = RunIrast({"--version"});
        std::string producer = version.out.substr(0, version.out.find('\n'));
        EXPECT_EQ(producer.compare(0, 6, "irast "), 0);
        EXPECT_EQ(XmlElement(xmp, "pdf:Producer"), producer);
        EXPECT_EQ(LiteralAfter(info, "/Producer"), producer);
        EXPECT_EQ(XmlElement(xmp, "xmp:CreateDate"), XMP_DATE);
        EXPECT_EQ(XmlElement(xmp, "xmp:ModifyDate"), XMP_DATE);
        EXPECT_EQ(LiteralAfter(info, "/CreationDate"), INFO_DATE);
        EXPECT_EQ(LiteralAfter(info, "/ModDate"), INFO_DATE);

        // 7: the output intent and its profile.
        EXPECT_NE(catalog.find("/OutputIntents [ << "), std::string::npos) << catalog;
        EXPECT_NE(catalog.find("/S /GTS_PDFA1"), std::string::npos) << catalog;
        EXPECT_TRUE(clitest::PdfHasName(catalog, "/OutputConditionIdentifier")) << catalog;
        int profile = clitest::PdfReference(catalog, "/DestOutputProfile");
        ASSERT_GT(profile, 0) << catalog;
        std::string icc;
        ASSERT_TRUE(clitest::PdfStreamBytes(pdf, profile, &icc, &error)) << error;
        ASSERT_GE(icc.size(), 128u);
        EXPECT_EQ(icc.substr(36, 4), "acsp");
        std::string deviceClass = icc.substr(12, 4), space = icc.substr(16, 4);
        EXPECT_TRUE(deviceClass == "mntr" || deviceClass == "prtr") << deviceClass;
        int components = space == "GRAY" ? 1 : space == "RGB " ? 3 : space == "CMYK" ? 4 : 0;
        EXPECT_GT(components, 0) << space;
        EXPECT_LT(uint8_t(icc[8]), 5);
        EXPECT_NE(objects[size_t(profile)].find("/N " + std::to_string(components) + " "), std::string::npos)
            << objects[size_t(profile)];

        // 8 to 12, object by object.
        size_t pages = 0;
        for (size_t number = 1; number < objects.size(); ++number) {
            const std::string& object = objects[number];
            SCOPED_TRACE("object " + std::to_string(number) + ": " + object.substr(0, 300));
            bool isStream = number == size_t(metadata) || number == size_t(profile) ||
                            clitest::PdfHasName(object, "/Length");
            if (number == size_t(metadata) || number == size_t(profile))
                continue;  // their bytes are not PDF syntax
            for (const char* name : {"/AA", "/OpenAction", "/JavaScript", "/JS", "/Launch", "/AcroForm",
                                     "/EmbeddedFiles", "/NeedsRendering", "/Group", "/SMask", "/BM", "/CA", "/ca",
                                     "/LZWDecode", "/Crypt", "/F", "/FFilter", "/FDecodeParms", "/Alternates", "/OPI",
                                     "/Encrypt"})
                EXPECT_FALSE(clitest::PdfHasName(object, name)) << name;
            if (clitest::PdfHasName(object, "/Filter")) {
                EXPECT_TRUE(object.find("/Filter /CCITTFaxDecode") != std::string::npos ||
                            object.find("/Filter /FlateDecode") != std::string::npos);
            }
            if (isStream && clitest::PdfHasName(object, "/Image")) {
                EXPECT_EQ(object.find("/Interpolate true"), std::string::npos);
                EXPECT_NE(object.find("/BitsPerComponent 1 "), std::string::npos);
                EXPECT_NE(object.find("/ColorSpace /DeviceGray "), std::string::npos);
            }
            if (object.find("/Type /Page ") != std::string::npos) {
                ++pages;
                double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
                size_t box = object.find("/MediaBox [ ");
                ASSERT_NE(box, std::string::npos);
                ASSERT_EQ(std::sscanf(object.c_str() + box + 12, "%lf %lf %lf %lf", &x0, &y0, &x1, &y1), 4);
                EXPECT_GE(x1 - x0, 3);
                EXPECT_LE(x1 - x0, 14400);
                EXPECT_GE(y1 - y0, 3);
                EXPECT_LE(y1 - y0, 14400);
            }
        }
        EXPECT_GT(pages, 0u);

        // 13: the outline.
        int outline = clitest::PdfReference(catalog, "/Outlines");
        if (expected.outline.empty()) {
            EXPECT_EQ(outline, 0) << catalog;
            return;
        }
        ASSERT_GT(outline, 0) << catalog;
        std::vector<int> pageObjects;
        std::string tree = objects[size_t(clitest::PdfReference(catalog, "/Pages"))];
        std::istringstream kids(tree.substr(tree.find("/Kids [ ") + 8));
        for (int number, generation; kids >> number >> generation;) {
            std::string r;
            kids >> r;
            pageObjects.push_back(number);
        }
        ASSERT_EQ(pageObjects.size(), pages);
        int entry = clitest::PdfReference(objects[size_t(outline)], "/First");
        size_t total = 0;
        for (size_t i = 0; i < expected.outline.size(); ++i) {
            SCOPED_TRACE("outline entry " + std::to_string(i + 1));
            ASSERT_GT(entry, 0);
            const std::string& item = objects[size_t(entry)];
            EXPECT_EQ(LiteralAfter(item, "/Title"), expected.outline[i]) << item;
            EXPECT_EQ(clitest::PdfReference(item, "/Parent"), outline);
            EXPECT_EQ(clitest::PdfReference(item, "/Dest ["), pageObjects[expected.firstPages[i]]) << item;
            int child = clitest::PdfReference(item, "/First");
            size_t children = 0;
            for (; child > 0; child = clitest::PdfReference(objects[size_t(child)], "/Next"), ++children) {
                const std::string& page = objects[size_t(child)];
                EXPECT_EQ(LiteralAfter(page, "/Title"), "page " + std::to_string(children + 1));
                EXPECT_EQ(clitest::PdfReference(page, "/Parent"), entry);
                EXPECT_EQ(clitest::PdfReference(page, "/Dest ["), pageObjects[expected.firstPages[i] + children]);
            }
            EXPECT_EQ(children, expected.children[i]);
            if (children > 0) {
                EXPECT_NE(item.find("/Count " + std::to_string(children) + " "), std::string::npos) << item;
            }
            total += 1 + children;
            entry = clitest::PdfReference(item, "/Next");
        }
        EXPECT_EQ(entry, 0) << "more outline entries than inputs";
        EXPECT_NE(objects[size_t(outline)].find("/Count " + std::to_string(total) + " "), std::string::npos);
    }
};

// Renders every page with poppler and compares it with its picture.
::testing::AssertionResult PagesShow(const std::string& pdf, const std::vector<Picture>& pictures)
{
    for (size_t i = 0; i < pictures.size(); ++i) {
        Picture shown;
        std::string error;
        if (!clitest::RenderPdfPage(pdf, int(i + 1), pictures[i].width, pictures[i].height, 4, false, &shown, &error))
            return ::testing::AssertionFailure() << "page " << i + 1 << ": " << error;
        std::string difference = clitest::PictureDifference(pictures[i], shown);
        if (!difference.empty())
            return ::testing::AssertionFailure() << "page " << i + 1 << ": " << difference;
    }
    return ::testing::AssertionSuccess();
}

// A scan, alone and joined with others (one of several pages): every listed
// requirement holds, and poppler's tools read the pages back exactly.
TEST_F(PdfaTest, ScansBecomePdfA2b)
{
    Picture scan = clitest::Noise(400, 300, 21), drawing = clitest::PatternPicture(123, 77);
    Picture first = clitest::PatternPicture(60, 30), second = clitest::Noise(50, 40, 3);
    WriteWholeFile(dir.File("scan.cit"), clitest::Group4File(scan, -100));
    WriteWholeFile(dir.File("drawing.rle"), clitest::RunLengthFile(drawing, {2, false, -200, 4}));
    clitest::WriteBilevelTiffPages(dir.File("two (pages).tif"), {first, second}, 0, 4);
    struct Case {
        std::vector<std::string> inputs;
        std::vector<Picture> pages;
        Expected expected;
    };
    const Case cases[] = {
        {{"scan.cit"}, {scan}, {"scan.cit", {}, {}, {}}},
        {{"two (pages).tif"}, {first, second}, {"two (pages).tif", {"two (pages).tif"}, {0}, {2}}},
        {{"scan.cit", "two (pages).tif", "drawing.rle"},
         {scan, first, second, drawing},
         {"scan.cit, two (pages).tif, drawing.rle",
          {"scan.cit", "two (pages).tif", "drawing.rle"},
          {0, 1, 3},
          {0, 2, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected.title);
        std::vector<std::string> args = {"convert", "-q", "--dpi", "100"};
        if (c.inputs.size() > 1)
            args.insert(args.end(), {"-o", dir.File("out.pdf")});
        for (const std::string& input : c.inputs)
            args.push_back(dir.File(input));
        if (c.inputs.size() == 1)
            args.push_back(dir.File("out.pdf"));
        RunResult r = RunIrast(args, {EPOCH});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        ExpectPdfA2b(dir.File("out.pdf"), c.expected);
        std::vector<clitest::PdfPageSize> sizes;
        std::string error;
        ASSERT_TRUE(clitest::PdfPageSizes(dir.File("out.pdf"), &sizes, &error)) << error;
        ASSERT_EQ(sizes.size(), c.pages.size());
        std::vector<clitest::PdfImage> images;
        ASSERT_TRUE(clitest::PdfImages(dir.File("out.pdf"), &images, &error)) << error;
        ASSERT_EQ(images.size(), c.pages.size());
        for (const clitest::PdfImage& image : images) {
            EXPECT_EQ(image.encoding, "ccitt");
            EXPECT_EQ(image.xPpi, 100);
        }
        EXPECT_TRUE(PagesShow(dir.File("out.pdf"), c.pages));
    }
}

// Names that are not ASCII, or not even UTF-8, still make valid text in both
// the Info dictionary (UTF-16 with a byte order mark) and the XMP.
TEST_F(PdfaTest, TitlesOfAnyNameAreValidText)
{
    WriteWholeFile(dir.File("pl\xC3\xA4n & <x>.pbm"), clitest::RawPbm(clitest::PatternPicture(40, 40)));
    WriteWholeFile(dir.File("bad\xFF.pbm"), clitest::RawPbm(clitest::PatternPicture(40, 40)));
    struct Case {
        const char* input;
        const char* info;  // the title as qpdf prints it
        const char* xmp;
    };
    const Case cases[] = {
        {"pl\xC3\xA4n & <x>.pbm", "<feff0070006c00e4006e002000260020003c0078003e002e00700062006d>",
         "pl\xC3\xA4n &amp; &lt;x&gt;.pbm"},
        {"bad\xFF.pbm", "<feff006200610064fffd002e00700062006d>", "bad\xEF\xBF\xBD.pbm"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.xmp);
        RunResult r = RunIrast({"convert", "--dpi", "100", dir.File(c.input), dir.File("out.pdf")}, {EPOCH});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(clitest::QpdfProblems(dir.File("out.pdf")), "");
        std::string trailer, info, catalog, xmp, error;
        ASSERT_TRUE(clitest::PdfObjectText(dir.File("out.pdf"), "trailer", &trailer, &error)) << error;
        ASSERT_TRUE(clitest::PdfObjectText(dir.File("out.pdf"), std::to_string(clitest::PdfReference(trailer, "/Info")),
                                           &info, &error))
            << error;
        EXPECT_NE(info.find(std::string("/Title ") + c.info), std::string::npos) << info;
        ASSERT_TRUE(clitest::PdfObjectText(dir.File("out.pdf"), std::to_string(clitest::PdfReference(trailer, "/Root")),
                                           &catalog, &error))
            << error;
        ASSERT_TRUE(clitest::PdfStreamBytes(dir.File("out.pdf"), clitest::PdfReference(catalog, "/Metadata"), &xmp,
                                            &error))
            << error;
        EXPECT_EQ(XmlElement(XmlElement(xmp, "dc:title"), "rdf:li"), c.xmp);
        RunResult title = clitest::RunTool("pdfinfo", {dir.File("out.pdf")});
        EXPECT_NE(title.out.find("Title:"), std::string::npos);
    }
}

// SOURCE_DATE_EPOCH dates the document: the same inputs give the same bytes,
// another moment other dates and another /ID; a value that is no moment is
// refused by name.
TEST_F(PdfaTest, SourceDateEpochMakesOutputsReproducible)
{
    WriteWholeFile(dir.File("in.pbm"), clitest::RawPbm(clitest::Noise(64, 64, 5)));
    struct Case {
        std::string epoch;
        std::string xmpDate;  // empty: refused
    };
    const Case cases[] = {
        {"0", "1970-01-01T00:00:00+00:00"},
        {"951782400", "2000-02-29T00:00:00+00:00"},
        {"1700000000", XMP_DATE},
        {"253402300799", "9999-12-31T23:59:59+00:00"},
        {"253402300800", ""},
        {"-5", ""},
        {"12abc", ""},
    };
    std::vector<std::string> identifiers;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.epoch);
        std::vector<std::string> env = {"SOURCE_DATE_EPOCH=" + c.epoch};
        unlink(dir.File("a.pdf").c_str());
        RunResult r = RunIrast({"convert", "--dpi", "100", dir.File("in.pbm"), dir.File("a.pdf")}, env);
        if (c.xmpDate.empty()) {
            EXPECT_EQ(r.exitCode, 1);
            EXPECT_EQ(r.err, "irast: " + dir.File("a.pdf") + ": SOURCE_DATE_EPOCH is '" + c.epoch +
                                 "', not a whole number of seconds since 1970 before the year 10000\n");
            EXPECT_FALSE(FileExists(dir.File("a.pdf")));
            continue;
        }
        ASSERT_EQ(r.exitCode, 0) << r.err;
        r = RunIrast({"convert", "--dpi", "100", dir.File("in.pbm"), dir.File("b.pdf")}, env);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        std::vector<uint8_t> a = ReadWholeFile(dir.File("a.pdf"));
        EXPECT_EQ(a, ReadWholeFile(dir.File("b.pdf")));
        std::string file = Text(a);
        EXPECT_NE(file.find("<xmp:CreateDate>" + c.xmpDate + "</xmp:CreateDate>"), std::string::npos);
        std::string infoDate = "D:" + c.xmpDate.substr(0, 4) + c.xmpDate.substr(5, 2) + c.xmpDate.substr(8, 2) +
                               c.xmpDate.substr(11, 2) + c.xmpDate.substr(14, 2) + c.xmpDate.substr(17, 2) + "+00'00'";
        EXPECT_NE(file.find("/CreationDate (" + infoDate + ") /ModDate (" + infoDate + ")"), std::string::npos);
        std::string trailer, error;
        ASSERT_TRUE(clitest::PdfObjectText(dir.File("a.pdf"), "trailer", &trailer, &error)) << error;
        identifiers.push_back(trailer.substr(trailer.find("/ID"), 72));
    }
    ASSERT_EQ(identifiers.size(), 4u);
    for (size_t i = 0; i < identifiers.size(); ++i)
        for (size_t j = i + 1; j < identifiers.size(); ++j)
            EXPECT_NE(identifiers[i], identifiers[j]);
}

// The output intent's profile comes from a file: a missing or unfit one is
// refused by name before anything is written; another fit one is embedded.
TEST_F(PdfaTest, TheIccProfileIsReadFromAFile)
{
    WriteWholeFile(dir.File("in.pbm"), clitest::RawPbm(clitest::PatternPicture(50, 50)));
    std::vector<uint8_t> grey = ReadWholeFile("/usr/share/color/icc/Gray.icc");
    ASSERT_GE(grey.size(), 128u) << "icc-profiles-free is not installed (scripts/bootstrap installs it)";
    std::vector<uint8_t> cut(grey.begin(), grey.end() - 10);
    std::vector<uint8_t> scanner = grey;
    std::memcpy(scanner.data() + 12, "scnr", 4);
    std::vector<uint8_t> lab = grey;
    std::memcpy(lab.data() + 16, "Lab ", 4);
    WriteWholeFile(dir.File("cut.icc"), cut);
    WriteWholeFile(dir.File("scanner.icc"), scanner);
    WriteWholeFile(dir.File("lab.icc"), lab);
    WriteWholeFile(dir.File("text.icc"), std::vector<uint8_t>(300, 'x'));
    const std::string tail = " (install icc-profiles-free, name another with --icc-profile FILE, or write "
                             "--pdf-profile plain)\n";
    struct Case {
        std::string profile;
        std::string reason;  // empty: written
    };
    const Case cases[] = {
        {dir.File("missing.icc"), "cannot be read: No such file or directory"},
        {dir.File("cut.icc"), "is cut short or has bytes past its end (its header gives " +
                                  std::to_string(grey.size()) + " bytes, the file holds " +
                                  std::to_string(cut.size()) + ")"},
        {dir.File("scanner.icc"),
         "is of the device class 'scnr'; an output intent takes a monitor (mntr) or printer (prtr) profile"},
        {dir.File("lab.icc"), "is of the colour space 'Lab '; an output intent takes GRAY, RGB or CMYK"},
        {dir.File("text.icc"), "is not an ICC profile (no 'acsp' signature in a 128-byte header)"},
        {"/usr/share/color/icc/sRGB.icc", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.profile);
        RunResult r = RunIrast({"convert", "--dpi", "100", "--icc-profile", c.profile, dir.File("in.pbm"),
                                dir.File("out.pdf")},
                               {EPOCH});
        if (!c.reason.empty()) {
            EXPECT_EQ(r.exitCode, 1);
            EXPECT_EQ(r.err, "irast: " + dir.File("out.pdf") + ": cannot write PDF/A: the ICC profile " + c.profile +
                                 " for its output intent " + c.reason + tail);
            EXPECT_FALSE(FileExists(dir.File("out.pdf")));
            // The plain profile needs none.
            r = RunIrast({"convert", "--dpi", "100", "--pdf-profile", "plain", "--icc-profile", c.profile,
                          dir.File("in.pbm"), dir.File("plain.pdf")});
            EXPECT_EQ(r.exitCode, 0) << r.err;
            continue;
        }
        ASSERT_EQ(r.exitCode, 0) << r.err;
        ExpectPdfA2b(dir.File("out.pdf"), {"in.pbm", {}, {}, {}});
        std::string file = Text(ReadWholeFile(dir.File("out.pdf")));
        std::vector<uint8_t> srgb = ReadWholeFile(c.profile);
        EXPECT_NE(file.find(Text(srgb)), std::string::npos);
        EXPECT_NE(file.find("<< /N 3 /Length " + std::to_string(srgb.size()) + " >>"), std::string::npos);
    }
}

// A PDF/A page is at least 3 points a side: a smaller one is refused, with the
// ways out; --pdf-profile plain writes it.
TEST_F(PdfaTest, APageTooSmallForPdfAIsRefused)
{
    WriteWholeFile(dir.File("tiny.pbm"), clitest::RawPbm(clitest::PatternPicture(8, 3)));
    // 8 x 3 points is allowed; 7.68 x 2.88 is not.
    RunResult r = RunIrast({"convert", "--dpi", "72", dir.File("tiny.pbm"), dir.File("tiny.pdf")});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(clitest::QpdfProblems(dir.File("tiny.pdf")), "");
    ASSERT_EQ(unlink(dir.File("tiny.pdf").c_str()), 0);
    r = RunIrast({"convert", "--dpi", "75", dir.File("tiny.pbm"), dir.File("tiny.pdf")});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "irast: " + dir.File("tiny.pdf") +
                         ": its page would be 7.68 x 2.88 points, and a PDF/A page is at least 3 points (1/24 inch) a "
                         "side (--dpi N gives the resolution; --pdf-profile plain writes it as it is)\n");
    EXPECT_FALSE(FileExists(dir.File("tiny.pdf")));
    r = RunIrast({"convert", "--dpi", "75", "--pdf-profile", "plain", dir.File("tiny.pbm"), dir.File("tiny.pdf")});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(clitest::QpdfProblems(dir.File("tiny.pdf")), "");
}

// --pdf-profile plain writes what irast wrote before PDF/A: these bytes, for
// an 8 x 3 picture at 2 dpi.
TEST_F(PdfaTest, ThePlainProfileWritesTheOldBytes)
{
    static const char OLD[] =
    "%PDF-1.4\n"
    "%\342\343\317\323\n"
    "4 0 obj\n"
    "<< /Type /XObject /Subtype /Image /Width 8 /Height 3 /ColorSpace /DeviceGray /BitsPerComponent 1 /Filter /CCITTFaxDecode\n"
    "   /DecodeParms << /K -1 /Columns 8 /Rows 3 /BlackIs1 false >>\n"
    "   /Length 5 0 R >>\n"
    "stream\n"
    "&\251E\223Q@\004\000@\n"
    "endstream\n"
    "endobj\n"
    "5 0 obj\n"
    "9\n"
    "endobj\n"
    "6 0 obj\n"
    "<< /Length 31 >>\n"
    "stream\n"
    "q\n"
    "288 0 0 108 0 0 cm\n"
    "/Im0 Do\n"
    "Q\n"
    "\n"
    "endstream\n"
    "endobj\n"
    "7 0 obj\n"
    "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 288 108]\n"
    "   /Resources << /XObject << /Im0 4 0 R >> >> /Contents 6 0 R >>\n"
    "endobj\n"
    "2 0 obj\n"
    "<< /Type /Pages /Count 1 /Kids [\n"
    "  7 0 R\n"
    "] >>\n"
    "endobj\n"
    "1 0 obj\n"
    "<< /Type /Catalog /Pages 2 0 R >>\n"
    "endobj\n"
    "3 0 obj\n"
    "<< /Producer (irast) >>\n"
    "endobj\n"
    "xref\n"
    "0 8\n"
    "0000000000 65535 f \n"
    "0000000553 00000 n \n"
    "0000000492 00000 n \n"
    "0000000602 00000 n \n"
    "0000000015 00000 n \n"
    "0000000261 00000 n \n"
    "0000000278 00000 n \n"
    "0000000359 00000 n \n"
    "trailer\n"
    "<< /Size 8 /Root 1 0 R /Info 3 0 R >>\n"
    "startxref\n"
    "641\n"
    "%%EOF\n";
    WriteWholeFile(dir.File("small.pbm"),
                   clitest::RawPbm(clitest::PictureFromRows({"#......#", "........", "########"})));
    for (const char* spelling : {"--pdf-profile=plain", "--pdf-profile"}) {
        SCOPED_TRACE(spelling);
        std::vector<std::string> args = {"convert", "--dpi", "2", spelling};
        if (std::string(spelling) == "--pdf-profile")
            args.push_back("plain");
        args.insert(args.end(), {dir.File("small.pbm"), dir.File("plain.pdf")});
        RunResult r = RunIrast(args, {"SOURCE_DATE_EPOCH="});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(Text(ReadWholeFile(dir.File("plain.pdf"))), std::string(OLD, sizeof OLD - 1));
    }
    RunResult r = RunIrast({"convert", "--pdf-profile", "pdfa", dir.File("small.pbm"), dir.File("x.pdf")});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.err, "irast: --pdf-profile takes pdfa-2b or plain, not 'pdfa'\n");
}

}  // namespace
