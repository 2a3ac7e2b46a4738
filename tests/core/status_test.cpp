// Every status has its own text, for the messages callers build from it.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "core/status.h"

using namespace irast;

namespace {

TEST(StatusText, EveryStatusHasItsOwnText)
{
    // Written by hand: a status added to the enum is checked only once it is also named here.
    const Status all[] = {
        Status::Ok,           Status::RowReady,     Status::NeedInput,    Status::NotIntergraph,
        Status::UnsupportedDataType, Status::BadHeader, Status::RowTooNarrow, Status::RunPastWidth,
        Status::SinkFailed,   Status::BufferTooSmall,
        Status::HeaderTooShort, Status::UnknownDataType, Status::JpegTablesMissing, Status::BadColourTable,
        Status::TableBufferTooSmall, Status::BadApplicationPacket, Status::PacketAbsent, Status::AtomCountZero,
        Status::AtomPastRow, Status::LineLengthMismatch, Status::BadTileDirectory, Status::TilePastEnd,
        Status::TileDataShort, Status::NoTileCodec,
        Status::Group4BadCode, Status::Group4RunPastRow, Status::Group4NoEndOfBlock, Status::Group4EndsEarly,
        Status::Group4Uncompressed, Status::BadChanges,
    };
    std::set<std::string> texts;
    for (Status status : all) {
        const char* text = StatusText(status);
        // Fatal, because building a std::string from a null pointer below would be undefined.
        ASSERT_NE(text, nullptr) << int(status);
        EXPECT_NE(std::string(text), "") << int(status);
        // `insert` returns false in `second` when an earlier status already gave this text. The
        // check is non-fatal, so one run reports every duplicate.
        EXPECT_TRUE(texts.insert(text).second) << "\"" << text << "\" twice";
    }
}

}  // namespace
