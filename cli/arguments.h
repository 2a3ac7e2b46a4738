// irast's command line: global options, then a command and its options.
#pragma once

#include <string>
#include <vector>

#include "cli/convert.h"

enum class Command { None, Info, Convert };

struct Arguments {
    std::string filterPath;            // --filter
    Command command = Command::None;
    bool help = false;                 // --help, for the command when one is given
    bool version = false;
    // info
    bool json = false;
    // convert
    ConvertOptions convert;
    bool batch = false;                // --to / --out-dir given
    std::string toExtension;           // --to, without a leading dot
    OutputKind toKind = OutputKind::Pbm;
    std::string outDir;                // --out-dir
    int jobs = 0;                      // -j; 0: one per processor
    // operands: info's files; convert's INPUT OUTPUT or batch inputs
    std::vector<std::string> operands;
};

// Parses argv. False for a usage error, with the reason in `error`.
bool ParseArguments(int argc, char** argv, Arguments* arguments, std::string* error);

// Help texts.
const char* MainHelp();
const char* InfoHelp();
const char* ConvertHelp();
