/*
 * Decides what kind of pixel an output gets from a picture, and converts rows to that kind as they
 * are read. PlanPixels compares the picture's format with what the output holds and either settles
 * the target format or refuses. ConvertSourcePixels then wraps the row source so that each row
 * read goes through ConvertRow. The plan and the conversion need the same PixelRules, because
 * ConvertRow relies on combinations PlanPixels has already ruled out and takes the scaling and
 * threshold from the rules, not from the target format.
 */
#include "cli/pipeline/pixel_format.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <cstring>
#include <vector>

#include "cli/pipeline/rows.h"
#include "cli/pipeline/threshold.h"

size_t RowBytes(uint32_t width, const PixelFormat& format)
{
    if (format.Bilevel())
        return RowBytes(width);
    // The product is taken in 64 bits, so a wide row cannot wrap in 32: 1000 pixels of 16-bit RGB
    // give 1000 * 3 * 2 = 6000 bytes.
    return size_t(uint64_t(width) * format.samples * (format.bits / 8));
}

std::string FormatName(const PixelFormat& f)
{
    if (f.Bilevel())
        return "bi-level";
    const std::string bits = std::to_string(f.bits) + "-bit";
    if (f.Indexed())
        return bits + " palette of " + std::to_string(f.palette.size()) + " colours";
    if (f.samples == 3)
        return f.bits == 8 ? "RGB" : bits + " RGB";
    if (f.bits == 8 && f.type == SampleType::Unsigned)
        return "8-bit grey";
    const char* type = f.type == SampleType::Float ? "float" : f.type == SampleType::Signed ? "signed" : "unsigned";
    return bits + " " + type;
}

namespace {
// Sets only the depth and leaves the other defaults, so PlanPixels gets RGB from it by setting
// samples to 3.
PixelFormat Grey8()
{
    PixelFormat f;
    f.bits = 8;
    return f;
}

// True for an empty palette too.
bool AllGrey(const std::vector<PaletteColour>& palette)
{
    for (const PaletteColour& c : palette)
        if (c.red != c.green || c.green != c.blue)
            return false;
    return true;
}

// Sample `i` of a row of deep samples as a double.
double DeepSample(const PixelFormat& f, const uint8_t* row, size_t i)
{
    // `i` counts samples, not pixels, so callers with RGB rows multiply by the samples first. The
    // memcpy calls below avoid unaligned reads; samples are in the machine's byte order.
    const uint8_t* at = row + i * (f.bits / 8);
    switch (f.bits) {
    case 16: {
        uint16_t u;
        std::memcpy(&u, at, 2);
        return f.type == SampleType::Signed ? double(int16_t(u)) : double(u);
    }
    case 32: {
        uint32_t u;
        std::memcpy(&u, at, 4);
        if (f.type == SampleType::Float) {
            float v;
            std::memcpy(&v, at, 4);
            return double(v);
        }
        return f.type == SampleType::Signed ? double(int32_t(u)) : double(u);
    }
    // Any other depth is read as a 64-bit float, whatever the sample type says.
    default: {
        double v;
        std::memcpy(&v, at, 8);
        return v;
    }
    }
}

// [min, max] onto 0..255, linearly, rounded to the nearest; outside clamped.
uint8_t Scaled(double v, const PixelRules& r)
{
    if (std::isnan(v))
        return 0;
    const double t = (v - r.scaleMin) / (r.scaleMax - r.scaleMin) * 255.0;
    // Written negated so that a NaN also ends here: with equal scale ends, a value on them gives 0
    // / 0.
    if (!(t > 0))
        return 0;
    if (t >= 255)
        return 255;
    // t lies strictly between 0 and 255, so the result fits a byte. With a scale of 0:1000, 500
    // gives 127.5, which rounds to 128.
    return uint8_t(std::lround(t));
}

uint32_t IndexAt(const PixelFormat& f, const uint8_t* row, uint32_t x)
{
    if (f.bits == 8)
        return row[x];
    uint16_t v;
    std::memcpy(&v, row + size_t(x) * 2, 2);
    return v;
}
}  // namespace

