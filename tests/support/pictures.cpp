#include "tests/support/pictures.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

namespace {

// splitmix64: tiny, fast and the same on every platform, unlike the
// distributions of the standard library.
struct Random {
    uint64_t state;
};

uint64_t Next(Random* random)
{
    uint64_t z = (random->state += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

// Uniform in [low, high], both included.
int32_t Uniform(Random* random, int32_t low, int32_t high)
{
    return low + int32_t(Next(random) % uint64_t(high - low + 1));
}

bool Chance(Random* random, int32_t percent)
{
    return Uniform(random, 0, 99) < percent;
}

// Rectangle [x0, x1) x [y0, y1), clipped to the image.
void FillRect(BilevelImage* image, int32_t x0, int32_t y0, int32_t x1, int32_t y1, bool on)
{
    x0 = std::max(x0, 0);
    y0 = std::max(y0, 0);
    x1 = std::min(x1, image->width);
    y1 = std::min(y1, image->height);
    for (int32_t y = y0; y < y1; ++y) {
        if (x0 < x1) {
            FillSpan(image, y, x0, x1, on);
        }
    }
}

// A square pen of side `pen` along a straight line (Bresenham).
void DrawLine(BilevelImage* image, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t pen)
{
    int32_t dx = std::abs(x1 - x0), sx = x0 < x1 ? 1 : -1;
    int32_t dy = -std::abs(y1 - y0), sy = y0 < y1 ? 1 : -1;
    int32_t error = dx + dy;
    for (;;) {
        FillRect(image, x0, y0, x0 + pen, y0 + pen, true);
        if (x0 == x1 && y0 == y1) {
            break;
        }
        int32_t twice = 2 * error;
        if (twice >= dy) {
            error += dy;
            x0 += sx;
        }
        if (twice <= dx) {
            error += dx;
            y0 += sy;
        }
    }
}

// A circle outline with a square pen (midpoint algorithm, all eight octants).
void DrawCircle(BilevelImage* image, int32_t cx, int32_t cy, int32_t radius, int32_t pen)
{
    int32_t x = radius, y = 0, error = 1 - radius;
    while (x >= y) {
        const int32_t points[8][2] = {{cx + x, cy + y}, {cx + y, cy + x}, {cx - y, cy + x},
                                      {cx - x, cy + y}, {cx - x, cy - y}, {cx - y, cy - x},
                                      {cx + y, cy - x}, {cx + x, cy - y}};
        for (const auto& point : points) {
            FillRect(image, point[0], point[1], point[0] + pen, point[1] + pen, true);
        }
        ++y;
        if (error < 0) {
            error += 2 * y + 1;
        } else {
            --x;
            error += 2 * (y - x) + 1;
        }
    }
}

// Filled ellipse of radii rx, ry, cleared to white.
void ClearEllipse(BilevelImage* image, int32_t cx, int32_t cy, int32_t rx, int32_t ry)
{
    for (int32_t dy = -ry; dy <= ry; ++dy) {
        // Half width of the ellipse at this row, in whole pixels.
        double t = 1.0 - double(dy) * double(dy) / (double(ry) * double(ry) + 0.5);
        int32_t half = 0;
        while (double(half + 1) * double(half + 1) <= t * double(rx) * double(rx)) {
            ++half;
        }
        FillRect(image, cx - half, cy + dy, cx + half + 1, cy + dy + 1, false);
    }
}

// --- Text page -------------------------------------------------------------

constexpr int32_t GLYPH_WIDTH = 18;
constexpr int32_t GLYPH_HEIGHT = 42;   // ascender 0..11, x-height 12..31, descender 32..41
constexpr int32_t GLYPH_COUNT = 64;
constexpr int32_t LINE_PITCH = 50;     // 12 point at 300 dpi

struct Glyph {
    uint8_t ink[GLYPH_HEIGHT][GLYPH_WIDTH];
};

void GlyphRect(Glyph* glyph, int32_t x0, int32_t y0, int32_t x1, int32_t y1)
{
    for (int32_t y = std::max(y0, 0); y < std::min(y1, GLYPH_HEIGHT); ++y) {
        for (int32_t x = std::max(x0, 0); x < std::min(x1, GLYPH_WIDTH); ++x) {
            glyph->ink[y][x] = 1;
        }
    }
}

// A glyph is two or three strokes of a small repertoire (stems, bars, a
// diagonal, a dot): enough to give text its short black runs.
Glyph MakeGlyph(Random* random)
{
    Glyph glyph{};
    int32_t strokes = Uniform(random, 2, 3);
    for (int32_t s = 0; s < strokes; ++s) {
        switch (Uniform(random, 0, 6)) {
        case 0:  // left stem, maybe with ascender or descender
        case 1: {
            int32_t top = Chance(random, 30) ? 0 : 12;
            int32_t bottom = Chance(random, 20) ? 42 : 32;
            int32_t x = Uniform(random, 1, 4);
            GlyphRect(&glyph, x, top, x + 3, bottom);
            break;
        }
        case 2: {  // right stem
            int32_t x = Uniform(random, 12, 14);
            GlyphRect(&glyph, x, 12, x + 3, 32);
            break;
        }
        case 3: {  // horizontal bar at the top, middle or bottom of the x-height
            int32_t y = 12 + 8 * Uniform(random, 0, 2);
            GlyphRect(&glyph, 2, y, 16, y + 3);
            break;
        }
        case 4:  // diagonal
            for (int32_t y = 12; y < 32; ++y) {
                int32_t x = 2 + (y - 12) * 12 / 20;
                GlyphRect(&glyph, x, y, x + 3, y + 1);
            }
            break;
        case 5: {  // bowl: left and right halves of a ring
            GlyphRect(&glyph, 2, 14, 5, 30);
            GlyphRect(&glyph, 13, 14, 16, 30);
            GlyphRect(&glyph, 5, 12, 13, 14);
            GlyphRect(&glyph, 5, 30, 13, 32);
            break;
        }
        default:  // dot
            GlyphRect(&glyph, 6, 4, 10, 8);
            break;
        }
    }
    return glyph;
}

void StampGlyph(BilevelImage* image, const Glyph& glyph, int32_t left, int32_t top)
{
    for (int32_t y = 0; y < GLYPH_HEIGHT; ++y) {
        for (int32_t x = 0; x < GLYPH_WIDTH; ++x) {
            if (glyph.ink[y][x] != 0) {
                FillRect(image, left + x, top + y, left + x + 1, top + y + 1, true);
            }
        }
    }
}

BilevelImage MakeText(int32_t width, int32_t height, uint64_t seed, int32_t stride)
{
    BilevelImage image = WhiteImage(width, height, stride);
    Random random{seed};
    Glyph font[GLYPH_COUNT];
    for (Glyph& glyph : font) {
        glyph = MakeGlyph(&random);
    }
    // One inch margins at 300 dpi, less on small pages.
    int32_t margin = std::min(300, std::min(width, height) / 8);
    int32_t advance = GLYPH_WIDTH + 3;
    int32_t lineInParagraph = 0;
    int32_t paragraphLength = Uniform(&random, 6, 14);
    for (int32_t top = margin; top + GLYPH_HEIGHT <= height - margin; top += LINE_PITCH) {
        if (lineInParagraph == paragraphLength) {  // blank line between paragraphs
            lineInParagraph = 0;
            paragraphLength = Uniform(&random, 6, 14);
            continue;
        }
        bool lastLine = lineInParagraph + 1 == paragraphLength;
        int32_t right = width - margin;
        if (lastLine) {
            right = margin + (right - margin) * Uniform(&random, 20, 80) / 100;
        }
        int32_t x = margin + (lineInParagraph == 0 ? 4 * advance : 0);
        for (;;) {
            int32_t letters = Uniform(&random, 1, 9);
            if (x + letters * advance > right) {
                break;
            }
            for (int32_t letter = 0; letter < letters; ++letter) {
                StampGlyph(&image, font[Uniform(&random, 0, GLYPH_COUNT - 1)], x, top);
                x += advance;
            }
            x += 24;  // word space
        }
        ++lineInParagraph;
    }
    return image;
}

// --- Drawing ---------------------------------------------------------------

BilevelImage MakeDrawing(int32_t width, int32_t height, uint64_t seed, int32_t stride)
{
    BilevelImage image = WhiteImage(width, height, stride);
    Random random{seed};
    double area = double(width) * double(height);
    // Frame.
    int32_t margin = std::max(1, width / 160);
    FillRect(&image, margin, margin, width - margin, margin + 4, true);
    FillRect(&image, margin, height - margin - 4, width - margin, height - margin, true);
    FillRect(&image, margin, margin, margin + 4, height - margin, true);
    FillRect(&image, width - margin - 4, margin, width - margin, height - margin, true);
    // Horizontal and vertical lines: counts grow with one side, lengths with the other.
    for (int32_t i = 0; i < height / 60; ++i) {
        int32_t length = width * Uniform(&random, 5, 60) / 100;
        int32_t x = Uniform(&random, 0, std::max(0, width - length));
        int32_t y = Uniform(&random, 0, height - 1);
        FillRect(&image, x, y, x + length, y + Uniform(&random, 1, 3), true);
    }
    for (int32_t i = 0; i < width / 60; ++i) {
        int32_t length = height * Uniform(&random, 5, 60) / 100;
        int32_t y = Uniform(&random, 0, std::max(0, height - length));
        int32_t x = Uniform(&random, 0, width - 1);
        FillRect(&image, x, y, x + Uniform(&random, 1, 3), y + length, true);
    }
    // Oblique lines and circles of fixed size: counts grow with the area.
    for (int32_t i = 0; i < int32_t(area / 150000.0); ++i) {
        int32_t x0 = Uniform(&random, 0, width - 1), y0 = Uniform(&random, 0, height - 1);
        int32_t x1 = x0 + Uniform(&random, -1500, 1500), y1 = y0 + Uniform(&random, -1500, 1500);
        DrawLine(&image, x0, y0, x1, y1, 2);
    }
    for (int32_t i = 0; i < int32_t(area / 400000.0); ++i) {
        DrawCircle(&image, Uniform(&random, 0, width - 1), Uniform(&random, 0, height - 1),
                   Uniform(&random, 10, 300), 2);
    }
    return image;
}

// --- Dense map -------------------------------------------------------------

BilevelImage MakeDenseMap(int32_t width, int32_t height, uint64_t seed, int32_t stride)
{
    BilevelImage image = WhiteImage(width, height, stride);
    Random random{seed};
    FillRect(&image, 0, 0, width, height, true);
    // Holes of mean height 13 rows; 25 crossings a row give about 50 runs.
    double area = double(width) * double(height);
    int32_t holes = int32_t(area * 25.5 / (13.0 * 8192.0));
    for (int32_t i = 0; i < holes; ++i) {
        ClearEllipse(&image, Uniform(&random, 0, width - 1), Uniform(&random, 0, height - 1),
                     Uniform(&random, 2, 12), Uniform(&random, 3, 9));
    }
    return image;
}

// --- Dither ----------------------------------------------------------------

BilevelImage MakeDither(int32_t width, int32_t height, uint64_t seed, int32_t stride)
{
    BilevelImage image = WhiteImage(width, height, stride);
    Random random{seed};
    for (int32_t y = 0; y < height; ++y) {
        bool on = Chance(&random, 50);
        for (int32_t x = 0; x < width;) {
            int32_t length = std::min(Uniform(&random, 1, 2), width - x);
            if (on) {
                FillSpan(&image, y, x, x + length, true);
            }
            x += length;
            on = !on;
        }
    }
    return image;
}

// --- Mixed -----------------------------------------------------------------

// Every kind of row the run-length paths treat differently: all white, all
// black, single pixels, short and long runs, rows that begin or end black,
// runs that straddle bytes at every bit position.
BilevelImage MakeMixed(int32_t width, int32_t height, uint64_t seed, int32_t stride)
{
    BilevelImage image = WhiteImage(width, height, stride);
    Random random{seed};
    for (int32_t y = 0; y < height; ++y) {
        int32_t kind = y % 8;
        if (kind == 0) {
            continue;
        }
        if (kind == 1) {
            FillSpan(&image, y, 0, width, true);
            continue;
        }
        bool on = kind == 5 || Chance(&random, 50);
        for (int32_t x = 0; x < width;) {
            int32_t length = 1;
            switch (kind) {
            case 2: length = Uniform(&random, 1, 5); break;
            case 3: length = Uniform(&random, 10, 200); break;
            case 4: length = 1; break;
            case 5: length = Uniform(&random, 14, 40); break;
            default: length = Uniform(&random, 1, 70); break;
            }
            length = std::min(length, width - x);
            if (on) {
                FillSpan(&image, y, x, x + length, true);
            }
            x += length;
            on = !on;
        }
    }
    return image;
}


// --- Worked rows -----------------------------------------------------------

// The run-length layout's worked example: off 3 on 5 off 12; on 20 and the
// closing 0; all off; a pixel at each end; a byte of on pixels in the middle.
BilevelImage MakeWorked(int32_t width, int32_t height, int32_t stride)
{
    static const uint8_t WORKED[5][3] = {
        {0x1F, 0x00, 0x00}, {0xFF, 0xFF, 0xF0}, {0x00, 0x00, 0x00}, {0x80, 0x00, 0x10}, {0x00, 0xFF, 0x00}};
    BilevelImage image = WhiteImage(width, height, stride);
    size_t bytes = std::min<size_t>(3, size_t(PackedStride(width)));
    for (int32_t y = 0; y < height && bytes > 0; ++y) {
        std::memcpy(image.Row(y), WORKED[y % 5], bytes);
        if (width % 8 != 0 && width < 24)  // nothing past the width
            image.Row(y)[bytes - 1] &= uint8_t(0xFF << (8 - width % 8));
    }
    return image;
}

// --- Stretches -------------------------------------------------------------

// Stretches of 1 to 12 pixels from a linear congruential sequence (many runs,
// so that data areas span several chunks and several run buffers).
BilevelImage MakeStretches(int32_t width, int32_t height, uint64_t seed, int32_t stride)
{
    BilevelImage image = WhiteImage(width, height, stride);
    uint32_t noise = uint32_t(seed);
    for (int32_t y = 0; y < height; ++y) {
        bool on = (y & 1) != 0;
        for (int32_t x = 0; x < width;) {
            noise = noise * 1103515245u + 12345u;
            int32_t stretch = 1 + int32_t((noise >> 16) % 12);
            for (int32_t i = 0; i < stretch && x < width; ++i, ++x)
                if (on)
                    image.SetBlack(x, y);
            on = !on;
        }
    }
    return image;
}

// --- Random pictures of std::mt19937 ----------------------------------------

// Noise, sparse pixels or blocks: each row draws its opening colour, then each
// pixel (noise, sparse) or each stretch (blocks) draws again.
BilevelImage MakeRandomRows(PictureKind kind, int32_t width, int32_t height, uint32_t seed, int32_t stride)
{
    BilevelImage image = WhiteImage(width, height, stride);
    std::mt19937 random(seed);
    for (int32_t y = 0; y < height; ++y) {
        bool on = random() % 2 != 0;
        int32_t left = 0;
        for (int32_t x = 0; x < width; ++x) {
            if (kind == PictureKind::Noise) {
                on = random() % 2 != 0;
            } else if (kind == PictureKind::Sparse) {
                on = random() % 23 == 0;
            } else if (left-- <= 0) {
                on = !on;
                left = int32_t(random() % 97);
            }
            if (on)
                image.SetBlack(x, y);
        }
    }
    return image;
}

// Edges of the previous row, each moved by -3..3 or dropped, plus new ones.
BilevelImage MakeDrift(int32_t width, int32_t height, uint32_t seed, int32_t stride)
{
    BilevelImage image = WhiteImage(width, height, stride);
    std::mt19937 random(seed);
    std::vector<int32_t> edges;
    for (int32_t y = 0; y < height; ++y) {
        std::vector<int32_t> next;
        for (int32_t edge : edges) {
            if (random() % 16 == 0)
                continue;
            int32_t moved = edge + int32_t(random() % 7) - 3;
            if (moved >= 0 && moved < width && (next.empty() || moved > next.back()))
                next.push_back(moved);
        }
        if (random() % 4 == 0) {
            int32_t fresh = int32_t(random() % uint32_t(width));
            auto at = std::lower_bound(next.begin(), next.end(), fresh);
            if (at == next.end() || *at != fresh)
                next.insert(at, fresh);
        }
        edges = next;
        bool black = false;
        size_t e = 0;
        for (int32_t x = 0; x < width; ++x) {
            while (e < edges.size() && edges[e] == x) {
                black = !black;
                ++e;
            }
            if (black)
                image.SetBlack(x, y);
        }
    }
    return image;
}

}  // namespace

BilevelImage MakePicture(PictureKind kind, int32_t width, int32_t height, uint64_t seed, int32_t stride)
{
    switch (kind) {
    case PictureKind::Text: return MakeText(width, height, seed, stride);
    case PictureKind::Drawing: return MakeDrawing(width, height, seed, stride);
    case PictureKind::DenseMap: return MakeDenseMap(width, height, seed, stride);
    case PictureKind::Dither: return MakeDither(width, height, seed, stride);
    case PictureKind::Mixed: return MakeMixed(width, height, seed, stride);
    case PictureKind::Worked: return MakeWorked(width, height, stride);
    case PictureKind::Stretches: return MakeStretches(width, height, seed, stride);
    case PictureKind::Noise:
    case PictureKind::Sparse:
    case PictureKind::Blocks: return MakeRandomRows(kind, width, height, uint32_t(seed), stride);
    case PictureKind::Drift: return MakeDrift(width, height, uint32_t(seed), stride);
    }
    std::abort();
}
