// A host's session with the filter, written once for both builds: the Windows
// test host runs it on the DLL under Wine, the Linux test on libirast.so, and
// the test compares the two transcripts. A transcript is lines "key=value";
// it never holds a path or a pointer, so that the two builds can match.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "filter/abi/conventions.h"
#include "host/kernel/test_support.h"

using FilterEntryFn = int32_t(IRAST_CALL*)(void* request);

struct FilterEntries {
    FilterEntryFn info;
    FilterEntryFn load;
    FilterEntryFn save;
};

// Every session takes a fault plan for the stand-in's services (empty: none),
// in force for the one filter call and cleared after it.

// Opens `file`, asks fltInfo about it and closes it: the result and the whole
// file information record as it was left (the record starts filled with 0xA5).
std::string SessionInfo(const FilterEntries& filter, const char* file,
                        const std::vector<FaultRule>& plan = {});

// Loads `file` (null: a request without a file name) into a bitmap sized from
// fltInfo (8 x 8 when fltInfo refuses the file): the result, every row's flags,
// the argument checks of the row callback, the bitmap's palette, row order and
// field 0x34, what the load left open or allocated, and a digest of the rows.
// Writes the bitmap as PBM to `pbm` when it is not null and the load succeeded.
std::string SessionLoad(const FilterEntries& filter, const char* file, const char* pbm,
                        const std::vector<FaultRule>& plan = {});

// Saves the picture of the PBM file `pbm` as `file` with the format code and
// bits per pixel given; `bottomUp` stores the source bitmap bottom-up (row
// order 2). The result, the source's row order afterwards and what the save
// left open or allocated.
std::string SessionSave(const FilterEntries& filter, const char* pbm, int32_t format,
                        int32_t bitsPerPixel, bool bottomUp, const char* file,
                        const std::vector<FaultRule>& plan = {});
