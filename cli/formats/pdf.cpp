#include "cli/formats/pdf.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cinttypes>
#include <cstdio>
#include <utility>
#include <vector>

#include "cli/formats/group4_pages.h"
#include "cli/formats/intergraph.h"
#include "cli/pipeline/status.h"
#include "cli/program/messages.h"

namespace {
// Objects every document has; pages take the numbers after them.
constexpr uint32_t CATALOG_OBJECT = 1;
constexpr uint32_t PAGE_TREE_OBJECT = 2;
constexpr uint32_t INFO_OBJECT = 3;
constexpr uint32_t FIRST_PAGE_OBJECT = 4;
// A cross-reference entry holds a byte offset in ten digits.
constexpr uint64_t LARGEST_OFFSET = 9999999999u;

// The binary comment tells transfer programs that the file is not text.
constexpr char FILE_HEADER[] = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";

Status WriteFailure()
{
    return Fail(ResultText(CODE_FILE_WRITE, Operation::Save, false), CODE_FILE_WRITE);
}

// A length in points with at most four decimals, as PDF numbers are written:
// 595.2, not 5.952e+02.
std::string PointsText(double points)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.4f", points);
    std::string number = text;
    while (number.back() == '0')
        number.pop_back();
    if (number.back() == '.')
        number.pop_back();
    return number;
}

std::string Reference(uint32_t object)
{
    return std::to_string(object) + " 0 R";
}

// PDF/A's implementation limits: a page is 3 to 14400 units a side, an
// integer (a stream's /Length) at most 2^31 - 1, a string at most 32767
// bytes (a title is cut well short of that).
constexpr double PDFA_SMALLEST_SIDE = 3;
constexpr uint64_t PDFA_LARGEST_INTEGER = 2147483647u;
constexpr size_t LONGEST_TITLE = 1000;

Status CheckArchivalPageSize(const PictureInfo& picture)
{
    double width = PointsForPixels(picture.width, picture.dpiX);
    double height = PointsForPixels(picture.height, picture.dpiY);
    if (width >= PDFA_SMALLEST_SIDE && height >= PDFA_SMALLEST_SIDE)
        return Ok();
    char size[96];
    std::snprintf(size, sizeof size, "%.6g x %.6g points", width, height);
    return Fail(std::string("its page would be ") + size +
                    ", and a PDF/A page is at least 3 points (1/24 inch) a side (--dpi N gives the resolution; "
                    "--pdf-profile plain writes it as it is)",
                CODE_FILE_CREATE);
}

// The last component of a path: what a title calls an input.
std::string LastComponent(const std::string& path)
{
    size_t slash = path.find_last_not_of('/');
    if (slash == std::string::npos)
        return path;
    size_t start = path.rfind('/', slash);
    return path.substr(start == std::string::npos ? 0 : start + 1, slash - (start == std::string::npos ? 0 : start + 1) + 1);
}

std::string HexText(const uint8_t* bytes, size_t size)
{
    static constexpr char DIGITS[] = "0123456789ABCDEF";
    std::string hex;
    for (size_t i = 0; i < size; ++i) {
        hex += DIGITS[bytes[i] >> 4];
        hex += DIGITS[bytes[i] & 15];
    }
    return hex;
}
}  // namespace

double PointsForPixels(uint32_t pixels, uint32_t dpi)
{
    return double(pixels) * 72.0 / double(dpi == 0 ? PDF_ASSUMED_DPI : dpi);
}

Status CheckPageSize(const PictureInfo& picture)
{
    double width = PointsForPixels(picture.width, picture.dpiX);
    double height = PointsForPixels(picture.height, picture.dpiY);
    bool zero = PointsText(width) == "0" || PointsText(height) == "0";
    if (!zero && width <= PDF_LARGEST_SIDE && height <= PDF_LARGEST_SIDE)
        return Ok();
    char size[160];
    std::snprintf(size, sizeof size, "%.6g x %.6g points at %u x %u dpi", width, height,
                  picture.dpiX ? picture.dpiX : PDF_ASSUMED_DPI, picture.dpiY ? picture.dpiY : PDF_ASSUMED_DPI);
    return Fail(std::string("its page would be ") + size +
                    ", and a PDF page is more than 0 and at most 14400 points (200 inches) a side; "
                    "--dpi N sets the resolution",
                CODE_FILE_CREATE);
}