// The first kind that fits wins, and bi-level is the last resort. `said` is filled only when the
// picture is made bi-level. After a failure `to` is no plan and must not be used.
Status PlanPixels(const PixelFormat& from, const OutputHolds& holds, const PixelRules& rules, PixelFormat* to,
                  std::string* said)
{
    said->clear();
    *to = from;
    if (from.Bilevel())
        return Ok();
    const std::string kind = FormatName(from);
    auto bilevel = [&]() -> Status {
        if (!holds.bilevelMade)
            return Fail(holds.name + " output of " + kind + " pictures is not supported", CODE_BITS_PER_PIXEL);
        *to = PixelFormat{};
        // A note where asked for; at the default it is what a bi-level
        // output of such a picture has always been, which -v says.
        *said = kind + " made bi-level at " + (rules.thresholdGiven ? "--threshold " : "the default threshold ") +
                std::to_string(rules.threshold) + " (a pixel whose luma is below it is black)";
        return Ok();
    };
    if (from.Indexed()) {
        // The palette stays in `to` and only the index narrows: 16-bit indices into 200 colours
        // become one byte each, without loss.
        if (holds.palette && from.palette.size() <= 256) {
            to->bits = 8;
            return Ok();
        }
        const bool grey = AllGrey(from.palette);
        if (grey && holds.grey8) {
            *to = Grey8();
            return Ok();
        }
        if (holds.rgb8) {
            *to = Grey8();
            to->samples = 3;
            return Ok();
        }
        return bilevel();
    }
    if (from.bits > 8) {
        const bool plain16 = from.bits == 16 && from.samples == 1 && from.type == SampleType::Unsigned;
        if (plain16 && holds.grey16 && !rules.scaled)
            return Ok();
        if (holds.deep && !rules.scaled)
            return Ok();
        // 16-bit unsigned grey or colour to a bi-level output: its top 8
        // bits are the value the threshold compares, as for 8 bits.
        if (from.bits == 16 && from.type == SampleType::Unsigned && !rules.scaled && holds.bilevelMade &&
            !holds.grey8)
            return bilevel();
        if (!rules.scaled) {
            // Scaling would not help an output that takes neither grey nor bi-level, so bilevel()
            // is called here for its plain refusal, without the --scale hint.
            if (!holds.bilevelMade && !holds.grey8)
                return bilevel();
            return Fail(holds.name + " output would narrow the picture's " + kind +
                            " samples: --scale MIN:MAX maps [MIN, MAX] onto 0 to 255",
                        CODE_BITS_PER_PIXEL);
        }
        // Scaling handles one sample a pixel; ConvertRow's scaling branch depends on this.
        if (from.samples != 1)
            return Fail(holds.name + " output of " + kind + " pictures is not supported", CODE_BITS_PER_PIXEL);
        *to = Grey8();
        if (holds.grey8)
            return Ok();
        // Replaces the grey plan with bi-level: ConvertRow still scales each sample to 0..255
        // first, then compares it with the threshold.
        return bilevel();
    }
    if (from.samples == 1 ? holds.grey8 : holds.rgb8)
        return Ok();
    return bilevel();
}

