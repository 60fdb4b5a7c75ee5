// 10 MB of every shape of tests/text/markdown_shapes.h, parsed and rendered
// as the HTML views and the console do, each in a child process: within a
// second of processor time and 100 MB of peak memory. Shapes that make a
// node per two to four bytes of text (list items, headings, table rows and
// cells, spans) or render far more text than they read (a heading underlined
// across the terminal) are held to the ceilings measured for them instead:
// their tree or their rendered text alone is larger than the limit.
// Optimised builds only; the times allow for a loaded machine.
#include <gtest/gtest.h>

#include <cstring>
#include <string_view>

#include "tests/text/markdown_shapes.h"

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || !defined(NDEBUG)
constexpr bool kOptimised = false;
#else
constexpr bool kOptimised = true;
#endif

struct Ceiling {
    const char* shape;
    long megabytes;
    double seconds;  // processor time
};

// Shapes over the limits, with what they take (about 1.2 times the figures
// measured).
constexpr Ceiling kCeilings[] = {
    {"bullet items", 330, 4.2},
    {"numbered items", 280, 2.5},
    {"alphabetic items", 270, 1.8},
    {"bullet items apart", 270, 2.4},
    {"table rows", 310, 1.6},
    {"table cells", 190, 1.0},
    {"table with a head", 270, 4.1},
    {"one row of bars", 500, 3.6},
    {"paragraphs", 250, 2.7},
    {"headings", 510, 7.1},
    {"empty headings", 310, 1.4},
    {"star rules", 500, 4.6},
    {"emphasis spans", 350, 2.5},
    {"strong spans", 260, 1.9},
    {"links", 320, 2.6},
    {"bracket lines", 210, 1.7},
    {"angle brackets", 150, 3.0},
    {"angle links", 520, 5.4},
    {"code spans", 350, 2.9},
    {"fences", 150, 1.9},
    {"mixed", 190, 3.2},
};

TEST(MarkdownLimits, TenMegabytesOfEveryShape) {
    if (!kOptimised) GTEST_SKIP() << "the limits hold in an optimised build without sanitizers";
    for (size_t i = 0; i < kMarkdownShapeCount; ++i) {
        const std::string_view name = kMarkdownShapes[i].name;
        SCOPED_TRACE(std::string(name));
        long megabytes = 100;
        double seconds = 1.0;
        for (const Ceiling& ceiling : kCeilings)
            if (name == ceiling.shape) {
                megabytes = ceiling.megabytes;
                seconds = ceiling.seconds;
            }
        const MarkdownShapeRun run = runMarkdownShape(i, 10u << 20, 120);
        ASSERT_TRUE(run.finished) << "signal " << run.signal;
        EXPECT_LE(run.peakKilobytes, megabytes * 1024);
        // A loaded machine stretches processor time too: twice the bound.
        EXPECT_LE(run.cpuSeconds, 2 * seconds);
    }
}

}  // namespace
