// A private view of the system folders for whole-program tests that install
// as root: inside a private mount namespace, overlays over /etc, /opt,
// /usr/local and /var/log (and a tmpfs over /Library where it exists) take
// every change, so the machine is never touched. The sandbox runs the
// installer as under sudo by root and tells what the runs changed:
// differences() against remembered states, snapshot() of every changed path,
// changedBelow() one folder.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <array>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app_test_support.h"
#include "tests/support/mount_namespace.h"
#include "tests/support/temp_dir.h"

namespace system_sandbox {

namespace fs = std::filesystem;

inline const std::vector<std::string> kOverlaid = {"/etc", "/opt", "/usr/local", "/var/log"};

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

inline PathState stateOf(const std::string& path) {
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

inline std::string describe(const PathState& state) {
    if (!state.exists) return "missing";
    std::ostringstream out;
    out << state.kind << " " << std::oct << state.mode << " " << state.data.substr(0, 80);
    return out.str();
}

// What a snapshot leaves out: what the revert does not bring back and what
// the uninstall leaves (the profile block and its backups, property lists,
// the registry of installations and the cleanup log).
inline bool isResidue(const std::string& path) {
    static const char* const kResidue[] = {"/etc/profile",           "/etc/profile.d/zyndo.sh",
                                          "/etc/profile.d/zyndo.csh", "/etc/launchd.conf",
                                          "/var/log/zyndo_installs",  "/var/log/zyndo_installs_cleanup",
                                          "/var/log/zyndo_installs.lock"};
    for (const char* residue : kResidue)
        if (path == residue || path == std::string(residue) + ".zyndo-backup") return true;
    return false;
}

struct SandboxOptions {
    const char* tmpfsOptions = nullptr;  // of the tmpfs that holds the upper layers, e.g. "size=768m"
    // Entries after the standard environment of every run (see
    // applyEnvironment): "NAME=value" sets, "NAME" alone unsets.
    std::vector<std::string> environment;
    // A /Library (a tmpfs) also where the system has none: the sandbox then
    // enters a root of its own, a copy-on-write layer over the machine's
    // root with every mount of the machine in its place.
    bool library = false;
};

// The private file-system view of one test: a tmpfs at `work` that holds
// the overlays' upper layers (the changes), binds of the original folders
// (lower layers), TMPDIR and the installer directory.
class Sandbox {
public:
    explicit Sandbox(std::string work, SandboxOptions options = {})
        : work_(std::move(work)), options_(std::move(options)) {}

    // Mounts the sandbox in this (private) mount namespace: "" when done,
    // "SKIP ..." when the system cannot overlay, else what failed.
    std::string mount() {
        if (!mountTmpfs(work_, options_.tmpfsOptions)) return "cannot mount a tmpfs on " + work_;
        // Only root writes below the sandbox.
        ::chmod(work_.c_str(), 0755);
        for (const std::string& folder : kOverlaid) {
            const std::string name = fs::path(folder).filename().string();
            const std::string lower = work_ + "/lower/" + name;
            const std::string upper = work_ + "/upper/" + name;
            const std::string scratch = work_ + "/work/" + name;
            fs::create_directories(lower);
            fs::create_directories(upper);
            fs::create_directories(scratch);
            if (::mount(folder.c_str(), lower.c_str(), nullptr, MS_BIND, nullptr) != 0) return "cannot bind " + folder;
            const std::string overlay = "lowerdir=" + lower + ",upperdir=" + upper + ",workdir=" + scratch;
            if (::mount("overlay", folder.c_str(), "overlay", 0, overlay.c_str()) != 0)
                return "SKIP no overlay over " + folder;
            uppers_[folder] = upper;
            lowers_[folder] = lower;
        }
        if (!fs::is_directory("/Library") && options_.library) {
            if (std::string problem = enterRootWithLibrary(); !problem.empty()) return problem;
        } else if (fs::is_directory("/Library") && !mountTmpfs("/Library")) {
            return "cannot mount a tmpfs on /Library";
        }
        fs::create_directories(tmp());
        fs::create_directories(installerDirectory());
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
    // apart from `residue`.
    std::vector<std::string> differences(const std::set<std::string>& residue) const {
        std::vector<std::string> found;
        for (const auto& [folder, upper] : uppers_) {
            for (auto it = fs::recursive_directory_iterator(upper); it != fs::recursive_directory_iterator(); ++it) {
                const std::string path = folder + it->path().string().substr(upper.size());
                if (residue.count(path) != 0) continue;
                PathState now = stateOf(path);
                PathState earlier = before(path);
                if (now.kind == 'd' && earlier.kind == 'd') now.data = earlier.data = "";
                if (!(now == earlier)) found.push_back(path + ": " + describe(earlier) + " -> " + describe(now));
            }
        }
        return found;
    }

    // Type, mode, owner and content (or link target) of every path the
    // installations changed, residue left out; without `withRecords` the
    // demo's installation records are left out too.
    std::map<std::string, std::string> snapshot(bool withRecords = true) const {
        std::map<std::string, std::string> entries;
        for (const auto& [folder, upper] : uppers_) {
            const std::string& lowerRoot = lowers_.at(folder);
            for (auto it = fs::recursive_directory_iterator(upper); it != fs::recursive_directory_iterator(); ++it) {
                const std::string relative = it->path().string().substr(upper.size());
                const std::string path = folder + relative;
                if (isResidue(path)) continue;
                if (!withRecords && (path == "/var/log/zyndo-demo.log" || path == "/var/log/zyndo-demo.bak")) continue;
                struct stat info {};
                if (::lstat(path.c_str(), &info) != 0) continue;  // a whiteout: deleted
                // A folder of the machine copied up unchanged, because
                // something was written inside it.
                struct stat machine {};
                const std::string lower = lowerRoot + relative;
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

    // What changed below `folder` (one of the overlaid ones), apart from
    // `allowed` prefixes: created, changed and removed entries.
    std::vector<std::string> changedBelow(const std::string& folder, const std::vector<std::string>& allowed = {}) const {
        std::vector<std::string> found;
        const std::string& upper = uppers_.at(folder);
        for (auto it = fs::recursive_directory_iterator(upper); it != fs::recursive_directory_iterator(); ++it) {
            const std::string path = folder + it->path().string().substr(upper.size());
            bool skip = false;
            for (const std::string& prefix : allowed) skip = skip || path.rfind(prefix, 0) == 0;
            struct stat info {};
            if (skip || (::lstat(it->path().c_str(), &info) == 0 && S_ISDIR(info.st_mode))) continue;
            found.push_back(path);
        }
        return found;
    }

    // The environment of the installer's runs, as under sudo by root (the
    // PostInstall program runs as that user), then the options' entries and
    // `extra`.
    std::vector<std::string> environment(const std::vector<std::string>& extra = {}) const {
        std::vector<std::string> entries = {"TMPDIR=" + tmp(),
                                            "ZYNDO_INSTALLER_DIR=" + installerDirectory(),
                                            "ZYNDO_INSTALLER_DEBUG",
                                            "ZYNDO_INSTALLER_LOG_DIRECTORY",
                                            "DISPLAY",
                                            "WAYLAND_DISPLAY",
                                            "SUDO_COMMAND=/bin/bash scripts/demo",
                                            "SUDO_USER=root",
                                            "SUDO_UID=0",
                                            "SUDO_GID=0"};
        entries.insert(entries.end(), options_.environment.begin(), options_.environment.end());
        entries.insert(entries.end(), extra.begin(), extra.end());
        return entries;
    }

    // Runs the installer in this namespace (the overlays must see what it
    // writes) with the sandbox's environment and `extra`. Standard output
    // and error go to one file, read back as `out`.
    struct Run {
        int status = -1;  // exit status; -1 killed after the time limit
        std::string out;
    };
    Run install(const std::vector<std::string>& arguments, const std::vector<std::string>& extra = {}) const {
        return finish(start(arguments, extra, "output.txt"), "output.txt");
    }

    // install in two halves, for runs that overlap: start answers the
    // child's pid (its output goes to `outputName` in the work folder),
    // finish waits for it (killed after 60 s) and reads the output back.
    pid_t start(const std::vector<std::string>& arguments, const std::vector<std::string>& extra,
                const std::string& outputName) const {
        std::vector<std::string> argvStore = {ZYNDO_INSTALLER};
        argvStore.insert(argvStore.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (std::string& argument : argvStore) argv.push_back(argument.data());
        argv.push_back(nullptr);
        const std::string output = work_ + "/" + outputName;
        const std::vector<std::string> variables = environment(extra);
        std::fflush(nullptr);
        const pid_t pid = ::fork();
        if (pid == 0) {
            const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            const int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
            ::dup2(in, 0);
            ::dup2(out, 1);
            ::dup2(out, 2);
            applyEnvironment(variables);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        return pid;
    }
    Run finish(pid_t pid, const std::string& outputName) const {
        const std::string output = work_ + "/" + outputName;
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
        const std::string tree = work_ + (failing ? "/v2-failing" : "/v2");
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
        for (const auto& entry : fs::directory_iterator(tmp()))
            if (entry.path().filename().string().rfind("installer_debug", 0) == 0) return readWholeFile(entry.path());
        return "";
    }

    std::string work() const { return work_; }
    std::string tmp() const { return work_ + "/tmp"; }
    std::string installerDirectory() const { return work_ + "/installer"; }

private:
    // Layers the machine's root under a scratch layer on the sandbox's
    // tmpfs, makes /Library there, puts every mount of the root file system
    // (the overlays above included) back in its place and enters it.
    std::string enterRootWithLibrary() {
        std::string rootId;
        std::vector<std::string> points;
        {
            std::ifstream info("/proc/self/mountinfo");
            std::string line;
            std::vector<std::array<std::string, 3>> entries;
            while (std::getline(info, line)) {
                std::istringstream fields(line);
                std::string id, parent, device, root, point;
                fields >> id >> parent >> device >> root >> point;
                entries.push_back({id, parent, point});
                if (point == "/") rootId = id;
            }
            for (const auto& [id, parent, point] : entries)
                if (parent == rootId && point != "/") points.push_back(point);
        }
        if (rootId.empty()) return "SKIP no root mount found";
        const std::string layer = work_ + "/root";
        const std::string merged = layer + "/merged";
        for (const char* folder : {"/upper", "/work", "/merged"}) fs::create_directories(layer + folder);
        const std::string overlay = "lowerdir=/,upperdir=" + layer + "/upper,workdir=" + layer + "/work";
        if (::mount("overlay", merged.c_str(), "overlay", 0, overlay.c_str()) != 0)
            return "SKIP no overlay over the root";
        for (const std::string& point : points) {
            // Mount points hold escapes for blanks ("\040"); the machine's
            // own have none worth binding.
            if (point.find('\\') != std::string::npos) continue;
            const std::string target = merged + point;
            std::error_code ignored;
            fs::create_directories(target, ignored);
            if (::mount(point.c_str(), target.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0)
                return "cannot bind " + point + " into the sandbox's root";
        }
        fs::create_directories(merged + "/Library");
        if (!mountTmpfs(merged + "/Library")) return "cannot mount a tmpfs on /Library";
        if (::chdir(merged.c_str()) != 0 || ::chroot(".") != 0 || ::chdir("/") != 0)
            return "cannot enter the sandbox's root";
        return "";
    }

    std::string work_;
    SandboxOptions options_;
    std::map<std::string, std::string> uppers_;
    std::map<std::string, std::string> lowers_;
    std::map<std::string, PathState> before_;
};

// Runs `body` in a private mount namespace over a fresh sandbox; the body
// answers "" or what went wrong. A sandbox that cannot be mounted skips.
inline std::string inSandbox(const std::string& work, const SandboxOptions& options,
                             const std::function<std::string(Sandbox&)>& body) {
    return runInPrivateMounts([&]() -> std::string {
        Sandbox sandbox(work, options);
        const std::string problem = sandbox.mount();
        if (problem.empty()) return body(sandbox);
        return problem.rfind("SKIP", 0) == 0 ? problem : "SKIP " + problem;
    });
}

// The first difference of two snapshots, "" when equal.
inline std::string difference(const std::map<std::string, std::string>& expected,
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

inline const std::vector<std::string> kInstallDemo = {"-fileTree=" + std::string(ZYNDO_SOURCE_DIR) + "/samples/demo",
                                                      "-auto"};

// The sandbox of the demo's runs: their changes fit in 768 MiB.
inline const SandboxOptions kDemoSandbox = {"size=768m", {}};

#define EXPECT_SANDBOX_OK(work, options, body)                                     \
    do {                                                                           \
        const std::string answer_ = ::system_sandbox::inSandbox(work, options, body); \
        if (answer_.rfind("SKIP", 0) == 0) GTEST_SKIP() << answer_;                \
        EXPECT_EQ(answer_, "");                                                    \
    } while (0)

}  // namespace system_sandbox
