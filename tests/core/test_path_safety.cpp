// The link checks of a root installer's many directories, each level looked
// at once, and the directory walk that starts at a known level.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "installer/core/path_safety.h"
#include "tests/support/temp_dir.h"

namespace {

// Builds a small tree with links owned by root and by another user, then checks which paths the
// link checks, the directory maker and the record opener accept. A link counts by its owner:
// root's own link is followed, the other user's is refused wherever it stands in the tested paths.
// Changing owners needs root, so the fixture skips its tests otherwise. Records are also judged by
// the owner and mode of the file and of the folders leading to it.
constexpr uid_t kOtherUser = 65534;

// A symbolic link at `path` to `target`, owned by `owner`.
void plantLink(const std::string& target, const std::string& path, uid_t owner) {
    ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0) << path;
    // lchown changes the link itself; chown would follow it and change the owner of the target.
    ASSERT_EQ(::lchown(path.c_str(), owner, owner), 0) << path;
}

class PathSafetyTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "links of another user need root";
        ASSERT_EQ(::mkdir(root_.file("a").c_str(), 0755), 0);
        ASSERT_EQ(::mkdir(root_.file("a/b").c_str(), 0755), 0);
        // Where the planted links lead: inside the test's own folder.
        ASSERT_EQ(::mkdir(root_.file("elsewhere").c_str(), 0755), 0);
        plantLink(root_.file("elsewhere"), root_.file("a/planted"), kOtherUser);
        // The target "b" is relative to the folder of the link, so a/own leads to a/b. Owned by
        // root, it has to be let through.
        plantLink("b", root_.file("a/own"), 0);
    }

    TempDir root_{"zyndo-path-safety"};
};

TEST_F(PathSafetyTest, RememberedLevelsAnswerAsTheFullWalk) {
    struct Case {
        const char* relative;
        bool safe;
    };
    // Paths through "." and ".." are still refused at the planted link, and levels that do not
    // exist count as safe.
    const Case cases[] = {
        {"a/b", true},           {"a/b/", true},          {"a/planted", false}, {"a/planted/x", false},
        {"a/own/c", true},       {"a/missing/deeper", true}, {"a/./planted", false}, {"a/b/../planted/y", false},
        {"a/b/again", true},     {"a/planted/", false},
    };
    // One set of checks for every case, as a run keeps it, so that later
    // cases are answered from the levels the earlier ones remembered.
    DirectoryLinkChecks checks;
    // The second pass asks again with the earlier answers in place, so a level remembered wrongly
    // would show as a difference from checkDirectoryLinks, which is given no such memory.
    for (int pass = 0; pass < 2; ++pass) {
        for (const Case& c : cases) {
            const std::string path = root_.file(c.relative);
            std::string reason;
            std::string fullReason;
            EXPECT_EQ(checks.check(path, reason), c.safe) << c.relative << " (pass " << pass << ")";
            EXPECT_EQ(checkDirectoryLinks(path.c_str(), fullReason), c.safe) << c.relative;
            if (!c.safe) {
                EXPECT_NE(reason.find("planted"), std::string::npos) << reason;
            }
        }
    }
}

TEST_F(PathSafetyTest, ALevelMissingWhenCheckedIsLookedAtOnceItExists) {
    DirectoryLinkChecks checks;
    std::string reason;
    // a/later does not exist yet and passes. That answer must not be remembered as safe: the link
    // planted next has to be found by the same object.
    EXPECT_TRUE(checks.check(root_.file("a/later/x"), reason));
    plantLink(root_.file("elsewhere"), root_.file("a/later"), kOtherUser);
    EXPECT_FALSE(checks.check(root_.file("a/later/x"), reason));
    EXPECT_NE(reason.find("later"), std::string::npos) << reason;
}

