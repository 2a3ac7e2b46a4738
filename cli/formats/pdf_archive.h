// What makes irast's PDFs archival (PDF/A-2b): the profile a document is
// written to, the moment it is dated, its XMP metadata, text strings as PDF
// and XML spell them, and the ICC profile of its output intent, read from a
// file that a system package installs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cli/pipeline/status.h"

enum class PdfProfile { PdfA2b, Plain };

// Where icc-profiles-free puts its grey monitor profile: a one-component
// profile for pages that are all DeviceGray.
constexpr char DEFAULT_ICC_PROFILE[] = "/usr/share/color/icc/Gray.icc";

struct PdfSettings {
    PdfProfile profile = PdfProfile::PdfA2b;  // --pdf-profile
    std::string iccProfile;                   // --icc-profile; empty: DEFAULT_ICC_PROFILE
};

// "pdfa-2b" or "plain" to the profile; false when neither.
bool PdfProfileFromName(const std::string& name, PdfProfile* profile);

// A document's date as the Info dictionary writes it (D:YYYYMMDDHHmmSS+00'00')
// and as XMP does (YYYY-MM-DDTHH:mm:SS+00:00): the same moment, in UTC.
struct PdfDates {
    std::string info;
    std::string xmp;
};

// The dates of `seconds` since 1970 (UTC), from year 1970 to 9999.
PdfDates DatesOf(int64_t seconds);

// The moment a document is made: SOURCE_DATE_EPOCH's when it is set (so that
// a build or a test gets the same bytes every time), else now. Fails when
// SOURCE_DATE_EPOCH is not a whole number of seconds from 1970 to 9999.
Status DocumentDates(PdfDates* dates);

// Text as the characters it stands for: UTF-8 decoded, every byte that is no
// part of a character and every control character U+FFFD, so that PDF and
// XML get the same, valid text.
std::u32string TextOf(const std::string& bytes);

// A PDF text string: literal "(...)" when printable ASCII, else UTF-16BE with
// its byte order mark, in hexadecimal.
std::string PdfTextString(const std::u32string& text);

// The text as UTF-8 XML character data (& < > escaped).
std::string XmlText(const std::u32string& text);

// The XMP packet of a PDF/A-2b document: its identification, title, dates
// and producer. No bytes or encoding attribute (PDF/A refuses them).
std::string XmpPacket(const std::u32string& title, const PdfDates& dates, const std::string& producer);

// "irast VERSION", the producer every PDF names.
std::string PdfProducer();

struct IccProfile {
    std::vector<uint8_t> bytes;
    int components = 0;       // 1 grey, 3 RGB, 4 CMYK
    std::string colourSpace;  // "GRAY", "RGB", "CMYK"
};

// Reads the ICC profile at `path` and checks what an output intent needs of
// it: a whole profile (its header's size is the file's, signature 'acsp'), a
// monitor or printer class, a grey, RGB or CMYK colour space, version below 5.
// The failure names the file and the reason.
Status ReadIccProfile(const std::string& path, IccProfile* profile);
