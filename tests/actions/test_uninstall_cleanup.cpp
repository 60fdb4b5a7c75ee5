// The cleanup operation over the machine's cleanup log, in a private mount
// namespace (tmpfs over /var/log, an overlay over /etc): what is deleted,
// what stays listed, and the shared files that other installations still use.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "installer/core/installer_ui.h"
#include "foundation/console.h"
#include "installer/actions/cleanup_operation.h"
#include "installer/core/installer_errors.h"
#include "installer/actions/linux_installer.h"
#include "tests/support/mount_namespace.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_ui.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kLog = "/var/log/zyndo_installs_cleanup";
constexpr const char* kRegistry = "/var/log/zyndo_installs";

class LinesUI : public TestUI {
public:
    int32_t addLogLine(const char* text, bool) override {
        if (text != nullptr && *text != '\0') lines.emplace_back(text);
        return 0;
    }
    bool has(const std::string& line) const { return std::find(lines.begin(), lines.end(), line) != lines.end(); }
    std::vector<std::string> lines;
};

class QuietConsole : public PConsole {
public:
    QuietConsole() { SetFlags(0); }
    void Write(const char*, uint32_t) override {}
};

// Mounts the private /var/log and /etc; "" or what failed.
std::string privateFolders(const std::string& work) {
    if (!mountTmpfs(work)) return "cannot mount a tmpfs on " + work;
    for (const char* name : {"upper", "work", "lower"}) fs::create_directories(work + "/" + name);
    if (::mount("/etc", (work + "/lower").c_str(), nullptr, MS_BIND, nullptr) != 0) return "cannot bind /etc";
    const std::string options = "lowerdir=" + work + "/lower,upperdir=" + work + "/upper,workdir=" + work + "/work";
    if (::mount("overlay", "/etc", "overlay", 0, options.c_str()) != 0) return "SKIP no overlay over /etc";
    if (!mountTmpfs("/var/log")) return "cannot mount a tmpfs on /var/log";
    fs::create_directories("/etc/profile.d");
    return "";
}

// Runs the cleanup with an administrator installer; the UI lines and the
// failed-operations list come back.
struct CleanupOutcome {
    std::vector<std::string> lines;
    std::vector<std::string> failed;
};
CleanupOutcome runCleanup() {
    QuietConsole console;
    LinuxInstaller installer(0, 1, 1);
    ErrorChain err;
    (void)installer.variables.init("HostInstallation", &installer, &console, err);
    installer.setLogConsole(&console, 0);
    LinesUI ui;
    EXPECT_EQ(performCleanup(installer, &ui), 0);
    CleanupOutcome outcome;
    outcome.lines = ui.lines;
    for (int32_t k = 0; k < installer.getFailedOperations()->count(); ++k) {
        outcome.failed.emplace_back(installer.getFailedOperations()->get(k));
    }
    return outcome;
}

