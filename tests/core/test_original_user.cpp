// The starting user's identity: the environment variables, the masks, and
// taking the identity on in a forked child.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <string>

#include "installer/core/original_user.h"

namespace {

// Checks how the starting user's identity is saved to environment variables, read back, reported
// as bit masks and taken on. The fixture clears the variables before its tests, so a test sets
// just what its case needs and compares masks and variables afterwards. Giving up root could not
// be undone for later tests, so that step runs in a forked child whose output and exit status come
// back as one string. A variable that a test sets belongs in this list, or it leaks into later
// tests.
const char* const kVariables[] = {"ZYNDO_INSTALL_ORIGINAL_UID",  "ZYNDO_INSTALL_ORIGINAL_GID",
                                  "ZYNDO_INSTALL_ORIGINAL_EGID", "ZYNDO_INSTALL_ORIGINAL_HOME",
                                  "ZYNDO_INSTALL_ORIGINAL_USER_NAME", "SUDO_USER", "SUDO_UID", "SUDO_GID", "HOME"};

// Clears the identity variables for one test and puts them back afterwards.
class OriginalUserTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : kVariables) {
            if (const char* value = std::getenv(name)) saved_[name] = value;
            ::unsetenv(name);
        }
    }
    // Unsets the whole list first: a variable absent before the test has no entry in saved_, and
    // the second loop alone would leave the test's value behind.
    void TearDown() override {
        for (const char* name : kVariables) ::unsetenv(name);
        for (const auto& [name, value] : saved_) ::setenv(name.c_str(), value.c_str(), 1);
    }
    static std::string get(const char* name) {
        const char* value = std::getenv(name);
        return value ? value : "<unset>";
    }

private:
    std::map<std::string, std::string> saved_;
};

// Runs `body` in a forked child whose standard output is captured; answers
// the output, or "exit N" appended when the child did not end with 0.
template <class Body>
std::string runInChild(Body body) {
    int fds[2];
    if (::pipe(fds) != 0) return "pipe failed";
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(fds[1], STDOUT_FILENO);
        ::close(fds[0]);
        ::close(fds[1]);
        // _exit skips the exit handlers and the flush of stdio buffers copied from the parent,
        // whose pending text would otherwise land in the pipe.
        _exit(body());
    }
    ::close(fds[1]);
    // The parent's write end is closed by now, or read would not see the end. Reading comes before
    // waitpid because a child that fills the pipe blocks until it is read.
    std::string output;
    char chunk[256];
    ssize_t n;
    while ((n = ::read(fds[0], chunk, sizeof chunk)) > 0) output.append(chunk, static_cast<size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) output += "exit " + std::to_string(WEXITSTATUS(status));
    return output;
}

std::string homeOf(uid_t uid) {
    const struct passwd* entry = ::getpwuid(uid);
    return entry ? entry->pw_dir : "<none>";
}

}  // namespace

// Bit 1 names no item, hence "{}" for it alone. uid is 2, gid 4, egid 8, home 16 and user 32: 19 =
// 1 + 2 + 16 prints uid and home.
TEST(OriginalUserFailures, FormatsTheItemsOfAMask) {
    const struct {
        int32_t mask;
        const char* text;
    } cases[] = {{0, ""}, {1, "{}"}, {19, "{uid, home}"}, {12, "{gid, egid}"}, {63, "{uid, gid, egid, home, user}"},
                 {32, "{user}"}};
    for (const auto& c : cases) EXPECT_EQ(formatOriginalUserFailures(c.mask), c.text) << c.mask;
}

// A missing variable gives 1 plus its own bit, and the masks are joined with |: without GID and
// EGID, 5 | 9 = 13.
TEST_F(OriginalUserTest, MissingVariablesGiveTheirMasks) {
    const struct {
        const char* label;
        std::vector<const char*> set;
        int32_t mask;
    } cases[] = {
        {"none", {}, 5 | 9 | 3 | 33 | 17},
        {"all", {"UID", "GID", "EGID", "HOME", "USER_NAME"}, 0},
        {"no gid", {"UID", "EGID", "HOME", "USER_NAME"}, 5},
        {"no group ids", {"UID", "HOME", "USER_NAME"}, 13},
        {"no uid", {"GID", "EGID", "HOME", "USER_NAME"}, 3},
        {"no name, no home", {"UID", "GID", "EGID"}, 33 | 17},
    };
    for (const auto& c : cases) {
        for (const char* suffix : {"UID", "GID", "EGID", "HOME", "USER_NAME"}) {
            ::unsetenv((std::string("ZYNDO_INSTALL_ORIGINAL_") + suffix).c_str());
        }
        for (const char* suffix : c.set) ::setenv((std::string("ZYNDO_INSTALL_ORIGINAL_") + suffix).c_str(), "1", 1);
        EXPECT_EQ(hasOriginalUser(), c.mask) << c.label;
    }
}

