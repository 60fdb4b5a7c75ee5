// Capturing 64 MB of a child's standard output through createProcess beside
// popen + fread reading the same command.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "installer/actions/program_launch.h"

namespace {

// 64 << 20 is 67108864, the count given to head in kScript; change both together, because each
// benchmark compares its captured length with kBytes.
constexpr long kBytes = 64L << 20;
const char* const kScript = "yes aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa | head -c 67108864";

void BM_CaptureCreateProcess(benchmark::State& state) {
    const std::vector<RefString> arguments = {RefString("-c"), RefString(kScript)};
    for (auto _ : state) {
        // A new string for every pass, so the timing includes growing it from empty to 64 MB.
        RefString output;
        RunProgramOptions options;
        options.stdoutSpec.kind = 2;
        options.stdoutString = &output;
        ErrorChain err;
        createProcess(err, "/bin/sh", arguments.data(), 2, nullptr, RUN_WAIT, &options);
        if (err || output.length() != kBytes) state.SkipWithError("capture failed");
        benchmark::DoNotOptimize(output.c_str());
    }
    state.SetBytesProcessed(state.iterations() * kBytes);
}

void BM_CapturePopen(benchmark::State& state) {
    // Allocated once, outside the timed loop; only output grows anew in each pass.
    std::vector<char> chunk(65536);
    for (auto _ : state) {
        FILE* pipe = ::popen(kScript, "r");
        std::string output;
        size_t n;
        while ((n = std::fread(chunk.data(), 1, chunk.size(), pipe)) > 0) output.append(chunk.data(), n);
        // The shell reports the status of head, the last command in the pipeline, so yes being cut
        // off by the closed pipe does not count as a failure. The length check catches a short
        // read.
        if (::pclose(pipe) != 0 || static_cast<long>(output.size()) != kBytes) state.SkipWithError("capture failed");
        benchmark::DoNotOptimize(output.data());
    }
    state.SetBytesProcessed(state.iterations() * kBytes);
}

}  // namespace

BENCHMARK(BM_CaptureCreateProcess)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_CapturePopen)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK_MAIN();
