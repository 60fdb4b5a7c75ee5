// A local user against root's window run: the installer, run as root with a
// display named (never reached), must load no window module but the one it
// checked. A user's module (planted_module.c) proves by a file that its
// code ran. Each case stands for one way a user could slip it in: swapped
// for the checked file between the check and the load (module_swap_shim.c
// swaps it right before the load, every time), in a folder the user may
// write, or in a folder the old search went on to.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app_test_support.h"
#include "tests/support/temp_dir.h"
#include "window_module_support.h"

namespace {

namespace fs = std::filesystem;

const std::string kInstaller = ZYNDO_INSTALLER;
constexpr uid_t kUser = 65534;

bool contains(const std::string& text, const std::string& needle) { return text.find(needle) != std::string::npos; }

// A window run: a display named but never reached, nothing of the caller's
// installer settings.
std::vector<std::string> windowEnvironment(const std::string& proof) {
    return {"DISPLAY=:97", "WAYLAND_DISPLAY", "ZYNDO_INSTALLER_DEBUG", "ZYNDO_INSTALLER_DIR",
            "ZYNDO_INSTALLER_LOG_DIRECTORY", "ZYNDO_PLANTED_PROOF=" + proof};
}

// Copies a module file to `to` (root's, mode 0644).
void placeModule(const std::string& from, const std::string& to) {
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
    ASSERT_EQ(::chmod(to.c_str(), 0644), 0);
}

class WindowModuleTrap : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root";
    }
    TempDir work_{"zyndo-module-trap"};
    std::string proof_ = work_.file("proof");
};

// The module beside an installer that carries none is checked through a
// descriptor, then swapped for the user's before the load: what loads is
// what was checked.
TEST_F(WindowModuleTrap, ASwapAfterTheCheckDoesNotChangeWhatLoads) {
    const std::string installer = work_.file("installer");
    writeInstallerWithoutModule(kInstaller, installer);
    placeModule(builtGraphicalModule(kInstaller), work_.file(kGraphicalModuleName));
    placeModule(ZYNDO_PLANTED_MODULE, work_.file("planted.so"));
    const char* asan = std::getenv("ASAN_OPTIONS");
    std::string asanOptions = asan != nullptr && asan[0] != '\0' ? std::string(asan) + ":" : "";
    // The swap is loaded before the sanitizer's run-time library.
    asanOptions += "verify_asan_link_order=0";
    std::vector<std::string> environment = windowEnvironment(proof_);
    environment.insert(environment.end(), {"LD_PRELOAD=" ZYNDO_MODULE_SWAP_SHIM, "ASAN_OPTIONS=" + asanOptions,
                                           "ZYNDO_SWAP_FROM=" + work_.file("planted.so"),
                                           "ZYNDO_SWAP_TO=" + work_.file(kGraphicalModuleName)});
    const ProcessResult run = runProgram(installer, {"-help"}, "", environment, 120);
    // The swap took place.
    EXPECT_FALSE(fs::exists(work_.file("planted.so"))) << run.err;
    EXPECT_FALSE(fs::exists(proof_)) << "the user's module ran as root\n" << run.out << run.err;
    // The genuine module loaded (the window then fails on the display that
    // is not there): nothing says it could not be loaded.
    EXPECT_FALSE(contains(run.err, "could not be loaded")) << run.err;
}

// A root run finds the module only in folders no other user may write; a
// module in one the user may write is not loaded, and the run goes on in
// the console after one line saying why.
TEST_F(WindowModuleTrap, AModuleInAFolderTheUserMayWriteIsNotLoaded) {
    const std::string folder = work_.file("downloads");
    fs::create_directory(folder);
    ASSERT_EQ(::chown(folder.c_str(), kUser, kUser), 0);
    ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
    const std::string installer = folder + "/installer";
    writeInstallerWithoutModule(kInstaller, installer);
    // Both root's files: only the folder is the user's, who could replace
    // them at will.
    placeModule(ZYNDO_PLANTED_MODULE, folder + "/" + kGraphicalModuleName);
    const ProcessResult run = runProgram(installer, {"-help"}, "", windowEnvironment(proof_), 120);
    EXPECT_FALSE(fs::exists(proof_)) << "the user's module ran as root\n" << run.err;
    EXPECT_EQ(run.status, 0) << run.err;
    const std::string line = "WARNING: The graphical user interface could not be loaded (" + folder;
    EXPECT_TRUE(contains(run.err, line)) << run.err;
    EXPECT_TRUE(contains(run.err, "65534")) << run.err;
    EXPECT_TRUE(contains(run.err, "); running in the console.\n")) << run.err;
    EXPECT_TRUE(contains(run.out + run.err, "-help,-h - prints this help")) << run.out;
}

// Only the folder of the installer is searched: a lib/zyndo folder beside
// it (which a user may create under /tmp and flip between a genuine module
// and their own) is never looked at.
TEST_F(WindowModuleTrap, NoModuleIsLookedForOutsideTheInstallersFolder) {
    const std::string folder = work_.file("bin");
    fs::create_directories(folder);
    fs::create_directories(work_.file("lib/zyndo"));
    const std::string installer = folder + "/installer";
    writeInstallerWithoutModule(kInstaller, installer);
    placeModule(ZYNDO_PLANTED_MODULE, work_.file("lib/zyndo/") + kGraphicalModuleName);
    const ProcessResult run = runProgram(installer, {"-help"}, "", windowEnvironment(proof_), 120);
    EXPECT_FALSE(fs::exists(proof_)) << "the user's module ran as root\n" << run.err;
    EXPECT_TRUE(contains(run.err, "there is no zyndo-gui.so beside " + installer)) << run.err;
    EXPECT_TRUE(contains(run.err, "); running in the console.\n")) << run.err;
}

// The installer that carries its module loads that one, whatever lies
// beside it.
TEST_F(WindowModuleTrap, TheCarriedModuleWinsOverOneBesideTheInstaller) {
    const std::string installer = work_.file("installer");
    fs::copy_file(kInstaller, installer);
    ASSERT_EQ(::chmod(installer.c_str(), 0755), 0);
    placeModule(ZYNDO_PLANTED_MODULE, work_.file(kGraphicalModuleName));
    const ProcessResult run = runProgram(installer, {"-help"}, "", windowEnvironment(proof_), 120);
    EXPECT_FALSE(fs::exists(proof_)) << "the module beside the installer ran\n" << run.err;
    EXPECT_FALSE(contains(run.err, "could not be loaded")) << run.err;
}

}  // namespace
