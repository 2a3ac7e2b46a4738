// Every input that ever broke a CLI fuzz target, and every seed, run once
// through the targets' own code in the ordinary builds (both
// configurations), without libFuzzer. A target returns the property an input
// broke; a crash or a sanitizer report (in sanitizer builds) fails the test.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/fuzz_replay.h"

// The targets are compiled into this test as they are into the fuzzers.
#include "fuzz/cli/bilevel_target.cpp"
#include "fuzz/cli/cli_fuzz_support.cpp"
#include "fuzz/cli/input_target.cpp"
#include "fuzz/cli/orientation_target.cpp"
#include "fuzz/cli/pbm_target.cpp"
#include "fuzz/cli/png_target.cpp"
#include "fuzz/cli/targets.cpp"
#include "fuzz/cli/tiff_target.cpp"

namespace {

class CliFuzzInputs : public ::testing::TestWithParam<CliFuzzTargetEntry> {};

std::filesystem::path Folder(const char* kind, const char* target)
{
    return std::filesystem::path(IRAST_SOURCE_DIR) / "fuzz" / kind / (std::string("cli-") + target);
}

TEST_P(CliFuzzInputs, KeptRegressionsHoldEveryProperty)
{
    std::filesystem::path dir = Folder("regressions", GetParam().name);
    ASSERT_TRUE(std::filesystem::is_directory(dir)) << dir;
    ReplayFuzzInputs(GetParam().name, GetParam().target, FuzzInputsUnder(dir));
}

TEST_P(CliFuzzInputs, SeedsHoldEveryProperty)
{
    std::filesystem::path dir = Folder("corpus", GetParam().name);
    std::vector<std::filesystem::path> files = FuzzInputsUnder(dir);
    ASSERT_GE(files.size(), 3u) << "the seed corpus " << dir << " is missing";
    ReplayFuzzInputs(GetParam().name, GetParam().target, files);
}

INSTANTIATE_TEST_SUITE_P(Targets, CliFuzzInputs, ::testing::ValuesIn(CLI_FUZZ_TARGETS),
                         [](const ::testing::TestParamInfo<CliFuzzTargetEntry>& info) {
                             return std::string(info.param.name);
                         });

// The orientation target's reference, on pages worked out by hand from
// TIFF 6.0: if it were wrong, the fuzzer would miss misplaced pixels or
// report sound pages.
TEST(CliFuzzTargets, OrientationReferenceFollowsTheDefinition)
{
    // Stored 2 x 1. Tag 6 (row 0 on the right, column 0 at the top): the
    // page is 1 wide, 2 high, and stored column c is shown row c.
    Raster stored;
    stored.width = 2;
    stored.height = 1;
    stored.pixels = {1, 0};
    Raster shown = Shown(stored, 6);
    ASSERT_EQ(shown.width, 1u);
    ASSERT_EQ(shown.height, 2u);
    EXPECT_EQ(shown.At(0, 0), 1);
    EXPECT_EQ(shown.At(0, 1), 0);
    // Tag 8 (row 0 on the left, column 0 at the bottom): stored column 0 is the bottom row.
    shown = Shown(stored, 8);
    EXPECT_EQ(shown.At(0, 1), 1);
    EXPECT_EQ(shown.At(0, 0), 0);
}

}  // namespace
