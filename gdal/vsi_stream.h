// The codec's byte source and sink over a GDAL VSI handle, so that the
// plugin reads and writes every file GDAL can name (/vsimem/, /vsizip/, ...).
#pragma once

#include "codec/raster_writer.h"
#include "codec/stream.h"
#include "cpl_vsi.h"

namespace irast_gdal {

// `file` stays the caller's and must outlive what reads or writes through it.
codec::ByteSource VsiSource(VSILFILE* file);
codec::ByteSink VsiSink(VSILFILE* file);
// Writes again at an offset already written, and goes back to where the
// sink was.
codec::ByteRewriter VsiRewriter(VSILFILE* file);

}  // namespace irast_gdal
