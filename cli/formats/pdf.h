// PDF documents: one page per picture at its physical size, its image stored
// losslessly: bi-level pictures as CCITT Group 4 (the CCITTFaxDecode filter,
// K -1), so that a page costs about as much as its Group 4 data; 8-bit grey,
// RGB and palette pictures (an Indexed colour space of up to 256 colours,
// over DeviceGray where every colour is grey) as Flate data, deflated as the
// rows come. In PDF/A colour is drawn in an ICCBased sRGB space (from
// PDF_RGB_PROFILE), which needs no output intent of RGB.
// Everything is written front to back, the cross-reference table last, so a
// document of any number of pages streams: rows go from the input to the Group
// 4 coder to the file, or a page's data already coded goes in as it is
// (Group4PageSink).
//
// By default a document is PDF/A-2b, for archives: XMP metadata (the PDF/A
// identification, the title, dates and producer) agreeing with the Info
// dictionary, an output intent with an ICC profile read from a system file, a
// document /ID, and for several inputs an outline of them. The plain profile
// writes none of that.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "cli/formats/md5.h"
#include "cli/formats/pdf_archive.h"
#include "cli/pipeline/rows.h"
#include "cli/pipeline/status.h"
#include "cli/system/file_io.h"

// The profile of colour pages in PDF/A (package icc-profiles-free).
constexpr char PDF_RGB_PROFILE[] = "/usr/share/color/icc/sRGB.icc";

// The resolution a page assumes for a picture that gives none.
constexpr uint32_t PDF_ASSUMED_DPI = ASSUMED_DPI;

// The length in points (1/72 inch) of `pixels` at `dpi`, PDF_ASSUMED_DPI when 0.
double PointsForPixels(uint32_t pixels, uint32_t dpi);

// The largest side of a page in PDF's default user units (points).
constexpr double PDF_LARGEST_SIDE = 14400;

// Ok when the picture's page, the picture at its resolution across and down,
// is no more than PDF_LARGEST_SIDE points a side and no side is written as 0;
// else the failure gives the page's size and the way out (--dpi N).
Status CheckPageSize(const PictureInfo& picture);

class PdfWriter {
public:
    // Writes into `fd`, the empty output file, which stays the caller's.
    PdfWriter(int fd, const PdfSettings& settings);
    PdfWriter(const PdfWriter&) = delete;
    PdfWriter& operator=(const PdfWriter&) = delete;

    // Before the first page: for PDF/A, the dates and the ICC profile (a
    // failure names what is missing, before anything is written); then the
    // file's header.
    Status Open();

    // The pages that follow come from the input shown as `name`: the title
    // and the outline name it.
    void BeginSource(const std::string& name);

    // Starts the next page: the rows given to `*sink` are its picture, and the
    // sink's Finish ends the page. One page at a time; the writer must outlive
    // the sink. An empty picture cannot be a page.
    Status BeginPage(const PictureInfo& picture, std::unique_ptr<RowSink>* sink);

    // After the last page: the page tree, the catalogue, the cross-reference
    // table and the trailer.
    Status Finish();

private:
    friend class PdfPageSink;

    uint32_t NewObject();
    void StartObject(uint32_t number);
    bool Put(const std::string& text);
    bool Put(const uint8_t* bytes, size_t size);
    // The page's image object up to its stream's data, BlackIs1 as given.
    void BeginImage(bool blackIs1);
    // The same for a page of samples (grey, RGB, palette), Flate data.
    void BeginFlateImage();
    Status EndPage(uint64_t imageBytes);
    Status Outcome() const;
    bool Archival() const { return settings_.profile == PdfProfile::PdfA2b; }
    void WriteArchivalObjects(uint32_t* metadata, uint32_t* profile, uint32_t* outline);
    std::u32string Title() const;

    // An input and the pages it gave, in order.
    struct Source {
        std::u32string name;
        size_t firstPage = 0;
    };

    FileWriter out_;
    PdfSettings settings_;
    PdfDates dates_;               // PDF/A: when the document is made
    IccProfile icc_;               // PDF/A: the output intent's profile
    uint32_t rgbIccObject_ = 0;    // PDF/A: the sRGB profile of colour pages, once written
    Md5 digest_;                   // PDF/A: of every byte written, for the /ID
    bool digesting_ = false;
    std::vector<Source> sources_;
    uint64_t offset_ = 0;          // bytes written so far
    std::vector<uint64_t> objectOffsets_;  // by object number; [0] is the free list head
    std::vector<uint32_t> pages_;  // page object numbers in order
    PictureInfo page_;             // the page being written
    uint32_t pageImage_ = 0, pageLength_ = 0;
    bool pageOpen_ = false;
    bool failed_ = false;
};

// A PDF into `fd`, the empty output file, which stays the caller's: a page of
// `picture`, and one more for every NextPage.
Status OpenPdfSink(int fd, const PictureInfo& picture, const PdfSettings& settings, std::unique_ptr<RowSink>* sink);
