// Group 4 data (data type 24) through libtiff's CCITT T.6 codec, a row at a
// time through its scanline interface. The data area is a headerless stream,
// least significant bit first (TIFF FillOrder 2), white 0 and black 1: libtiff
// sees it as the one strip of a TIFF that exists only in irast's client
// procedures, whose header and directory come from memory and whose strip is
// the file's data area, read from or written to the Intergraph file itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "cli/pipeline/rows.h"
#include "cli/pipeline/status.h"
#include "core/header.h"

// The rows of the checked Group 4 file open as `fd`, which the source takes
// over. Corrupt or truncated data fails ("corrupt Group 4 data"), never gives
// damaged rows.
Status OpenGroup4Source(int fd, const irast::HeaderFields& fields, std::unique_ptr<RowSource>* source);

// Writes the 1024-byte header and then the Group 4 data of the rows it is
// given into `fd`, the empty output file, which stays the caller's.
Status OpenGroup4Sink(int fd, const PictureInfo& picture, std::unique_ptr<RowSink>* sink);

// The order of the coded bits within each byte: Intergraph files keep the
// least significant bit first, PDF (and TIFF's default) the most significant.
enum class Group4BitOrder { LeastSignificantFirst, MostSignificantFirst };

// Takes the coded bytes in order as they are made; false fails the sink with
// a write failure.
using Group4Output = std::function<bool(const uint8_t* bytes, size_t size)>;

// A sink that codes its rows as a headerless Group 4 (T.6) stream, black 1,
// ended by the end-of-facsimile block, handing the bytes to `output` about a
// megabyte at a time.
Status OpenGroup4Encoder(const PictureInfo& picture, Group4BitOrder order, Group4Output output,
                         std::unique_ptr<RowSink>* sink);
