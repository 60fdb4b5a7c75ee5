// Waiting for a child to have run exec: until then it is still a copy of
// the test under the test's name, and looking it up by program name finds
// nothing. A fixed pause is not enough on a busy machine.
#pragma once

#include <limits.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

// Waits until process `pid` runs `program` (compared after resolving links,
// as the kernel shows it in /proc/<pid>/exe). False when it still does not
// after `limitSeconds`, which only ends a wait for a child that never gets
// there.
inline bool waitForExec(pid_t pid, const std::string& program, int limitSeconds = 60) {
    char resolved[PATH_MAX];
    const std::string expected = ::realpath(program.c_str(), resolved) ? std::string(resolved) : program;
    const std::string link = "/proc/" + std::to_string(pid) + "/exe";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limitSeconds);
    while (std::chrono::steady_clock::now() < deadline) {
        char target[PATH_MAX];
        const ssize_t length = ::readlink(link.c_str(), target, sizeof target - 1);
        if (length > 0 && std::string(target, static_cast<size_t>(length)) == expected) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}
