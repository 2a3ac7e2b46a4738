/*
 * Keeps the fixed tables of benchmark images and draws a picture for a given kind, size and seed.
 * A table entry is only a description; its pixels are made when MakeImage is called with its
 * values.
 */
#include "bench/corpus.h"

#include <cstdlib>

const std::vector<CorpusEntry>& CorpusEntries()
{
    static const std::vector<CorpusEntry> entries = {
        {CorpusKind::Text, "text", 2480, 3508},
        {CorpusKind::Drawing, "drawing", 6622, 9362},
        {CorpusKind::DenseMap, "dense", 8192, 8192},
        {CorpusKind::Dither, "dither", 2480, 3508},
        {CorpusKind::Sheet, "sheet", 32768, 32768},
        {CorpusKind::Mixed, "mixed", 301, 64},
    };
    return entries;
}

const std::vector<CorpusEntry>& ScalingEntries()
{
    // Both sides double at each step, so the area grows fourfold: 4,194,304 pixels, then
    // 16,777,216, and so on.
    static const std::vector<CorpusEntry> entries = {
        {CorpusKind::Drawing, "scale2048", 2048, 2048},
        {CorpusKind::Drawing, "scale4096", 4096, 4096},
        {CorpusKind::Drawing, "scale8192", 8192, 8192},
        {CorpusKind::Drawing, "scale16384", 16384, 16384},
    };
    return entries;
}

BilevelImage MakeImage(CorpusKind kind, int32_t width, int32_t height, uint64_t seed)
{
    const int32_t stride = PaddedStride(width);
    switch (kind) {
    case CorpusKind::Text: return MakePicture(PictureKind::Text, width, height, seed, stride);
    case CorpusKind::Drawing:
    // A sheet is drawn by the same generator as a drawing and differs through the size and seed
    // passed in.
    case CorpusKind::Sheet: return MakePicture(PictureKind::Drawing, width, height, seed, stride);
    case CorpusKind::DenseMap: return MakePicture(PictureKind::DenseMap, width, height, seed, stride);
    case CorpusKind::Dither: return MakePicture(PictureKind::Dither, width, height, seed, stride);
    case CorpusKind::Mixed: return MakePicture(PictureKind::Mixed, width, height, seed, stride);
    }
    // Reached only by a value outside the enumeration. Without a default case, compilers can warn
    // when a new kind is not handled.
    std::abort();
}