bool has(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

#define CHECK(condition, message)                             \
    do {                                                      \
        if (!(condition)) return std::string(message) + "\n"; \
    } while (0)

std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

TEST(CleanupOperation, ItemsGoOrStayListed) {
    TempDir work("zyndo-cleanup");
    TempDir items("zyndo-cleanup-items");
    EXPECT_PRIVATE_MOUNTS_OK([&]() -> std::string {
        if (std::string failed = privateFolders(work.path()); !failed.empty()) return failed;
        const std::string root = items.path();
        fs::create_directories(root + "/dir/sub");
        fs::create_directories(root + "/full");
        writeWholeFile(root + "/full/user-file", "mine");
        writeWholeFile(root + "/file", "x");
        writeWholeFile(kLog, "FILE\t" + root + "/file\nFILE\t" + root + "/gone\nDIR\t" + root + "/dir\nDIR\t" + root +
                                 "/dir/sub\nDIR\t" + root + "/full\nsomething odd\n");

        const CleanupOutcome outcome = runCleanup();
        const std::string shown = joined(outcome.lines);
        CHECK(!fs::exists(root + "/file") && has(outcome.lines, "Delete " + root + "/file"), shown);
        CHECK(has(outcome.lines, "Missing " + root + "/gone"), shown);
        // The subdirectory first, so both go.
        CHECK(!fs::exists(root + "/dir"), shown);
        CHECK(has(outcome.lines, "Removed directory " + root + "/dir/sub") &&
                  has(outcome.lines, "Removed directory " + root + "/dir"),
              shown);
        CHECK(has(outcome.lines, "Unknown action something odd"), shown);
        CHECK(outcome.failed == std::vector<std::string>{"FAILED to remove " + root + "/full"}, joined(outcome.failed));
        // What stays: the directory that holds the user's file and the odd line.
        CHECK(readWholeFile(kLog) == "DIR\t" + root + "/full\nsomething odd\n", readWholeFile(kLog));
        return "";
    });
}

TEST(CleanupOperation, OnlyUnknownLinesOrNothing) {
    TempDir work("zyndo-cleanup");
    EXPECT_PRIVATE_MOUNTS_OK([&]() -> std::string {
        if (std::string failed = privateFolders(work.path()); !failed.empty()) return failed;
        writeWholeFile(kLog, "first odd line\nsecond odd line\n");
        CleanupOutcome outcome = runCleanup();
        CHECK(outcome.lines ==
                  (std::vector<std::string>{"Unknown action first odd line", "Unknown action second odd line"}),
              joined(outcome.lines));
        CHECK(readWholeFile(kLog) == "first odd line\nsecond odd line\n", readWholeFile(kLog));

        writeWholeFile(kLog, "");
        outcome = runCleanup();
        CHECK(outcome.lines.empty() && outcome.failed.empty(), joined(outcome.lines));
        CHECK(!fs::exists(kLog), "the empty cleanup log stayed");

        // Without a cleanup log nothing happens.
        outcome = runCleanup();
        CHECK(outcome.lines.empty(), joined(outcome.lines));
        return "";
    });
}

TEST(CleanupOperation, SharedFilesGoOnlyWhenNothingUsesThem) {
    TempDir work("zyndo-cleanup");
    EXPECT_PRIVATE_MOUNTS_OK([&]() -> std::string {
        if (std::string failed = privateFolders(work.path()); !failed.empty()) return failed;
        const std::string header =
            "### BEGIN ZYNDO\n### These lines are inserted by Prax installer\n"
            "### Please do not modify anything between BEGIN ZYNDO and END ZYNDO\n\n";
        const std::string listed = std::string("FILE\t/etc/launchd.conf\nFILE\t/etc/profile.d/zyndo.csh\n") +
                                   "FILE\t/etc/profile.d/zyndo.sh\nFILE\t" + kRegistry + "\nFILE\t" + kLog + "\n";

        // Another product is still registered and keeps a variable; launchd.conf
        // holds a line of its own: all three stay, and stay listed.
        writeWholeFile(kRegistry,
                       "# This file holds ZyndoGroup Ltd. applications' installation info.\n"
                       "# DO NOT EDIT IT! or you might not be able to uninstall our apps.\n\n"
                       "Other Product=/opt/other\nOther Product=[UN]/opt/other/uninstall\n");
        writeWholeFile("/etc/profile.d/zyndo.sh", header + "export OTHER_HOME=\"/opt/other\"\n### END ZYNDO\n");
        writeWholeFile("/etc/profile.d/zyndo.csh", header + "### END ZYNDO\n");
        writeWholeFile("/etc/launchd.conf", "setenv SOMETHING else\n");
        writeWholeFile(kLog, listed);
        CleanupOutcome outcome = runCleanup();
        CHECK(fs::exists(kRegistry) && fs::exists("/etc/profile.d/zyndo.sh") && fs::exists("/etc/launchd.conf"),
              joined(outcome.lines));
        CHECK(has(outcome.lines, std::string("Kept ") + kRegistry + ": still in use"), joined(outcome.lines));
        CHECK(!fs::exists("/etc/profile.d/zyndo.csh") && has(outcome.lines, "Delete /etc/profile.d/zyndo.csh"),
              joined(outcome.lines));
        CHECK(outcome.failed.empty(), joined(outcome.failed));
        CHECK(readWholeFile(kLog) ==
                  std::string("FILE\t/etc/launchd.conf\nFILE\t/etc/profile.d/zyndo.sh\nFILE\t") + kRegistry + "\n",
              readWholeFile(kLog));

        // Once nothing uses them, they go and the log goes with them.
        writeWholeFile(kRegistry, "# This file holds ZyndoGroup Ltd. applications' installation info.\n\n");
        writeWholeFile("/etc/profile.d/zyndo.sh", header + "### END ZYNDO\n");
        writeWholeFile("/etc/launchd.conf", "\n");
        writeWholeFile(kLog, listed);
        outcome = runCleanup();
        for (const char* path : {kRegistry, "/etc/profile.d/zyndo.sh", "/etc/launchd.conf", kLog}) {
            CHECK(!fs::exists(path), std::string(path) + " stayed\n" + joined(outcome.lines));
        }
        CHECK(outcome.failed.empty(), joined(outcome.failed));
        return "";
    });
}

}  // namespace
