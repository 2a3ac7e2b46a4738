#include "gdal/create_copy.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "codec/group4.h"
#include "codec/header.h"
#include "codec/raster_writer.h"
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
    "  <Option name='COMPRESS' type='string-select' description='For a bi-level picture, RLE: run-length data "
    "(data type 9), G4: CCITT Group 4 data (24; tiled, 65, for a .tg4 name or with TILED=YES). Default: G4 for a "
    ".cit or .tg4 file, RLE otherwise. For a grey or RGB picture, NONE: uncompressed (2, 28; the default), RLE: "
    "adaptive run-length (29, 27)'>"
    "    <Value>RLE</Value>"
    "    <Value>G4</Value>"
    "    <Value>NONE</Value>"
    "  </Option>"
    "  <Option name='TILED' type='boolean' description='Group 4 data in square tiles (data type 65); default YES "
    "for Group 4 data to a .tg4 name'/>"
    "  <Option name='BLOCKSIZE' type='int' min='8' max='8192' description='The side of a tile, a multiple of 8 "
    "(default 128)'/>"
    "  <Option name='THRESHOLD' type='int' min='0' max='256' description='Writes a grey or an RGB(A) source "
    "(or a colour table) bi-level: pixels whose luma (0 to 255, 0.299 R + 0.587 G + 0.114 B, over white by "
    "alpha) is below N are black. "
    "Without it a Byte source that is not 1-bit is written grey (one band, with its colour table) or RGB (three "
    "bands), except to a .rle, .cit or .tg4 name or with COMPRESS=G4, where it is refused; a colour table splits "
    "at 128, a 1-bit grey band is 0 black, 1 white, and a band of 0 and 1 alone is 0 white, 1 black'/>"
    "</CreationOptionList>";

