// The Group 4 branch of the load: the host's decompress service decodes the data
// area into the target bitmap, and the rows are read back and delivered.
#pragma once

#include <cstdint>

#include "filter/abi/conventions.h"
#include "filter/format/header.h"
#include "filter/load/decoder.h"

// Loads a data type 24 file whose header has been read and validated. Owns the
// open file from here on and closes it on every exit; the result is the load's.
int32_t LoadGroup4(const void* request, int32_t fileHandle, const RasterHeader* header,
                   DecodeState* state);

// Tells the decompress service the layout of the raw data: headerless Group 4,
// the target bitmap's width and height at the moment of the call, 1 bit per
// pixel. Writes six fields of the RawInfoRecord and no other byte; returns 1.
int32_t IRAST_CALL RawInfoCallback(uint32_t ignored, void* rawInfo, void* bitmap);

// Reads every row of the target bitmap back into the row buffer (rowBytes long)
// and delivers it. RESULT_OK, or the first get-row or row callback result that
// stops it, unchanged.
int32_t DeliverBitmapRows(DecodeState* state, uint8_t* rowBuffer, uint32_t rowBytes);
