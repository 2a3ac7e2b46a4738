/*
 * Decides which source pixels become black or white, then packs rows into bits by that decision.
 * DecideTones serves a single band and DecideColourTones an RGB or RGBA source; each fills a
 * ToneRule or explains its refusal, and the rule is usable only when it returned true. PackTones
 * expects pixels laid out as the rule's readAs and pixelBytes say, and reports the first pixel
 * without a tone, whose value ValueText puts into words.
 */
#include "gdal/source_tones.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "codec/tone.h"
#include "gdal/dataset.h"

namespace irast_gdal {

namespace {

// Below half of 255 is black, as irast's --threshold default.
constexpr int32_t DEFAULT_THRESHOLD = 128;
constexpr int32_t MAX_THRESHOLD = 256;  // everything black

const char* const GIVE_THRESHOLD = "give THRESHOLD=N to write pixels darker than N (0 to 255) black";

// irast's rule for a colour.
using codec::IsBlack;

// The whole text must be a decimal number: "", "12x" and "0x80" are refused, and an overflowing
// number comes back from strtol out of range. On failure `*threshold` keeps its value.
bool ParseThreshold(const char* text, int32_t* threshold)
{
    char* end = nullptr;
    long value = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || value < 0 || value > MAX_THRESHOLD)
        return false;
    *threshold = int32_t(value);
    return true;
}

// The bits a band's values use: NBITS when the band gives it, else its type's.
int BandBits(GDALRasterBand* band)
{
    int typeBits = GDALGetDataTypeSizeBits(band->GetRasterDataType());
    const char* nbits = band->GetMetadataItem("NBITS", "IMAGE_STRUCTURE");
    int bits = nbits ? atoi(nbits) : 0;
    // For a UInt16 band NBITS=12 gives 12, while 0, 20 or text that is no number falls back to 16.
    return bits >= 1 && bits <= typeBits ? bits : typeBits;
}

// Tests only that NBITS is present, whatever its value, since BandBits cannot tell a stated depth
// from the type's own.
bool GivesBits(GDALRasterBand* band)
{
    return band->GetMetadataItem("NBITS", "IMAGE_STRUCTURE") != nullptr;
}

// The table has an entry for every value the type can hold, so PackTones looks values up without a
// range check. Entries start as TONE_NONE, and those the caller leaves alone lead to a refusal.
void ReadAsIndices(GDALRasterBand* band, ToneRule* rule)
{
    bool bytes = band->GetRasterDataType() == GDT_Byte;
    rule->readAs = bytes ? GDT_Byte : GDT_UInt16;
    rule->pixelBytes = bytes ? 1 : 2;
    rule->tones.assign(bytes ? 256 : 65536, TONE_NONE);
}

bool FromColourTable(const GDALColorTable& table, int32_t threshold, ToneRule* rule, std::string* refusal)
{
    GDALPaletteInterp kind = table.GetPaletteInterpretation();
    if (kind != GPI_RGB && kind != GPI_Gray) {
        *refusal = "not written: its colour table is not of RGB or grey entries";
        return false;
    }
    // Entries past the type's range are ignored, and with a shorter table the values beyond its
    // end keep TONE_NONE.
    size_t count = std::min(size_t(table.GetColorEntryCount()), rule->tones.size());
    for (size_t k = 0; k < count; ++k) {
        const GDALColorEntry* e = table.GetColorEntry(int(k));
        // A grey palette has its level in c1 alone, which stands in for all three colours at full
        // opacity.
        bool black = kind == GPI_Gray ? IsBlack(e->c1, e->c1, e->c1, 255, threshold)
                                      : IsBlack(e->c1, e->c2, e->c3, e->c4, threshold);
        rule->tones[k] = black ? TONE_BLACK : TONE_WHITE;
    }
    rule->noTone = "has no entry in the source's colour table";
    return true;
}

// Grey levels of `bits` bits, 0 black, scaled to 0..255.
void FromGreyLevels(int bits, int32_t threshold, ToneRule* rule)
{
    // `bits` is at most 16 here, as only Byte and UInt16 bands arrive, so neither the shift nor v
    // * 255 overflows and `top` stays inside the table.
    const uint32_t top = (uint32_t(1) << bits) - 1;
    for (uint32_t v = 0; v <= top; ++v) {
        // Adding top / 2 rounds to the nearest level. With 4 bits, 7 becomes (1785 + 7) / 15 =
        // 119, black at threshold 128, and 8 becomes 136, white.
        int32_t level = int32_t((v * 255 + top / 2) / top);
        rule->tones[v] = level < threshold ? TONE_BLACK : TONE_WHITE;
    }
    rule->noTone = "is more than a band of " + std::to_string(bits) + (bits == 1 ? " bit" : " bits") + " holds";
}

// Packs one row with the tone function it is given, which must answer the same for a pixel each
// time, as a refused row is scanned twice.
template <typename ToneOf>
size_t Pack(size_t width, uint8_t* packed, ToneOf toneOf)
{
    // Clearing first lets the loop only set bits, and leaves the spare bits of the last byte 0: 10
    // pixels take 2 bytes, with 6 bits spare.
    std::memset(packed, 0, (width + 7) / 8);
    uint8_t seen = 0;  // every tone met, or-ed: TONE_NONE's bit tells a refusal
    for (size_t x = 0; x < width; ++x) {
        uint8_t tone = toneOf(x);
        seen |= tone;
        // The leftmost pixel takes the highest bit: pixel 10 lands in byte 1 at bit 5, mask 0x20.
        // TONE_NONE has no black bit and sets nothing.
        packed[x >> 3] |= uint8_t((tone & TONE_BLACK) << (7 - (x & 7)));
    }
    if (!(seen & TONE_NONE))
        return width;
    // The first pass knows only that some pixel had no tone; this one finds the first.
    for (size_t x = 0; x < width; ++x)
        if (toneOf(x) == TONE_NONE)
            return x;
    return width;
}

}  // namespace

