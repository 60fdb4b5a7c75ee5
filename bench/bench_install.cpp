// The installing run against the system tools on the same files.
//
// A bulk installation of about 170 MB in 5,000 files (tests/tools/
// bulk_payload) is written once as a payload image, a directory tree and a
// .tar.gz. Then, each into a fresh directory:
//   UnpackOnly   the unpack-only run from the image (reading the image
//                included), against TarExtract: `tar -xzf` of the .tar.gz;
//   TreeInstall  the installing run from the directory tree (action log,
//                backup archive and records included), against CopyTree:
//                `cp -a` of the tree's files.
// BULK_MB, BULK_FILES and BULK_SOLID=1 (a solid image of 32 chunks) change
// the corpus, BULK_DIR names one that bulk_payload wrote before (nothing is
// generated then); PRAX_NUM_THREADS sets the installing run's worker count.
// The counters load_ms and run_ms split the installer's time into reading
// the payload and description, and the run itself. A generated corpus lives
// under one mkdtemp directory that is removed at the end.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "bench/quiet_console.h"
#include "installer/actions/installing_run.h"
#include "installer/actions/linux_installer.h"
#include "tests/tools/bulk_payload.h"

namespace {

struct Corpus {
    std::string root;
    BulkPayload payload;
};
Corpus corpus;

void prepareCorpus() {
    std::string pattern = (std::filesystem::temp_directory_path() / "bench-install-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    corpus.root = pattern;
    BulkPayloadShape shape;
    if (const char* existing = std::getenv("BULK_DIR")) {
        // A corpus that bulk_payload wrote before (profiling without the
        // generation): only its paths are needed.
        corpus.payload.tree = std::string(existing) + "/tree";
        corpus.payload.image = std::string(existing) + "/payload.ibin";
        corpus.payload.tarball = std::string(existing) + "/files.tar.gz";
        corpus.payload.totalBytes = 0;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(corpus.payload.tree + "/files")) {
            if (entry.is_regular_file()) corpus.payload.totalBytes += static_cast<int64_t>(entry.file_size());
        }
        return;
    }
    if (const char* mb = std::getenv("BULK_MB")) shape.totalBytes = std::atoll(mb) << 20;
    if (const char* files = std::getenv("BULK_FILES")) shape.fileCount = std::atoi(files);
    if (const char* solid = std::getenv("BULK_SOLID")) shape.solid = solid[0] == '1';
    corpus.payload = writeBulkPayload(corpus.root, shape);
    std::fprintf(stderr, "corpus: %zu files, %.1f MB, %s image of %.1f MB, tar.gz %.1f MB\n",
                 corpus.payload.relativePaths.size(), static_cast<double>(corpus.payload.totalBytes) / 1e6,
                 shape.solid ? "solid" : "plain",
                 static_cast<double>(std::filesystem::file_size(corpus.payload.image)) / 1e6,
                 static_cast<double>(std::filesystem::file_size(corpus.payload.tarball)) / 1e6);
}

std::string freshDestination(const char* name) {
    const std::string destination = corpus.root + "/" + name;
    std::filesystem::remove_all(destination);
    std::filesystem::create_directories(destination);
    // Write back what the previous round left dirty, so each round starts
    // from the same page-cache state.
    ::sync();
    return destination;
}

// Loads the bulk installation into a fresh installer; false on failure.
bool loadInstaller(LinuxInstaller& installer, QuietConsole& console, const std::string& path, int32_t type) {
    ErrorChain err;
    if (!installer.variables.init("HostInstallation", &installer, &console, err)) return false;
    installer.setLogConsole(&console, 0);
    installer.initFileManager(err, path.c_str(), 0, 0, type, nullptr);
    if (err) return false;
    installer.initFileManagerFull(err, nullptr);
    if (err) return false;
    return installer.extractInstallationData(nullptr) == 0;
}

void BM_TarExtract(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        const std::string destination = freshDestination("tar");
        state.ResumeTiming();
        if (runProgramArgs({"tar", "-xzf", corpus.payload.tarball, "-C", destination}) != 0) {
            state.SkipWithError("tar -xzf failed");
        }
    }
    state.SetBytesProcessed(state.iterations() * corpus.payload.totalBytes);
}

void BM_UnpackOnly(benchmark::State& state) {
    double loadMs = 0;
    double runMs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const std::string destination = freshDestination("unpack");
        state.ResumeTiming();
        const auto begin = std::chrono::steady_clock::now();
        QuietConsole console;
        LinuxInstaller installer{0, 0, 0, (corpus.root + "/registry").c_str()};
        if (!loadInstaller(installer, console, corpus.payload.image, kInitAppendedPayload)) {
            state.SkipWithError("loading the image failed");
            break;
        }
        const auto loaded = std::chrono::steady_clock::now();
        installer.setUnpackInstall(destination.c_str(), RefString());
        if (performInstallation(installer, nullptr) != 0) state.SkipWithError("unpack failed");
        loadMs += std::chrono::duration<double, std::milli>(loaded - begin).count();
        runMs += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - loaded).count();
    }
    state.counters["load_ms"] = loadMs / static_cast<double>(state.iterations());
    state.counters["run_ms"] = runMs / static_cast<double>(state.iterations());
    state.SetBytesProcessed(state.iterations() * corpus.payload.totalBytes);
}

void BM_CopyTree(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        const std::string destination = freshDestination("copy");
        state.ResumeTiming();
        if (runProgramArgs({"cp", "-a", corpus.payload.tree + "/files/.", destination}) != 0) {
            state.SkipWithError("cp -a failed");
        }
    }
    state.SetBytesProcessed(state.iterations() * corpus.payload.totalBytes);
}

void BM_TreeInstall(benchmark::State& state) {
    double loadMs = 0;
    double runMs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const std::string destination = freshDestination("install");
        state.ResumeTiming();
        const auto begin = std::chrono::steady_clock::now();
        QuietConsole console;
        LinuxInstaller installer{0, 0, 0, (corpus.root + "/registry").c_str()};
        if (!loadInstaller(installer, console, corpus.payload.tree, kInitDirectoryTree)) {
            state.SkipWithError("loading the tree failed");
            break;
        }
        const auto loaded = std::chrono::steady_clock::now();
        (void)installer.variables.setValue("INSTALL_ROOT", destination.c_str());
        if (performInstallation(installer, nullptr) != 0) state.SkipWithError("install failed");
        loadMs += std::chrono::duration<double, std::milli>(loaded - begin).count();
        runMs += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - loaded).count();
    }
    state.counters["load_ms"] = loadMs / static_cast<double>(state.iterations());
    state.counters["run_ms"] = runMs / static_cast<double>(state.iterations());
    state.SetBytesProcessed(state.iterations() * corpus.payload.totalBytes);
}

BENCHMARK(BM_TarExtract)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_UnpackOnly)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_CopyTree)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_TreeInstall)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    prepareCorpus();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::filesystem::remove_all(corpus.root);
    return 0;
}
