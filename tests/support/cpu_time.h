// Growth checks that a busy machine cannot fail: they compare the processor
// time of the calling thread, not the wall clock. A loaded machine delays a
// thread but hardly stretches the time the thread itself runs; the best of a
// few runs takes out what is left of that.
//
// A check runs the same work at two sizes `kGrowthFactor` apart and holds the
// ratio of their times to four times that factor: linear work stays near the
// factor, a scan per item over the rest of the input comes out near its
// square (256).
#pragma once

#include <time.h>

#include <algorithm>
#include <functional>

namespace cpu_time {

inline constexpr double kGrowthFactor = 16;
inline constexpr double kGrowthLimit = 4 * kGrowthFactor;

// Times below this are mostly clock granularity and noise; they are counted
// as this much so that their ratio stays meaningful.
inline constexpr double kFloorSeconds = 0.002;

// Processor time of the calling thread, in seconds.
inline double threadSeconds() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// The least processor time of `runs` calls of `work` on this thread.
inline double bestOf(int runs, const std::function<void()>& work) {
    double best = 1e9;
    for (int run = 0; run < runs; ++run) {
        const double start = threadSeconds();
        work();
        best = std::min(best, threadSeconds() - start);
    }
    return best;
}

// The ratio of two times, each raised to the floor first.
inline double ratio(double large, double small) {
    return std::max(large, kFloorSeconds) / std::max(small, kFloorSeconds);
}

// The times of the same work at two sizes, each the least of its runs.
struct Growth {
    double small = 1e9;
    double large = 1e9;
    double ratio() const { return cpu_time::ratio(large, small); }
};

// Runs `small` and `large` (each answers the processor time it took) in
// turns, at most `runs` times each, until the ratio of the least times is
// within the limit: work that is linear pays for one run of each, and only
// a ratio that a busy moment pushed up is measured again.
inline Growth growth(int runs, const std::function<double()>& small, const std::function<double()>& large) {
    Growth measured;
    for (int run = 0; run < runs; ++run) {
        measured.small = std::min(measured.small, small());
        measured.large = std::min(measured.large, large());
        if (measured.ratio() < kGrowthLimit) break;
    }
    return measured;
}

}  // namespace cpu_time
