// Recognising an input by its content and opening it as a source of rows.
// An input is opened once: its first bytes are read from that one descriptor
// and decide its kind, and its reader goes on from the same descriptor. A
// pipe, FIFO or terminal (standard input given as /dev/stdin) is read once,
// into an unnamed temporary file that then stands for it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "cli/formats/intergraph.h"
#include "cli/pipeline/rows.h"
#include "cli/pipeline/status.h"

enum class InputKind { Intergraph, Pbm, Png, Tiff, Unknown };

// Checks that `path` names a readable regular file (not missing, not a directory).
Status CheckInputFile(const std::string& path);

// The kind of a non-Intergraph file from its first bytes.
InputKind SniffBytes(const unsigned char* start, size_t length);
InputKind SniffInput(const std::string& path);

// A path through which the content of `name` can be read as often as needed:
// `name` itself for a regular file (and for anything that cannot be opened,
// whose reader then says why); for "-" (standard input) and for a pipe, FIFO
// or device, its content read once into an unnamed temporary file, named
// /proc/self/fd/N. A stream that starts like no picture irast reads is
// refused past 4 KiB, any other past 1 GiB. The same stream, by any name,
// gives the same path every time.
Status ReadablePath(const std::string& name, std::string* path);

// What OpenInput found.
struct InputDescription {
    InputKind kind = InputKind::Unknown;
    int32_t formatCode = 0;  // Intergraph inputs: 122 run-length, 301 Group 4
};

// Opens any input irast knows (`path` as ReadablePath gives it). PBM, PNG and
// TIFF files are recognised by their signatures, anything else is offered to
// the codec as an Intergraph file. An Intergraph file's rows are shown
// upright as its scan-line orientation says (unless `rowsAsStored`, or
// --orientation stored), in the black and white of its colour table (1 black
// without one); untiled data types 9 and 24 are read by `codec`, tiled ones
// by the codec layer, other data types refused by name. A PNG input is made
// bi-level at `threshold` unless `keepPixels` (an output that holds grey or
// colour) keeps its kind of pixel; grey and colour netpbm inputs always keep
// theirs, as Intergraph ones do.
Status OpenInput(const IntergraphCodec& codec, const std::string& path, int32_t threshold,
                 std::unique_ptr<RowSource>* source, InputDescription* description = nullptr,
                 bool rowsAsStored = false, bool keepPixels = false);

// --orientation stored: every Intergraph input's rows taken as stored, the
// first stored line on top. Called before any input is opened.
void TakeIntergraphRowsAsStored(bool asStored);

// Why `path`, a file that the codec refused and that is no other known kind,
// cannot be read, from the codec's refusal: an Intergraph file of another data
// type is named as such.
Status UnrecognisedInput(const std::string& path, const Status& refusal);
