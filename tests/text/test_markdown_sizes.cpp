// Large texts of one repeated shape (tests/text/markdown_shapes.h): parsing
// and rendering them grows in proportion to the text. Each shape runs in a
// child process at two sizes, four times apart; a scan per line, node or
// marker over the rest of the text (the cost of a copy per quote level, an
// extent scan to the end, a closer search per marker) would take about
// sixteen times as long for the larger text. The larger text is 1 MB, which
// a build with the sanitizers handles in well under a second.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "tests/text/markdown_shapes.h"

namespace {

class MarkdownSizes : public testing::TestWithParam<size_t> {};

TEST_P(MarkdownSizes, TimeGrowsInProportionToTheText) {
    const size_t index = GetParam();
    SCOPED_TRACE(kMarkdownShapes[index].name);
    constexpr size_t kLarge = 1u << 20;
    // The best of three runs of each size: a loaded machine slows some runs.
    auto best = [&](size_t size) {
        double seconds = 1e9;
        for (int run = 0; run < 3; ++run) {
            const MarkdownShapeRun result = runMarkdownShape(index, size, 120);
            EXPECT_TRUE(result.finished) << "size " << size << ", signal " << result.signal;
            if (!result.finished) return seconds;
            seconds = std::min(seconds, result.seconds());
        }
        return seconds;
    };
    const double small = best(kLarge / 4);
    const double large = best(kLarge);
    // Times below a few milliseconds are mostly noise: a floor keeps their
    // ratio meaningful.
    constexpr double kFloor = 0.005;
    EXPECT_LT(large / std::max(small, kFloor), 9.0) << "quadratic growth: " << small << " s, then " << large << " s";
    EXPECT_LT(large, 20.0);
}

INSTANTIATE_TEST_SUITE_P(Shapes, MarkdownSizes, testing::Range<size_t>(0, kMarkdownShapeCount),
                         [](const testing::TestParamInfo<size_t>& info) {
                             std::string name;
                             for (const char* c = kMarkdownShapes[info.param].name; *c; ++c)
                                 name += (*c == ' ') ? '_' : *c;
                             return name;
                         });

}  // namespace