namespace {
// The zlib level of a page of samples: as fast as keeps the page near the
// size of the default level on scans (the same as PNG output takes).
constexpr int PDF_DEFLATE_LEVEL = 3;
// Bytes of deflated data handed to the file at a time.
constexpr size_t PDF_DEFLATE_CHUNK = size_t(64) << 10;

bool AllGrey(const std::vector<PaletteColour>& palette)
{
    return std::all_of(palette.begin(), palette.end(),
                       [](const PaletteColour& c) { return c.red == c.green && c.green == c.blue; });
}

// Whether a page of this kind is drawn in RGB (and so needs, in PDF/A, an
// output intent of RGB).
bool NeedsRgb(const PixelFormat& f)
{
    return f.samples == 3 || (f.Indexed() && !AllGrey(f.palette));
}
}  // namespace

// The rows of one page, to the Group 4 coder (bi-level) or to zlib
// (samples); the coded bytes go straight into the image's stream.
class PdfPageSink : public RowSink {
public:
    explicit PdfPageSink(PdfWriter* writer) : writer_(writer) {}
    ~PdfPageSink() override
    {
        if (deflating_)
            deflateEnd(&zlib_);
    }

    Status Start(const PictureInfo& picture)
    {
        if (!picture.format.Bilevel()) {
            rowBytes_ = RowBytes(picture);
            if (deflateInit(&zlib_, PDF_DEFLATE_LEVEL) != Z_OK)
                return Fail("out of memory for the page's Flate coder", CODE_NO_MEMORY);
            deflating_ = true;
            chunk_.resize(PDF_DEFLATE_CHUNK);
            imageBegun_ = true;
            writer_->BeginFlateImage();
            return writer_->Outcome();
        }
        return OpenGroup4Encoder(
            picture, Group4BitOrder::MostSignificantFirst,
            [this](const uint8_t* bytes, size_t size) { return PutImage(bytes, size, false); }, &encoder_);
    }

    Status WriteRow(uint8_t* row) override
    {
        if (deflating_)
            return Deflate(row, rowBytes_, Z_NO_FLUSH);
        return encoder_->WriteRow(row);
    }

    // The coded bytes go into the stream as they come; once any has gone,
    // the page is that data and the coder, which has written nothing, goes.
    Status TakeCodedPage(const Group4Pass& pass, Group4Black black)
    {
        codedBlackIs1_ = black == Group4Black::Zero;
        codec::ByteSink sink{this, [](void* context, const uint8_t* bytes, size_t size) {
                                 auto* page = static_cast<PdfPageSink*>(context);
                                 return page->PutImage(bytes, size, page->codedBlackIs1_);
                             }};
        Status status = pass(sink);
        if (imageBytes_ > 0 || status.ok)
            encoder_.reset();
        return status;
    }

    Status Finish() override
    {
        if (deflating_) {
            Status status = Deflate(nullptr, 0, Z_FINISH);
            if (!status.ok)
                return status;
        }
        if (encoder_) {
            Status status = encoder_->Finish();
            encoder_.reset();
            if (!status.ok)
                return status;
        }
        if (!imageBegun_)
            writer_->BeginImage(false);
        return writer_->EndPage(imageBytes_);
    }

private:
    // `size` bytes through zlib, its output into the stream as it fills a
    // chunk; Z_FINISH ends the stream.
    Status Deflate(const uint8_t* bytes, size_t size, int flush)
    {
        zlib_.next_in = const_cast<Bytef*>(bytes);
        zlib_.avail_in = uInt(size);
        int result = Z_OK;
        do {
            zlib_.next_out = chunk_.data();
            zlib_.avail_out = uInt(chunk_.size());
            result = deflate(&zlib_, flush);
            if (result == Z_STREAM_ERROR)
                return Fail("the page's Flate coder failed", CODE_FILE_WRITE);
            const size_t made = chunk_.size() - zlib_.avail_out;
            imageBytes_ += made;
            if (made > 0 && !writer_->Put(chunk_.data(), made))
                return writer_->Outcome();
        } while (zlib_.avail_out == 0 || (flush == Z_FINISH && result != Z_STREAM_END));
        return Ok();
    }

