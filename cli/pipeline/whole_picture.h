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

// The most a reader takes for the buffer of one row of samples (a row of
// 2^26 RGBA pixels), checked from the header before any row is read.
constexpr uint64_t ROW_BUFFER_LIMIT = uint64_t(256) << 20;

// "picture too wide to read (W pixels: rows of N MiB; irast reads rows of at
// most 256 MiB)" when a row of `bytes` is past ROW_BUFFER_LIMIT.
Status CheckRowBytes(uint32_t width, uint64_t bytes);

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
