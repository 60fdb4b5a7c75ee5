// The backup archive against tar: 2,000 files (about 500 MB) added with
// addFile and written back with restoreAll, against `tar -cf` and `tar -xf`
// of the same files. Everything lives under one mkdtemp directory that is
// removed at the end; each restore goes to deleted originals, as an uninstall
// finds them.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "installer/actions/backup_archive.h"

extern char** environ;

namespace {

constexpr int kFiles = 2000;
constexpr size_t kFileSize = 250 * 1024;

struct Corpus {
    std::string root;
    std::vector<std::string> files;  // absolute paths under root/tree
    int64_t totalBytes = 0;
};

Corpus& corpus() {
    static Corpus c = [] {
        Corpus out;
        std::string pattern = (std::filesystem::temp_directory_path() / "bench-backup.XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        out.root = pattern;
        std::mt19937_64 rng(42);
        std::string content(kFileSize, '\0');
        for (int i = 0; i < kFiles; ++i) {
            std::string dir = out.root + "/tree/d" + std::to_string(i % 40);
            std::filesystem::create_directories(dir);
            for (size_t k = 0; k + 8 <= content.size(); k += 8) {
                uint64_t word = rng();
                std::memcpy(&content[k], &word, 8);
            }
            std::string path = dir + "/f" + std::to_string(i) + ".bin";
            std::ofstream(path, std::ios::binary).write(content.data(), static_cast<std::streamsize>(content.size()));
            out.files.push_back(path);
            out.totalBytes += static_cast<int64_t>(content.size());
        }
        std::atexit([] { std::filesystem::remove_all(corpus().root); });
        return out;
    }();
    return c;
}

int runCommand(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void BM_BackupArchiveAddAndRestore(benchmark::State& state) {
    Corpus& c = corpus();
    std::string archivePath = c.root + "/backup";
    std::string saved = c.root + "/saved";
    for (auto _ : state) {
        BackupArchive archive;
        if (archive.create(archivePath.c_str()) != 0) state.SkipWithError("create failed");
        for (const std::string& file : c.files) {
            ErrorChain err = archive.addFile(file.c_str(), kBackupNameBuffer, 0, 0);
            if (err) state.SkipWithError("add failed");
        }
        archive.close();
        state.PauseTiming();
        std::filesystem::rename(c.root + "/tree", saved);  // the files are gone, as after an uninstall
        state.ResumeTiming();
        BackupArchive reader;
        if (reader.open(archivePath.c_str()) != 0 || reader.restoreAll(nullptr, nullptr) != 0) {
            state.SkipWithError("restore failed");
        }
        reader.close();
        state.PauseTiming();
        std::filesystem::remove_all(c.root + "/tree");
        std::filesystem::rename(saved, c.root + "/tree");
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * c.totalBytes * 2);
}

void BM_TarCreateAndExtract(benchmark::State& state) {
    Corpus& c = corpus();
    std::string archivePath = c.root + "/backup.tar";
    std::string saved = c.root + "/saved";
    for (auto _ : state) {
        if (runCommand({"tar", "-cf", archivePath, "-C", c.root, "tree"}) != 0) state.SkipWithError("tar -cf");
        state.PauseTiming();
        std::filesystem::rename(c.root + "/tree", saved);
        state.ResumeTiming();
        if (runCommand({"tar", "-xf", archivePath, "-C", c.root}) != 0) state.SkipWithError("tar -xf");
        state.PauseTiming();
        std::filesystem::remove_all(c.root + "/tree");
        std::filesystem::rename(saved, c.root + "/tree");
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * c.totalBytes * 2);
}

BENCHMARK(BM_BackupArchiveAddAndRestore)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TarCreateAndExtract)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
