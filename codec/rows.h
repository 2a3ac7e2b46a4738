// Rows out of a data area, by index. A row is 1 bit per pixel, leftmost pixel
// in the top bit, 1 black (the file's on pixels), RowBytesForWidth(width)
// bytes with the bits past the width 0.
#pragma once

#include <cstdint>

#include "codec/status.h"

namespace codec {

// The longest side of a picture that irast and the plugin read: beyond it a
// header is refused before any data is looked at.
constexpr uint32_t MAX_PICTURE_SIDE = uint32_t(1) << 30;

class RowReader {
public:
    virtual ~RowReader() = default;
    // Fills `row` with row `y`. Reading in order decodes every byte once; a
    // row behind the reader's place decodes again from further up. Once the
    // data fails at a row, every row from there on fails the same way; rows
    // before it stay readable. A file that cannot be read now may be later.
    virtual Status Read(uint32_t y, uint8_t* row) = 0;
    // Looks at the data before the first row, where a coder must be set up
    // for it (Group 4): corrupt data, too wide a picture or a shortage fail
    // here already, before a caller spends memory on rows. Read calls it
    // when nobody did.
    virtual Status Start() { return Ok(); }
};

class RowWriter {
public:
    virtual ~RowWriter() = default;
    // Takes the next row, which it only reads.
    virtual Status WriteRow(const uint8_t* row) = 0;
    // After the last row: hands on the rest of the data.
    virtual Status Finish() = 0;
};

}  // namespace codec
