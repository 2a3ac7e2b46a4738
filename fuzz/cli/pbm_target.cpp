// The PBM reader against a literal reading of the format: where both read a
// file, they give the same images, row for row.
#include <cctype>
#include <memory>
#include <vector>

#include "cli/formats/pbm.h"
#include "fuzz/cli/cli_fuzz_support.h"
#include "fuzz/cli/cli_targets.h"

namespace {
// Netpbm's plain and raw bitmaps as the format describes them: "P1" or
// "P4", whitespace (comments from # to the end of the line count as
// whitespace), the width, whitespace, the height, one whitespace character
// (P4) and the rows; P1 pixels are the characters 0 and 1, whitespace
// between them optional. Images may follow one another, whitespace between.
class LiteralPbm {
public:
    LiteralPbm(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    // The next image, or false at the end or on anything the format does not allow.
    bool Next(uint32_t* width, uint32_t* height, std::vector<uint8_t>* pixels)
    {
        if (at_ > 0) {
            while (at_ < size_ && std::isspace(data_[at_]))
                ++at_;
        }
        if (at_ + 2 > size_ || data_[at_] != 'P' || (data_[at_ + 1] != '1' && data_[at_ + 1] != '4'))
            return false;
        bool plain = data_[at_ + 1] == '1';
        at_ += 2;
        uint64_t w, h;
        if (!Number(&w) || !Number(&h) || w > (1u << 30) || h > FUZZ_ROW_BUDGET || w * h > FUZZ_PIXEL_BUDGET)
            return false;
        *width = uint32_t(w);
        *height = uint32_t(h);
        pixels->assign(size_t(w * h), 0);
        if (plain) {
            for (size_t i = 0; i < pixels->size(); ++i) {
                SkipSpace();
                if (at_ >= size_ || (data_[at_] != '0' && data_[at_] != '1'))
                    return false;
                (*pixels)[i] = data_[at_++] == '1';
            }
            return true;
        }
        if (at_ >= size_ || !std::isspace(data_[at_]))
            return false;
        ++at_;
        size_t rowBytes = size_t((w + 7) / 8);
        if (size_ - at_ < rowBytes * h)
            return false;
        for (uint64_t y = 0; y < h; ++y)
            for (uint64_t x = 0; x < w; ++x)
                (*pixels)[size_t(y * w + x)] = (data_[at_ + y * rowBytes + x / 8] >> (7 - x % 8)) & 1;
        at_ += rowBytes * size_t(h);
        return true;
    }

private:
    void SkipSpace()
    {
        while (at_ < size_) {
            if (data_[at_] == '#') {
                while (at_ < size_ && data_[at_] != '\n' && data_[at_] != '\r')
                    ++at_;
            } else if (std::isspace(data_[at_])) {
                ++at_;
            } else {
                return;
            }
        }
    }

    bool Number(uint64_t* value)
    {
        SkipSpace();
        if (at_ >= size_ || !std::isdigit(data_[at_]))
            return false;
        *value = 0;
        while (at_ < size_ && std::isdigit(data_[at_])) {
            *value = *value * 10 + uint64_t(data_[at_++] - '0');
            if (*value > INT32_MAX)
                return false;
        }
        // A comment may end the number; otherwise whitespace or the end must.
        return at_ >= size_ || std::isspace(data_[at_]) || data_[at_] == '#';
    }

    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};
}  // namespace

const char* FuzzCliPbmTarget(const uint8_t* data, size_t size)
{
    MemoryInput input(data, size);
    std::unique_ptr<RowSource> source;
    if (!OpenPbmSource(input.fd(), &source).ok)
        return nullptr;
    LiteralPbm literal(data, size);
    std::vector<uint8_t> row, pixels;
    for (int page = 0; page < FUZZ_PAGE_BUDGET; ++page) {
        uint32_t width = 0, height = 0;
        bool known = literal.Next(&width, &height, &pixels);
        const PictureInfo& info = source->info;
        if (known && (info.width != width || info.height != height))
            return "the PBM reader and the literal reading disagree on a size";
        if (uint64_t(info.width) * info.height > FUZZ_PIXEL_BUDGET || info.height > FUZZ_ROW_BUDGET)
            return nullptr;
        // A row of the picture's kind: grey and colour netpbm files give 8 or
        // 16 bits a sample (and no literal reading here).
        row.assign(RowBytes(info) + 1, 0);
        for (uint32_t y = 0; y < info.height; ++y) {
            if (!source->ReadRow(row.data()).ok)
                return known ? "the PBM reader fails on a row the literal reading takes" : nullptr;
            for (uint32_t x = 0; known && x < width; ++x)
                if (((row[x / 8] >> (7 - x % 8)) & 1) != pixels[size_t(y) * width + x])
                    return "the PBM reader and the literal reading disagree on a pixel";
        }
        bool more = false;
        if (!source->NextPage(&more).ok || !more)
            return nullptr;
        if (!known)
            return nullptr;
    }
    return nullptr;
}
