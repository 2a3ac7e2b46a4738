/*
 * Turns a path into an open row source. OpenInput checks the path, lets the codec describe the
 * file, and only when that is refused looks at the leading bytes to choose the PNG, TIFF or PBM
 * reader. The codec's refusal is kept to the end, because UnrecognisedInput builds the final
 * message from it.
 */
#include "cli/input.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

#include "cli/intergraph_header.h"
#include "cli/messages.h"
#include "cli/pbm.h"
#include "cli/png_io.h"
#include "cli/result_codes.h"
#include "cli/tiff_io.h"

Status CheckInputFile(const std::string& path)
{
    if (path.empty())
        return Fail("no file name", CODE_NO_FILE_NAME);
    struct stat info;
    if (stat(path.c_str(), &info) != 0)
        return Fail("cannot be opened: " + ErrnoText(errno), CODE_FILE_OPEN);
    if (S_ISDIR(info.st_mode))
        return Fail("cannot be opened: it is a directory", CODE_FILE_OPEN);
    return Ok();
}

InputKind SniffInput(const std::string& path)
{
    unsigned char start[8] = {};
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        return InputKind::Unknown;
    // A file shorter than eight bytes is no error here: `length` tells the signature checks how
    // many bytes are real.
    size_t length = std::fread(start, 1, sizeof start, file);
    std::fclose(file);
    if (LooksLikePng(start, length))
        return InputKind::Png;
    if (LooksLikeTiff(start, length))
        return InputKind::Tiff;
    if (LooksLikePbm(start, length))
        return InputKind::Pbm;
    return InputKind::Unknown;
}

Status UnrecognisedInput(const std::string& path, const Status& refusal)
{
    if (refusal.code == CODE_FILE_OPEN)
        return refusal;
    std::string foreign = ForeignDataTypeReason(path);
    if (!foreign.empty())
        return Fail(foreign, CODE_FILE_FORMAT);
    // Only the format refusal is reworded, since the other kinds have been ruled out by now; a
    // read failure keeps its own text.
    if (refusal.code == CODE_FILE_FORMAT)
        return Fail("not a readable Intergraph raster file (nor a PBM, PNG or TIFF image)", refusal.code);
    return refusal;
}

Status OpenInput(const IntergraphCodec& codec, const std::string& path, int32_t threshold,
                 std::unique_ptr<RowSource>* source)
{
    Status status = CheckInputFile(path);
    if (!status.ok)
        return status;
    IntergraphInfo info;
    Status query = codec.Describe(path, &info);
    if (query.ok)
        return codec.OpenSource(path, info, source);
    // Other refusals go on to the sniffing, even "too short": a small PBM or PNG can be shorter
    // than an Intergraph header.
    if (query.code == CODE_FILE_OPEN)
        return query;
    switch (SniffInput(path)) {
    case InputKind::Png:
        return OpenPngSource(path, threshold, source);
    case InputKind::Tiff:
        return OpenTiffSource(path, threshold, source);
    case InputKind::Pbm:
        return OpenPbmSource(path, source);
    default:
        return UnrecognisedInput(path, query);
    }
}
