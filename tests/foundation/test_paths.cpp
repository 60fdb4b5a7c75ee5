/*
 * Drives the path helpers with tables of input and expected text, then checks the calls that touch
 * the disk inside a temporary directory. The text and buffer tests need no file system and mostly
 * loop over cases, printing the failing input. The disk tests share a fixture that builds absolute
 * paths under one root, sets up files or links, calls the helper and then looks at both the disk
 * and the head of the ErrorChain. The last tests cover errno text, glob lists and timers.
 */
#include "foundation/paths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>

#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// A fresh directory under the system's temporary directory, removed after
// the test.
class PathsOnDiskTest : public ::testing::Test {
protected:
    // Joins by plain concatenation without normalizing, so a trailing '/' or a ".." in the
    // argument reaches the function under test unchanged.
    std::string at(const std::string& relative) const { return root_ + "/" + relative; }
    // Gives the permission, set-id and sticky bits; the mask drops the file type bits that st_mode
    // also carries. If stat fails, the test is marked failed and the zeroed struct makes the
    // result 0.
    static mode_t modeOf(const std::string& path) {
        struct stat info {};
        EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
        return info.st_mode & 07777;
    }
    static void touch(const std::string& path) { writeWholeFile(path, "x"); }

    TempDir dir_{"paths-test"};
    // Must stay declared after dir_, because members are initialised in declaration order and this
    // one reads dir_.path().
    const std::string root_ = dir_.path();
};

struct TextCase {
    const char* input;
    const char* expected;
};

