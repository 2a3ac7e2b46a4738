#include "gdal/create_copy.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "codec/group4.h"
#include "codec/header.h"
#include "codec/run_length.h"
#include "core/header.h"
#include "core/run_length/format.h"
#include "gdal/bit_rows.h"
#include "gdal/dataset.h"
#include "gdal/source_tones.h"
#include "gdal/vsi_stream.h"

namespace irast_gdal {

const char* const CREATION_OPTIONS =
    "<CreationOptionList>"
    "  <Option name='COMPRESS' type='string-select' description='RLE: run-length data (data type 9); "
    "G4: CCITT Group 4 data (data type 24). Default: G4 for a .cit or .tg4 file, RLE otherwise'>"
    "    <Value>RLE</Value>"
    "    <Value>G4</Value>"
    "  </Option>"
    "  <Option name='THRESHOLD' type='int' min='0' max='256' description='Writes a grey or an RGB(A) source "
    "(or a colour table) bi-level: pixels whose luma (0 to 255, 0.299 R + 0.587 G + 0.114 B, over white by "
    "alpha) is below N are black. "
    "Without it a grey or RGB source is refused; a colour table splits at 128, a 1-bit grey band is 0 black, 1 white, "
    "and a band of 0 and 1 alone is 0 white, 1 black'/>"
    "</CreationOptionList>";

namespace {

// Source rows are read at most this many bytes at a time (but at least one
// row), and in no more rows than make one progress step.
constexpr size_t SOURCE_CHUNK_BYTES = 4 * 1024 * 1024;
constexpr size_t PROGRESS_STEPS = 100;
constexpr double CENTIMETRES_PER_INCH = 2.54;

// The data type asked for by COMPRESS, or by the name's extension; 0 for a
// value that is neither.
uint16_t ChosenDataType(const char* name, char** options)
{
    const char* compress = CSLFetchNameValue(options, "COMPRESS");
    if (!compress) {
        // As irast names them: .tg4 is written untiled.
        const char* extension = CPLGetExtension(name);
        return EQUAL(extension, "cit") || EQUAL(extension, "tg4") ? irast::DATA_TYPE_GROUP4
                                                                  : irast::DATA_TYPE_RUN_LENGTH;
    }
    if (EQUAL(compress, "RLE"))
        return irast::DATA_TYPE_RUN_LENGTH;
    if (EQUAL(compress, "G4"))
        return irast::DATA_TYPE_GROUP4;
    return 0;
}

// The source's resolution in dots per inch, from the metadata GDAL's TIFF
// driver (and ours) give; 0 when it has none or no absolute unit.
uint32_t SourceDpi(GDALDataset* source)
{
    const char* x = source->GetMetadataItem("TIFFTAG_XRESOLUTION");
    if (!x)
        return 0;
    const char* unit = source->GetMetadataItem("TIFFTAG_RESOLUTIONUNIT");
    // TIFF's default unit is the inch; GDAL spells values as "2 (pixels/inch)".
    int unitCode = unit ? atoi(unit) : 2;
    double dpi = CPLAtof(x);
    if (unitCode == 3)
        dpi *= CENTIMETRES_PER_INCH;
    else if (unitCode != 2)
        return 0;
    if (!(dpi >= 0.5) || dpi > 65535.0)
        return 0;
    return uint32_t(std::lround(dpi));
}

// The output file until it is complete: removed unless Keep() was called.
class PendingFile {
public:
    explicit PendingFile(const char* name) : name_(name) {}
    ~PendingFile()
    {
        if (file_)
            VSIFCloseL(file_);
        if (created_ && !kept_)
            VSIUnlink(name_.c_str());
    }
    bool Create()
    {
        file_ = VSIFOpenL(name_.c_str(), "wb");
        created_ = file_ != nullptr;
        return created_;
    }
    VSILFILE* File() { return file_; }
    bool Close()
    {
        VSILFILE* file = file_;
        file_ = nullptr;
        return VSIFCloseL(file) == 0;
    }
    void Keep() { kept_ = true; }

private:
    std::string name_;
    VSILFILE* file_ = nullptr;
    bool created_ = false;
    bool kept_ = false;
};

bool Refuse(CPLErrorNum error, const char* name, const std::string& reason)
{
    CPLError(CE_Failure, error, "%s: %s", name, reason.c_str());
    return false;
}

// Reads rows `y` to `y + count - 1` of the source, columns `x` on for
// `width` pixels, into `pixels`; false with the failure reported.
bool ReadSource(const char* name, GDALDataset* source, const ToneRule& rows, int x, int y, int width, int count,
                uint8_t* pixels)
{
    CPLErr result;
    if (rows.colourBands == 0) {
        result = source->GetRasterBand(1)->RasterIO(GF_Read, x, y, width, count, pixels, width, count, rows.readAs, 0,
                                                    0, nullptr);
    } else {
        // Red, green, blue (and alpha) of a pixel side by side.
        int bandMap[] = {1, 2, 3, 4};
        GSpacing pixelSpace = GSpacing(rows.pixelBytes);
        result = source->RasterIO(GF_Read, x, y, width, count, pixels, width, count, rows.readAs, rows.colourBands,
                                  bandMap, pixelSpace, pixelSpace * width, 1, nullptr);
    }
    if (result == CE_None)
        return true;
    return Refuse(CPLE_AppDefined, name,
                  "not written: the source cannot be read (rows " + std::to_string(y) + " to " +
                      std::to_string(y + count - 1) + ")");
}

// Packs one row (or a piece of one, from pixel `x` of row `y`); false, with
// the refusal reported, at a pixel that has no black or white.
bool PackRow(const char* name, const ToneRule& rows, const uint8_t* pixels, size_t x, int y, size_t width,
             uint8_t* packed)
{
    size_t at = PackTones(rows, pixels, width, packed);
    if (at == width)
        return true;
    return Refuse(CPLE_NotSupported, name,
                  "not written: the source's value " + ValueText(rows, pixels, at) + " (row " + std::to_string(y) +
                      ", column " + std::to_string(x + at) + ") " + rows.noTone);
}

// Reads the source in chunks of rows, packs every row and hands it to the
// writer. A row longer than a chunk is read a piece of whole bytes of the
// packed row at a time, so that memory follows the packed row, not GDAL's
// rows of a byte (or a double) per pixel.
bool CopyRows(const char* name, GDALDataset* source, const ToneRule& rows, codec::RowWriter* writer,
              GDALProgressFunc progress, void* progressData)
{
    const size_t width = size_t(source->GetRasterXSize());
    const int height = source->GetRasterYSize();
    const size_t pieceWidth = std::min(width, SOURCE_CHUNK_BYTES / rows.pixelBytes / 8 * 8);
    const size_t pieceBytes = pieceWidth * rows.pixelBytes;
    const size_t stepRows = (size_t(height) + PROGRESS_STEPS - 1) / PROGRESS_STEPS;
    const size_t fullRows = std::clamp<size_t>(std::min(SOURCE_CHUNK_BYTES / pieceBytes, stepRows), 1, size_t(height));
    const int chunkRows = pieceWidth < width ? 1 : int(fullRows);
    std::vector<uint8_t> pixels;
    std::vector<uint8_t> packed;
    // The packed row is taken once the source gave its first pixels: a source
    // that cannot be read costs no row of the output.
    auto takeMemory = [&](std::vector<uint8_t>* buffer, size_t size) {
        try {
            buffer->resize(size);
        } catch (const std::bad_alloc&) {
            return Refuse(CPLE_OutOfMemory, name, "out of memory for the rows to write");
        }
        return true;
    };
    if (!takeMemory(&pixels, pieceBytes * size_t(chunkRows)))
        return false;
    for (int y = 0; y < height; y += chunkRows) {
        int count = std::min(chunkRows, height - y);
        if (pieceWidth == width && !ReadSource(name, source, rows, 0, y, int(width), count, pixels.data()))
            return false;
        for (int k = 0; k < count; ++k) {
            if (pieceWidth == width) {
                if (packed.empty() && !takeMemory(&packed, irast::RowBytesForWidth(uint32_t(width))))
                    return false;
                if (!PackRow(name, rows, pixels.data() + size_t(k) * pieceBytes, 0, y + k, width, packed.data()))
                    return false;
            } else {
                // Pieces start at multiples of 8 pixels: at whole bytes of the packed row.
                for (size_t x = 0; x < width; x += pieceWidth) {
                    size_t piece = std::min(pieceWidth, width - x);
                    if (!ReadSource(name, source, rows, int(x), y, int(piece), 1, pixels.data()))
                        return false;
                    if (packed.empty() && !takeMemory(&packed, irast::RowBytesForWidth(uint32_t(width))))
                        return false;
                    if (!PackRow(name, rows, pixels.data(), x, y, piece, packed.data() + x / 8))
                        return false;
                }
            }
            codec::Status status = writer->WriteRow(packed.data());
            if (!status.ok())
                return Refuse(CPLE_FileIO, name, status.reason);
        }
        if (!progress(double(y + count) / height, nullptr, progressData))
            return Refuse(CPLE_UserInterrupt, name, "not written: interrupted");
    }
    codec::Status status = writer->Finish();
    if (!status.ok())
        return Refuse(CPLE_FileIO, name, status.reason);
    return true;
}

}  // namespace

GDALDataset* CreateCopy(const char* name, GDALDataset* source, int, char** options, GDALProgressFunc progress,
                        void* progressData)
{
    if (!progress)
        progress = GDALDummyProgress;
    const char* threshold = CSLFetchNameValue(options, "THRESHOLD");
    ToneRule tones;
    std::string refusal;
    bool decided = source->GetRasterCount() == 1 ? DecideTones(source->GetRasterBand(1), threshold, &tones, &refusal)
                                                 : DecideColourTones(source, threshold, &tones, &refusal);
    if (!decided) {
        Refuse(CPLE_NotSupported, name, refusal);
        return nullptr;
    }
    uint16_t dataType = ChosenDataType(name, options);
    if (dataType == 0) {
        Refuse(CPLE_IllegalArg, name,
               std::string("COMPRESS=") + CSLFetchNameValue(options, "COMPRESS") + " is not RLE or G4");
        return nullptr;
    }
    codec::PictureHeader header;
    header.dataType = dataType;
    header.width = uint32_t(source->GetRasterXSize());
    header.height = uint32_t(source->GetRasterYSize());
    header.dpi = SourceDpi(source);

    PendingFile output(name);
    if (!output.Create()) {
        Refuse(CPLE_OpenFailed, name, std::string("cannot be created: ") + VSIStrerror(errno));
        return nullptr;
    }
    codec::ByteSink sink = VsiSink(output.File());
    codec::Status status = codec::WriteHeaderBlock(sink, header);
    if (!status.ok()) {
        Refuse(CPLE_FileIO, name, status.reason);
        return nullptr;
    }

    std::unique_ptr<codec::RowWriter> writer;
    if (dataType == irast::DATA_TYPE_RUN_LENGTH) {
        writer = codec::MakeRunLengthWriter(sink, header.width);
        if (!writer) {
            Refuse(CPLE_OutOfMemory, name, "out of memory for the run buffer");
            return nullptr;
        }
    } else {
        writer = codec::MakeGroup4Writer(sink, header.width, header.height,
                                         codec::Group4BitOrder::LeastSignificantFirst, &status);
        if (!writer) {
            Refuse(CPLE_AppDefined, name, status.reason);
            return nullptr;
        }
    }
    if (!CopyRows(name, source, tones, writer.get(), progress, progressData))
        return nullptr;
    writer.reset();
    if (!output.Close()) {
        Refuse(CPLE_FileIO, name, "cannot be written to the end (disk full?)");
        return nullptr;
    }
    output.Keep();

    GDALOpenInfo info(name, GA_ReadOnly);
    GDALDataset* written = IrastDataset::Open(&info);
    if (written) {
        // Where the picture lies on the ground goes to the side file, as in
        // any format that has no place for it.
        static_cast<GDALPamDataset*>(written)->CloneInfo(source, GCIF_GEOTRANSFORM | GCIF_PROJECTION | GCIF_GCPS);
    }
    return written;
}

}  // namespace irast_gdal
