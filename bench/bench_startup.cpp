// Start-up time of the console installer: from the fork of the process to
// the first prompt of samples/console-tour ("Your name:") read from a pipe,
// beside the start of /bin/true to its end as the floor of any process.
//
// Run as root, the benchmark first moves itself into a private mount
// namespace with copy-on-write layers over /etc, /usr/local and /var/log, so
// that the installer's probe for administrator rights leaves the machine's
// folders alone.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_support.h"

namespace {

// On a shared, loaded machine the fastest run is the steadiest figure; with
// --benchmark_repetitions it is reported beside the mean and the median.
double fastest(const std::vector<double>& values) {
    return values.empty() ? 0.0 : *std::min_element(values.begin(), values.end());
}

const std::string kInstaller = ZYNDO_INSTALLER;
const std::string kTour = std::string(ZYNDO_SOURCE_DIR) + "/samples/console-tour";

// Starts `argv` with standard input and output on pipes; the child's
// environment lacks a display and the installer's debug variables.
pid_t startChild(std::vector<std::string> argv, int& inFd, int& outFd) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0) return -1;
    if (::pipe2(out, O_CLOEXEC) != 0) {
        ::close(in[0]);
        ::close(in[1]);
        return -1;
    }
    std::vector<char*> vector;
    for (std::string& word : argv) vector.push_back(word.data());
    vector.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        ::execv(vector[0], vector.data());
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    inFd = in[1];
    outFd = out[0];
    return pid;
}

// Reads `fd` until `needle` has arrived (true) or the end (false).
bool readUntil(int fd, const std::string& needle) {
    std::string seen;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) return false;
        seen.append(buffer, static_cast<size_t>(n));
        if (seen.find(needle) != std::string::npos) return true;
    }
}

void BM_InstallerFirstPrompt(benchmark::State& state) {
    for (auto _ : state) {
        const auto begin = std::chrono::steady_clock::now();
        int inFd = -1, outFd = -1;
        const pid_t pid = startChild({kInstaller, "-fileTree=" + kTour}, inFd, outFd);
        const bool prompted = pid > 0 && readUntil(outFd, "Your name:");
        const auto end = std::chrono::steady_clock::now();
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
            ::close(inFd);
            ::close(outFd);
        }
        if (!prompted) {
            state.SkipWithError("the installer did not reach its first prompt");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(end - begin).count());
    }
}
BENCHMARK(BM_InstallerFirstPrompt)->UseManualTime()->Unit(benchmark::kMillisecond)->ComputeStatistics("min", fastest);

void BM_TrueBaseline(benchmark::State& state) {
    for (auto _ : state) {
        const auto begin = std::chrono::steady_clock::now();
        int inFd = -1, outFd = -1;
        const pid_t pid = startChild({"/bin/true"}, inFd, outFd);
        int status = -1;
        if (pid > 0) {
            readUntil(outFd, "\n");  // the end of its output
            ::waitpid(pid, &status, 0);
        }
        const auto end = std::chrono::steady_clock::now();
        if (pid > 0) {
            ::close(inFd);
            ::close(outFd);
        }
        if (status != 0) {
            state.SkipWithError("/bin/true failed");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(end - begin).count());
    }
}
BENCHMARK(BM_TrueBaseline)->UseManualTime()->Unit(benchmark::kMillisecond)->ComputeStatistics("min", fastest);

// The folders under copy-on-write layers (see the top).
const std::vector<std::string> kSystemFolders = {"/etc", "/usr/local", "/var/log"};

}  // namespace

int main(int argc, char** argv) {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "ZYNDO_INSTALLER_DEBUG", "ZYNDO_INSTALLER_DIR"}) {
        ::unsetenv(name);
    }
    const std::string scratch = bench::enterPrivateSystemFolders(kSystemFolders);
    if (scratch.empty() && ::geteuid() == 0)
        std::fprintf(stderr, "warning: no private mount namespace; the installer probes the real /etc\n");
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    bench::leavePrivateSystemFolders(scratch, kSystemFolders);
    return 0;
}
