/*
 * Runs the launchd control program as a child process and waits for it to end. The program path is
 * one process-wide string, read and replaced without a lock; each run works on its own copy.
 */
#include "platform/launchd.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>

extern char** environ;

namespace {
std::string& programPath() {
    static std::string path = kLaunchctlPath;
    return path;
}
}  // namespace

void setLaunchctlProgram(const char* path) { programPath() = path != nullptr ? path : kLaunchctlPath; }

LaunchctlOutcome runLaunchctlProgram(const char* operation, const char* path) {
    const std::string program = programPath();
    if (::access(program.c_str(), X_OK) != 0) return LaunchctlOutcome::NotPresent;
    std::string op = operation != nullptr ? operation : "";
    // Null becomes an empty string because a null pointer inside argv would end the argument
    // vector early.
    std::string target = path != nullptr ? path : "";
    // argv points into the three local strings, so they must stay unchanged until posix_spawn
    // returns.
    char* argv[] = {const_cast<char*>(program.c_str()), op.data(), target.data(), nullptr};

    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0) return LaunchctlOutcome::Failed;
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return LaunchctlOutcome::Failed;
    int status = 0;
    // A signal can interrupt the wait; retrying keeps the child from being left unreaped.
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return LaunchctlOutcome::Failed;
    }
    return LaunchctlOutcome::Ran;
}
