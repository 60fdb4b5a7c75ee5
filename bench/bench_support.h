// Shared by the benchmarks that run the installer as a child: as root they
// move themselves into a private mount namespace with copy-on-write layers
// over the system folders the installer writes or probes, so that the
// machine's folders stay untouched.
#pragma once

#include <sched.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace bench {

// Enters a private mount namespace with an overlay over each of `folders`
// that exists; answers the scratch folder of the upper layers (to remove at
// the end), "" when none was made (not root, or no namespace).
inline std::string enterPrivateSystemFolders(const std::vector<std::string>& folders) {
    if (::geteuid() != 0) return "";
    char pattern[] = "/tmp/zyndo-bench-sysdirs.XXXXXX";
    if (::mkdtemp(pattern) == nullptr) return "";
    const std::string scratch = pattern;
    if (::unshare(CLONE_NEWNS) != 0 || ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        std::error_code ignored;
        std::filesystem::remove_all(scratch, ignored);
        return "";
    }
    for (const std::string& folder : folders) {
        struct stat info {};
        if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) continue;
        const std::string base = scratch + folder;
        std::filesystem::create_directories(base + "/upper");
        std::filesystem::create_directories(base + "/work");
        const std::string options = "lowerdir=" + folder + ",upperdir=" + base + "/upper,workdir=" + base + "/work";
        if (::mount("overlay", folder.c_str(), "overlay", 0, options.c_str()) != 0) {
            std::fprintf(stderr, "warning: no overlay over %s\n", folder.c_str());
        }
    }
    return scratch;
}

// Takes the overlays of enterPrivateSystemFolders down (the last first) and
// removes their upper layers.
inline void leavePrivateSystemFolders(const std::string& scratch, const std::vector<std::string>& folders) {
    if (scratch.empty()) return;
    for (auto folder = folders.rbegin(); folder != folders.rend(); ++folder) ::umount2(folder->c_str(), MNT_DETACH);
    std::error_code ignored;
    std::filesystem::remove_all(scratch, ignored);
}

}  // namespace bench
