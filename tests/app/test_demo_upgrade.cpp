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

#include "tests/support/mount_namespace.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

const std::vector<std::string> kOverlaid = {"/etc", "/opt", "/usr/local", "/var/log"};

// What the revert does not bring back, and what the uninstall leaves: the
// profile block and its backups, property lists, the registry of
// installations and the cleanup log.
bool isResidue(const std::string& path) {
    static const char* const kResidue[] = {"/etc/profile",           "/etc/profile.d/zyndo.sh",
                                          "/etc/profile.d/zyndo.csh", "/etc/launchd.conf",
                                          "/var/log/zyndo_installs",  "/var/log/zyndo_installs_cleanup"};
    for (const char* residue : kResidue)
        if (path == residue || path == std::string(residue) + ".zyndo-backup") return true;
    return false;
}

// The sandbox of one case, set up inside the private mount namespace: a tmpfs
// at `base` that holds the overlays' upper layers, TMPDIR and the installer
// directory.
class Sandbox {
public:
    explicit Sandbox(std::string base) : base_(std::move(base)) {}

    std::string setUp() {
        if (!mountTmpfs(base_, "size=64m")) return "cannot mount a tmpfs at " + base_;
        for (size_t i = 0; i < kOverlaid.size(); ++i) {
            const std::string upper = upperOf(i), work = base_ + "/work" + std::to_string(i);
            fs::create_directories(upper);
            fs::create_directories(work);
            // The machine's folder stays readable beside the overlay.
            fs::create_directories(lowerOf(i));
            if (::mount(kOverlaid[i].c_str(), lowerOf(i).c_str(), nullptr, MS_BIND, nullptr) != 0)
                return "cannot bind " + kOverlaid[i];
            const std::string options = "lowerdir=" + kOverlaid[i] + ",upperdir=" + upper + ",workdir=" + work;
            if (::mount("overlay", kOverlaid[i].c_str(), "overlay", 0, options.c_str()) != 0)
                return "cannot overlay " + kOverlaid[i];
        }
        if (fs::is_directory("/Library") && !mountTmpfs("/Library")) return "cannot mount a tmpfs on /Library";
        fs::create_directories(base_ + "/tmp");
        fs::create_directories(base_ + "/installer");
        return "";
    }

    // Type, mode, owner and content (or link target) of every path the
    // installations changed, residue left out.
    std::map<std::string, std::string> snapshot(bool withRecords = true) const {
        std::map<std::string, std::string> entries;
        for (size_t i = 0; i < kOverlaid.size(); ++i) {
            const std::string upper = upperOf(i);
            for (auto it = fs::recursive_directory_iterator(upper); it != fs::recursive_directory_iterator(); ++it) {
                const std::string path = kOverlaid[i] + it->path().string().substr(upper.size());
                if (isResidue(path)) continue;
                if (!withRecords && (path == "/var/log/zyndo-demo.log" || path == "/var/log/zyndo-demo.bak")) continue;
                struct stat info {};
                if (::lstat(path.c_str(), &info) != 0) continue;  // a whiteout: deleted
                // A folder of the machine copied up unchanged, because
                // something was written inside it.
                struct stat machine {};
                const std::string lower = lowerOf(i) + it->path().string().substr(upper.size());
                if (S_ISDIR(info.st_mode) && ::lstat(lower.c_str(), &machine) == 0 && machine.st_mode == info.st_mode &&
                    machine.st_uid == info.st_uid && machine.st_gid == info.st_gid)
                    continue;
                std::ostringstream text;
                text << std::oct << info.st_mode << std::dec << " " << info.st_uid << ":" << info.st_gid << " ";
                if (S_ISLNK(info.st_mode))
                    text << "-> " << fs::read_symlink(path).string();
                else if (S_ISREG(info.st_mode))
                    text << readWholeFile(path);
                entries[path] = text.str();
            }
        }
        return entries;
    }

