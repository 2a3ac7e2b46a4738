// Writing Intergraph files of the data types beyond bi-level run-length and
// Group 4: 8-bit grey (2), RGB (28), their adaptive run-length forms (29,
// 27), deep samples uncompressed (16-bit 3, 32-bit 4, float 5, double 6) and
// tiled files (65) of Group 4 tiles (24); and the header of every
// written file, with the transformation matrix and the colour table when the
// picture has them. Rows are written as they come; memory follows a row (a
// row of tiles for tiled files), never the picture.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "codec/rows.h"
#include "codec/status.h"
#include "codec/stream.h"
#include "core/header.h"

namespace codec {

// The side of the square tiles written by default: what tiled files seen
// elsewhere use.
constexpr uint32_t DEFAULT_TILE_SIZE = 128;
constexpr uint32_t MAX_COLOUR_ENTRIES = 256;

// What a written file holds beyond its pixels.
struct RasterPicture {
    uint16_t dataType = irast::DATA_TYPE_GREY8;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t dpi = 0;  // 0: none given
    // The transformation matrix, row by row: x = m0 i + m1 j + m3, y = m4 i + m5 j + m7
    // for pixel corner (i, j); written only with hasMatrix (else zeros: none).
    bool hasMatrix = false;
    double matrix[16] = {};
    // A colour table of 8-bit red, green, blue (slot k at entry k), written as
    // eight-byte entries, the 8-bit values in the high bytes; none when 0.
    uint32_t colourCount = 0;
    uint8_t colours[MAX_COLOUR_ENTRIES][3] = {};
    // Tiled files: the tiles' side (a multiple of 8) and data type (24).
    uint32_t tileSize = DEFAULT_TILE_SIZE;
    uint16_t tileDataType = irast::DATA_TYPE_GROUP4;
    // Types 3 and 4: the samples are signed. Their range goes into the
    // header's minimum and maximum at Finish (where a rewriter is given), and
    // a reader takes 16- and 32-bit samples as signed only by a negative
    // minimum.
    bool signedSamples = false;
};

// The matrix of a map from pixel corners to coordinates given as GDAL's six
// terms (x = t0 + t1 i + t2 j, y = t3 + t4 i + t5 j): the z row and column
// the identity, so that the matrix reads back as a plain affine map.
void MatrixFromGeoTransform(const double transform[6], double matrix[16]);

// Bytes of the header written for `picture`: two blocks, or as many whole
// blocks as its colour table needs after them.
uint32_t RasterHeaderBytes(const RasterPicture& picture);

// Writes the header of `picture`: grid file version 3, scan-line orientation
// 4 (the top line first, each left to right), not scannable, the data type,
// size and resolution, the matrix and the colour table when given.
Status WriteRasterHeader(const ByteSink& sink, const RasterPicture& picture);

// Writes again, at a byte offset already written: a tiled file's directory,
// once its tiles' sizes are known. False when it cannot.
struct ByteRewriter {
    void* context = nullptr;
    bool (*writeAt)(void* context, uint64_t offset, const uint8_t* bytes, size_t size) = nullptr;
};

// The data area of `picture` to `sink`, after the header WriteRasterHeader
// wrote: rows of width bytes (2, 29), width red, green, blue triples (28, 27),
// width samples of 2, 4 or 8 bytes in the machine's byte order (3 to 6,
// written little-endian) or packed bi-level rows, 1 black (65 with tiles of
// 24). A tiled writer writes its directory first and rewrites it through
// `rewriter` (which it needs) at Finish; a deep one rewrites the header's
// minimum and maximum with the samples' range through it (when given). Null with the reason in `*status` for another data type, a
// tile size that is not a multiple of 8, or without memory.
std::unique_ptr<RowWriter> MakeRasterWriter(const ByteSink& sink, const ByteRewriter* rewriter,
                                            const RasterPicture& picture, Status* status);

// Over bytes in memory (appended by MemorySink): rewrites bytes already there.
ByteRewriter MemoryRewriter(std::vector<uint8_t>* bytes);

}  // namespace codec
