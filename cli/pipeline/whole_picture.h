// A whole picture in memory, for the ends that cannot give their rows in
// order (bottom-up TIFFs, interlaced PNGs): it is held once, at one bit per
// pixel, and handed on row by row.
#pragma once

#include <cstdint>
#include <vector>

#include "cli/pipeline/rows.h"
#include "cli/pipeline/status.h"

// The most a whole picture may take: 1 GiB, about 92000 x 92000 pixels. A
// few hundred bytes of Group 4 data can claim a page far larger.
constexpr uint64_t WHOLE_PICTURE_LIMIT = uint64_t(1) << 30;

class WholePicture {
public:
    // All white, width x height. "out of memory for a picture of W x H
    // pixels" when it cannot be had; "picture too large to hold whole" past
    // WHOLE_PICTURE_LIMIT.
    Status Allocate(uint32_t width, uint32_t height);
    uint8_t* Row(uint32_t y) { return bits_.data() + size_t(y) * rowBytes_; }
    size_t RowBytes() const { return rowBytes_; }

private:
    std::vector<uint8_t> bits_;
    size_t rowBytes_ = 0;
};

// Hands on the rows of a picture that another source filled.
class WholePictureSource : public RowSource {
public:
    Status ReadRow(uint8_t* row) override;

    WholePicture picture;

private:
    uint32_t next_ = 0;
};
