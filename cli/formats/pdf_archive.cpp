/*
 * Prepares the parts of a PDF/A document that do not depend on its pages: the dates, the title and
 * producer as PDF or XML text, the XMP packet and the ICC profile. Each moment goes through
 * DatesOf, which spells it in both date forms at once so that they cannot disagree. Outside text
 * is decoded by TextOf into code points, which PdfTextString and XmlText then spell for their own
 * syntax. Nothing is kept between calls, and a function that fails leaves its output argument as
 * it was.
 */
#include "cli/formats/pdf_archive.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "cli/system/file_io.h"

#ifndef IRAST_VERSION
// A build that does not define the version still compiles, and its producer string reads "irast
// unknown".
#define IRAST_VERSION "unknown"
#endif

namespace {
// 9999-12-31T23:59:59: the last moment both date forms can write.
constexpr int64_t LAST_SECOND = 253402300799;
// A profile larger than this is not one of a grey or colour space.
constexpr size_t LARGEST_ICC_PROFILE = size_t(4) << 20;

// The civil date of a day counted from 1970-01-01 (proleptic Gregorian),
// by eras of 400 years, so that no system clock type limits the year.
void CivilDate(int64_t days, int* year, int* month, int* day)
{
    // A year that begins in March has its leap day last, so the month arithmetic below never
    // depends on leap years.
    days += 719468;  // from 0000-03-01
    // The division truncates towards zero, so the shifted day must not be negative; DatesOf passes
    // days from 1970 on.
    int64_t era = days / 146097;
    int64_t dayOfEra = days - era * 146097;
    // Leap days are taken out before dividing by 365. On the last day of an era, 146096, this
    // gives (146096 - 100 + 4 - 1) / 365 = 399; without the final term it would give year 400.
    int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    // Five months from March hold 153 days. Day 306 gives month (1530 + 2) / 153 = 10, which is
    // January, and day 306 - 306 + 1 = 1; January and February then belong to the next civil year.
    int64_t shiftedMonth = (5 * dayOfYear + 2) / 153;  // 0 is March
    *day = int(dayOfYear - (153 * shiftedMonth + 2) / 5 + 1);
    *month = int(shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9);
    *year = int(yearOfEra + era * 400 + (*month <= 2 ? 1 : 0));
}

uint32_t BigEndian32(const uint8_t* bytes)
{
    // Each byte is widened before its shift: as a plain int, a first byte of 0x80 or more would be
    // shifted into the sign bit.
    return uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8 | uint32_t(bytes[3]);
}

// Does not check `c`, which must be a valid code point, as those from TextOf are. U+00E9 becomes
// the bytes C3 A9.
void AppendUtf8(char32_t c, std::string* out)
{
    if (c < 0x80) {
        *out += char(c);
    } else if (c < 0x800) {
        *out += char(0xC0 | (c >> 6));
        *out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        *out += char(0xE0 | (c >> 12));
        *out += char(0x80 | ((c >> 6) & 0x3F));
        *out += char(0x80 | (c & 0x3F));
    } else {
        *out += char(0xF0 | (c >> 18));
        *out += char(0x80 | ((c >> 12) & 0x3F));
        *out += char(0x80 | ((c >> 6) & 0x3F));
        *out += char(0x80 | (c & 0x3F));
    }
}

// `reason` continues the sentence after the profile's path, so it has to begin with a verb, as in
// "is cut short".
Status IccFailure(const std::string& path, const std::string& reason)
{
    return Fail("cannot write PDF/A: the ICC profile " + path + " for its output intent " + reason +
                    " (install icc-profiles-free, name another with --icc-profile FILE, or write "
                    "--pdf-profile plain)",
                CODE_FILE_CREATE);
}
}  // namespace

// Names match exactly, case included; an unknown one returns false and leaves `*profile` alone.
bool PdfProfileFromName(const std::string& name, PdfProfile* profile)
{
    if (name == "pdfa-2b")
        *profile = PdfProfile::PdfA2b;
    else if (name == "plain")
        *profile = PdfProfile::Plain;
    else
        return false;
    return true;
}

// `seconds` must lie between 0 and LAST_SECOND: a negative one would give negative fields, a later
// one a five-digit year. Both strings are in UTC; 90061 gives 1970-01-02T01:01:01+00:00.
PdfDates DatesOf(int64_t seconds)
{
    int year = 0, month = 0, day = 0;
    CivilDate(seconds / 86400, &year, &month, &day);
    int64_t second = seconds % 86400;
    int hour = int(second / 3600), minute = int(second / 60 % 60), rest = int(second % 60);
    char info[40], xmp[40];
    std::snprintf(info, sizeof info, "D:%04d%02d%02d%02d%02d%02d+00'00'", year, month, day, hour, minute, rest);
    std::snprintf(xmp, sizeof xmp, "%04d-%02d-%02dT%02d:%02d:%02d+00:00", year, month, day, hour, minute, rest);
    return PdfDates{info, xmp};
}

