// Loading the file sets of a large installation description: 20,000 FN
// entries in 200 file sets, generated here. Measured: parsing the document
// and reading the file sets into the Installer's records (registered with the
// disk-space evaluator), without and with payload lookups of every file.
#include <benchmark/benchmark.h>

#include <string>

#include "foundation/xml.h"
#include "installer/actions/linux_installer.h"
#include "installer/payload/file_manager.h"

namespace {

// The product, 200 * 100 = 20,000, is the count loadOnce checks the loaded installer against and
// the value of the files counter.
constexpr int kFileSets = 200;
constexpr int kFilesPerSet = 100;

// Generated on the first call and kept for the process, so the three benchmarks work on the same
// text.
const std::string& description() {
    static const std::string text = [] {
        std::string out = "<ZyndoGroupInstallation>\n <ProductDesc><Fullname>Bench</Fullname></ProductDesc>\n"
                          " <DiskSpaceInfo><Track>INSTALL_DIR</Track></DiskSpaceInfo>\n";
        for (int set = 0; set < kFileSets; ++set) {
            // Each set gets a condition text of its own, while the FN entries below share one
            // condition and, within a set, one Dest.
            out += " <FileSet Name=\"set" + std::to_string(set) + "\" Desc=\"Component " + std::to_string(set) +
                   "\" Condition=\"[COMPONENT_" + std::to_string(set) + "] == 1\">\n";
            for (int file = 0; file < kFilesPerSet; ++file) {
                // The underscore keeps ids unique: set 1, file 11 gives 1_11 and set 11, file 1
                // gives 11_1, where plain joining would make both 111.
                const std::string id = std::to_string(set) + "_" + std::to_string(file);
                out += "  <FN Alias=\"f" + id + "\" Dest=\"[INSTALL_DIR]/lib/c" + std::to_string(set) +
                       "\" Condition=\"[ARCH] == 64\" BackupExisting=\"1\" Log=\"Uninstall;Cleanup\">payload/c" +
                       std::to_string(set) + "/file" + id + ".dat</FN>\n";
            }
            out += " </FileSet>\n";
        }
        out += "</ZyndoGroupInstallation>\n";
        return out;
    }();
    return text;
}

// A payload whose every file is known, with a size; extraction is not used.
class SizesOnlyManager : public FileManager {
public:
    void init(ErrorChain& err, const char*, int64_t, int32_t, ProgressSink*) override { err.reset(); }
    void releaseData() override {}
    void extractFile(ErrorChain& err, const char*, int64_t&, std::unique_ptr<char[]>&, PayloadFileEntry*) override {
        // An error instead of empty data, so a load that began to extract would not pass for a
        // success.
        makeError(err, "extractFile", -1, "not used");
    }
    void extractInstallationFile(ErrorChain& err, const char*, int64_t&, const char*&,
                                 EmbeddedInstallationEntry*) override {
        makeError(err, "extractInstallationFile", -1, "not used");
    }
    void getFileInfo(ErrorChain& err, PayloadFileEntry& info, const char* alias) override {
        err.reset();
        // The size depends on the alias alone, so it is the same in every run: f0_0 has 4
        // characters and gives 4000, f199_99 has 7 and gives 7000.
        info.header.fileSize = static_cast<int64_t>(std::char_traits<char>::length(alias)) * 1000;
    }
    bool hasFile(const char*) const override { return true; }
    bool hasInstallation(const char*) const override { return false; }
    const PayloadBinaryHeader* getBinaryHeader() const override { return nullptr; }
};

// Each call builds and destroys its own installer, so records never pile up between iterations;
// setup and parsing are part of the measured time.
void loadOnce(benchmark::State& state, bool withPayload) {
    LinuxInstaller installer(0, 0, 1, "/nonexistent/zyndo_installs");
    ErrorChain err;
    if (!installer.variables.init("HostInstallation", &installer, nullptr, err)) state.SkipWithError("init");
    if (!installer.description.ParseBuffer(description(), -1, kXmlStrictAll, err)) state.SkipWithError("parse");
    // The variable every Dest starts with. It is tracked before readFileSets, which registers the
    // files with the disk-space evaluator.
    installer.diskSpace.trackVariable("INSTALL_DIR");
    if (withPayload) {
        // Must be set before readFileSets, whose lookups it answers.
        installer.fileManager = new SizesOnlyManager();
    } else {
        installer.initFlags = kInitNoPayload;
    }
    installer.readFileSets();
    // A load that dropped entries would look faster than it is, so a wrong count fails the
    // benchmark.
    if (installer.files.count() != kFileSets * kFilesPerSet) state.SkipWithError("wrong file count");
    benchmark::DoNotOptimize(installer.files);
}

void BM_LoadFileSets(benchmark::State& state) {
    for (auto _ : state) loadOnce(state, false);
    state.counters["files"] = kFileSets * kFilesPerSet;
}
BENCHMARK(BM_LoadFileSets)->Unit(benchmark::kMillisecond);

void BM_LoadFileSetsWithPayloadSizes(benchmark::State& state) {
    for (auto _ : state) loadOnce(state, true);
    state.counters["files"] = kFileSets * kFilesPerSet;
}
BENCHMARK(BM_LoadFileSetsWithPayloadSizes)->Unit(benchmark::kMillisecond);

// The parse alone, for comparison.
void BM_ParseDescriptionOnly(benchmark::State& state) {
    for (auto _ : state) {
        PXML document;
        ErrorChain err;
        // Same text and flags as in loadOnce, so this time can be set against the two loading
        // benchmarks.
        if (!document.ParseBuffer(description(), -1, kXmlStrictAll, err)) state.SkipWithError("parse");
        benchmark::DoNotOptimize(document.GetTagCount());
    }
}
BENCHMARK(BM_ParseDescriptionOnly)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
