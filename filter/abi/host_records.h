// Byte offsets of the host records the filter reads and writes, and the types
// of the host functions those records carry. The host stand-in builds its
// records from these same offsets.
#pragma once

#include <cstdint>

#include "filter/abi/conventions.h"

// BitmapRecord
constexpr uint32_t BITMAP_FIRST_FIELD = 0x00;
// Width, height and row order are read as signed values and the bytes per line as unsigned, so a
// comparison that mixes them needs a cast.
constexpr uint32_t BITMAP_WIDTH = 0x0C;
constexpr uint32_t BITMAP_HEIGHT = 0x10;
constexpr uint32_t BITMAP_BYTES_PER_LINE = 0x18;
constexpr uint32_t BITMAP_ROW_ORDER = 0x30;
constexpr uint32_t BITMAP_FIELD_34 = 0x34;

// InfoRequest
constexpr uint32_t INFO_REQUEST_HANDLE = 0x04;
// Four bytes, like the other fields here: it has room for a record's address, not for the record
// itself.
constexpr uint32_t INFO_REQUEST_RECORD = 0x08;

// FileInfoRecord
constexpr uint32_t FILE_INFO_FORMAT = 0x04;
constexpr uint32_t FILE_INFO_WIDTH = 0x28;
constexpr uint32_t FILE_INFO_HEIGHT = 0x2C;
constexpr uint32_t FILE_INFO_BITS_PER_PIXEL = 0x30;
constexpr uint32_t FILE_INFO_IMAGE_SIZE = 0x38;
constexpr uint32_t FILE_INFO_COMPRESSION = 0x3C;
constexpr uint32_t FILE_INFO_FIELD_64 = 0x64;
constexpr uint32_t FILE_INFO_FIELD_68 = 0x68;
constexpr uint32_t FILE_INFO_RESOLUTION_74 = 0x74;
constexpr uint32_t FILE_INFO_RESOLUTION_78 = 0x78;
// The last named field starts at 0x78 and takes 4 bytes, which gives 0x7C. A field added beyond it
// must raise this size too.
constexpr uint32_t FILE_INFO_SIZE = 0x7C;  // bytes the filter may touch

// LoadRequest
constexpr uint32_t LOAD_REQUEST_FILE_NAME = 0x00;
// An address: a BitmapRecord reaches at least to 0x38 and would not fit before the next field at
// 0x0C.
constexpr uint32_t LOAD_REQUEST_BITMAP = 0x04;
constexpr uint32_t LOAD_REQUEST_ROW_CALLBACK = 0x0C;
constexpr uint32_t LOAD_REQUEST_PASS_THROUGH = 0x10;
// Holds a DecompressFn. Its last five arguments are all int32_t, so the compiler won't notice a
// byteCount passed in the wrong place.
constexpr uint32_t LOAD_REQUEST_DECOMPRESS = 0x20;
// Holds a RegistrationFn, which takes a RawInfoCallbackFn and a bitmap. The callback gets the
// bitmap again along with the raw-data record.
constexpr uint32_t LOAD_REQUEST_REGISTER = 0x24;
constexpr uint32_t LOAD_REQUEST_USER_VALUE = 0x58;
constexpr uint32_t LOAD_REQUEST_SIZE = 0x5C;

// RawInfoRecord
constexpr uint32_t RAW_INFO_FORMAT = 0x04;
// The width is at 0x08 here but at 0x28 in FileInfoRecord, so the two sets of offsets can't be
// interchanged.
constexpr uint32_t RAW_INFO_WIDTH = 0x08;
constexpr uint32_t RAW_INFO_HEIGHT = 0x0C;
constexpr uint32_t RAW_INFO_BITS_PER_PIXEL = 0x10;
constexpr uint32_t RAW_INFO_FIELD_1C = 0x1C;
constexpr uint32_t RAW_INFO_FIELD_20 = 0x20;
constexpr uint32_t RAW_INFO_SIZE = 0x24;

// SaveRequest (byte-packed)
constexpr uint32_t SAVE_REQUEST_FILE_NAME = 0x000;
constexpr uint32_t SAVE_REQUEST_BITMAP = 0x004;
constexpr uint32_t SAVE_REQUEST_BITS_PER_PIXEL = 0x008;
// Takes the same codes as the file information record, where Group 4 is 301; the raw-data record
// uses 68 for it.
constexpr uint32_t SAVE_REQUEST_FORMAT = 0x00C;
constexpr uint32_t SAVE_REQUEST_OPTION1 = 0x010;
constexpr uint32_t SAVE_REQUEST_OPTION2 = 0x014;
constexpr uint32_t SAVE_REQUEST_OPTION3 = 0x018;
// 0x79D is not a multiple of 4. A C++ struct with default alignment would pad this field to 0x7A0,
// so it has to be read byte by byte through ReadFunctionField.
constexpr uint32_t SAVE_REQUEST_PREPARE = 0x79D;
// Holds a SaveCleanupFn. Both it and SavePrepareFn take prep3 before prep2, and since all three
// prep pointers have the same type, swapping them would compile silently.
constexpr uint32_t SAVE_REQUEST_CLEANUP = 0x7A1;
constexpr uint32_t SAVE_REQUEST_SAVE_ROW = 0x7A5;
// The save-row address at 0x7A5 plus its 4 bytes, with no padding at the end.
constexpr uint32_t SAVE_REQUEST_SIZE = 0x7A9;

// Palette record handed back by the save preparation: 4-byte entries
// (red, green, blue, 0) from byte 8 on.
constexpr uint32_t PALETTE_RECORD_FIRST_ENTRY = 8;

// Host functions carried in the requests.
using RowCallbackFn = int32_t(IRAST_CALL*)(uint32_t userValue, void* bitmap, const uint8_t* row,
                                           int32_t flags, int32_t rowIndex, int32_t rowCount,
                                           uint32_t passThrough);
using RawInfoCallbackFn = int32_t(IRAST_CALL*)(uint32_t ignored, void* rawInfo, void* bitmap);
using RegistrationFn = int32_t(IRAST_CALL*)(RawInfoCallbackFn callback, void* bitmap);
using DecompressFn = int32_t(IRAST_CALL*)(const void* data, void* bitmap, uint32_t firstField,
                                          int32_t arg4, int32_t arg5, int32_t byteCount,
                                          int32_t arg7, int32_t arg8);
using SavePrepareFn = int32_t(IRAST_CALL*)(void* source, uint32_t* prep1, int32_t bitsPerPixel,
                                           uint32_t* prep3, void* rowBuffer, int32_t one,
                                           uint32_t option2, uint32_t option3, uint32_t* prep2);
using SaveCleanupFn = int32_t(IRAST_CALL*)(void* source, uint32_t* prep1, uint32_t* prep3,
                                           void* rowBuffer, uint32_t* prep2);
using SaveRowFn = int32_t(IRAST_CALL*)(void* source, void* converted, void* rowBuffer,
                                       int32_t rowIndex, int32_t one, uint32_t option1,
                                       uint32_t option2, uint32_t option3, void* palette);
