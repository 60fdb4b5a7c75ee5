// A copy made straight at a free name: content, mode and times, and nothing
// replaced or followed where something stands.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/copy_file.h"
#include "tests/support/temp_dir.h"

namespace {

TEST(CopyFileToNewFile, CopiesContentModeAndTimesToAFreeName) {
    TempDir dir("zyndo-copy");
    const std::string source = dir.file("source");
    writeWholeFile(source, "the content\n");
    ASSERT_EQ(::chmod(source.c_str(), 0640), 0);
    // The first entry is the access time and the second the modification time. The 500 nanoseconds
    // show up a copy that keeps whole seconds only.
    const struct timespec times[2] = {{1000000, 0}, {2000000, 500}};
    ASSERT_EQ(::utimensat(AT_FDCWD, source.c_str(), times, 0), 0);

    const std::string copy = dir.file("copy");
    std::string reason;
    ASSERT_EQ(copyFileToNewFile(source.c_str(), copy.c_str(), &reason), 0) << reason;
    EXPECT_EQ(readWholeFile(copy), "the content\n");
    struct stat info {};
    // lstat looks at the name itself, so a link put there instead of a copy would show its own
    // mode and times.
    ASSERT_EQ(::lstat(copy.c_str(), &info), 0);
    // The mask drops the file type bits and keeps the permission bits with setuid, setgid and
    // sticky, so a regular file of mode 0100640 compares as 0640.
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    EXPECT_EQ(info.st_mtim.tv_sec, 2000000);
    EXPECT_EQ(info.st_mtim.tv_nsec, 500);
}

TEST(CopyFileToNewFile, LeavesWhatStandsAtTheNameAndFailsWhole) {
    TempDir dir("zyndo-copy");
    const std::string source = dir.file("source");
    writeWholeFile(source, "new");
    const std::string file = dir.file("file");
    writeWholeFile(file, "old");
    const std::string link = dir.file("link");
    // The link dangles on purpose: its target is never made, so a copy that wrote through the link
    // would create link-target, which the lstat below would find.
    ASSERT_EQ(::symlink(dir.file("link-target").c_str(), link.c_str()), 0);

    std::string reason;
    // The result is an errno value, with 0 for success.
    EXPECT_EQ(copyFileToNewFile(source.c_str(), file.c_str(), &reason), EEXIST);
    EXPECT_EQ(readWholeFile(file), "old");
    // A link is neither replaced nor followed.
    EXPECT_EQ(copyFileToNewFile(source.c_str(), link.c_str(), &reason), EEXIST);
    struct stat info {};
    EXPECT_EQ(::lstat(dir.file("link-target").c_str(), &info), -1);
    ASSERT_EQ(::lstat(link.c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode));
    // A source that cannot be read leaves nothing at the name.
    const std::string missing = dir.file("missing-copy");
    EXPECT_EQ(copyFileToNewFile(dir.file("no-source").c_str(), missing.c_str(), &reason), ENOENT);
    EXPECT_NE(reason.find("no-source"), std::string::npos) << reason;
    // The failed open of the source must not leave an empty file behind.
    EXPECT_EQ(::lstat(missing.c_str(), &info), -1);
}

}  // namespace
