// Header validation and the header block a writer puts before the data area.
#include "core/header.h"

#include <bit>

namespace irast {

namespace {

// FormatHeaderBlock clears and fills HEADER_BLOCK_SIZE bytes, so this count must agree with that
// size: (510 + 2) * 2 = 1024. DataOffset on a written header then lands just past the block.
constexpr uint16_t WORDS_TO_FOLLOW_WRITTEN = 510;  // two 512-byte blocks
constexpr uint8_t SCANLINE_ORIENTATION_WRITTEN = 4;
constexpr uint8_t GRID_FILE_VERSION_WRITTEN = 3;
constexpr uint32_t MICROMETRES_PER_INCH = 25400;

}  // namespace

// The narrower of the two header checks: it takes the two bi-level types alone and insists on a
// zero application type and modifier, which CheckRasterHeader lets through, but it accepts a
// header of one block (254 words to follow), which CheckRasterHeader refuses. There is no length
// parameter, so the caller must already hold HEADER_READ_SIZE bytes.
Status CheckHeaderBytes(const uint8_t* b)
{
    if (LoadLE16(b + HEADER_OFFSET_TYPE_CODE) != HEADER_TYPE_CODE)
        return Status::NotIntergraph;
    const uint16_t dataType = LoadLE16(b + HEADER_OFFSET_DATA_TYPE);
    if (dataType != DATA_TYPE_RUN_LENGTH && dataType != DATA_TYPE_GROUP4)
        return Status::UnsupportedDataType;
    if (LoadLE16(b + HEADER_OFFSET_APPLICATION_TYPE) != 0)
        return Status::BadHeader;
    if (b[HEADER_OFFSET_SCANNABLE] > 1)
        return Status::BadHeader;
    if (LoadLE16(b + HEADER_OFFSET_DATA_TYPE_MODIFIER) != 0)
        return Status::BadHeader;
    const uint8_t version = b[HEADER_OFFSET_GRID_FILE_VERSION];
    if (version < 1 || version > 3)
        return Status::BadHeader;
    // The header must be whole 512-byte blocks: words to follow + 2, a multiple of 256.
    if ((uint32_t(LoadLE16(b + HEADER_OFFSET_WORDS_TO_FOLLOW)) + 2) % 256 != 0)
        return Status::BadHeader;
    return Status::Ok;
}

// The stored count leaves out the type code and the count itself, hence the 2 words added before
// doubling to bytes: 510 gives 1024. The largest count, 65535, gives 131074, so the result does
// not fit 16 bits.
uint32_t DataOffset(const uint8_t* header)
{
    return (uint32_t(LoadLE16(header + HEADER_OFFSET_WORDS_TO_FOLLOW)) + 2) * 2;
}

HeaderFields ReadHeaderFields(const uint8_t* b)
{
    HeaderFields fields;
    fields.dataType = LoadLE16(b + HEADER_OFFSET_DATA_TYPE);
    fields.width = LoadLE32(b + HEADER_OFFSET_PIXELS_PER_LINE);
    fields.height = LoadLE32(b + HEADER_OFFSET_NUMBER_OF_LINES);
    // The stored 16 bits are reinterpreted as signed, since the sign selects the unit: 0xFF38
    // becomes -200, which ResolutionDpi turns into 200 dpi.
    fields.deviceResolution = int16_t(LoadLE16(b + HEADER_OFFSET_DEVICE_RESOLUTION));
    fields.scannable = b[HEADER_OFFSET_SCANNABLE] != 0;
    fields.dataOffset = DataOffset(b);
    return fields;
}

uint32_t ResolutionDpi(int16_t deviceResolution)
{
    if (deviceResolution == 0)
        return DEFAULT_RESOLUTION_DPI;
    // Widened before negating, because -32768 has no positive counterpart in 16 bits; it comes out
    // as 32768.
    if (deviceResolution < 0)
        return uint32_t(-int32_t(deviceResolution));  // dots per inch
    // Whole-number division drops the fraction: 100 micrometres gives 254 dpi, 300 gives 84 (from
    // 84.67).
    return MICROMETRES_PER_INCH / uint32_t(deviceResolution);  // micrometres per pixel
}

int16_t DeviceResolutionForDpi(uint32_t dpi)
{
    // The limit is 32768 and not 32767 because the value is stored negated, and -32768 is the
    // lowest an int16_t holds.
    if (dpi == 0 || dpi > 32768)
        return 0;
    return int16_t(-int32_t(dpi));
}

void FormatHeaderBlock(uint8_t* block, const HeaderBlockFields& fields)
{
    // Clearing comes first, as the stores below cover only some fields. The rest rely on this
    // zero: application type, scannable flag and modifier, which CheckHeaderBytes wants to be 0,
    // and the colour table type, where 0 means no table.
    for (uint32_t i = 0; i < HEADER_BLOCK_SIZE; ++i)
        block[i] = 0;
    StoreLE16(block + HEADER_OFFSET_TYPE_CODE, HEADER_TYPE_CODE);
    StoreLE16(block + HEADER_OFFSET_WORDS_TO_FOLLOW, WORDS_TO_FOLLOW_WRITTEN);
    StoreLE16(block + HEADER_OFFSET_DATA_TYPE,
              fields.dataType == DATA_TYPE_RUN_LENGTH ? DATA_TYPE_RUN_LENGTH : DATA_TYPE_GROUP4);
    StoreLE32(block + HEADER_OFFSET_PIXELS_PER_LINE, fields.width);
    StoreLE32(block + HEADER_OFFSET_NUMBER_OF_LINES, fields.height);
    StoreLE16(block + HEADER_OFFSET_DEVICE_RESOLUTION, uint16_t(fields.deviceResolution));
    block[HEADER_OFFSET_SCANLINE_ORIENTATION] = SCANLINE_ORIENTATION_WRITTEN;
    block[HEADER_OFFSET_GRID_FILE_VERSION] = GRID_FILE_VERSION_WRITTEN;
}

}  // namespace irast

