#include "gdal/dataset.h"

#include <climits>
#include <cstring>
#include <new>

#include "codec/group4.h"
#include "codec/run_length.h"
#include "core/run_length/format.h"
#include "gdal/bit_rows.h"
#include "gdal/vsi_stream.h"

namespace irast_gdal {

namespace {

// The first HEADER_READ_SIZE bytes GDAL read, zero past the end of a short file.
void CopyHeader(const GDALOpenInfo* info, uint8_t* header)
{
    std::memset(header, 0, irast::HEADER_READ_SIZE);
    size_t have = info->nHeaderBytes < int(irast::HEADER_READ_SIZE) ? size_t(info->nHeaderBytes)
                                                                     : irast::HEADER_READ_SIZE;
    std::memcpy(header, info->pabyHeader, have);
}

}  // namespace

int IrastDataset::Identify(GDALOpenInfo* info)
{
    if (!info->pabyHeader || info->nHeaderBytes < int(irast::HEADER_OFFSET_DATA_TYPE + 2))
        return FALSE;
    uint8_t header[irast::HEADER_READ_SIZE];
    CopyHeader(info, header);
    irast::Status status = irast::CheckHeaderBytes(header);
    return status == irast::Status::Ok || status == irast::Status::BadHeader;
}

GDALDataset* IrastDataset::Open(GDALOpenInfo* info)
{
    if (!Identify(info) || !info->fpL)
        return nullptr;
    const char* name = info->pszFilename;
    if (info->nHeaderBytes < int(irast::HEADER_READ_SIZE)) {
        CPLError(CE_Failure, CPLE_OpenFailed,
                 "%s: not a readable Intergraph raster file (too short: %d bytes, a header takes %u)", name,
                 info->nHeaderBytes, irast::HEADER_READ_SIZE);
        return nullptr;
    }
    uint8_t header[irast::HEADER_READ_SIZE];
    CopyHeader(info, header);
    irast::Status status = irast::CheckHeaderBytes(header);
    if (status != irast::Status::Ok) {
        CPLError(CE_Failure, CPLE_OpenFailed, "%s: not a readable Intergraph raster file (%s)", name,
                 irast::StatusText(status));
        return nullptr;
    }
    if (info->eAccess == GA_Update) {
        CPLError(CE_Failure, CPLE_NotSupported,
                 "%s: the %s driver does not update files; write a new one with gdal_translate -of %s", name,
                 DRIVER_NAME, DRIVER_NAME);
        return nullptr;
    }
    irast::HeaderFields fields = irast::ReadHeaderFields(header);
    if (fields.width == 0 || fields.height == 0) {
        CPLError(CE_Failure, CPLE_OpenFailed, "%s: not a readable Intergraph raster file (it has no pixels: %u x %u)",
                 name, fields.width, fields.height);
        return nullptr;
    }
    // irast's limit, which is also within what GDAL can address.
    static_assert(codec::MAX_PICTURE_SIDE <= uint32_t(INT_MAX));
    if (fields.width > codec::MAX_PICTURE_SIDE || fields.height > codec::MAX_PICTURE_SIDE) {
        CPLError(CE_Failure, CPLE_OpenFailed, "%s: picture too large (%u x %u pixels; at most %u a side)", name,
                 fields.width, fields.height, codec::MAX_PICTURE_SIDE);
        return nullptr;
    }

    std::unique_ptr<IrastDataset> dataset(new (std::nothrow) IrastDataset());
    if (!dataset) {
        CPLError(CE_Failure, CPLE_OutOfMemory, "%s: out of memory", name);
        return nullptr;
    }
    dataset->nRasterXSize = int(fields.width);
    dataset->nRasterYSize = int(fields.height);
    dataset->fields_ = fields;
    dataset->file_ = info->fpL;
    info->fpL = nullptr;
    codec::ByteSource source = VsiSource(dataset->file_);
    if (fields.dataType == irast::DATA_TYPE_RUN_LENGTH)
        dataset->rows_ = codec::MakeRunLengthReader(source, fields);
    else
        dataset->rows_ = codec::MakeGroup4Reader(source, fields);
    if (!dataset->rows_) {
        CPLError(CE_Failure, CPLE_OutOfMemory, "%s: out of memory", name);
        return nullptr;
    }

    dataset->SetBand(1, new IrastRasterBand(dataset.get()));
    // Set through the base class: what the header says is not PAM's to save.
    dataset->GDALDataset::SetMetadataItem(
        "COMPRESSION", fields.dataType == irast::DATA_TYPE_RUN_LENGTH ? "RLE" : "CCITTFAX4", "IMAGE_STRUCTURE");
    dataset->SetResolutionMetadata();

    dataset->SetDescription(name);
    dataset->TryLoadXML(info->GetSiblingFiles());
    dataset->oOvManager.Initialize(dataset.get(), name, info->GetSiblingFiles());
    return dataset.release();
}

IrastDataset::~IrastDataset()
{
    FlushCache(true);
    rows_.reset();
    if (file_)
        VSIFCloseL(file_);
}

void IrastDataset::SetResolutionMetadata()
{
    // A field of 0 gives no resolution; the default a reader may assume is not
    // a fact about this picture.
    if (fields_.deviceResolution == 0)
        return;
    uint32_t dpi = irast::ResolutionDpi(fields_.deviceResolution);
    if (dpi == 0)
        return;
    GDALDataset::SetMetadataItem("TIFFTAG_XRESOLUTION", CPLSPrintf("%u", dpi));
    GDALDataset::SetMetadataItem("TIFFTAG_YRESOLUTION", CPLSPrintf("%u", dpi));
    // As GDAL's TIFF driver spells it.
    GDALDataset::SetMetadataItem("TIFFTAG_RESOLUTIONUNIT", "2 (pixels/inch)");
}

CPLErr IrastDataset::PackedRow(int y, const uint8_t** row)
{
    if (cachedRow_ != y) {
        cachedRow_ = -1;
        // Taken at the first read, once the coder took the data: a header may
        // claim a width far beyond its data.
        if (packedRow_.empty()) {
            codec::Status started = rows_->Start();
            if (!started.ok()) {
                ReportRowFailure(started);
                return CE_Failure;
            }
            try {
                packedRow_.resize(irast::RowBytesForWidth(fields_.width));
            } catch (const std::bad_alloc&) {
                CPLError(CE_Failure, CPLE_OutOfMemory, "%s: out of memory for a row of %u pixels", GetDescription(),
                         fields_.width);
                return CE_Failure;
            }
        }
        codec::Status status = rows_->Read(uint32_t(y), packedRow_.data());
        if (!status.ok()) {
            ReportRowFailure(status);
            return CE_Failure;
        }
        cachedRow_ = y;
    }
    *row = packedRow_.data();
    return CE_None;
}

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

IrastRasterBand::IrastRasterBand(IrastDataset* dataset)
{
    poDS = dataset;
    nBand = 1;
    eDataType = GDT_Byte;
    nBlockXSize = dataset->GetRasterXSize();
    nBlockYSize = 1;
    GDALRasterBand::SetMetadataItem("NBITS", "1", "IMAGE_STRUCTURE");
    const GDALColorEntry white = {255, 255, 255, 255};
    const GDALColorEntry black = {0, 0, 0, 255};
    colours_.SetColorEntry(0, &white);
    colours_.SetColorEntry(1, &black);
}

CPLErr IrastRasterBand::IReadBlock(int, int blockY, void* data)
{
    const uint8_t* row = nullptr;
    CPLErr result = static_cast<IrastDataset*>(poDS)->PackedRow(blockY, &row);
    if (result == CE_None)
        ExpandBitsToBytes(row, 0, size_t(nBlockXSize), static_cast<uint8_t*>(data));
    return result;
}

CPLErr IrastRasterBand::IRasterIO(GDALRWFlag direction, int x, int y, int width, int height, void* data,
                                  int bufferWidth, int bufferHeight, GDALDataType bufferType, GSpacing pixelSpace,
                                  GSpacing lineSpace, GDALRasterIOExtraArg* extra)
{
    if (direction != GF_Read || bufferType != GDT_Byte || pixelSpace != 1 || bufferWidth != width ||
        bufferHeight != height)
        return GDALPamRasterBand::IRasterIO(direction, x, y, width, height, data, bufferWidth, bufferHeight,
                                            bufferType, pixelSpace, lineSpace, extra);
    IrastDataset* dataset = static_cast<IrastDataset*>(poDS);
    uint8_t* out = static_cast<uint8_t*>(data);
    for (int k = 0; k < height; ++k) {
        const uint8_t* row = nullptr;
        if (dataset->PackedRow(y + k, &row) != CE_None)
            return CE_Failure;
        ExpandBitsToBytes(row, size_t(x), size_t(width), out + k * lineSpace);
    }
    return CE_None;
}

GDALColorInterp IrastRasterBand::GetColorInterpretation()
{
    return GCI_PaletteIndex;
}

GDALColorTable* IrastRasterBand::GetColorTable()
{
    return &colours_;
}

}  // namespace irast_gdal
