// Just enough JSON for irast's one-object-per-line output.
#pragma once

#include <cstdint>
#include <string>

// `text` as a JSON string literal, quotes included. Bytes that are not valid
// UTF-8 (file names may hold any bytes) become U+FFFD.
std::string JsonString(const std::string& text);

// Builds {"key": value, ...} in the order the keys are added.
struct JsonObject {
    std::string text;
    void Add(const char* key, const std::string& value);
    void Add(const char* key, int64_t value);
    void AddBool(const char* key, bool value);
    // A number of seconds and the like: six significant digits.
    void AddReal(const char* key, double value);
    void AddNull(const char* key);
    std::string Finish() const { return "{" + text + "}"; }
};
