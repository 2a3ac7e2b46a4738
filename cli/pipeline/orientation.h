// The eight TIFF orientations: where the rows and columns of a stored raster
// lie in the picture they show. Rows are 1 bit per pixel, leftmost pixel in
// the top bit, as everywhere in irast.
#pragma once

#include <cstddef>
#include <cstdint>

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
// `row` gets RowBytes(storedHeight) bytes.
void TransposedRow(const uint8_t* stored, size_t storedRowBytes, uint32_t storedWidth, uint32_t storedHeight,
                   const Orientation& orientation, uint32_t y, uint8_t* row);
