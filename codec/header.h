// The header of a file: read and checked by the core, and the one writer of
// the 1024-byte header block that every written file begins with.
#pragma once

#include <cstdint>

#include "codec/status.h"
#include "codec/stream.h"
#include "core/header.h"

namespace codec {

struct Header {
    uint8_t bytes[irast::HEADER_READ_SIZE];
    irast::HeaderFields fields;
};

// How a header read ends: the bytes are short of a header (or cannot be
// read), or the core does not take them (`check` says why).
enum class HeaderOutcome { Ok, Short, Unreadable };

struct HeaderResult {
    HeaderOutcome outcome = HeaderOutcome::Ok;
    irast::Status check = irast::Status::Ok;
};

// Reads the first HEADER_READ_SIZE bytes of `source` and checks them.
HeaderResult ReadHeader(const ByteSource& source, Header* header);

// The picture's resolution in dots per inch, 0 when the header gives none.
uint32_t GivenResolutionDpi(const irast::HeaderFields& fields);

// What a written file's header says.
struct PictureHeader {
    uint16_t dataType = irast::DATA_TYPE_RUN_LENGTH;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t dpi = 0;  // 0: none given
};

// Writes the header block of `picture` to `sink`.
Status WriteHeaderBlock(const ByteSink& sink, const PictureHeader& picture);

}  // namespace codec
