// Just enough JSON for irast's one-object-per-line output.
#pragma once

#include <cstdint>
#include <string>

// `text` as a JSON string literal, quotes included. Bytes that are not valid
// UTF-8 (file names may hold any bytes) become U+FFFD.
std::string JsonString(const std::string& text);

// A name's bytes where they are not all UTF-8, spelled reversibly in UTF-8:
// each byte outside a valid sequence as \xHH, each backslash as \\, the
// rest as it is. Empty when the name is valid UTF-8 (JsonString keeps it).
std::string ByteSpelling(const std::string& name);

// A double as a JSON number that reads back as the same value (the fewest
// digits that do); null for a NaN or an infinity, which JSON cannot hold.
std::string JsonNumber(double value);

// Builds {"key": value, ...} in the order the keys are added.
struct JsonObject {
    std::string text;
    void Add(const char* key, const std::string& value);
    void Add(const char* key, int64_t value);
    void AddBool(const char* key, bool value);
    // A number of seconds and the like: six significant digits.
    void AddReal(const char* key, double value);
    void AddNull(const char* key);
    // A value already in JSON (an array).
    void AddJson(const char* key, const std::string& json);
    std::string Finish() const { return "{" + text + "}"; }
};
