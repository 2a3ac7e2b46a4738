// --files-from: a list of inputs, one a line, as find, xargs, GNU parallel
// and a cluster's job arrays make them.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "cli/pipeline/status.h"

// Appends the names that `listPath` ("-": standard input) holds, one a line.
// A line ends at a newline; a carriage return before it goes too, so that a
// list written on Windows works; empty lines are skipped. Every other byte
// belongs to the name, spaces included; a line holding a NUL byte (which no
// name can hold) fails with its number. With `nullSeparated` names end in
// NUL bytes instead, as find -print0 writes them, and newlines belong to them.
Status ReadFileList(const std::string& listPath, bool nullSeparated, std::vector<std::string>* names);

// The same, streamed: `take` gets each name as it is read (so that a list
// of millions of names is never held whole); its failure ends the reading.
Status ReadFileList(const std::string& listPath, bool nullSeparated,
                    const std::function<Status(std::string&& name)>& take);
