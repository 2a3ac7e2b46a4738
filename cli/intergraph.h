// Intergraph raster files: what irast reports about them, and the codec that
// reads and writes them. Two codecs exist: the core's, which every build has,
// and, in the 32-bit x86 build, the filter's, which runs every description,
// load and save through the filter library exactly as a host does. Both give
// the same descriptions, rows, files and messages.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "cli/system/atomic_output.h"
#include "cli/pipeline/rows.h"
#include "cli/pipeline/status.h"

// What the filter's information query reports about a file.
struct IntergraphInfo {
    int32_t formatCode = 0;   // 122 run-length, 301 Group 4
    int64_t width = 0;        // the header's unsigned 32-bit values
    int64_t height = 0;
    int32_t bitsPerPixel = 0;
    uint32_t imageSize = 0;   // rows padded to 4 bytes, times the rows; all ones when too large
    std::string compression;  // as the filter names it
    int32_t resolutionDpi = 0;  // DEFAULT_RESOLUTION_DPI when the file gives none
    bool resolutionGiven = false;  // the file's device resolution field is not 0
};

// "run-length" or "group4".
const char* IntergraphFormatName(int32_t formatCode);

class IntergraphCodec {
public:
    virtual ~IntergraphCodec() = default;

    // Describes `path`. A file that is not an Intergraph raster file fails
    // with CODE_FILE_FORMAT, one shorter than a header with CODE_FILE_READ,
    // one that cannot be opened with CODE_FILE_OPEN.
    virtual Status Describe(const std::string& path, IntergraphInfo* info) const = 0;

    // The rows of the file that `info` describes.
    virtual Status OpenSource(const std::string& path, const IntergraphInfo& info,
                              std::unique_ptr<RowSource>* source) const = 0;

    // A sink that writes a file of `formatCode` (122 or 301) holding
    // `picture` into `output`.
    virtual Status OpenSink(const PendingOutput& output, int32_t formatCode, const PictureInfo& picture,
                            std::unique_ptr<RowSink>* sink) const = 0;
};

// The codec on the core.
const IntergraphCodec& CoreIntergraphCodec();
