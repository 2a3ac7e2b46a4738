// The fuzz targets of irast's input side: recognition by content and every
// reader (PBM, PNG and TIFF through libpng and libtiff, Intergraph through the
// core), the bi-level conversion, and the TIFF orientations. Each runs one
// input and returns null when every property held, or a description of the
// first one that did not; the libFuzzer entry points abort on such a
// description, the regression test (tests/cli/cli_fuzz_regressions_test.cpp)
// reports it. Crashes and sanitizer reports are findings of their own.
#pragma once

#include <cstddef>
#include <cstdint>

using CliFuzzTarget = const char* (*)(const uint8_t* data, size_t size);

const char* FuzzCliInputTarget(const uint8_t* data, size_t size);
const char* FuzzCliPbmTarget(const uint8_t* data, size_t size);
const char* FuzzCliPngTarget(const uint8_t* data, size_t size);
const char* FuzzCliTiffTarget(const uint8_t* data, size_t size);
const char* FuzzCliBilevelTarget(const uint8_t* data, size_t size);
const char* FuzzCliOrientationTarget(const uint8_t* data, size_t size);

// The targets by name, as their corpus and regression folders are named
// (fuzz/corpus/cli-NAME, fuzz/regressions/cli-NAME).
struct CliFuzzTargetEntry {
    const char* name;
    CliFuzzTarget target;
};
extern const CliFuzzTargetEntry CLI_FUZZ_TARGETS[6];
