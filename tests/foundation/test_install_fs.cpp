/*
 * Checks the helpers that create, delete, re-own, read and write files, together with the path,
 * text, environment and version helpers beside them. Fixture tests build a small tree under a
 * temporary root, call a helper, then compare its return value with what lstat reports, so a
 * symbolic link is judged as itself and not as its target. The chunked reader runs against a fake
 * stream that records the requested lengths, which lets gigabyte sizes be tested without such
 * data. Environment variables, the umask and the reported OS version belong to the whole process,
 * so the tests that change them put them back.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "foundation/install_fs.h"
#include "foundation/stream.h"
#include "platform/system.h"
#include "tests/support/temp_dir.h"

namespace {

// A temporary root for every file the tests touch.
class InstallFsTest : public ::testing::Test {
protected:
    std::string path(const std::string& relative) const { return root_ + "/" + relative; }
    // Creates a single level, so parents must be made first. A failed ASSERT here leaves only this
    // helper; the calling test goes on.
    void makeDir(const std::string& relative) { ASSERT_EQ(::mkdir(path(relative).c_str(), 0755), 0) << relative; }
    // The stream is closed when the helper returns, so the content can be read by the next
    // statement of the test.
    void makeFile(const std::string& relative, const std::string& content = "x") {
        std::ofstream out(path(relative), std::ios::binary);
        out << content;
        ASSERT_TRUE(out.good()) << relative;
    }
    // Uses lstat, so a link counts as existing even when its target is gone, and a false answer
    // for a link means that the link itself was removed.
    bool exists(const std::string& relative) const {
        struct stat info {};
        return ::lstat(path(relative).c_str(), &info) == 0;
    }
    // The mask drops the file type and keeps the permission, setuid, setgid and sticky bits. A
    // missing path gives 0, because `info` starts zeroed.
    mode_t modeOf(const std::string& relative) const {
        struct stat info {};
        ::lstat(path(relative).c_str(), &info);
        return info.st_mode & 07777;
    }

    TempDir dir_{"install_fs_test"};
    // Must stay declared after dir_, since members are initialised in declaration order and this
    // one reads dir_.path().
    const std::string root_ = dir_.path();
};

// Sets an environment variable for the life of the object, then restores it.
class ScopedEnv {
public:
    // A null value unsets the variable. The old text is copied before the change because the
    // pointer from getenv may not survive setenv. Only the pointer to the name is kept, so the
    // name must outlive the object.
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) saved_ = old, hadValue_ = true;
        value ? ::setenv(name, value, 1) : ::unsetenv(name);
    }
    ~ScopedEnv() { hadValue_ ? ::setenv(name_, saved_.c_str(), 1) : ::unsetenv(name_); }

private:
    const char* name_;
    std::string saved_;
    // Tells a variable that was unset from one that was set to an empty text; saved_ is empty in
    // both cases.
    bool hadValue_ = false;
};

// A stream that serves zeros and records the lengths it was asked for;
// `shortBy` makes the call numbered `shortCall` deliver fewer bytes.
class CountingStream : public PStream {
public:
    std::vector<int32_t> asked;
    // Returned by IsOpen(); 0 plays a closed stream.
    int32_t openState = 1;
    // Counted from 0; the default of -1 matches no call, so all reads are full.
    int32_t shortCall = -1;
    int32_t shortBy = 0;

    bool Open(ErrorChain&) override { return true; }
    bool Close(ErrorChain&) override { return true; }
    bool Flush(ErrorChain&) override { return true; }
    bool Write(const void*, int32_t, int32_t& n, ErrorChain&) override { return n = 0, true; }
    bool Read(void*, int32_t length, int32_t& n, ErrorChain&) override {
        // The number of earlier reads is the index of this call, so the comparison has to come
        // before push_back. The destination is left untouched, which is why callers can pass a
        // buffer far smaller than the length.
        n = static_cast<int32_t>(asked.size()) == shortCall ? length - shortBy : length;
        asked.push_back(length);
        return true;
    }
    bool Seek(int64_t, ErrorChain&) override { return true; }
    bool SeekOff(int64_t, ErrorChain&) override { return true; }
    bool SeekEnd(int64_t, ErrorChain&) override { return true; }
    int64_t GetSize() override { return 0; }
    int64_t Tell() override { return 0; }
    int32_t IsEOF() override { return 0; }
    int32_t IsOpen() override { return openState; }
};

}  // namespace

TEST_F(InstallFsTest, CreateDirectoriesCreatesOnlyTheMissingParents) {
    // mkdir is subject to the umask; the chmod after it fixes the exact mode that is expected of
    // "a" later.
    makeDir("a");
    ::chmod(path("a").c_str(), 0755);
    int32_t created = -1;
    EXPECT_EQ(createDirectoriesEx(path("a/b/c/file.txt").c_str(), created, 0700), 0);
    // Counts a/b and a/b/c. The existing "a" is not counted and keeps its mode, and the part after
    // the last separator is taken as a file name and not created.
    EXPECT_EQ(created, 2);
    EXPECT_EQ(modeOf("a/b"), 0700u);
    EXPECT_EQ(modeOf("a/b/c"), 0700u);
    EXPECT_EQ(modeOf("a"), 0755u);
    EXPECT_FALSE(exists("a/b/c/file.txt"));

    // A trailing separator creates the whole path.
    EXPECT_EQ(createDirectoriesEx(path("d/e/").c_str(), created), 0);
    EXPECT_EQ(created, 2);
    EXPECT_TRUE(exists("d/e"));

    // Separators among the first three characters are not examined.
    EXPECT_EQ(createDirectoriesEx("/x/file", created), 0);
    // The separators of "/x/file" are at indexes 0 and 2 and the one of "a/" at index 1, so both
    // calls succeed without creating anything.
    EXPECT_EQ(created, 0);
    EXPECT_EQ(createDirectoriesEx("a/", created), 0);
    EXPECT_EQ(createDirectoriesEx(nullptr, created), -1);

    // A parent that is a file cannot become a directory.
    makeFile("plain");
    EXPECT_EQ(createDirectoriesEx(path("plain/sub/file").c_str(), created), -1);
}

TEST_F(InstallFsTest, OverlongPathsAreRefusedNotCut) {
    // Cut at the limit, this path would name the existing directory "long".
    std::string base = "long";
    makeDir(base);
    // This one component alone fills the limit, so the whole path exceeds it whatever the length
    // of the temporary root.
    std::string tail(kInstallPathLimit, 'x');
    std::string overlong = path(base) + "/" + tail + "/file";
    std::string cutTo = overlong.substr(0, kInstallPathLimit);

    int32_t created = -1;
    EXPECT_EQ(createDirectoriesEx(overlong.c_str(), created), -1);
    EXPECT_EQ(created, 0);

    EXPECT_EQ(removeEmptyDirectories((path(base) + "/" + std::string(kInstallPathLimit, 'y')).c_str()), 0);
    // "long" is empty at this point, so a climb that reached it would have removed it.
    EXPECT_TRUE(exists(base));

    std::string sameStart = overlong;
    sameStart.back() = 'X';
    // The two differ only in their last character, past the limit, so cutting both would make them
    // equal. An ordinary difference gives 1; -1 means that the paths could not be compared.
    EXPECT_EQ(comparePaths(overlong.c_str(), sameStart.c_str()), -1);
    // A path of exactly kInstallPathLimit characters is still accepted.
    EXPECT_EQ(comparePaths(cutTo.c_str(), cutTo.c_str()), 0);
}

TEST_F(InstallFsTest, RemoveWildcardNeverFollowsLinks) {
    // tree/ holds files, a hidden file, a subdirectory and a link to a folder
    // outside the tree; outside/ must survive whole.
    makeDir("outside");
    makeFile("outside/keep.txt");
    makeDir("tree");
    makeDir("tree/sub");
    makeFile("tree/a.txt");
    makeFile("tree/sub/b.txt");
    makeFile("tree/sub/.hidden");
    ASSERT_EQ(::symlink(path("outside").c_str(), path("tree/link").c_str()), 0);

    int matches = removeWildcardRecursive(path("tree").c_str(), "*", true);
    // The result counts matches, not removals: sub is counted although .hidden keeps it in place.
    // "*" does not match the hidden name.
    EXPECT_EQ(matches, 4);  // a.txt, link, sub (not empty: .hidden) in tree; b.txt in sub
    EXPECT_TRUE(exists("outside/keep.txt"));
    EXPECT_FALSE(exists("tree/link"));
    EXPECT_FALSE(exists("tree/a.txt"));
    EXPECT_FALSE(exists("tree/sub/b.txt"));
    // The hidden entry keeps its directory and so the tree.
    EXPECT_TRUE(exists("tree/sub/.hidden"));

    ::unlink(path("tree/sub/.hidden").c_str());
    // Now sub is empty and goes with removeDirs, then the tree itself.
    EXPECT_EQ(removeWildcardRecursive(path("tree").c_str(), "*", true), 0);
    EXPECT_FALSE(exists("tree"));
}

TEST_F(InstallFsTest, RemoveWildcardPatternsAndArguments) {
    makeDir("t[1]");
    makeDir("t[1]/deep");
    makeFile("t[1]/x.tmp");
    makeFile("t[1]/deep/y.tmp");
    makeFile("t[1]/deep/keep.txt");
    makeDir("t1");  // what "t[1]" would match as a pattern
    makeFile("t1/z.tmp");

    // The two are x.tmp in the root and y.tmp in deep, so the pattern is applied at each level.
    // The brackets of the root are taken literally; as a pattern they would lead to t1.
    EXPECT_EQ(removeWildcardRecursive(path("t[1]").c_str(), "*.tmp", false), 2);
    EXPECT_FALSE(exists("t[1]/x.tmp"));
    EXPECT_FALSE(exists("t[1]/deep/y.tmp"));
    EXPECT_TRUE(exists("t[1]/deep/keep.txt"));
    EXPECT_TRUE(exists("t1/z.tmp"));

    // Backslashes in the pattern are separators, and repeated ones count once.
    makeFile("t[1]/deep/w.tmp");
    makeFile("t[1]/deep/u.tmp");
    // The string holds deep\w.* and is matched relative to the root; u.tmp stays for the next
    // call.
    EXPECT_EQ(removeWildcardRecursive(path("t[1]").c_str(), "deep\\w.*", false), 1);
    EXPECT_FALSE(exists("t[1]/deep/w.tmp"));
    // Here three separators stand in a row, two backslashes and a slash, and they act as one.
    EXPECT_EQ(removeWildcardRecursive(path("t[1]").c_str(), "deep\\\\/u.tmp", false), 1);
    EXPECT_FALSE(exists("t[1]/deep/u.tmp"));
    EXPECT_TRUE(exists("t[1]/deep/keep.txt"));

    // A pattern through a linked directory, or one that climbs out, removes nothing outside.
    makeDir("elsewhere");
    makeFile("elsewhere/v.tmp");
    ASSERT_EQ(::symlink(path("elsewhere").c_str(), path("t[1]/via").c_str()), 0);
    // The results of these two calls are not checked, only that the file behind the link survives.
    removeWildcardRecursive(path("t[1]").c_str(), "via/*.tmp", false);
    removeWildcardRecursive(path("t[1]").c_str(), "via\\*.tmp", false);
    EXPECT_TRUE(exists("elsewhere/v.tmp"));
    // -1 sets a refused pattern apart from 0, which would mean that nothing matched. Climbing
    // patterns are refused with either separator, and so are absolute ones.
    EXPECT_EQ(removeWildcardRecursive(path("t[1]").c_str(), "..\\t1\\*", false), -1);
    EXPECT_EQ(removeWildcardRecursive(path("t[1]").c_str(), "../t1/*", false), -1);
    EXPECT_EQ(removeWildcardRecursive(path("t[1]").c_str(), "/tmp/*", false), -1);
    EXPECT_TRUE(exists("t1/z.tmp"));

    EXPECT_EQ(removeWildcardRecursive(path("t[1]/via").c_str(), "*", true), -1);  // a link, not a directory
    EXPECT_EQ(removeWildcardRecursive(path("missing").c_str(), "*", true), -1);
    EXPECT_EQ(removeWildcardRecursive(nullptr, "*", true), -1);
    EXPECT_EQ(removeWildcardRecursive(path("t1").c_str(), nullptr, true), -1);
}

TEST_F(InstallFsTest, ChangeOwnerRecursiveReownsLinksNotTargets) {
    if (::geteuid() != 0) GTEST_SKIP() << "changing owners needs root";
    makeDir("outside");
    makeFile("outside/target");
    makeDir("tree");
    makeDir("tree/sub");
    makeFile("tree/sub/file");
    ASSERT_EQ(::symlink(path("outside").c_str(), path("tree/link").c_str()), 0);
    ASSERT_EQ(::symlink(path("outside/target").c_str(), path("tree/filelink").c_str()), 0);

    // chown works on plain numbers, so no account with these ids has to exist.
    const uid_t user = 54321;
    const gid_t group = 54322;
    EXPECT_EQ(changeOwnerRecursive(path("tree").c_str(), user, group), 0);
    for (const char* entry : {"tree", "tree/sub", "tree/sub/file", "tree/link", "tree/filelink"}) {
        struct stat info {};
        ASSERT_EQ(::lstat(path(entry).c_str(), &info), 0);
        EXPECT_EQ(info.st_uid, user) << entry;
        EXPECT_EQ(info.st_gid, group) << entry;
    }
    // The directory and the file are each the target of a link in the tree. They were created by
    // root, so owner 0 shows that neither link was followed.
    for (const char* entry : {"outside", "outside/target"}) {
        struct stat info {};
        ASSERT_EQ(::lstat(path(entry).c_str(), &info), 0);
        EXPECT_EQ(info.st_uid, 0u) << entry;
    }
    EXPECT_EQ(changeOwnerRecursive(path("missing").c_str(), user, group), -1);
    EXPECT_EQ(changeOwnerRecursive("", user, group), -1);
}

TEST_F(InstallFsTest, RemoveEmptyDirectoriesClimbsWhileEmpty) {
    makeFile("sentinel");  // stops the climb at the test's root
    makeDir("a");
    makeDir("a/b");
    makeDir("a/b/c");
    // Removes c, b and then a. The climb ends at the test's root, where the sentinel makes the
    // directory non-empty; without it the root itself would be removed. The trailing separator
    // does not count as a level.
    EXPECT_EQ(removeEmptyDirectories((path("a/b/c") + "/").c_str()), 3);
    EXPECT_FALSE(exists("a"));

    makeDir("p");
    makeDir("p/q");
    makeFile("p/other");
    // The backslash is treated as a separator, so q goes first; p still holds a file, which ends
    // the climb at 1.
    EXPECT_EQ(removeEmptyDirectories(path("p\\q").c_str()), 1);
    EXPECT_TRUE(exists("p/other"));
    EXPECT_EQ(removeEmptyDirectories(path("p").c_str()), 0);
    EXPECT_EQ(removeEmptyDirectories(nullptr), 0);
    EXPECT_EQ(removeEmptyDirectories("/"), 0);
}

TEST_F(InstallFsTest, ReadFileBufAndWriteTextFile) {
    ASSERT_EQ(writeTextFile(path("text").c_str(), "hello\nworld"), 0);
    std::unique_ptr<uint8_t[]> buffer;
    int64_t size = -1;
    ErrorChain err;
    readFileBuf(err, path("text").c_str(), size, buffer);
    ASSERT_TRUE(err.empty());
    EXPECT_EQ(size, 11);
    // The size is 11 without a terminator, yet comparing as a C string needs a NUL after those
    // bytes, so the buffer must hold one more byte than `size` says.
    EXPECT_STREQ(reinterpret_cast<const char*>(buffer.get()), "hello\nworld");

    // Failures leave the caller's buffer and size as they were.
    uint8_t* before = buffer.get();
    makeFile("empty", "");
    readFileBuf(err, path("empty").c_str(), size, buffer);
    // The chain is reused without being cleared, and head() gives the latest failure.
    EXPECT_STREQ(err.head()->message, "Empty output buffer");
    readFileBuf(err, path("missing").c_str(), size, buffer);
    EXPECT_FALSE(err.empty());
    readFileBuf(err, "", size, buffer);
    EXPECT_STREQ(err.head()->message, "Invalid input arguments - empty file name!");
    EXPECT_STREQ(err.head()->context, "readFileBuf");
    // Comparing the pointer shows that the same allocation is still held, not an equal copy.
    EXPECT_EQ(buffer.get(), before);
    EXPECT_EQ(size, 11);

    // A link planted at the path is not written through.
    makeFile("victim", "original");
    ASSERT_EQ(::symlink(path("victim").c_str(), path("planted").c_str()), 0);
    EXPECT_EQ(writeTextFile(path("planted").c_str(), "evil"), -1);
    // This read succeeds and changes the contents of `buffer`, so the checks that it was left
    // alone have to come before it.
    readFileBuf(err, path("victim").c_str(), size, buffer);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer.get())), "original");
    EXPECT_EQ(writeTextFile(nullptr, "x"), -1);
}

TEST_F(InstallFsTest, WriteTextFileReplacesWholeAndKeepsTheMode) {
    // An existing file keeps its mode (a truncating write would), and is
    // replaced by rename: a reader holding the old file sees it whole.
    makeFile("launchd.plist", "old text");
    ASSERT_EQ(::chmod(path("launchd.plist").c_str(), 0600), 0);
    struct stat before {};
    ASSERT_EQ(::lstat(path("launchd.plist").c_str(), &before), 0);
    ASSERT_EQ(writeTextFile(path("launchd.plist").c_str(), "new text"), 0);
    std::ifstream in(path("launchd.plist"));
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "new text");
    EXPECT_EQ(modeOf("launchd.plist"), 0600u);
    struct stat after {};
    ASSERT_EQ(::lstat(path("launchd.plist").c_str(), &after), 0);
    // With a rename the new file exists beside the old one until the switch, so the two inode
    // numbers cannot coincide. Truncating in place would keep the number.
    EXPECT_NE(before.st_ino, after.st_ino) << "replaced by rename, not truncated in place";

    // A new file: 0666 less the umask.
    const mode_t oldMask = ::umask(027);
    // EXPECT rather than ASSERT, so that a failure cannot leave the test before the umask is
    // restored.
    EXPECT_EQ(writeTextFile(path("new.plist").c_str(), "x"), 0);
    ::umask(oldMask);
    // 0666 & ~027 = 0640.
    EXPECT_EQ(modeOf("new.plist"), 0640u);
    // No temporary file is left beside them.
    int entries = 0;
    for ([[maybe_unused]] auto& entry : std::filesystem::directory_iterator(root_)) ++entries;
    // The two are launchd.plist and new.plist; directory_iterator leaves out "." and "..".
    EXPECT_EQ(entries, 2);
}

TEST(ReadStream, ChunksAndShortReads) {
    std::vector<uint8_t> sink(16);
    ErrorChain err;
    {
        // Exactly 2 GiB: two full chunks, then a read of 0 bytes. The fake
        // stream never writes, so a small buffer stands in for the 2 GiB.
        CountingStream stream;
        readStream(err, stream, int64_t{2} << 30, sink.data());
        EXPECT_TRUE(err.empty());
        // The remainder is read even when it is 0, so an exact multiple of the chunk size ends
        // with an empty request.
        EXPECT_EQ(stream.asked, (std::vector<int32_t>{1 << 30, 1 << 30, 0}));
    }
    {
        CountingStream stream;
        stream.shortCall = 1;
        stream.shortBy = 1;
        readStream(err, stream, (int64_t{2} << 30) + 5, sink.data());
        // Chunks count from 0, so "chunk: 1" is the second. It came one byte short: 2^30 - 1 =
        // 1073741823.
        EXPECT_STREQ(err.head()->message, "Mismatching bytes read: 1073741823 (chunk: 1)");
    }
    {
        CountingStream stream;
        stream.shortCall = 0;
        stream.shortBy = 2;
        readStream(err, stream, 10, sink.data());
        // 10 bytes do not fill a chunk, so only the remainder is read, and its message names the
        // expected length instead of a chunk number: 10 - 2 = 8.
        EXPECT_STREQ(err.head()->message, "Mismatching bytes read: 8 (expected: 10)");
        EXPECT_STREQ(err.head()->context, "readStream");
    }
    {
        CountingStream stream;
        stream.openState = 0;
        readStream(err, stream, 10, sink.data());
        // The number in parentheses is the value that IsOpen() returned.
        EXPECT_STREQ(err.head()->message, "Data stream is not opened (0)!");
        // The stream is still closed, so this message shows that size and buffer are checked
        // before the open state.
        readStream(err, stream, 0, sink.data());
        EXPECT_STREQ(err.head()->message, "Empty output buffer");
        readStream(err, stream, 10, nullptr);
        EXPECT_STREQ(err.head()->message, "Empty output buffer");
    }
}

TEST_F(InstallFsTest, DirectoryAccessCheck) {
    DirectoryAccessResult result;
    EXPECT_TRUE(directoryAccessCheck(result, root_.c_str()).accessible);
    EXPECT_TRUE(result.error.empty());

    // The same result object is used throughout, so each call has to replace what the one before
    // it left there.
    directoryAccessCheck(result, path("missing").c_str());
    EXPECT_FALSE(result.accessible);
    EXPECT_EQ(getErrorCode(result.error), ENOENT);
    // Only the number, which is ENOENT on Linux, is compared; the text after it is not.
    EXPECT_EQ(std::strncmp(result.error.head()->message, "(2) ", 4), 0);

    directoryAccessCheck(result, "");
    EXPECT_FALSE(result.accessible);
    EXPECT_STREQ(result.error.head()->message, "Can not check the access of empty directory name");

    // Root passes permission checks regardless of the mode bits, so the case means something only
    // for other users.
    if (::geteuid() != 0) {
        makeDir("locked");
        ::chmod(path("locked").c_str(), 0500);
        directoryAccessCheck(result, path("locked").c_str());
        EXPECT_FALSE(result.accessible);
        // A refused access is an answer and not a failure: the flag is false and the error left by
        // the empty name is gone.
        EXPECT_TRUE(result.error.empty());
    }
}

TEST(GetTmpDir, FromTmpdir) {
    // A null tmpdir stands for an unset variable, which gives "/tmp", while an empty one gives an
    // empty text. Trailing slashes are trimmed, but a lone "/" stays. Size 3 leaves room for two
    // characters and the terminator, so "/tmp" is cut to "/t".
    struct Case {
        const char* tmpdir;
        int32_t size;
        const char* expected;
    } cases[] = {
        {"/var/tmp///", 64, "/var/tmp"},
        {"/", 64, "/"},
        {"", 64, ""},
        {nullptr, 64, "/tmp"},
        {nullptr, 3, "/t"},
    };
    for (const Case& c : cases) {
        ScopedEnv env("TMPDIR", c.tmpdir);
        // The starting text makes the empty case count: the buffer passes only if something was
        // written to it.
        char buffer[64] = "unchanged";
        EXPECT_EQ(getTmpDir(buffer, c.size), 0);
        EXPECT_STREQ(buffer, c.expected) << (c.tmpdir ? c.tmpdir : "(unset)");
    }
}

TEST(TextHelpers, ComparePathsAndByteSizes) {
    // 0 means the same path, 1 a different one and -1 an argument that cannot be used, such as
    // null or only blanks. Repeated separators, "." components, a trailing separator and the kind
    // of slash make no difference; letter case does.
    struct Compare {
        const char* a;
        const char* b;
        int expected;
    } compares[] = {
        {"/a//b", "/a/b", 0}, {"  ", "/a", -1}, {"/a/./b/", "\\a\\b", 0}, {"/a/B", "/a/b", 1}, {nullptr, "/a", -1},
    };
    for (const Compare& c : compares)
        EXPECT_EQ(comparePaths(c.a, c.b), c.expected) << (c.a ? c.a : "(null)") << " vs " << c.b;

    // The unit is chosen before rounding: 1048575 is below 1048576, so it stays in KB, and
    // 1023.999 is printed as "1024.0 KB". GB is the largest unit used here, and a negative count
    // is printed as plain bytes.
    struct Size {
        int64_t bytes;
        const char* text;
    } sizes[] = {
        {1023, "1023 B"},         {1024, "1.0 KB"},         {1048575, "1024.0 KB"}, {1048576, "1.0 MB"},
        {1073741824, "1.0 GB"},   {-5, "-5 B"},             {0, "0 B"},
        {int64_t{5} << 40, "5120.0 GB"},
    };
    for (const Size& s : sizes) {
        RefString out;
        EXPECT_EQ(formatByteSize(out, s.bytes), s.text) << s.bytes;
    }
}

TEST(TextHelpers, ExtensionsCharactersPatternsAndKeys) {
    // Only a dot in the last component counts, and both slashes end a component. The dot must
    // follow a character other than a separator or another dot, so ".profile" and "x..y" stay
    // whole, while "file." loses its final dot.
    struct Strip {
        const char* path;
        bool stripped;
        const char* result;
    } strips[] = {
        {"a/b.tar.gz", true, "a/b.tar"}, {".profile", false, ".profile"}, {"dir/.hidden", false, "dir/.hidden"},
        {"x..y", false, "x..y"},         {"/dir.d/file", false, "/dir.d/file"}, {"c:\\d.x\\f", false, "c:\\d.x\\f"},
        {"file.", true, "file"},
    };
    for (const Strip& s : strips) {
        char buffer[64];
        // Stripping edits the text in place, so it needs a writable copy of the literal.
        std::strcpy(buffer, s.path);
        EXPECT_EQ(stripFileExtension(buffer), s.stripped) << s.path;
        EXPECT_STREQ(buffer, s.result);
    }
    EXPECT_FALSE(stripFileExtension(nullptr));

    EXPECT_TRUE(hasOnlyAllowedPathChars("/Applications/Zürich App ~1.app"));
    EXPECT_FALSE(hasOnlyAllowedPathChars("a\tb"));
    EXPECT_FALSE(hasOnlyAllowedPathChars("a\x7f"));
    EXPECT_FALSE(hasOnlyAllowedPathChars(""));

    const char* text = "key: a = b; key: c = d";
    const char* sequence[] = {"key:", "=", ";", "="};
    // Each pattern is searched for after the previous match: "key:" at 0, "=" at 7, ";" at 10 and
    // "=" at 19. The result points to the last match, not the first.
    EXPECT_EQ(findPatternSequence(text, sequence, 4), text + 19);
    EXPECT_EQ(findPatternSequence(text, sequence, 1), text);
    const char* missing[] = {";", ";"};
    EXPECT_EQ(findPatternSequence(text, missing, 2), nullptr);
    EXPECT_EQ(findPatternSequence(text, sequence, 0), nullptr);

    RefString key, value;
    // The split is at the first separator, so the value keeps its own "=". One trailing newline is
    // dropped, and only one: "=\n\n" leaves a value of "\n".
    EXPECT_TRUE(splitKeyValue("NAME=a=b\n", key, value, '='));
    EXPECT_EQ(key, "NAME");
    EXPECT_EQ(value, "a=b");
    EXPECT_TRUE(splitKeyValue("=\n\n", key, value, '='));
    EXPECT_FALSE(key.isNull());
    EXPECT_EQ(key, "");
    EXPECT_EQ(value, "\n");
    // Both outputs still hold values from the call before, and a failed split must reset them to
    // null.
    EXPECT_FALSE(splitKeyValue("no separator", key, value, '='));
    EXPECT_TRUE(key.isNull());
    EXPECT_TRUE(value.isNull());
}

TEST(SystemValues, OsVersionAndHome) {
    // The reported version is process-wide: put back what the tests after
    // this one expect, and the default services, also when an assertion ends
    // the test early.
    struct RestoreServices {
        LinuxSystemServices services;
        OsVersion saved{};
        RestoreServices() { (void)services.osVersion(saved); }
        ~RestoreServices() {
            // The destructor body runs before the members are destroyed, so `services` is
            // uninstalled while it is still alive.
            services.setReportedOsVersion(saved);
            setSystemServices(nullptr);
        }
    };
    const uint32_t before = getOSVersion();
    {
        RestoreServices restore;
        LinuxSystemServices& services = restore.services;
        services.setReportedOsVersion({10, 10, 0});
        setSystemServices(&services);
        // The parts are packed as major << 16 | minor << 8 | patch, so 10.10.0 becomes 0xA0A00 and
        // 10.7.0 becomes 0xA0700.
        EXPECT_EQ(getOSVersion(), 0xA0A00u);
        services.setReportedOsVersion({10, 7, 0});
        EXPECT_EQ(getOSVersion(), 0xA0700u);
    }
    EXPECT_EQ(getOSVersion(), before) << "the tests after this one see the version they started with";

    // HOME is read once and kept.
    RefString first = getHomeDirectory();
    // The first lookup comes before this change, so the kept value must be the original one.
    ScopedEnv home("HOME", "/somewhere/else");
    EXPECT_EQ(getHomeDirectory(), first);
}
