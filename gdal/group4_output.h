// Group 4 data written by libtiff's CCITT T.6 encoder: the rows go into a
// one-strip TIFF whose strip bytes pass straight to the output file as
// libtiff flushes them; the TIFF's own header and directory are dropped.
#pragma once

#include <memory>

#include "cpl_vsi.h"
#include "gdal/row_writer.h"
#include "gdal/tiff_client.h"

namespace irast_gdal {

class Group4Output final : public PackedRowWriter {
public:
    // libtiff's buffer of coded bytes; without this it takes the size of the
    // whole uncoded picture.
    static constexpr tmsize_t CODED_BUFFER_BYTES = 64 * 1024;

    // Null, with the reason in `*failure`, when libtiff refuses. `file` stays the caller's.
    static std::unique_ptr<Group4Output> Start(VSILFILE* file, uint32_t width, uint32_t height, std::string* failure);

    bool WriteRow(const uint8_t* row) override;
    bool Finish() override;

private:
    Group4Output() = default;
    bool CodecFailure();

    StripPassThrough pass_;
    TiffCloser writer_;
    uint32_t row_ = 0;
};

}  // namespace irast_gdal
