// The window UI as a module: which module files are trusted, and the
// installer executable without its module, with a broken one, and with one
// it must not trust (a copy of the build in a folder of its own, started with
// a display named but never opened).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/graphical_module.h"
#include "app_test_support.h"
#include "tests/support/temp_dir.h"

namespace {

const std::string kInstaller = ZYNDO_INSTALLER;
constexpr unsigned kNobody = 65534;

// A display that is named but never reached: the module is looked for, and
// a run that gets past the loader in the console never opens it.
const std::vector<std::string> kDisplayEnvironment = {"DISPLAY=:97", "WAYLAND_DISPLAY", "ZYNDO_INSTALLER_DEBUG",
                                                      "ZYNDO_INSTALLER_DIR", "ZYNDO_INSTALLER_LOG_DIRECTORY"};

// The installer alone in a fresh folder (a hard link when the build tree is
// on the same file system, else a copy).
class LoneInstaller {
public:
    LoneInstaller() : path_(dir_.file("installer")) {
        std::error_code error;
        std::filesystem::create_hard_link(kInstaller, path_, error);
        if (error) std::filesystem::copy_file(kInstaller, path_);
    }
    const std::string& path() const { return path_; }
    std::string module() const { return dir_.file(kGraphicalModuleName); }

private:
    TempDir dir_{"zyndo-module"};
    std::string path_;
};

}  // namespace

TEST(GraphicalModule, TrustsOnlyFilesOfRootOrTheInstallersOwner) {
    TempDir dir;
    struct Case {
        const char* label;
        mode_t mode;
        unsigned owner;           // of the file
        unsigned executableOwner;
        const char* reason;       // null: trusted
    };
    const std::vector<Case> cases = {
        {"root's", 0644, 0, 0, nullptr},
        {"root's under another user's installer", 0755, 0, 1000, nullptr},
        {"the installer owner's", 0644, 1000, 1000, nullptr},
        {"another user's", 0644, kNobody, 0, "owned by user 65534"},
        {"another user's beside theirs", 0644, kNobody, 1000, "owned by user 65534"},
        {"group-writable", 0664, 0, 0, "writable by other users"},
        {"world-writable", 0646, 0, 0, "writable by other users"},
    };
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give files away";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string path = dir.file("module.so");
        writeWholeFile(path, "x");
        ASSERT_EQ(::chown(path.c_str(), c.owner, 0), 0);
        ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        std::string reason;
        const bool trusted = isTrustedModuleFile(fd, c.executableOwner, reason);
        ::close(fd);
        EXPECT_EQ(trusted, c.reason == nullptr) << reason;
        if (c.reason != nullptr) EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
        std::filesystem::remove(path);
    }
    const int fd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    std::string reason;
    EXPECT_FALSE(isTrustedModuleFile(fd, 0, reason));
    EXPECT_EQ(reason, "not a regular file");
    ::close(fd);
}

TEST(GraphicalModule, LoadingAFileThatIsNoModuleFailsWithTheLoadersReason) {
    TempDir dir;
    const std::string path = dir.file(kGraphicalModuleName);
    writeWholeFile(path, "not a shared object\n");
    ::chmod(path.c_str(), 0644);
    std::string reason;
    EXPECT_FALSE(loadGraphicalModuleFrom(path, reason));
    EXPECT_NE(reason.find(path), std::string::npos) << reason;

    EXPECT_FALSE(loadGraphicalModuleFrom(dir.file("missing.so"), reason));
    EXPECT_NE(reason.find("No such file or directory"), std::string::npos) << reason;
}

// The executable itself needs no toolkit library: the dynamic loader lists
// what it would load, without running the program.
TEST(GraphicalModule, TheExecutableLoadsNoToolkitLibrary) {
    const ProcessResult listed = runProgram(kInstaller, {}, "", {"LD_TRACE_LOADED_OBJECTS=1"});
    ASSERT_EQ(listed.status, 0) << listed.err;
    EXPECT_NE(listed.out.find("libc.so"), std::string::npos) << listed.out;
    for (const char* library : {"libwx_", "libgtk", "libgdk", "libX11", "libpng", "libjpeg"}) {
        EXPECT_EQ(listed.out.find(library), std::string::npos) << library << " in\n" << listed.out;
    }
}

// A window run without a usable module goes on in the console after one line
// that says why; console runs and -testRun never look for the module.
TEST(GraphicalModule, AWindowRunWithoutAUsableModuleFallsBackToTheConsole) {
    const LoneInstaller lone;
    struct Case {
        const char* label;
        const char* moduleText;  // null: no module file
        unsigned owner;
        const char* reason;
    };
    const std::vector<Case> cases = {
        {"missing", nullptr, 0, "no zyndo-gui.so beside "},
        {"another user's", "not a shared object\n", kNobody, "owned by user 65534, not by root"},
        {"broken", "not a shared object\n", 0, "zyndo-gui.so"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::filesystem::remove(lone.module());
        if (c.moduleText != nullptr) {
            writeWholeFile(lone.module(), c.moduleText);
            ::chmod(lone.module().c_str(), 0644);
            if (c.owner != 0 && (::geteuid() != 0 || ::chown(lone.module().c_str(), c.owner, 0) != 0)) continue;
        }
        const ProcessResult help = runProgram(lone.path(), {"-help"}, "", kDisplayEnvironment);
        EXPECT_EQ(help.status, 0) << help.err;
        EXPECT_NE(help.err.find("WARNING: The graphical user interface could not be loaded ("), std::string::npos)
            << help.err;
        EXPECT_NE(help.err.find(c.reason), std::string::npos) << help.err;
        EXPECT_NE(help.err.find("); running in the console.\n"), std::string::npos) << help.err;
        EXPECT_NE((help.out + help.err).find("-help,-h - prints this help"), std::string::npos) << help.out;
    }

    // The broken module is still there. The alert before any UI exists falls
    // back to standard error.
    const ProcessResult alert = runProgram(lone.path(), {"-help=x"}, "", kDisplayEnvironment);
    EXPECT_EQ(alert.status, 1) << alert.err;
    EXPECT_NE(alert.err.find("zyndo-gui.so"), std::string::npos) << alert.err;
    EXPECT_NE(alert.err.find("Zyndo Software installer: "), std::string::npos) << alert.err;
    // Runs without a window never try it.
    for (const std::vector<std::string>& console :
         {std::vector<std::string>{"-gui=0", "-help"}, std::vector<std::string>{"-testRun"}}) {
        const ProcessResult run = runProgram(lone.path(), console, "", kDisplayEnvironment);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err.find("graphical user interface"), std::string::npos) << run.err;
    }
}
