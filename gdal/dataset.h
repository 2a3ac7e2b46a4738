// The dataset GDAL opens on an Intergraph raster file of any data type the
// codec reads: bi-level (9, 24) as one band of 0 and 1 (NBITS=1), grey as
// Byte, 16-bit as UInt16 or Int16, 32-bit as UInt32, Int32 or Float32, 64-bit
// as Float64, RGB as three Byte bands, tiled files (65) as their tiles' data
// type; blocks of one row of the upright picture (the orientation honoured),
// or of one tile for tiled files of horizontal lines, the file's
// colour table, and its matrix as the geotransform where it is a plain
// affine map.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "codec/raster.h"
#include "codec/rows.h"
#include "codec/status.h"
#include "gdal/tile_blocks.h"
#include "gdal_pam.h"

namespace irast_gdal {

constexpr const char* DRIVER_NAME = "IRAST";

class IrastDataset final : public GDALPamDataset {
    friend class IrastRasterBand;

public:
    // Claims a file whose header has the type code and a data type it reads
    // (for a tiled file, tiles of one), so that other drivers keep every
    // other file; Open tells the user what is wrong with a claimed file it
    // cannot read.
    static int Identify(GDALOpenInfo* info);
    static GDALDataset* Open(GDALOpenInfo* info);

    ~IrastDataset() override;

    CPLErr GetGeoTransform(double* transform) override;

private:
    IrastDataset() = default;
    // The packed stored line `j` (bi-level) or its samples, decoded unless it
    // is the line decoded last.
    CPLErr StoredRow(uint32_t j, const uint8_t** row);
    // Upright row `y`: every pixel's samples side by side, bi-level pixels a
    // byte of 0 or 1 each.
    CPLErr UprightRow(int y, const uint8_t** row);
    CPLErr LoadWholePicture();
    void ReportRowFailure(const codec::Status& status) const;
    void SetDescriptiveMetadata();

    VSILFILE* file_ = nullptr;
    codec::ByteSource source_{};
    codec::RasterInfo info_;
    std::unique_ptr<codec::RowReader> rows_;
    size_t sampleBytes_ = 1;  // of one band's sample in GDAL's rows (bi-level: 1)
    size_t pixelBytes_ = 1;   // of all bands' samples of a pixel
    std::vector<uint8_t> storedRow_;
    int64_t cachedStored_ = -1;
    std::vector<uint8_t> uprightRow_;
    int64_t cachedUpright_ = -1;
    std::vector<uint8_t> whole_;  // every stored line, for the vertical orientations
    std::unique_ptr<TileBlocks> tiles_;  // blocks of one tile: tiled files of orientations 4 to 7
    std::vector<uint8_t> tileBlock_;     // a block of every band's samples, for files of more than one
    bool hasGeoTransform_ = false;
    double geoTransform_[6] = {};
};

class IrastRasterBand final : public GDALPamRasterBand {
public:
    IrastRasterBand(IrastDataset* dataset, int band, GDALDataType type);

    CPLErr IReadBlock(int blockX, int blockY, void* data) override;
    // Windows of the band's own type at full resolution go from the decoder to
    // the caller's buffer, not through one cached block per row.
    CPLErr IRasterIO(GDALRWFlag direction, int x, int y, int width, int height, void* data, int bufferWidth,
                     int bufferHeight, GDALDataType bufferType, GSpacing pixelSpace, GSpacing lineSpace,
                     GDALRasterIOExtraArg* extra) override;
    GDALColorInterp GetColorInterpretation() override;
    GDALColorTable* GetColorTable() override;

private:
    // Block (blockX, blockY) of a tiled file into `data`, and of the other
    // bands into GDAL's cache.
    CPLErr ReadTileBlock(int blockX, int blockY, uint8_t* data);
    // Copies `width` pixels from pixel `x` of upright row `y` of this band to `out`, `pixelSpace` apart.
    CPLErr CopyRow(int y, int x, int width, uint8_t* out, GSpacing pixelSpace);

    GDALColorInterp interpretation_ = GCI_GrayIndex;
    std::unique_ptr<GDALColorTable> colours_;
};

}  // namespace irast_gdal
