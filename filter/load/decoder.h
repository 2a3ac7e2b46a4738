// The run-length decoder as the load drives it: the core's decoder, its place
// kept in the host-facing DecodeState, its row buffer from the host's
// allocation service, each finished row delivered to the host's callback.
#pragma once

#include <cstdint>

#include "filter/format/header.h"

// DecodeRuns's answer for a chunk used up with rows still to come; it never
// reaches the host.
constexpr int32_t DECODE_MORE_DATA = 105;

// The row under construction. The record and its buffer come from the host's
// allocation service. The core's decoder keeps the place within the row, as
// the pixel position of the DecodeState.
struct RowWriter {
    uint8_t* rowBuffer;   // bytes-per-line bytes, leftmost pixel in the top bit of byte 0
};

// The decoder's working record, held by the load call. Between rows the
// position and the row buffer are 0 and the colour flag is 1.
struct DecodeState {
    const void* request;      // the LoadRequest
    RowWriter* rowWriter;     // owned; made by InitDecoder, released by FreeDecoder
    uint32_t bytesPerLine;    // the target bitmap's, copied at the start: the row buffer size
    int32_t pixelPosition;    // pixels of the current row decoded so far
    int32_t rowsDelivered;    // advanced only by DeliverRow
    int32_t scannable;        // 1: every row begins with a line header
    int32_t lineState;        // LINE_STATE_RUN, or which line-header word comes next
    int32_t colourFlag;       // colour of the run decoded last; 1 at the start of a row
};

// Fills the state for a load into the request's target bitmap. RESULT_OK;
// ERR_FILE_FORMAT for a negative width or a bytes per line too short for the
// width (nothing allocated); ERR_NO_MEMORY when the row writer cannot be made.
int32_t InitDecoder(DecodeState* state, const void* request, const RasterHeader* header);

// Decodes one chunk of the data area, resuming where the previous chunk ended
// (between any two values, within a row or a line header). Reads only the whole
// values within `length` bytes. Returns DECODE_MORE_DATA when the chunk is used
// up and rows remain; RESULT_OK once the row that completes the target bitmap
// is delivered; ERR_FILE_FORMAT for a run past the width; or a row callback's
// stop result (a stop of DECODE_MORE_DATA becomes ERR_FILE_FORMAT, so that the
// load can never mistake it for a used-up chunk).
int32_t DecodeRuns(DecodeState* state, const uint8_t* chunk, int32_t length);

// Releases the row writer; RESULT_OK.
int32_t FreeDecoder(DecodeState* state);

// A row writer with a zeroed row buffer of `size` bytes, or null when either
// allocation fails (nothing then stays allocated).
RowWriter* NewRowWriter(uint32_t size);

// Releases the row buffer, then the record; a null writer releases nothing.
// RESULT_OK.
int32_t FreeRowWriter(RowWriter* writer);
