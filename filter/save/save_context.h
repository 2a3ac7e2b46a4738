// The working record of one save, held by fltSave for the length of the call.
#pragma once

#include <cstdint>

struct SaveContext {
    int32_t fileHandle;        // from the open service; -1 after a failed open
    const void* request;       // the host's SaveRequest
    void* convertedBitmap;     // the image as prepared for saving (BitmapRecord)
    const uint8_t* palette;    // palette record: bytes 8 to 10 are the colour of pixel value 0
    uint8_t* rowBuffer;        // one row from the save row service
    uint16_t* runBuffer;       // RUN_BUFFER_ENTRIES runs waiting to be written, owned
    int32_t runCount;          // entries of the run buffer in use
    int32_t startColour;       // pixel value of the first run of every row (the file's off runs)
    int32_t dataType;          // data type code of the header, 9 or 24
};

constexpr int32_t RUN_BUFFER_ENTRIES = 2048;
constexpr uint32_t RUN_BUFFER_BYTES = RUN_BUFFER_ENTRIES * sizeof(uint16_t);
