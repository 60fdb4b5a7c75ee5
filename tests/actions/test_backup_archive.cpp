/*
 * Checks the backup archive from creation to restore. An archive is a fixed header, one record for
 * each file (name length, name with NUL, size, check sum, data) and a short end record. The tests
 * build one with create, addFile and close, change the files on disk or the archive's bytes, and
 * restore through open and restoreAll. The recorded check sum decides what a restore may replace:
 * a file whose content no longer matches it is left alone. The lines collected by RecordingUI show
 * which decision was taken for a file.
 */
#include "installer/actions/backup_archive.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "installer/actions/action_ui.h"
#include "tests/support/mount_namespace.h"
#include "tests/support/temp_dir.h"

namespace {

// Stands in for the user interface during a restore and keeps the log lines in order, so a test
// can compare the complete list. Each method returns 0.
class RecordingUI : public ActionUI {
public:
    int32_t keepAlive() override { return 0; }
    int32_t addLogLine(const char* text, bool) override {
        if (text != nullptr) lines.emplace_back(text);
        return 0;
    }
    int32_t setProgress(int32_t percent) override {
        lastPercent = percent;
        return 0;
    }
    std::vector<std::string> lines;
    // The value -1 is outside the percent range and means that no progress was reported.
    int32_t lastPercent = -1;
};

std::string pattern(size_t size, unsigned seed) {
    std::string out(size, '\0');
    // The term i >> 9 changes the bytes from one 512-byte block to the next. With seed 0, byte 0
    // is 0 and byte 512 is 1; without the term both would be 0 and the content would repeat every
    // 256 bytes, so a misplaced block could go unnoticed.
    for (size_t i = 0; i < size; ++i) out[i] = static_cast<char>((i * 131 + seed * 7 + (i >> 9)) & 0xFF);
    return out;
}

// Adds each path with its on-disk check sum; the test fails on an error.
void buildArchive(const std::string& archivePath, const std::vector<std::string>& files) {
    // A failed ASSERT in this function ends only the function and not the calling test, which goes
    // on with whatever archive exists by then.
    BackupArchive archive;
    ASSERT_EQ(archive.create(archivePath.c_str()), 0);
    for (const std::string& file : files) {
        ErrorChain err = archive.addFile(file.c_str(), kBackupNameBuffer, 0, 0);
        ASSERT_TRUE(err.empty()) << file << ": " << err.head()->message;
    }
    archive.close();
}

int restore(const std::string& archivePath, RecordingUI* ui) {
    BackupArchive archive;
    // An archive that does not open gives -2, so callers can tell that from the -1 of a restore
    // that ran and met a failure.
    if (archive.open(archivePath.c_str()) != 0) return -2;
    int result = archive.restoreAll(nullptr, ui);
    archive.close();
    return result;
}

TEST(BackupChecksumTest, FollowsTheWordRule) {
    TempDir dir;
    std::string abc = dir.file("abc");
    writeWholeFile(abc, "abc");
    // The sum starts from the length, XORs in each whole four-byte word and then the remaining
    // bytes one by one. "abc" has no whole word: 3 ^ 0x61 ^ 0x62 ^ 0x63 is 0x63.
    EXPECT_EQ(computeBackupChecksum(abc.c_str()), 0x63u);
    std::string empty = dir.file("empty");
    writeWholeFile(empty, "");
    EXPECT_EQ(computeBackupChecksum(empty.c_str()), 0u);
    // A missing file gives 0, the same as an empty one, so the sum alone cannot tell whether a
    // file exists.
    EXPECT_EQ(computeBackupChecksum(dir.file("missing").c_str()), 0u);
    // "abcdefg": 7 ^ word "abcd" ^ 'e' ^ 'f' ^ 'g'.
    std::string seven = dir.file("seven");
    writeWholeFile(seven, "abcdefg");
    // The word is read with its lowest byte first: 'a' is 0x61 and ends up at the right of
    // 0x64636261.
    EXPECT_EQ(computeBackupChecksum(seven.c_str()), 7u ^ 0x64636261u ^ 'e' ^ 'f' ^ 'g');
    // Files across chunk boundaries agree with the sum over memory.
    for (size_t size : {size_t{1}, size_t{8}, size_t{32767}, size_t{32768}, size_t{32771}, size_t{100003}}) {
        std::string content = pattern(size, static_cast<unsigned>(size));
        std::string path = dir.file("p");
        writeWholeFile(path, content);
        // The sizes lie on both sides of 32768. At 32771 and 100003 three bytes remain after the
        // last whole word, so the file version must treat only the true end of the file as the
        // tail, and not the end of a chunk.
        EXPECT_EQ(computeBackupChecksum(path.c_str()), computeBackupChecksum(content.data(), content.size()))
            << size;
    }
}

TEST(BackupArchiveTest, EmptyArchiveIsFortyTwoBytesAndCreated0600) {
    TempDir dir;
    std::string path = dir.file("backup");
    buildArchive(path, {});
    std::string expected(kBackupArchiveHeader, kBackupHeaderSize);
    // The end record has the form of a name field: length 1 in two bytes, low byte first, and then
    // a name that consists of the NUL alone. No real file has an empty name, so it cannot be
    // mistaken for a record.
    expected += std::string("\x01\x00\x00", 3);
    EXPECT_EQ(readWholeFile(path), expected);
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    RecordingUI ui;
    EXPECT_EQ(restore(path, &ui), 0);
    EXPECT_TRUE(ui.lines.empty());
}

// A journal archive is made new: whatever stands at its name (a link
// another user left there, an earlier file) fails the create, untouched.
TEST(BackupArchiveTest, AnExclusiveCreateFollowsNoLinkAndReplacesNothing) {
    TempDir dir;
    const std::string victim = dir.file("victim");
    writeWholeFile(victim, "keep me\n");
    ::chmod(victim.c_str(), 0644);
    ASSERT_EQ(::symlink(victim.c_str(), dir.file("link.run").c_str()), 0);
    writeWholeFile(dir.file("stale.run"), "stale\n");
    // The second argument of create asks for an exclusive create. It has to refuse the link itself
    // and not only an existing regular file, because opening through the link would empty the
    // victim.
    for (const char* name : {"link.run", "stale.run"}) {
        BackupArchive archive;
        EXPECT_EQ(archive.create(dir.file(name).c_str(), true), -1) << name;
        archive.close();
    }
    EXPECT_EQ(readWholeFile(victim), "keep me\n");
    EXPECT_EQ(readWholeFile(dir.file("stale.run")), "stale\n");
    struct stat info {};
    ASSERT_EQ(::stat(victim.c_str(), &info), 0);
    // The victim was set to 0644 beforehand, so a create that reached it through the link and
    // narrowed its mode to 0600 would show here.
    EXPECT_EQ(info.st_mode & 0777, 0644u);

    // A new one is owner-only whatever the umask.
    const mode_t saved = ::umask(0);
    BackupArchive archive;
    EXPECT_EQ(archive.create(dir.file("new.run").c_str(), true), 0);
    archive.close();
    ::umask(saved);
    ASSERT_EQ(::stat(dir.file("new.run").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(BackupArchiveTest, RestoreLeavesChangedFilesAndBringsBackDeletedOnes) {
    TempDir dir;
    std::string kept = dir.file("sub/changed");
    std::string gone = dir.file("sub/deleted");
    std::string blank = dir.file("sub/blank");
    std::string blankKept = dir.file("sub/blank-kept");
    std::string missing = dir.file("never-there");
    std::filesystem::create_directories(dir.file("sub"));
    writeWholeFile(kept, "original");
    std::string big = pattern(100000, 3);
    writeWholeFile(gone, big);
    writeWholeFile(blank, "");
    writeWholeFile(blankKept, "");
    std::string archivePath = dir.file("backup");
    // The list covers the decisions a restore has to make: a file that was edited, one that was
    // deleted, two that were empty when saved, and one that did not exist when it was added.
    buildArchive(archivePath, {kept, gone, blank, blankKept, missing});

    // The new text no longer matches the recorded check sum, so the restore must treat the file as
    // the user's and leave it.
    writeWholeFile(kept, "edited by the user");
    std::filesystem::remove_all(dir.file("sub/deleted"));
    std::filesystem::remove(blank);
    writeWholeFile(blankKept, "now has text");

    RecordingUI ui;
    ASSERT_EQ(restore(archivePath, &ui), 0);
    EXPECT_EQ(readWholeFile(kept), "edited by the user");
    EXPECT_EQ(readWholeFile(gone), big);
    EXPECT_TRUE(std::filesystem::exists(blank));
    EXPECT_EQ(readWholeFile(blank), "");
    EXPECT_EQ(readWholeFile(blankKept), "now has text");
    EXPECT_TRUE(std::filesystem::exists(missing));  // recorded with size 0: created empty
    // There are five records but four lines. A record of size 0 whose file exists is passed over
    // silently, so blank-kept does not appear, while the edited file is reported as left.
    EXPECT_EQ(ui.lines, (std::vector<std::string>{"Left " + kept, "Restore " + gone, "Restore " + blank,
                                                  "Restore " + missing}));
    EXPECT_EQ(ui.lastPercent, 100);
}

TEST(BackupArchiveTest, RestoreKeepsModeAndOwnerOfTheFileItReplaces) {
    TempDir dir;
    std::string path = dir.file("config");
    writeWholeFile(path, "old content");
    std::string archivePath = dir.file("backup");
    // As the installing run does: the sum of the content it is about to write.
    std::string fresh = "new content from the payload";
    {
        BackupArchive archive;
        ASSERT_EQ(archive.create(archivePath.c_str()), 0);
        // The last argument makes the archive record the given check sum instead of the one of the
        // file on disk. The record thus holds the old data with the sum of the new content. On
        // restore, a file that still has exactly the new content matches and is replaced; an
        // edited one would not match.
        EXPECT_TRUE(archive.addFile(path.c_str(), kBackupNameBuffer,
                                    computeBackupChecksum(fresh.data(), fresh.size()), 1)
                        .empty());
        archive.close();
    }
    writeWholeFile(path, fresh);
    // The mode is changed after the archive was written, so the 0640 found later can only come
    // from the file being replaced. The same holds for the owner below, which only root can set.
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    bool root = ::geteuid() == 0;
    if (root) {
        ASSERT_EQ(::chown(path.c_str(), 1234, 4321), 0);
    }
    // The restore must also work without a user interface to report to.
    ASSERT_EQ(restore(archivePath, nullptr), 0);
    EXPECT_EQ(readWholeFile(path), "old content");
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    if (root) {
        EXPECT_EQ(info.st_uid, 1234u);
        EXPECT_EQ(info.st_gid, 4321u);
    }
}

TEST(BackupArchiveTest, ASymlinkAtARestorePathIsNotFollowed) {
    TempDir dir;
    std::string path = dir.file("file");
    writeWholeFile(path, "saved");
    std::string archivePath = dir.file("backup");
    buildArchive(archivePath, {path});
    // The saved file is removed and a link put in its place. Following the link would overwrite
    // the target, and replacing the link would lose it, so the restore has to leave both and say
    // so.
    std::filesystem::remove(path);
    std::string target = dir.file("target");
    writeWholeFile(target, "must stay");
    ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0);
    RecordingUI ui;
    EXPECT_EQ(restore(archivePath, &ui), 0);
    EXPECT_EQ(readWholeFile(target), "must stay");
    EXPECT_TRUE(std::filesystem::is_symlink(path));
    EXPECT_EQ(ui.lines, std::vector<std::string>{"Left " + path});
}

TEST(BackupArchiveTest, ARecordThatCannotBeWrittenIsReportedAndTheRestGoesOn) {
    TempDir dir;
    std::string blocked = dir.file("blocker/file");
    std::string later = dir.file("later");
    std::filesystem::create_directories(dir.file("blocker"));
    writeWholeFile(blocked, "one");
    writeWholeFile(later, "two");
    std::string archivePath = dir.file("backup");
    buildArchive(archivePath, {blocked, later});
    // The folder of the first file becomes a regular file, so its path can no longer be created.
    // The second file is only deleted and can be restored.
    std::filesystem::remove_all(dir.file("blocker"));
    writeWholeFile(dir.file("blocker"), "a file where the directory was");
    std::filesystem::remove(later);
    RecordingUI ui;
    // One failed record makes the total result -1, but the loop must go on to the records after
    // it.
    EXPECT_EQ(restore(archivePath, &ui), -1);
    EXPECT_EQ(readWholeFile(later), "two");
    // The failure names the file and the system's reason (the step that met
    // it differs: as root the folder is opened before the file is made).
    ASSERT_EQ(ui.lines.size(), 2u);
    const std::string head = "FAILED to restore " + blocked + ": ";
    EXPECT_EQ(ui.lines[0].rfind(head, 0), 0u) << ui.lines[0];
    EXPECT_TRUE(ui.lines[0].ends_with("Not a directory")) << ui.lines[0];
    EXPECT_EQ(ui.lines[1], "Restore " + later);
}

TEST(BackupArchiveTest, AnyChangedHeaderByteMakesOpenFail) {
    TempDir dir;
    std::string archivePath = dir.file("backup");
    buildArchive(archivePath, {});
    std::string good = readWholeFile(archivePath);
    for (int i = 0; i < kBackupHeaderSize; ++i) {
        std::string bad = good;
        // Flipping one bit changes the byte whatever its value, so each position of the header is
        // tested once, starting from the good content every time.
        bad[static_cast<size_t>(i)] ^= 0x20;
        writeWholeFile(archivePath, bad);
        BackupArchive archive;
        EXPECT_EQ(archive.open(archivePath.c_str()), -1) << i;
        archive.close();
    }
    // Twenty bytes are less than a complete header, so the open must fail on the short read.
    writeWholeFile(archivePath, good.substr(0, 20));
    BackupArchive shortArchive;
    EXPECT_EQ(shortArchive.open(archivePath.c_str()), -1);
    shortArchive.close();
    BackupArchive missing;
    EXPECT_EQ(missing.open(dir.file("missing").c_str()), -1);
    EXPECT_EQ(missing.mode(), BackupArchive::kClosed);
}

// An archive whose writer stopped ends without its end record, anywhere in
// or right after a record: the whole records are restored, the cut one is
// not written, and the restore counts as complete.
TEST(BackupArchiveTest, ACutArchiveRestoresItsWholeRecords) {
    TempDir dir;
    std::string first = dir.file("first");
    std::string second = dir.file("second");
    writeWholeFile(first, "first content");
    writeWholeFile(second, pattern(5000, 1));
    std::string archivePath = dir.file("backup");
    buildArchive(archivePath, {first, second});
    const std::string whole = readWholeFile(archivePath);
    const size_t end = whole.size() - 3;  // without the end record
    // This adds up the first record: two bytes of name length, the name with its NUL, eight bytes
    // of size, four of check sum and the 13 bytes of "first content".
    const size_t secondStart = kBackupHeaderSize + 2 + first.size() + 1 + 8 + 4 + 13;
    struct Cut {
        const char* label;
        size_t keep;
    };
    // The cuts are given as the number of bytes to keep. "Inside the data" keeps 3000 of the
    // second file's 5000 bytes, "inside the name" keeps the length field and three characters, and
    // "inside the size" keeps three of the eight size bytes.
    for (const Cut& cut : {Cut{"inside the data", end - 2000}, Cut{"inside the name", secondStart + 5},
                           Cut{"inside the size", secondStart + 2 + second.size() + 1 + 3},
                           Cut{"at a record's start", secondStart}, Cut{"without the end record", end}}) {
        SCOPED_TRACE(cut.label);
        writeWholeFile(archivePath, whole.substr(0, cut.keep));
        // Both files are removed in each round; a file restored in an earlier round would
        // otherwise satisfy the checks of this one.
        std::filesystem::remove(first);
        std::filesystem::remove(second);
        EXPECT_EQ(restore(archivePath, nullptr), 0);
        EXPECT_EQ(readWholeFile(first), "first content");
        // Only the last cut keeps the second record whole, so only there may the second file come
        // back.
        EXPECT_EQ(std::filesystem::exists(second), cut.keep == end);
        // No temporary file is left beside the restored ones.
        for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
            EXPECT_EQ(entry.path().filename().string().rfind(".zyndo-restore-", 0), std::string::npos);
    }
    // An over-long name length is an error.
    std::string header(kBackupArchiveHeader, kBackupHeaderSize);
    // The length reads as 65535 and only one byte follows. The file also ends early, but the
    // impossible length must be judged first, or this would pass as a cut archive.
    writeWholeFile(archivePath, header + std::string("\xff\xff", 2) + "x");
    EXPECT_EQ(restore(archivePath, nullptr), -1);
}

TEST(BackupArchiveTest, AddingSkipsArchivesAndRecordsMissingFilesEmpty) {
    TempDir dir;
    std::string other = dir.file("other-archive");
    buildArchive(other, {});
    std::string archivePath = dir.file("backup");
    BackupArchive archive;
    EXPECT_FALSE(archive.addFile(other.c_str(), kBackupNameBuffer, 0, 0).empty());  // not in write mode
    ASSERT_EQ(archive.create(archivePath.c_str()), 0);
    // A second create on an open archive is refused and must not disturb the first one, since the
    // adds below still succeed.
    EXPECT_EQ(archive.create(archivePath.c_str()), -1);
    // A file that is itself a backup archive is skipped without an error. It must leave no trace
    // in the bytes compared at the end.
    EXPECT_TRUE(archive.addFile(other.c_str(), kBackupNameBuffer, 0, 0).empty());
    std::string missing = dir.file("missing");
    EXPECT_TRUE(archive.addFile(missing.c_str(), kBackupNameBuffer, 0, 0).empty());
    std::string longName = "/" + std::string(kBackupNameBuffer, 'n');
    // The name is longer than the buffer, so the add fails before anything is written. The archive
    // therefore stays usable and no sticky error is set.
    ErrorChain err = archive.addFile(longName.c_str(), static_cast<int32_t>(longName.size() + 1), 0, 0);
    ASSERT_FALSE(err.empty());
    EXPECT_FALSE(archive.hasStickyError());
    archive.close();
    std::string expected(kBackupArchiveHeader, kBackupHeaderSize);
    uint16_t length = static_cast<uint16_t>(missing.size() + 1);
    // The stored length counts the NUL as well, so it is one more than the size of the path.
    expected += std::string(reinterpret_cast<const char*>(&length), 2) + missing + std::string(1, '\0');
    expected += std::string(12, '\0');  // size 0, check sum 0
    expected += std::string("\x01\x00\x00", 3);
    EXPECT_EQ(readWholeFile(archivePath), expected);
}

TEST(BackupArchiveTest, AFifoIsRecordedEmptyWithoutBlocking) {
    TempDir dir;
    std::string fifo = dir.file("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Opening a FIFO for reading normally waits for a writer, and there is none here. These calls
    // and the add below must check the file type or open without blocking, or the test would hang.
    EXPECT_FALSE(isBackupArchive(fifo.c_str()));
    EXPECT_EQ(computeBackupChecksum(fifo.c_str()), 0u);
    std::string archivePath = dir.file("backup");
    buildArchive(archivePath, {fifo});
    EXPECT_EQ(readWholeFile(archivePath).size(), static_cast<size_t>(kBackupHeaderSize) + 2 + fifo.size() + 1 + 12 + 3);
    RecordingUI ui;
    EXPECT_EQ(restore(archivePath, &ui), 0);  // the FIFO exists: left alone, no line
    EXPECT_TRUE(ui.lines.empty());
}

TEST(BackupArchiveTest, AFailedCreateMakesEveryAddFailUntilClose) {
    TempDir dir;
    BackupArchive archive;
    EXPECT_EQ(archive.create(dir.file("no/such/dir/backup").c_str()), -1);
    // The failed create left a sticky error, so the add is refused before the path is looked at.
    ErrorChain err = archive.addFile(dir.path().c_str(), kBackupNameBuffer, 0, 0);
    ASSERT_FALSE(err.empty());
    EXPECT_STREQ(err.head()->message, "There is a previous error");
    // Closing clears the error state and returns 0 although nothing was opened. A second close is
    // allowed and changes nothing.
    EXPECT_EQ(archive.close(), 0);
    EXPECT_EQ(archive.mode(), BackupArchive::kClosed);
    EXPECT_EQ(archive.close(), 0);
}

TEST(BackupArchiveTest, AFailedAddOnAFullDiskKeepsTheEarlierRecords) {
    TempDir dir;
    std::string small = dir.file("small");
    std::string large = dir.file("large");
    writeWholeFile(small, "small file");
    // The data is 256 KiB and the file system made below holds 64 KiB, so the small record fits
    // and the copy of the large one runs out of space.
    writeWholeFile(large, pattern(256 * 1024, 9));
    std::string mountPoint = dir.file("mnt");
    std::filesystem::create_directories(mountPoint);
    EXPECT_PRIVATE_MOUNTS_OK([&]() -> std::string {
        if (!mountTmpfs(mountPoint, "size=64k")) return "SKIP cannot mount tmpfs";
        std::string archivePath = mountPoint + "/backup";
        BackupArchive archive;
        if (archive.create(archivePath.c_str()) != 0) return "create failed";
        if (!archive.addFile(small.c_str(), kBackupNameBuffer, 0, 0).empty()) return "first add failed";
        ErrorChain err = archive.addFile(large.c_str(), kBackupNameBuffer, 0, 0);
        if (err.empty()) return "the add on a full disk succeeded";
        if (std::string(err.head()->message) != "Error copying stream") return std::string("message: ") + err.head()->message;
        if (!archive.hasStickyError()) return "no sticky error";
        // After the failure even a small file is refused. A further record would stand behind an
        // incomplete one, where no reader could find it.
        err = archive.addFile(small.c_str(), kBackupNameBuffer, 0, 0);
        if (err.empty() || std::string(err.head()->message) != "There is a previous error") return "not sticky";
        archive.close();
        // The source file must be gone, or the restore would have nothing to bring back. It lies
        // outside the full file system, so restoring it needs no space there.
        if (::unlink(small.c_str()) != 0) return "unlink";
        BackupArchive reader;
        if (reader.open(archivePath.c_str()) != 0) return "open failed";
        RecordingUI ui;
        int result = reader.restoreAll(nullptr, &ui);
        reader.close();
        // The restore must succeed and list only the small file; nothing of the failed record may
        // be reported or written.
        if (result != 0) return "restore answered " + std::to_string(result);
        if (ui.lines != std::vector<std::string>{"Restore " + small}) return "lines: " + std::to_string(ui.lines.size());
        if (readWholeFile(small) != "small file") return "content";
        return "";
    });
}

}  // namespace
