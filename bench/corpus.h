// The benchmarks' corpus: which generated pictures (tests/support/pictures.h)
// every comparison runs on, at which sizes, from which seeds.
#pragma once

#include <cstdint>
#include <vector>

#include "tests/support/bilevel_image.h"
#include "tests/support/pictures.h"

// Rows are padded to 4 bytes, as the host pads its bitmaps, and the padding
// bits are always 0.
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

// Makes an image of the given kind and size, rows padded as the host's.
BilevelImage MakeImage(CorpusKind kind, int32_t width, int32_t height, uint64_t seed);

constexpr uint64_t CORPUS_SEED = 0x1A57'2026'0908ULL;
