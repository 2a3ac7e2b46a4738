// Synthetic bi-level images for the benchmarks, deterministic from a seed:
// the same seed gives the same bits on every machine and every run.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Rows of 1-bit pixels, leftmost pixel in the most significant bit, 1 = black
// (an on pixel). Rows are padded to 4 bytes, as the host pads its bitmaps, and
// the padding bits are always 0.
struct BenchImage {
    std::string name;
    int32_t width = 0;
    int32_t height = 0;
    int32_t stride = 0;
    std::vector<uint8_t> bits;

    const uint8_t* Row(int32_t y) const { return bits.data() + size_t(y) * size_t(stride); }
    uint8_t* Row(int32_t y) { return bits.data() + size_t(y) * size_t(stride); }
    uint64_t Pixels() const { return uint64_t(width) * uint64_t(height); }
};

enum class CorpusKind {
    Text,      // A4 at 300 dpi: lines of small glyphs, about 5% black in short runs
    Drawing,   // A0 at 200 dpi: thin lines, circles and a frame on white
    DenseMap,  // mostly black with small white holes, about 50 runs a row
    Dither,    // runs of 1 and 2 pixels only: the worst case for run-length data
    Sheet,     // 32768 x 32768 drawing
    Mixed,     // small image of every kind of run, for the self-checks and the smoke test
};

struct CorpusEntry {
    CorpusKind kind;
    const char* name;
    int32_t width;
    int32_t height;
};

// The images every comparison runs on, in table order.
const std::vector<CorpusEntry>& CorpusEntries();
// Drawings of one density at four sizes, for the table of cost against area.
const std::vector<CorpusEntry>& ScalingEntries();

// Bytes per padded row at 1 bit per pixel.
int32_t PaddedStride(int32_t width);

// Makes an image of the given kind and size. Each kind keeps its density per
// area whatever the size, so that images of one kind at several sizes show
// how cost grows with area.
BenchImage MakeImage(CorpusKind kind, int32_t width, int32_t height, uint64_t seed);

// Share of black pixels, 0 to 1.
double BlackFraction(const BenchImage& image);

constexpr uint64_t CORPUS_SEED = 0x1A57'2026'0908ULL;
