/*
 * Turns failure codes and errno values into sentences for the user. ResultText chooses by code
 * and, for some codes, also by the operation and the Group 4 flag.
 */
#include "cli/program/messages.h"

#include <cstring>

#include "cli/pipeline/status.h"

std::string ResultText(int32_t code, Operation operation, bool group4)
{
    switch (code) {
    case CODE_NO_MEMORY:
        return "out of memory";
    case CODE_FILE_WRITE:
        return "cannot write the output file (disk full?)";
    case CODE_FILE_READ:
        if (operation == Operation::Info)
            return "too short to be an Intergraph raster file, or cannot be read";
        return "the file ends before its header or its Group 4 data is complete, or cannot be read";
    case CODE_NO_FILE_NAME:
        return "no file name";
    case CODE_FILE_FORMAT:
        if (operation == Operation::Info)
            return "not a readable Intergraph raster file";
        // A damaged Group 4 stream is refused with this code.
        if (operation == Operation::Load && group4)
            return "corrupt Group 4 data";
        return "not an Intergraph run-length or Group 4 file, or its data is corrupt or ends before "
               "its last row";
    case CODE_FILE_OPEN:
        return "the file cannot be opened";
    case CODE_FILE_CREATE:
        return "the output file cannot be created";
    case CODE_BITS_PER_PIXEL:
        return "the image has more than 1 bit per pixel";
    default:
        // Codes without a sentence of their own go on to the two endings below.
        break;
    }
    // Loading a Group 4 file with an unlisted code of -7 gives "corrupt Group 4 data (decoder
    // result -7)"; in other cases it is "filter error -7".
    if (operation == Operation::Load && group4 && code < 0)
        return "corrupt Group 4 data (decoder result " + std::to_string(code) + ")";
    return "filter error " + std::to_string(code);
}

std::string ErrnoText(int error)
{
    // The returned std::string copies the text before this buffer goes away.
    char buffer[256];
    // GNU strerror_r returns the text, which may or may not live in `buffer`.
    return strerror_r(error, buffer, sizeof buffer);
}
