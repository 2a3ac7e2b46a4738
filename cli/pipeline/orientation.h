// The eight TIFF orientations: where the rows and columns of a stored raster
// lie in the picture they show. Rows are 1 bit per pixel, leftmost pixel in
// the top bit, as everywhere in irast.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "cli/pipeline/rows.h"
#include "cli/pipeline/status.h"

struct Orientation {
    bool transposed = false;  // stored rows are the picture's columns (5 to 8)
    bool mirrored = false;    // the picture's columns run right to left in store
    bool bottomUp = false;    // the picture's rows run bottom to top in store
};

// The orientation of TIFF Orientation tag value 1 to 8; false for any other.
//   1 top-left    2 top-right (mirrored)   3 bottom-right (mirrored, bottom up)
//   4 bottom-left (bottom up)              5 left-top (transposed)
//   6 right-top (transposed, mirrored)     7 right-bottom (all three)
//   8 left-bottom (transposed, bottom up)
bool OrientationFromTag(uint16_t tag, Orientation* orientation);

// Whether the picture's rows can come straight from the stored ones, in
// their order.
inline bool RowsInStoredOrder(const Orientation& o)
{
    return !o.transposed && !o.bottomUp;
}

// Reverses the order of the `width` pixels of `row` in place; the bits past
// the width must be 0, and stay 0.
void MirrorRow(uint8_t* row, uint32_t width);

// Row `y` of the picture that a transposing orientation shows from `stored`,
// a raster of `storedWidth` x `storedHeight` pixels in rows of `storedRowBytes`
// bytes: the picture is storedHeight pixels wide and storedWidth high.
// `row` gets RowBytes(storedHeight) bytes. One bit at a time, as the
// orientation defines it: TransposedRows gives the same rows, faster.
void TransposedRow(const uint8_t* stored, size_t storedRowBytes, uint32_t storedWidth, uint32_t storedHeight,
                   const Orientation& orientation, uint32_t y, uint8_t* row);

// The rows of the picture that a transposing orientation shows from a stored
// raster of storedWidth x storedHeight pixels: the picture is storedHeight
// pixels wide and storedWidth high, and its row y is a stored column (column
// y, or storedWidth - 1 - y bottom up), read top to bottom (bottom to top
// mirrored).
//
// Taking a row's pixels one bit at a time from each stored row touches a
// stored byte, and a cache line, for every pixel: 92000 x 92000 pixels took
// a minute. Instead, a band of up to 512 neighbouring columns (64 bytes, a
// cache line, of each stored row) is made at once, in one pass down the
// stored rows that turns each block of 8 x 8 pixels (a stored byte of 8
// rows) over at once; the band's rows are then handed out
// one by one. Asking for the rows in order makes each band once.
class TransposedRows {
public:
    // Takes a band of at most 512 rows of RowBytes(storedHeight) bytes, fewer
    // when the rows are long (at most BAND_BYTES in all, and at least one row).
    Status Start(uint32_t storedWidth, uint32_t storedHeight, const Orientation& orientation);

    // Row `y` of the picture into `row`, RowBytes(storedHeight) bytes, from
    // `stored`, the raster in rows of `storedRowBytes` bytes whose bits past
    // the width are 0.
    void Row(const uint8_t* stored, size_t storedRowBytes, uint32_t y, uint8_t* row);

    // The most the band takes, unless one row needs more.
    static constexpr size_t BAND_BYTES = size_t(16) << 20;

private:
    // Makes the band of stored columns [first, first + columns_).
    void MakeBand(const uint8_t* stored, size_t storedRowBytes, uint32_t first);

    uint32_t storedWidth_ = 0, storedHeight_ = 0;
    Orientation orientation_;
    uint32_t columns_ = 0;            // columns in a band: 512, or a smaller power of two
    size_t rowBytes_ = 0;             // bytes of one row of the picture
    uint32_t bandFirst_ = UINT32_MAX;  // first stored column of the band held, or none
    std::vector<uint8_t> band_;
};

// The orientation of an Intergraph scan-line orientation code (0 to 7; bit 0
// the first pixel on the right, bit 1 at the bottom, bit 2 horizontal
// lines): the upright picture's pixel (x, y) is the one the code puts there.
// Horizontal lines are rows (mirrored when they start on the right, bottom
// up when the first starts at the bottom); vertical lines are columns, which
// TIFF's transposed orientations describe alike: the first pixel of line j
// on the right makes the picture's columns run right to left, at the bottom
// its rows run bottom to top.
Orientation OrientationFromScanLineCode(uint8_t code);

// The upright picture of a source of stored rows (one page), under an
// orientation: stored rows in order pass through, mirrored where the
// orientation says; for any other orientation the stored page is gathered
// whole (WholePicture, at the first row asked for) and its rows handed out
// turned. `info` is the upright picture's.
class OrientedSource : public RowSource {
public:
    OrientedSource(std::unique_ptr<RowSource> stored, const Orientation& orientation);
    Status ReadRow(uint8_t* row) override;

private:
    Status Gather();

    std::unique_ptr<RowSource> stored_;
    Orientation orientation_;
    uint32_t storedWidth_ = 0, storedHeight_ = 0;
    bool gathered_ = false;
    Status gatherFailure_;
    std::vector<uint8_t> whole_;  // the stored page, RowBytes(storedWidth_) a row
    TransposedRows transposed_;
    uint32_t next_ = 0;
};
