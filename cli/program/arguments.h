// irast's command line: global options, then a command and its options.
#pragma once

#include <string>
#include <vector>

#include "cli/pipeline/convert.h"

enum class Command { None, Info, Convert, ReportSummary };

struct Arguments {
    std::string filterPath;            // --filter
    Command command = Command::None;
    bool help = false;                 // --help, for the command when one is given
    bool version = false;
    // info
    bool json = false;
    bool check = false;                // info --check
    // convert
    ConvertOptions convert;
    bool batch = false;                // --out-dir given: every input to its own file in a folder
    std::string toExtension;           // --to, without a leading dot; empty when not given
    OutputKind toKind = OutputKind::Pbm;  // the output format: --to's, or the output name's
    std::string outDir;                // --out-dir
    std::string output;                // --output / -o: every input into this one file
    bool recursive = false;            // -r: folders are walked
    bool keepExtension = false;        // --keep-ext: x.cit becomes x.cit.EXT
    std::string filesFrom;             // --files-from: a list of inputs, "-" standard input
    bool nullSeparated = false;        // -0, --null: the list's names end in NUL bytes
    std::string reportPath;            // --report
    std::string relativeTo;            // --relative-to: named inputs keep their folders under it
    size_t shardIndex = 0;             // --shard I/N: every N-th input from the I-th (from 0)
    size_t shardCount = 1;
    bool exitWithParent = false;       // --exit-with-parent: end when the process that started irast ends
    int progressInterval = -1;         // --progress-interval: seconds between progress lines; -1 the default
    Verbosity verbosity = Verbosity::Normal;  // -q, -v
    int jobs = 0;                      // -j; 0: one per processor
    // operands: info's files; convert's INPUT OUTPUT, or the inputs
    std::vector<std::string> operands;
};

// Parses argv; a usage error fails with CODE_USAGE and says why.
Status ParseArguments(int argc, char** argv, Arguments* arguments);

// Help texts.
const char* MainHelp();
const char* InfoHelp();
const char* ConvertHelp();
const char* ReportSummaryHelp();