TEST_F(PathSafetyTest, DirectoriesAreMadeBelowAKnownLevel) {
    struct Case {
        const char* label;
        std::string base;  // "" for none
        const char* directory;
        int32_t created;
    };
    // The count covers only levels made by the call: for a/n1/n2/ both are new, so 2. The text a/b
    // is a prefix of a/bx but not a level of it, so bx is made too. A base that does not exist is
    // no error.
    const Case cases[] = {
        {"below the base", root_.file("a"), "a/n1/n2/", 2},
        {"base with a trailing slash", root_.file("a/b/"), "a/b/n3/", 1},
        {"base that is no level of the path", root_.file("a/b"), "a/bx/n4/", 2},
        {"base that is gone", root_.file("gone"), "a/n5/", 1},
        {"nothing to make", root_.file("a"), "a/b/", 0},
    };
    for (const Case& c : cases) {
        int32_t created = -1;
        std::string reason;
        const std::string directory = root_.file(c.directory);
        EXPECT_EQ(createDirectoriesNoFollow(directory.c_str(), created, reason,
                                            c.base.empty() ? nullptr : c.base.c_str()),
                  0)
            << c.label << ": " << reason;
        EXPECT_EQ(created, c.created) << c.label;
        struct stat info {};
        ASSERT_EQ(::lstat(directory.c_str(), &info), 0) << c.label;
        EXPECT_TRUE(S_ISDIR(info.st_mode)) << c.label;
        EXPECT_EQ(info.st_mode & 07777, 0755u) << c.label;
    }
}

// A record root trusts is opened only through what root alone controls, and
// the descriptor answered is the file that was checked.
TEST_F(PathSafetyTest, RecordsOpenOnlyThroughWhatRootAloneControls) {
    const auto file = [&](const std::string& relative, mode_t mode, uid_t owner) {
        std::ofstream(root_.file(relative)) << "record\n";
        ASSERT_EQ(::chmod(root_.file(relative).c_str(), mode), 0);
        ASSERT_EQ(::chown(root_.file(relative).c_str(), owner, owner), 0);
    };
    file("a/log", 0600, 0);
    file("a/b/log", 0644, 0);
    // This record is itself root's and private, so a/planted/log can be refused only for the link
    // leading to it.
    file("elsewhere/log", 0600, 0);
    file("a/theirs", 0600, kOtherUser);
    file("a/everybody", 0666, 0);
    ASSERT_EQ(::mkdir(root_.file("a/open").c_str(), 0777), 0);
    // mkdir's mode is reduced by the umask, which usually drops write access for others; chmod
    // puts it back.
    ASSERT_EQ(::chmod(root_.file("a/open").c_str(), 0777), 0);
    file("a/open/log", 0600, 0);
    // Opening a FIFO for reading can wait for a writer, so this case also shows that the call
    // returns.
    ASSERT_EQ(::mkfifo(root_.file("a/fifo").c_str(), 0600), 0);
    struct Case {
        const char* relative;
        bool opens;
        bool missing;
        const char* reason;  // a part of the reason
    };
    // a/open/missing is refused for its folder and not reported as missing: the folder is judged
    // before the name in it is.
    const Case cases[] = {
        {"a/log", true, false, ""},
        {"a/own/log", true, false, ""},  // root's link
        {"a/planted/log", false, false, "a/planted\" belongs to uid 65534"},
        {"a/theirs", false, false, "a/theirs\" belongs to uid 65534"},
        {"a/everybody", false, false, "a/everybody\" is writable by others"},
        {"a/open/log", false, false, "a/open\" is writable by others"},
        {"a/open/missing", false, false, "a/open\" is writable by others"},
        {"a/missing", false, true, ""},
        {"a/fifo", false, false, "is not a regular file"},
        {"a/b", false, false, "is not a regular file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.relative);
        std::string reason;
        bool missing = false;
        const int fd = openRootOnlyRecord(root_.file(c.relative).c_str(), false, reason, missing);
        EXPECT_EQ(fd >= 0, c.opens) << reason;
        EXPECT_EQ(missing, c.missing);
        EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
        if (fd < 0) continue;
        struct stat held {};
        struct stat named {};
        EXPECT_EQ(::fstat(fd, &held), 0);
        EXPECT_EQ(::stat(root_.file(c.relative).c_str(), &named), 0);
        EXPECT_EQ(held.st_ino, named.st_ino);
        ::close(fd);
    }
    std::string reason;
    bool missing = false;
    // With true the call opens a folder, while a/b was refused above with false. The folder's mode
    // still counts, so a/open fails.
    const int folder = openRootOnlyRecord(root_.file("a/b").c_str(), true, reason, missing);
    EXPECT_GE(folder, 0) << reason;
    if (folder >= 0) ::close(folder);
    EXPECT_LT(openRootOnlyRecord(root_.file("a/open").c_str(), true, reason, missing), 0);
}

}  // namespace
