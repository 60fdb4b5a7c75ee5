// 10 MB of every shape of tests/text/markdown_shapes.h, rendered while it is
// parsed as the HTML views and the console do, each in a child process: the
// child within 100 MB of peak memory. A shape whose rendered text alone is
// over 100 MB (a heading or a rule drawn across the terminal) is held to its
// text's size plus the limit instead. The figures are printed; the goal of a
// second per rendering is the benchmark's (bench_markdown --shapes), since a
// loaded machine stretches any time. Optimised builds only.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "tests/support/optimised_build.h"
#include "tests/text/markdown_shapes.h"

namespace {

TEST(MarkdownLimits, TenMegabytesOfEveryShape) {
    if (!kOptimisedBuild) GTEST_SKIP() << "the limits hold in an optimised build without sanitizers";
    constexpr long kLimitKilobytes = 100 * 1024;
    for (size_t i = 0; i < kMarkdownShapeCount; ++i) {
        const std::string_view name = kMarkdownShapes[i].name;
        SCOPED_TRACE(std::string(name));
        const MarkdownShapeRun run = runMarkdownShape(i, 10u << 20, 120);
        ASSERT_TRUE(run.finished) << "signal " << run.signal;
        const size_t output = std::max(run.htmlBytes, run.terminalBytes);
        long kilobytes = kLimitKilobytes;
        const bool outputOverLimit = output > static_cast<size_t>(kLimitKilobytes) * 1024;
        if (outputOverLimit) {
            // The caller holds the rendered text whole: it counts on top.
            kilobytes += static_cast<long>(output >> 10);
        }
        std::printf("%-24s %4ld MB peak, %.3f s html, %.3f s terminal, %zu MB rendered%s\n",
                    std::string(name).c_str(), run.peakKilobytes / 1024, run.htmlSeconds, run.terminalSeconds,
                    output >> 20, outputOverLimit ? " (over the limit by itself)" : "");
        EXPECT_LE(run.peakKilobytes, kilobytes);
    }
}

}  // namespace
