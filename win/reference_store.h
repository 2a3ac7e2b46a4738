// Reference files that stand in for the Group 4 codec where libtiff is not
// available (the Windows cross build). The Linux build, which has the real
// codec, writes them; the Windows doubles look them up:
//   data-<key>.pbm     the decoded picture of a Group 4 data area, keyed by
//                      the data bytes;
//   picture-<key>.g4   the Group 4 data of a picture, keyed by the picture.
// A picture is rows of (width + 7) div 8 bytes, 1 = black, leftmost pixel in
// the most significant bit, bits past the width 0. Header only, so that the
// Linux tests and the Windows stand-ins share one definition.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

struct Picture {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> rows;  // height * PictureRowBytes(width) bytes
};

inline int32_t PictureRowBytes(int32_t width)
{
    return width > 0 ? (width + 7) / 8 : 0;
}

// Mask of the bits of a row's last byte that lie inside the width.
inline uint8_t PictureLastByteMask(int32_t width)
{
    int32_t used = width % 8;
    return used == 0 ? 0xFF : uint8_t(0xFF << (8 - used));
}

// Copies `height` rows of `stride` bytes into a picture, clearing the bits past
// the width.
inline Picture MakePicture(const uint8_t* rows, int32_t width, int32_t height, int32_t stride)
{
    Picture picture;
    picture.width = width;
    picture.height = height;
    int32_t rowBytes = PictureRowBytes(width);
    picture.rows.resize(size_t(rowBytes) * size_t(height > 0 ? height : 0));
    for (int32_t y = 0; y < height && rowBytes > 0; ++y) {
        const uint8_t* from = rows + size_t(y) * size_t(stride);
        uint8_t* to = picture.rows.data() + size_t(y) * size_t(rowBytes);
        for (int32_t i = 0; i < rowBytes; ++i)
            to[i] = from[i];
        to[rowBytes - 1] &= PictureLastByteMask(width);
    }
    return picture;
}

// 64-bit FNV-1a: a key for file names, not a defence against forgery.
inline uint64_t ReferenceHash(const uint8_t* data, size_t size, uint64_t hash = 0xcbf29ce484222325ull)
{
    for (size_t i = 0; i < size; ++i) {
        hash ^= data[i];
        hash *= 0x100000001b3ull;
    }
    return hash;
}

inline uint64_t PictureKey(const Picture& picture)
{
    uint8_t size[8];
    for (int i = 0; i < 4; ++i) {
        size[i] = uint8_t(uint32_t(picture.width) >> (8 * i));
        size[4 + i] = uint8_t(uint32_t(picture.height) >> (8 * i));
    }
    uint64_t hash = ReferenceHash(size, sizeof size);
    return ReferenceHash(picture.rows.data(), picture.rows.size(), hash);
}

inline std::string KeyText(uint64_t key)
{
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(key));
    return text;
}

inline std::string DataReferencePath(const std::string& directory, const uint8_t* data, size_t size)
{
    return directory + "/data-" + KeyText(ReferenceHash(data, size)) + ".pbm";
}

inline std::string PictureReferencePath(const std::string& directory, const Picture& picture)
{
    return directory + "/picture-" + KeyText(PictureKey(picture)) + ".g4";
}

// Directory of the reference files, from IRAST_WIN_REFERENCES; empty when unset.
inline std::string ReferenceDirectory()
{
    const char* directory = std::getenv("IRAST_WIN_REFERENCES");
    return directory ? directory : "";
}

inline bool ReadFileBytes(const std::string& path, std::vector<uint8_t>* bytes)
{
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        return false;
    bytes->clear();
    uint8_t buffer[4096];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        bytes->insert(bytes->end(), buffer, buffer + got);
    bool ok = !std::ferror(file);
    std::fclose(file);
    return ok;
}

inline bool WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes)
{
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        return false;
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return std::fclose(file) == 0 && ok;
}

// Binary PBM (P4): 1 = black, rows padded to whole bytes, as a Picture.
inline bool WritePbm(const std::string& path, const Picture& picture)
{
    std::string header = "P4\n" + std::to_string(picture.width) + " " +
                         std::to_string(picture.height) + "\n";
    std::vector<uint8_t> bytes(header.begin(), header.end());
    bytes.insert(bytes.end(), picture.rows.begin(), picture.rows.end());
    return WriteFileBytes(path, bytes);
}

// Reads the P4 files WritePbm writes (and any with single-space separators and
// no comments). False for anything else or a short file.
inline bool ReadPbm(const std::string& path, Picture* picture)
{
    std::vector<uint8_t> bytes;
    if (!ReadFileBytes(path, &bytes) || bytes.size() < 3 || bytes[0] != 'P' || bytes[1] != '4')
        return false;
    size_t at = 2;
    long values[2] = {0, 0};
    for (long& value : values) {
        while (at < bytes.size() && (bytes[at] == ' ' || bytes[at] == '\n' || bytes[at] == '\r' ||
                                     bytes[at] == '\t'))
            ++at;
        size_t start = at;
        while (at < bytes.size() && bytes[at] >= '0' && bytes[at] <= '9' && at - start < 9)
            value = value * 10 + (bytes[at++] - '0');
        if (at == start)
            return false;
    }
    if (at >= bytes.size())
        return false;
    ++at;  // the single whitespace byte before the raster
    picture->width = int32_t(values[0]);
    picture->height = int32_t(values[1]);
    size_t size = size_t(PictureRowBytes(picture->width)) * size_t(picture->height);
    if (bytes.size() - at < size)
        return false;
    picture->rows.assign(bytes.begin() + long(at), bytes.begin() + long(at + size));
    return true;
}
