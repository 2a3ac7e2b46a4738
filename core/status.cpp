#include "core/status.h"

namespace irast {

const char* StatusText(Status status)
{
    switch (status) {
    case Status::Ok: return "ok";
    case Status::RowReady: return "row ready";
    case Status::NeedInput: return "more input needed";
    case Status::NotIntergraph: return "not an Intergraph raster file";
    case Status::UnsupportedDataType: return "an Intergraph raster file of a data type other than 9 and 24";
    case Status::BadHeader: return "an Intergraph raster header with fields out of range";
    case Status::RowTooNarrow: return "the row buffer cannot hold the width";
    case Status::RunPastWidth: return "a run passes the end of its row";
    case Status::SinkFailed: return "the run-length data could not be written";
    case Status::BufferTooSmall: return "the run buffer is too small";
    }
    return "unknown status";
}

}  // namespace irast
