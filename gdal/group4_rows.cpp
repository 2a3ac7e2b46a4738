/*
 * Decodes Group 4 rows by wrapping the coded bytes in a TIFF held in memory and reading its
 * scanlines back. The first Read calls Wrap, which copies the data area from the file; later calls
 * need only the copy. Read then moves libtiff forward to the wanted row and remembers corrupt data
 * in failure_, so that the answer stays the same. The reader works on wrapped_, which must
 * therefore stay in place while it is open.
 */
#include "gdal/group4_rows.h"

#include <stdexcept>
#include <vector>

#include "core/run_length/format.h"

namespace irast_gdal {

Group4Rows::Group4Rows(VSILFILE* file, const irast::HeaderFields& fields) : file_(file), fields_(fields) {}

RowResult Group4Rows::Read(uint32_t y, uint8_t* row)
{
    // A row at or past the failed one gets the stored answer without touching libtiff; a failure
    // stored by Wrap has row 0 and so covers the whole picture.
    if (failure_.outcome != RowOutcome::Ok && y >= failure_.failedRow)
        return failure_;
    if (!reader_.tiff) {
        RowOutcome outcome = Wrap();
        if (outcome != RowOutcome::Ok) {
            RowResult result{outcome, 0};
            // Only corrupt data is remembered: after a read error or a lack of memory the next
            // call tries Wrap again.
            if (outcome == RowOutcome::Corrupt)
                failure_ = result;
            return result;
        }
    }
    // The T.6 codec cannot skip rows: decode every row up to this one, from
    // the top when it lies behind (libtiff starts the strip over for that).
    for (uint32_t next = y < nextRow_ ? 0 : nextRow_; next <= y; ++next) {
        // Rows on the way overwrite each other in `row`, the last being row y: from nextRow_ 5,
        // asking for 7 decodes 5, 6 and 7, while asking for 2 decodes 0, 1 and 2.
        if (TIFFReadScanline(reader_.tiff, row, next, 0) != 1 || wrapped_.messages.count != 0) {
            nextRow_ = 0;
            failure_ = {RowOutcome::Corrupt, next};
            return failure_;
        }
        nextRow_ = next + 1;
    }
    return {};
}

RowOutcome Group4Rows::Wrap()
{
    vsi_l_offset end = 0;
    if (VSIFSeekL(file_, 0, SEEK_END) != 0)
        return RowOutcome::ReadFailed;
    end = VSIFTellL(file_);
    if (end <= fields_.dataOffset)
        return RowOutcome::Corrupt;  // no Group 4 data at all
    if (VSIFSeekL(file_, fields_.dataOffset, SEEK_SET) != 0)
        return RowOutcome::ReadFailed;
    uint64_t dataBytes = end - fields_.dataOffset;

    MemoryTiffFile wrapped;
    std::vector<uint8_t> chunk;
    try {
        // Reserving can throw length_error as well as bad_alloc, hence the catch of std::exception
        // below.
        wrapped.bytes.reserve(size_t(dataBytes) + 4096);
        chunk.resize(CHUNK_BYTES);
    } catch (const std::exception&) {
        return RowOutcome::NoMemory;
    }
    {
        // The inner block closes the writer before `wrapped`, which it points to, is moved from.
        TiffCloser writer(OpenMemoryTiff(&wrapped, "w"));
        if (!writer.tiff || !SetGroup4Tags(writer.tiff, fields_.width, fields_.height))
            return RowOutcome::NoMemory;
        // Each raw write of the same strip appends to it.
        for (uint64_t left = dataBytes; left > 0;) {
            size_t want = left < chunk.size() ? size_t(left) : chunk.size();
            size_t got = VSIFReadL(chunk.data(), 1, want, file_);
            if (got != want)
                return RowOutcome::ReadFailed;
            if (TIFFWriteRawStrip(writer.tiff, 0, chunk.data(), tmsize_t(got)) != tmsize_t(got))
                return RowOutcome::NoMemory;
            left -= got;
        }
        if (TIFFGetStrileByteCount(writer.tiff, 0) != dataBytes)
            return RowOutcome::NoMemory;
        writer.Reset(nullptr);  // writes the directory
        if (wrapped.messages.count != 0)
            return RowOutcome::NoMemory;
    }
    wrapped_ = std::move(wrapped);
    reader_.Reset(OpenMemoryTiff(&wrapped_, "r"));
    // TIFFReadScanline fills a whole scanline, so its size must equal the row buffer callers
    // supply.
    if (!reader_.tiff || wrapped_.messages.count != 0 ||
        uint64_t(TIFFScanlineSize(reader_.tiff)) != irast::RowBytesForWidth(fields_.width)) {
        reader_.Reset(nullptr);
        return RowOutcome::Corrupt;
    }
    return RowOutcome::Ok;
}

}  // namespace irast_gdal