// The order of the tests matters: a malformed threshold is refused whatever the band, a colour
// table wins over NBITS, and the 0 and 1 mask is assumed only when nothing else describes the
// values.
bool DecideTones(GDALRasterBand* band, const char* thresholdOption, ToneRule* rule, std::string* refusal)
{
    int32_t threshold = DEFAULT_THRESHOLD;
    if (thresholdOption && !ParseThreshold(thresholdOption, &threshold)) {
        *refusal = std::string("THRESHOLD=") + thresholdOption + " is not a number from 0 to 256";
        return false;
    }
    const GDALDataType type = band->GetRasterDataType();
    const char* typeName = GDALGetDataTypeName(type);
    if (GDALDataTypeIsComplex(type)) {
        *refusal = std::string("not written: a band of ") + typeName + " values has no black and white";
        return false;
    }
    const bool indices = type == GDT_Byte || type == GDT_UInt16;
    GDALColorTable* table = band->GetColorTable();
    if (table && indices) {
        ReadAsIndices(band, rule);
        return FromColourTable(*table, threshold, rule, refusal);
    }
    if (!indices) {
        if (thresholdOption) {
            *refusal = std::string("not written: THRESHOLD is for bands of Byte or UInt16 greys, and this one is ") +
                       typeName + ": make it Byte first (gdal_translate -ot Byte -scale)";
            return false;
        }
        // Nothing says what its values look like; 0 and 1 alone are a mask.
        rule->readAs = GDT_Float64;
        rule->pixelBytes = sizeof(double);
        // Without a table PackTones compares the doubles themselves with 0 and 1.
        rule->tones.clear();
        rule->noTone = std::string("is neither 0 (white) nor 1 (black): the source is grey, and a band of ") +
                       typeName + " has no scale of greys; make it Byte (gdal_translate -ot Byte -scale) and " +
                       GIVE_THRESHOLD;
        return true;
    }
    ReadAsIndices(band, rule);
    const int bits = BandBits(band);
    // A 1-bit grey band is black and white as it stands; more bits are greys,
    // written only at a threshold the user chose.
    if (bits == 1 || thresholdOption) {
        // With 1 bit and the default threshold, 0 stays level 0 and is black, and 1 becomes 255
        // and is white.
        FromGreyLevels(bits, threshold, rule);
        return true;
    }
    // A stated depth other than 1 means greys, so the band is refused now instead of at its first
    // value above 1.
    if (GivesBits(band)) {
        *refusal = "not written: the source is grey (" + std::to_string(bits) +
                   " bits per pixel), not black and white; " + GIVE_THRESHOLD;
        return false;
    }
    // A band of 0 and 1 without NBITS: as grey both would be black, a sheet
    // with nothing on it; it is a mask, 1 the drawn pixels, as the values this
    // driver reads. Any other value makes the source grey.
    rule->tones[0] = TONE_WHITE;
    rule->tones[1] = TONE_BLACK;
    // Values from 2 up keep TONE_NONE, so a grey source is found out only when a row holding one
    // is packed.
    rule->noTone = std::string("is neither 0 (white) nor 1 (black): the source is grey; ") + GIVE_THRESHOLD;
    return true;
}

