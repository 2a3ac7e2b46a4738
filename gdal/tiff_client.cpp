#include "gdal/tiff_client.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

namespace irast_gdal {

namespace {

// Counts the message and keeps libtiff from handing it to the process-wide
// handlers (GDAL's own, or the terminal).
int CountMessage(TIFF*, void* userData, const char* module, const char* format, va_list args)
{
    TiffMessages* messages = static_cast<TiffMessages*>(userData);
    // Only the first message is formatted; later ones just raise the count. vsnprintf cuts a text
    // longer than 511 characters and still terminates it.
    if (messages->count++ == 0) {
        char text[512];
        std::vsnprintf(text, sizeof text, format, args);
        messages->first = std::string(module ? module : "libtiff") + ": " + text;
    }
    // Nonzero marks the message as handled; after 0 libtiff would go on to the global handler.
    return 1;
}

// Offsets are unsigned; libtiff moves backwards only with SEEK_SET.
toff_t Seek(uint64_t* position, uint64_t size, toff_t offset, int whence)
{
    uint64_t base = whence == SEEK_CUR ? *position : whence == SEEK_END ? size : 0;
    if (whence != SEEK_SET && whence != SEEK_CUR && whence != SEEK_END)
        return toff_t(-1);
    // The sum wraps for a negative offset cast to unsigned: position 10 plus 2^64 - 4 gives 6,
    // which is below the base and is refused with the position unchanged. A target past the end is
    // accepted.
    uint64_t target = base + offset;
    if (target < base)
        return toff_t(-1);
    *position = target;
    return target;
}

// TIFFClose calls this, but the handle's struct belongs to the caller, so there is nothing to
// release.
int CloseNothing(thandle_t)
{
    return 0;
}

// 0 tells libtiff that no mapping exists, so it uses the read callback.
int MapNothing(thandle_t, void**, toff_t*)
{
    return 0;
}

void UnmapNothing(thandle_t, void*, toff_t) {}

TIFF* OpenWithCountedMessages(const char* mode, thandle_t handle, TiffMessages* messages, TIFFReadWriteProc read,
                              TIFFReadWriteProc write, TIFFSeekProc seek, TIFFSizeProc size, TIFFMapFileProc map,
                              TIFFUnmapFileProc unmap)
{
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (!options)
        return nullptr;
    TIFFOpenOptionsSetErrorHandlerExtR(options, CountMessage, messages);
    TIFFOpenOptionsSetWarningHandlerExtR(options, CountMessage, messages);
    TIFF* tiff = TIFFClientOpenExt("group4", mode, handle, read, write, seek, CloseNothing, size, map, unmap, options);
    // The opened handle has its own copy of the handlers, so the options can go whether or not the
    // open succeeded.
    TIFFOpenOptionsFree(options);
    return tiff;
}

// The memory file.

MemoryTiffFile* MemoryOf(thandle_t handle)
{
    return static_cast<MemoryTiffFile*>(handle);
}

tmsize_t MemoryRead(thandle_t handle, void* buffer, tmsize_t size)
{
    MemoryTiffFile* file = MemoryOf(handle);
    if (size < 0)
        return -1;
    // A seek may have left the position past the end; the test keeps the subtraction from
    // wrapping. With 100 bytes and position 90, a request for 20 yields 10.
    uint64_t available = file->position < file->bytes.size() ? file->bytes.size() - file->position : 0;
    uint64_t count = uint64_t(size) < available ? uint64_t(size) : available;
    if (count > 0)
        std::memcpy(buffer, file->bytes.data() + file->position, size_t(count));
    file->position += count;
    return tmsize_t(count);
}

// libtiff is C: an exception must not cross it, so a failed growth is a
// failed write.
tmsize_t MemoryWrite(thandle_t handle, void* buffer, tmsize_t size)
{
    MemoryTiffFile* file = MemoryOf(handle);
    if (size < 0)
        return -1;
    uint64_t end = file->position + uint64_t(size);
    // Ruling out sizes above max_size here means resize cannot throw length_error, which the catch
    // below would let through.
    if (end > file->bytes.max_size())
        return -1;
    try {
        // Growth zero-fills any gap a seek left: 3 bytes written at position 10 of a 4-byte vector
        // make it 13 long, with bytes 4 to 9 zero.
        if (end > file->bytes.size())
            file->bytes.resize(size_t(end));
    } catch (const std::bad_alloc&) {
        return -1;
    }
    if (size > 0)
        std::memcpy(file->bytes.data() + file->position, buffer, size_t(size));
    file->position = end;
    return size;
}

toff_t MemorySeek(thandle_t handle, toff_t offset, int whence)
{
    MemoryTiffFile* file = MemoryOf(handle);
    return Seek(&file->position, file->bytes.size(), offset, whence);
}

toff_t MemorySize(thandle_t handle)
{
    return MemoryOf(handle)->bytes.size();
}

int MemoryMap(thandle_t handle, void** base, toff_t* size)
{
    MemoryTiffFile* file = MemoryOf(handle);
    // The mapping is the vector's own storage, so the bytes must not be resized while libtiff
    // holds it.
    if (file->bytes.empty())
        return 0;
    *base = file->bytes.data();
    *size = file->bytes.size();
    return 1;
}

// The pass-through file.

StripPassThrough* PassThroughOf(thandle_t handle)
{
    return static_cast<StripPassThrough*>(handle);
}

tmsize_t PassThroughRead(thandle_t, void*, tmsize_t)
{
    return -1;  // libtiff writes a new file without reading it back
}

tmsize_t PassThroughWrite(thandle_t handle, void* buffer, tmsize_t size)
{
    StripPassThrough* file = PassThroughOf(handle);
    // A failure is sticky: once set, each later write is refused, so nothing follows a gap in the
    // output.
    if (size < 0 || file->failed)
        return -1;
    // With stripStart 8 and 100 bytes passed, the next write must be at position 108.
    if (file->passing) {
        // The strip grows at its end only; anything else would put bytes out
        // of order in the output.
        if (file->position != file->stripStart + file->passed) {
            file->failed = true;
            return -1;
        }
        if (VSIFWriteL(buffer, 1, size_t(size), file->output) != size_t(size)) {
            file->failed = true;
            return -1;
        }
        file->passed += uint64_t(size);
    }
    // Header and directory: the file they belong to is never made.
    file->position += uint64_t(size);
    // The size is a high-water mark: going back to patch 4 bytes at offset 4 of a 500-byte file
    // leaves it 500, so a seek to the end still lands right.
    if (file->position > file->size)
        file->size = file->position;
    return size;
}

toff_t PassThroughSeek(thandle_t handle, toff_t offset, int whence)
{
    StripPassThrough* file = PassThroughOf(handle);
    return Seek(&file->position, file->size, offset, whence);
}

toff_t PassThroughSize(thandle_t handle)
{
    return PassThroughOf(handle)->size;
}

}  // namespace

TIFF* OpenMemoryTiff(MemoryTiffFile* file, const char* mode)
{
    file->position = 0;
    return OpenWithCountedMessages(mode, file, &file->messages, MemoryRead, MemoryWrite, MemorySeek, MemorySize,
                                   MemoryMap, UnmapNothing);
}

TIFF* OpenStripPassThrough(StripPassThrough* file)
{
    // Only position and size start over; the strip fields keep what the caller's struct holds.
    file->position = 0;
    file->size = 0;
    return OpenWithCountedMessages("w", file, &file->messages, PassThroughRead, PassThroughWrite, PassThroughSeek,
                                   PassThroughSize, MapNothing, UnmapNothing);
}

bool SetGroup4Tags(TIFF* tiff, uint32_t width, uint32_t height)
{
    // The chain stops at the first tag libtiff refuses. Compression precedes the Group 4 options
    // because that tag is known only once the codec is chosen, and rows per strip equal to the
    // height makes a single strip.
    return TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width) && TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, height) &&
           TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 1) && TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1) &&
           TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4) &&
           TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE) &&
           TIFFSetField(tiff, TIFFTAG_FILLORDER, FILLORDER_LSB2MSB) &&
           TIFFSetField(tiff, TIFFTAG_GROUP4OPTIONS, 0) &&
           TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) &&
           TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, height);
}

}  // namespace irast_gdal
