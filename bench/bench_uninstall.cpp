// The uninstall from an action log against `rm -rf` of the same files.
//
// Each round lays out UNINSTALL_FILES (default 10,000) small files in 100
// directories under a fresh folder, as an installing run would have made
// them, with the action log that run would have written (a DIR record per
// directory, a FILE CREATE record per file). Then:
//   Uninstall   parses the log and uninstalls (no UI, no archive to restore);
//   RemoveTree  `rm -rf` of the folder.
// Only the removal is timed; laying out the files is not.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "bench/quiet_console.h"
#include "installer/actions/linux_installer.h"
#include "installer/actions/uninstall.h"
#include "tests/tools/bulk_payload.h"

namespace {

std::string gRoot;

int fileCount() {
    const char* text = std::getenv("UNINSTALL_FILES");
    return text != nullptr && std::atoi(text) > 0 ? std::atoi(text) : 10000;
}

// Lays out the files under `folder` and answers the action log's path.
std::string layOut(const std::string& folder) {
    std::filesystem::remove_all(folder);
    const int files = fileCount();
    const int directories = 100;
    std::string log = "\r\n\r\nNUMVARS\t0\r\n";
    for (int d = 0; d < directories; ++d) {
        const std::string directory = folder + "/d" + std::to_string(d) + "/";
        std::filesystem::create_directories(directory);
        log += "DIR\t" + std::string(d == 0 ? "2" : "1") + "\t" + directory + "\r\n";
        for (int f = d; f < files; f += directories) {
            const std::string path = directory + "f" + std::to_string(f) + ".dat";
            const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            if (fd < 0) throw std::runtime_error("cannot create " + path);
            const char content[256] = "payload";
            if (::write(fd, content, sizeof content) != static_cast<ssize_t>(sizeof content)) {
                ::close(fd);
                throw std::runtime_error("cannot write " + path);
            }
            ::close(fd);
            log += "FILE\tCREATE\t" + path + "\r\n";
        }
    }
    const std::string logPath = gRoot + "/action.log";
    FILE* out = std::fopen(logPath.c_str(), "wb");
    if (out == nullptr) throw std::runtime_error("cannot write the action log");
    std::fwrite(log.data(), 1, log.size(), out);
    std::fclose(out);
    ::sync();
    return logPath;
}

void BM_RemoveTree(benchmark::State& state) {
    const std::string folder = gRoot + "/product";
    for (auto _ : state) {
        state.PauseTiming();
        layOut(folder);
        state.ResumeTiming();
        if (runProgramArgs({"rm", "-rf", folder}) != 0) state.SkipWithError("rm -rf failed");
    }
    state.SetItemsProcessed(state.iterations() * fileCount());
}

void BM_Uninstall(benchmark::State& state) {
    const std::string folder = gRoot + "/product";
    for (auto _ : state) {
        state.PauseTiming();
        const std::string log = layOut(folder);
        state.ResumeTiming();
        QuietConsole console;
        LinuxInstaller installer{0, 0, 0, (gRoot + "/registry").c_str()};
        ErrorChain err;
        if (!installer.variables.init("HostInstallation", &installer, &console, err)) {
            state.SkipWithError("variable store");
            break;
        }
        installer.setLogConsole(&console, 0);
        installer.parseInstallationLog(err, log.c_str());
        if (err || uninstall(installer, nullptr, false) != 0) state.SkipWithError("uninstall failed");
        if (std::filesystem::exists(folder)) state.SkipWithError("the folder stayed");
    }
    state.SetItemsProcessed(state.iterations() * fileCount());
}

BENCHMARK(BM_RemoveTree)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_Uninstall)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    std::string pattern = (std::filesystem::temp_directory_path() / "bench-uninstall-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) return 1;
    gRoot = pattern;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::filesystem::remove_all(gRoot);
    return 0;
}
