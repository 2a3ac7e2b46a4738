/*
 * Pairs six fuzz target functions with short names.
 */
#include "fuzz/cli/cli_targets.h"

// A seventh entry compiles only once the bound is raised.
const CliFuzzTargetEntry CLI_FUZZ_TARGETS[6] = {
    {"input", FuzzCliInputTarget}, {"pbm", FuzzCliPbmTarget},         {"png", FuzzCliPngTarget},
    {"tiff", FuzzCliTiffTarget},   {"bilevel", FuzzCliBilevelTarget}, {"orientation", FuzzCliOrientationTarget},
};
