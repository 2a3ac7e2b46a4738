// Recognition by content and every reader behind it, on any bytes: irast
// opens the input as it opens a user's file and reads every row of every
// page; the descriptions that info gives are taken too.
#include <memory>

#include "cli/pipeline/input.h"
#include "cli/formats/intergraph.h"
#include "cli/formats/pbm.h"
#include "cli/formats/png.h"
#include "cli/formats/tiff.h"
#include "fuzz/cli/cli_fuzz_support.h"
#include "fuzz/cli/cli_targets.h"

const char* FuzzCliInputTarget(const uint8_t* data, size_t size)
{
    QuietLibraries();
    MemoryInput input(data, size);
    InputKind kind = SniffBytes(data, size);
    // What info reports comes from the same bytes.
    uint64_t width = 0, height = 0;
    if (kind == InputKind::Png) {
        PngDescription png;
        if (DescribePng(input.path(), &png).ok) {
            width = uint64_t(png.width);
            height = uint64_t(png.height);
        }
    } else if (kind == InputKind::Tiff) {
        TiffDescription tiff;
        if (DescribeTiff(input.path(), &tiff).ok) {
            if (tiff.width < 0 || tiff.height < 0)
                return "info reports a negative TIFF size";
            width = uint64_t(tiff.width);
            height = uint64_t(tiff.height);
        }
    } else if (kind == InputKind::Pbm) {
        int32_t w = 0, h = 0;
        bool plain = false;
        if (ReadPbmSize(input.path(), &w, &h, &plain).ok) {
            width = uint64_t(uint32_t(w));
            height = uint64_t(uint32_t(h));
        }
    } else if (size >= 192) {
        // The Intergraph header's width and height, little-endian at 184 and 188.
        width = uint64_t(data[184] | data[185] << 8 | data[186] << 16) | uint64_t(data[187]) << 24;
        height = uint64_t(data[188] | data[189] << 8 | data[190] << 16) | uint64_t(data[191]) << 24;
    }
    if (!SmallEnough(width, height))
        return nullptr;
    // Opened as for a bi-level output, then keeping its kind of pixel (PNG
    // inputs read otherwise then).
    for (bool keepPixels : {false, true}) {
        std::unique_ptr<RowSource> source;
        InputDescription described;
        Status status = OpenInput(CoreIntergraphCodec(), input.path(), 128, &source, &described, false, keepPixels);
        if (!status.ok) {
            if (status.reason.empty())
                return "a refusal without a reason";
            continue;
        }
        if (!source)
            return "an input opened without a source";
        if (described.kind == InputKind::Unknown)
            return "an input opened without a kind";
        if (described.kind != InputKind::Intergraph && described.kind != kind)
            return "an input opened as another kind than its signature says";
        if (const char* broken = ReadEveryRow(source.get()))
            return broken;
    }
    return nullptr;
}