namespace {

// Source rows are read at most this many bytes at a time (but at least one
// row), and in no more rows than make one progress step.
constexpr size_t SOURCE_CHUNK_BYTES = 4 * 1024 * 1024;
constexpr size_t PROGRESS_STEPS = 100;
constexpr double CENTIMETRES_PER_INCH = 2.54;

// What a copy writes: its data type, and for tiled files the tiles' side.
struct Layout {
    bool bilevel = true;
    uint32_t planes = 1;  // grey 1, RGB 3
    uint16_t dataType = irast::DATA_TYPE_RUN_LENGTH;
    uint32_t tileSize = codec::DEFAULT_TILE_SIZE;
};

bool IsExtension(const char* name, const char* extension)
{
    return EQUAL(CPLGetExtension(name), extension);
}

bool AllBytes(GDALDataset* source, int bands)
{
    for (int k = 1; k <= bands; ++k) {
        if (source->GetRasterBand(k)->GetRasterDataType() != GDT_Byte)
            return false;
    }
    return true;
}

// The picture's kind and data type from the options, the name's extension
// (.rle, .cit and .tg4 hold bi-level data by convention) and the source: a
// THRESHOLD or Group 4 asks for bi-level; otherwise three Byte bands are RGB,
// one Byte band that is not 1-bit grey, anything else bi-level (and refused
// by the tone rules when it is not). False with the reason.
bool ChooseLayout(const char* name, GDALDataset* source, char** options, Layout* layout, std::string* refusal)
{
    const char* compress = CSLFetchNameValue(options, "COMPRESS");
    if (compress && !EQUAL(compress, "RLE") && !EQUAL(compress, "G4") && !EQUAL(compress, "NONE")) {
        *refusal = std::string("COMPRESS=") + compress + " is not RLE or G4 (nor NONE, for grey and RGB pictures)";
        return false;
    }
    const bool bilevelName = IsExtension(name, "rle") || IsExtension(name, "cit") || IsExtension(name, "tg4");
    const bool asked = CSLFetchNameValue(options, "THRESHOLD") != nullptr || (compress && EQUAL(compress, "G4"));
    const int bands = source->GetRasterCount();
    layout->bilevel = true;
    if (!asked && !bilevelName) {
        if (bands == 3 && AllBytes(source, 3)) {
            layout->bilevel = false;
            layout->planes = 3;
        } else if (bands == 1 && AllBytes(source, 1)) {
            const char* nbits = source->GetRasterBand(1)->GetMetadataItem("NBITS", "IMAGE_STRUCTURE");
            layout->bilevel = nbits && atoi(nbits) == 1;
        }
    }
    const char* tiled = CSLFetchNameValue(options, "TILED");
    if (!layout->bilevel) {
        const bool tiles = tiled && CPLTestBool(tiled);
        const bool runLength = compress && EQUAL(compress, "RLE");
        if (tiles) {
            *refusal = "TILED=YES: tiles are written of Group 4 data, for bi-level pictures";
            return false;
        }
        layout->dataType = layout->planes == 3 ? (runLength ? irast::DATA_TYPE_ADAPTIVE_RGB : irast::DATA_TYPE_RGB)
                                               : (runLength ? irast::DATA_TYPE_ADAPTIVE_GREY : irast::DATA_TYPE_GREY8);
        return true;
    }
    if (compress && EQUAL(compress, "NONE")) {
        *refusal = "COMPRESS=NONE writes grey and RGB pictures; a bi-level one is RLE or G4";
        return false;
    }
    const bool group4 = compress ? EQUAL(compress, "G4") : IsExtension(name, "cit") || IsExtension(name, "tg4");
    layout->dataType = group4 ? irast::DATA_TYPE_GROUP4 : irast::DATA_TYPE_RUN_LENGTH;
    // A .tg4 name asks for tiles of Group 4 data, not for tiles at any price.
    const bool tiles = tiled ? CPLTestBool(tiled) : group4 && IsExtension(name, "tg4");
    if (tiles) {
        if (!group4) {
            *refusal = "TILED=YES: tiles are written of Group 4 data (COMPRESS=G4)";
            return false;
        }
        layout->dataType = irast::DATA_TYPE_TILED;
    }
    if (const char* size = CSLFetchNameValue(options, "BLOCKSIZE")) {
        char* end = nullptr;
        long value = std::strtol(size, &end, 10);
        if (end == size || *end != '\0' || value < 8 || value > 8192 || value % 8 != 0) {
            *refusal = std::string("BLOCKSIZE=") + size + " is not a multiple of 8 from 8 to 8192";
            return false;
        }
        layout->tileSize = uint32_t(value);
    }
    return true;
}

// The source's colour table for a grey picture (RGB or grey entries, at most
// 256); false with the reason for a table of another kind.
bool SourceColours(GDALRasterBand* band, codec::RasterPicture* picture, std::string* refusal)
{
    GDALColorTable* table = band->GetColorTable();
    if (!table)
        return true;
    GDALPaletteInterp kind = table->GetPaletteInterpretation();
    if (kind != GPI_RGB && kind != GPI_Gray) {
        *refusal = "not written: its colour table is not of RGB or grey entries";
        return false;
    }
    picture->colourCount = uint32_t(std::min(table->GetColorEntryCount(), int(codec::MAX_COLOUR_ENTRIES)));
    for (uint32_t k = 0; k < picture->colourCount; ++k) {
        const GDALColorEntry* e = table->GetColorEntry(int(k));
        const short rgb[3] = {e->c1, kind == GPI_Gray ? e->c1 : e->c2, kind == GPI_Gray ? e->c1 : e->c3};
        for (int c = 0; c < 3; ++c)
            picture->colours[k][c] = uint8_t(std::clamp<short>(rgb[c], 0, 255));
    }
    return true;
}

// The source's geotransform into the header's matrix, when it has one that
// is not GDAL's default (no georeferencing).
void SourceMatrix(GDALDataset* source, codec::RasterPicture* picture)
{
    double transform[6];
    if (source->GetGeoTransform(transform) != CE_None)
        return;
    const double none[6] = {0, 1, 0, 0, 0, 1};
    if (std::equal(transform, transform + 6, none))
        return;
    codec::MatrixFromGeoTransform(transform, picture->matrix);
    picture->hasMatrix = true;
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

// Reads the source's Byte rows (one band, or red, green, blue side by side)
// in chunks and hands each row to the writer.
bool CopyByteRows(const char* name, GDALDataset* source, uint32_t planes, codec::RowWriter* writer,
                  GDALProgressFunc progress, void* progressData)
{
    const size_t width = size_t(source->GetRasterXSize());
    const int height = source->GetRasterYSize();
    const size_t rowBytes = width * planes;
    const size_t stepRows = (size_t(height) + PROGRESS_STEPS - 1) / PROGRESS_STEPS;
    const int chunkRows = int(std::clamp<size_t>(std::min(SOURCE_CHUNK_BYTES / rowBytes, stepRows), 1, size_t(height)));
    std::vector<uint8_t> pixels;
    try {
        pixels.resize(rowBytes * size_t(chunkRows));
    } catch (const std::bad_alloc&) {
        return Refuse(CPLE_OutOfMemory, name, "out of memory for the rows to write");
    }
    int bandMap[] = {1, 2, 3};
    for (int y = 0; y < height; y += chunkRows) {
        int count = std::min(chunkRows, height - y);
        CPLErr result = source->RasterIO(GF_Read, 0, y, int(width), count, pixels.data(), int(width), count, GDT_Byte,
                                         int(planes), bandMap, GSpacing(planes), GSpacing(rowBytes), 1, nullptr);
        if (result != CE_None)
            return Refuse(CPLE_AppDefined, name,
                          "not written: the source cannot be read (rows " + std::to_string(y) + " to " +
                              std::to_string(y + count - 1) + ")");
        for (int k = 0; k < count; ++k) {
            codec::Status status = writer->WriteRow(pixels.data() + size_t(k) * rowBytes);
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
    Layout layout;
    std::string refusal;
    if (!ChooseLayout(name, source, options, &layout, &refusal)) {
        Refuse(CPLE_IllegalArg, name, refusal);
        return nullptr;
    }
    codec::RasterPicture picture;
    picture.dataType = layout.dataType;
    picture.width = uint32_t(source->GetRasterXSize());
    picture.height = uint32_t(source->GetRasterYSize());
    picture.dpi = SourceDpi(source);
    picture.tileSize = layout.tileSize;
    SourceMatrix(source, &picture);
    ToneRule tones;
    if (layout.bilevel) {
        const char* threshold = CSLFetchNameValue(options, "THRESHOLD");
        bool decided = source->GetRasterCount() == 1
                           ? DecideTones(source->GetRasterBand(1), threshold, &tones, &refusal)
                           : DecideColourTones(source, threshold, &tones, &refusal);
        if (!decided) {
            Refuse(CPLE_NotSupported, name, refusal);
            return nullptr;
        }
    } else if (layout.planes == 1 && !SourceColours(source->GetRasterBand(1), &picture, &refusal)) {
        Refuse(CPLE_NotSupported, name, refusal);
        return nullptr;
    }

    PendingFile output(name);
    if (!output.Create()) {
        Refuse(CPLE_OpenFailed, name, std::string("cannot be created: ") + VSIStrerror(errno));
        return nullptr;
    }
    codec::ByteSink sink = VsiSink(output.File());
    codec::Status status = codec::WriteRasterHeader(sink, picture);
    if (!status.ok()) {
        Refuse(CPLE_FileIO, name, status.reason);
        return nullptr;
    }

    std::unique_ptr<codec::RowWriter> writer;
    if (layout.dataType == irast::DATA_TYPE_RUN_LENGTH) {
        writer = codec::MakeRunLengthWriter(sink, picture.width);
        if (!writer) {
            Refuse(CPLE_OutOfMemory, name, "out of memory for the run buffer");
            return nullptr;
        }
    } else if (layout.dataType == irast::DATA_TYPE_GROUP4) {
        writer = codec::MakeGroup4Writer(sink, picture.width, picture.height,
                                         codec::Group4BitOrder::LeastSignificantFirst, &status);
    } else {
        codec::ByteRewriter rewriter = VsiRewriter(output.File());
        writer = codec::MakeRasterWriter(sink, &rewriter, picture, &status);
    }
    if (!writer) {
        Refuse(status.failure == codec::Failure::NoMemory ? CPLE_OutOfMemory : CPLE_AppDefined, name, status.reason);
        return nullptr;
    }
    bool copied = layout.bilevel ? CopyRows(name, source, tones, writer.get(), progress, progressData)
                                 : CopyByteRows(name, source, layout.planes, writer.get(), progress, progressData);
    if (!copied)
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
        // What the format has no place for (the coordinate system, ground
        // control points) goes to the side file; the geotransform only when
        // the header could not hold it.
        static_cast<GDALPamDataset*>(written)->CloneInfo(source, GCIF_PROJECTION | GCIF_GCPS);
        if (!picture.hasMatrix)
            static_cast<GDALPamDataset*>(written)->CloneInfo(source, GCIF_GEOTRANSFORM | GCIF_ONLY_IF_MISSING);
    }
    return written;
}

}  // namespace irast_gdal
