// Writes the fuzz targets' starting corpora with the filter's own encoder:
// pictures saved through fltSave (run-length and Group 4) become the files of
// the info and load inputs, and their bitmaps the save inputs.
//   irast_fuzz_seeds OUTPUT_DIR      writes OUTPUT_DIR/{info,load,save}/*
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "filter/abi/host_records.h"
#include "filter/abi/result_codes.h"
#include "fuzz/input_layout.h"
#include "host/kernel/bitmap.h"
#include "host/platform/save_services.h"
#include "tests/support/bilevel_image.h"
#include "tests/support/pictures.h"
#include "tests/support/reference_codec.h"

extern "C" int32_t IRAST_CALL fltSave(void* request);

namespace {

using Bytes = std::vector<uint8_t>;

// Line headers as files from other programs have them: mark, words after the count, row, 0.
const ReferenceEncodeOptions WITH_LINE_HEADERS = {true, 0, LineHeaderWords::Counted, 0};

// A named seed picture: a generated one, or pixels from a pattern.
struct SeedPicture {
    const char* name;
    int32_t width;
    int32_t height;
    int pattern;
};

// Small pictures with the shapes run-length data has: empty and full rows,
// single pixels at the edges, short and long runs, and one stretch longer
// than a run holds. Pattern 0 is the worked rows of the run-length layout.
const SeedPicture PICTURES[] = {
    {"dot-1x1", 1, 1, 1},         {"rows-20x5", 20, 5, 0},     {"checker-37x3", 37, 3, 2},
    {"stripes-64x16", 64, 16, 3}, {"noise-100x10", 100, 10, 4}, {"diagonal-300x7", 300, 7, 5},
    {"white-8x4", 8, 4, 6},       {"black-33x2", 33, 2, 7},    {"wide-70000x2", 70000, 2, 8},
};

bool PixelOn(int pattern, int32_t x, int32_t y, uint32_t* noise)
{
    switch (pattern) {
    case 1: return true;
    case 2: return (x + y) % 2 == 0;
    case 3: return (x / 5) % 2 == 1;
    case 4: *noise = *noise * 1103515245u + 12345u; return (*noise >> 16) % 3 == 0;
    case 5: return x % 37 == y || x == 0 || x == 299;
    case 6: return false;
    case 7: return true;
    case 8: return x >= 65540 || x == 3;
    default: return false;
    }
}

BilevelImage Draw(const SeedPicture& p)
{
    if (p.pattern == 0)
        return MakePicture(PictureKind::Worked, p.width, p.height, 0);
    BilevelImage image = WhiteImage(p.width, p.height);
    uint32_t noise = 7;
    for (int32_t y = 0; y < p.height; ++y)
        for (int32_t x = 0; x < p.width; ++x)
            if (PixelOn(p.pattern, x, y, &noise))
                image.SetBlack(x, y);
    return image;
}

// The picture in a host bitmap (rows padded as the host pads them).
HostBitmap* BitmapOf(const BilevelImage& image)
{
    HostBitmap* bitmap = hostCreateBitmap(image.width, image.height, 1);
    if (!bitmap)
        return nullptr;
    for (int32_t y = 0; y < image.height; ++y)
        std::memcpy(hostBitmapRow(bitmap, y), image.Row(y), size_t(image.stride));
    return bitmap;
}

Bytes ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, const Bytes& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    if (!out) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        std::exit(1);
    }
}

// The file fltSave writes for the bitmap, or nothing when the save fails.
Bytes Save(HostBitmap* bitmap, int32_t format, const std::string& scratch)
{
    SaveRequestRecord request = hostMakeSaveRequest(scratch.c_str(), bitmap, format);
    if (fltSave(request.bytes) != RESULT_OK)
        return {};
    return ReadFile(scratch);
}

void PutU16(Bytes* out, uint16_t value)
{
    out->push_back(uint8_t(value));
    out->push_back(uint8_t(value >> 8));
}

Bytes LoadParameters(uint8_t mode, int32_t width, int32_t height, uint8_t bytesPerLine,
                     uint16_t stopRow, uint8_t stopAnswer)
{
    if (width >= WIDE_WIDTH_BASE) {
        mode |= LOAD_MODE_WIDE;
        width -= WIDE_WIDTH_BASE;
    }
    Bytes out{mode};
    PutU16(&out, uint16_t(width));
    PutU16(&out, uint16_t(height));
    out.push_back(bytesPerLine);
    PutU16(&out, stopRow);
    out.push_back(stopAnswer);
    out.insert(out.end(), {0xFF, 0, 0});  // no planted fault
    return out;
}

