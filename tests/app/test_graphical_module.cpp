// The window UI as a module: the copy the installer carries and how it is
// found and checked, which module files beside an installer are trusted,
// and the installer executable without a usable module (a copy of the build
// in a folder of its own, started with a display named but never opened).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "app/graphical_module.h"
#include "app_test_support.h"
#include "foundation/digest.h"
#include "installer/payload/installer_writer.h"
#include "tests/support/temp_dir.h"
#include "window_module_support.h"

namespace {

const std::string kInstaller = ZYNDO_INSTALLER;
constexpr unsigned kNobody = 65534;

// A display that is named but never reached: the module is looked for, and
// a run that gets past the loader in the console never opens it.
const std::vector<std::string> kDisplayEnvironment = {"DISPLAY=:97", "WAYLAND_DISPLAY", "ZYNDO_INSTALLER_DEBUG",
                                                      "ZYNDO_INSTALLER_DIR", "ZYNDO_INSTALLER_LOG_DIRECTORY"};

// The footer the build appends after `module`.
std::string footerFor(const std::string& module) {
    uint8_t digest[16];
    md5Digest(reinterpret_cast<const uint8_t*>(module.data()), static_cast<uint32_t>(module.size()), digest);
    char text[kEmbeddedModuleFooterSize + 1];
    int at = std::snprintf(text, sizeof text, "%s%016zx", kEmbeddedModuleMagic, module.size());
    for (uint8_t byte : digest) at += std::snprintf(text + at, sizeof text - static_cast<size_t>(at), "%02x", byte);
    return std::string(text, kEmbeddedModuleFooterSize);
}

std::string contentOf(int fd) {
    std::string content;
    char buffer[4096];
    for (off_t at = 0;;) {
        const ssize_t got = ::pread(fd, buffer, sizeof buffer, at);
        if (got <= 0) break;
        content.append(buffer, static_cast<size_t>(got));
        at += got;
    }
    return content;
}

}  // namespace

TEST(GraphicalModule, TheInstallerCarriesTheModuleTheBuildMadeAndCopiesItSealed) {
    EmbeddedModule module;
    ASSERT_TRUE(carriedModuleOf(kInstaller, module)) << kInstaller;
    const std::string built = readWholeFile(builtGraphicalModule(kInstaller));
    ASSERT_EQ(module.size, static_cast<int64_t>(built.size()));

    const int fd = ::open(kInstaller.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    std::string reason;
    const int copy = copyEmbeddedGraphicalModule(fd, module, reason);
    ::close(fd);
    ASSERT_GE(copy, 0) << reason;
    EXPECT_TRUE(contentOf(copy) == built) << "the copy differs from " << builtGraphicalModule(kInstaller);
    // Nobody changes the copy once it is checked.
    EXPECT_EQ(::pwrite(copy, "x", 1, 0), -1);
    EXPECT_EQ(errno, EPERM);
    EXPECT_NE(::ftruncate(copy, 10), 0);
    EXPECT_NE(::fcntl(copy, F_GETFD) & FD_CLOEXEC, 0);
    ::close(copy);
}

// Where the executable's start-up marker says the payload begins, or at
// its end: the engine as built and the part of a packed installer before
// its payload (an uninstaller written back without it) find their module.
// A window run with a display that cannot be reached then fails in the
// toolkit, not in the loader.
TEST(GraphicalModule, TheCarriedModuleIsFoundBeforeThePayloadBaseOrAtTheEnd) {
    const std::string engine = readWholeFile(kInstaller);
    const std::vector<uint8_t> engineBytes(engine.begin(), engine.end());
    // Packed with a stand-in payload, then written back without it as the
    // registered uninstaller is.
    const std::vector<uint8_t> image = {'p', 'a', 'y', 'l', 'o', 'a', 'd'};
    std::vector<uint8_t> packed;
    std::string error;
    ASSERT_TRUE(buildInstallerExecutable(engineBytes, image, packed, error)) << error;
    std::vector<uint8_t> beforeBase;
    ASSERT_TRUE(extractEngine(packed, static_cast<int64_t>(engine.size()), beforeBase, error)) << error;
    struct Case {
        const char* label;
        std::string file;
    };
    const std::vector<Case> cases = {
        {"as built", engine},
        {"the part before a payload", std::string(beforeBase.begin(), beforeBase.end())},
    };
    TempDir dir("zyndo-module");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string installer = dir.file("installer");
        std::filesystem::remove(installer);
        writeWholeFile(installer, c.file);
        ASSERT_EQ(::chmod(installer.c_str(), 0755), 0);
        const ProcessResult run = runProgram(installer, {"-help"}, "", kDisplayEnvironment);
        EXPECT_EQ(run.err.find("graphical user interface could not be loaded"), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("GTK"), std::string::npos) << run.err;
    }
}