Status DocumentDates(PdfDates* dates)
{
    // A fixed SOURCE_DATE_EPOCH makes the dates repeatable from run to run. Set but empty, it
    // counts as unset.
    const char* epoch = std::getenv("SOURCE_DATE_EPOCH");
    if (epoch == nullptr || *epoch == '\0') {
        int64_t now = int64_t(std::time(nullptr));
        *dates = DatesOf(now < 0 ? 0 : now > LAST_SECOND ? LAST_SECOND : now);
        return Ok();
    }
    int64_t seconds = 0;
    bool number = true;
    for (const char* c = epoch; *c != '\0' && number; ++c) {
        // The bound is tested before the multiplication, so `seconds` never passes 2534023007999
        // however many digits follow, and cannot overflow. The value may still end above
        // LAST_SECOND, hence the second test after the loop.
        number = *c >= '0' && *c <= '9' && seconds <= LAST_SECOND;
        seconds = seconds * 10 + (*c - '0');
    }
    if (!number || seconds > LAST_SECOND)
        return Fail(std::string("SOURCE_DATE_EPOCH is '") + epoch +
                        "', not a whole number of seconds since 1970 before the year 10000",
                    CODE_USAGE);
    *dates = DatesOf(seconds);
    return Ok();
}

// Decodes UTF-8 and never fails: a byte that starts no valid sequence becomes one U+FFFD and
// decoding resumes at the very next byte, so "a\xFFb" keeps both its letters.
std::u32string TextOf(const std::string& bytes)
{
    std::u32string text;
    size_t i = 0;
    while (i < bytes.size()) {
        uint8_t lead = uint8_t(bytes[i]);
        // The count of continuation bytes the lead byte announces, or -1 for a byte that cannot
        // lead.
        int extra = lead < 0x80 ? 0 : (lead & 0xE0) == 0xC0 ? 1 : (lead & 0xF0) == 0xE0 ? 2 : (lead & 0xF8) == 0xF0 ? 3 : -1;
        char32_t c = extra == 0 ? lead : extra == 1 ? lead & 0x1F : extra == 2 ? lead & 0x0F : lead & 0x07;
        bool whole = extra >= 0 && i + size_t(extra) < bytes.size();
        for (int k = 1; whole && k <= extra; ++k) {
            uint8_t next = uint8_t(bytes[i + size_t(k)]);
            whole = (next & 0xC0) == 0x80;
            c = (c << 6) | (next & 0x3F);
        }
        // The shortest spelling only, and no surrogate or value past Unicode.
        static constexpr char32_t SMALLEST[4] = {0, 0x80, 0x800, 0x10000};
        // `whole` has to come first: it is false when `extra` is -1, which keeps SMALLEST from
        // being indexed with it. The bytes C0 80 decode to 0, below 0x80, and are refused.
        whole = whole && c >= SMALLEST[extra] && c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF);
        if (!whole) {
            text += U'\uFFFD';
            ++i;
            continue;
        }
        // XML 1.0 cannot hold most of these characters even escaped. Tab and newline are replaced
        // too, so the text stays on one line.
        bool control = c < 0x20 || (c >= 0x7F && c < 0xA0) || c == 0xFFFE || c == 0xFFFF;
        text += control ? U'\uFFFD' : c;
        i += size_t(extra) + 1;
    }
    return text;
}

// Printable ASCII becomes a literal string, anything else UTF-16BE in hexadecimal behind the byte
// order mark FEFF. Empty text gives "()".
std::string PdfTextString(const std::u32string& text)
{
    bool ascii = true;
    for (char32_t c : text)
        ascii = ascii && c >= 0x20 && c < 0x7F;
    if (ascii) {
        std::string literal = "(";
        for (char32_t c : text) {
            // An unescaped parenthesis or backslash could end the literal early or change its
            // meaning.
            if (c == '(' || c == ')' || c == '\\')
                literal += '\\';
            literal += char(c);
        }
        return literal + ")";
    }
    std::string hex = "<FEFF";
    char unit[8];
    for (char32_t c : text) {
        if (c >= 0x10000) {
            // Past U+FFFF a character takes a surrogate pair: U+1F600 leaves F600, written as D83D
            // and then DE00.
            char32_t v = c - 0x10000;
            std::snprintf(unit, sizeof unit, "%04X", unsigned(0xD800 + (v >> 10)));
            hex += unit;
            c = 0xDC00 + (v & 0x3FF);
        }
        std::snprintf(unit, sizeof unit, "%04X", unsigned(c));
        hex += unit;
    }
    return hex + ">";
}