Bytes SaveInput(uint8_t formatIndex, uint8_t bitsIndex, int32_t width, int32_t height, uint8_t source,
                uint8_t palette, const Bytes& pixels)
{
    if (width >= WIDE_WIDTH_BASE) {
        source |= SAVE_SOURCE_WIDE;
        width -= WIDE_WIDTH_BASE;
    }
    Bytes out{formatIndex, bitsIndex};
    PutU16(&out, uint16_t(width));
    PutU16(&out, uint16_t(height));
    out.push_back(source);
    out.push_back(palette);
    out.insert(out.end(), {0xFF, 0, 0});  // no planted fault
    out.insert(out.end(), pixels.begin(), pixels.end());
    return out;
}

Bytes Concat(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT_DIR\n", argv[0]);
        return 2;
    }
    // A save that never ends must not fill the disk: writes past 64 MiB fail.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{64u << 20, 64u << 20};
    setrlimit(RLIMIT_FSIZE, &limit);
    const std::string root = argv[1];
    for (const char* sub : {"", "/info", "/load", "/save"})
        mkdir((root + sub).c_str(), 0755);
    char scratchPattern[] = "/tmp/irast-seeds-XXXXXX";
    int fd = mkstemp(scratchPattern);
    if (fd < 0)
        return 1;
    close(fd);
    const std::string scratch = scratchPattern;
    int written = 0;

    for (const SeedPicture& p : PICTURES) {
        const BilevelImage image = Draw(p);
        HostBitmap* bitmap = BitmapOf(image);
        if (!bitmap)
            return 1;
        const bool wide = p.width >= WIDE_WIDTH_BASE;
        Bytes runLength = Save(bitmap, FORMAT_RUN_LENGTH, scratch);
        Bytes group4 = Save(bitmap, FORMAT_GROUP4, scratch);
        if (runLength.size() < 1024 || group4.size() < 1024) {
            std::fprintf(stderr, "saving %s failed\n", p.name);
            return 1;
        }
        const std::string name = p.name;

        // The information query reads only the header.
        if (!wide) {
            WriteFile(root + "/info/rle-" + name, Bytes(runLength.begin(), runLength.begin() + 600));
            ++written;
        }

        // Whole files, into a bitmap of the same size, then the data areas
        // alone behind a made header, with and without line headers.
        const uint8_t exact = LOAD_BPL_EXACT, padded = LOAD_BPL_PADDED;
        WriteFile(root + "/load/rle-" + name,
                  Concat(LoadParameters(0, p.width, p.height, padded, LOAD_NEVER_STOP, 0), runLength));
        WriteFile(root + "/load/g4-" + name,
                  Concat(LoadParameters(0, p.width, p.height, padded, LOAD_NEVER_STOP, 0), group4));
        Bytes area(runLength.begin() + 1024, runLength.end());
        WriteFile(root + "/load/made-rle-" + name,
                  Concat(LoadParameters(LOAD_MODE_MADE_HEADER, p.width, p.height, exact, LOAD_NEVER_STOP, 0),
                         area));
        WriteFile(root + "/load/made-lines-" + name,
                  Concat(LoadParameters(LOAD_MODE_MADE_HEADER | LOAD_MODE_SCANNABLE | (3 << LOAD_MODE_WORDS_SHIFT),
                                        p.width, p.height, exact, LOAD_NEVER_STOP, 0),
                         ReferenceEncode(image, WITH_LINE_HEADERS)));
        WriteFile(root + "/load/made-g4-" + name,
                  Concat(LoadParameters(LOAD_MODE_MADE_HEADER | LOAD_MODE_GROUP4, p.width, p.height, padded,
                                        LOAD_NEVER_STOP, 0),
                         Bytes(group4.begin() + 1024, group4.end())));
        written += 5;

        // The same pixels as save inputs: run-length and Group 4, top-down and
        // bottom-up, with the palettes that decide the start colour.
        Bytes pixels(bitmap->pixels, bitmap->pixels + size_t(bitmap->bytesPerLine) * size_t(bitmap->height));
        WriteFile(root + "/save/rle-" + name, SaveInput(0, 0, p.width, p.height, 0, 0, pixels));
        WriteFile(root + "/save/g4-" + name, SaveInput(1, 0, p.width, p.height, 0, 1, pixels));
        WriteFile(root + "/save/rle-up-" + name,
                  SaveInput(0, 0, p.width, p.height, SAVE_SOURCE_BOTTOM_UP, 2, pixels));
        written += 3;
        hostDestroyBitmap(bitmap);
    }

    // Stops of the row callback, and a target whose rows are too short.
    HostBitmap* rows = BitmapOf(Draw(PICTURES[1]));
    Bytes runLength = Save(rows, FORMAT_RUN_LENGTH, scratch);
    Bytes group4 = Save(rows, FORMAT_GROUP4, scratch);
    hostDestroyBitmap(rows);
    for (uint8_t answer = 0; answer < 8; ++answer) {
        WriteFile(root + "/load/stop-rle-" + std::to_string(answer),
                  Concat(LoadParameters(0, 20, 5, LOAD_BPL_PADDED, 2, answer), runLength));
        WriteFile(root + "/load/stop-g4-" + std::to_string(answer),
                  Concat(LoadParameters(0, 20, 5, LOAD_BPL_PADDED, 1, answer), group4));
        written += 2;
    }
    // A host that shrinks the bitmap after row 1: width by half, two more rows,
    // one byte less per row.
    const uint8_t shrink = 4 | 1 << 3 | 1 << 5;
    WriteFile(root + "/load/reshape-rle",
              Concat(LoadParameters(LOAD_MODE_RESHAPE, 20, 5, LOAD_BPL_PADDED, 1, shrink), runLength));
    WriteFile(root + "/load/reshape-g4",
              Concat(LoadParameters(LOAD_MODE_RESHAPE, 20, 5, LOAD_BPL_PADDED, 1, shrink), group4));
    written += 2;
    WriteFile(root + "/load/short-rows", Concat(LoadParameters(0, 20, 5, LOAD_BPL_SHORTER, LOAD_NEVER_STOP, 0),
                                                runLength));
    // A grey source and the bits-per-pixel refusals.
    Bytes ramp;
    for (int i = 0; i < 64; ++i)
        ramp.push_back(uint8_t(i * 4));
    WriteFile(root + "/save/grey-rle", SaveInput(0, 0, 64, 4, SAVE_SOURCE_GREY, 0, ramp));
    WriteFile(root + "/save/grey-g4", SaveInput(1, 0, 64, 4, SAVE_SOURCE_GREY, 0, ramp));
    WriteFile(root + "/save/bits-2", SaveInput(0, 5, 20, 5, SAVE_SOURCE_BOTTOM_UP, 0, ramp));
    // Images without pixels: no columns, or no rows.
    WriteFile(root + "/save/empty-rle-0x5", SaveInput(0, 0, 0, 5, 0, 0, {}));
    WriteFile(root + "/save/empty-g4-0x5", SaveInput(1, 0, 0, 5, 0, 0, {}));
    WriteFile(root + "/save/empty-g4-5x0", SaveInput(1, 0, 5, 0, 0, 0, {}));
    written += 7;

    // Headers the information query must describe or refuse.
    Bytes header(runLength.begin(), runLength.begin() + 600);
    Bytes scannable = header;
    scannable[195] = 1;
    Bytes dpi = header;
    dpi[192] = 0xD4;  // -300: 300 dots per inch
    dpi[193] = 0xFE;
    Bytes longHeader = header;
    longHeader[2] = 0xFE;  // W = 5374
    longHeader[3] = 0x14;
    Bytes group4Header(group4.begin(), group4.begin() + 600);
    WriteFile(root + "/info/scannable", scannable);
    WriteFile(root + "/info/dpi-300", dpi);
    WriteFile(root + "/info/long-header", longHeader);
    WriteFile(root + "/info/g4-header", group4Header);
    WriteFile(root + "/info/short-535", Bytes(header.begin(), header.begin() + 535));
    written += 5;

    unlink(scratch.c_str());
    std::printf("wrote %d seeds under %s\n", written, root.c_str());
    return 0;
}
