/*
 * Reads and checks the start of a file, and writes the header block of a new one. The core knows
 * the byte layout and the checks; the code here moves the bytes and turns failures into outcomes.
 */
#include "codec/header.h"

#include <algorithm>

namespace codec {

HeaderResult ReadHeader(const ByteSource& source, Header* header)
{
    // A failed read gives a negative count, so it too ends as Short.
    if (ReadFully(source, 0, header->bytes, irast::HEADER_READ_SIZE) != int64_t(irast::HEADER_READ_SIZE))
        return {HeaderOutcome::Short, irast::Status::Ok};
    irast::Status check = irast::CheckHeaderBytes(header->bytes);
    if (check != irast::Status::Ok)
        return {HeaderOutcome::Unreadable, check};
    // Taken only from bytes that passed the check: on failure `fields` is left as it was.
    header->fields = irast::ReadHeaderFields(header->bytes);
    return {};
}

uint32_t GivenResolutionDpi(const irast::HeaderFields& fields)
{
    if (fields.deviceResolution == 0)
        return 0;
    // Pixels larger than an inch (more than 25400 micrometres) come to less
    // than 1 dpi, which would read as none: they are at least 1 dpi.
    return std::max<uint32_t>(1, irast::ResolutionDpi(fields.deviceResolution));
}

Status WriteHeaderBlock(const ByteSink& sink, const PictureHeader& picture)
{
    irast::HeaderBlockFields fields;
    fields.dataType = picture.dataType;
    fields.width = picture.width;
    fields.height = picture.height;
    fields.deviceResolution = irast::DeviceResolutionForDpi(picture.dpi);
    uint8_t block[irast::HEADER_BLOCK_SIZE];
    irast::FormatHeaderBlock(block, fields);
    if (!sink.Write(block, sizeof block))
        return Fail(Failure::WriteFailed, "cannot write the header (disk full?)");
    return Ok();
}

}  // namespace codec
