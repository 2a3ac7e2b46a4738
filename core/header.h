// The file header: its fields, the checks a readable file passes, and the
// 1024-byte header block a writer puts before the data area.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/status.h"

namespace irast {

constexpr uint32_t HEADER_READ_SIZE = 536;    // bytes a reader needs from the start of a file
constexpr uint32_t HEADER_BLOCK_SIZE = 1024;  // bytes a writer puts before the data area
constexpr uint16_t HEADER_TYPE_CODE = 0x0908;

constexpr uint16_t DATA_TYPE_RUN_LENGTH = 9;
constexpr uint16_t DATA_TYPE_GROUP4 = 24;

// Byte offsets within the header.
constexpr uint32_t HEADER_OFFSET_TYPE_CODE = 0;
constexpr uint32_t HEADER_OFFSET_WORDS_TO_FOLLOW = 2;
constexpr uint32_t HEADER_OFFSET_DATA_TYPE = 4;
constexpr uint32_t HEADER_OFFSET_APPLICATION_TYPE = 6;
constexpr uint32_t HEADER_OFFSET_PIXELS_PER_LINE = 184;
constexpr uint32_t HEADER_OFFSET_NUMBER_OF_LINES = 188;
constexpr uint32_t HEADER_OFFSET_DEVICE_RESOLUTION = 192;
constexpr uint32_t HEADER_OFFSET_SCANLINE_ORIENTATION = 194;
constexpr uint32_t HEADER_OFFSET_SCANNABLE = 195;
constexpr uint32_t HEADER_OFFSET_DATA_TYPE_MODIFIER = 212;
constexpr uint32_t HEADER_OFFSET_GRID_FILE_VERSION = 511;

// The resolution a reader assumes when the header gives none.
constexpr uint32_t DEFAULT_RESOLUTION_DPI = 126;

// Little-endian values of the header (and of the data area).
inline uint16_t LoadLE16(const uint8_t* p)
{
    return uint16_t(p[0] | p[1] << 8);
}
inline uint32_t LoadLE32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline void StoreLE16(uint8_t* p, uint16_t value)
{
    p[0] = uint8_t(value);
    p[1] = uint8_t(value >> 8);
}
inline void StoreLE32(uint8_t* p, uint32_t value)
{
    for (int k = 0; k < 4; ++k)
        p[k] = uint8_t(value >> (8 * k));
}

// Checks the first HEADER_READ_SIZE bytes of a file, in this order: type code
// (NotIntergraph), data type 9 or 24 (UnsupportedDataType), application type 0,
// scannable flag 0 or 1, data type modifier 0, grid file version 1 to 3, a
// header of whole 512-byte blocks (BadHeader). Ok for a readable header.
Status CheckHeaderBytes(const uint8_t* header);

// What a checked header says about its picture.
struct HeaderFields {
    uint16_t dataType;         // DATA_TYPE_RUN_LENGTH or DATA_TYPE_GROUP4
    uint32_t width;            // pixels per line
    uint32_t height;           // number of lines
    int16_t deviceResolution;  // as stored: < 0 dots per inch, > 0 micrometres per pixel, 0 none
    bool scannable;            // every row of run-length data begins with a line header
    uint32_t dataOffset;       // byte at which the data area begins
};

// The fields of a header (any bytes; meaningful once CheckHeaderBytes said Ok).
HeaderFields ReadHeaderFields(const uint8_t* header);

// Byte at which the data area begins: (words to follow + 2) * 2.
uint32_t DataOffset(const uint8_t* header);

// The resolution in dots per inch that a device resolution field gives:
// -N is N dpi, +N is N micrometres per pixel, 0 is none (DEFAULT_RESOLUTION_DPI).
uint32_t ResolutionDpi(int16_t deviceResolution);

// The device resolution field for a resolution in dots per inch: -dpi, or 0
// (none) for 0 or a value the field cannot hold.
int16_t DeviceResolutionForDpi(uint32_t dpi);

// What a writer puts in the header block.
struct HeaderBlockFields {
    uint16_t dataType = DATA_TYPE_RUN_LENGTH;  // DATA_TYPE_RUN_LENGTH; anything else is written as 24
    uint32_t width = 0;
    uint32_t height = 0;
    int16_t deviceResolution = 0;  // 0: none given
};

// Fills the HEADER_BLOCK_SIZE bytes of `block`: a two-block header of grid
// file version 3, scan-line orientation 4, not scannable, zeros elsewhere.
void FormatHeaderBlock(uint8_t* block, const HeaderBlockFields& fields);


// --- Every header, of every data type the core reads

// The data type codes (offset 4).
constexpr uint16_t DATA_TYPE_GREY8 = 2;                // uncompressed, 8-bit samples
constexpr uint16_t DATA_TYPE_GREY16 = 3;               // uncompressed, 16-bit samples
constexpr uint16_t DATA_TYPE_INT32 = 4;                // uncompressed, 32-bit samples
constexpr uint16_t DATA_TYPE_FLOAT32 = 5;              // uncompressed, IEEE-754 binary32
constexpr uint16_t DATA_TYPE_FLOAT64 = 6;              // uncompressed, IEEE-754 binary64
constexpr uint16_t DATA_TYPE_RUN_LENGTH_COLOUR = 10;   // (index, run) pairs after a line header
constexpr uint16_t DATA_TYPE_ADAPTIVE_RGB = 27;        // adaptive run-length, a red, green, blue row per line
constexpr uint16_t DATA_TYPE_RGB = 28;                 // uncompressed, R G B interleaved
constexpr uint16_t DATA_TYPE_ADAPTIVE_GREY = 29;       // adaptive run-length, 8-bit samples
constexpr uint16_t DATA_TYPE_JPEG_GREY = 30;
constexpr uint16_t DATA_TYPE_JPEG_RGB = 31;
constexpr uint16_t DATA_TYPE_JPEG_CMYK = 32;
constexpr uint16_t DATA_TYPE_TILED = 65;               // a tile directory, then tiles of another data type
constexpr uint16_t DATA_TYPE_CONTINUOUS_TONE = 67;     // structure unknown: recognised, not read

constexpr uint32_t HEADER_BLOCK_BYTES = 512;
// The fewest bytes a header of any data type has: two blocks, the second
// holding the colour table's and the packet's fields; a colour table starts here.
constexpr uint32_t HEADER_MIN_BYTES = 1024;
constexpr uint32_t COLOUR_TABLE_OFFSET = 1024;

// Byte offsets of the fields of blocks 1 and 2 beyond those above.
constexpr uint32_t HEADER_OFFSET_VIEW_ORIGIN = 0x008;        // 3 doubles: x, y, z
constexpr uint32_t HEADER_OFFSET_VIEW_EXTENT = 0x020;        // 3 doubles
constexpr uint32_t HEADER_OFFSET_MATRIX = 0x038;             // 16 doubles, row by row
constexpr uint32_t HEADER_OFFSET_ROTATION_ANGLE = 0x0C4;     // double
constexpr uint32_t HEADER_OFFSET_SKEW_ANGLE = 0x0CC;         // double
constexpr uint32_t HEADER_OFFSET_DESIGN_FILE_NAME = 0x0D6;   // 66 bytes
constexpr uint32_t HEADER_OFFSET_DATABASE_FILE_NAME = 0x118; // 66 bytes
constexpr uint32_t HEADER_OFFSET_PARENT_GRID_NAME = 0x15A;   // 66 bytes
constexpr uint32_t HEADER_OFFSET_FILE_DESCRIPTION = 0x19C;   // 80 bytes
constexpr uint32_t HEADER_OFFSET_MINIMUM = 0x1EC;            // 8 bytes, a value of the data type
constexpr uint32_t HEADER_OFFSET_MAXIMUM = 0x1F4;            // 8 bytes
constexpr uint32_t HEADER_OFFSET_GAIN = 0x200;               // 5 bytes: gain, offset, views 1, 2, view number
constexpr uint32_t HEADER_OFFSET_ASPECT_RATIO = 0x208;       // double: pixel height / width, 0 none given
constexpr uint32_t HEADER_OFFSET_CATENATED_FILE = 0x210;     // u32: offset of a further image, 0 none
constexpr uint32_t HEADER_OFFSET_COLOUR_TABLE_TYPE = 0x214;  // u16
constexpr uint32_t HEADER_OFFSET_COLOUR_TABLE_ENTRIES = 0x218;  // u32
constexpr uint32_t HEADER_OFFSET_PACKET_POINTER = 0x21C;     // u32, from the start of the file
constexpr uint32_t HEADER_OFFSET_PACKET_LENGTH = 0x220;      // u32, 16-bit words

constexpr uint32_t HEADER_NAME_BYTES = 66;
constexpr uint32_t HEADER_DESCRIPTION_BYTES = 80;

// Colour table types (offset 0x214).
constexpr uint16_t COLOUR_TABLE_NONE = 0;
constexpr uint16_t COLOUR_TABLE_THREE_BYTE = 1;  // three bytes an entry: red, green, blue
constexpr uint16_t COLOUR_TABLE_EIGHT_BYTE = 2;  // eight bytes an entry: u16 slot, red, green, blue
constexpr uint32_t COLOUR_TABLE_THREE_BYTE_DEFAULT_ENTRIES = 256;  // a three-byte table whose count is 0

// Scan-line orientation (offset 0xC2): bit 0, the first pixel is on the
// right; bit 1, it is at the bottom; bit 2, lines are horizontal. 4 is the top
// line first, each left to right; 6 the bottom line first.
constexpr uint8_t ORIENTATION_STARTS_RIGHT = 1;
constexpr uint8_t ORIENTATION_STARTS_BOTTOM = 2;
constexpr uint8_t ORIENTATION_HORIZONTAL = 4;
constexpr uint8_t ORIENTATION_UPPER_LEFT_HORIZONTAL = 4;
constexpr uint8_t ORIENTATION_MAX = 7;

// What every field of blocks 1 and 2 holds, as stored (integers and doubles
// read little-endian on every machine; names and the minimum and maximum as
// raw bytes, since files hold anything there, text or not).
struct RasterHeaderFields {
    uint16_t typeCode;
    uint16_t wordsToFollow;
    uint32_t headerBytes;  // (words to follow + 2) * 2: where the data area (or tile directory) begins
    uint16_t dataType;
    uint16_t applicationType;
    double viewOrigin[3];
    double viewExtent[3];
    double matrix[16];  // row by row: x = m0 i + m1 j + m2 k + m3, y = m4 i + m5 j + m6 k + m7
    uint32_t width;     // pixels per line
    uint32_t height;    // number of lines
    int16_t deviceResolution;  // < 0 dots per inch, > 0 micrometres per pixel, 0 none
    uint8_t orientation;       // scan-line orientation code, 0 to 7
    bool scannable;            // every line of run-length data begins with a line header
    double rotationAngle;
    double skewAngle;
    uint16_t dataTypeModifier;
    uint8_t designFileName[HEADER_NAME_BYTES];
    uint8_t databaseFileName[HEADER_NAME_BYTES];
    uint8_t parentGridFileName[HEADER_NAME_BYTES];
    uint8_t fileDescription[HEADER_DESCRIPTION_BYTES];
    uint8_t minimum[8];  // a value of the data type, little-endian, in the first bytes
    uint8_t maximum[8];
    uint8_t gridFileVersion;
    // Block 2.
    uint8_t gain;
    uint8_t offsetThreshold;
    uint8_t view1;
    uint8_t view2;
    uint8_t viewNumber;
    double aspectRatio;             // pixel height / width; 0 none given
    uint32_t catenatedFilePointer;  // a further image's offset; 0 none
    uint16_t colourTableType;       // COLOUR_TABLE_*
    uint32_t colourTableEntries;
    uint32_t packetPointer;         // from the start of the file; 0 none
    uint32_t packetWords;           // the packet area's length in 16-bit words
};

// Whether the core reads a data type: Ok for 2, 3, 4, 5, 6, 9, 10, 24, 27, 28,
// 29 and 65; JpegTablesMissing for 30, 31 and 32; UnknownDataType otherwise
// (67 included).
Status CheckDataType(uint16_t dataType);

// A data type's name for messages ("run-length colour"), or null for a code
// the core does not know.
const char* DataTypeName(uint16_t dataType);

// Bits of one pixel as the core's codecs deliver it: 1 (bi-level), 8 (grey,
// the adaptive grey), 16 (16-bit, colour indices of type 10), 24 (RGB), 32, 64
// (deep), JPEG types as libjpeg delivers them; 0 for 65 and unknown codes.
uint32_t DecodedBitsPerPixel(uint16_t dataType);

// Checks a header of any data type the core reads, `length` bytes from the
// start of the file, in this order: the type code (NotIntergraph); at least 4
// bytes, then at least the header's length (HeaderTooShort); a length of
// whole blocks, at least two (BadHeader); the data type (CheckDataType); the
// scannable flag 0 or 1, orientation 0 to 7, grid file version 1 to 3
// (BadHeader); the colour table's type 0 to 2 and its entries inside the
// header (BadColourTable). The application type and the data type modifier
// are reported, not checked: their meaning is not known.
Status CheckRasterHeader(const uint8_t* header, size_t length);

// Every field of blocks 1 and 2. `header` holds HEADER_MIN_BYTES bytes at least
// (any bytes: meaningful once CheckRasterHeader said Ok).
void ReadRasterHeader(const uint8_t* header, RasterHeaderFields* fields);

// One entry of a colour table: its slot and intensities as stored (a
// three-byte table's bytes as they are), and as 8-bit values.
struct ColourEntry {
    uint16_t slot;
    uint16_t stored[3];  // red, green, blue
    uint8_t rgb[3];
};

// How an eight-byte table's 16-bit intensities become 8-bit ones: the high
// byte, or, when no component of the table passes 0x0FFF, 12-bit values
// scaled by 255 / 4095 (Bytes: a three-byte table's, as they are).
enum class ColourScale : uint8_t { Bytes, HighByte, TwelveBit };

// The entries of the header's colour table (from COLOUR_TABLE_OFFSET) into
// `entries` (`capacity` of them); `*count` the number read, 0 for none.
// `header` holds `length` bytes, the whole header. BadColourTable as
// CheckRasterHeader says; TableBufferTooSmall when `capacity` is fewer than the
// table's entries. `*scale` how 8-bit values were made.
Status ReadColourTable(const uint8_t* header, size_t length, ColourEntry* entries, uint32_t capacity,
                       uint32_t* count, ColourScale* scale);

// Entries of the table a header describes (0 for none), whatever its bytes say.
uint32_t ColourTableEntryCount(const RasterHeaderFields& fields);

// The orientation's three bits.
constexpr bool OrientationHorizontal(uint8_t code) { return (code & ORIENTATION_HORIZONTAL) != 0; }
constexpr bool OrientationStartsRight(uint8_t code) { return (code & ORIENTATION_STARTS_RIGHT) != 0; }
constexpr bool OrientationStartsBottom(uint8_t code) { return (code & ORIENTATION_STARTS_BOTTOM) != 0; }

// The upright picture (top row first, each left to right) of `width` pixels
// a stored line by `height` stored lines: horizontal codes keep the size,
// vertical ones (lines are columns) swap it.
struct UprightSize {
    uint32_t width;
    uint32_t height;
};
constexpr UprightSize UprightSizeOf(uint8_t code, uint32_t width, uint32_t height)
{
    return OrientationHorizontal(code) ? UprightSize{width, height} : UprightSize{height, width};
}

// Where pixel i of stored line j lies in the upright picture. The first
// stored pixel sits in the corner the code names (right with bit 0, bottom
// with bit 1); a line runs away from that corner along a row (horizontal
// codes) or a column (vertical ones), and each next line lies one step
// further from it. Codes 4 (as stored) and 6 (lines bottom first) are the
// ones files are known to hold.
struct UprightPlace {
    uint32_t x;
    uint32_t y;
};
constexpr UprightPlace UprightPlaceOf(uint8_t code, uint32_t width, uint32_t height, uint32_t i, uint32_t j)
{
    const UprightSize size = UprightSizeOf(code, width, height);
    // From the upper left corner: a horizontal line is row j, a vertical one column j.
    const uint32_t x = OrientationHorizontal(code) ? i : j;
    const uint32_t y = OrientationHorizontal(code) ? j : i;
    return {OrientationStartsRight(code) ? size.width - 1 - x : x,
            OrientationStartsBottom(code) ? size.height - 1 - y : y};
}

// What the transformation matrix says about where the picture lies: nothing
// (all zero, or the identity), a plain affine map of (column, line) to
// (x, y) (only m0, m1, m3, m4, m5, m7 free, m15 = 1, m10 0 or 1), or more
// than that (kept as values, not interpreted).
enum class MatrixKind : uint8_t { None, Affine, Other };
MatrixKind ClassifyMatrix(const double matrix[16]);

// Samples of types 3 and 4 are unsigned unless the header's minimum, read as
// a signed value of the type, is negative. False for every other type.
bool SamplesSigned(const RasterHeaderFields& fields);

// --- Application packets: u16 type, u16 sub-type, u32 words to follow, then
// 2 * words-to-follow bytes.

constexpr uint32_t PACKET_HEAD_BYTES = 8;
constexpr uint16_t PACKET_TYPE_TILE_DIRECTORY = 1;
constexpr uint16_t PACKET_SUBTYPE_TILE_DIRECTORY = 7;
constexpr uint16_t PACKET_TYPE_JPEG = 2;
constexpr uint16_t PACKET_SUBTYPE_JPEG = 12;
constexpr uint32_t JPEG_PACKET_OFFSET_QUALITY = 10;

struct ApplicationPacket {
    uint16_t type;
    uint16_t subType;
    uint32_t wordsToFollow;
    uint64_t bytes;  // 8 + 2 * words to follow
};

// The packet at the start of `area` (`length` bytes). BadApplicationPacket
// when its head or its body passes the area's end.
Status ReadApplicationPacket(const uint8_t* area, size_t length, ApplicationPacket* packet);

// Walks the packets of an area by their lengths, skipping other types, to the
// first of `type` and `subType`: Ok with `*offset` its start in the area;
// PacketAbsent when the walk reaches the area's end (or a packet of words to
// follow 0 and type 0: the zero padding after the last packet);
// BadApplicationPacket when a packet passes the end.
Status FindApplicationPacket(const uint8_t* area, size_t length, uint16_t type, uint16_t subType,
                             size_t* offset, ApplicationPacket* packet);

// The quality value of a JPEG packet (type 2, sub-type 12) at the start of
// `area`; BadApplicationPacket when it is not one or is too short.
Status ReadJpegQuality(const uint8_t* area, size_t length, uint16_t* quality);

// Little-endian 64-bit values and doubles, on any machine.
inline uint64_t LoadLE64(const uint8_t* p)
{
    return uint64_t(LoadLE32(p)) | uint64_t(LoadLE32(p + 4)) << 32;
}
double LoadLEDouble(const uint8_t* p);

}  // namespace irast
