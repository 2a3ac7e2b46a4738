// The plugin's one entry point: GDAL finds gdal_IRAST.so on GDAL_DRIVER_PATH
// and calls GDALRegister_IRAST.
#include "gdal/create_copy.h"
#include "gdal/dataset.h"

extern "C" __attribute__((visibility("default"))) void GDALRegister_IRAST();

void GDALRegister_IRAST()
{
    if (!GDAL_CHECK_VERSION("IRAST driver"))
        return;
    if (GDALGetDriverByName(irast_gdal::DRIVER_NAME) != nullptr)
        return;

    GDALDriver* driver = new GDALDriver();
    driver->SetDescription(irast_gdal::DRIVER_NAME);
    driver->SetMetadataItem(GDAL_DCAP_RASTER, "YES");
    driver->SetMetadataItem(GDAL_DMD_LONGNAME, "Intergraph raster (irast)");
    // The names of the files it reads, for open dialogues that filter by them:
    // .rle run-length, .cit CCITT Group 4, .tg4 tiled Group 4, .cot continuous
    // tone (grey and most other kinds), .rgb and .ctc colour.
    driver->SetMetadataItem(GDAL_DMD_EXTENSIONS, "rle cit tg4 cot rgb ctc");
    driver->SetMetadataItem(GDAL_DMD_CREATIONDATATYPES, "Byte");
    driver->SetMetadataItem(GDAL_DMD_CREATIONOPTIONLIST, irast_gdal::CREATION_OPTIONS);
    driver->SetMetadataItem(GDAL_DCAP_VIRTUALIO, "YES");
    driver->pfnIdentify = irast_gdal::IrastDataset::Identify;
    driver->pfnOpen = irast_gdal::IrastDataset::Open;
    driver->pfnCreateCopy = irast_gdal::CreateCopy;
    GetGDALDriverManager()->RegisterDriver(driver);
}
