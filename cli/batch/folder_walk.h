// The inputs of a run of many conversions: files named on the command line or
// in a list, and, with -r, every file under the folders named, each with the
// place under the output folder that mirrors where it was found.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "cli/pipeline/status.h"

struct BatchInput {
    std::string path;       // as named, or as found: FOLDER/sub/name
    std::string subfolder;  // where under the output folder its output goes: "" or "sub/dir"
    bool found = false;     // found by walking a folder, not named
    Status walked;          // fails for what a walk found but could not read (the input is this failure)
    std::string leftAlone;  // what a walk met that is no file ("a FIFO", ...): skipped for that reason
};

// Where the inputs come from.
struct InputSources {
    std::vector<std::string> operands;
    std::string filesFrom;   // --files-from: a list file, "-" standard input; empty for none
    bool recursive = false;  // -r: folders are walked
    std::string outDir;      // left out of every walk, so that outputs are never inputs
    bool nullSeparated = false;  // --null: the list's names end in NUL bytes, not in newlines
    bool keepOddEntries = false;  // what a walk meets that is no file is an input left alone (else left out)
};

// Which of the inputs a batch takes, and where their outputs go.
struct BatchSelection {
    // --relative-to ROOT: a named input (an operand, a line of the list) keeps
    // its folders under ROOT as its place under the output folder, as -r
    // keeps those of what it walks; empty: named inputs go to the top.
    std::string relativeTo;
    // --shard I/N: of all the inputs in order (walked folders in their sorted
    // order), only every N-th from the I-th (from 0) is this run's.
    size_t shardIndex = 0;
    size_t shardCount = 1;
};

// Visits every input in order, whatever its shard, with its position in
// the order (from 0): the list is read as it is visited, never held whole.
using InputVisitor = std::function<void(size_t position, BatchInput&& input)>;
Status VisitInputs(const InputSources& sources, const BatchSelection& selection, const InputVisitor& visit);

// The operands in order, then the list's names, folders walked where asked;
// with a shard, only the shard's.
// A walk takes the entries of each folder in byte order of their names,
// leaves out names beginning with a dot (hidden files and folders, irast's
// own temporary files), and does not follow symbolic links to folders.
// Dangling links, loops of links, FIFOs, sockets and devices are left out,
// or, with keepOddEntries, inputs that are left alone, with their reason.
Status GatherInputs(const InputSources& sources, std::vector<BatchInput>* inputs,
                    const BatchSelection& selection = BatchSelection{});

// Whether the first bytes of a file found by a walk are those of a picture
// irast reads (Intergraph, PBM, PNG, TIFF), so that a folder's other files
// are left alone rather than failed.
bool LooksLikeAPicture(const std::string& path);
