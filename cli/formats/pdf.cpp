#include "cli/formats/pdf.h"

#include <cinttypes>
#include <cstdio>
#include <utility>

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

// The rows of one page, to the Group 4 coder; the coded bytes go straight
// into the image's stream.
class PdfPageSink : public RowSink {
public:
    explicit PdfPageSink(PdfWriter* writer) : writer_(writer) {}

    Status Start(const PictureInfo& picture)
    {
        return OpenGroup4Encoder(
            picture, Group4BitOrder::MostSignificantFirst,
            [this](const uint8_t* bytes, size_t size) {
                imageBytes_ += size;
                return writer_->Put(bytes, size);
            },
            &encoder_);
    }

    Status WriteRow(uint8_t* row) override { return encoder_->WriteRow(row); }

    Status Finish() override
    {
        Status status = encoder_->Finish();
        encoder_.reset();
        if (!status.ok)
            return status;
        return writer_->EndPage(imageBytes_);
    }

private:
    PdfWriter* writer_;
    std::unique_ptr<RowSink> encoder_;
    uint64_t imageBytes_ = 0;
};

PdfWriter::PdfWriter(int fd) : out_(fd), objectOffsets_(FIRST_PAGE_OBJECT, 0)
{
    Put(FILE_HEADER);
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
    page_ = picture;
    pageImage_ = NewObject();
    pageLength_ = NewObject();
    pageOpen_ = true;
    // DeviceGray at one bit reads 0 as black, which is what the decoder gives
    // black runs when BlackIs1 is false: a black pixel of the rows is black
    // on the page.
    std::string width = std::to_string(picture.width), height = std::to_string(picture.height);
    StartObject(pageImage_);
    Put("<< /Type /XObject /Subtype /Image /Width " + width + " /Height " + height +
        " /ColorSpace /DeviceGray /BitsPerComponent 1 /Filter /CCITTFaxDecode\n"
        "   /DecodeParms << /K -1 /Columns " + width + " /Rows " + height + " /BlackIs1 false >>\n"
        "   /Length " + Reference(pageLength_) + " >>\nstream\n");
    auto page = std::make_unique<PdfPageSink>(this);
    Status status = page->Start(picture);
    if (!status.ok)
        return status;
    *sink = std::move(page);
    return Outcome();
}

Status PdfWriter::EndPage(uint64_t imageBytes)
{
    pageOpen_ = false;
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

Status PdfWriter::Finish()
{
    if (pageOpen_)
        return WriteFailure();
    StartObject(PAGE_TREE_OBJECT);
    Put("<< /Type /Pages /Count " + std::to_string(pages_.size()) + " /Kids [");
    for (size_t i = 0; i < pages_.size(); ++i)
        Put((i % 8 == 0 ? "\n  " : " ") + Reference(pages_[i]));
    Put("\n] >>\nendobj\n");
    StartObject(CATALOG_OBJECT);
    Put("<< /Type /Catalog /Pages " + Reference(PAGE_TREE_OBJECT) + " >>\nendobj\n");
    StartObject(INFO_OBJECT);
    Put("<< /Producer (irast) >>\nendobj\n");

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
    Put("trailer\n<< /Size " + std::to_string(objectOffsets_.size()) + " /Root " + Reference(CATALOG_OBJECT) +
        " /Info " + Reference(INFO_OBJECT) + " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n");
    if (!failed_ && !out_.Flush())
        failed_ = true;
    return Outcome();
}

namespace {
// A document of one page, or of as many as NextPage begins: the last page's
// end ends the document.
class PdfDocumentSink : public RowSink {
public:
    explicit PdfDocumentSink(int fd) : writer_(fd) {}

    Status Start(const PictureInfo& picture) { return writer_.BeginPage(picture, &page_); }
    Status WriteRow(uint8_t* row) override { return page_->WriteRow(row); }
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

Status OpenPdfSink(int fd, const PictureInfo& picture, std::unique_ptr<RowSink>* sink)
{
    auto pdf = std::make_unique<PdfDocumentSink>(fd);
    Status status = pdf->Start(picture);
    if (status.ok)
        *sink = std::move(pdf);
    return status;
}
