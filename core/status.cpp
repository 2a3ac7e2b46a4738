/*
 * Maps a status value to a fixed English phrase through a single switch and keeps no state, so
 * calls need no order. The phrases are string literals: they last as long as the program, and
 * callers must neither free nor change them.
 */
#include "core/status.h"

namespace irast {

const char* StatusText(Status status)
{
    // There is no default label, so compilers that check enum switches can warn when a new status
    // has no phrase. The cases stand in another order than the enum, which has no effect on the
    // result.
    switch (status) {
    case Status::Ok: return "ok";
    case Status::RowReady: return "row ready";
    case Status::NeedInput: return "more input needed";
    case Status::NotIntergraph: return "not an Intergraph raster file";
    case Status::UnsupportedDataType: return "an Intergraph raster file of a data type other than 9 and 24";
    case Status::BadHeader: return "an Intergraph raster header with fields out of range";
    // StartTileAssembler gives this too, when the strip buffer holds fewer bytes than
    // TileStripBytes asks for.
    case Status::RowTooNarrow: return "the row buffer cannot hold the width";
    case Status::RunPastWidth: return "a run passes the end of its row";
    case Status::SinkFailed: return "the run-length data could not be written";
    case Status::BufferTooSmall: return "the run buffer is too small";
    case Status::Group4BadCode: return "Group 4 data holds bits that are no code";
    case Status::Group4RunPastRow: return "a Group 4 run passes the end of its row or runs backwards";
    case Status::Group4NoEndOfBlock: return "Group 4 data lacks its end-of-block code after the last row";
    case Status::Group4EndsEarly: return "Group 4 data ends before the picture does";
    case Status::Group4Uncompressed: return "Group 4 data uses the uncompressed mode, which is not supported";
    case Status::BadChanges: return "a row's changing elements are out of order or past its width";
    case Status::HeaderTooShort: return "the header is shorter than its words-to-follow length";
    case Status::UnknownDataType: return "an Intergraph raster file of a data type without a reader";
    case Status::JpegTablesMissing: return "JPEG data, whose quantisation tables the file does not hold";
    case Status::BadColourTable: return "a colour table of unknown type or past the header's end";
    case Status::TableBufferTooSmall: return "the colour table buffer holds fewer entries than the file's table";
    case Status::BadApplicationPacket: return "an application packet passes the end of its area";
    case Status::PacketAbsent: return "no application packet of that type";
    case Status::AtomCountZero: return "adaptive run-length data holds a count of 0";
    case Status::AtomPastRow: return "adaptive run-length data: an atom passes the end of its row";
    case Status::LineLengthMismatch: return "a run-length colour line's length and its runs disagree";
    // Also the answer to tile calls out of order: BeginTile while a tile is open or after the last
    // one, and DecodeTile with no tile open.
    case Status::BadTileDirectory: return "a tile directory that does not match the picture";
    case Status::TilePastEnd: return "a tile passes the end of the data area";
    case Status::TileDataShort: return "a tile's data ends before its rows";
    case Status::NoTileCodec: return "tiles of a data type without a codec";
    }
    // Reached only by a value outside the enum, such as one cast from an integer; the result is
    // therefore never null.
    return "unknown status";
}

}  // namespace irast
