/*
 * Refuses pictures whose sides, rows or total size pass irast's limits, and holds a whole bi-level
 * picture in memory, to be given out row by row. Each refusal is a Status with the sizes in words.
 */
#include "cli/pipeline/whole_picture.h"

#include <cstring>
#include <limits>
#include <new>
#include <string>

#include "cli/pipeline/status.h"

Status CheckPictureSize(int64_t width, int64_t height)
{
    // A side of exactly MAX_SIDE passes, and so does 0.
    if (width < 0 || height < 0 || width > MAX_SIDE || height > MAX_SIDE)
        return Fail("picture too large (" + std::to_string(width) + " x " + std::to_string(height) + " pixels)",
                    CODE_NO_MEMORY);
    return Ok();
}

Status CheckRowBytes(uint32_t width, uint64_t bytes)
{
    // Only `bytes` is tested; the width serves the message. The shift by 20 gives whole MiB,
    // rounded down.
    if (bytes > ROW_BUFFER_LIMIT)
        return Fail("picture too wide to read (" + std::to_string(width) + " pixels: rows of " +
                        std::to_string(bytes >> 20) + " MiB; irast reads rows of at most " +
                        std::to_string(ROW_BUFFER_LIMIT >> 20) + " MiB)",
                    CODE_NO_MEMORY);
    return Ok();
}

Status WholePicture::Allocate(uint32_t width, uint32_t height)
{
    rowBytes_ = ::RowBytes(width);
    // A row is at most 2^29 bytes, so the 64-bit product cannot overflow.
    uint64_t bytes = uint64_t(rowBytes_) * height;
    Status shortage = Fail("out of memory for a picture of " + std::to_string(width) + " x " +
                               std::to_string(height) + " pixels",
                           CODE_NO_MEMORY);
    if (bytes > WHOLE_PICTURE_LIMIT)
        return Fail("picture too large to hold whole (" + std::to_string(width) + " x " + std::to_string(height) +
                        " pixels: " + std::to_string(bytes >> 20) + " MiB at one bit a pixel; irast holds at most " +
                        std::to_string(WHOLE_PICTURE_LIMIT >> 20) + " MiB)",
                    CODE_NO_MEMORY);
    // Where size_t is 32 bits, the cast below could otherwise cut the size short.
    if (bytes > std::numeric_limits<size_t>::max() / 2)
        return shortage;
    try {
        // Zero bits are white, so rows not yet written read as blank.
        bits_.assign(size_t(bytes), 0);
    } catch (const std::bad_alloc&) {
        return shortage;
    }
    return Ok();
}

Status WholePictureSource::ReadRow(uint8_t* row)
{
    std::memcpy(row, picture.Row(next_++), picture.RowBytes());
    return Ok();
}
