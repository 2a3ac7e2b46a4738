// Poppler's PDF tools (pdfinfo, pdfimages, pdftoppm) and qpdf as the tests'
// readers of the PDFs irast writes, and a check of a PDF's cross-reference
// table that does not lean on a reader's repairs.
#pragma once

#include <string>
#include <vector>

#include "tests/support/cli_run.h"

namespace clitest {

// Runs the program `name` found on PATH. A missing program is a failure
// (exit code -1 and a message in err): the tests need poppler-utils.
RunResult RunTool(const std::string& name, const std::vector<std::string>& args);

struct PdfPageSize {
    double width = 0;   // points
    double height = 0;
    std::string name;   // what pdfinfo calls the size ("A4"), or empty
};

// Every page's size, from pdfinfo; false (with `error`) when pdfinfo fails or
// says anything on its standard error (poppler reports damage it repairs
// there).
bool PdfPageSizes(const std::string& pdf, std::vector<PdfPageSize>* sizes, std::string* error);

struct PdfImage {
    int page = 0;
    int width = 0;
    int height = 0;
    std::string colour;    // "gray", ...
    int bitsPerComponent = 0;
    std::string encoding;  // "ccitt", ...
    int xPpi = 0;
    int yPpi = 0;
};

// The images of every page, from pdfimages -list.
bool PdfImages(const std::string& pdf, std::vector<PdfImage>* images, std::string* error);

// Renders `page` (from 1) with pdftoppm into scale x scale device pixels for
// every pixel of a width x height picture (the page's size in points times a
// resolution would be rounded up by poppler), monochrome or grey, and gives
// back one pixel for every block, each of which must be a single colour.
// Poppler smooths images drawn at less than four times their size, so exact
// pixels come back at a scale of 4.
bool RenderPdfPage(const std::string& pdf, int page, int width, int height, int scale, bool grey, Picture* picture,
                   std::string* error);

// Checks the PDF's structure by its bytes: the header, startxref pointing at
// the cross-reference table, every entry pointing at "N 0 obj" of its own
// number, and every stream's direct or indirect /Length matching the bytes
// between "stream" and "endstream". Empty when all hold; else what does not.
std::string PdfStructureProblems(const std::string& pdf);

// What qpdf --check finds wrong with the PDF: empty when it reports no syntax
// or stream encoding error (and exits 0).
std::string QpdfProblems(const std::string& pdf);

// An object as qpdf reads it: `object` is a number or "trailer"; for a stream
// its dictionary. qpdf prints dictionaries its own way, keys sorted,
// "<< /Key value >>", arrays "[ a b ]", references "N 0 R".
bool PdfObjectText(const std::string& pdf, const std::string& object, std::string* text, std::string* error);

// The bytes of stream object `object` as they stand in the file (unfiltered).
bool PdfStreamBytes(const std::string& pdf, int object, std::string* bytes, std::string* error);

// The object that `key` ("/Metadata") of a dictionary's text refers to, the
// first one where several dictionaries hold the key; 0 when none does.
int PdfReference(const std::string& dictionary, const std::string& key);

// Whether the text holds the name `key` ("/AA") whole, not as the start of a
// longer name.
bool PdfHasName(const std::string& text, const std::string& key);

}  // namespace clitest
