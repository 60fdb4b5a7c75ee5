// Large texts of one repeated shape (tests/text/markdown_shapes.h): parsing
// and rendering them grows in proportion to the text. Each shape runs in a
// child process at two sizes sixteen times apart; a scan per line, node or
// marker over the rest of the text (the cost of a copy per quote level, an
// extent scan to the end, a closer search per marker) would take about 256
// times as long for the larger text. The child's own processor time is
// compared, so a busy machine does not move the ratio.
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
    constexpr size_t kSmall = kLarge / static_cast<size_t>(cpu_time::kGrowthFactor);
    // The best of three runs of each size. The alarm only ends a child that
    // hangs.
    auto best = [&](size_t size) {
        double seconds = 1e9;
        for (int run = 0; run < 3; ++run) {
            const MarkdownShapeRun result = runMarkdownShape(index, size, 600);
            EXPECT_TRUE(result.finished) << "size " << size << ", signal " << result.signal;
            if (!result.finished) return seconds;
            seconds = std::min(seconds, result.renderCpuSeconds);
        }
        return seconds;
    };
    const double small = best(kSmall);
    const double large = best(kLarge);
    EXPECT_LT(cpu_time::ratio(large, small), cpu_time::kGrowthLimit)
        << "quadratic growth: " << small << " s of processor time, then " << large << " s";
}

INSTANTIATE_TEST_SUITE_P(Shapes, MarkdownSizes, testing::Range<size_t>(0, kMarkdownShapeCount),
                         [](const testing::TestParamInfo<size_t>& info) {
                             std::string name;
                             for (const char* c = kMarkdownShapes[info.param].name; *c; ++c)
                                 name += (*c == ' ') ? '_' : *c;
                             return name;
                         });

}  // namespace
