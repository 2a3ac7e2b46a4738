// Every input that ever broke a fuzz target, and every seed, run once through
// the targets' own code in the ordinary build (and under the sanitizers in
// build-asan), without libFuzzer. A target returns the property an input broke.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/files.h"

// The targets are compiled into this test as they are into the fuzzers.
#include "fuzz/fuzz_support.cpp"
#include "fuzz/info_target.cpp"
#include "fuzz/load_target.cpp"
#include "fuzz/save_target.cpp"

namespace {

struct TargetCase {
    const char* name;
    FuzzTarget target;
};

const TargetCase TARGETS[] = {
    {"info", FuzzInfoTarget},
    {"load", FuzzLoadTarget},
    {"save", FuzzSaveTarget},
};

std::vector<std::filesystem::path> InputsUnder(const std::filesystem::path& dir)
{
    std::vector<std::filesystem::path> files;
    if (!std::filesystem::is_directory(dir))
        return files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir))
        if (entry.is_regular_file() && entry.path().filename() != ".gitkeep")
            files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

class FuzzInputs : public ::testing::TestWithParam<TargetCase> {};

void RunAll(const TargetCase& target, const std::vector<std::filesystem::path>& files)
{
    for (const auto& file : files) {
        SCOPED_TRACE(file.string());
        std::vector<uint8_t> bytes = ReadWholeFile(file.string());
        const char* broken = target.target(bytes.data(), bytes.size());
        EXPECT_EQ(broken, nullptr) << target.name << ": " << (broken ? broken : "");
    }
}

TEST_P(FuzzInputs, KeptRegressionsHoldEveryProperty)
{
    const std::filesystem::path dir = std::filesystem::path(IRAST_SOURCE_DIR) / "fuzz/regressions" / GetParam().name;
    ASSERT_TRUE(std::filesystem::is_directory(dir)) << dir;
    RunAll(GetParam(), InputsUnder(dir));
}

TEST_P(FuzzInputs, SeedsHoldEveryProperty)
{
    const std::filesystem::path dir = std::filesystem::path(IRAST_SOURCE_DIR) / "fuzz/corpus" / GetParam().name;
    std::vector<std::filesystem::path> files = InputsUnder(dir);
    ASSERT_GE(files.size(), 5u) << "the seed corpus " << dir << " is missing";
    RunAll(GetParam(), files);
}

INSTANTIATE_TEST_SUITE_P(Targets, FuzzInputs, ::testing::ValuesIn(TARGETS),
                         [](const ::testing::TestParamInfo<TargetCase>& info) { return std::string(info.param.name); });

// The load target's reference reading, on rows worked out by hand from the
// format's rules (width 20): if it were wrong, the fuzzer would either miss
// faults or report sound loads.
struct ReferenceCase {
    const char* name;
    bool lineHeaders;
    std::vector<uint16_t> values;
    int32_t height;
    int32_t result;
    std::vector<std::vector<uint8_t>> rows;  // first three bytes of each row
};

const ReferenceCase REFERENCE_CASES[] = {
    {"pixels 3 to 7", false, {3, 5, 12}, 1, RESULT_OK, {{0x1F, 0x00, 0x00}}},
    {"all on", false, {0, 20, 0}, 1, RESULT_OK, {{0xFF, 0xFF, 0xF0}}},
    {"edges", false, {0, 1, 18, 1, 0}, 1, RESULT_OK, {{0x80, 0x00, 0x10}}},
    {"empty on run joins", false, {3, 0, 17}, 1, RESULT_OK, {{0x00, 0x00, 0x00}}},
    {"line headers skipped", true, {0x5900, 99, 99, 99, 8, 8, 4}, 1, RESULT_OK, {{0x00, 0xFF, 0x00}}},
    {"closing run passes width", false, {0, 20, 3}, 1, ERR_FILE_FORMAT, {}},
    {"first run passes width", false, {21}, 1, ERR_FILE_FORMAT, {}},
    {"data ends after a row", false, {20}, 2, ERR_FILE_FORMAT, {{0x00, 0x00, 0x00}}},
    {"line header cut short", true, {1, 2}, 1, ERR_FILE_FORMAT, {}},
};

class ReferenceReading : public ::testing::TestWithParam<ReferenceCase> {};

TEST_P(ReferenceReading, MatchesHandDecodedRows)
{
    const ReferenceCase& c = GetParam();
    std::vector<uint8_t> area;
    for (uint16_t v : c.values) {
        area.push_back(uint8_t(v));
        area.push_back(uint8_t(v >> 8));
    }
    load_fuzz::Outcome got = load_fuzz::ReferenceRunLength(area.data(), area.size(), 20, c.height, 4,
                                                           c.lineHeaders, -1, 1);
    EXPECT_EQ(got.result, c.result);
    ASSERT_EQ(got.rows.size(), c.rows.size());
    for (size_t r = 0; r < c.rows.size(); ++r) {
        std::vector<uint8_t> want = c.rows[r];
        want.push_back(0);  // the fourth byte lies past the width
        EXPECT_EQ(got.rows[r], want) << "row " << r;
    }
}

INSTANTIATE_TEST_SUITE_P(WorkedRows, ReferenceReading, ::testing::ValuesIn(REFERENCE_CASES),
                         [](const ::testing::TestParamInfo<ReferenceCase>& info) {
                             std::string name = info.param.name;
                             std::replace(name.begin(), name.end(), ' ', '_');
                             return name;
                         });

// A stopping row callback: a negative answer comes back unchanged, any other
// answer than 1 as ERR_FILE_FORMAT, after the row it stopped at.
TEST(ReferenceReading, CallbackStopsAfterItsRow)
{
    const uint8_t area[] = {20, 0, 20, 0, 20, 0};
    for (int32_t answer : {0, 2, 105, -3}) {
        load_fuzz::Outcome got = load_fuzz::ReferenceRunLength(area, sizeof area, 20, 3, 3, false, 1, answer);
        EXPECT_EQ(got.result, answer < 0 ? answer : ERR_FILE_FORMAT) << answer;
        EXPECT_EQ(got.rows.size(), 2u) << answer;
    }
}

// The comparison reports a load whose result or rows differ from the reading.
TEST(ReferenceReading, ComparisonReportsDifferences)
{
    std::vector<uint8_t> input = {LOAD_MODE_MADE_HEADER | 1 << LOAD_MODE_WORDS_SHIFT, 20, 0, 1, 0, LOAD_BPL_EXACT, 0xFF, 0xFF, 0, 0xFF, 0, 0,
                                  3, 0, 5, 0, 12, 0};
    load_fuzz::Choice choice = load_fuzz::Decode(input.data(), input.size());
    load_fuzz::Outcome want = load_fuzz::Expected(choice);
    ASSERT_EQ(want.result, RESULT_OK);
    ASSERT_EQ(want.rows.size(), 1u);
    EXPECT_EQ(load_fuzz::Compare(choice, want, RESULT_OK, want.rows), nullptr);
    EXPECT_NE(load_fuzz::Compare(choice, want, ERR_FILE_FORMAT, want.rows), nullptr);
    load_fuzz::Rows flipped = want.rows;
    flipped[0][0] ^= 0x80;
    EXPECT_NE(load_fuzz::Compare(choice, want, RESULT_OK, flipped), nullptr);
    EXPECT_NE(load_fuzz::Compare(choice, want, RESULT_OK, {}), nullptr);
    // And the whole target holds on this sound input.
    EXPECT_EQ(FuzzLoadTarget(input.data(), input.size()), nullptr);
}

}  // namespace
