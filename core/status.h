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
};

// A short English description, for messages and logs of callers.
const char* StatusText(Status status);

}  // namespace irast
