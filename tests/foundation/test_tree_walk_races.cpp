// The recursive walks and directory creation against a tree that changes
// under them: a directory swapped for a symbolic link between the moment an
// entry is examined and the moment it is used must not carry the walk, the
// removal, the change of owner or the change of mode outside the tree. The
// swaps happen through the library's test hooks, so each race is won every
// time; a bounded stress run races a real swapping thread as well.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>

#include "foundation/errors.h"
#include "foundation/install_fs.h"
#include "foundation/paths.h"
#include "foundation/test_hooks.h"
#include "tests/support/temp_dir.h"

namespace {

std::function<void(int, const char*)> walkHook;
std::function<void(const char*)> createdHook;

}  // namespace

extern "C" void zyndoTestHookWalkEntry(int directory, const char* name) {
    if (walkHook) walkHook(directory, name);
}
extern "C" void zyndoTestHookDirectoryCreated(const char* path) {
    if (createdHook) createdHook(path);
}

namespace {

struct HookReset {
    ~HookReset() {
        walkHook = nullptr;
        createdHook = nullptr;
    }
};

bool exists(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

struct stat statOf(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info;
}

void makeFile(const std::string& path, mode_t mode = 0644) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(::write(fd, "x", 1), 1);
    ::close(fd);
    ::chmod(path.c_str(), mode);
}

// A tree "tree/sub/inner.tmp" and, beside it, "outside/victim.tmp" that a
// link put in place of "tree/sub" would lead to.
class TreeWalkRace : public ::testing::Test {
protected:
    void SetUp() override {
        makeTree();
        ASSERT_EQ(::mkdir(outside.c_str(), 0755), 0);
        makeFile(victim);
    }
    void makeTree() {
        ASSERT_EQ(::mkdir(tree.c_str(), 0755), 0);
        ASSERT_EQ(::mkdir(sub.c_str(), 0755), 0);
        makeFile(sub + "/inner.tmp");
    }

    // Puts a link to "outside" where "tree/sub" was (the directory moves aside).
    void swapSubForLink() {
        ASSERT_EQ(::rename(sub.c_str(), (tree + "/moved").c_str()), 0);
        ASSERT_EQ(::symlink(outside.c_str(), sub.c_str()), 0);
    }

    HookReset resetHooks;
    TempDir dir{"tree_walk_race"};
    const std::string tree = dir.file("tree");
    const std::string sub = tree + "/sub";
    const std::string outside = dir.file("outside");
    const std::string victim = outside + "/victim.tmp";
};

TEST_F(TreeWalkRace, ChangeOwnerNeverReownsThroughASwappedDirectory) {
    if (::geteuid() != 0) GTEST_SKIP() << "changing owners needs root";
    walkHook = [&](int, const char* name) {
        if (std::string(name) == "sub" && !exists(tree + "/moved")) swapSubForLink();
    };
    EXPECT_EQ(changeOwnerRecursive(tree.c_str(), 4321, 4321), 0);
    EXPECT_EQ(statOf(victim).st_uid, 0u) << "a file outside the tree was re-owned";
    EXPECT_EQ(statOf(outside).st_uid, 0u);
    EXPECT_EQ(statOf(sub).st_uid, 4321u) << "the link itself is re-owned";
    EXPECT_EQ(statOf(tree).st_uid, 4321u);
}

TEST_F(TreeWalkRace, WildcardRemovalNeverDeletesThroughASwappedDirectory) {
    struct Case {
        const char* label;
        const char* pattern;
        bool removeDirs;
    } cases[] = {
        {"descending", "*.tmp", false},
        {"everything", "*", true},
        {"pattern with a directory", "sub/*.tmp", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        walkHook = [&](int, const char* name) {
            if (std::string(name) == "sub" && !exists(tree + "/moved")) swapSubForLink();
        };
        (void)removeWildcardRecursive(tree.c_str(), c.pattern, c.removeDirs);
        walkHook = nullptr;
        EXPECT_TRUE(exists(victim)) << "a file outside the tree was removed";
        // Put the tree back for the next case.
        ::unlink(sub.c_str());
        std::error_code ignored;
        std::filesystem::remove_all(tree, ignored);
        makeTree();
        ASSERT_TRUE(exists(victim));
    }
}

TEST_F(TreeWalkRace, CreatePathNeverChangesTheModeThroughALink) {
    const std::string secret = outside + "/secret";
    makeFile(secret, 0600);
    const std::string created = tree + "/new/";
    createdHook = [&](const char* path) {
        if (created == path || created == std::string(path) + "/") {
            ASSERT_EQ(::rmdir((tree + "/new").c_str()), 0);
            ASSERT_EQ(::symlink(secret.c_str(), (tree + "/new").c_str()), 0);
        }
    };
    ErrorChain err;
    EXPECT_FALSE(createPath((tree + "/new/deeper").c_str(), err, 0755));
    ASSERT_TRUE(err);
    EXPECT_NE(std::string(err.head()->message).find("was replaced while it was created"), std::string::npos)
        << err.head()->message;
    EXPECT_EQ(statOf(secret).st_mode & 07777, 0600u) << "the link's target got the directory's mode";
    EXPECT_FALSE(exists(secret + "/deeper"));
}

// A real thread swaps "tree/sub" between a directory and a link while the
// walks run; a bounded number of rounds, nothing outside may change.
TEST_F(TreeWalkRace, StressWithASwappingThread) {
    const bool root = ::geteuid() == 0;
    std::atomic<bool> stop{false};
    const std::string moved = tree + "/moved";
    const std::string link = tree + "/link";
    ASSERT_EQ(::symlink(outside.c_str(), link.c_str()), 0);
    std::thread swapper([&] {
        // rename() swaps atomically: "sub" is always either the directory or
        // the link.
        bool isLink = false;
        while (!stop.load()) {
            if (!isLink) {
                (void)::rename(sub.c_str(), moved.c_str());
                (void)::rename(link.c_str(), sub.c_str());
            } else {
                (void)::rename(sub.c_str(), link.c_str());
                (void)::rename(moved.c_str(), sub.c_str());
            }
            isLink = !isLink;
        }
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(400);
    int rounds = 0;
    while (std::chrono::steady_clock::now() < deadline && rounds < 20000) {
        ++rounds;
        if (root) (void)changeOwnerRecursive(tree.c_str(), 4321, 4321);
        (void)removeWildcardRecursive(tree.c_str(), "victim.tmp", false);
        (void)removeWildcardRecursive(tree.c_str(), "sub/victim.tmp", false);
        if (!exists(victim)) break;
    }
    stop.store(true);
    swapper.join();
    EXPECT_TRUE(exists(victim)) << "removed after " << rounds << " rounds";
    if (root) {
        EXPECT_EQ(statOf(victim).st_uid, 0u) << "re-owned after " << rounds << " rounds";
    }
}

}  // namespace
