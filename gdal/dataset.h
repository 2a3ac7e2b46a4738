// The dataset GDAL opens on an Intergraph raster file of data type 9 or 24:
// one band of bytes 0 (white) and 1 (black), blocks of one row.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "codec/rows.h"
#include "codec/status.h"
#include "core/header.h"
#include "gdal_pam.h"

namespace irast_gdal {

constexpr const char* DRIVER_NAME = "IRAST";

class IrastDataset final : public GDALPamDataset {
    friend class IrastRasterBand;

public:
    // Claims a file whose header has the type code and a data type of ours
    // (9 or 24), so that other drivers keep every other file; Open tells the
    // user what is wrong with a claimed file it cannot read.
    static int Identify(GDALOpenInfo* info);
    static GDALDataset* Open(GDALOpenInfo* info);

    ~IrastDataset() override;

private:
    IrastDataset() = default;
    // The packed row `y`, decoded unless it is the row decoded last.
    CPLErr PackedRow(int y, const uint8_t** row);
    void ReportRowFailure(const codec::Status& status) const;
    void SetResolutionMetadata();

    VSILFILE* file_ = nullptr;
    irast::HeaderFields fields_{};
    std::unique_ptr<codec::RowReader> rows_;
    std::vector<uint8_t> packedRow_;
    int64_t cachedRow_ = -1;  // the row packedRow_ holds
};

class IrastRasterBand final : public GDALPamRasterBand {
public:
    explicit IrastRasterBand(IrastDataset* dataset);

    CPLErr IReadBlock(int blockX, int blockY, void* data) override;
    // Byte windows at full resolution go from the decoder to the caller's
    // buffer, not through one cached block per row.
    CPLErr IRasterIO(GDALRWFlag direction, int x, int y, int width, int height, void* data, int bufferWidth,
                     int bufferHeight, GDALDataType bufferType, GSpacing pixelSpace, GSpacing lineSpace,
                     GDALRasterIOExtraArg* extra) override;
    GDALColorInterp GetColorInterpretation() override;
    GDALColorTable* GetColorTable() override;

private:
    GDALColorTable colours_;
};

}  // namespace irast_gdal