TEST_F(OriginalUserTest, SaveStoresTheRunningUser) {
    EXPECT_FALSE(saveOriginalUser());  // HOME unset
    ::setenv("HOME", "/home/tester", 1);
    EXPECT_TRUE(saveOriginalUser());
    EXPECT_EQ(hasOriginalUser(), 0);
    EXPECT_EQ(get("ZYNDO_INSTALL_ORIGINAL_UID"), std::to_string(::getuid()));
    EXPECT_EQ(get("ZYNDO_INSTALL_ORIGINAL_EGID"), std::to_string(::getegid()));
    EXPECT_EQ(get("ZYNDO_INSTALL_ORIGINAL_HOME"), "/home/tester");
}

TEST_F(OriginalUserTest, TakeFromSudo) {
    // Without SUDO_ variables uid, gid, egid and user are reported, 46 in all. Home's 16 is absent
    // since a home is still stored.
    EXPECT_EQ(takeOriginalUserFromSudo(), 2 + 4 + 8 + 32);
    EXPECT_EQ(get("ZYNDO_INSTALL_ORIGINAL_HOME"), homeOf(0));  // the home of uid 0

    ::setenv("SUDO_USER", "nobody", 1);
    ::setenv("SUDO_UID", "65534", 1);
    ::setenv("SUDO_GID", "65534", 1);
    EXPECT_EQ(takeOriginalUserFromSudo(), 0);
    EXPECT_EQ(get("ZYNDO_INSTALL_ORIGINAL_USER_NAME"), "nobody");
    EXPECT_EQ(get("ZYNDO_INSTALL_ORIGINAL_UID"), "65534");
    EXPECT_EQ(get("ZYNDO_INSTALL_ORIGINAL_GID"), "65534");
    EXPECT_EQ(get("ZYNDO_INSTALL_ORIGINAL_EGID"), "65534");
    EXPECT_EQ(get("ZYNDO_INSTALL_ORIGINAL_HOME"), homeOf(65534));
}

TEST_F(OriginalUserTest, ResolveReportsMissingAndMalformedIds) {
    OriginalUserPlan plan;
    resolveOriginalUser(plan);
    // Missing group ids add no bit of their own here; 19 is uid and home.
    EXPECT_EQ(plan.mask, 1 | 3 | 17);
    EXPECT_FALSE(plan.changeUser);
    EXPECT_FALSE(plan.changeGroups);

    // A value that is not a plain number is a failure, never uid or gid 0.
    ::setenv("ZYNDO_INSTALL_ORIGINAL_UID", "root", 1);
    ::setenv("ZYNDO_INSTALL_ORIGINAL_GID", "12abc", 1);
    ::setenv("ZYNDO_INSTALL_ORIGINAL_HOME", "/home/x", 1);
    // The plan is reused, and 14 shows that the mask starts afresh. EGID is still unset, yet its 8
    // joins the malformed GID's 4.
    resolveOriginalUser(plan);
    EXPECT_EQ(plan.mask, 2 | 4 | 8);
    EXPECT_FALSE(plan.changeUser);
    EXPECT_FALSE(plan.changeGroups);
    EXPECT_EQ(plan.home, "/home/x");
}

TEST_F(OriginalUserTest, RestoreInAChildTakesTheSudoUser) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to change identity";
    ::setenv("SUDO_UID", "65534", 1);
    ::setenv("SUDO_GID", "65534", 1);
    const std::string output = runInChild([] {
        // A failing mask leaves as 10 + mask; 99 means that execl failed.
        const int32_t mask = restoreOriginalUser();
        if (mask != 0) return 10 + mask;
        ::execl("/bin/sh", "sh", "-c", "id -u; id -g; id -G; echo \"$HOME\"", static_cast<char*>(nullptr));
        return 99;
    });
    // id -G lists one group, so no supplementary group of root remains. SetUp cleared HOME, so the
    // last line shows that restoreOriginalUser set it.
    EXPECT_EQ(output, "65534\n65534\n65534\n" + homeOf(65534) + "\n");
}

TEST_F(OriginalUserTest, RestoreInAChildTakesTheSavedIdentity) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to change identity";
    ::setenv("ZYNDO_INSTALL_ORIGINAL_UID", "65534", 1);
    ::setenv("ZYNDO_INSTALL_ORIGINAL_GID", "65534", 1);
    ::setenv("ZYNDO_INSTALL_ORIGINAL_EGID", "65534", 1);
    ::setenv("ZYNDO_INSTALL_ORIGINAL_HOME", "/home/saved", 1);
    ::setenv("ZYNDO_INSTALL_ORIGINAL_USER_NAME", "nobody", 1);
    const std::string output = runInChild([] {
        OriginalUserPlan plan;
        resolveOriginalUser(plan);
        const int32_t mask = applyOriginalUser(plan);  // the async-signal-safe half alone
        if (mask != 0) return 10 + mask;
        // 9 cannot be mistaken for a mask: those codes start at 11.
        if (plan.home != "/home/saved") return 9;
        ::execl("/bin/sh", "sh", "-c", "id -u; id -G", static_cast<char*>(nullptr));
        return 99;
    });
    EXPECT_EQ(output, "65534\n65534\n");
}
