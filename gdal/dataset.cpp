/*
 * Reads Intergraph raster files for GDAL. Open checks the header, takes over the file handle and
 * picks one of two pixel paths: TileBlocks, where a GDAL block is one tile, or a row reader, where
 * a block is one line. On the row path a band's CopyRow takes rows from UprightRow, which turns
 * the stored lines delivered by StoredRow into top-first, left-to-right order; when lines are
 * columns it works from the whole picture in memory. The last stored row and the last upright row
 * are kept in the dataset, so bands that ask for the same line in succession share one decode.
 * Codec failures come back as a status and become GDAL errors here.
 */
#include "gdal/dataset.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>
#include <string>

#include "core/header.h"
#include "core/tiles/directory.h"
#include "gdal/bit_rows.h"
#include "gdal/vsi_stream.h"

namespace irast_gdal {

namespace {

// The most the vertical orientations (lines are columns) may hold: the
// upright rows need every stored line.
constexpr uint64_t WHOLE_PICTURE_LIMIT = uint64_t(256) << 20;

// The size of the chosen type has to match sampleBytes_ as Open computes it, because CopyRow
// copies that many bytes per sample into buffers laid out for this type: 2 for 16 bits, and 1 for
// bi-level although a pixel is a single bit in the file.
GDALDataType BandType(const codec::RasterInfo& info)
{
    switch (info.bitsPerSample) {
    case 16: return info.sampleKind == codec::SampleKind::Signed ? GDT_Int16 : GDT_UInt16;
    case 32:
        if (info.sampleKind == codec::SampleKind::Float)
            return GDT_Float32;
        return info.sampleKind == codec::SampleKind::Signed ? GDT_Int32 : GDT_UInt32;
    case 64: return GDT_Float64;
    default: return GDT_Byte;  // bi-level, 8-bit grey, RGB
    }
}

const char* Compression(uint16_t dataType)
{
    switch (dataType) {
    case irast::DATA_TYPE_RUN_LENGTH:
    case irast::DATA_TYPE_RUN_LENGTH_COLOUR: return "RLE";
    case irast::DATA_TYPE_GROUP4: return "CCITTFAX4";
    case irast::DATA_TYPE_ADAPTIVE_GREY:
    case irast::DATA_TYPE_ADAPTIVE_RGB: return "ADAPTIVE_RLE";
    default: return nullptr;  // uncompressed
    }
}

// Reverses the order of `count` pixels of `size` bytes each.
void ReversePixels(uint8_t* pixels, size_t count, size_t size)
{
    // An empty run must not compute count - 1, which would wrap round to a huge index. With 5
    // pixels, 0 and 4 change places, then 1 and 3, and the middle one stays. Bytes within a pixel
    // keep their order, so red stays first in an RGB pixel.
    for (size_t a = 0, b = count ? count - 1 : 0; a < b; ++a, --b) {
        for (size_t k = 0; k < size; ++k)
            std::swap(pixels[a * size + k], pixels[b * size + k]);
    }
}

}  // namespace

int IrastDataset::Identify(GDALOpenInfo* info)
{
    // The fields below are loaded straight from the buffer, so it must reach to the end of the
    // data type field.
    if (!info->pabyHeader || info->nHeaderBytes < int(irast::HEADER_OFFSET_DATA_TYPE + 2))
        return FALSE;
    const uint8_t* header = info->pabyHeader;
    if (irast::LoadLE16(header + irast::HEADER_OFFSET_TYPE_CODE) != irast::HEADER_TYPE_CODE)
        return FALSE;
    const uint16_t dataType = irast::LoadLE16(header + irast::HEADER_OFFSET_DATA_TYPE);
    if (irast::CheckDataType(dataType) != irast::Status::Ok)
        return FALSE;
    if (dataType != irast::DATA_TYPE_TILED)
        return TRUE;
    // A tiled file is ours when its tiles are of a data type it reads. A
    // file too short to tell is claimed, so that Open says what is wrong.
    const uint64_t headerBytes = (uint64_t(irast::LoadLE16(header + irast::HEADER_OFFSET_WORDS_TO_FOLLOW)) + 2) * 2;
    // The header field counts 16-bit words after the first two, so 254 words to follow give (254 +
    // 2) * 2 = 512 header bytes, and the tile directory starts there.
    const uint64_t needed = headerBytes + irast::TILE_OFFSET_DATA_TYPE + 2;
    // The field can claim up to 131074 header bytes; beyond 64 KiB nothing more is read and the
    // file is claimed by the test below.
    if (needed > uint64_t(info->nHeaderBytes) && needed <= 64 * 1024)
        info->TryToIngest(int(needed));
    // Tested again because the extra read may have been skipped or may have met the end of the
    // file.
    if (needed > uint64_t(info->nHeaderBytes))
        return TRUE;
    // Goes through info->pabyHeader and not the local pointer, since TryToIngest may have moved
    // the buffer.
    const uint16_t tiles = irast::LoadLE16(info->pabyHeader + headerBytes + irast::TILE_OFFSET_DATA_TYPE);
    return tiles != irast::DATA_TYPE_TILED && irast::CheckDataType(tiles) == irast::Status::Ok;
}

GDALDataset* IrastDataset::Open(GDALOpenInfo* info)
{
    // Returns without an error, which lets GDAL go on to other drivers. The calls to CPLError come
    // after this point, for files the driver has claimed.
    if (!Identify(info) || !info->fpL)
        return nullptr;
    const char* name = info->pszFilename;
    if (info->eAccess == GA_Update) {
        CPLError(CE_Failure, CPLE_NotSupported,
                 "%s: the %s driver does not update files; write a new one with gdal_translate -of %s", name,
                 DRIVER_NAME, DRIVER_NAME);
        return nullptr;
    }
    std::unique_ptr<IrastDataset> dataset(new (std::nothrow) IrastDataset());
    if (!dataset) {
        CPLError(CE_Failure, CPLE_OutOfMemory, "%s: out of memory", name);
        return nullptr;
    }
    // The handle changes owner here: clearing fpL keeps GDALOpenInfo from closing it, and the
    // dataset's destructor closes it, also on the failing returns below.
    dataset->file_ = info->fpL;
    info->fpL = nullptr;
    // The source lives in the dataset because the tile and row readers are built on it and go on
    // reading after Open has returned.
    dataset->source_ = VsiSource(dataset->file_);
    codec::RasterInfo& raster = dataset->info_;
    codec::Status opened = codec::OpenRaster(dataset->source_, &raster);
    if (!opened.ok()) {
        // A width of 0 means there are no dimensions to quote, so the next branch falls back on
        // the codec's own reason.
        if (opened.failure == codec::Failure::TooWide && raster.width != 0)
            CPLError(CE_Failure, CPLE_OpenFailed, "%s: picture too large (%u x %u pixels; at most %u a side)", name,
                     raster.width, raster.height, codec::MAX_PICTURE_SIDE);
        else if (opened.failure == codec::Failure::TooWide)
            CPLError(CE_Failure, CPLE_OpenFailed, "%s: %s", name, opened.reason.c_str());
        else if (opened.failure == codec::Failure::NoMemory)
            CPLError(CE_Failure, CPLE_OutOfMemory, "%s: %s", name, opened.reason.c_str());
        else
            CPLError(CE_Failure, opened.failure == codec::Failure::ReadFailed ? CPLE_FileIO : CPLE_OpenFailed,
                     "%s: not a readable Intergraph raster file (%s%s)", name,
                     opened.failure == codec::Failure::Truncated ? "too short: " : "", opened.reason.c_str());
        return nullptr;
    }
    // OpenRaster can succeed on a picture with an empty side, but a GDAL raster needs at least one
    // pixel each way.
    if (raster.width == 0 || raster.height == 0) {
        CPLError(CE_Failure, CPLE_OpenFailed, "%s: not a readable Intergraph raster file (it has no pixels: %u x %u)",
                 name, raster.width, raster.height);
        return nullptr;
    }
    // irast's limit, which is also within what GDAL can address.
    static_assert(codec::MAX_PICTURE_SIDE <= uint32_t(INT_MAX));
    codec::Status status;
    // Tiles can serve as GDAL blocks only when stored lines are rows of the upright picture. A
    // null result with an ok status is not an error: the row reader below takes over.
    if (irast::OrientationHorizontal(raster.orientation)) {
        dataset->tiles_ = TileBlocks::Make(dataset->source_, raster, &status);
        if (!status.ok()) {
            CPLError(CE_Failure, CPLE_OpenFailed, "%s: not a readable Intergraph raster file (%s)", name,
                     status.reason.c_str());
            return nullptr;
        }
    }
    // Blocks of one tile need no row reader, whose row of tiles a wide
    // picture would hold for nothing.
    if (!dataset->tiles_) {
        // After this, exactly one of tiles_ and rows_ is set. StoredRow uses rows_ unchecked, so
        // the band methods have to test tiles_ before they ask for rows.
        dataset->rows_ = codec::MakeRasterReader(dataset->source_, raster, &status);
        if (!dataset->rows_) {
            if (status.failure == codec::Failure::NoMemory)
                CPLError(CE_Failure, CPLE_OutOfMemory, "%s: %s", name, status.reason.c_str());
            else
                CPLError(CE_Failure, CPLE_OpenFailed, "%s: not a readable Intergraph raster file (%s%s)", name,
                         status.failure == codec::Failure::Truncated ? "too short: " : "", status.reason.c_str());
            return nullptr;
        }
    }
    // The upright size, not the stored one: when lines are columns, the raster's width is the
    // number of stored lines.
    dataset->nRasterXSize = int(raster.uprightWidth);
    dataset->nRasterYSize = int(raster.uprightHeight);
    // One bit divided by 8 would give 0, hence the separate case for bi-level. An RGB picture with
    // 8-bit samples gets 1 byte per sample and 3 per pixel.
    dataset->sampleBytes_ = raster.bilevel() ? 1 : raster.bitsPerSample / 8;
    dataset->pixelBytes_ = dataset->sampleBytes_ * raster.bands;
    const GDALDataType type = BandType(raster);
    // The band constructor reads tiles_, info_ and the raster width, so these must be set before
    // this loop.
    for (int band = 1; band <= int(raster.bands); ++band)
        dataset->SetBand(band, new IrastRasterBand(dataset.get(), band, type));
    if (raster.bands > 1)
        dataset->GDALDataset::SetMetadataItem("INTERLEAVE", "PIXEL", "IMAGE_STRUCTURE");
    dataset->SetDescriptiveMetadata();

    // The description comes first because PAM derives the name of its side file from it, and the
    // bands must exist by then to receive what that file says about them.
    dataset->SetDescription(name);
    dataset->TryLoadXML(info->GetSiblingFiles());
    dataset->oOvManager.Initialize(dataset.get(), name, info->GetSiblingFiles());
    return dataset.release();
}

IrastDataset::~IrastDataset()
{
    // Cached blocks are flushed while the dataset is still whole, and the row reader goes before
    // the handle it reads through is closed.
    FlushCache(true);
    rows_.reset();
    if (file_)
        VSIFCloseL(file_);
}

void IrastDataset::SetDescriptiveMetadata()
{
    // Set through the base class: what the header says is not PAM's to save.
    if (const char* compression = Compression(info_.pixelDataType))
        GDALDataset::SetMetadataItem("COMPRESSION", compression, "IMAGE_STRUCTURE");
    GDALDataset::SetMetadataItem("INTERGRAPH_DATA_TYPE",
                                 CPLSPrintf("%u (%s)", info_.pixelDataType, info_.dataTypeName.c_str()));
    GDALDataset::SetMetadataItem("INTERGRAPH_ORIENTATION", CPLSPrintf("%u", info_.orientation));
    if (info_.tiled)
        GDALDataset::SetMetadataItem("INTERGRAPH_TILE_SIZE", CPLSPrintf("%u", info_.tileSize));

    // A field of 0 gives no resolution; the default a reader may assume is not
    // a fact about this picture.
    if (info_.dpi != 0) {
        GDALDataset::SetMetadataItem("TIFFTAG_XRESOLUTION", CPLSPrintf("%u", info_.dpi));
        GDALDataset::SetMetadataItem("TIFFTAG_YRESOLUTION", CPLSPrintf("%u", info_.dpi));
        // As GDAL's TIFF driver spells it.
        GDALDataset::SetMetadataItem("TIFFTAG_RESOLUTIONUNIT", "2 (pixels/inch)");
    }

    // The matrix maps pixel corners (column i, line j) of the stored lines:
    // with lines stored top first, left to right (code 4) that is GDAL's
    // geotransform. Under any other orientation, or when it is more than an
    // affine map, its values are kept as they are, not guessed at.
    const double* m = info_.matrix;
    if (info_.matrixKind == irast::MatrixKind::Affine && info_.orientation == irast::ORIENTATION_UPPER_LEFT_HORIZONTAL) {
        // The matrix is held row after row: x = m[0] * i + m[1] * j + m[3] and y = m[4] * i + m[5]
        // * j + m[7]. GDAL wants the offset first in each triple. With m[0] = 2, m[1] = 0 and m[3]
        // = 1000, column 10 lies at x = 1020.
        const double transform[6] = {m[3], m[0], m[1], m[7], m[4], m[5]};
        std::copy(transform, transform + 6, geoTransform_);
        hasGeoTransform_ = true;
    } else if (info_.matrixKind != irast::MatrixKind::None) {
        std::string values;
        // 17 significant digits are enough to get the same double back from the text.
        for (int k = 0; k < 16; ++k)
            values += std::string(k ? "," : "") + CPLSPrintf("%.17g", m[k]);
        GDALDataset::SetMetadataItem("INTERGRAPH_MATRIX", values.c_str());
    }
}

CPLErr IrastDataset::GetGeoTransform(double* transform)
{
    // The file's own matrix wins over a side file; PAM is asked only when the header gave no
    // usable transform.
    if (!hasGeoTransform_)
        return GDALPamDataset::GetGeoTransform(transform);
    std::copy(geoTransform_, geoTransform_ + 6, transform);
    return CE_None;
}

// Gives line j in stored order, still packed if bi-level. The pointer leads into storedRow_, so it
// holds only until another line is asked for.
CPLErr IrastDataset::StoredRow(uint32_t j, const uint8_t** row)
{
    if (cachedStored_ != int64_t(j)) {
        // Cleared before the read, so that a row left half written by a failure is not taken for a
        // good one on the next call.
        cachedStored_ = -1;
        // Taken at the first read, once the coder took the data: a header may
        // claim a width far beyond its data.
        if (storedRow_.empty()) {
            // Comes before the first Read. If the allocation below fails, storedRow_ stays empty
            // and the next call starts here again.
            codec::Status started = rows_->Start();
            if (!started.ok()) {
                ReportRowFailure(started);
                return CE_Failure;
            }
            try {
                storedRow_.resize(codec::RasterRowBytes(info_));
            } catch (const std::bad_alloc&) {
                CPLError(CE_Failure, CPLE_OutOfMemory, "%s: out of memory for a row of %u pixels", GetDescription(),
                         info_.width);
                return CE_Failure;
            }
        }
        codec::Status status = rows_->Read(j, storedRow_.data());
        if (!status.ok()) {
            ReportRowFailure(status);
            return CE_Failure;
        }
        cachedStored_ = j;
    }
    *row = storedRow_.data();
    return CE_None;
}

// Fills whole_ with the stored lines one after another, unturned; UprightRow picks the pixels out
// of it.
CPLErr IrastDataset::LoadWholePicture()
{
    const uint64_t rowBytes = codec::RasterRowBytes(info_);
    const uint64_t bytes = rowBytes * info_.height;
    // Checked before allocating. Rows of 5000 bytes and 40000 lines make 200,000,000 bytes, within
    // the limit of 268,435,456; at 40000 bytes a row the same picture is refused.
    if (bytes > WHOLE_PICTURE_LIMIT) {
        CPLError(CE_Failure, CPLE_OutOfMemory,
                 "%s: its lines are columns (orientation %u), which takes the whole picture in memory: %llu bytes, "
                 "more than %llu",
                 GetDescription(), info_.orientation, (unsigned long long)bytes,
                 (unsigned long long)WHOLE_PICTURE_LIMIT);
        return CE_Failure;
    }
    try {
        whole_.resize(size_t(bytes));
    } catch (const std::bad_alloc&) {
        CPLError(CE_Failure, CPLE_OutOfMemory, "%s: out of memory for the whole picture", GetDescription());
        return CE_Failure;
    }
    for (uint32_t j = 0; j < info_.height; ++j) {
        const uint8_t* row = nullptr;
        if (StoredRow(j, &row) != CE_None) {
            // UprightRow takes a non-empty whole_ as fully loaded, so a partial picture must not
            // stay behind.
            whole_.clear();
            return CE_Failure;
        }
        std::memcpy(whole_.data() + j * rowBytes, row, size_t(rowBytes));
    }
    return CE_None;
}

// Gives row y as it is seen, with the bands interleaved and bi-level pixels widened to one byte
// each. The pointer leads into uprightRow_ and holds until another row is asked for.
CPLErr IrastDataset::UprightRow(int y, const uint8_t** row)
{
    if (cachedUpright_ == y) {
        *row = uprightRow_.data();
        return CE_None;
    }
    cachedUpright_ = -1;
    const uint8_t code = info_.orientation;
    const size_t width = size_t(nRasterXSize);
    if (uprightRow_.empty()) {
        try {
            uprightRow_.resize(width * pixelBytes_);
        } catch (const std::bad_alloc&) {
            CPLError(CE_Failure, CPLE_OutOfMemory, "%s: out of memory for a row of %zu pixels", GetDescription(),
                     width);
            return CE_Failure;
        }
    }
    if (irast::OrientationHorizontal(code)) {
        const uint32_t j = irast::OrientationStartsBottom(code) ? info_.height - 1 - uint32_t(y) : uint32_t(y);
        const uint8_t* stored = nullptr;
        if (StoredRow(j, &stored) != CE_None)
            return CE_Failure;
        if (info_.bilevel())
            ExpandBitsToBytes(stored, 0, width, uprightRow_.data());
        else
            std::memcpy(uprightRow_.data(), stored, width * pixelBytes_);
        // Has to follow the expansion, since ReversePixels moves whole bytes and could not turn
        // packed bits round.
        if (irast::OrientationStartsRight(code))
            ReversePixels(uprightRow_.data(), width, pixelBytes_);
    } else {
        // Loaded at the first such row and then kept for the life of the dataset, since each
        // upright row takes one pixel from every stored line.
        if (whole_.empty() && LoadWholePicture() != CE_None)
            return CE_Failure;
        // Upright pixel (x, y) is pixel i of stored line j (UprightPlaceOf, inverted).
        const size_t rowBytes = codec::RasterRowBytes(info_);
        // The position within a line is the same for the whole upright row; the loop changes only
        // the line. If lines start at the bottom, row 0 takes the last pixel of each.
        const uint32_t i = irast::OrientationStartsBottom(code) ? uint32_t(nRasterYSize) - 1 - uint32_t(y) : uint32_t(y);
        for (size_t x = 0; x < width; ++x) {
            const size_t j = irast::OrientationStartsRight(code) ? width - 1 - x : x;
            const uint8_t* line = whole_.data() + j * rowBytes;
            // The leftmost pixel is the highest bit: for i = 10 this is byte 1, shifted right by
            // 5.
            if (info_.bilevel())
                uprightRow_[x] = uint8_t((line[i / 8] >> (7 - i % 8)) & 1);
            else
                std::memcpy(uprightRow_.data() + x * pixelBytes_, line + size_t(i) * pixelBytes_, pixelBytes_);
        }
    }
    cachedUpright_ = y;
    *row = uprightRow_.data();
    return CE_None;
}

// Serves the row and the tile path alike. The reason goes to the user, the detail only to GDAL's
// debug output.
void IrastDataset::ReportRowFailure(const codec::Status& status) const
{
    CPLErrorNum error = CPLE_AppDefined;  // the data's own failures
    if (status.failure == codec::Failure::ReadFailed)
        error = CPLE_FileIO;
    else if (status.failure == codec::Failure::NoMemory || status.failure == codec::Failure::TooWide)
        error = CPLE_OutOfMemory;
    if (!status.detail.empty())
        CPLDebug(DRIVER_NAME, "%s", status.detail.c_str());
    CPLError(CE_Failure, error, "%s: %s", GetDescription(), status.reason.c_str());
}

IrastRasterBand::IrastRasterBand(IrastDataset* dataset, int band, GDALDataType type)
{
    poDS = dataset;
    nBand = band;
    eDataType = type;
    const codec::RasterInfo& info = dataset->info_;
    // GDAL blocks all have the full size, so a tile at the right or bottom edge may reach beyond
    // the picture.
    nBlockXSize = dataset->tiles_ ? int(info.tileSize) : dataset->GetRasterXSize();
    nBlockYSize = dataset->tiles_ ? int(info.tileSize) : 1;
    if (info.bands == 3) {
        interpretation_ = band == 1 ? GCI_RedBand : band == 2 ? GCI_GreenBand : GCI_BlueBand;
        return;
    }
    if (info.bilevel()) {
        // The band type is Byte, so this item is what tells programs that a pixel holds just one
        // bit.
        GDALRasterBand::SetMetadataItem("NBITS", "1", "IMAGE_STRUCTURE");
    }
    // The file's table; a bi-level file without one keeps the convention of
    // 0 white and 1 black.
    std::vector<codec::RasterColour> table = info.colourTable;
    // A table with a single entry is filled up with black and a longer one is cut, so both pixel
    // values have a colour.
    if (info.bilevel()) {
        if (table.empty())
            table = {{255, 255, 255}, {0, 0, 0}};
        // Only 0 and 1 occur.
        table.resize(2, codec::RasterColour{0, 0, 0});
    }
    if (table.empty())
        return;
    colours_.reset(new GDALColorTable());
    for (size_t k = 0; k < table.size(); ++k) {
        const GDALColorEntry entry = {table[k].red, table[k].green, table[k].blue, 255};
        colours_->SetColorEntry(int(k), &entry);
    }
    interpretation_ = GCI_PaletteIndex;
}

// Copies this band's samples for pixels x to x + width - 1 of upright row y, placing them
// pixelSpace bytes apart. The range must lie within the raster; it is not checked here.
CPLErr IrastRasterBand::CopyRow(int y, int x, int width, uint8_t* out, GSpacing pixelSpace)
{
    IrastDataset* dataset = static_cast<IrastDataset*>(poDS);
    const codec::RasterInfo& info = dataset->info_;
    const size_t sample = dataset->sampleBytes_;
    // Lines stored top first, left to right: bi-level pixels straight from the packed row.
    if (info.bilevel() && info.orientation == irast::ORIENTATION_UPPER_LEFT_HORIZONTAL && pixelSpace == 1) {
        // Skips the upright row altogether. This needs a pixel spacing of 1, as the bits are
        // expanded into consecutive bytes.
        const uint8_t* stored = nullptr;
        if (dataset->StoredRow(uint32_t(y), &stored) != CE_None)
            return CE_Failure;
        ExpandBitsToBytes(stored, size_t(x), size_t(width), out);
        return CE_None;
    }
    const uint8_t* row = nullptr;
    if (dataset->UprightRow(y, &row) != CE_None)
        return CE_Failure;
    const size_t pixel = dataset->pixelBytes_;
    // For band 3 of an 8-bit RGB row and x = 10, the first sample is at byte 10 * 3 + 2 = 32.
    const uint8_t* in = row + size_t(x) * pixel + size_t(nBand - 1) * sample;
    // One band and a tightly packed buffer have the same layout, so a single copy does; otherwise
    // samples are picked out one at a time.
    if (pixel == sample && GSpacing(sample) == pixelSpace) {
        std::memcpy(out, in, size_t(width) * sample);
        return CE_None;
    }
    for (int k = 0; k < width; ++k)
        std::memcpy(out + k * pixelSpace, in + size_t(k) * pixel, sample);
    return CE_None;
}

CPLErr IrastRasterBand::IReadBlock(int blockX, int blockY, void* data)
{
    IrastDataset* dataset = static_cast<IrastDataset*>(poDS);
    if (dataset->tiles_)
        return ReadTileBlock(blockX, blockY, static_cast<uint8_t*>(data));
    const int dataBytes = GDALGetDataTypeSizeBytes(eDataType);
    return CopyRow(blockY, 0, nBlockXSize, static_cast<uint8_t*>(data), dataBytes);
}

CPLErr IrastRasterBand::ReadTileBlock(int blockX, int blockY, uint8_t* data)
{
    IrastDataset* dataset = static_cast<IrastDataset*>(poDS);
    const int bands = dataset->GetRasterCount();
    // A single band is decoded straight into GDAL's block. Several bands go through tileBlock_, a
    // buffer the dataset's bands share and each call overwrites.
    uint8_t* pixels = data;
    if (bands > 1) {
        try {
            dataset->tileBlock_.resize(size_t(nBlockXSize) * nBlockYSize * dataset->pixelBytes_);
        } catch (const std::bad_alloc&) {
            CPLError(CE_Failure, CPLE_OutOfMemory, "%s: out of memory for a tile", dataset->GetDescription());
            return CE_Failure;
        }
        pixels = dataset->tileBlock_.data();
    }
    codec::Status status = dataset->tiles_->ReadBlock(uint32_t(blockX), uint32_t(blockY), pixels);
    if (!status.ok()) {
        dataset->ReportRowFailure(status);
        return CE_Failure;
    }
    if (bands == 1)
        return CE_None;
    // Every band's block from the one decode, as a pixel-interleaved tile
    // holds them: the others go into GDAL's cache unless they are there.
    const size_t sample = dataset->sampleBytes_;
    const size_t count = size_t(nBlockXSize) * nBlockYSize;
    for (int other = 1; other <= bands; ++other) {
        uint8_t* out = data;
        GDALRasterBlock* block = nullptr;
        if (other != nBand) {
            GDALRasterBand* band = dataset->GetRasterBand(other);
            // A block already in the cache is left as it is; the lock taken by the lookup must
            // still be dropped.
            block = band->TryGetLockedBlockRef(blockX, blockY);
            if (block) {
                block->DropLock();
                continue;
            }
            // TRUE asks for a block without its contents. Otherwise GDAL would call IReadBlock on
            // the other band, which would decode the same tile again and come back into this loop.
            block = band->GetLockedBlockRef(blockX, blockY, TRUE);
            if (!block)
                continue;  // no room in the cache: read again when asked for
            out = static_cast<uint8_t*>(block->GetDataRef());
        }
        const uint8_t* in = pixels + size_t(other - 1) * sample;
        for (size_t k = 0; k < count; ++k)
            std::memcpy(out + k * sample, in + k * dataset->pixelBytes_, sample);
        if (block) {
            // The block holds just what the file holds, so it must not count as changed. The lock
            // is dropped only after filling, which keeps the cache from discarding the block
            // meanwhile.
            block->MarkClean();
            block->DropLock();
        }
    }
    return CE_None;
}

CPLErr IrastRasterBand::IRasterIO(GDALRWFlag direction, int x, int y, int width, int height, void* data,
                                  int bufferWidth, int bufferHeight, GDALDataType bufferType, GSpacing pixelSpace,
                                  GSpacing lineSpace, GDALRasterIOExtraArg* extra)
{
    // Rows are copied straight to the caller, past the block cache, only when no resampling or
    // type conversion is needed. Tiled datasets go through GDAL's blocks, since CopyRow depends on
    // the row reader.
    if (direction != GF_Read || bufferType != eDataType || bufferWidth != width || bufferHeight != height ||
        static_cast<IrastDataset*>(poDS)->tiles_)
        return GDALPamRasterBand::IRasterIO(direction, x, y, width, height, data, bufferWidth, bufferHeight,
                                            bufferType, pixelSpace, lineSpace, extra);
    uint8_t* out = static_cast<uint8_t*>(data);
    for (int k = 0; k < height; ++k) {
        if (CopyRow(y + k, x, width, out + k * lineSpace, pixelSpace) != CE_None)
            return CE_Failure;
    }
    return CE_None;
}

GDALColorInterp IrastRasterBand::GetColorInterpretation()
{
    return interpretation_;
}

GDALColorTable* IrastRasterBand::GetColorTable()
{
    // The table stays the band's property and callers must not free it; the result is null for RGB
    // bands and for grey ones without a table.
    return colours_.get();
}

}  // namespace irast_gdal
