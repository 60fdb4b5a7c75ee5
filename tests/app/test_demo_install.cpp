// samples/demo installed and uninstalled by the real installer executable,
// unattended, in a private mount namespace: overlays over /etc, /opt,
// /usr/local and /var/log (and a tmpfs over /Library where it exists) take
// every change, so the machine is never touched. After the uninstall, every
// path the two runs changed is compared with its state before the
// installation; only the records of the installation may differ.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app_test_support.h"
#include "tests/support/mount_namespace.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

const std::string kInstaller = ZYNDO_INSTALLER;
const std::string kDemo = std::string(ZYNDO_SOURCE_DIR) + "/samples/demo";
const char* const kOverlaid[] = {"/etc", "/opt", "/usr/local", "/var/log"};

// What the uninstall may leave changed: the installation's records and the
// emptied profile files with their backups.
const std::set<std::string> kResidue = {
    "/var/log/zyndo-demo.log",
    "/var/log/zyndo-demo.bak",
    "/var/log/zyndo_installs",
    "/var/log/zyndo_installs_cleanup",
    "/var/log/zyndo_installs.lock",
    "/etc/profile.d/zyndo.sh",
    "/etc/profile.d/zyndo.csh",
    "/etc/profile.d/zyndo.sh.zyndo-backup",
    "/etc/profile.d/zyndo.csh.zyndo-backup",
};

// One path's state: kind, mode, content or link target.
struct PathState {
    bool exists = false;
    char kind = '?';  // f file, d directory, l link, o other
    mode_t mode = 0;
    std::string data;
    bool operator==(const PathState& other) const {
        return exists == other.exists && kind == other.kind && mode == other.mode && data == other.data;
    }
};

PathState stateOf(const std::string& path) {
    PathState state;
    struct stat info = {};
    if (::lstat(path.c_str(), &info) != 0) return state;
    state.exists = true;
    state.mode = info.st_mode & 07777;
    if (S_ISREG(info.st_mode)) {
        state.kind = 'f';
        state.data = readWholeFile(path);
    } else if (S_ISDIR(info.st_mode)) {
        state.kind = 'd';
    } else if (S_ISLNK(info.st_mode)) {
        state.kind = 'l';
        state.data = fs::read_symlink(path).string();
    } else {
        state.kind = 'o';
    }
    return state;
}

std::string describe(const PathState& state) {
    if (!state.exists) return "missing";
    std::ostringstream out;
    out << state.kind << " " << std::oct << state.mode << " " << state.data.substr(0, 80);
    return out.str();
}

// The private file-system view of one test: the overlays, their upper
// layers (the changes) and the original folders (lower layers).
class Sandbox {
public:
    explicit Sandbox(const std::string& work) : work_(work) {}

    std::string mount() {
        if (!mountTmpfs(work_)) return "cannot mount a tmpfs on " + work_;
        for (const char* folder : kOverlaid) {
            const std::string name = fs::path(folder).filename().string();
            const std::string lower = work_ + "/lower/" + name;
            const std::string upper = work_ + "/upper/" + name;
            const std::string scratch = work_ + "/work/" + name;
            fs::create_directories(lower);
            fs::create_directories(upper);
            fs::create_directories(scratch);
            if (::mount(folder, lower.c_str(), nullptr, MS_BIND, nullptr) != 0)
                return "cannot bind " + std::string(folder);
            const std::string options = "lowerdir=" + lower + ",upperdir=" + upper + ",workdir=" + scratch;
            if (::mount("overlay", folder, "overlay", 0, options.c_str()) != 0) {
                return "SKIP no overlay over " + std::string(folder);
            }
            uppers_[folder] = upper;
            lowers_[folder] = lower;
        }
        if (fs::is_directory("/Library") && !mountTmpfs("/Library")) return "cannot mount a tmpfs on /Library";
        fs::create_directories(work_ + "/tmp");
        fs::create_directories(work_ + "/installer");
        gSystemFoldersSandboxed = true;
        return "";
    }

    // The state every path had before the installation: the original
    // folder's, or the one remembered after the test prepared it.
    void remember(const std::string& path) { before_[path] = stateOf(path); }
    PathState before(const std::string& path) const {
        if (auto it = before_.find(path); it != before_.end()) return it->second;
        for (const auto& [folder, lower] : lowers_) {
            if (path == folder || path.rfind(folder + "/", 0) == 0) return stateOf(lower + path.substr(folder.size()));
        }
        return {};
    }

