// Literal per-pixel run-length coding, written from the definition of the
// data area (rows of alternating off and on runs, off first, each row closed
// by an off run that brings it to the width), one pixel at a time through the
// mask table. It is the yardstick the filter's decoder and encoder are checked
// against and timed against; it shares no code with them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "bench/corpus.h"

using ReferenceRowSink = void (*)(void* context, const uint8_t* row, int32_t rowIndex);

// Decodes run-length data without line headers into `height` rows of `width`
// pixels, building each in `row` (`rowBytes` bytes, cleared between rows) and
// handing it to `sink`. False for a run that passes the width or data that
// ends before the last row.
bool ReferenceDecode(const uint8_t* data, size_t size, int32_t width, int32_t height,
                     uint8_t* row, int32_t rowBytes, ReferenceRowSink sink, void* context);

// Most bytes one row of `width` pixels can take: a run per pixel, a leading
// empty off run and a closing one.
size_t ReferenceRowBound(int32_t width);

// Encodes one row (1 = on pixel), off runs first, into `out`, which holds at
// least ReferenceRowBound(width) bytes. Returns the bytes written. Widths up
// to 65535.
size_t ReferenceEncodeRow(const uint8_t* row, int32_t width, uint8_t* out);

// The whole data area of an image.
std::vector<uint8_t> ReferenceEncode(const BenchImage& image);

// Decodes a whole data area into an image of the given size; false when corrupt.
bool ReferenceDecodeImage(const std::vector<uint8_t>& data, int32_t width, int32_t height,
                          BenchImage* out);