    // Runs the installer with the sandbox's TMPDIR and installer directory,
    // in this namespace (the sandbox's overlays must see what it writes), as
    // under sudo by root like the demo's install test. Standard output and
    // error go to one file, read back as `out`.
    struct Run {
        int status = -1;  // exit status; -1 killed after the time limit
        std::string out;
    };
    Run install(const std::vector<std::string>& arguments) const {
        std::vector<std::string> argvStore = {ZYNDO_INSTALLER};
        argvStore.insert(argvStore.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (std::string& argument : argvStore) argv.push_back(argument.data());
        argv.push_back(nullptr);
        const std::string output = base_ + "/output.txt";
        const std::string tmp = base_ + "/tmp", directory = base_ + "/installer/";
        std::fflush(nullptr);
        const pid_t pid = ::fork();
        if (pid == 0) {
            const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            const int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
            ::dup2(in, 0);
            ::dup2(out, 1);
            ::dup2(out, 2);
            ::setenv("TMPDIR", tmp.c_str(), 1);
            ::setenv("ZYNDO_INSTALLER_DIR", directory.c_str(), 1);
            for (const char* name : {"ZYNDO_INSTALLER_DEBUG", "ZYNDO_INSTALLER_LOG_DIRECTORY", "DISPLAY", "WAYLAND_DISPLAY"})
                ::unsetenv(name);
            ::setenv("SUDO_COMMAND", "/bin/bash scripts/demo", 1);
            ::setenv("SUDO_USER", "root", 1);
            ::setenv("SUDO_UID", "0", 1);
            ::setenv("SUDO_GID", "0", 1);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        Run run;
        int status = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (::waitpid(pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, &status, 0);
                run.out = readWholeFile(output) + "\n(killed after 60 s)";
                return run;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        run.out = readWholeFile(output);
        return run;
    }

    // A second version of the demo: changed file contents, and with
    // `failing` a firewall port exception.
    std::string makeVersion2(bool failing) const {
        const std::string tree = base_ + (failing ? "/v2-failing" : "/v2");
        fs::copy(std::string(ZYNDO_SOURCE_DIR) + "/samples/demo", tree,
                 fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        writeWholeFile(tree + "/files/share/readme.md", "# Zyndo Demo 2\n");
        writeWholeFile(tree + "/files/etc/demo.conf", "greeting = version 2\n");
        if (failing) {
            std::string xml = readWholeFile(tree + "/zyndo_install.xml");
            const std::string anchor = "<Firewall>";
            const size_t at = xml.find(anchor);
            if (at != std::string::npos)
                xml.insert(at + anchor.size(), "\n  <Port Port=\"8080\" Protocol=\"TCP\">Zyndo Demo port</Port>");
            writeWholeFile(tree + "/zyndo_install.xml", xml);
        }
        return tree;
    }

    // The debug log of the last run with a debug level.
    std::string debugLog() const {
        for (const auto& entry : fs::directory_iterator(base_ + "/tmp"))
            if (entry.path().filename().string().rfind("installer_debug", 0) == 0) return readWholeFile(entry.path());
        return "";
    }

private:
    std::string upperOf(size_t i) const { return base_ + "/upper" + std::to_string(i); }
    std::string lowerOf(size_t i) const { return base_ + "/lower" + std::to_string(i); }
    std::string base_;
};

// Runs `body` in a private mount namespace over a fresh sandbox; the body
// answers "" or what went wrong.
std::string inSandbox(const std::string& base, const std::function<std::string(Sandbox&)>& body) {
    return runInPrivateMounts([&]() -> std::string {
        Sandbox sandbox(base);
        std::string problem = sandbox.setUp();
        return problem.empty() ? body(sandbox) : "SKIP " + problem;
    });
}

// The first difference of two snapshots, "" when equal.
std::string difference(const std::map<std::string, std::string>& expected,
                       const std::map<std::string, std::string>& actual) {
    for (const auto& [path, text] : expected) {
        auto it = actual.find(path);
        if (it == actual.end()) return path + " is missing";
        if (it->second != text) return path + " differs: " + it->second.substr(0, 80);
    }
    for (const auto& [path, text] : actual)
        if (expected.find(path) == expected.end()) return path + " is left over";
    return "";
}

const std::vector<std::string> kInstallDemo = {"-fileTree=" + std::string(ZYNDO_SOURCE_DIR) + "/samples/demo", "-auto"};

#define EXPECT_SANDBOX_OK(base, body)                                \
    do {                                                              \
        const std::string answer_ = inSandbox(base, body);            \
        if (answer_.rfind("SKIP", 0) == 0) GTEST_SKIP() << answer_;   \
        EXPECT_EQ(answer_, "");                                       \
    } while (0)

// Where the text `first` stands before `second` in `text`.
bool isBefore(const std::string& text, const std::string& first, const std::string& second) {
    const size_t a = text.find(first), b = text.find(second);
    return a != std::string::npos && b != std::string::npos && a < b;
}

TEST(DemoUpgrade, FailedUpgradeLeavesThePreviousVersionWhichStillUninstalls) {
    TempDir base("zyndo-upgrade");
    EXPECT_SANDBOX_OK(base.path(), [&](Sandbox& sandbox) -> std::string {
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
    EXPECT_SANDBOX_OK(base.path(), [&](Sandbox& sandbox) -> std::string {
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
    EXPECT_SANDBOX_OK(base.path(), [&](Sandbox& sandbox) -> std::string {
        const std::string uninstallPage = "Setting dialog \"Uninstall\"";
        std::vector<std::string> arguments = kInstallDemo;
        arguments.push_back("-debug=1");
        Sandbox::Run first = sandbox.install(arguments);
        if (first.status != 0) return "version 1 failed: " + first.out;
        std::string log = sandbox.debugLog();
        if (log.find("Setting dialog \"CopyProgress\"") == std::string::npos) return "no debug log: " + log;
        if (log.find(uninstallPage) != std::string::npos) return "a fresh machine entered the Uninstall page:\n" + log;
        for (const auto& entry : fs::directory_iterator(base.path() + "/tmp"))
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
    EXPECT_SANDBOX_OK(base.path(), [&](Sandbox& sandbox) -> std::string {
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