Status ConvertRow(const PixelFormat& from, const PixelFormat& to, const PixelRules& rules, uint32_t width,
                  const uint8_t* in, uint8_t* out)
{
    // Indices are checked against a palette shorter than they can count.
    const bool everyIndexHeld = !from.Indexed() || from.palette.size() >= (size_t(1) << from.bits);
    // With 8-bit indices, 256 colours allow the plain copy; with 200 the loop runs even for equal
    // formats, so index 210 is refused instead of copied.
    if (from == to && everyIndexHeld) {
        std::memcpy(out, in, RowBytes(width, from));
        return Ok();
    }
    // Only black pixels are written below, by OR, so the row must start white; the bits past the
    // width stay 0.
    if (to.Bilevel())
        std::memset(out, 0, RowBytes(width));
    // Each pixel as its colour (palette, grey, RGB, scaled deep sample), then
    // written in the output's kind.
    for (uint32_t x = 0; x < width; ++x) {
        PaletteColour c;
        uint32_t index = 0;
        if (from.Indexed()) {
            index = IndexAt(from, in, x);
            if (index >= from.palette.size())
                return Fail("colour index " + std::to_string(index) + " is past the colour table's " +
                                std::to_string(from.palette.size()) + " entries",
                            CODE_FILE_FORMAT);
            c = from.palette[index];
        } else if (from.bits == 8 && from.samples == 3) {
            c = {in[size_t(x) * 3], in[size_t(x) * 3 + 1], in[size_t(x) * 3 + 2]};
        } else if (from.bits == 16 && from.type == SampleType::Unsigned && !rules.scaled) {
            // Only towards bi-level (PlanPixels): the top 8 bits of each sample.
            const size_t first = size_t(x) * from.samples;
            // The fraction is dropped: 33023 / 256 is 128.99, giving 128.
            const uint8_t r = uint8_t(DeepSample(from, in, first) / 256);
            c = {r, r, r};
            if (from.samples == 3)
                c = {r, uint8_t(DeepSample(from, in, first + 1) / 256), uint8_t(DeepSample(from, in, first + 2) / 256)};
        } else {
            // Sample x is pixel x only because deep pixels reaching this branch have a single
            // sample.
            const uint8_t v = from.bits == 8 ? in[x] : Scaled(DeepSample(from, in, x), rules);
            c = {v, v, v};
        }
        if (to.Bilevel()) {
            if (IsBlack(c.red, c.green, c.blue, 255, rules.threshold))
                out[x / 8] |= uint8_t(0x80 >> (x % 8));
        } else if (to.Indexed()) {
            // Fits a byte, as PlanPixels keeps a palette only up to 256 colours and the index was
            // checked above.
            out[x] = uint8_t(index);
        } else if (to.samples == 3) {
            out[size_t(x) * 3] = c.red;
            out[size_t(x) * 3 + 1] = c.green;
            out[size_t(x) * 3 + 2] = c.blue;
        } else {
            // Any channel would do: grey is planned only for grey samples or all-grey palettes.
            out[x] = c.red;
        }
    }
    return Ok();
}

namespace {
// Hands out another source's rows converted. Its own `info` describes the output, while
// from_->info keeps the input's format, and ReadRow needs both. Start must succeed before the
// first ReadRow.
class ConvertingSource : public RowSource {
public:
    ConvertingSource(std::unique_ptr<RowSource> from, const PixelFormat& to, const PixelRules& rules)
        : from_(std::move(from)), rules_(rules)
    {
        // Read through from_, since the parameter has already been moved from.
        info = from_->info;
        info.format = to;
    }

    Status Start()
    {
        try {
            // Sized for the input's format, which may need more bytes than the output row; at
            // least one byte, even at width 0.
            row_.assign(std::max<size_t>(RowBytes(info.width, from_->info.format), 1), 0);
        } catch (const std::bad_alloc&) {
            return Fail("out of memory for a row of " + std::to_string(info.width) + " pixels", CODE_NO_MEMORY);
        }
        return Ok();
    }

    Status ReadRow(uint8_t* row) override
    {
        Status status = from_->ReadRow(row_.data());
        if (!status.ok)
            return status;
        return ConvertRow(from_->info.format, info.format, rules_, info.width, row_.data(), row);
    }

    // The next page is converted alike when it is of the first page's kind;
    // a page of another kind would need another plan, and is refused by name
    // rather than read as the first page's kind.
    Status NextPage(bool* more) override
    {
        // A copy, because from_->info may describe the new page after the call.
        const PixelFormat first = from_->info.format;
        Status status = from_->NextPage(more);
        if (!status.ok || !*more)
            return status;
        if (!(from_->info.format == first))
            return Fail("a page of " + FormatName(from_->info.format) + " pixels follows pages of " +
                            FormatName(first) + " ones, which were converted to " + FormatName(info.format) +
                            "; convert such pages to an output that holds both kinds",
                        CODE_BITS_PER_PIXEL);
        // The new page may differ in size, so its `info` is taken afresh with the target format
        // put back, and Start resizes the row buffer to match.
        const PixelFormat to = info.format;
        info = from_->info;
        info.format = to;
        return Start();
    }

private:
    std::unique_ptr<RowSource> from_;
    PixelRules rules_;
    std::vector<uint8_t> row_;
};
}  // namespace

// Takes over the source and puts the converter in its place; an equal format leaves it unwrapped.
Status ConvertSourcePixels(std::unique_ptr<RowSource>* source, const PixelFormat& to, const PixelRules& rules)
{
    if ((*source)->info.format == to)
        return Ok();
    auto converting = std::make_unique<ConvertingSource>(std::move(*source), to, rules);
    Status status = converting->Start();
    *source = std::move(converting);
    // On failure `source` already holds the converter, whose row buffer was not made, so no row
    // may be read from it.
    return status;
}
