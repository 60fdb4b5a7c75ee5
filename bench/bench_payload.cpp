// Extraction speed of a payload image against `tar -xzf` of the same files.
//
// Generates about 500 MB of mixed files (text and binaries, a few thousand),
// packs them once as a payload image (zlib level 6 per file) and once as a
// .tar.gz (gzip's default level 6), then times extracting every file to a
// fresh directory: with DecompressManager (load the image, inflate each file,
// write it) and with `tar -xzf`. Everything lives under one mkdtemp
// directory that is removed at the end.
//
// The first 200 MB of the files also make a solid image, cut into chunks as
// the packer cuts them, for the solid window: its load (every chunk inflated
// once, the records indexed) and a load followed by every record read last
// to first on one thread per core, as an installing run takes them.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "foundation/durable_file.h"
#include "foundation/paths.h"
#include "foundation/threads.h"
#include "installer/payload/decompress_manager.h"
#include "installer/payload/payload_writer.h"
#include "tests/tools/bulk_payload.h"
#include "tests/tools/payload_writer.h"

namespace {

struct Corpus {
    std::string root;         // the mkdtemp directory
    std::string image;        // payload image file
    std::string archive;      // .tar.gz of the same files
    std::string solidImage;   // the first files as a solid image
    std::vector<std::string> aliases;
    int64_t totalBytes = 0;
};
Corpus corpus;

void prepareCorpus() {
    std::string pattern = (std::filesystem::temp_directory_path() / "bench-payload-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    corpus.root = pattern;
    const std::string source = corpus.root + "/source";
    std::filesystem::create_directories(source);

    std::mt19937_64 rng(20240611);
    BlobSpec main;
    main.level = 6;
    constexpr int64_t kTarget = 500ll << 20;
    constexpr int64_t kSolidTarget = 200ll << 20;
    BlobSpec solid;
    solid.layout = BlobLayout::Striped;
    solid.shuffleTable = false;
    int64_t solidBytes = 0;
    int index = 0;
    while (corpus.totalBytes < kTarget) {
        // Mostly small and medium files, a few large ones.
        size_t size = (index % 97 == 0) ? (4u << 20) + rng() % (12u << 20)
                      : (index % 5 == 0) ? 64 * 1024 + rng() % (512 * 1024)
                                         : 512 + rng() % (96 * 1024);
        bool text = index % 2 == 0;
        std::string alias = "dir" + std::to_string(index % 40) + "/file" + std::to_string(index) +
                            (text ? ".txt" : ".bin");
        std::string content = text ? makeBulkText(rng, size) : makeBulkBinary(rng, size);
        std::filesystem::create_directories(source + "/dir" + std::to_string(index % 40));
        writePayloadFile(source + "/" + alias, content);
        corpus.totalBytes += static_cast<int64_t>(content.size());
        corpus.aliases.push_back(alias);
        if (solidBytes < kSolidTarget) {
            solidBytes += static_cast<int64_t>(content.size());
            solid.records.push_back(fileRecord(alias, content));
        }
        main.records.push_back(fileRecord(alias, std::move(content)));
        ++index;
    }
    solid.chunks = static_cast<int>(std::min<int64_t>((solidBytes + kSolidChunkTargetSize - 1) / kSolidChunkTargetSize,
                                                      kSolidStreamMaxChunks));
    {
        ImageSpec solidPayload;
        solidPayload.main = std::move(solid);
        corpus.solidImage = corpus.root + "/solid.ibin";
        writePayloadFile(corpus.solidImage, buildPayloadImage(solidPayload));
    }
    ImageSpec payload;
    payload.main = std::move(main);
    corpus.image = corpus.root + "/installer.ibin";
    writePayloadFile(corpus.image, buildPayloadImage(payload));
    payload.main.reset();

    corpus.archive = corpus.root + "/files.tar.gz";
    if (runProgramArgs({"tar", "-czf", corpus.archive, "-C", source, "."}) != 0)
        throw std::runtime_error("tar -czf failed");
    std::filesystem::remove_all(source);
    std::fprintf(stderr, "corpus: %zu files, %.1f MB; image %.1f MB; tar.gz %.1f MB\n", corpus.aliases.size(),
                 corpus.totalBytes / 1e6, std::filesystem::file_size(corpus.image) / 1e6,
                 std::filesystem::file_size(corpus.archive) / 1e6);
}

std::string freshDestination(const char* name) {
    std::string destination = corpus.root + "/" + name;
    std::filesystem::remove_all(destination);
    std::filesystem::create_directories(destination);
    return destination;
}

// Extracts every file of the image under `destination`, creating the
// directories the aliases name. Aborts the benchmark on any error.
void extractAll(benchmark::State& state, const std::string& destination) {
    DecompressManager manager;
    ErrorChain err;
    manager.init(err, corpus.image.c_str(), 0, kFileManagerEarlyBlob | kFileManagerMainBlob, nullptr);
    if (err) {
        state.SkipWithError(formatErrorLines(err, 2).c_str());
        return;
    }
    std::unique_ptr<char[]> data;
    RefString target;
    for (const PayloadRecord& entry : manager.mainBlob().entries) {
        int64_t size = 0;
        manager.extractFile(err, entry.header.alias, size, data, nullptr);
        if (err && getErrorCode(err) != kPayloadEmptyFile) break;
        err.reset();
        if (!joinPathInsideRoot(destination, entry.header.aliasView(), target, err)) break;
        if (!createParentPath(target.c_str(), err)) break;
        int fd = open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
        bool ok = fd >= 0 && writeAll(fd, data.get(), static_cast<size_t>(size));
        if (fd >= 0 && close(fd) != 0) ok = false;
        if (!ok) {
            makeError(err, "extractAll", errno, "cannot write %s", target.c_str());
            break;
        }
    }
    if (err) state.SkipWithError(formatErrorLines(err, 2).c_str());
}

double decompressSeconds = 0;
double tarSeconds = 0;

void BM_DecompressManagerExtract(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        std::string destination = freshDestination("out-payload");
        state.ResumeTiming();
        auto start = std::chrono::steady_clock::now();
        extractAll(state, destination);
        decompressSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    state.SetBytesProcessed(state.iterations() * corpus.totalBytes);
}

void BM_TarExtract(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        std::string destination = freshDestination("out-tar");
        state.ResumeTiming();
        auto start = std::chrono::steady_clock::now();
        if (runProgramArgs({"tar", "-xzf", corpus.archive, "-C", destination}) != 0) state.SkipWithError("tar -xzf failed");
        tarSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    state.SetBytesProcessed(state.iterations() * corpus.totalBytes);
}

// The load of the solid image: every chunk inflated once, the records
// indexed on the way.
void BM_SolidLoad(benchmark::State& state) {
    for (auto _ : state) {
        DecompressManager manager;
        ErrorChain err;
        manager.init(err, corpus.solidImage.c_str(), 0, kFileManagerEarlyBlob | kFileManagerMainBlob, nullptr);
        if (err) state.SkipWithError(formatErrorLines(err, 2).c_str());
    }
}

// The load, then every record read from the window last to first by one
// thread per core, as an installing run's workers take them (no files are
// written). Counters: the chunk inflations of the reads, and of the load.
void BM_SolidReadBackToFront(benchmark::State& state) {
    int64_t readInflations = 0;
    int64_t loadInflations = 0;
    for (auto _ : state) {
        DecompressManager manager;
        ErrorChain err;
        manager.init(err, corpus.solidImage.c_str(), 0, kFileManagerEarlyBlob | kFileManagerMainBlob, nullptr);
        if (err || !manager.mainBlob().window) {
            state.SkipWithError(err ? formatErrorLines(err, 2).c_str() : "the image fits the solid window");
            return;
        }
        const PayloadBlob& blob = manager.mainBlob();
        loadInflations = blob.window->inflations();
        std::atomic<size_t> next{0};
        std::atomic<bool> failed{false};
        std::vector<std::thread> readers;
        for (int32_t t = 0; t < getDefaultThreadCount(); ++t) {
            readers.emplace_back([&] {
                int64_t size = 0;
                std::unique_ptr<char[]> data;
                for (size_t i = next++; i < blob.entries.size(); i = next++) {
                    ErrorChain readError;
                    manager.extractFileAt(readError, &blob, static_cast<int32_t>(blob.entries.size() - 1 - i), size,
                                          data, nullptr);
                    if (readError && getErrorCode(readError) != kPayloadEmptyFile) failed = true;
                }
            });
        }
        for (std::thread& reader : readers) reader.join();
        if (failed) state.SkipWithError("a record did not read");
        readInflations = blob.window->inflations() - loadInflations;
    }
    state.counters["load inflations"] = static_cast<double>(loadInflations);
    state.counters["read inflations"] = static_cast<double>(readInflations);
}

BENCHMARK(BM_DecompressManagerExtract)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SolidLoad)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SolidReadBackToFront)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TarExtract)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    int result = 0;
    try {
        prepareCorpus();
        benchmark::RunSpecifiedBenchmarks();
        if (decompressSeconds > 0 && tarSeconds > 0)
            std::fprintf(stderr, "last run: DecompressManager %.3f s, tar -xzf %.3f s, speed-up %.2fx\n",
                         decompressSeconds, tarSeconds, tarSeconds / decompressSeconds);
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "bench_payload: %s\n", failure.what());
        result = 1;
    }
    benchmark::Shutdown();
    if (!corpus.root.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(corpus.root, ignored);
    }
    return result;
}
