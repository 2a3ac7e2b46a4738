// The Intergraph codec that goes through the filter library, with the host
// stand-in's records and services, exactly as a host calls it: fltInfo
// describes, fltLoad loads into a host bitmap, fltSave saves one. The bitmap
// holds the picture once; rows go to and from it as with any other end.
// Only the 32-bit x86 build has it.
#pragma once

#include <memory>

#include "cli/formats/filter_loader.h"
#include "cli/formats/intergraph.h"

// A codec over `filter`, which must stay open while the codec is in use.
std::unique_ptr<IntergraphCodec> MakeFilterCodec(const Filter& filter);
