// GeoTIFF through libgeotiff: where a TIFF page lies, read into the
// pipeline's georeference (georeference.h) and written from it.
#pragma once

#include <cstdint>
#include <string>

#include <tiffio.h>

#include "cli/pipeline/orientation.h"
#include "cli/pipeline/rows.h"
#include "cli/pipeline/status.h"

// Makes libtiff know the GeoTIFF tags (libgeotiff's XTIFF tag extender), for
// every TIFF opened after it; once is enough, more calls do nothing.
void RegisterGeoTiffTags();

// The place of the current page of `tiff` into `info`'s matrix, for the
// upright page that `orientation` makes of the stored one (storedWidth x
// storedHeight): from its model transformation, or its tie point and pixel
// scale, through libgeotiff (a PixelIsPoint page's tie point is the centre
// of its pixel). No place (hasMatrix false) when the page gives none, or only
// control points, which are no affine map. Fails when the page has a place
// and libgeotiff cannot be loaded to read it.
Status ReadGeoTiff(TIFF* tiff, const Orientation& orientation, uint32_t storedWidth, uint32_t storedHeight,
                   PictureInfo* info);

// The place of the first page of the TIFF file `path`, as ReadGeoTiff says
// it; false when it gives none (or cannot be read).
bool ReadGeoTiffFile(const std::string& path, PictureInfo* info);

// Writes the picture's place into the current page of `tiff`, before its
// directory is written: a pixel scale and a tie point where the picture is
// north up (rows along x, y falling down the columns), else a model
// transformation; the keys say a raster of pixel areas, and a model of the
// user's own (nothing says which coordinate system the place is in, and none
// is made up). Nothing when the picture has no affine place. False when
// libtiff or libgeotiff refuses.
bool WriteGeoTiff(TIFF* tiff, const PictureInfo& picture);
