// World files: six numbers beside a picture that say where it lies, for
// pictures whose own format cannot (PNG, netpbm) or does not. In order: the
// x step along a row, the y step along a row, the x step down a column, the
// y step down a column, then x and y of the CENTRE of the upper left pixel.
// The pipeline maps pixel corners (georeference.h): the centre is half a
// pixel from the corner along both steps, converted exactly both ways.
#pragma once

#include <memory>
#include <vector>
#include <string>

#include "cli/pipeline/georeference.h"
#include "cli/pipeline/rows.h"
#include "cli/pipeline/status.h"
#include "cli/system/atomic_output.h"

// The world file written beside `output`: its extension replaced by .pgw
// for .png, .tfw for .tif and .tiff, .wld for any other (or added where it
// has none).
std::string WorldFileNameFor(const std::string& output);

// The world files a picture may have beside it, in the order they are
// looked for: the first and last letters of its extension and a "w" (.pgw
// for .png, .tfw for .tif), its extension and a "w" (.pngw), then .wld;
// each as the extension is written, then in the other case.
std::vector<std::string> WorldFileCandidates(const std::string& picture);

// The six lines of a world file for `transform`, each number written with
// the fewest digits that read back as the same value.
std::string WorldFileText(const GeoTransform& transform);

// Reads the world file `text` (the first six lines that are not blank, each
// one number; what follows them is not read). Fails, naming the line, on a
// line that is not a number, on fewer than six, and on steps that make no
// area of a pixel.
Status ParseWorldFile(const std::string& text, GeoTransform* transform);

// Where the picture read from `picture` has no place of its own, the place
// its world file gives, if it has one: `info`'s matrix set. A world file
// that cannot be read, or is not one, fails by its name; none is no failure.
// `found`, when given, gets the name of the world file taken (else empty).
Status PlaceFromWorldFile(const std::string& picture, PictureInfo* info, std::string* found = nullptr);

// Begins the world file for the output `target` of `picture`, written and
// pending (put in place with the output, atomically). `*output` stays empty
// when the picture has no place a world file can hold.
Status BeginWorldFile(const std::string& target, const PictureInfo& picture, std::unique_ptr<PendingOutput>* output);
