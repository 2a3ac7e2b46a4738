// Row-at-a-time Group 4 encoding into memory, for callers that produce their
// rows one by one (the fax writer converts each bitmap row as it goes) and so
// never hold a second copy of the whole image.
#pragma once

#include <cstdint>
#include <vector>

#include "host/fax/memory_tiff.h"

struct Group4Encoder {
    MemoryTiff file;           // declared before the handle: the handle closes first
    TiffCloser writer{nullptr};
    std::vector<uint8_t> row;  // the next row, PackedRowBytes(width) bytes, 1 = black
    int32_t width = 0;
    int32_t height = 0;
    int32_t rowsEncoded = 0;
};

// Starts an image of width x height (both above 0). 1, or a negative result.
IRAST_FAX_INTERNAL int32_t BeginGroup4Encode(Group4Encoder* encoder, int32_t width, int32_t height);

// The row buffer to fill before each EncodeGroup4Row.
IRAST_FAX_INTERNAL uint8_t* Group4EncoderRow(Group4Encoder* encoder);

// Encodes the row buffer as the next row. 1, or a negative result.
IRAST_FAX_INTERNAL int32_t EncodeGroup4Row(Group4Encoder* encoder);

// After the last row: the headerless Group 4 data, least significant bit
// first, ended by the end-of-block code. 1, or a negative result.
IRAST_FAX_INTERNAL int32_t FinishGroup4Encode(Group4Encoder* encoder, std::vector<uint8_t>* out);
