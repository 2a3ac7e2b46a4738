// Generated pictures for the tests, the benchmarks and the fuzzers' seeds,
// deterministic from a seed: splitmix64, not the standard library's
// distributions, so the same seed gives the same bits on every machine.
#pragma once

#include <cstdint>

#include "tests/support/bilevel_image.h"

enum class PictureKind {
    Text,       // lines of small glyphs in paragraphs, about 5% black in short runs
    Drawing,    // a frame, thin lines, oblique lines and circles on white
    DenseMap,   // mostly black with small white holes, about 50 runs a row
    Dither,     // runs of 1 and 2 pixels only: the worst case for run-length data
    Mixed,      // every kind of row: all white, all black, single pixels, short and long runs
    Worked,     // the worked rows of the run-length layout, 20 pixels of them repeated every 5 rows
    Stretches,  // stretches of 1 to 12 pixels, rows alternately opening white and black
    // Random from std::mt19937 (seeded with the low 32 bits of the seed):
    Noise,      // every pixel black or white at random: the worst case for a coder
    Sparse,     // about one pixel in 23 black
    Blocks,     // stretches of up to 97 pixels
    Drift,      // long runs whose edges drift from row to row, like a scanned drawing
};

// A picture of the given kind and size; `stride` 0 means packed rows. The
// drawing, the dense map and the text keep their density per area whatever the
// size, so that pictures of one kind at several sizes show how cost grows.
BilevelImage MakePicture(PictureKind kind, int32_t width, int32_t height, uint64_t seed,
                         int32_t stride = 0);
