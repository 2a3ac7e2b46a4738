/*
 * Spells text and numbers as JSON and joins them into objects of one line. JsonString and
 * ByteSpelling both step through their bytes with Utf8Length, which decides what is valid text:
 * the first replaces a bad byte, the second spells it out. A JsonObject gathers its pairs in text,
 * and each adding method writes a comma first if a pair is already there; the braces come only
 * from Finish.
 */
#include "cli/program/json.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {
// Length of the valid UTF-8 sequence at `p` (at most `left` bytes), 0 if invalid.
size_t Utf8Length(const unsigned char* p, size_t left)
{
    // Read before `left` is looked at, so callers must have at least one byte; both loops below
    // see to that.
    unsigned char c = p[0];
    size_t length;
    uint32_t minimum;
    if (c < 0x80)
        return 1;
    if ((c & 0xE0) == 0xC0) {
        // The minimum is the smallest code point that needs this length. C0 AF would decode to
        // 0x2F, which fits in one byte, and is refused for that reason.
        length = 2;
        minimum = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
        length = 3;
        minimum = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
        length = 4;
        minimum = 0x10000;
    } else {
        return 0;
    }
    if (left < length)
        return 0;
    // Keeps the payload bits of the first byte: the mask is 0x1F, 0x0F or 0x07 for lengths 2, 3
    // and 4.
    uint32_t codePoint = c & (0x7F >> length);
    for (size_t i = 1; i < length; ++i) {
        if ((p[i] & 0xC0) != 0x80)
            return 0;
        // C3 A9 gives 3, then 3 << 6 | 0x29, which is 0xE9.
        codePoint = codePoint << 6 | (p[i] & 0x3F);
    }
    // Refuses overlong forms, values past the end of Unicode, and surrogates.
    if (codePoint < minimum || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint < 0xE000))
        return 0;
    return length;
}
}  // namespace

std::string ByteSpelling(const std::string& name)
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(name.data());
    size_t left = name.size();
    std::string out;
    bool valid = true;
    while (left > 0) {
        size_t length = Utf8Length(p, left);
        if (length == 0) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\x%02x", *p);
            out += escape;
            valid = false;
            length = 1;
        } else if (*p == '\\') {
            // Doubled so that a name which really contains \xff as text differs from one with the
            // byte FF.
            out += "\\\\";
        } else {
            out.append(reinterpret_cast<const char*>(p), length);
        }
        p += length;
        left -= length;
    }
    return valid ? std::string() : out;
}

std::string JsonString(const std::string& text)
{
    std::string out = "\"";
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text.data());
    size_t left = text.size();
    while (left > 0) {
        unsigned char c = *p;
        size_t length = Utf8Length(p, left);
        if (length == 0) {
            // One replacement for each bad byte, so the loop always moves on.
            out += "\\ufffd";
            length = 1;
        } else if (c == '"') {
            out += "\\\"";
        } else if (c == '\\') {
            out += "\\\\";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7F) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", c);
            out += escape;
        } else {
            // Copies a whole sequence; the escaped characters above are all single bytes.
            out.append(reinterpret_cast<const char*>(p), length);
        }
        p += length;
        left -= length;
    }
    return out + "\"";
}

void JsonObject::Add(const char* key, const std::string& value)
{
    if (!text.empty())
        text += ", ";
    text += JsonString(key) + ": " + JsonString(value);
}

void JsonObject::Add(const char* key, int64_t value)
{
    if (!text.empty())
        text += ", ";
    text += JsonString(key) + ": " + std::to_string(value);
}

void JsonObject::AddBool(const char* key, bool value)
{
    if (!text.empty())
        text += ", ";
    text += JsonString(key) + (value ? ": true" : ": false");
}

void JsonObject::AddReal(const char* key, double value)
{
    if (!text.empty())
        text += ", ";
    char number[32];
    // JSON has no NaN or infinity; %g gives neither for the finite values asked for.
    std::snprintf(number, sizeof number, "%.6g", std::isfinite(value) ? value : 0.0);
    text += JsonString(key) + ": " + number;
}

void JsonObject::AddNull(const char* key)
{
    if (!text.empty())
        text += ", ";
    text += JsonString(key) + ": null";
}

void JsonObject::AddJson(const char* key, const std::string& json)
{
    if (!text.empty())
        text += ", ";
    // Goes in unescaped, so the caller must pass complete, valid JSON.
    text += JsonString(key) + ": " + json;
}

std::string JsonNumber(double value)
{
    if (!std::isfinite(value))
        return "null";
    char text[32];
    // Whole numbers as such (60, not 6e+01), where a double holds them exactly.
    if (value == std::floor(value) && std::fabs(value) < 1e15) {
        std::snprintf(text, sizeof text, "%.0f", value);
        return text;
    }
    // Tries ever more digits until the text reads back as the same double: 0.1 stops at one digit,
    // 0.25 at two. Seventeen are enough for any double.
    for (int digits = 1; digits <= 17; ++digits) {
        std::snprintf(text, sizeof text, "%.*g", digits, value);
        if (std::strtod(text, nullptr) == value)
            break;
    }
    return text;
}