// Quotes are left as they are, so the result suits element content but not an attribute value.
std::string XmlText(const std::u32string& text)
{
    std::string xml;
    for (char32_t c : text) {
        if (c == '&')
            xml += "&amp;";
        else if (c == '<')
            xml += "&lt;";
        else if (c == '>')
            xml += "&gt;";
        else
            AppendUtf8(c, &xml);
    }
    return xml;
}

std::string XmpPacket(const std::u32string& title, const PdfDates& dates, const std::string& producer)
{
    // The bytes EF BB BF are the UTF-8 byte order mark, matching the encoding XmlText writes. The
    // identification is fixed at part 2, conformance B, so the packet fits no other profile.
    return "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
           "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n"
           " <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
           "  <rdf:Description rdf:about=\"\"\n"
           "    xmlns:pdfaid=\"http://www.aiim.org/pdfa/ns/id/\"\n"
           "    xmlns:dc=\"http://purl.org/dc/elements/1.1/\"\n"
           "    xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\"\n"
           "    xmlns:pdf=\"http://ns.adobe.com/pdf/1.3/\">\n"
           "   <pdfaid:part>2</pdfaid:part>\n"
           "   <pdfaid:conformance>B</pdfaid:conformance>\n"
           "   <dc:format>application/pdf</dc:format>\n"
           "   <dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">" +
           XmlText(title) +
           "</rdf:li></rdf:Alt></dc:title>\n"
           "   <xmp:CreateDate>" + dates.xmp + "</xmp:CreateDate>\n"
           "   <xmp:ModifyDate>" + dates.xmp + "</xmp:ModifyDate>\n"
           "   <xmp:MetadataDate>" + dates.xmp + "</xmp:MetadataDate>\n"
           "   <pdf:Producer>" + XmlText(TextOf(producer)) + "</pdf:Producer>\n"
           "  </rdf:Description>\n"
           " </rdf:RDF>\n"
           "</x:xmpmeta>\n"
           "<?xpacket end=\"r\"?>";
}

std::string PdfProducer()
{
    return std::string("irast ") + IRAST_VERSION;
}

// Checks only header fields, not the tags behind them, and fills `*profile` once all have passed.
Status ReadIccProfile(const std::string& path, IccProfile* profile)
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return IccFailure(path, std::string("cannot be read: ") + std::strerror(errno));
    std::vector<uint8_t> bytes;
    uint8_t chunk[65536];
    int64_t got = 0;
    // Stops soon after the limit is passed, so a huge or endless file cannot exhaust memory; the
    // size test below then refuses it.
    while ((got = ReadSome(fd, chunk, sizeof chunk)) > 0 && bytes.size() <= LARGEST_ICC_PROFILE)
        bytes.insert(bytes.end(), chunk, chunk + got);
    // Saved first, since close may overwrite errno.
    int error = errno;
    close(fd);
    if (got < 0)
        return IccFailure(path, std::string("cannot be read: ") + std::strerror(error));
    if (bytes.size() > LARGEST_ICC_PROFILE)
        return IccFailure(path, "is larger than any grey or colour profile (over 4 MiB)");
    // The length test guards this comparison and every header read that follows.
    if (bytes.size() < 128 || std::memcmp(bytes.data() + 36, "acsp", 4) != 0)
        return IccFailure(path, "is not an ICC profile (no 'acsp' signature in a 128-byte header)");
    if (BigEndian32(bytes.data()) != bytes.size())
        return IccFailure(path, "is cut short or has bytes past its end (its header gives " +
                                    std::to_string(BigEndian32(bytes.data())) + " bytes, the file holds " +
                                    std::to_string(bytes.size()) + ")");
    std::string deviceClass(reinterpret_cast<const char*>(bytes.data()) + 12, 4);
    std::string space(reinterpret_cast<const char*>(bytes.data()) + 16, 4);
    if (deviceClass != "mntr" && deviceClass != "prtr")
        return IccFailure(path, "is of the device class '" + deviceClass +
                                    "'; an output intent takes a monitor (mntr) or printer (prtr) profile");
    // The signature is four characters wide, so RGB carries a trailing space, dropped when
    // `colourSpace` is set.
    int components = space == "GRAY" ? 1 : space == "RGB " ? 3 : space == "CMYK" ? 4 : 0;
    if (components == 0)
        return IccFailure(path, "is of the colour space '" + space + "'; an output intent takes GRAY, RGB or CMYK");
    // Byte 8 of the header is the major version.
    if (bytes[8] >= 5)
        return IccFailure(path, "is of ICC version " + std::to_string(bytes[8]) + "; PDF/A-2 takes versions 2 to 4");
    profile->bytes = std::move(bytes);
    profile->components = components;
    profile->colourSpace = space == "RGB " ? "RGB" : space;
    return Ok();
}
