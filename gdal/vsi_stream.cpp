#include "gdal/vsi_stream.h"

namespace irast_gdal {

namespace {

VSILFILE* FileOf(void* context)
{
    return static_cast<VSILFILE*>(context);
}

int64_t ReadAt(void* context, uint64_t offset, uint8_t* buffer, size_t size)
{
    VSILFILE* file = FileOf(context);
    // Readers mostly go on where they stopped: a compressed stream (/vsizip/,
    // /vsigzip/) is not asked to seek for that.
    if (VSIFTellL(file) != offset && VSIFSeekL(file, offset, SEEK_SET) != 0)
        return -1;
    size_t got = VSIFReadL(buffer, 1, size, file);
    // Nothing at all is the end of the file, or a failed read; a short read
    // is the end, or a failure the next read finds.
    if (got == 0 && size > 0 && !VSIFEofL(file))
        return -1;
    return int64_t(got);
}

int64_t Size(void* context)
{
    VSILFILE* file = FileOf(context);
    if (VSIFSeekL(file, 0, SEEK_END) != 0)
        return -1;
    return int64_t(VSIFTellL(file));
}

bool Write(void* context, const uint8_t* bytes, size_t size)
{
    return VSIFWriteL(bytes, 1, size, FileOf(context)) == size;
}

bool WriteAt(void* context, uint64_t offset, const uint8_t* bytes, size_t size)
{
    VSILFILE* file = FileOf(context);
    vsi_l_offset end = VSIFTellL(file);
    return VSIFSeekL(file, offset, SEEK_SET) == 0 && VSIFWriteL(bytes, 1, size, file) == size &&
           VSIFSeekL(file, end, SEEK_SET) == 0;
}

}  // namespace

codec::ByteSource VsiSource(VSILFILE* file)
{
    return {file, ReadAt, Size};
}

codec::ByteSink VsiSink(VSILFILE* file)
{
    return {file, Write};
}

codec::ByteRewriter VsiRewriter(VSILFILE* file)
{
    return {file, WriteAt};
}

}  // namespace irast_gdal
