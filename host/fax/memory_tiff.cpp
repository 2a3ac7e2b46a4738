// libtiff's client procedures over a memory buffer, and the per-handle
// message counters that keep libtiff quiet.
#include "host/fax/memory_tiff.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

namespace {

// Backs a libtiff handle with a caller-owned MemoryTiff, which libtiff passes back to every
// callback as its client handle. Opening registers the callbacks and the message counter; from
// then on libtiff reads, writes and seeks through the one shared position, and writes grow the
// byte vector. The MemoryTiff must outlive the handle, since closing can still write the directory
// and report messages. Its bytes stay after the close, so a file written with one handle can be
// opened again for reading.
MemoryTiff* FileOf(thandle_t handle)
{
    return static_cast<MemoryTiff*>(handle);
}

tmsize_t ReadProc(thandle_t handle, void* buffer, tmsize_t size)
{
    MemoryTiff* file = FileOf(handle);
    if (size < 0)
        return -1;
    // A seek may leave the position past the end; that reads as 0 bytes, not as an error. With 10
    // bytes held and position 8, a request for 4 returns 2.
    uint64_t available = file->position < file->bytes.size() ? file->bytes.size() - file->position : 0;
    uint64_t count = uint64_t(size) < available ? uint64_t(size) : available;
    if (count > 0)
        std::memcpy(buffer, file->bytes.data() + file->position, size_t(count));
    file->position += count;
    return tmsize_t(count);
}

// libtiff is C: an exception must not cross it, so a failed growth is a
// failed write.
tmsize_t WriteProc(thandle_t handle, void* buffer, tmsize_t size)
{
    MemoryTiff* file = FileOf(handle);
    if (size < 0)
        return -1;
    uint64_t end = file->position + uint64_t(size);
    // Beyond max_size, resize throws length_error, which the bad_alloc handler below would not
    // catch.
    if (end > file->bytes.max_size())
        return -1;
    try {
        // Only grows: rewriting earlier bytes, such as a header, keeps what follows. A gap left by
        // seeking past the end is filled with zeros.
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

toff_t SeekProc(thandle_t handle, toff_t offset, int whence)
{
    MemoryTiff* file = FileOf(handle);
    uint64_t base = 0;
    if (whence == SEEK_CUR)
        base = file->position;
    else if (whence == SEEK_END)
        base = file->bytes.size();
    else if (whence != SEEK_SET)
        return toff_t(-1);
    // Offsets are unsigned; libtiff moves backwards only with SEEK_SET.
    uint64_t target = base + offset;
    // A sum smaller than its base has wrapped around 64 bits.
    if (target < base)
        return toff_t(-1);
    file->position = target;
    return target;
}

int CloseProc(thandle_t)
{
    return 0;
}

toff_t SizeProc(thandle_t handle)
{
    return FileOf(handle)->bytes.size();
}

int MapProc(thandle_t handle, void** base, toff_t* size)
{
    MemoryTiff* file = FileOf(handle);
    // Returning 0 makes libtiff fall back to ReadProc.
    if (file->bytes.empty())
        return 0;
    *base = file->bytes.data();
    *size = file->bytes.size();
    return 1;
}

// The mapping is the vector's own memory, so there is nothing to release.
void UnmapProc(thandle_t, void*, toff_t) {}

// Counts the message and tells libtiff not to hand it to its process-wide
// handlers, which print to the terminal.
int CountMessage(TIFF*, void* userData, const char*, const char*, va_list)
{
    ++static_cast<MemoryTiff*>(userData)->messages;
    return 1;
}

}  // namespace

TIFF* OpenMemoryTiff(MemoryTiff* file, const char* mode)
{
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (!options)
        return nullptr;
    TIFFOpenOptionsSetErrorHandlerExtR(options, CountMessage, file);
    TIFFOpenOptionsSetWarningHandlerExtR(options, CountMessage, file);
    // Rewinds for reopening, but keeps the bytes and the message count from earlier handles.
    file->position = 0;
    TIFF* tiff = TIFFClientOpenExt("group4", mode, file, ReadProc, WriteProc, SeekProc, CloseProc,
                                   SizeProc, MapProc, UnmapProc, options);
    TIFFOpenOptionsFree(options);
    return tiff;
}

bool SetGroup4Tags(TIFF* tiff, int32_t width, int32_t height)
{
    // The chain stops at the first tag refused. Rows per strip equal to the height puts the whole
    // image in strip 0.
    return TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, uint32_t(width)) &&
           TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, uint32_t(height)) &&
           TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 1) &&
           TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1) &&
           TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4) &&
           TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE) &&
           TIFFSetField(tiff, TIFFTAG_FILLORDER, FILLORDER_LSB2MSB) &&
           TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) &&
           TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, uint32_t(height));
}
