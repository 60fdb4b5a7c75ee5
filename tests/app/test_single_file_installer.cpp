// The single-file installer made by zyndo-pack from samples/demo, run as a
// user gets it: cut short by a broken download it names itself as
// incomplete in every mode before anything else runs; installed, it leaves
// an uninstaller that is the engine alone, which uninstalls the product
// unattended and in the console. Installations run in a private mount
// namespace (overlays over /etc, /opt, /usr/local and /var/log).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <elf.h>
#include <filesystem>
#include <string>
#include <vector>

#include "app_test_support.h"
#include "packed_demo.h"
#include "system_sandbox.h"
#include "tests/support/mount_namespace.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace system_sandbox;

namespace fs = std::filesystem;

const std::string kInstaller = ZYNDO_INSTALLER;
const std::string kDemo = std::string(ZYNDO_SOURCE_DIR) + "/samples/demo";
constexpr int kDamagedStatus = 253;  // the exit status of a checksum mismatch (-3)

#define CHECK(condition, message)                             \
    do {                                                      \
        if (!(condition)) return std::string(message) + "\n"; \
    } while (0)

bool contains(const std::string& text, const std::string& needle) { return text.find(needle) != std::string::npos; }

size_t count(const std::string& text, const std::string& needle) {
    size_t found = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++found;
    return found;
}

// The start-up marker after "_BIN" (the bytes the packer leaves as they are).
std::string markerTail() { return std::string("ARYIMAGEOFFSET_") + '\0'; }

std::string unpatchedMarker() { return std::string("_BIN") + markerTail(); }

// The payload base that the packer patched into the installer's marker.
int64_t payloadBaseOf(const std::string& installer) {
    const size_t at = installer.find(markerTail());
    if (at == std::string::npos || at < 4 || installer.find(markerTail(), at + 1) != std::string::npos) return -1;
    uint32_t base = 0;
    std::memcpy(&base, installer.data() + at - 4, 4);
    return base;
}

// Where the engine's loaded segments end: the program still starts when
// only bytes after this are missing.
int64_t loadedEndOf(const std::string& engine) {
    if (engine.size() < sizeof(Elf64_Ehdr)) return -1;
    Elf64_Ehdr header;
    std::memcpy(&header, engine.data(), sizeof header);
    int64_t end = 0;
    for (int i = 0; i < header.e_phnum; ++i) {
        Elf64_Phdr segment;
        const size_t at = header.e_phoff + static_cast<size_t>(i) * header.e_phentsize;
        if (at + sizeof segment > engine.size()) return -1;
        std::memcpy(&segment, engine.data() + at, sizeof segment);
        if (segment.p_type == PT_LOAD) end = std::max<int64_t>(end, segment.p_offset + segment.p_filesz);
    }
    return end;
}

std::string cutShortInEveryMode(const std::string& work, const std::string& installer) {
    Sandbox sandbox(work);
    const std::string mounted = sandbox.mount();
    if (!mounted.empty()) return mounted;
    const std::string bytes = readWholeFile(installer);
    const auto size = static_cast<int64_t>(bytes.size());
    const int64_t base = payloadBaseOf(bytes);
    CHECK(base > 0 && base < size, "no payload base in the packed installer");
    const int64_t loaded = loadedEndOf(bytes);
    CHECK(loaded > 0 && loaded < base, "the engine's loaded part is not before its payload");
    // Without its header the payload's size is unknown: the least the file
    // could be is the engine, the header and a trailer.
    const int64_t least = base + 72 + 24;

    struct Cut {
        const char* label;
        int64_t at;
    };
    const std::vector<Cut> cuts = {
        {"inside the trailer's digest", size - 10},
        {"at the trailer", size - 24},
        {"inside the payload", base + (size - base) / 2},
        {"inside the payload header", base + 40},
        {"just after the engine", base},
        {"one byte into the engine", base - 1},
        {"inside the engine, after its loaded part", loaded + (base - loaded) / 2},
    };
    const std::vector<std::vector<std::string>> modes = {
        {"-version"}, {"-help"}, {"-gui=0"}, {"-auto"}, {"-testRun"}};
    const std::string cutFile = work + "/cut-installer";
    for (const Cut& cut : cuts) {
        writeWholeFile(cutFile, bytes.substr(0, static_cast<size_t>(cut.at)));
        ::chmod(cutFile.c_str(), 0755);
        const std::string expected = "The installer file is incomplete or damaged (" + std::to_string(cut.at) + " of " +
                                     (cut.at < base + 72 ? "at least " + std::to_string(least)
                                                         : std::to_string(size)) +
                                     " bytes). Download it again.";
        for (const std::vector<std::string>& mode : modes) {
            const ProcessResult run = runProgram(cutFile, mode, "", sandbox.environment(), 60);
            const std::string what = std::string(cut.label) + ", " + mode[0] + ": exit " + std::to_string(run.status) +
                                     "\n" + run.out + run.err;
            CHECK(run.status == kDamagedStatus, what);
            CHECK(contains(run.err, expected), "expected \"" + expected + "\"; " + what);
            CHECK(!contains(run.out + run.err, "Zyndo Demo") && !contains(run.out, "Usage"), what);
        }
        CHECK(!fs::exists("/opt/zyndo-demo") && !fs::exists("/var/log/zyndo-demo.log"),
              std::string("something was installed from a file cut ") + cut.label);
    }
    return "";
}