TEST(PathTextTest, NormalizeResolvesDotSegments) {
    // A ".." removes the segment before it: in "x/ab/cd/../../e" the first takes cd and the second
    // ab, which leaves "x/e". With nothing left to remove, an absolute path drops the ".."
    // ("/x/../../z" gives "/z") while a relative one keeps it ("../../a"). A leading "./" survives
    // when more follows, and "/a/.." gives an empty text, not "/".
    const TextCase cases[] = {
        {"a/b/.", "a/b"},
        {"/a/b/../c", "/a/c"},
        {"x/ab/cd/../../e", "x/e"},
        {"/../a", "/a"},
        {"/x/../../z", "/z"},
        {"../../a", "../../a"},
        {"../a/../b", "../b"},
        {"./a/../b", "./b"},
        {"a/b/", "a/b"},
        {"/a//b/./c/", "/a/b/c"},
        {"", ""},
        {"/", "/"},
        {"/a/..", ""},
        // The first segment of a relative path is removed like any other.
        {"ab/../c", "c"},
        {"ab/..", ""},
        // A segment that merely begins with two dots is an ordinary name.
        {"a/..x/../y", "a/y"},
        {"...", "..."},
        // Paths that are normal already stay as they are.
        {"/a/b", "/a/b"},
        {"a", "a"},
        {"/a/.b/c../...", "/a/.b/c../..."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(normalizePath(c.input), c.expected) << c.input;
        // resolveDotSegments rewrites its argument, so it gets a copy of its own.
        RefString inPlace = RefString(c.input);
        // resolveDotSegments expects collapsed separators, as normalizePath gives them.
        if (!std::strstr(c.input, "//")) {
            resolveDotSegments(inPlace);
            EXPECT_EQ(inPlace, c.expected) << c.input;
        }
    }
}

TEST(PathTextTest, JoinParentNameExtension) {
    struct JoinCase {
        const char* base;
        const char* part;
        const char* expected;
    };
    // The pair is joined first and normalized afterwards, so a ".." in the part can climb into the
    // base: "/usr" with "../lib" becomes "/lib". A part that starts with '/' replaces the base, as
    // "a/" with "/b" shows. An empty part gives the normalized base.
    const JoinCase joins[] = {
        {"/usr", "../lib", "/lib"},
        {"a/", "/b", "/b"},
        {"", "x/./y", "x/y"},
        {"/usr/", "", "/usr"},
        {"", "", ""},
        {"/opt//app", "bin/./tool", "/opt/app/bin/tool"},
        {"/", "x", "/x"},
        {"/base", "a/..", "/base"},
        // Normal on both sides, or not on one of them.
        {"/opt/app", "bin/tool", "/opt/app/bin/tool"},
        {"rel", "x", "rel/x"},
        {"/opt/app", "..x/.y", "/opt/app/..x/.y"},
        {"/opt/app", "bin/", "/opt/app/bin"},
        {"/opt/app/..", "x", "/opt/x"},
        {"/opt/app", "./x", "/opt/app/x"},
    };
    for (const auto& j : joins) EXPECT_EQ(joinPath(j.base, j.part), j.expected) << j.base << " + " << j.part;

    // A trailing '/' does not count as an empty last name, so the parent of "/a/b/" is "/a". The
    // parent of a top-level entry such as "/a" is an empty text, not "/", which callers have to
    // allow for.
    const TextCase parents[] = {{"/a/b/", "/a"}, {"name", ""}, {"/a", ""}, {"a/b/c", "a/b"}, {"", ""}};
    for (const auto& c : parents) EXPECT_EQ(getParentDirectory(c.input), c.expected) << c.input;

    const TextCase names[] = {{"/a/b.txt", "b.txt"}, {"name", "name"}, {"/a/b/", "b"}};
    for (const auto& c : names) EXPECT_EQ(getFileName(c.input), c.expected) << c.input;

    // The extension is what follows the last dot of the last segment. The dot in "dir.d/file"
    // belongs to a directory and is passed over, while the leading dot of ".profile" does count.
    const TextCase extensions[] = {
        {"archive.tar.gz", "gz"}, {"dir.d/file", ""}, {"/home/u/.profile", "profile"}, {"name.", ""}};
    for (const auto& c : extensions) EXPECT_EQ(getFileExtension(c.input), c.expected) << c.input;
}

TEST(PathTextTest, EqualityAndAbsoluteness) {
    EXPECT_TRUE(pathsEqual("/a//b/./c/", "/a/b/c"));
    EXPECT_FALSE(pathsEqual("/A", "/a"));
    // Null equals only null here; an empty text is a different value.
    EXPECT_FALSE(pathsEqual("", nullptr));
    EXPECT_TRUE(pathsEqual(nullptr, nullptr));
    EXPECT_TRUE(pathsEqual("", ""));

    // The literal holds two leading backslashes, a network path, which counts as absolute. One
    // leading backslash does not.
    EXPECT_TRUE(isAbsolutePath("\\\\server\\x"));
    EXPECT_FALSE(isAbsolutePath("\\x"));
    EXPECT_TRUE(isAbsolutePath("/x"));
    EXPECT_FALSE(isAbsolutePath(static_cast<const char*>(nullptr)));
    EXPECT_FALSE(isAbsolutePath(""));
    EXPECT_FALSE(isAbsolutePath("x/y"));
}

TEST(PathBufferTest, AppendComponent) {
    struct Case {
        const char* start;
        const char* component;
        // The full capacity including the terminator, so 8 leaves room for 7 characters. "abc"
        // plus the separator uses 4 of them and "defgh" is cut to "def"; "abcdef" plus the
        // separator uses all 7, and nothing of "x" fits.
        int32_t size;
        const char* expected;
    };
    const Case cases[] = {
        {"", "/b", 16, "b"},
        {"a", "b", 16, "a/b"},
        {"a/", "/b", 16, "a/b"},
        {"a", "", 16, "a"},
        {"abc", "defgh", 8, "abc/def"},  // cut to the room left, terminated
        {"abcdef", "x", 8, "abcdef/"},
    };
    for (const auto& c : cases) {
        // Larger than any size in the table, so the size passed in is what limits the append, not
        // the real end of the array.
        char buffer[32];
        std::strcpy(buffer, c.start);
        appendPathComponent(buffer, c.component, c.size);
        EXPECT_STREQ(buffer, c.expected) << c.start << " + " << c.component;
    }
    // No terminator within the size: untouched.
    char unterminated[4] = {'a', 'b', 'c', 'd'};
    appendPathComponent(unterminated, "x", 4);
    // Compared as bytes because the array has no terminator for a string comparison to stop at.
    EXPECT_EQ(std::memcmp(unterminated, "abcd", 4), 0);
}

TEST(PathBufferTest, SeparatorCleanUp) {
    // In memory this is a//b\/\c. A run of mixed separators shrinks to its first character, so
    // "//" becomes '/' and "\/\" becomes a backslash.
    char collapse[] = "a//b\\/\\c";
    collapseSeparators(collapse);
    EXPECT_STREQ(collapse, "a/b\\c");

    // All trailing slashes go, but a path made of nothing else keeps one, so the root never
    // becomes empty. A trailing backslash is left alone.
    const TextCase strips[] = {{"/a/b//", "/a/b"}, {"//", "/"}, {"/", "/"}, {"a\\", "a\\"}};
    for (const auto& c : strips) {
        char buffer[16];
        std::strcpy(buffer, c.input);
        stripTrailingSeparator(buffer, sizeof buffer);
        EXPECT_STREQ(buffer, c.expected) << c.input;
    }

    char messy[] = "  one\\\\two /three  ";
    // 4 blanks trimmed, 2 backslashes turned, 1 slash collapsed, 1 blank removed.
    EXPECT_EQ(cleanPath(messy), 8);
    EXPECT_STREQ(messy, "one/two/three");

    // Clean texts come back unchanged; one fault anywhere is still found.
    const struct {
        const char* input;
        int32_t changes;
        const char* expected;
    } cleans[] = {{"/opt/app/lib/x.so", 0, "/opt/app/lib/x.so"}, {"/", 0, "/"}, {"a b/c d", 0, "a b/c d"},
                  {"/opt/app//x", 1, "/opt/app/x"},           {"/opt/app/x/", 0, "/opt/app/x/"},
                  {"/opt/app /x", 1, "/opt/app/x"},           {"/opt/app\\x", 1, "/opt/app/x"},
                  {"/opt/x\t", 1, "/opt/x"},                   {"/opt/x//", 1, "/opt/x/"}};
    // The return value counts single edits, with 0 meaning the text was left as it was. Blanks
    // inside a name stay, but one just before a separator goes. One trailing '/' is kept, unlike
    // in normalizePath, so "/opt/x//" loses a single character.
    for (const auto& c : cleans) {
        char buffer[32];
        std::strcpy(buffer, c.input);
        EXPECT_EQ(cleanPath(buffer), c.changes) << c.input;
        EXPECT_STREQ(buffer, c.expected) << c.input;
    }

    // The leading "//" marks a network path and is kept; the later pair is the one change counted.
    char network[] = "//server//share";
    EXPECT_EQ(cleanPath(network), 1);
    EXPECT_STREQ(network, "//server/share");
    EXPECT_EQ(cleanPath(nullptr), 0);

    char converted[] = "a/b\\\\c";
    // One '/' turned, one '\\' of the run removed.
    EXPECT_EQ(convertSeparators(converted, '\\'), 2);
    EXPECT_STREQ(converted, "a\\b\\c");
}

TEST(PathConfinementTest, RelativeNamesThatStayInside) {
    const struct {
        const char* name;
        bool inside;
    } cases[] = {
        {"a/b", true},         {"a/../b", true},      {"./a", true},      {".", true},
        {"a/..", true},        {"..", false},         {"../x", false},    {"a/../../x", false},
        {"/etc/passwd", false}, {"\\\\server\\x", false}, {"a\\..\\..\\x", false}, {"", false},
        {"..x/y", true},       {"a/./../..", false},
    };
    // The name has to stay inside at each step, not just at the end: "a/../b" returns to the root
    // and is accepted, while "a/../../x" climbs above it. Backslashes count as separators here,
    // and an empty name is refused.
    for (const auto& c : cases) EXPECT_EQ(isRelativePathInside(c.name), c.inside) << c.name;
    // The length of 8 carries the view past the embedded null. Built from the pointer alone it
    // would end after "a" and the ".." segments would go untested.
    EXPECT_FALSE(isRelativePathInside(std::string_view("a\0/../..", 8)));
}

TEST_F(PathsOnDiskTest, JoinInsideRootRefusesEscapesAndLinkedParents) {
    RefString joined;
    ErrorChain err;
    ASSERT_TRUE(joinPathInsideRoot(root_, "d/e/f.txt", joined, err));
    EXPECT_EQ(joined, root_ + "/d/e/f.txt");
    ASSERT_TRUE(joinPathInsideRoot(root_ + "/", "./x/../y", joined, err));
    EXPECT_EQ(joined, root_ + "/y");

    EXPECT_FALSE(joinPathInsideRoot(root_, "../outside", joined, err));
    // A name refused for its text alone gives -1; the refusals further down, which come from what
    // is on the disk, give errno values.
    EXPECT_EQ(getErrorCode(err), -1);
    EXPECT_FALSE(joinPathInsideRoot(root_, "/etc/passwd", joined, err));

    // A symbolic link to a directory outside may not carry writes out.
    fs::create_directory(at("real"));
    // The link points at "/", so "link/etc/passwd" looks harmless as text and can be caught only
    // by examining the directories on disk.
    fs::create_directory_symlink("/", at("link"));
    EXPECT_FALSE(joinPathInsideRoot(root_, "link/etc/passwd", joined, err));
    EXPECT_EQ(getErrorCode(err), ELOOP);
    EXPECT_NE(std::strstr(err.head()->message, "symbolic link"), nullptr);
    // The link as the last component is the caller's business (rename and
    // unlink do not follow it).
    EXPECT_TRUE(joinPathInsideRoot(root_, "link", joined, err));
    // A file in the middle.
    touch(at("real/file"));
    EXPECT_FALSE(joinPathInsideRoot(root_, "real/file/x", joined, err));
    EXPECT_EQ(getErrorCode(err), ENOTDIR);
}

TEST_F(PathsOnDiskTest, CreatePathMakesEveryDirectoryWithTheModeAskedFor) {
    // Under this mask a plain mkdir with 0755 would yield 0700. Finding 0755 below shows that the
    // resulting mode does not depend on the mask.
    mode_t oldMask = ::umask(077);
    ErrorChain err;
    ASSERT_TRUE(createPath(at("x/y/z").c_str(), err)) << err.head()->message;
    EXPECT_EQ(modeOf(at("x")), 0755u);
    EXPECT_EQ(modeOf(at("x/y/z")), 0755u);

    ASSERT_TRUE(createParentPath(at("p/q/file").c_str(), err));
    EXPECT_TRUE(isDirectory(at("p/q").c_str()));
    // Only the part before the last '/' is created; the last name is left for the caller to make.
    EXPECT_FALSE(pathExists(at("p/q/file").c_str()));

    ASSERT_TRUE(createPath(at("m/n").c_str(), err, 0700));
    EXPECT_EQ(modeOf(at("m/n")), 0700u);
    ::umask(oldMask);

    // Existing directories are fine, and so is a trailing '/'.
    EXPECT_TRUE(createPath(at("x/y/").c_str(), err));
    EXPECT_TRUE(createPath("/", err));
}

TEST_F(PathsOnDiskTest, CreatePathErrors) {
    ErrorChain err;
    EXPECT_FALSE(createPath("", err));
    EXPECT_EQ(getErrorCode(err), -1);
    EXPECT_STREQ(err.head()->message, "Empty string argument");
    EXPECT_STREQ(err.head()->context, "createPathImpl");

    touch(at("file"));
    EXPECT_FALSE(createPath(at("file/sub/dir").c_str(), err));
    // 17 is EEXIST on Linux. The message names the prefix being made at that moment, with its '/',
    // rather than the whole path asked for.
    EXPECT_EQ(getErrorCode(err), 17);
    EXPECT_EQ(std::string(err.head()->message), at("file/") + " already exists, but is not a valid directory");

    // The last component being a file is refused too.
    EXPECT_FALSE(createPath(at("file").c_str(), err));
    EXPECT_EQ(getErrorCode(err), 17);

    // Too long to work on whole: refused, nothing is created from a cut copy.
    std::string longPath = at(std::string(2000, 'd'));
    EXPECT_FALSE(createPath(longPath.c_str(), err));
    EXPECT_EQ(getErrorCode(err), ENAMETOOLONG);
    EXPECT_FALSE(pathExists(longPath.substr(0, 1023).c_str()));

    // mkdir refused by the system: errno and the prefix in the message.
    if (::geteuid() != 0) {
        fs::create_directory(at("locked"));
        ::chmod(at("locked").c_str(), 0500);
        EXPECT_FALSE(createPath(at("locked/a/b").c_str(), err));
        EXPECT_EQ(getErrorCode(err), EACCES);
        EXPECT_EQ(std::string(err.head()->message), at("locked/a/") + " " + errnoToString(EACCES).str());
        ::chmod(at("locked").c_str(), 0700);
    }
}

TEST_F(PathsOnDiskTest, MoveFileAndExistence) {
    touch(at("a"));
    ErrorChain err;
    ASSERT_TRUE(moveFile(at("a").c_str(), at("b").c_str(), err));
    EXPECT_FALSE(pathExists(at("a").c_str()));
    EXPECT_TRUE(pathExists(at("b").c_str()));
    EXPECT_FALSE(isDirectory(at("b").c_str()));
    EXPECT_TRUE(isDirectory(root_.c_str()));

    EXPECT_FALSE(moveFile(at("missing").c_str(), at("c").c_str(), err));
    EXPECT_EQ(getErrorCode(err), ENOENT);
    EXPECT_EQ(std::string(err.head()->message), "'" + at("missing") + "' " + errnoToString(ENOENT).str());
    EXPECT_STREQ(err.head()->context, "moveFile");
}

TEST(ErrnoTextTest, NumberInParenthesesThenMessage) {
    // Zero still gets its number and the blank after it, with no message behind them.
    EXPECT_EQ(errnoToString(ENOENT), "(2) No such file or directory");
    EXPECT_EQ(errnoToString(0), "(0) ");
    EXPECT_EQ(errnoText(EACCES), "(13) Permission denied");
    EXPECT_EQ(errnoToString(99999), "(99999) Unknown error 99999");
}

TEST_F(PathsOnDiskTest, GlobListMatchesSortedAndStartsEmptyEachTime) {
    fs::create_directory(at("dir"));
    touch(at("b.txt"));
    touch(at("a.txt"));
    touch(at(".hidden"));
    GlobList list((root_ + "/*").c_str());
    // Three matches out of four entries, since "*" does not match a name that begins with a dot;
    // the later pattern spells the dot out.
    ASSERT_EQ(list.count(), 3);
    EXPECT_EQ(std::string(list.item(0)), at("a.txt"));
    EXPECT_EQ(std::string(list.item(1)), at("b.txt"));
    EXPECT_EQ(std::string(list.item(2)), at("dir/"));  // directories marked
    EXPECT_EQ(list.item(3), nullptr);
    EXPECT_EQ(list.item(-1), nullptr);

    EXPECT_TRUE(list.match((root_ + "/.h*").c_str()));
    // One and not four: a new match replaces the earlier results.
    EXPECT_EQ(list.count(), 1);

    fs::remove(at("a.txt"));
    fs::remove(at("b.txt"));
    fs::remove(at(".hidden"));
    fs::remove(at("dir"));
    // A pattern without matches returns false and also clears what the previous match had found.
    EXPECT_FALSE(list.match((root_ + "/*").c_str()));
    EXPECT_TRUE(list.isEmpty());
    EXPECT_EQ(list.count(), 0);
}

TEST(PathClockTest, TimersAndLocalTime) {
    PerfTimer timer;
    ::usleep(20000);
    // The argument picks the unit: 1 for milliseconds, 2 for microseconds, 3 for nanoseconds, and
    // an unknown one gives 0. The bounds sit at 15 ms, below the 20 ms slept, to leave slack.
    EXPECT_GE(timer.elapsed(1), 15);
    EXPECT_GE(timer.elapsed(2), 15000);
    EXPECT_EQ(timer.elapsed(9), 0);
    // The lap restarts the timer: what it measures afterwards fits within
    // the span around the lap, while the time since the start would not.
    const auto beforeLap = std::chrono::steady_clock::now();
    EXPECT_GE(timer.lap(3), 15000000);
    const int64_t sinceLap = timer.elapsed(2);
    const auto span = std::chrono::steady_clock::now() - beforeLap;
    // The cast drops fractions, so a span of 10.9 microseconds counts as 10; the added 1 keeps
    // rounding from failing the test.
    EXPECT_LE(sinceLap, std::chrono::duration_cast<std::chrono::microseconds>(span).count() + 1);

    int32_t first = getTickCountMs();
    ::usleep(10000);
    EXPECT_GE(getTickCountMs() - first, 5);

    SystemTime now;
    getLocalTime(now);
    EXPECT_GE(now.year, 2024);
    EXPECT_GE(now.month, 1);
    EXPECT_LE(now.month, 12);
    EXPECT_LE(now.dayOfWeek, 6);
    EXPECT_LE(now.milliseconds, 1000);
}

}  // namespace
