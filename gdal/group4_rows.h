// Rows of a Group 4 data area, decoded by libtiff's CCITT T.6 codec. The data
// area (data offset to the end of the file) is streamed into an in-memory TIFF
// as its one strip on the first read, so describing a file reads only its
// header. Rows are decoded in order; a row above the decoder's place starts
// the strip over.
#pragma once

#include <memory>

#include "core/header.h"
#include "cpl_vsi.h"
#include "gdal/row_reader.h"
#include "gdal/tiff_client.h"

namespace irast_gdal {

class Group4Rows final : public PackedRowReader {
public:
    static constexpr size_t CHUNK_BYTES = 256 * 1024;

    // `file` stays the caller's.
    Group4Rows(VSILFILE* file, const irast::HeaderFields& fields);

    RowResult Read(uint32_t y, uint8_t* row) override;

    // libtiff's first complaint about the data, once a read failed on it.
    const std::string& CodecMessage() const { return wrapped_.messages.first; }

private:
    RowOutcome Wrap();

    VSILFILE* file_;
    irast::HeaderFields fields_;
    MemoryTiffFile wrapped_;
    TiffCloser reader_;
    uint32_t nextRow_ = 0;  // the row libtiff decodes next
    RowResult failure_{};
};

}  // namespace irast_gdal
