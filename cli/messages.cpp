/*
 * Turns filter result codes and errno values into the text shown to the user. One code can read
 * differently by the call that returned it and by whether the data is Group 4, so callers pass
 * both along with the code.
 */
#include "cli/messages.h"

#include <cstring>

#include "filter/result_codes.h"

std::string FilterResultText(int32_t code, FilterCall call, bool group4)
{
    switch (code) {
    case ERR_NO_MEMORY:
        return "out of memory";
    case ERR_FILE_WRITE:
        return "cannot write the output file (disk full?)";
    case ERR_FILE_READ:
        if (call == FilterCall::Info)
            return "too short to be an Intergraph raster file, or cannot be read";
        return "the file ends before its header or its Group 4 data is complete, or cannot be read";
    case ERR_NO_FILE_NAME:
        return "no file name";
    case ERR_FILE_FORMAT:
        if (call == FilterCall::Info)
            return "not a readable Intergraph raster file";
        // The host's decompress service refuses a damaged stream with this code.
        if (call == FilterCall::Load && group4)
            return "corrupt Group 4 data";
        return "not an Intergraph run-length or Group 4 file, or its data is corrupt or ends before "
               "its last row";
    case ERR_FILE_OPEN:
        return "the file cannot be opened";
    case ERR_FILE_CREATE:
        return "the output file cannot be created";
    case ERR_BITS_PER_PIXEL:
        return "the image has more than 1 bit per pixel";
    default:
        break;
    }
    // Negative codes that no case names are taken as decoder results when Group 4 data was being
    // loaded: -3 gives "corrupt Group 4 data (decoder result -3)" there, but "filter error -3"
    // after a save.
    if (call == FilterCall::Load && group4 && code < 0)
        return "corrupt Group 4 data (decoder result " + std::to_string(code) + ")";
    return "filter error " + std::to_string(code);
}

std::string ErrnoText(int error)
{
    char buffer[256];
    // GNU strerror_r returns the text, which may or may not live in `buffer`.
    return strerror_r(error, buffer, sizeof buffer);
}
