// PDF documents of bi-level pictures: one page per picture at its physical
// size, its image stored losslessly as CCITT Group 4 (the CCITTFaxDecode
// filter, K -1), so that a page costs about as much as its Group 4 data.
// Everything is written front to back, the cross-reference table last, so a
// document of any number of pages streams: rows go from the input to libtiff's
// Group 4 coder to the file.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "cli/pipeline/rows.h"
#include "cli/pipeline/status.h"
#include "cli/system/file_io.h"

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
    explicit PdfWriter(int fd);
    PdfWriter(const PdfWriter&) = delete;
    PdfWriter& operator=(const PdfWriter&) = delete;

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
    Status EndPage(uint64_t imageBytes);
    Status Outcome() const;

    FileWriter out_;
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
Status OpenPdfSink(int fd, const PictureInfo& picture, std::unique_ptr<RowSink>* sink);
