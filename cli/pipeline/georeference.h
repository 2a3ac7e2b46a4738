// Where a picture lies: the one georeference of the pipeline is PictureInfo's
// matrix (rows.h), a map from the corners of the pixels of the rows as they
// are handed on to world coordinates. It comes from an Intergraph matrix, a
// GeoTIFF or a world file, follows the rows when they are turned upright, and
// goes into an Intergraph matrix, GeoTIFF tags or a world file.
//
// Pixel corners throughout: pixel (i, j) covers [i, i + 1] x [j, j + 1], so
// the upper left corner of the picture is (0, 0) and its lower right corner
// (width, height). World files speak of pixel centres; they are converted
// where they are read and written (world_file.h).
#pragma once

#include <cstdint>

#include "cli/pipeline/orientation.h"
#include "cli/pipeline/rows.h"

// The six terms of an affine map in GDAL's order:
// x = t[0] + t[1] i + t[2] j, y = t[3] + t[4] i + t[5] j.
struct GeoTransform {
    double t[6] = {};
};

// The picture's matrix as an affine map; false when it has none, or when the
// matrix is more than a plain affine map of (i, j) (its z or projective
// terms in use), which no GeoTIFF pixel scale or world file can hold.
bool GeoTransformOf(const PictureInfo& picture, GeoTransform* transform);

// Gives the picture the matrix of `transform` (the z row and column the
// identity, as the Intergraph writer and reader expect of a plain map).
void SetGeoTransform(const GeoTransform& transform, PictureInfo* picture);

// The matrix of the upright picture that `orientation` makes of a stored
// raster of storedWidth x storedHeight pixels, from `matrix`, the map of the
// stored pixels' corners: the same world point for the same pixel. As
// OrientedSource turns the rows: without transposing, the upright pixel x of
// row y is stored pixel (x or storedWidth - 1 - x mirrored) of stored row
// (y, or storedHeight - 1 - y bottom up); transposed, row y is stored column
// (y, or storedWidth - 1 - y bottom up) and its pixel x stored row (x, or
// storedHeight - 1 - x mirrored). Any matrix, affine or not: the turn is an
// affine map of the pixel plane that the matrix is composed with.
void UprightMatrix(const Orientation& orientation, uint32_t storedWidth, uint32_t storedHeight, double matrix[16]);

// The world point of pixel-plane point (i, j) under `matrix` (its x and y;
// z = 0, and the projective row divided out when it is not 1).
struct WorldPoint {
    double x = 0, y = 0;
};
WorldPoint WorldPointOf(const double matrix[16], double i, double j);

// The world points of the four corners of a picture of width x height
// pixels: upper left, upper right, lower right, lower left.
struct WorldCorners {
    WorldPoint corner[4];
};
WorldCorners WorldCornersOf(const double matrix[16], uint32_t width, uint32_t height);

// The lengths in world units of a pixel's sides: along a row, down a column.
void PixelSizeOf(const double matrix[16], double* across, double* down);
