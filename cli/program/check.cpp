#include "cli/program/check.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <new>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "cli/pipeline/input.h"
#include "cli/program/messages.h"
#include "cli/system/file_io.h"
#include "codec/raster.h"
#include "cli/pipeline/rows.h"
#include "cli/pipeline/status.h"

namespace {
// The threshold plays no part in whether a picture decodes.
constexpr int32_t ANY_THRESHOLD = 128;

// Every stored row of an Intergraph file of a data type irast does not
// convert (grey, colour, deep), decoded through the codec layer.
void DecodeRaster(const std::string& path, const codec::RasterInfo& raster, CheckOutcome* outcome)
{
    outcome->height = raster.height;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        outcome->failure = Fail("cannot be opened: " + ErrnoText(errno), CODE_FILE_OPEN);
        return;
    }
    codec::ByteSource bytes = codec::FdSource(&fd);
    codec::Status status;
    std::unique_ptr<codec::RowReader> reader = codec::MakeRasterReader(bytes, raster, &status);
    std::vector<uint8_t> row;
    if (reader)
        row.assign(std::max<size_t>(codec::RasterRowBytes(raster), 1), 0);
    for (outcome->row = 0; reader && status.ok() && outcome->row < raster.height; ++outcome->row, ++outcome->rows) {
        status = reader->Read(outcome->row, row.data());
        if (!status.ok())
            break;
    }
    reader.reset();
    ::close(fd);
    outcome->failure = FromCodec(status);
    if (status.ok())
        outcome->pages = 1;
}

void Decode(const IntergraphCodec& codec, const std::string& path, CheckOutcome* outcome)
{
    std::unique_ptr<RowSource> source;
    outcome->page = 1;
    codec::RasterInfo raster;
    if (ReadRasterInfo(path, &raster).ok() && !raster.bilevel()) {
        DecodeRaster(path, raster, outcome);
        return;
    }
    // Rows as stored, so that damage is told at the stored row it is in.
    outcome->failure = OpenInput(codec, path, ANY_THRESHOLD, &source, nullptr, true);
    if (!outcome->failure.ok)
        return;
    std::vector<uint8_t> row;
    for (bool more = true; more;) {
        outcome->height = source->info.height;
        row.assign(std::max<size_t>(RowBytes(source->info.width), 1), 0);
        for (outcome->row = 0; outcome->row < source->info.height; ++outcome->row, ++outcome->rows) {
            outcome->failure = source->ReadRow(row.data());
            if (!outcome->failure.ok)
                return;
        }
        outcome->failure = source->NextPage(&more);
        if (!outcome->failure.ok) {
            // The next page's own start is broken.
            ++outcome->page;
            outcome->row = 0;
            outcome->height = 0;
            return;
        }
        ++outcome->pages;
        if (more)
            ++outcome->page;
    }
}
}  // namespace

CheckOutcome CheckPicture(const IntergraphCodec& codec, const std::string& path)
{
    CheckOutcome outcome;
    try {
        Decode(codec, path, &outcome);
    } catch (const std::bad_alloc&) {
        outcome.failure = Fail("out of memory", CODE_NO_MEMORY);
    } catch (const std::exception& error) {
        outcome.failure = Fail(error.what(), CODE_FILE_FORMAT);
    }
    outcome.ok = outcome.failure.ok;
    if (!outcome.ok)
        outcome.pages = outcome.page - 1;
    return outcome;
}

std::string CheckText(const CheckOutcome& outcome)
{
    if (outcome.ok)
        return "ok: " + std::to_string(outcome.pages) + (outcome.pages == 1 ? " page, " : " pages, ") +
               std::to_string(outcome.rows) + (outcome.rows == 1 ? " row" : " rows");
    std::string text = "fails at row " + std::to_string(outcome.row);
    if (outcome.height > 0)
        text += " of " + std::to_string(outcome.height);
    if (outcome.page > 1)
        text += " (page " + std::to_string(outcome.page) + ")";
    // A decoder that knows where its data breaks names the row in its reason;
    // it is the row counted here, so it is said once.
    std::string reason = outcome.failure.reason;
    const std::string sameRow = " (row " + std::to_string(outcome.row) + ")";
    if (reason.size() > sameRow.size() && reason.ends_with(sameRow))
        reason.erase(reason.size() - sameRow.size());
    return text + ": " + reason;
}
