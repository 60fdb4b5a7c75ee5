// Helpers of the start-up tests: running a program as a subprocess with its
// standard streams captured, and redirecting this process's standard input
// to a pipe for the interactive provider.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/mount_namespace.h"

struct ProcessResult {
    int status = -1;  // exit status; 128 + signal for a killed child; -1 timed out
    std::string out;
    std::string err;
};

// Applies environment entries in order: "NAME=value" sets NAME, "NAME" alone
// unsets it. For a child between fork and exec.
inline void applyEnvironment(const std::vector<std::string>& environment) {
    for (const std::string& entry : environment) {
        const size_t eq = entry.find('=');
        if (eq == std::string::npos) {
            ::unsetenv(entry.c_str());
        } else {
            ::setenv(entry.substr(0, eq).c_str(), entry.substr(eq + 1).c_str(), 1);
        }
    }
}

// Runs `program` with `arguments`, standard input from `input`, extra
// environment entries "NAME=value" (an entry "NAME" alone unsets NAME).
// A child still running after `timeoutSeconds` is killed (a limit for a hung
// child only: a busy machine makes a sanitized run slow). Run as root, the
// child sees copy-on-write layers over the system folders (the installer
// probes them for administrator rights), so the machine's stay untouched.
inline ProcessResult runProgram(const std::string& program, const std::vector<std::string>& arguments,
                                const std::string& input = "", const std::vector<std::string>& environment = {},
                                int timeoutSeconds = 120) {
    ProcessResult result;
    int inPipe[2], outPipe[2], errPipe[2];
    if (::pipe2(inPipe, O_CLOEXEC) != 0 || ::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0)
        return result;
    std::vector<std::string> argvStore = {program};
    argvStore.insert(argvStore.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& a : argvStore) argv.push_back(a.data());
    argv.push_back(nullptr);
    const SystemFolderOverlay overlay;
    const pid_t pid = ::fork();
    if (pid == 0) {
        overlay.enter();
        ::dup2(inPipe[0], 0);
        ::dup2(outPipe[1], 1);
        ::dup2(errPipe[1], 2);
        applyEnvironment(environment);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(inPipe[0]);
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    if (!input.empty()) {
        [[maybe_unused]] ssize_t written = ::write(inPipe[1], input.data(), input.size());
    }
    ::close(inPipe[1]);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    bool outOpen = true, errOpen = true, timedOut = false;
    while (outOpen || errOpen) {
        struct pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
        const int left = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
        if (left <= 0) {
            timedOut = true;
            break;
        }
        if (::poll(fds, 2, left) <= 0) continue;
        char buffer[4096];
        for (int i = 0; i < 2; ++i) {
            bool& open = i == 0 ? outOpen : errOpen;
            if (!open || fds[i].revents == 0) continue;
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n <= 0) {
                open = false;
            } else {
                (i == 0 ? result.out : result.err).append(buffer, static_cast<size_t>(n));
            }
        }
    }
    if (timedOut) ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(outPipe[0]);
    ::close(errPipe[0]);
    if (timedOut) {
        result.status = -1;
    } else if (WIFEXITED(status)) {
        result.status = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.status = 128 + WTERMSIG(status);
    }
    return result;
}

// Replaces this process's standard input with a pipe that holds `text` (and
// then its end) for the object's life.
class StdinFromText {
public:
    explicit StdinFromText(const std::string& text) {
        saved_ = ::dup(0);
        int fds[2];
        if (::pipe(fds) != 0) return;
        [[maybe_unused]] ssize_t written = ::write(fds[1], text.data(), text.size());
        ::close(fds[1]);
        ::dup2(fds[0], 0);
        ::close(fds[0]);
    }
    ~StdinFromText() {
        ::dup2(saved_, 0);
        ::close(saved_);
    }
    StdinFromText(const StdinFromText&) = delete;
    StdinFromText& operator=(const StdinFromText&) = delete;

private:
    int saved_ = -1;
};

// Sends this process's standard output to a file for the object's life;
// text() answers what was written.
class CapturedStdout {
public:
    CapturedStdout() {
        std::fflush(stdout);
        saved_ = ::dup(1);
        char pattern[] = "/tmp/zyndo-stdout.XXXXXX";
        fd_ = ::mkstemp(pattern);
        path_ = pattern;
        ::dup2(fd_, 1);
    }
    ~CapturedStdout() {
        restore();
        ::close(fd_);
        ::unlink(path_.c_str());
    }
    std::string text() {
        restore();
        std::string result;
        char buffer[4096];
        ::lseek(fd_, 0, SEEK_SET);
        for (ssize_t n; (n = ::read(fd_, buffer, sizeof buffer)) > 0;) result.append(buffer, static_cast<size_t>(n));
        return result;
    }

private:
    void restore() {
        if (saved_ < 0) return;
        std::fflush(stdout);
        ::dup2(saved_, 1);
        ::close(saved_);
        saved_ = -1;
    }
    int saved_ = -1;
    int fd_ = -1;
    std::string path_;
};
