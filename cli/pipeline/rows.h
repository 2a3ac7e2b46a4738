// The rows irast moves from an input's decoder to an output's encoder, one at
// a time, so that memory grows with the width of a picture and not its area.
//
// A bi-level row is 1 bit per pixel, eight pixels a byte, the leftmost pixel
// in the top bit, 1 black; RowBytes(width) bytes, the bits past the width 0.
// Other kinds of pixel are as PictureInfo::format says (pixel_format.h).
// Rows go top row first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "cli/pipeline/pixel_format.h"
#include "cli/pipeline/status.h"

// The resolution irast assumes for a picture that gives none, wherever a
// size on paper is needed (a PDF page, what info shows): an A4 scan without
// one, most often scanned at 300 dpi, stays an A4 page (at 72 dpi it would be
// 34 x 48 inches). An output that can say "none" says none; --default-dpi N
// gives one that is written.
constexpr uint32_t ASSUMED_DPI = 300;

struct PictureInfo {
    uint32_t width = 0;
    uint32_t height = 0;
    // Dots per inch along the rows and down the columns, apart (a fax is
    // 204 x 98); both 0 when not given.
    uint32_t dpiX = 0;
    uint32_t dpiY = 0;
    // Where the picture lies: an Intergraph transformation matrix, row by row
    // (x = m0 i + m1 j + m3, y = m4 i + m5 j + m7 at the corner of pixel
    // (i, j) of these rows, turned with them), from an Intergraph matrix, a
    // GeoTIFF or a world file; written into Intergraph matrices, GeoTIFF tags
    // and world files (georeference.h). None without hasMatrix.
    bool hasMatrix = false;
    double matrix[16] = {};
    // What a row's pixels are (pixel_format.h): bi-level unless the reader
    // says otherwise, and a writer takes only what it states it holds.
    PixelFormat format;
};

// Bytes of one row of `width` pixels; exact for every 32-bit width, also
// where size_t is 32 bits.
inline size_t RowBytes(uint32_t width)
{
    return size_t((uint64_t(width) + 7) / 8);
}

// Bytes of one row of `picture`, of its kind of pixel.
inline size_t RowBytes(const PictureInfo& picture)
{
    return RowBytes(picture.width, picture.format);
}

// The longest side irast takes: a row of it is 128 MiB.
constexpr int64_t MAX_SIDE = int64_t(1) << 30;

// Ok, or "picture too large (W x H pixels)" for a negative side or one above
// MAX_SIDE.
Status CheckPictureSize(int64_t width, int64_t height);

// Clears the bits past the width in the last byte of a row.
inline void ClearRowPadding(uint8_t* row, uint32_t width)
{
    if (width % 8 != 0)
        row[width / 8] &= uint8_t(0xFF << (8 - width % 8));
}

class RowSource {
public:
    virtual ~RowSource() = default;
    // Puts the next row into `row`, RowBytes(info.width) bytes.
    virtual Status ReadRow(uint8_t* row) = 0;
    // After the last row of a page: moves to the next page, which `info` then
    // describes, or sets `*more` false when there is none. Inputs of one page
    // have none.
    virtual Status NextPage(bool* more)
    {
        *more = false;
        return Ok();
    }

    // Whether the rows of this page can be had as Group 4 changes, before
    // they are packed (core/group4/lines.h), through ReadChanges in place of
    // ReadRow: a Group 4 decoder's rows taken as they are, so that a reader
    // ahead can leave the packing to the thread that writes them.
    virtual bool GivesChanges() const { return false; }
    // The next row as `*count` changes at `*changes`, valid until the next
    // call; irast::ChangesToRow of them is the row ReadRow gives. Only where
    // GivesChanges().
    virtual Status ReadChanges(const uint32_t** changes, uint32_t* count)
    {
        (void)changes;
        (void)count;
        return Fail("the rows are not read as changes", CODE_FILE_FORMAT);
    }

    // The bytes of coded data this page's changes are decoded from, where
    // GivesChanges() and they are known, else 0: how long the decoding is,
    // which the rows' bytes do not say (a dithered page codes to several
    // times the bytes of a text page of the same size).
    virtual uint64_t CodedBytes() const { return 0; }

    PictureInfo info;
};

class RowSink {
public:
    virtual ~RowSink() = default;
    // Takes the next row; it may change the row's bytes, which are not used
    // again.
    virtual Status WriteRow(uint8_t* row) = 0;
    // After the last row: completes the output.
    virtual Status Finish() = 0;
    // Whether the output holds several pages, one after another.
    virtual bool TakesPages() const { return false; }
    // After the last row of a page, where TakesPages(): ends that page and
    // begins the next, of `picture`.
    virtual Status NextPage(const PictureInfo& picture)
    {
        (void)picture;
        return Fail("the output holds only one page", CODE_FILE_CREATE);
    }
    // Where TakesPages(): the pages that follow come from the input shown as
    // `name` (a PDF names its inputs in its title and outline).
    virtual void BeginSource(const std::string& name) { (void)name; }
};
