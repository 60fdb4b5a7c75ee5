// The descinfo driver, one case per command: run the executable and read
// what it prints.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace {

struct DescinfoRun {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs descinfo with `arguments` (no shell), standard output through a pipe
// and standard error into a file.
DescinfoRun runDescinfo(const std::vector<std::string>& arguments) {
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

}  // namespace

TEST(Descinfo, Set) {
    const DescinfoRun run = runDescinfo({"--set", "A=1", "set", "B=/opt//x", "set", "A=2", "get", "A", "get", "B"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "2\n/opt/x\n");
    EXPECT_EQ(runDescinfo({"set", "NOEQUALS"}).status, 2);
}

TEST(Descinfo, Get) {
    const DescinfoRun run = runDescinfo({"--set", "EMPTY=", "get", "EMPTY", "get", "MISSING"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "\n\n");
    EXPECT_NE(run.err.find("\"MISSING\" is not defined"), std::string::npos) << run.err;
}

TEST(Descinfo, Expand) {
    const DescinfoRun run = runDescinfo({"--set", "INSTALL_DIR=/opt/x", "expand", "Path: [INSTALL_DIR]/bin", "expand",
                                 "Path: [UNDEFINED]/bin"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "Path: /opt/x/bin\nPath: [UNDEFINED]/bin\n");
    EXPECT_NE(run.err.find("WARNING: Variable [UNDEFINED] is not initialized in the expression: \"Path: [UNDEFINED]/bin\""),
              std::string::npos)
        << run.err;
}

TEST(Descinfo, Cond) {
    const DescinfoRun run = runDescinfo({"--set", "YES=yes", "cond", "'[YES]' == 'yes'", "cond", "010 == 9", "cond", "1 = 1"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "1\n0\n-1\n");
    EXPECT_NE(run.err.find("WARNING: Encountered errors in condition: \"1 = 1\""), std::string::npos) << run.err;
}

TEST(Descinfo, Dump) {
    const DescinfoRun run = runDescinfo({"--set", "ONLY=value", "dump"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "Main installation variables used (1):\n  [ONLY] = \"value\" ()\n");
}

TEST(Descinfo, UsageErrors) {
    EXPECT_EQ(runDescinfo({}).status, 2);
    EXPECT_EQ(runDescinfo({"frobnicate"}).status, 2);
    EXPECT_EQ(runDescinfo({"get"}).status, 2);
    EXPECT_EQ(runDescinfo({"--set"}).status, 2);
}
