// Writing and reading back an action log: 100,000 FILE records and 1,000 VAR
// lines written through the action-log console and parsed with the
// uninstaller's reader, against fwrite and getline over the same bytes.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "installer/core/action_log.h"
#include "installer/core/parsed_action_log.h"

namespace {

constexpr int kFiles = 100000;
constexpr int kVariables = 1000;

std::string workDirectory() {
    static std::string dir = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "bench-action-log.XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        std::atexit([] { std::filesystem::remove_all(workDirectory()); });
        return pattern;
    }();
    return dir;
}

std::string filePath(int i) {
    return "/Applications/Zyndo Demo.app/Contents/Resources/data/folder" + std::to_string(i % 97) + "/file" +
           std::to_string(i) + ".dat";
}

void BM_ActionLogConsoleAndParser(benchmark::State& state) {
    std::string path = workDirectory() + "/console.log";
    int64_t bytes = 0;
    for (auto _ : state) {
        ActionLogConsole console;
        ErrorChain err;
        if (!console.Open(path.c_str(), 0, err)) state.SkipWithError("open failed");
        console.Print("%s", "/Library/Zyndo/saved/install.xml");
        console.Print("%s", "/tmp/praxtemp_backup");
        writeVariableCount(console, kVariables);
        for (int i = 0; i < kVariables; ++i) {
            std::string name = "VARIABLE_" + std::to_string(i);
            writeVariableRecord(console, name.c_str(), "/Applications/Zyndo Demo.app/Contents/value");
        }
        for (int i = 0; i < kFiles; ++i) writeFileRecord(console, (i & 1) != 0, filePath(i).c_str());
        if (!console.Close(err)) state.SkipWithError("close failed");
        ParsedActionLog log;
        readActionLogFile(err, path.c_str(), log, nullptr);
        if (err || log.fileRecords.count() != kFiles || log.varRecords.count() != kVariables) {
            state.SkipWithError("parse failed");
        }
        bytes = static_cast<int64_t>(std::filesystem::file_size(path));
    }
    state.SetBytesProcessed(state.iterations() * bytes);
}

void BM_FwriteAndGetline(benchmark::State& state) {
    std::string path = workDirectory() + "/stdio.log";
    int64_t bytes = 0;
    for (auto _ : state) {
        FILE* out = std::fopen(path.c_str(), "wb");
        std::fputs("/Library/Zyndo/saved/install.xml\r\n/tmp/praxtemp_backup\r\n", out);
        std::fprintf(out, "NUMVARS\t%d\r\n", kVariables);
        for (int i = 0; i < kVariables; ++i) {
            std::fprintf(out, "VAR\tVARIABLE_%d\t%s\r\n", i, "/Applications/Zyndo Demo.app/Contents/value");
        }
        for (int i = 0; i < kFiles; ++i) {
            std::string line = std::string("FILE\t") + ((i & 1) != 0 ? "OVER" : "CREATE") + "\t" + filePath(i) + "\r\n";
            std::fwrite(line.data(), 1, line.size(), out);
        }
        std::fclose(out);
        FILE* in = std::fopen(path.c_str(), "rb");
        char* line = nullptr;
        size_t capacity = 0;
        int64_t files = 0;
        while (::getline(&line, &capacity, in) >= 0) files += line[0] == 'F';
        std::free(line);
        std::fclose(in);
        benchmark::DoNotOptimize(files);
        bytes = static_cast<int64_t>(std::filesystem::file_size(path));
    }
    state.SetBytesProcessed(state.iterations() * bytes);
}

BENCHMARK(BM_ActionLogConsoleAndParser)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FwriteAndGetline)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