bool DecideColourTones(GDALDataset* source, const char* thresholdOption, ToneRule* rule, std::string* refusal)
{
    const int bands = source->GetRasterCount();
    const std::string count = std::string("the ") + DRIVER_NAME + " driver writes one band, and the source has " +
                              std::to_string(bands);
    const GDALColorInterp order[] = {GCI_RedBand, GCI_GreenBand, GCI_BlueBand, GCI_AlphaBand};
    bool colour = bands == 3 || bands == 4;
    for (int k = 0; colour && k < bands; ++k) {
        GDALRasterBand* band = source->GetRasterBand(k + 1);
        // PackTones picks colours by position, so the bands must come in exactly this order and as
        // bytes.
        colour = band->GetColorInterpretation() == order[k] && band->GetRasterDataType() == GDT_Byte;
    }
    if (!colour) {
        *refusal = count;
        return false;
    }
    const char* kind = bands == 3 ? "RGB" : "RGBA";
    if (!thresholdOption) {
        *refusal = count + ": a colour source (" + kind + " bytes) is written bi-level only at a threshold; " +
                   GIVE_THRESHOLD;
        return false;
    }
    if (!ParseThreshold(thresholdOption, &rule->threshold)) {
        *refusal = std::string("THRESHOLD=") + thresholdOption + " is not a number from 0 to 256";
        return false;
    }
    rule->readAs = GDT_Byte;
    rule->colourBands = bands;
    // One byte per band, the samples of a pixel side by side.
    rule->pixelBytes = size_t(bands);
    rule->tones.clear();
    return true;
}

size_t PackTones(const ToneRule& rule, const uint8_t* pixels, size_t width, uint8_t* packed)
{
    // Colour must be tested first: its rule also has readAs GDT_Byte, but an empty tone table.
    if (rule.colourBands != 0) {
        const size_t step = size_t(rule.colourBands);
        const bool alpha = rule.colourBands == 4;
        const int32_t threshold = rule.threshold;
        return Pack(width, packed, [pixels, step, alpha, threshold](size_t x) {
            const uint8_t* p = pixels + x * step;
            return IsBlack(p[0], p[1], p[2], alpha ? p[3] : 255, threshold) ? uint8_t(TONE_BLACK)
                                                                             : uint8_t(TONE_WHITE);
        });
    }
    const uint8_t* tones = rule.tones.data();
    if (rule.readAs == GDT_Byte)
        return Pack(width, packed, [pixels, tones](size_t x) { return tones[pixels[x]]; });
    if (rule.readAs == GDT_UInt16) {
        // `pixels` must be aligned for the type it is read as, here and for the doubles below.
        const uint16_t* values = reinterpret_cast<const uint16_t*>(pixels);
        return Pack(width, packed, [values, tones](size_t x) { return tones[values[x]]; });
    }
    const double* values = reinterpret_cast<const double*>(pixels);
    // NaN equals neither number and so has no tone; negative zero equals 0.0 and is white.
    return Pack(width, packed, [values](size_t x) {
        return values[x] == 0.0 ? uint8_t(TONE_WHITE) : values[x] == 1.0 ? uint8_t(TONE_BLACK) : uint8_t(TONE_NONE);
    });
}

// Meant for a pixel PackTones stopped at. A colour rule gives every pixel a tone, so `x` is not
// scaled by the number of bands.
std::string ValueText(const ToneRule& rule, const uint8_t* pixels, size_t x)
{
    if (rule.readAs == GDT_Byte)
        return std::to_string(pixels[x]);
    if (rule.readAs == GDT_UInt16)
        return std::to_string(reinterpret_cast<const uint16_t*>(pixels)[x]);
    return CPLSPrintf("%.10g", reinterpret_cast<const double*>(pixels)[x]);
}

}  // namespace irast_gdal
