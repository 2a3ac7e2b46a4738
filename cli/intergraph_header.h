// The header of an Intergraph raster file: read and checked by the core, and
// described as the filter's information query describes it.
#pragma once

#include <cstdint>
#include <string>

#include "cli/intergraph.h"
#include "cli/pipeline/status.h"
#include "core/header.h"

struct IntergraphHeader {
    uint8_t bytes[irast::HEADER_READ_SIZE];
    irast::HeaderFields fields;
};

// Opens `path` for reading: the descriptor, or -1 with "cannot be opened: ..."
// (CODE_FILE_OPEN) in `status`.
int OpenForReading(const std::string& path, Status* status);

// Reads the first bytes of `fd` and checks them. Fails as the information
// query does: CODE_FILE_READ when the file is shorter than a header or cannot
// be read, CODE_FILE_FORMAT when it is not a readable Intergraph raster file.
Status ReadIntergraphHeader(int fd, IntergraphHeader* header);

// What the information query reports for a checked header.
IntergraphInfo DescribeHeader(const irast::HeaderFields& fields);

// The picture's resolution in dots per inch, 0 when the header gives none
// (where the information query reports its default instead).
uint32_t GivenResolutionDpi(const irast::HeaderFields& fields);

// Whether the Intergraph file at `path` gives a resolution; false when it
// cannot be read.
bool FileGivesResolution(const std::string& path);

// Why irast cannot read `path` when it is an Intergraph raster file of a data
// type other than 9 and 24 ("Intergraph raster file of data type 65 (tiled),
// which irast does not read; ..."); empty for any other file.
std::string ForeignDataTypeReason(const std::string& path);

// Rows padded to whole 32-bit units, times the rows, as the information query
// reports it: all ones when that does not fit 32 bits.
uint32_t IntergraphImageSize(uint32_t width, uint32_t height);
