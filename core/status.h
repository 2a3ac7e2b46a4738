// The core's answers. They are its own: the host adapter maps them to the
// host's result codes, the programs to their messages.
#pragma once

#include <cstdint>

namespace irast {

enum class Status : uint8_t {
    Ok,                   // done
    RowReady,             // decoder: the caller's row buffer holds a complete row
    NeedInput,            // decoder: the input is used up before the row is complete
    NotIntergraph,        // header: not an Intergraph raster header (type code)
    UnsupportedDataType,  // header: an Intergraph raster of a data type other than 9 and 24
    BadHeader,            // header: application type, flags, grid version or length out of range
    RowTooNarrow,         // the row buffer cannot hold the row's width
    RunPastWidth,         // run-length data: a run passes the end of its row
    SinkFailed,           // encoder: the caller's sink did not take the runs
    BufferTooSmall,       // encoder: the run buffer holds fewer entries than the encoder needs
    HeaderTooShort,       // header: fewer bytes than its words-to-follow length
    UnknownDataType,      // header: a data type the core has no reader for
    JpegTablesMissing,    // header, tiles: JPEG data (30, 31, 32), whose quantisation tables the file does not hold
    BadColourTable,       // header: a colour table of unknown type, or one that passes the header's end
    TableBufferTooSmall,  // header: the caller's colour table holds fewer entries than the file's
    BadApplicationPacket, // header: an application packet that passes the end of its area
    PacketAbsent,         // header: no application packet of the type asked for
    AtomCountZero,        // adaptive run-length: a count byte of 0
    AtomPastRow,          // adaptive run-length: an atom passes the end of its row
    LineLengthMismatch,   // run-length colour: a line's words to follow and its runs disagree
    BadTileDirectory,     // tiles: a tile directory that does not match the picture
    TilePastEnd,          // tiles: a tile whose data passes the end of the data area
    TileDataShort,        // tiles: a tile's data ends before its rows do
    NoTileCodec,          // tiles: tiles of a data type with neither a core codec nor a caller's hook
    Group4BadCode,        // Group 4 data: bits that are no code where they stand
    Group4RunPastRow,     // Group 4 data: a changing element past the end of its row or before the one coded last
    Group4NoEndOfBlock,   // Group 4 data: no end-of-block code after the last row
    Group4EndsEarly,      // Group 4 data: ends (or its end-of-block code comes) before the row is complete
    Group4Uncompressed,   // Group 4 data: the uncompressed-mode extension, which the codec does not take
    BadChanges,           // a row's changing elements out of order or past its width
};

// A short English description, for messages and logs of callers.
const char* StatusText(Status status);

}  // namespace irast