    // Every path some layer changed that now differs from its state before,
    // apart from the residue.
    std::vector<std::string> differences() const {
        std::vector<std::string> found;
        for (const auto& [folder, upper] : uppers_) {
            for (auto it = fs::recursive_directory_iterator(upper); it != fs::recursive_directory_iterator(); ++it) {
                const std::string path = folder + it->path().string().substr(upper.size());
                if (kResidue.count(path) != 0) continue;
                PathState now = stateOf(path);
                PathState earlier = before(path);
                if (now.kind == 'd' && earlier.kind == 'd') now.data = earlier.data = "";
                if (!(now == earlier)) found.push_back(path + ": " + describe(earlier) + " -> " + describe(now));
            }
        }
        return found;
    }

    std::string tmp() const { return work_ + "/tmp"; }
    std::string installerDirectory() const { return work_ + "/installer"; }

private:
    std::string work_;
    std::map<std::string, std::string> uppers_;
    std::map<std::string, std::string> lowers_;
    std::map<std::string, PathState> before_;
};

std::vector<std::string> environmentFor(const Sandbox& sandbox) {
    // As under sudo by root: the PostInstall program runs as that user.
    return {"TMPDIR=" + sandbox.tmp(),
            "ZYNDO_INSTALLER_DIR=" + sandbox.installerDirectory(),
            "ZYNDO_INSTALLER_DEBUG",
            "ZYNDO_INSTALLER_LOG_DIRECTORY",
            "DISPLAY",
            "WAYLAND_DISPLAY",
            "SUDO_COMMAND=/bin/bash scripts/demo",
            "SUDO_USER=root",
            "SUDO_UID=0",
            "SUDO_GID=0"};
}

#define CHECK(condition, message)                             \
    do {                                                      \
        if (!(condition)) return std::string(message) + "\n"; \
    } while (0)

bool contains(const std::string& text, const std::string& needle) { return text.find(needle) != std::string::npos; }

std::string lines(const std::vector<std::string>& list) {
    std::string text;
    for (const std::string& line : list) text += line + "\n";
    return text;
}

ProcessResult uninstallDemo(const Sandbox& sandbox) {
    return runProgram(kInstaller, {"-uninstall=/var/log/zyndo-demo.log", "-uninstallApp=Zyndo Demo", "-auto"}, "",
                      environmentFor(sandbox), 60);
}