    // The image's dictionary before its first bytes.
    bool PutImage(const uint8_t* bytes, size_t size, bool blackIs1)
    {
        if (!imageBegun_) {
            imageBegun_ = true;
            writer_->BeginImage(blackIs1);
        }
        imageBytes_ += size;
        return writer_->Put(bytes, size);
    }

    PdfWriter* writer_;
    std::unique_ptr<RowSink> encoder_;
    uint64_t imageBytes_ = 0;
    bool imageBegun_ = false;
    bool codedBlackIs1_ = false;
    // Pages of samples.
    bool deflating_ = false;
    z_stream zlib_{};
    size_t rowBytes_ = 0;
    std::vector<uint8_t> chunk_;
};

PdfWriter::PdfWriter(int fd, const PdfSettings& settings)
    : out_(fd), settings_(settings), objectOffsets_(FIRST_PAGE_OBJECT, 0)
{
}

Status PdfWriter::Open()
{
    if (Archival()) {
        Status status = DocumentDates(&dates_);
        if (!status.ok)
            return status;
        status = ReadIccProfile(settings_.iccProfile.empty() ? DEFAULT_ICC_PROFILE : settings_.iccProfile, &icc_);
        if (!status.ok)
            return status;
        digesting_ = true;
    }
    Put(FILE_HEADER);
    return Outcome();
}

void PdfWriter::BeginSource(const std::string& name)
{
    Source source;
    source.name = TextOf(LastComponent(name));
    source.firstPage = pages_.size();
    sources_.push_back(source);
}

uint32_t PdfWriter::NewObject()
{
    objectOffsets_.push_back(0);
    return uint32_t(objectOffsets_.size() - 1);
}

void PdfWriter::StartObject(uint32_t number)
{
    objectOffsets_[number] = offset_;
    Put(std::to_string(number) + " 0 obj\n");
}

