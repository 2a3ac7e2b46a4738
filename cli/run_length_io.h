// Run-length data (data type 9) through the core: the data area read in
// chunks and decoded a row at a time, rows encoded as they come and their runs
// written whenever the run buffer fills.
#pragma once

#include <memory>

#include "cli/pipeline/rows.h"
#include "cli/pipeline/status.h"
#include "core/header.h"

// The rows of the checked run-length file open as `fd`, which the source
// takes over.
Status OpenRunLengthSource(int fd, const irast::HeaderFields& fields, std::unique_ptr<RowSource>* source);

// Writes the 1024-byte header and then the runs of the rows it is given into
// `fd`, the empty output file, which stays the caller's.
Status OpenRunLengthSink(int fd, const PictureInfo& picture, std::unique_ptr<RowSink>* sink);