std::string installAndUninstall(const std::string& work) {
    Sandbox sandbox(work);
    const std::string mounted = sandbox.mount();
    if (!mounted.empty()) return mounted;

    // A configuration the user had before: private, and back afterwards.
    fs::create_directories("/opt/zyndo-demo/etc");
    writeWholeFile("/opt/zyndo-demo/etc/demo.conf", "greeting = mine\n");
    ::chmod("/opt/zyndo-demo/etc/demo.conf", 0600);
    for (const char* path : {"/opt/zyndo-demo", "/opt/zyndo-demo/etc", "/opt/zyndo-demo/etc/demo.conf"}) {
        sandbox.remember(path);
    }
    const PathState userConf = stateOf("/opt/zyndo-demo/etc/demo.conf");

    const ProcessResult install =
        runProgram(kInstaller, {"-fileTree=" + kDemo, "-auto"}, "", environmentFor(sandbox), 60);
    CHECK(install.status == 0, "install exit " + std::to_string(install.status) + "\n" + install.out + install.err);

    // The product.
    const PathState program = stateOf("/opt/zyndo-demo/bin/zyndo-demo");
    CHECK(program.kind == 'f' && program.mode == 0755, "bin/zyndo-demo: " + describe(program));
    CHECK(contains(program.data, "echo \"Zyndo Demo lives in /opt/zyndo-demo\""), program.data);
    const PathState conf = stateOf("/opt/zyndo-demo/etc/demo.conf");
    // Written over the user's file: its mode stays, its variables are expanded.
    CHECK(conf.mode == 0600 && contains(conf.data, "greeting = hello\nhome = /opt/zyndo-demo\n"),
          "etc/demo.conf: " + describe(conf));
    CHECK(stateOf("/opt/zyndo-demo/share/readme.md").mode == 0644, "share/readme.md");
    CHECK(readWholeFile("/opt/zyndo-demo/uninstall/install.xml") == readWholeFile(kDemo + "/zyndo_install.xml"),
          "uninstall/install.xml is not the description");
    const PathState link = stateOf("/usr/local/bin/zyndo-demo");
    CHECK(link.kind == 'l' && link.data == "/opt/zyndo-demo/bin/zyndo-demo", "link: " + describe(link));

    // The records.
    const std::string log = readWholeFile("/var/log/zyndo-demo.log");
    CHECK(log.rfind("/opt/zyndo-demo/uninstall/install.xml\r\n/var/log/zyndo-demo.bak\r\nNUMVARS\t", 0) == 0, log);
    for (const char* record :
         {"FILE\tOVER\t/opt/zyndo-demo/etc/demo.conf\r\n", "FILE\tCREATE\t/opt/zyndo-demo/bin/zyndo-demo\r\n",
          "DIR\t1\t/opt/zyndo-demo/bin/\r\n", "SHORTCUT\tSYMLINK\t/usr/local/bin/zyndo-demo\n", "ENV\t",
          "VAR\tINSTALL_DIR\t/opt/zyndo-demo\r\n",
          // PostInstall ran the program and the variable block was rewritten.
          "VAR\tDEMO_GREETING\tZyndo Demo lives in /opt/zyndo-demo\\n\tESCAPED\r\n"}) {
        CHECK(contains(log, record), "no record " + std::string(record) + " in\n" + log);
    }
    CHECK(!contains(log, "DIR\t2\t/opt/zyndo-demo"), "a DIR record claims /opt/zyndo-demo:\n" + log);
    const PathState archive = stateOf("/var/log/zyndo-demo.bak");
    CHECK(archive.mode == 0600 && archive.data.rfind("Zyndo Software installer backup file.\n", 0) == 0 &&
              contains(archive.data, "/opt/zyndo-demo/etc/demo.conf") && contains(archive.data, "greeting = mine"),
          "archive: " + describe(archive));
    const std::string registry = readWholeFile("/var/log/zyndo_installs");
    CHECK(contains(registry, "\nZyndo Demo=/opt/zyndo-demo\n") &&
              contains(registry,
                       "Zyndo Demo=[UN]/opt/zyndo-demo/uninstall/uninstall -uninstallApp=\"Zyndo Demo\" "
                       "-log=\"/var/log/zyndo-demo.log\""),
          registry);
    CHECK(contains(readWholeFile("/etc/profile.d/zyndo.sh"), "export ZYNDO_DEMO_HOME=\"/opt/zyndo-demo\"\n"),
          readWholeFile("/etc/profile.d/zyndo.sh"));
    const std::string config = sandbox.installerDirectory() + "/config.xml";
    CHECK(stateOf(config).mode == 0600 &&
              contains(readWholeFile(config), "Name=\"INSTALL_DIR\" DataType=\"value\">/opt/zyndo-demo</Value>"),
          "config.xml: " + readWholeFile(config));

    const ProcessResult removal = uninstallDemo(sandbox);
    CHECK(removal.status == 0, "uninstall exit " + std::to_string(removal.status) + "\n" + removal.out + removal.err);
    CHECK(stateOf("/opt/zyndo-demo/etc/demo.conf") == userConf,
          "demo.conf: " + describe(stateOf("/opt/zyndo-demo/etc/demo.conf")));
    CHECK(!contains(readWholeFile("/etc/profile.d/zyndo.sh"), "ZYNDO_DEMO_HOME"), "profile block not emptied");
    CHECK(!contains(readWholeFile("/var/log/zyndo_installs"), "Zyndo Demo="), "still registered");
    const std::vector<std::string> changed = sandbox.differences();
    CHECK(changed.empty(), "left behind:\n" + lines(changed));
    return "";
}

std::string aPreExistingParentStays(const std::string& work) {
    Sandbox sandbox(work);
    const std::string mounted = sandbox.mount();
    if (!mounted.empty()) return mounted;
    fs::create_directories("/opt/vendor");
    sandbox.remember("/opt/vendor");

    const ProcessResult install =
        runProgram(kInstaller, {"-fileTree=" + kDemo, "-auto", "-VARIABLE_INSTALL_DIR=/opt/vendor/zyndo-demo"}, "",
                   environmentFor(sandbox), 60);
    CHECK(install.status == 0, "install exit " + std::to_string(install.status) + "\n" + install.out + install.err);
    CHECK(stateOf("/opt/vendor/zyndo-demo/bin/zyndo-demo").kind == 'f', "not installed below /opt/vendor");

    const ProcessResult removal = uninstallDemo(sandbox);
    CHECK(removal.status == 0, "uninstall exit " + std::to_string(removal.status) + "\n" + removal.out + removal.err);
    CHECK(!fs::exists("/opt/vendor/zyndo-demo"), "the installation directory stayed");
    CHECK(fs::is_directory("/opt/vendor") && fs::is_empty("/opt/vendor"), "the empty /opt/vendor went");
    const std::vector<std::string> changed = sandbox.differences();
    CHECK(changed.empty(), "left behind:\n" + lines(changed));
    return "";
}

TEST(DemoInstall, InstallsAndUninstallsBackToTheEarlierState) {
    TempDir work("zyndo-demo-e2e");
    EXPECT_PRIVATE_MOUNTS_OK([&] { return installAndUninstall(work.path()); });
}

TEST(DemoInstall, APreExistingEmptyParentOfTheInstallationDirectoryStays) {
    TempDir work("zyndo-demo-e2e");
    EXPECT_PRIVATE_MOUNTS_OK([&] { return aPreExistingParentStays(work.path()); });
}

}  // namespace
