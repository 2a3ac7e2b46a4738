// irast info --check: every row of every page decoded, to find where a
// file's data breaks before the file is converted.
#pragma once

#include <cstdint>
#include <string>

#include "cli/formats/intergraph.h"
#include "cli/pipeline/status.h"

struct CheckOutcome {
    bool ok = true;
    uint32_t pages = 0;     // pages decoded whole
    uint64_t rows = 0;      // rows decoded, over all pages
    // Where it broke: the page (from 1) and the row within it (from 0: the
    // rows above it decode), and why.
    uint32_t page = 0;
    uint32_t row = 0;
    uint32_t height = 0;    // of that page
    Status failure;
};

// Decodes the whole of `path` (as ReadablePath gives it).
CheckOutcome CheckPicture(const IntergraphCodec& codec, const std::string& path);

// "ok: 3 pages, 300 rows" or "fails at row 57 of 100 (page 2): reason".
std::string CheckText(const CheckOutcome& outcome);
