// irast's one error style: every step returns a Status, success or a failure
// with its reason in words (without the file's name, which the message adds)
// and irast's code for it. This is irast's own type, apart from the core's
// status values (irast::Status) and the codec layer's (codec::Status), which
// the Intergraph codec turns into one of these with their detail kept in the
// reason (the row where the data breaks).
#pragma once

#include <cstdint>
#include <string>
#include <utility>

struct Status {
    bool ok = true;
    std::string reason;  // what is wrong, in words, without the file name
    int32_t code = 0;    // irast's code for the failure (CODE_ below)
};

inline Status Ok() { return Status{}; }
inline Status Fail(std::string reason, int32_t code) { return Status{false, std::move(reason), code}; }

// irast's failure codes, as published: info --json's "code" and the report.
// Their values are fixed, since users and scripts rely on them; they match
// the filter's result codes for the same failure, so that a file gives the
// same code whichever codec (--filter or not) read it.
constexpr int32_t CODE_NO_MEMORY = -1;       // memory could not be had
constexpr int32_t CODE_FILE_WRITE = -5;      // an output could not be written
constexpr int32_t CODE_FILE_READ = -7;       // an input could not be read, or ends too soon
constexpr int32_t CODE_NO_FILE_NAME = -8;    // an empty file name
constexpr int32_t CODE_FILE_FORMAT = -9;     // not a picture irast reads, or its data is damaged
constexpr int32_t CODE_FILE_OPEN = -10;      // an input could not be opened
constexpr int32_t CODE_FILE_CREATE = -14;    // an output could not be made or put in place
constexpr int32_t CODE_BITS_PER_PIXEL = -27; // more than 1 bit per pixel to write
// A wrong command line: exit status 2; it names no file and is never reported.
constexpr int32_t CODE_USAGE = -2;

// The format codes of the two Intergraph variants irast writes (--format and
// info's "format_code"): 122 run-length (data type 9), 301 Group 4 (data type 24).
constexpr int32_t FORMAT_CODE_RUN_LENGTH = 122;
constexpr int32_t FORMAT_CODE_GROUP4 = 301;