TEST(GraphicalModule, FootersThatCarryNoUsableModule) {
    const std::string program = "program bytes ";
    const std::string module = "module bytes, the window's code";
    const std::string footer = footerFor(module);
    const size_t sizeAt = sizeof kEmbeddedModuleMagic - 1;
    struct Case {
        const char* label;
        std::string file;
        int64_t endShift;        // added to the file's size to make the end
        const char* findReason;  // null: found; "": no module, no reason
        const char* copyReason;  // null: copied
    };
    auto with = [&](size_t at, char byte) {
        std::string changed = program + module + footer;
        changed[at] = byte;
        return changed;
    };
    auto sized = [&](const char* digits) {
        std::string changed = program + module + footer;
        changed.replace(program.size() + module.size() + sizeAt, 16, digits);
        return changed;
    };
    const std::vector<Case> cases = {
        {"intact", program + module + footer, 0, nullptr, nullptr},
        {"followed by a payload", program + module + footer + "payload", -7, nullptr, nullptr},
        {"no footer", program + module, 0, "", nullptr},
        {"shorter than a footer", "tiny", 0, "", nullptr},
        {"end beyond the file", program + module + footer, 1, "lies outside the installer's", nullptr},
        {"size not in hexadecimal digits", with(program.size() + module.size() + sizeAt + 3, 'X'), 0,
         "is damaged (its size)", nullptr},
        {"digest not in hexadecimal digits", with(program.size() + module.size() + sizeAt + 20, 'G'), 0,
         "is damaged (its digest)", nullptr},
        {"size beyond the file's start", sized("00000000000000ff"), 0, "does not fit in the 45 bytes", nullptr},
        {"size 0", sized("0000000000000000"), 0, "size 0 does not fit", nullptr},
        {"largest size", sized("ffffffffffffffff"), 0, "does not fit", nullptr},
        {"a byte of the module changed", with(program.size() + 3, '!'), 0, nullptr, "does not match its digest"},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string path = dir.file("installer");
        writeWholeFile(path, c.file);
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        EmbeddedModule found;
        std::string reason;
        const bool isFound =
            findEmbeddedGraphicalModule(fd, static_cast<int64_t>(c.file.size()) + c.endShift, found, reason);
        EXPECT_EQ(isFound, c.findReason == nullptr) << reason;
        if (c.findReason != nullptr) {
            EXPECT_NE(reason.find(c.findReason), std::string::npos) << reason;
            if (c.findReason[0] == '\0') {
                EXPECT_EQ(reason, "");
            }
        }
        if (isFound) {
            EXPECT_EQ(found.offset, static_cast<int64_t>(program.size()));
            EXPECT_EQ(found.size, static_cast<int64_t>(module.size()));
            const int copy = copyEmbeddedGraphicalModule(fd, found, reason);
            EXPECT_EQ(copy >= 0, c.copyReason == nullptr) << reason;
            if (copy >= 0) {
                EXPECT_EQ(contentOf(copy), module);
                ::close(copy);
            } else if (c.copyReason != nullptr) {
                EXPECT_NE(reason.find(c.copyReason), std::string::npos) << reason;
            }
        }
        ::close(fd);
    }
}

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
        if (c.reason != nullptr) {
            EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
        }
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
    EXPECT_NE(reason.find(dir.file("missing.so")), std::string::npos) << reason;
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
    TempDir dir("zyndo-module");
    const std::string installer = dir.file("installer");
    const std::string beside = dir.file(kGraphicalModuleName);
    EmbeddedModule carried;
    ASSERT_TRUE(carriedModuleOf(kInstaller, carried));
    struct Case {
        const char* label;
        bool carriesModule;      // the installer is a whole copy of the build's
        const char* besideText;  // null: no module file beside
        unsigned owner;
        const char* reason;
    };
    const std::vector<Case> cases = {
        {"carried module damaged", true, nullptr, 0, "does not match its digest"},
        {"neither carried nor beside", false, nullptr, 0, "carries no window module, and there is no zyndo-gui.so beside "},
        {"another user's beside", false, "not a shared object\n", kNobody, "65534"},
        {"broken beside", false, "not a shared object\n", 0, "zyndo-gui.so"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::filesystem::remove(beside);
        std::filesystem::remove(installer);
        if (c.carriesModule) {
            // One byte in the middle of the carried module, as a damaged
            // download would have it.
            std::string bytes = readWholeFile(kInstaller);
            bytes[static_cast<size_t>(carried.offset + carried.size / 2)] ^= 0x01;
            writeWholeFile(installer, bytes);
            ASSERT_EQ(::chmod(installer.c_str(), 0755), 0);
        } else {
            writeInstallerWithoutModule(kInstaller, installer);
        }
        if (c.besideText != nullptr) {
            writeWholeFile(beside, c.besideText);
            ::chmod(beside.c_str(), 0644);
            if (c.owner != 0 && (::geteuid() != 0 || ::chown(beside.c_str(), c.owner, 0) != 0)) continue;
        }
        const ProcessResult help = runProgram(installer, {"-help"}, "", kDisplayEnvironment);
        EXPECT_EQ(help.status, 0) << help.err;
        EXPECT_NE(help.err.find("WARNING: The graphical user interface could not be loaded ("), std::string::npos)
            << help.err;
        EXPECT_NE(help.err.find(c.reason), std::string::npos) << help.err;
        EXPECT_NE(help.err.find("); running in the console.\n"), std::string::npos) << help.err;
        EXPECT_NE((help.out + help.err).find("-help,-h - prints this help"), std::string::npos) << help.out;
    }

    // The broken module is still there. The alert before any UI exists falls
    // back to standard error.
    const ProcessResult alert = runProgram(installer, {"-help=x"}, "", kDisplayEnvironment);
    EXPECT_EQ(alert.status, 1) << alert.err;
    EXPECT_NE(alert.err.find("zyndo-gui.so"), std::string::npos) << alert.err;
    EXPECT_NE(alert.err.find("Zyndo Software installer: "), std::string::npos) << alert.err;
    // Runs without a window never read a module, carried or beside: not
    // even a damaged one.
    std::string damaged = readWholeFile(kInstaller);
    damaged[static_cast<size_t>(carried.offset + carried.size / 2)] ^= 0x01;
    const std::string damagedInstaller = dir.file("damaged");
    writeWholeFile(damagedInstaller, damaged);
    ASSERT_EQ(::chmod(damagedInstaller.c_str(), 0755), 0);
    for (const std::string& program : {installer, damagedInstaller}) {
        for (const std::vector<std::string>& console :
             {std::vector<std::string>{"-gui=0", "-help"}, std::vector<std::string>{"-testRun"}}) {
            SCOPED_TRACE(program + " " + console.back());
            const ProcessResult run = runProgram(program, console, "", kDisplayEnvironment);
            EXPECT_EQ(run.status, 0) << run.err;
            EXPECT_EQ(run.err.find("graphical user interface"), std::string::npos) << run.err;
        }
    }
}
