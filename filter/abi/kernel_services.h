// The services the filter imports from the host kernel (by ordinal on Windows,
// by name from libirast_kernel.so on Linux) and the Group 4 writer it imports
// from the fax codec library. Every argument and result is 32 bits wide.
#pragma once

#include <cstdint>

#include "filter/abi/conventions.h"

// The open service's access word: a mode in the low two bits, and flags.
constexpr int32_t ACCESS_READ_ONLY = 0;
constexpr int32_t ACCESS_WRITE_ONLY = 1;
constexpr int32_t ACCESS_READ_WRITE = 2;
constexpr int32_t ACCESS_MODE_MASK = 3;
constexpr int32_t ACCESS_CREATE = 0x100;    // make the file when it is missing
constexpr int32_t ACCESS_TRUNCATE = 0x200;  // cut an existing file to length 0

// The open service's permission word, for a file the open creates.
constexpr int32_t PERMISSION_READABLE = 0x100;
constexpr int32_t PERMISSION_WRITABLE = 0x80;

// The seek service's origins.
constexpr int32_t SEEK_FROM_START = 0;
constexpr int32_t SEEK_FROM_CURRENT = 1;
constexpr int32_t SEEK_FROM_END = 2;

// What the open, read, seek and write services answer for a failure.
constexpr int32_t KERNEL_FILE_FAILED = -1;

extern "C" {

// Files: the open service takes an access and a permission word (above).
int32_t IRAST_CALL kernelOpen(const char* name, int32_t access, int32_t permission);   // 189
int32_t IRAST_CALL kernelRead(int32_t handle, void* buffer, int32_t count);            // 190
int32_t IRAST_CALL kernelSeek(int32_t handle, int32_t offset, int32_t origin);         // 191
int32_t IRAST_CALL kernelWrite(int32_t handle, const void* buffer, int32_t count);     // 192
int32_t IRAST_CALL kernelClose(int32_t handle);                                        // 188

// Memory.
void* IRAST_CALL kernelAlloc(uint32_t size);                                           // 282
int32_t IRAST_CALL kernelFree(void* pointer);                                          // 283

// Bitmaps. Bitmaps are host records (BitmapRecord), passed as opaque pointers.
int32_t IRAST_CALL kernelSetPalette(void* bitmap, const void* entries, int32_t count);  // 126
int32_t IRAST_CALL kernelBeginRowAccess(void* bitmap);                                  // 100
int32_t IRAST_CALL kernelGetRow(void* bitmap, void* buffer, int32_t row, int32_t bytes); // 129
int32_t IRAST_CALL kernelEndRowAccess(void* bitmap);                                    // 141
int32_t IRAST_CALL kernelSetRowOrder(int32_t zero, void* bitmap, uint32_t firstField,
                                     int32_t wantedCode);                               // 221

// Fax codec library: writes the bitmap as headerless Group 4 data through the handle.
int32_t IRAST_CALL faxWriteGroup4(void* request, int32_t handle, void* bitmap, int32_t bitsPerPixel,
                                  int32_t rawFormat, uint32_t option1, uint32_t option2,
                                  uint32_t option3, int32_t arg9, int32_t arg10, int32_t arg11,
                                  int32_t arg12);                                       // 201
}

// Kernel ordinals, for the Windows import tables and the host stand-in's call log.
constexpr int32_t ORDINAL_OPEN = 189;
constexpr int32_t ORDINAL_READ = 190;
constexpr int32_t ORDINAL_SEEK = 191;
constexpr int32_t ORDINAL_WRITE = 192;
constexpr int32_t ORDINAL_CLOSE = 188;
constexpr int32_t ORDINAL_ALLOC = 282;
constexpr int32_t ORDINAL_FREE = 283;
constexpr int32_t ORDINAL_SET_PALETTE = 126;
constexpr int32_t ORDINAL_BEGIN_ROW_ACCESS = 100;
constexpr int32_t ORDINAL_GET_ROW = 129;
constexpr int32_t ORDINAL_END_ROW_ACCESS = 141;
constexpr int32_t ORDINAL_SET_ROW_ORDER = 221;
constexpr int32_t ORDINAL_FAX_WRITE_GROUP4 = 201;
