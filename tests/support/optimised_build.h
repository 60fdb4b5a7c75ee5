// Whether this test program is an optimised build without the sanitizers.
// Tests that move gibibytes run only there: under the sanitizers they take
// minutes of the test run, and scripts/test runs them in its optimised build.
#pragma once

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || !defined(NDEBUG)
inline constexpr bool kOptimisedBuild = false;
#else
inline constexpr bool kOptimisedBuild = true;
#endif
