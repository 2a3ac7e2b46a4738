// irast info: what each file is.
#pragma once

#include <string>
#include <vector>

#include "cli/formats/intergraph.h"

// Prints a description of every file; returns the exit code (0 all described, 1 otherwise).
// With `check`, every row of every page is decoded too (irast info --check);
// with `recursive`, folders among the files are walked as convert -r walks
// them (files that are no pictures left alone), and without it a folder is
// refused with a word on -r.
int RunInfo(const IntergraphCodec& codec, const std::vector<std::string>& files, bool json, bool check,
            bool recursive);