bool PdfWriter::Put(const std::string& text)
{
    return Put(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

bool PdfWriter::Put(const uint8_t* bytes, size_t size)
{
    if (failed_ || !out_.Write(bytes, size)) {
        failed_ = true;
        return false;
    }
    if (digesting_)
        digest_.Update(bytes, size);
    offset_ += size;
    return true;
}

Status PdfWriter::Outcome() const
{
    return failed_ ? WriteFailure() : Ok();
}

Status PdfWriter::BeginPage(const PictureInfo& picture, std::unique_ptr<RowSink>* sink)
{
    if (picture.width == 0 || picture.height == 0)
        return Fail("PDF cannot hold an empty picture (" + std::to_string(picture.width) + " x " +
                        std::to_string(picture.height) + " pixels)",
                    CODE_FILE_CREATE);
    if (Archival()) {
        Status size = CheckArchivalPageSize(picture);
        if (!size.ok)
            return size;
    }
    if (!picture.format.Bilevel() && (picture.format.bits != 8 || picture.format.type != SampleType::Unsigned ||
                                      picture.format.palette.size() > 256))
        return Fail("PDF output takes bi-level, 8-bit grey, RGB or palette pictures, not " +
                        FormatName(picture.format),
                    CODE_BITS_PER_PIXEL);
    // PDF/A draws colour in a device-independent space: DeviceRGB would need
    // an output intent of RGB. The profile goes in once, before the page.
    if (Archival() && NeedsRgb(picture.format) && rgbIccObject_ == 0) {
        IccProfile rgb;
        Status status = ReadIccProfile(PDF_RGB_PROFILE, &rgb);
        if (!status.ok)
            return status;
        if (rgb.components != 3)
            return Fail(std::string(PDF_RGB_PROFILE) + " is not an RGB profile", CODE_FILE_CREATE);
        rgbIccObject_ = NewObject();
        StartObject(rgbIccObject_);
        Put("<< /N 3 /Length " + std::to_string(rgb.bytes.size()) + " >>\nstream\n");
        Put(rgb.bytes.data(), rgb.bytes.size());
        Put("\nendstream\nendobj\n");
    }
    page_ = picture;
    pageImage_ = NewObject();
    pageLength_ = NewObject();
    pageOpen_ = true;
    // The image's dictionary goes out with the first of its data, once it is
    // known which coded value is black.
    auto page = std::make_unique<PdfPageSink>(this);
    Status status = page->Start(picture);
    if (!status.ok)
        return status;
    *sink = std::move(page);
    return Outcome();
}

void PdfWriter::BeginImage(bool blackIs1)
{
    // DeviceGray at one bit reads 0 as black, which is what the decoder gives
    // black runs when BlackIs1 is false: a black pixel of the rows is black
    // on the page. With BlackIs1 true it gives 0 for the white runs, which
    // then show black (data whose stored 0 is black).
    std::string width = std::to_string(page_.width), height = std::to_string(page_.height);
    StartObject(pageImage_);
    Put("<< /Type /XObject /Subtype /Image /Width " + width + " /Height " + height +
        " /ColorSpace /DeviceGray /BitsPerComponent 1 /Filter /CCITTFaxDecode\n"
        "   /DecodeParms << /K -1 /Columns " + width + " /Rows " + height + " /BlackIs1 " +
        (blackIs1 ? "true" : "false") + " >>\n   /Length " + Reference(pageLength_) + " >>\nstream\n");
}

void PdfWriter::BeginFlateImage()
{
    const PixelFormat& f = page_.format;
    const std::string rgb = rgbIccObject_ && Archival() ? "[/ICCBased " + Reference(rgbIccObject_) + "]" : "/DeviceRGB";
    std::string space = f.samples == 3 ? rgb : "/DeviceGray";
    if (f.Indexed()) {
        // The table as a hex string: a colour (or a grey) per entry.
        const bool grey = AllGrey(f.palette);
        std::vector<uint8_t> table;
        for (const PaletteColour& c : f.palette) {
            table.push_back(c.red);
            if (!grey) {
                table.push_back(c.green);
                table.push_back(c.blue);
            }
        }
        space = std::string("[/Indexed ") + (grey ? "/DeviceGray " : rgb + " ") +
                std::to_string(f.palette.size() - 1) + " <" + HexText(table.data(), table.size()) + ">]";
    }
    StartObject(pageImage_);
    Put("<< /Type /XObject /Subtype /Image /Width " + std::to_string(page_.width) + " /Height " +
        std::to_string(page_.height) + " /ColorSpace " + space + " /BitsPerComponent 8 /Filter /FlateDecode\n" +
        "   /Length " + Reference(pageLength_) + " >>\nstream\n");
}

Status PdfWriter::EndPage(uint64_t imageBytes)
{
    pageOpen_ = false;
    if (Archival() && imageBytes > PDFA_LARGEST_INTEGER)
        return Fail("a page's image data is " + std::to_string(imageBytes) +
                        " bytes, more than a PDF/A stream's length can give (2 GiB); --pdf-profile plain writes it",
                    CODE_FILE_CREATE);
    Put("\nendstream\nendobj\n");
    StartObject(pageLength_);
    Put(std::to_string(imageBytes) + "\nendobj\n");

    // The image fills the page: the unit square scaled to the page's size.
    std::string width = PointsText(PointsForPixels(page_.width, page_.dpiX));
    std::string height = PointsText(PointsForPixels(page_.height, page_.dpiY));
    std::string content = "q\n" + width + " 0 0 " + height + " 0 0 cm\n/Im0 Do\nQ\n";
    uint32_t contentObject = NewObject();
    StartObject(contentObject);
    Put("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream\nendobj\n");

    uint32_t pageObject = NewObject();
    StartObject(pageObject);
    Put("<< /Type /Page /Parent " + Reference(PAGE_TREE_OBJECT) + " /MediaBox [0 0 " + width + " " + height +
        "]\n   /Resources << /XObject << /Im0 " + Reference(pageImage_) + " >> >> /Contents " +
        Reference(contentObject) + " >>\nendobj\n");
    pages_.push_back(pageObject);
    return Outcome();
}

std::u32string PdfWriter::Title() const
{
    // One input's name, or the names of all joined, in order.
    std::u32string title;
    for (const Source& source : sources_) {
        if (!title.empty())
            title += U", ";
        title += source.name;
    }
    if (title.size() > LONGEST_TITLE)
        title = title.substr(0, LONGEST_TITLE - 1) + U"\u2026";
    return title;
}

void PdfWriter::WriteArchivalObjects(uint32_t* metadata, uint32_t* profile, uint32_t* outline)
{
    *profile = NewObject();
    StartObject(*profile);
    Put("<< /N " + std::to_string(icc_.components) + " /Length " + std::to_string(icc_.bytes.size()) +
        " >>\nstream\n");
    Put(icc_.bytes.data(), icc_.bytes.size());
    Put("\nendstream\nendobj\n");

    // Unfiltered, so that a reader that knows no PDF still finds it.
    std::string xmp = XmpPacket(Title(), dates_, PdfProducer());
    *metadata = NewObject();
    StartObject(*metadata);
    Put("<< /Type /Metadata /Subtype /XML /Length " + std::to_string(xmp.size()) + " >>\nstream\n" + xmp +
        "\nendstream\nendobj\n");

    // An outline for a document of several pages: an entry for each input
    // at its first page, and below it one for each of its pages where it
    // gave several. Every entry is open, so counts are of all below.
    *outline = 0;
    if (pages_.size() < 2 || sources_.empty())
        return;
    struct Entry {
        uint32_t object = 0;
        std::vector<uint32_t> children;  // page entries
    };
    std::vector<Entry> entries(sources_.size());
    *outline = NewObject();
    size_t total = 0;
    for (size_t i = 0; i < sources_.size(); ++i) {
        size_t end = i + 1 < sources_.size() ? sources_[i + 1].firstPage : pages_.size();
        size_t pages = end - sources_[i].firstPage;
        entries[i].object = NewObject();
        for (size_t page = 0; pages > 1 && page < pages; ++page)
            entries[i].children.push_back(NewObject());
        total += 1 + entries[i].children.size();
    }
    auto destination = [this](size_t page) { return " /Dest [" + Reference(pages_[page]) + " /Fit]"; };
    auto siblings = [](const std::vector<uint32_t>& objects, size_t i) {
        std::string links;
        if (i > 0)
            links += " /Prev " + Reference(objects[i - 1]);
        if (i + 1 < objects.size())
            links += " /Next " + Reference(objects[i + 1]);
        return links;
    };
    std::vector<uint32_t> tops;
    for (const Entry& entry : entries)
        tops.push_back(entry.object);
    StartObject(*outline);
    Put("<< /Type /Outlines /First " + Reference(tops.front()) + " /Last " + Reference(tops.back()) + " /Count " +
        std::to_string(total) + " >>\nendobj\n");
    for (size_t i = 0; i < entries.size(); ++i) {
        const Entry& entry = entries[i];
        StartObject(entry.object);
        std::string children;
        if (!entry.children.empty())
            children = " /First " + Reference(entry.children.front()) + " /Last " + Reference(entry.children.back()) +
                       " /Count " + std::to_string(entry.children.size());
        Put("<< /Title " + PdfTextString(sources_[i].name) + " /Parent " + Reference(*outline) + siblings(tops, i) +
            children + destination(sources_[i].firstPage) + " >>\nendobj\n");
        for (size_t page = 0; page < entry.children.size(); ++page) {
            StartObject(entry.children[page]);
            Put("<< /Title (page " + std::to_string(page + 1) + ") /Parent " + Reference(entry.object) +
                siblings(entry.children, page) + destination(sources_[i].firstPage + page) + " >>\nendobj\n");
        }
    }
}

Status PdfWriter::Finish()
{
    if (pageOpen_)
        return WriteFailure();
    StartObject(PAGE_TREE_OBJECT);
    Put("<< /Type /Pages /Count " + std::to_string(pages_.size()) + " /Kids [");
    for (size_t i = 0; i < pages_.size(); ++i)
        Put((i % 8 == 0 ? "\n  " : " ") + Reference(pages_[i]));
    Put("\n] >>\nendobj\n");
    if (!Archival()) {
        StartObject(CATALOG_OBJECT);
        Put("<< /Type /Catalog /Pages " + Reference(PAGE_TREE_OBJECT) + " >>\nendobj\n");
        StartObject(INFO_OBJECT);
        Put("<< /Producer (irast) >>\nendobj\n");
    } else {
        uint32_t metadata = 0, profile = 0, outline = 0;
        WriteArchivalObjects(&metadata, &profile, &outline);
        // DeviceGray pages need no more than an output intent (any profile);
        // GTS_PDFA1 is the one subtype PDF/A names.
        StartObject(CATALOG_OBJECT);
        Put("<< /Type /Catalog /Pages " + Reference(PAGE_TREE_OBJECT) + " /Metadata " + Reference(metadata) +
            "\n   /OutputIntents [<< /Type /OutputIntent /S /GTS_PDFA1 /OutputConditionIdentifier (Custom) /Info " +
            PdfTextString(TextOf(LastComponent(settings_.iccProfile.empty() ? DEFAULT_ICC_PROFILE
                                                                            : settings_.iccProfile))) +
            " /DestOutputProfile " + Reference(profile) + " >>]" +
            (outline ? "\n   /Outlines " + Reference(outline) + " /PageMode /UseOutlines" : std::string()) +
            " >>\nendobj\n");
        // The same title, producer and moment as the XMP says.
        std::u32string title = Title();
        StartObject(INFO_OBJECT);
        Put("<< " + (title.empty() ? std::string() : "/Title " + PdfTextString(title) + " ") + "/Producer " +
            PdfTextString(TextOf(PdfProducer())) + "\n   /CreationDate (" + dates_.info + ") /ModDate (" +
            dates_.info + ") >>\nendobj\n");
    }

    uint64_t xref = offset_;
    if (xref > LARGEST_OFFSET)
        return Fail("the PDF would be larger than its cross-reference table can address (10 GB)",
                    CODE_FILE_WRITE);
    Put("xref\n0 " + std::to_string(objectOffsets_.size()) + "\n0000000000 65535 f \n");
    char entry[24];
    for (size_t number = 1; number < objectOffsets_.size(); ++number) {
        // Each entry is exactly 20 bytes, its end of line two of them.
        std::snprintf(entry, sizeof entry, "%010" PRIu64 " 00000 n \n", objectOffsets_[number]);
        Put(entry);
    }
    std::string identifier;
    if (Archival()) {
        // Both halves alike: a document that has not been updated since.
        digesting_ = false;
        std::array<uint8_t, 16> digest = digest_.Finish();
        std::string half = "<" + HexText(digest.data(), digest.size()) + ">";
        identifier = " /ID [" + half + " " + half + "]";
    }
    Put("trailer\n<< /Size " + std::to_string(objectOffsets_.size()) + " /Root " + Reference(CATALOG_OBJECT) +
        " /Info " + Reference(INFO_OBJECT) + identifier + " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n");
    if (!failed_ && !out_.Flush())
        failed_ = true;
    return Outcome();
}

namespace {
// A document of one page, or of as many as NextPage begins: the last page's
// end ends the document.
class PdfDocumentSink : public RowSink, public Group4PageSink {
public:
    PdfDocumentSink(int fd, const PdfSettings& settings) : writer_(fd, settings) {}

    Status Start(const PictureInfo& picture)
    {
        Status status = writer_.Open();
        return status.ok ? writer_.BeginPage(picture, &page_) : status;
    }
    void BeginSource(const std::string& name) override { writer_.BeginSource(name); }
    Status WriteRow(uint8_t* row) override { return page_->WriteRow(row); }
    Status TakeCodedPage(const Group4Pass& pass, Group4Black black) override
    {
        if (!page_)
            return WriteFailure();
        // BeginPage makes every page a PdfPageSink.
        return static_cast<PdfPageSink*>(page_.get())->TakeCodedPage(pass, black);
    }
    bool TakesPages() const override { return true; }
    Status NextPage(const PictureInfo& picture) override
    {
        if (!page_)
            return WriteFailure();  // a page that could not be begun
        Status status = page_->Finish();
        page_.reset();
        return status.ok ? writer_.BeginPage(picture, &page_) : status;
    }
    Status Finish() override
    {
        if (!page_)
            return WriteFailure();
        Status status = page_->Finish();
        page_.reset();
        return status.ok ? writer_.Finish() : status;
    }

private:
    PdfWriter writer_;
    std::unique_ptr<RowSink> page_;
};
}  // namespace

Status OpenPdfSink(int fd, const PictureInfo& picture, const PdfSettings& settings, std::unique_ptr<RowSink>* sink)
{
    auto pdf = std::make_unique<PdfDocumentSink>(fd, settings);
    Status status = pdf->Start(picture);
    if (status.ok)
        *sink = std::move(pdf);
    return status;
}
