#include "cli/input.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

#include "cli/messages.h"
#include "cli/pbm.h"
#include "cli/png_io.h"
#include "cli/tiff_io.h"
#include "filter/result_codes.h"

Status CheckInputFile(const std::string& path)
{
    if (path.empty())
        return Fail("no file name", ERR_NO_FILE_NAME);
    struct stat info;
    if (stat(path.c_str(), &info) != 0)
        return Fail("cannot be opened: " + ErrnoText(errno), ERR_FILE_OPEN);
    if (S_ISDIR(info.st_mode))
        return Fail("cannot be opened: it is a directory", ERR_FILE_OPEN);
    return Ok();
}

InputKind SniffInput(const std::string& path)
{
    unsigned char start[8] = {};
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        return InputKind::Unknown;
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

Status UnrecognisedInput(const Status& refusal)
{
    if (refusal.code == ERR_FILE_FORMAT)
        return Fail("not a readable Intergraph raster file (nor a PBM, PNG or TIFF image)", refusal.code);
    return refusal;
}

Status ReadInput(const Filter& filter, const std::string& path, int32_t threshold, BilevelImage* image,
                 InputKind* kind, IntergraphInfo* info)
{
    *kind = InputKind::Unknown;
    Status status = CheckInputFile(path);
    if (!status.ok)
        return status;
    Status query = QueryIntergraph(filter, path, info);
    if (query.ok) {
        *kind = InputKind::Intergraph;
        return LoadIntergraph(filter, path, *info, image);
    }
    if (query.code == ERR_FILE_OPEN)
        return query;
    *kind = SniffInput(path);
    switch (*kind) {
    case InputKind::Png:
        return ReadPng(path, threshold, image);
    case InputKind::Tiff:
        return ReadTiff(path, threshold, image);
    case InputKind::Pbm:
        return ReadPbm(path, image);
    default:
        return UnrecognisedInput(query);
    }
}
