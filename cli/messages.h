// Sentences for the filter's result codes, so that no user ever sees only a number.
#pragma once

#include <cstdint>
#include <string>

enum class FilterCall { Info, Load, Save };

// What `code`, returned by the filter for `call`, means. `group4` says that the
// file is a Group 4 file, whose unknown failures come from decompressing it.
std::string FilterResultText(int32_t code, FilterCall call, bool group4);

// strerror(error), thread-safe.
std::string ErrnoText(int error);
