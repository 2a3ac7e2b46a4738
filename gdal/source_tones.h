// Which of a source band's values are written black and which white, decided
// from what the source says before any row is written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "gdal_priv.h"

namespace irast_gdal {

enum Tone : uint8_t {
    TONE_WHITE = 0,
    TONE_BLACK = 1,
    TONE_NONE = 2,  // a value that has no black or white: the copy is refused
};

struct ToneRule {
    // How the rows are read: GDT_Byte or GDT_UInt16 values index `tones`;
    // GDT_Float64 values are 0 (white), 1 (black) or of no tone; with
    // `colourBands` (3 or 4) bytes of red, green, blue (and alpha) per pixel
    // are black below `threshold`.
    GDALDataType readAs = GDT_Byte;
    size_t pixelBytes = 1;
    std::vector<uint8_t> tones;
    int colourBands = 0;
    int32_t threshold = 0;
    // Why a value of TONE_NONE has none, told with the value and its place.
    std::string noTone;
};

// The rule for `band`: its colour table's entries by their luma; else a
// 1-bit grey band (NBITS=1) as 0 black, 1 white; else, with `threshold` (the
// THRESHOLD creation option, or null), a grey band's values by their level;
// else a band of 0 and 1 alone as 0 white, 1 black. False, with the reason
// in `refusal`, when the option is malformed or the band cannot be read so.
bool DecideTones(GDALRasterBand* band, const char* threshold, ToneRule* rule, std::string* refusal);

// The rule for a source of 3 or 4 Byte bands of red, green, blue (and alpha):
// written at `threshold` alone. False, with the reason, for any other source
// of more than one band or without the option.
bool DecideColourTones(GDALDataset* source, const char* threshold, ToneRule* rule, std::string* refusal);

// Packs `width` values read as `rule` says into a row of bits (1 black);
// returns the first pixel of no tone, or `width` when every pixel has one.
size_t PackTones(const ToneRule& rule, const uint8_t* pixels, size_t width, uint8_t* packed);

// The value of pixel `x` of such a row, as text for a refusal.
std::string ValueText(const ToneRule& rule, const uint8_t* pixels, size_t x);

}  // namespace irast_gdal
