// Runs the descinfo driver (its path comes from ZYNDO_DESCINFO) and keeps
// what it writes, for the tests that drive it as a whole program.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

struct DescinfoRun {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs descinfo with `arguments` (no shell), standard output through a pipe
// and standard error into a file.
inline DescinfoRun runDescinfo(const std::vector<std::string>& arguments) {
    TempDir dir("descinfo");
    const std::string errPath = dir.file("stderr");
    int pipeEnds[2];
    if (::pipe(pipeEnds) != 0) throw std::runtime_error("pipe failed");
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(ZYNDO_DESCINFO));
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int errFile = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(pipeEnds[1], 1);
        ::dup2(errFile, 2);
        ::close(pipeEnds[0]);
        ::close(pipeEnds[1]);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(pipeEnds[1]);
    DescinfoRun run;
    char buffer[4096];
    for (ssize_t got; (got = ::read(pipeEnds[0], buffer, sizeof buffer)) > 0;) run.out.append(buffer, got);
    ::close(pipeEnds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.err = readWholeFile(errPath);
    return run;
}
