// Sentences for irast's failure codes, so that no user ever sees only a number.
// The core's path and the filter's path give the same sentence for the same
// failure.
#pragma once

#include <cstdint>
#include <string>

enum class Operation { Info, Load, Save };

// What `code` means for `operation`. `group4` says that the file is a Group 4
// file, whose unknown failures come from decompressing it.
std::string ResultText(int32_t code, Operation operation, bool group4);

// strerror(error), thread-safe.
std::string ErrnoText(int error);
