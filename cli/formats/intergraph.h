// Intergraph raster files: what irast reports about them, and the codec that
// reads and writes them. Two codecs exist: the core's (through codec/), which
// every build has, and, in the 32-bit x86 build, the filter's, which runs
// every description, load and save through the filter library exactly as a
// host does. Both give the same descriptions, rows, files and messages.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "cli/pipeline/rows.h"
#include "cli/pipeline/status.h"
#include "cli/system/atomic_output.h"
#include "codec/group4.h"
#include "codec/raster.h"
#include "codec/status.h"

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

// The codec's outcome as irast's: its reason, and the result code the filter
// gives the same failure.
Status FromCodec(const codec::Status& status);

// Why the core's codec cannot read the rows of `path`, an Intergraph file the
// filter refused to load: the reason with the row where its data breaks, or
// empty when the core reads it all.
std::string IntergraphDamage(const std::string& path);

// Whether the Intergraph file at `path` gives a resolution; false when it
// cannot be read.
bool FileGivesResolution(const std::string& path);

// Why irast cannot read `path` when it is an Intergraph raster file that the
// codec layer does not open: "Intergraph raster file of data type 30, JPEG
// grey tiles, whose quantisation tables the file does not hold"; empty for
// any other file (and for every file the codec layer opens).
std::string ForeignDataTypeReason(const std::string& path);

// --- Every data type, through the codec layer (codec/raster.h)

// The header (and tile directory) of the file at `path`, of any data type:
// the codec's outcome; `*info` as far as it could be read.
codec::Status ReadRasterInfo(const std::string& path, codec::RasterInfo* info);

// Whether the file is one the bi-level codecs above (the core's, the
// filter's) read: untiled data type 9 or 24.
bool ReadByBilevelCodecs(const codec::RasterInfo& info);

// Whether what the header says beyond the bi-level codecs' description is
// what irast took for granted before it read orientations, colour tables and
// matrices: untiled 9 or 24, orientation 4, no colour table, no matrix. Such
// a file is described as it always was.
bool DescribedByBilevelCodecs(const codec::RasterInfo& info);

// The kind of pixel the codec layer's rows of `raster` are: bi-level, grey,
// RGB, 16/32/64-bit samples, a palette from a grey or index file's colour
// table.
PixelFormat RasterPixelFormat(const codec::RasterInfo& raster);

// The stored rows of a file through the codec layer, of any data type it
// reads, in the kind RasterPixelFormat says (bi-level: 1 = the stored value
// 1): rows in stored order, or from the last stored row up when `bottomUp`
// (a band of rows decoded at a time, so that a bottom-up picture is never
// held whole).
Status OpenRasterRows(const std::string& path, const codec::RasterInfo& info, std::unique_ptr<RowSource>* source,
                      bool bottomUp = false);

// The order of the coded bits within each byte (codec/group4.h).
using Group4BitOrder = codec::Group4BitOrder;

// Takes the coded bytes in order as they are made; false fails the sink with
// a write failure.
using Group4Output = std::function<bool(const uint8_t* bytes, size_t size)>;

// A sink that codes its rows as a headerless Group 4 (T.6) stream, black 1,
// ended by the end-of-facsimile block, handing the bytes to `output` about a
// megabyte at a time.
Status OpenGroup4Encoder(const PictureInfo& picture, Group4BitOrder order, Group4Output output,
                         std::unique_ptr<RowSink>* sink);

// --- Grey, palette, colour, deep and tiled Intergraph outputs (codec/raster_writer.h)

// What an output named .cot (grey, palette or deep samples) or .rgb (colour)
// is written as, where --format gives no data type (`asked` 0): .cot as the
// picture's kind says, uncompressed (8-bit grey or palette 2, 16-bit 3,
// 32-bit 4, float 5, double 6; with --scale, samples deeper than 8 bits as
// 2), .rgb as 28; else `asked` (2, 3, 4, 5, 6, 27, 28, 29). `*to` is the kind
// the rows are made (pixel_format.h); a kind the data type cannot hold is
// refused by name.
Status PlanRasterOutput(bool rgbName, uint16_t asked, const PixelFormat& from, const PixelRules& rules,
                        PixelFormat* to, std::string* said);

// The data type PlanRasterOutput chose, from the kind it settled on.
uint16_t RasterOutputDataType(bool rgbName, uint16_t asked, const PixelFormat& settled);

// Whether `dataType` is one --format may ask for beyond 9 and 24: 2 to 6,
// 27, 28, 29 and 65 (tiled Group 4).
bool WrittenRasterDataType(uint16_t dataType);

// A sink writing `picture` as an Intergraph file of `dataType` (one
// WrittenRasterDataType names; 65: tiles of Group 4, 128 pixels a side) into
// `output`, the empty output file: the header with the resolution, the
// matrix (hasMatrix) and a palette's colour table, then the rows as they come.
Status OpenRasterSink(const PendingOutput& output, uint16_t dataType, const PictureInfo& picture,
                      std::unique_ptr<RowSink>* sink);
