#include "gdal/group4_output.h"

#include <new>

namespace irast_gdal {

std::unique_ptr<Group4Output> Group4Output::Start(VSILFILE* file, uint32_t width, uint32_t height,
                                                  std::string* failure)
{
    std::unique_ptr<Group4Output> output(new (std::nothrow) Group4Output());
    if (!output) {
        *failure = "out of memory";
        return nullptr;
    }
    output->pass_.output = file;
    output->writer_.Reset(OpenStripPassThrough(&output->pass_));
    TIFF* tiff = output->writer_.tiff;
    if (!tiff || !SetGroup4Tags(tiff, width, height) || !TIFFWriteBufferSetup(tiff, nullptr, CODED_BUFFER_BYTES) ||
        output->pass_.messages.count != 0) {
        *failure = "libtiff cannot set up its Group 4 encoder";
        return nullptr;
    }
    // From here on libtiff writes only the strip, at the end of what it wrote so far.
    output->pass_.passing = true;
    output->pass_.stripStart = output->pass_.size;
    return output;
}

bool Group4Output::CodecFailure()
{
    if (pass_.failed)
        return Fail("cannot write the Group 4 data (disk full?)");
    return Fail("libtiff's Group 4 encoder failed (" + pass_.messages.first + ")");
}

bool Group4Output::WriteRow(const uint8_t* row)
{
    // libtiff's scanline interface takes a non-const row but the T.6 coder only reads it.
    if (TIFFWriteScanline(writer_.tiff, const_cast<uint8_t*>(row), row_, 0) != 1 || pass_.failed ||
        pass_.messages.count != 0)
        return CodecFailure();
    ++row_;
    return true;
}

bool Group4Output::Finish()
{
    // Flushing ends the T.6 data (end-of-block code, last byte) and hands
    // over the last coded bytes; the directory that closing writes is dropped.
    if (!TIFFFlushData(writer_.tiff) || pass_.failed || pass_.messages.count != 0)
        return CodecFailure();
    pass_.passing = false;
    if (TIFFGetStrileOffset(writer_.tiff, 0) != pass_.stripStart ||
        TIFFGetStrileByteCount(writer_.tiff, 0) != pass_.passed)
        return Fail("libtiff placed its Group 4 data where it was not expected");
    writer_.Reset(nullptr);
    return true;
}

}  // namespace irast_gdal
