// Runs a piece of a test in a private mount namespace, so that it may mount
// tmpfs over system folders (or a small tmpfs to fill up) without touching
// the machine. Needs root; the test skips itself otherwise.
#pragma once

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

// Forks; the child enters a new mount namespace (all mounts private), runs
// `body` and hands its answer back: "" for success, else what went wrong.
// "SKIP ..." when the namespace cannot be made. Use with
// EXPECT_PRIVATE_MOUNTS_OK.
inline std::string runInPrivateMounts(const std::function<std::string()>& body) {
    // The child ends with _exit, so what the code under test leaves in the
    // temporary folder for its exit to remove goes into one removed here.
    TempDir temporary("private-mounts");
    int fds[2];
    if (::pipe(fds) != 0) return "pipe failed";
    std::fflush(nullptr);
    pid_t pid = ::fork();
    if (pid < 0) return "fork failed";
    if (pid == 0) {
        ::close(fds[0]);
        ::setenv("TMPDIR", temporary.path().c_str(), 1);
        std::string answer;
        if (::unshare(CLONE_NEWNS) != 0 || ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            answer = "SKIP no private mount namespace (not root?)";
        } else {
            answer = body();
        }
        ssize_t ignored = ::write(fds[1], answer.data(), answer.size());
        (void)ignored;
        ::close(fds[1]);
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string answer;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0) answer.append(buffer, static_cast<size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) answer += " (child ended abnormally)";
    return answer;
}

// Mounts a tmpfs of `options` (e.g. "size=64k") over `path`; false on failure.
inline bool mountTmpfs(const std::string& path, const char* options = nullptr) {
    return ::mount("tmpfs", path.c_str(), "tmpfs", 0, options) == 0;
}

#define EXPECT_PRIVATE_MOUNTS_OK(body)                                   \
    do {                                                                 \
        std::string answer_ = runInPrivateMounts(body);                  \
        if (answer_.rfind("SKIP", 0) == 0) GTEST_SKIP() << answer_;      \
        EXPECT_EQ(answer_, "");                                          \
    } while (0)

// Copy-on-write layers over the system folders a root installer writes to
// ("/etc", "/usr/local", "/var/log"): a child that enters them sees the real
// content, while what it creates or removes there lands in a scratch folder
// removed with this object. Make the object before the fork; call enter() in
// the child (async-signal-safe: system calls on prepared strings only).
// Set by a test whose process already sees system folders of its own (a
// sandbox it mounted): its children then share that view instead of getting
// throw-away layers over it.
inline bool gSystemFoldersSandboxed = false;

class SystemFolderOverlay {
public:
    SystemFolderOverlay() {
        if (::geteuid() != 0 || gSystemFoldersSandboxed) return;
        for (const char* folder : {"/etc", "/usr/local", "/var/log"}) {
            struct stat info {};
            if (::stat(folder, &info) != 0 || !S_ISDIR(info.st_mode)) continue;
            const std::string base = scratch_.path() + folder;
            std::error_code ignored;
            std::filesystem::create_directories(base + "/upper", ignored);
            std::filesystem::create_directories(base + "/work", ignored);
            layers_.push_back({folder, "lowerdir=" + std::string(folder) + ",upperdir=" + base + "/upper,workdir=" + base + "/work"});
        }
    }

    // Moves the calling (forked, single-threaded) process into a private
    // mount namespace with the layers mounted. False when not root or when a
    // mount failed (the folders then stay the real ones).
    bool enter() const {
        if (layers_.empty()) return false;
        if (::unshare(CLONE_NEWNS) != 0 || ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
        bool all = true;
        for (const Layer& layer : layers_) {
            if (::mount("overlay", layer.folder, "overlay", 0, layer.options.c_str()) != 0) all = false;
        }
        return all;
    }

private:
    struct Layer {
        const char* folder;
        std::string options;
    };
    TempDir scratch_{"zyndo-sysdirs"};
    std::vector<Layer> layers_;
};
