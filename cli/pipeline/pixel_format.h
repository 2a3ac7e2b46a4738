// What a row's pixels are, and the one place where a picture of one kind
// becomes the kind an output holds. Rows of bi-level pictures are packed bits
// (rows.h); every other kind is sample by sample, left to right, the samples
// of a pixel together (red, green, blue), each in the machine's byte order.
//
// The rules (the manual states them the same way):
// - a palette stays a palette where the output holds one (PNG, up to 256
//   colours), else it becomes grey (every colour grey) or RGB;
// - 8-bit grey and RGB go as they are; 16-bit unsigned grey as 16 bits;
// - signed 16-bit, 32-bit and floating-point samples go as they are where the
//   output holds them (TIFF); elsewhere they are never narrowed silently:
//   refused by name unless --scale MIN:MAX asks for [MIN, MAX] to be mapped
//   linearly onto 0..255 (outside it clamped; NaN is MIN); with --scale, any
//   sample deeper than 8 bits is mapped so, whatever the output;
// - a bi-level output (PBM, Intergraph run-length or Group 4) takes grey or
//   colour made bi-level at the threshold (--threshold N, 128 unless given: a
//   pixel whose luma is below it is black), which a note says where
//   --threshold was given; an output
//   that holds neither bi-level alone nor the kind refuses it by name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "cli/pipeline/status.h"

enum class SampleType : uint8_t { Unsigned, Signed, Float };

struct PaletteColour {
    uint8_t red = 0, green = 0, blue = 0;
    bool operator==(const PaletteColour&) const = default;
};

struct PixelFormat {
    uint8_t samples = 1;   // per pixel: 1 (grey, bi-level, palette index) or 3 (RGB)
    uint8_t bits = 1;      // per sample: 1 (bi-level, 1 black), 8, 16, 32 or 64
    SampleType type = SampleType::Unsigned;
    // Indexed pictures (one unsigned sample of 8 or 16 bits): colour k of the
    // table for value k. Empty otherwise.
    std::vector<PaletteColour> palette;

    bool Bilevel() const { return bits == 1; }
    bool Indexed() const { return !palette.empty(); }
    bool operator==(const PixelFormat&) const = default;
};

// Bytes of a row of `width` pixels of `format`; exact for every 32-bit width.
size_t RowBytes(uint32_t width, const PixelFormat& format);

// The kind in words, for messages: "bi-level", "8-bit grey", "RGB",
// "8-bit palette of 256 colours", "16-bit unsigned", "32-bit float", ...
std::string FormatName(const PixelFormat& format);

// The kinds an output holds besides bi-level, which every output holds.
struct OutputHolds {
    std::string name;      // "PNG", "PGM/PPM", "PBM", "TIFF", ...
    bool grey8 = false;
    bool grey16 = false;
    bool rgb8 = false;
    bool palette = false;  // up to 256 colours, 8-bit indices
    bool deep = false;     // 16-bit signed, 32-bit and float samples, grey or RGB, as they are
    bool bilevelMade = false;  // a bi-level-only output that --threshold may feed
};

// What the user asked for the rules: --threshold (given or not) and --scale.
struct PixelRules {
    bool thresholdGiven = false;
    int32_t threshold = 128;
    bool scaled = false;
    double scaleMin = 0, scaleMax = 0;
};

// The kind `from` becomes for an output holding `holds`, by the rules above;
// a refusal says why in words (without the file's name). `*said` gets what
// the conversion does where it is worth a note (thresholding), else empty.
Status PlanPixels(const PixelFormat& from, const OutputHolds& holds, const PixelRules& rules, PixelFormat* to,
                  std::string* said);

// Converts one row of `width` pixels of `from` into `to` (a kind PlanPixels
// gave for `from`). Fails only for a colour index past the palette's end.
Status ConvertRow(const PixelFormat& from, const PixelFormat& to, const PixelRules& rules, uint32_t width,
                  const uint8_t* in, uint8_t* out);

class RowSource;

// Puts a source that converts `*source`'s rows to `to` in its place; nothing
// when they are of that kind already.
Status ConvertSourcePixels(std::unique_ptr<RowSource>* source, const PixelFormat& to, const PixelRules& rules);