// --- Every header, of every data type the core reads

namespace irast {

namespace {

constexpr uint32_t THREE_BYTE_ENTRY_BYTES = 3;
constexpr uint32_t EIGHT_BYTE_ENTRY_BYTES = 8;
constexpr uint16_t TWELVE_BIT_MAX = 0x0FFF;

// Meaningful only for a real table: any type but the three-byte one counts as eight bytes, so
// LocateColourTable turns away unknown types and the absent table before asking.
uint32_t ColourEntryBytes(uint16_t type)
{
    return type == COLOUR_TABLE_THREE_BYTE ? THREE_BYTE_ENTRY_BYTES : EIGHT_BYTE_ENTRY_BYTES;
}

void CopyBytes(uint8_t* to, const uint8_t* from, uint32_t count)
{
    for (uint32_t i = 0; i < count; ++i)
        to[i] = from[i];
}

// The colour table's place, or BadColourTable: its type known, its entries
// inside the header's `headerBytes`.
Status LocateColourTable(uint16_t type, uint32_t entries, uint32_t headerBytes)
{
    // The known types are the consecutive codes 0 to 2, so one compare against the highest rejects
    // all others.
    if (type > COLOUR_TABLE_EIGHT_BYTE)
        return Status::BadColourTable;
    if (type == COLOUR_TABLE_NONE)
        return Status::Ok;
    // Worked in 64 bits, since a stored count near 2^32 times 8 would wrap in 32 bits and seem to
    // fit. A three-byte table of 256 entries ends at 1024 + 768 = 1792: it fits a header of 2048
    // bytes but not one of 1536.
    const uint64_t end = COLOUR_TABLE_OFFSET + uint64_t(entries) * ColourEntryBytes(type);
    return end <= headerBytes ? Status::Ok : Status::BadColourTable;
}

// Turns the stored count into the one to use. With no table the stored count is ignored, whatever
// it holds; a zero means the default only for three-byte tables, so an eight-byte table with a
// zero count is really empty.
uint32_t EntriesOf(uint16_t type, uint32_t stored)
{
    if (type == COLOUR_TABLE_NONE)
        return 0;
    if (type == COLOUR_TABLE_THREE_BYTE && stored == 0)
        return COLOUR_TABLE_THREE_BYTE_DEFAULT_ENTRIES;
    return stored;
}

}  // namespace

double LoadLEDouble(const uint8_t* p)
{
    // The integer is assembled byte by byte first, so the address need not be aligned: the
    // rotation angle, for one, starts at 0x0C4, which is not a multiple of 8.
    return std::bit_cast<double>(LoadLE64(p));
}

Status CheckDataType(uint16_t dataType)
{
    switch (dataType) {
    case DATA_TYPE_GREY8:
    case DATA_TYPE_GREY16:
    case DATA_TYPE_INT32:
    case DATA_TYPE_FLOAT32:
    case DATA_TYPE_FLOAT64:
    case DATA_TYPE_RUN_LENGTH:
    case DATA_TYPE_RUN_LENGTH_COLOUR:
    case DATA_TYPE_GROUP4:
    case DATA_TYPE_ADAPTIVE_RGB:
    case DATA_TYPE_RGB:
    case DATA_TYPE_ADAPTIVE_GREY:
    case DATA_TYPE_TILED:
        return Status::Ok;
    case DATA_TYPE_JPEG_GREY:
    case DATA_TYPE_JPEG_RGB:
    case DATA_TYPE_JPEG_CMYK:
        return Status::JpegTablesMissing;
    // Continuous tone ends up here too, so a type can have a name from DataTypeName and still be
    // refused.
    default:
        return Status::UnknownDataType;
    }
}

// The names are string literals, so the caller frees nothing, but must test for null before
// printing one.
const char* DataTypeName(uint16_t dataType)
{
    switch (dataType) {
    case DATA_TYPE_GREY8: return "grey, 8-bit";
    case DATA_TYPE_GREY16: return "16-bit";
    case DATA_TYPE_INT32: return "32-bit";
    case DATA_TYPE_FLOAT32: return "32-bit floating point";
    case DATA_TYPE_FLOAT64: return "64-bit floating point";
    case DATA_TYPE_RUN_LENGTH: return "bi-level run-length";
    case DATA_TYPE_RUN_LENGTH_COLOUR: return "run-length colour";
    case DATA_TYPE_GROUP4: return "bi-level CCITT Group 4";
    case DATA_TYPE_ADAPTIVE_RGB: return "adaptive run-length RGB";
    case DATA_TYPE_RGB: return "RGB, uncompressed";
    case DATA_TYPE_ADAPTIVE_GREY: return "adaptive run-length grey";
    case DATA_TYPE_JPEG_GREY: return "JPEG grey";
    case DATA_TYPE_JPEG_RGB: return "JPEG RGB";
    case DATA_TYPE_JPEG_CMYK: return "JPEG CMYK";
    case DATA_TYPE_TILED: return "tiled";
    case DATA_TYPE_CONTINUOUS_TONE: return "continuous tone";
    default: return nullptr;
    }
}

uint32_t DecodedBitsPerPixel(uint16_t dataType)
{
    switch (dataType) {
    case DATA_TYPE_RUN_LENGTH:
    case DATA_TYPE_GROUP4:
        return 1;
    case DATA_TYPE_GREY8:
    case DATA_TYPE_ADAPTIVE_GREY:
    case DATA_TYPE_JPEG_GREY:
        return 8;
    case DATA_TYPE_GREY16:
    case DATA_TYPE_RUN_LENGTH_COLOUR:
        return 16;
    case DATA_TYPE_RGB:
    case DATA_TYPE_ADAPTIVE_RGB:
    case DATA_TYPE_JPEG_RGB:
        return 24;
    case DATA_TYPE_INT32:
    case DATA_TYPE_FLOAT32:
    case DATA_TYPE_JPEG_CMYK:
        return 32;
    case DATA_TYPE_FLOAT64:
        return 64;
    // Tiled data gets 0 as well, so callers must not take 0 to mean an unknown code, nor use it to
    // size a row.
    default:
        return 0;
    }
}

// Each length test makes the reads after it possible, so the order matters: 2 bytes for the type
// code, 4 for the words to follow, then the whole header that those words announce.
Status CheckRasterHeader(const uint8_t* b, size_t length)
{
    if (length < 2 || LoadLE16(b + HEADER_OFFSET_TYPE_CODE) != HEADER_TYPE_CODE)
        return Status::NotIntergraph;
    if (length < 4)
        return Status::HeaderTooShort;
    const uint32_t headerBytes = DataOffset(b);
    // Whole blocks, two at least; a header may hold a colour table past them.
    if (headerBytes % HEADER_BLOCK_BYTES != 0 || headerBytes < HEADER_MIN_BYTES)
        return Status::BadHeader;
    // From here on the buffer holds at least HEADER_MIN_BYTES, as the header length was found to
    // be no less. The fixed fields below, the last of them at 0x218, can therefore be read without
    // further length tests.
    if (length < headerBytes)
        return Status::HeaderTooShort;
    const Status dataType = CheckDataType(LoadLE16(b + HEADER_OFFSET_DATA_TYPE));
    if (dataType != Status::Ok)
        return dataType;
    if (b[HEADER_OFFSET_SCANNABLE] > 1 || b[HEADER_OFFSET_SCANLINE_ORIENTATION] > ORIENTATION_MAX)
        return Status::BadHeader;
    const uint8_t version = b[HEADER_OFFSET_GRID_FILE_VERSION];
    if (version < 1 || version > 3)
        return Status::BadHeader;
    const uint16_t tableType = LoadLE16(b + HEADER_OFFSET_COLOUR_TABLE_TYPE);
    return LocateColourTable(tableType, EntriesOf(tableType, LoadLE32(b + HEADER_OFFSET_COLOUR_TABLE_ENTRIES)),
                             headerBytes);
}

// Copies everything out, so the result keeps no pointer into the header bytes. Values are taken as
// they stand, with no range checks.
void ReadRasterHeader(const uint8_t* b, RasterHeaderFields* f)
{
    f->typeCode = LoadLE16(b + HEADER_OFFSET_TYPE_CODE);
    f->wordsToFollow = LoadLE16(b + HEADER_OFFSET_WORDS_TO_FOLLOW);
    f->headerBytes = DataOffset(b);
    f->dataType = LoadLE16(b + HEADER_OFFSET_DATA_TYPE);
    f->applicationType = LoadLE16(b + HEADER_OFFSET_APPLICATION_TYPE);
    // The two triples lie back to back: the origin fills 0x008 to 0x01F, the extent 0x020 to
    // 0x037, and the matrix follows at 0x038.
    for (uint32_t k = 0; k < 3; ++k) {
        f->viewOrigin[k] = LoadLEDouble(b + HEADER_OFFSET_VIEW_ORIGIN + 8 * k);
        f->viewExtent[k] = LoadLEDouble(b + HEADER_OFFSET_VIEW_EXTENT + 8 * k);
    }
    for (uint32_t k = 0; k < 16; ++k)
        f->matrix[k] = LoadLEDouble(b + HEADER_OFFSET_MATRIX + 8 * k);
    f->width = LoadLE32(b + HEADER_OFFSET_PIXELS_PER_LINE);
    f->height = LoadLE32(b + HEADER_OFFSET_NUMBER_OF_LINES);
    f->deviceResolution = int16_t(LoadLE16(b + HEADER_OFFSET_DEVICE_RESOLUTION));
    f->orientation = b[HEADER_OFFSET_SCANLINE_ORIENTATION];
    f->scannable = b[HEADER_OFFSET_SCANNABLE] != 0;
    f->rotationAngle = LoadLEDouble(b + HEADER_OFFSET_ROTATION_ANGLE);
    f->skewAngle = LoadLEDouble(b + HEADER_OFFSET_SKEW_ANGLE);
    f->dataTypeModifier = LoadLE16(b + HEADER_OFFSET_DATA_TYPE_MODIFIER);
    // Names and description are copied at full field length with no terminator added, so readers
    // must bound them by HEADER_NAME_BYTES and HEADER_DESCRIPTION_BYTES.
    CopyBytes(f->designFileName, b + HEADER_OFFSET_DESIGN_FILE_NAME, HEADER_NAME_BYTES);
    CopyBytes(f->databaseFileName, b + HEADER_OFFSET_DATABASE_FILE_NAME, HEADER_NAME_BYTES);
    CopyBytes(f->parentGridFileName, b + HEADER_OFFSET_PARENT_GRID_NAME, HEADER_NAME_BYTES);
    CopyBytes(f->fileDescription, b + HEADER_OFFSET_FILE_DESCRIPTION, HEADER_DESCRIPTION_BYTES);
    // Left as raw bytes because their width and meaning depend on the data type; SamplesSigned
    // decodes the minimum when it needs it.
    CopyBytes(f->minimum, b + HEADER_OFFSET_MINIMUM, 8);
    CopyBytes(f->maximum, b + HEADER_OFFSET_MAXIMUM, 8);
    f->gridFileVersion = b[HEADER_OFFSET_GRID_FILE_VERSION];
    f->gain = b[HEADER_OFFSET_GAIN];
    f->offsetThreshold = b[HEADER_OFFSET_GAIN + 1];
    f->view1 = b[HEADER_OFFSET_GAIN + 2];
    f->view2 = b[HEADER_OFFSET_GAIN + 3];
    f->viewNumber = b[HEADER_OFFSET_GAIN + 4];
    f->aspectRatio = LoadLEDouble(b + HEADER_OFFSET_ASPECT_RATIO);
    f->catenatedFilePointer = LoadLE32(b + HEADER_OFFSET_CATENATED_FILE);
    f->colourTableType = LoadLE16(b + HEADER_OFFSET_COLOUR_TABLE_TYPE);
    // The count as stored, so it can be 0 for a three-byte table of 256 entries;
    // ColourTableEntryCount gives the number to use.
    f->colourTableEntries = LoadLE32(b + HEADER_OFFSET_COLOUR_TABLE_ENTRIES);
    f->packetPointer = LoadLE32(b + HEADER_OFFSET_PACKET_POINTER);
    f->packetWords = LoadLE32(b + HEADER_OFFSET_PACKET_LENGTH);
}

// Applies the same rule as ReadColourTable, so its result is a sufficient `capacity` for that
// call.
uint32_t ColourTableEntryCount(const RasterHeaderFields& fields)
{
    return EntriesOf(fields.colourTableType, fields.colourTableEntries);
}

Status ReadColourTable(const uint8_t* header, size_t length, ColourEntry* entries, uint32_t capacity,
                       uint32_t* count, ColourScale* scale)
{
    *count = 0;
    *scale = ColourScale::HighByte;
    const uint16_t type = LoadLE16(header + HEADER_OFFSET_COLOUR_TABLE_TYPE);
    const uint32_t stored = LoadLE32(header + HEADER_OFFSET_COLOUR_TABLE_ENTRIES);
    const uint32_t headerBytes = DataOffset(header);
    if (length < HEADER_MIN_BYTES || length < headerBytes)
        return Status::HeaderTooShort;
    // Once this passes, all the entries lie inside the header, and the loops below need no bounds
    // tests of their own.
    const Status located = LocateColourTable(type, EntriesOf(type, stored), headerBytes);
    if (located != Status::Ok)
        return located;
    const uint32_t n = EntriesOf(type, stored);
    // Tested before any entry is written, so a buffer that is too small is left untouched and
    // `*count` stays 0.
    if (n > capacity)
        return Status::TableBufferTooSmall;
    const uint8_t* p = header + COLOUR_TABLE_OFFSET;
    if (type == COLOUR_TABLE_THREE_BYTE) {
        *scale = ColourScale::Bytes;
        for (uint32_t i = 0; i < n; ++i, p += THREE_BYTE_ENTRY_BYTES) {
            // Three-byte entries store no slot, so their position serves. It cannot wrap: a header
            // is at most 131074 bytes, which leaves room for fewer than 43,400 entries.
            entries[i].slot = uint16_t(i);
            for (uint32_t c = 0; c < 3; ++c)
                entries[i].stored[c] = p[c], entries[i].rgb[c] = p[c];
        }
        *count = n;
        return Status::Ok;
    }
    // The scale depends on the largest component of the whole table, so a first pass stores the
    // values and finds it, and a second makes the 8-bit ones. With no table both passes are empty
    // and the count is 0.
    uint16_t largest = 0;
    for (uint32_t i = 0; i < n; ++i, p += EIGHT_BYTE_ENTRY_BYTES) {
        // The slot is the file's own number and may differ from i; repeated slots are neither
        // merged nor refused.
        entries[i].slot = LoadLE16(p);
        for (uint32_t c = 0; c < 3; ++c) {
            entries[i].stored[c] = LoadLE16(p + 2 + 2 * c);
            largest = entries[i].stored[c] > largest ? entries[i].stored[c] : largest;
        }
    }
    // Files seen hold 8-bit intensities in the high byte (white 0xFF00); a
    // table whose every component fits 12 bits is taken as 12-bit, the scale
    // some writers are said to use. All zero reads as black either way.
    *scale = n > 0 && largest <= TWELVE_BIT_MAX ? ColourScale::TwelveBit : ColourScale::HighByte;
    for (uint32_t i = 0; i < n; ++i)
        for (uint32_t c = 0; c < 3; ++c) {
            const uint32_t v = entries[i].stored[c];
            // Adding 2047, half the divisor, rounds to the nearest: 4095 gives 255 and 2048 gives
            // 128. One component above 0x0FFF moves the entire table to the high byte, where
            // 0xFF00 gives 255 but 0x0FFF only 15.
            entries[i].rgb[c] = uint8_t(*scale == ColourScale::TwelveBit ? (v * 255 + 2047) / 4095 : v >> 8);
        }
    *count = n;
    return Status::Ok;
}

MatrixKind ClassifyMatrix(const double m[16])
{
    bool zero = true, identity = true;
    for (uint32_t k = 0; k < 16; ++k) {
        zero = zero && m[k] == 0.0;
        // Indices 0, 5, 10 and 15 are the diagonal of the 4 by 4 matrix.
        identity = identity && m[k] == (k % 5 == 0 ? 1.0 : 0.0);
    }
    // Must come before the affine test: the identity would pass that as Affine, and the all-zero
    // matrix would fail on m15 and become Other.
    if (zero || identity)
        return MatrixKind::None;
    // Free: m0 m1 m3 (x), m4 m5 m7 (y); z and the projective row must not mix in.
    const bool plain = m[2] == 0.0 && m[6] == 0.0 && m[8] == 0.0 && m[9] == 0.0 && m[11] == 0.0 &&
                       (m[10] == 0.0 || m[10] == 1.0) && m[12] == 0.0 && m[13] == 0.0 && m[14] == 0.0 &&
                       m[15] == 1.0;
    // The compares are exact, with no tolerance: even a tiny value left by rounding in m2, say,
    // makes the matrix Other.
    return plain ? MatrixKind::Affine : MatrixKind::Other;
}

// Only the leading bytes that a sample occupies are read, 2 or 4 of the 8. FF FF at the start
// makes 16-bit samples signed (-1); a minimum of 0 leaves them unsigned.
bool SamplesSigned(const RasterHeaderFields& fields)
{
    if (fields.dataType == DATA_TYPE_GREY16)
        return int16_t(LoadLE16(fields.minimum)) < 0;
    if (fields.dataType == DATA_TYPE_INT32)
        return int32_t(LoadLE32(fields.minimum)) < 0;
    return false;
}

Status ReadApplicationPacket(const uint8_t* area, size_t length, ApplicationPacket* packet)
{
    if (length < PACKET_HEAD_BYTES)
        return Status::BadApplicationPacket;
    packet->type = LoadLE16(area);
    packet->subType = LoadLE16(area + 2);
    packet->wordsToFollow = LoadLE32(area + 4);
    // In 64 bits the largest word count still gives a true size, so the compare with `length`
    // below cannot be fooled by wrapping. 4 words to follow make 16 bytes. The packet's fields are
    // filled in even when that compare fails.
    packet->bytes = PACKET_HEAD_BYTES + 2 * uint64_t(packet->wordsToFollow);
    return packet->bytes <= length ? Status::Ok : Status::BadApplicationPacket;
}

Status FindApplicationPacket(const uint8_t* area, size_t length, uint16_t type, uint16_t subType,
                             size_t* offset, ApplicationPacket* packet)
{
    size_t at = 0;
    // `at` never passes `length`, because a packet is stepped over only after it was found to fit,
    // so the subtraction cannot wrap. Fewer than 8 bytes left over, or an empty area, end the walk
    // as PacketAbsent.
    while (length - at >= PACKET_HEAD_BYTES) {
        const Status status = ReadApplicationPacket(area + at, length - at, packet);
        if (status != Status::Ok)
            return status;
        if (packet->type == type && packet->subType == subType) {
            *offset = at;
            return Status::Ok;
        }
        // Both fields must be 0; a type 0 packet that has a body is stepped over like any other.
        if (packet->type == 0 && packet->wordsToFollow == 0)
            break;  // zero padding after the last packet
        // Moves on by at least the 8 bytes of the head, so the walk ends. The cast loses nothing,
        // as the size is no more than `length`.
        at += size_t(packet->bytes);
    }
    return Status::PacketAbsent;
}

Status ReadJpegQuality(const uint8_t* area, size_t length, uint16_t* quality)
{
    ApplicationPacket packet;
    const Status status = ReadApplicationPacket(area, length, &packet);
    if (status != Status::Ok)
        return status;
    // The value takes bytes 10 and 11, so the packet needs 12 bytes, that is 2 words to follow.
    // ReadApplicationPacket has already shown that the packet lies within `length`, which covers
    // the read below. `*quality` is written only on Ok.
    if (packet.type != PACKET_TYPE_JPEG || packet.subType != PACKET_SUBTYPE_JPEG ||
        packet.bytes < JPEG_PACKET_OFFSET_QUALITY + 2)
        return Status::BadApplicationPacket;
    *quality = LoadLE16(area + JPEG_PACKET_OFFSET_QUALITY);
    return Status::Ok;
}

}  // namespace irast
