// Large texts of one repeated shape (tests/text/markdown_shapes.h): parsing
// and rendering them grows in proportion to the text. Each shape runs in a
// child process at two sizes sixteen times apart; a scan per line, node or
// marker over the rest of the text (the cost of a copy per quote level, an
// extent scan to the end, a closer search per marker) would take about 256
// times as long for the larger text. The child's own processor time is
// compared, so a busy machine does not move the ratio.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/cpu_time.h"
#include "tests/text/markdown_shapes.h"

namespace {

class MarkdownSizes : public testing::TestWithParam<size_t> {};

TEST_P(MarkdownSizes, TimeGrowsInProportionToTheText) {
    const size_t index = GetParam();
    SCOPED_TRACE(kMarkdownShapes[index].name);
    constexpr size_t kLarge = 1u << 20;
    constexpr size_t kSmall = kLarge / static_cast<size_t>(cpu_time::kGrowthFactor);
    // The best of up to three runs of each size. The alarm only ends a
    // child that hangs.
    auto run = [&](size_t size) {
        const MarkdownShapeRun result = runMarkdownShape(index, size, 600);
        EXPECT_TRUE(result.finished) << "size " << size << ", signal " << result.signal;
        return result.finished ? result.renderCpuSeconds : 1e9;
    };
    const cpu_time::Growth growth = cpu_time::growth(3, [&] { return run(kSmall); }, [&] { return run(kLarge); });
    EXPECT_LT(growth.ratio(), cpu_time::kGrowthLimit)
        << "quadratic growth: " << growth.small << " s of processor time, then " << growth.large << " s";
}

INSTANTIATE_TEST_SUITE_P(Shapes, MarkdownSizes, testing::Range<size_t>(0, kMarkdownShapeCount),
                         [](const testing::TestParamInfo<size_t>& info) {
                             std::string name;
                             for (const char* c = kMarkdownShapes[info.param].name; *c; ++c)
                                 name += (*c == ' ') ? '_' : *c;
                             return name;
                         });

}  // namespace