// Installs the packed demo and checks what the install registered as its
// uninstaller: the engine alone, the payload left behind.
std::string installAndCheckUninstaller(Sandbox& sandbox, const std::string& installer) {
    const ProcessResult install = runProgram(installer, {"-auto"}, "", sandbox.environment(), 60);
    CHECK(install.status == 0, "install exit " + std::to_string(install.status) + "\n" + install.out + install.err);
    CHECK(fs::exists("/opt/zyndo-demo/bin/zyndo-demo"), "not installed");
    const std::string packed = readWholeFile(installer);
    const int64_t base = payloadBaseOf(packed);
    CHECK(base > 0, "no payload base in the packed installer");
    const PathState uninstaller = stateOf("/opt/zyndo-demo/uninstall/uninstall");
    CHECK(uninstaller.kind == 'f' && uninstaller.mode == 0755, "uninstaller: " + describe(uninstaller).substr(0, 40));
    // Exactly the engine: the bytes before the payload, the marker as an
    // engine that was never packed has it; no payload, no trailer.
    std::string engine = packed.substr(0, static_cast<size_t>(base));
    engine.replace(engine.find(markerTail()) - 4, 20, unpatchedMarker());
    CHECK(uninstaller.data.size() == static_cast<size_t>(base),
          "uninstaller size " + std::to_string(uninstaller.data.size()) + ", engine " + std::to_string(base));
    CHECK(uninstaller.data == engine, "the uninstaller is not the packed installer's engine");
    CHECK(count(uninstaller.data, unpatchedMarker()) == 1, "the uninstaller's marker is not unpatched");
    const std::string log = readWholeFile("/var/log/zyndo-demo.log");
    CHECK(contains(log, "FILE\tCREATE\t/opt/zyndo-demo/uninstall/uninstall\r\n"), log);
    std::printf("[ INFO ] packed installer %zu bytes, registered uninstaller %zu bytes\n", packed.size(),
                uninstaller.data.size());
    return "";
}

std::string productIsGone(const ProcessResult& removal) {
    CHECK(removal.status == 0, "uninstall exit " + std::to_string(removal.status) + "\n" + removal.out + removal.err);
    CHECK(!fs::exists("/opt/zyndo-demo"), "the product stayed:\n" + removal.out + removal.err);
    CHECK(!fs::exists("/usr/local/bin/zyndo-demo"), "the link stayed");
    CHECK(!contains(readWholeFile("/var/log/zyndo_installs"), "Zyndo Demo="), "still registered");
    CHECK(!fs::exists("/var/log/zyndo-demo.log"), "the action log stayed");
    return "";
}

std::string uninstallerWithoutPayload(const std::string& work, const std::string& installer) {
    Sandbox sandbox(work);
    const std::string mounted = sandbox.mount();
    if (!mounted.empty()) return mounted;
    const std::vector<std::string> registered = {"-uninstallApp=Zyndo Demo", "-log=/var/log/zyndo-demo.log"};
    const std::string uninstaller = "/opt/zyndo-demo/uninstall/uninstall";

    // Unattended.
    std::string failed = installAndCheckUninstaller(sandbox, installer);
    if (!failed.empty()) return failed;
    // Without the uninstall options it has nothing to install, and says so.
    const ProcessResult plain = runProgram(uninstaller, {"-gui=0"}, "", sandbox.environment(), 60);
    CHECK(plain.status == 254 && contains(plain.out + plain.err, "missing the installer binary"),
          "a plain run of the uninstaller: exit " + std::to_string(plain.status) + "\n" + plain.out + plain.err);
    std::vector<std::string> unattended = registered;
    unattended.push_back("-auto");
    failed = productIsGone(runProgram(uninstaller, unattended, "", sandbox.environment(), 60));
    if (!failed.empty()) return "unattended: " + failed;

    // In the console: its question answered yes, its pages with Enter.
    failed = installAndCheckUninstaller(sandbox, installer);
    if (!failed.empty()) return failed;
    std::vector<std::string> console = registered;
    console.push_back("-gui=0");
    failed = productIsGone(runProgram(uninstaller, console, "yes\n" + std::string(20, '\n'), sandbox.environment(), 60));
    if (!failed.empty()) return "console: " + failed;
    return "";
}

TEST(SingleFileInstaller, ACutDownloadIsNamedInEveryModeBeforeAnythingRuns) {
    TempDir packed("zyndo-demo-packed");
    const std::string installer = packDemo(packed.path());
    TempDir work("zyndo-demo-cut");
    EXPECT_PRIVATE_MOUNTS_OK([&] { return cutShortInEveryMode(work.path(), installer); });
}

TEST(SingleFileInstaller, TheRegisteredUninstallerIsTheEngineWithoutThePayload) {
    TempDir packed("zyndo-demo-packed");
    const std::string installer = packDemo(packed.path());
    TempDir work("zyndo-demo-e2e");
    EXPECT_PRIVATE_MOUNTS_OK([&] { return uninstallerWithoutPayload(work.path(), installer); });
}

}  // namespace
