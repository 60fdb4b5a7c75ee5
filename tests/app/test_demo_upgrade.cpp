// Upgrading samples/demo with the real installer: a second version whose
// installation fails (a firewall port exception, which this platform never
// grants) is reverted and leaves the first version as it was, byte for byte,
// still uninstallable; a second version that installs cleanly removes the
// first version's files before writing its own; `-backup=0` skips the
// backup. Each case runs in a private mount namespace with overlays over the
// folders the demo writes (/etc, /opt, /usr/local, /var/log; a tmpfs over
// /Library where it exists), as the demo's install test does, so the machine
// is never touched.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "system_sandbox.h"
#include "tests/support/mount_namespace.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace system_sandbox;

// Where the text `first` stands before `second` in `text`.
bool isBefore(const std::string& text, const std::string& first, const std::string& second) {
    const size_t a = text.find(first), b = text.find(second);
    return a != std::string::npos && b != std::string::npos && a < b;
}

TEST(DemoUpgrade, FailedUpgradeLeavesThePreviousVersionWhichStillUninstalls) {
    TempDir base("zyndo-upgrade");
    EXPECT_SANDBOX_OK(base.path(), kDemoSandbox, [&](Sandbox& sandbox) -> std::string {
        // A private configuration the first version finds and keeps in its
        // archive.
        fs::create_directories("/opt/zyndo-demo/etc");
        writeWholeFile("/opt/zyndo-demo/etc/demo.conf", "kept = yes\n");
        ::chmod("/opt/zyndo-demo/etc/demo.conf", 0600);
        const auto before = sandbox.snapshot();

        Sandbox::Run first = sandbox.install(kInstallDemo);
        if (first.status != 0) return "version 1 failed: " + first.out;
        const auto installed = sandbox.snapshot();
        if (installed.count("/opt/zyndo-demo/bin/zyndo-demo") == 0 || installed.count("/var/log/zyndo-demo.bak") == 0 ||
            installed.count("/usr/local/bin/zyndo-demo") == 0)
            return "version 1 is not installed: " + first.out;

        Sandbox::Run second = sandbox.install({"-fileTree=" + sandbox.makeVersion2(true), "-auto", "-quiet=0"});
        if (second.status == 0) return "the failing version 2 reported success";
        if (!isBefore(second.out, "Delete /opt/zyndo-demo/share/readme.md", "Create /opt/zyndo-demo/share/readme.md"))
            return "version 1 was not uninstalled first: " + second.out;
        std::string diff = difference(installed, sandbox.snapshot());
        if (!diff.empty()) return "after the revert: " + diff;

        Sandbox::Run removal =
            sandbox.install({"-uninstall=/var/log/zyndo-demo.log", "-uninstallApp=Zyndo Demo", "-auto"});
        if (removal.status != 0) return "uninstalling version 1 failed: " + removal.out;
        diff = difference(before, sandbox.snapshot(false));
        if (!diff.empty()) return "after the uninstall: " + diff;
        return "";
    });
}

TEST(DemoUpgrade, CleanUpgradeRemovesTheOldFilesBeforeWritingItsOwn) {
    TempDir base("zyndo-upgrade");
    EXPECT_SANDBOX_OK(base.path(), kDemoSandbox, [&](Sandbox& sandbox) -> std::string {
        Sandbox::Run first = sandbox.install(kInstallDemo);
        if (first.status != 0) return "version 1 failed: " + first.out;
        Sandbox::Run second = sandbox.install({"-fileTree=" + sandbox.makeVersion2(false), "-auto", "-quiet=0"});
        if (second.status != 0) return "version 2 failed: " + second.out;
        for (const char* file : {"bin/zyndo-demo", "etc/demo.conf", "share/readme.md"}) {
            const std::string path = std::string("/opt/zyndo-demo/") + file;
            if (!isBefore(second.out, "Back up " + path, "Delete " + path) ||
                !isBefore(second.out, "Delete " + path, "Create " + path))
                return std::string("not backed up, deleted, then written: ") + file + "\n" + second.out;
        }
        if (readWholeFile("/opt/zyndo-demo/share/readme.md") != "# Zyndo Demo 2\n") return "version 2 is not installed";
        return "";
    });
}

// The demo's Uninstall page ("Removing the installed version of Zyndo Demo.")
// belongs to an upgrade only: a first installation never enters it.
TEST(DemoUpgrade, TheUninstallPageOnlyWhenAVersionIsInstalled) {
    TempDir base("zyndo-upgrade");
    EXPECT_SANDBOX_OK(base.path(), kDemoSandbox, [&](Sandbox& sandbox) -> std::string {
        const std::string uninstallPage = "Setting dialog \"Uninstall\"";
        std::vector<std::string> arguments = kInstallDemo;
        arguments.push_back("-debug=1");
        Sandbox::Run first = sandbox.install(arguments);
        if (first.status != 0) return "version 1 failed: " + first.out;
        std::string log = sandbox.debugLog();
        if (log.find("Setting dialog \"CopyProgress\"") == std::string::npos) return "no debug log: " + log;
        if (log.find(uninstallPage) != std::string::npos) return "a fresh machine entered the Uninstall page:\n" + log;
        for (const auto& entry : fs::directory_iterator(sandbox.tmp()))
            if (entry.path().filename().string().rfind("installer_debug", 0) == 0) fs::remove(entry.path());

        Sandbox::Run second = sandbox.install(arguments);
        if (second.status != 0) return "the second installation failed: " + second.out;
        log = sandbox.debugLog();
        if (!isBefore(log, uninstallPage, "Setting dialog \"CopyProgress\""))
            return "an upgrade did not enter the Uninstall page first:\n" + log;
        return "";
    });
}

TEST(DemoUpgrade, BackupOptionOffSkipsTheBackup) {
    TempDir base("zyndo-upgrade");
    EXPECT_SANDBOX_OK(base.path(), kDemoSandbox, [&](Sandbox& sandbox) -> std::string {
        Sandbox::Run first = sandbox.install(kInstallDemo);
        if (first.status != 0) return "version 1 failed: " + first.out;
        Sandbox::Run second = sandbox.install(
            {"-fileTree=" + sandbox.makeVersion2(false), "-auto", "-quiet=0", "-backup=0", "-debug=1"});
        if (second.status != 0) return "version 2 failed: " + second.out;
        if (second.out.find("Back up ") != std::string::npos ||
            second.out.find("Creating backup of old files") != std::string::npos)
            return "a backup was made: " + second.out;
        if (second.out.find("Delete /opt/zyndo-demo/share/readme.md") == std::string::npos)
            return "version 1 was not uninstalled: " + second.out;
        if (sandbox.debugLog().find("Skipping creation of uninstall backup file for \"Zyndo Demo\"") == std::string::npos)
            return "no message in the debug log: " + sandbox.debugLog();
        return "";
    });
}

}  // namespace
