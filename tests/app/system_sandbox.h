// A private view of the system folders for whole-program tests that
// install: overlays over /etc, /opt, /usr/local and /var/log (and a tmpfs
// over /Library where it exists) take every change, so the machine is never
// touched. Mount it inside runInPrivateMounts; differences() lists what the
// runs changed compared with the state before.
#pragma once

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app_test_support.h"
#include "tests/support/mount_namespace.h"
#include "tests/support/temp_dir.h"

namespace sandbox_detail {
namespace fs = std::filesystem;
}

using namespace sandbox_detail;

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

// The private file-system view of one test: the overlays, their upper
// layers (the changes) and the original folders (lower layers).
class Sandbox {
public:
    explicit Sandbox(const std::string& work) : work_(work) {}

    std::string mount() {
        if (!mountTmpfs(work_)) return "cannot mount a tmpfs on " + work_;
        for (const char* folder : {"/etc", "/opt", "/usr/local", "/var/log"}) {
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

    std::string tmp() const { return work_ + "/tmp"; }
    std::string installerDirectory() const { return work_ + "/installer"; }

private:
    std::string work_;
    std::map<std::string, std::string> uppers_;
    std::map<std::string, std::string> lowers_;
    std::map<std::string, PathState> before_;
};

inline std::vector<std::string> environmentFor(const Sandbox& sandbox) {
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
