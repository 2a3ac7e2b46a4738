// One conversion: an input of any known kind to an output whose kind follows
// its extension, streamed row by row and written atomically.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cli/formats/intergraph.h"
#include "cli/formats/pdf_archive.h"
#include "cli/pipeline/rows.h"
#include "cli/pipeline/status.h"
#include "cli/system/atomic_output.h"

enum class OutputKind { RunLength, Group4, Pbm, Png, Tiff, Pdf, Pnm, Cot, Rgb, TiledGroup4 };

// The output kind for an extension ("png" or ".png", any case), by the usual
// conventions: rle run-length (data type 9), cit CCITT Group 4 (data type 24),
// tg4 tiled Group 4 (65), cot grey, palette or deep samples (2 to 6), rgb
// colour (28), pbm, png, tif/tiff, pdf; pgm, ppm, pnm (netpbm grey P5 or
// colour P6, bi-level P4, as the picture is). False when unknown.
bool OutputKindFromExtension(const std::string& extension, OutputKind* kind);

// The extensions OutputKindFromExtension knows, for messages: "rle, cit, ...".
const char* KnownExtensions();

// The extension of a path's last component without the dot; empty when none.
std::string ExtensionOf(const std::string& path);

struct ConvertOptions {
    int32_t threshold = 128;
    PixelRules pixels;         // --threshold given, --scale: how pixels of other kinds are made the output's
    int32_t forcedFormat = 0;  // 0, or the Intergraph format code (122, 301) --format asks for
    uint16_t rasterDataType = 0;  // 0, or the data type of .cot and .rgb outputs --format asks for (2-6, 27-29)
    bool noClobber = false;
    bool worldFile = false;    // --world-file: a world file beside each output whose picture has a place
    // Threads an output may code its parts on (TIFF's Deflate strips): the
    // processors a conversion has to itself.
    unsigned deflateThreads = 1;
    // Whether an input's rows are decoded on a thread of their own while the
    // output takes those before (read_ahead.h): where the conversion has a
    // second processor to itself. The output is the same either way.
    bool readAhead = false;
    uint32_t dpi = 0;          // --dpi: the resolution of every input, both ways; 0 keeps the input's
    uint32_t defaultDpi = 0;   // --default-dpi: the resolution of an input that gives none; 0: none
    bool nameFormats = false;  // tell each input's format in the result (for --report)
    PdfSettings pdf;           // --pdf-profile, --icc-profile
    // Asked for each page file (NAME-pN.EXT) of a split input before any is
    // put in place: a batch refuses one that is another input's output.
    std::function<Status(const std::string& pageFile)> claimPageFile;
};

enum class ConvertOutcome { Converted, Skipped, Failed };

// Where the resolution of a picture came from. The one rule: --dpi N for
// every input; else the input's own; else --default-dpi N; else ASSUMED_DPI,
// which is used for sizes on paper but written to no output that can say
// "none".
enum class ResolutionSource { File, Dpi, DefaultDpi, Assumed };

// Sets `picture`'s resolution by the rule; says where it came from.
ResolutionSource SettleResolution(const ConvertOptions& options, PictureInfo* picture);

// The resolution the rule gives across and down: the picture's, or
// ASSUMED_DPI where it has none.
uint32_t UsedDpiX(const PictureInfo& picture);
uint32_t UsedDpiY(const PictureInfo& picture);

// "file", "--dpi", "--default-dpi", "assumed".
const char* ResolutionSourceName(ResolutionSource source);

// -q: failures only; -v: a line for every input as well.
enum class Verbosity { Quiet, Normal, Verbose };

// What became of one input.
struct ConvertResult {
    ConvertOutcome outcome = ConvertOutcome::Failed;
    std::string reason;         // Failed: the message, naming the file it is about
    std::string note;           // for the user, e.g. the resolution a PDF page assumed; may be empty
    std::string detail;         // said only with -v, e.g. grey made bi-level at the default threshold
    bool pictureKnown = false;  // the input was opened, and `picture` describes it
    PictureInfo picture;        // as written: the resolution rule applied (none where it was assumed)
    ResolutionSource resolution = ResolutionSource::Assumed;  // of the first page
    std::string format;         // with nameFormats: "run-length", "group4", "pbm", "png", "tiff"
    int32_t dataType = 0;       // with nameFormats: 9 or 24 for Intergraph inputs, else 0
    double seconds = 0;         // wall time of the conversion
    std::vector<std::string> written;  // the files put in place (the page files of a split input), in order
};

// Converts `input` to `target` of kind `kind`; "-" names standard input or
// output. Failed: `result->reason` says why and nothing is left at the target
// that was not there before. Skipped: the target exists and --no-clobber
// keeps it.
void ConvertFile(const IntergraphCodec& codec, const std::string& input, const std::string& target, OutputKind kind,
                 const ConvertOptions& options, ConvertResult* result);

// Joins the pictures of `inputs` into one PDF at `target`, a page each in
// their order; one result per input. All or nothing: when one input fails,
// no output is made, that input's result says why, the others' that they
// were not joined, and `reason` the why once more.
ConvertOutcome JoinIntoPdf(const IntergraphCodec& codec, const std::vector<std::string>& inputs,
                           const std::string& target, const ConvertOptions& options,
                           std::vector<ConvertResult>* results, std::string* reason);
