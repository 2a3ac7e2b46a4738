/*
 * Reads the start of an Intergraph file, has the core check it and turns its fields into an
 * IntergraphInfo. There are two ways in: ReadIntergraphHeader demands a full header that passes
 * the check, while ReadHeaderBytes accepts a short file, for the questions asked by path. Whoever
 * calls OpenForReading closes the descriptor.
 */
#include "cli/intergraph_header.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "cli/system/file_io.h"
#include "cli/program/messages.h"
#include "cli/pipeline/status.h"

namespace {
constexpr uint32_t IMAGE_SIZE_TOO_LARGE = 0xFFFFFFFF;
// Tiled raster data, whatever the tiles' compression: what .tg4 files hold.
constexpr uint16_t DATA_TYPE_TILED = 65;
}

int OpenForReading(const std::string& path, Status* status)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        *status = Fail("cannot be opened: " + ErrnoText(errno), CODE_FILE_OPEN);
    return fd;
}

Status ReadIntergraphHeader(int fd, IntergraphHeader* header)
{
    int64_t got = ReadAt(fd, header->bytes, irast::HEADER_READ_SIZE, 0);
    // A short count and a negative result from a failed read both fail this one comparison.
    if (got != int64_t(irast::HEADER_READ_SIZE))
        return Fail(ResultText(CODE_FILE_READ, Operation::Info, false), CODE_FILE_READ);
    if (irast::CheckHeaderBytes(header->bytes) != irast::Status::Ok)
        return Fail(ResultText(CODE_FILE_FORMAT, Operation::Info, false), CODE_FILE_FORMAT);
    // The fields are set only once the check has passed; after a failure they must not be used.
    header->fields = irast::ReadHeaderFields(header->bytes);
    return Ok();
}

uint32_t IntergraphImageSize(uint32_t width, uint32_t height)
{
    uint64_t rowBits = width;  // one bit per pixel
    // The sum is made in 64 bits so that it cannot wrap. The widest row accepted is 0xFFFFFFE0
    // pixels, where adding 31 gives exactly 0xFFFFFFFF.
    if (rowBits + 31 > 0xFFFFFFFFu)
        return IMAGE_SIZE_TOO_LARGE;
    // A width of 33 and a height of 10 give 64 / 32 = 2 units, 8 bytes a row and 80 in all. A row
    // stays below 2^29 bytes, so the product with a 32-bit height fits 64 bits.
    uint64_t size = (rowBits + 31) / 32 * 4 * height;
    return size > 0xFFFFFFFFu ? IMAGE_SIZE_TOO_LARGE : uint32_t(size);
}

IntergraphInfo DescribeHeader(const irast::HeaderFields& fields)
{
    // Everything but run-length is described as Group 4, so the fields must come from a header
    // that passed the check.
    bool runLength = fields.dataType == irast::DATA_TYPE_RUN_LENGTH;
    IntergraphInfo info;
    info.formatCode = runLength ? FORMAT_CODE_RUN_LENGTH : FORMAT_CODE_GROUP4;
    info.width = fields.width;
    info.height = fields.height;
    info.bitsPerPixel = 1;
    info.imageSize = IntergraphImageSize(fields.width, fields.height);
    // The names exactly as the filter reports them, its spelling included.
    info.compression = runLength ? "Run Length" : "CCITT Groub 4";
    info.resolutionDpi = int32_t(irast::ResolutionDpi(fields.deviceResolution));
    info.resolutionGiven = fields.deviceResolution != 0;
    return info;
}

uint32_t GivenResolutionDpi(const irast::HeaderFields& fields)
{
    // Zero is caught first because ResolutionDpi would answer with its default.
    return fields.deviceResolution == 0 ? 0 : irast::ResolutionDpi(fields.deviceResolution);
}

namespace {
// The first bytes of `path`, zeros past its end; false when it cannot be read.
bool ReadHeaderBytes(const std::string& path, uint8_t (&bytes)[irast::HEADER_READ_SIZE])
{
    Status status;
    int fd = OpenForReading(path, &status);
    if (fd < 0)
        return false;
    // Clearing first means that the checks never see uninitialised bytes when the file ends early,
    // which counts as success below.
    std::memset(bytes, 0, sizeof bytes);
    int64_t got = ReadAt(fd, bytes, sizeof bytes, 0);
    ::close(fd);
    return got >= 0;
}

// Names of the data types that files made elsewhere commonly hold, for messages.
const char* DataTypeNote(uint16_t dataType)
{
    return dataType == DATA_TYPE_TILED ? " (tiled)" : "";
}
}  // namespace

bool FileGivesResolution(const std::string& path)
{
    uint8_t bytes[irast::HEADER_READ_SIZE];
    return ReadHeaderBytes(path, bytes) && irast::ReadHeaderFields(bytes).deviceResolution != 0;
}

std::string ForeignDataTypeReason(const std::string& path)
{
    uint8_t bytes[irast::HEADER_READ_SIZE];
    // A header that passes the check and a file that is not Intergraph at all both give the empty
    // answer; only the refusal of the data type goes on.
    if (!ReadHeaderBytes(path, bytes) || irast::CheckHeaderBytes(bytes) != irast::Status::UnsupportedDataType)
        return "";
    uint16_t dataType = irast::LoadLE16(bytes + irast::HEADER_OFFSET_DATA_TYPE);
    return "Intergraph raster file of data type " + std::to_string(dataType) + DataTypeNote(dataType) +
           ", which irast does not read; it reads data types 9 and 24";
}
