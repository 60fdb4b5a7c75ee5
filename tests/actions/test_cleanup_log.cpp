/*
 * Checks a text log of files, directories and environment variables left for later cleanup, one
 * tab-separated entry per line, and the installer step that updates and displays it. The first
 * tests drive CleanupLog directly and compare its lists or the exact bytes it writes. The fixture
 * tests go through a LinuxInstaller whose HOME points into a temporary folder, so the file one run
 * leaves is the input of the next. Updating follows a fixed order: collect the run's entries, read
 * the existing file into a second log, merge it, apply removals, write. HOME belongs to the whole
 * process, so whatever changes it must put it back.
 */
#include "installer/core/cleanup_log.h"
#include "installer/actions/cleanup_log_update.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "installer/actions/action_ui.h"
#include "installer/actions/linux_installer.h"
#include "tests/support/allocation_counter.h"
#include "tests/support/temp_dir.h"

namespace {

// Copies one kind's list in list order into owned strings, so a single comparison checks order and
// duplicates as well as content.
std::vector<std::string> entries(const CleanupLog& log, int32_t kind) {
    std::vector<std::string> out;
    for (const RefString& entry : log.list(kind)) out.push_back(entry.str());
    return out;
}

using Strings = std::vector<std::string>;

TEST(CleanupLogTest, TwoRunsMergeSortedAndUnique) {
    TempDir dir;
    std::string path = dir.file("nested/cleanup");

    // Files go in as /b before /a and sort() is not called, so the ordered output shows that
    // writeTo() leaves a sorted file by itself.
    CleanupLog first(true);
    first.addFile("/b/file");
    first.addFile("/a/file");
    first.addDir("/opt/app/");
    first.addEnv("ZYNDO_HOME");
    ASSERT_EQ(first.writeTo(path.c_str()), 0);  // creates the missing parent
    EXPECT_EQ(readWholeFile(path), "FILE\t/a/file\nFILE\t/b/file\nDIR\t/opt/app/\nENV\tZYNDO_HOME\n");

    CleanupLog second(true);
    second.addFile("/a/file");
    second.addFile("/c/file");
    second.addEnv("ZYNDO_HOME");
    // writeTo() replaces the file rather than appending to it, so the old entries survive only
    // through this read and merge. /b/file exists only in the old file and /c/file only in the new
    // log; /a/file is in both and must come out once.
    CleanupLog existing(true);
    ASSERT_EQ(existing.readFrom(path.c_str()), 0);
    second.merge(existing);
    ASSERT_EQ(second.writeTo(path.c_str()), 0);
    EXPECT_EQ(readWholeFile(path),
              "FILE\t/a/file\nFILE\t/b/file\nFILE\t/c/file\nDIR\t/opt/app/\nENV\tZYNDO_HOME\n");
}

TEST(CleanupLogTest, RemoveTakesOutAnEntryThatAnEarlierRunWrote) {
    TempDir dir;
    std::string path = dir.file("cleanup");
    writeWholeFile(path, "FILE\t/old\nFILE\t/keep\nDIR\t/d/\nENV\tOLDVAR\n");
    CleanupLog log(true);
    log.addFile("/new");
    CleanupLog existing(true);
    ASSERT_EQ(existing.readFrom(path.c_str()), 0);
    log.merge(existing);
    // Removal has to follow the merge: taken out earlier, /old would come straight back from the
    // existing log.
    log.removeFile("/old");
    log.removeEnv("OLDVAR");
    // Removing an entry that is not listed leaves the list as it was, so /d/ is still there below.
    log.removeDir("/not-there/");
    EXPECT_EQ(entries(log, kCleanupFile), (Strings{"/keep", "/new"}));
    EXPECT_EQ(entries(log, kCleanupEnv), Strings{});
    EXPECT_EQ(entries(log, kCleanupDir), Strings{"/d/"});
}

TEST(CleanupLogTest, ReaderClassifiesTrimsAndKeepsUnknownLinesAfterTheKnownKinds) {
    TempDir dir;
    std::string path = dir.file("cleanup");
    writeWholeFile(path,
                   "zz unknown line\n"
                   "  FILE\t\t/x/y  \n"
                   "FILE\n"          // only the word: no entry
                   "FILE /nospace\n" // no TAB: no entry
                   "\n"
                   "DIR\t/d/\n"
                   "ENV\tA\n"
                   "ENVIRONMENT\tB\n"  // a prefix match counts
                   "aa another\n");
    CleanupLog log(false);
    ASSERT_EQ(log.readFrom(path.c_str()), 0);
    EXPECT_TRUE(log.isSorted());
    // Outer blanks and both tabs are dropped, which leaves /x/y. The bare FILE and the one
    // followed by a space yield no entry, and they do not land among the unknown lines either.
    EXPECT_EQ(entries(log, kCleanupFile), Strings{"/x/y"});
    EXPECT_EQ(entries(log, kCleanupDir), Strings{"/d/"});
    EXPECT_EQ(entries(log, kCleanupEnv), (Strings{"A", "B"}));
    EXPECT_EQ(entries(log, kCleanupUnknown), (Strings{"aa another", "zz unknown line"}));
    std::string out = dir.file("out");
    ASSERT_EQ(log.writeTo(out.c_str()), 0);
    // Writing normalises what was read: ENVIRONMENT comes back as ENV, and unknown lines follow
    // the known kinds, sorted and without any keyword in front.
    EXPECT_EQ(readWholeFile(out), "FILE\t/x/y\nDIR\t/d/\nENV\tA\nENV\tB\naa another\nzz unknown line\n");
}

// Reading a log sixteen times as long allocates about sixteen times as much:
// the lists grow geometrically, not by a fixed number of entries (which
// copies the whole list again every few entries read).
TEST(CleanupLogTest, ReadingGrowsLinearlyWithTheLog) {
    TempDir dir;
    auto allocatedReading = [&](int32_t lines) {
        std::string text;
        for (int32_t i = 0; i < lines; ++i) {
            // Starting at 1000000 gives every number seven digits, in the small log and the large
            // one, so entries have equal length and only their count differs.
            const std::string n = std::to_string(1000000 + i);
            text += "FILE\t/opt/app/" + n + "\nDIR\t/opt/d" + n + "/\nENV\tV" + n + "\nother " + n + "\n";
        }
        const std::string path = dir.file("cleanup-" + std::to_string(lines));
        writeWholeFile(path, text);
        CleanupLog log(false);
        // Counting starts once the text is built and the file written, so the totals hold what
        // readFrom() allocates and not the test's own strings.
        const allocation_counter::Totals start = allocation_counter::now();
        // EXPECT rather than ASSERT, because a fatal assertion returns without a value and this
        // lambda has to return its totals.
        EXPECT_EQ(log.readFrom(path.c_str()), 0);
        const allocation_counter::Totals used = allocation_counter::since(start);
        EXPECT_EQ(log.list(kCleanupFile).count(), lines);
        EXPECT_EQ(log.list(kCleanupUnknown).count(), lines);
        return used;
    };
    const allocation_counter::Totals small = allocatedReading(4000);
    const allocation_counter::Totals large = allocatedReading(64000);
    // 64000 / 4000 is 16, so linear growth lands near 16 times the bytes and the bound of 32
    // leaves a factor of two for spare list capacity. Copying the whole list every few entries
    // would tend towards 16 * 16 = 256 times.
    EXPECT_LT(large.bytes, 32 * small.bytes) << small.bytes << " bytes for 4000 lines of each kind";
    EXPECT_LT(large.blocks, 32 * small.blocks + 64);
}

TEST(CleanupLogTest, ALineWithANulByteIsRefusedNotCut) {
    TempDir dir;
    const std::string path = dir.file("cleanup");
    // The NUL sits inside the second path. The length is passed explicitly below, less the closing
    // terminator, because building the string from the pointer alone would stop at "keep" and
    // never write the tail.
    static const char kText[] = "FILE\t/opt/app/first\nFILE\t/opt/app/keep\0/tail\nFILE\t/opt/app/last\n";
    writeWholeFile(path, std::string(kText, sizeof kText - 1));
    CleanupLog log(false);
    EXPECT_EQ(log.readFrom(path.c_str()), -1);
    // Never an entry for the folder the NUL would have cut the path to.
    for (const std::string& entry : entries(log, kCleanupFile)) EXPECT_NE(entry, "/opt/app/keep");
}

// An accepted line break would split one entry into two lines: "/a\nENV\tPATH" would be read back
// as the file /a plus a variable PATH that nobody added.
TEST(CleanupLogTest, EntriesWithLineBreaksAreRefused) {
    CleanupLog log(true);
    EXPECT_FALSE(log.addFile("/a\nENV\tPATH"));
    EXPECT_FALSE(log.addDir("/d\r/"));
    EXPECT_FALSE(log.addEnv("X\n"));
    EXPECT_FALSE(log.addUnknown("x\ny"));
    // Null counts as success although nothing is stored, as the zero counts for all kinds confirm.
    EXPECT_TRUE(log.addFile(nullptr));
    for (int32_t kind = 0; kind < kCleanupKindCount; ++kind) EXPECT_EQ(log.list(kind).count(), 0);
}

TEST(CleanupLogTest, SortPutsANullEntryFirstAndResetEmpties) {
    CleanupLog log(true);
    log.addFile("b");
    log.addFile("");
    log.addFile("b");
    log.addFile("a");
    // Sorting also drops duplicates: b, "", b, a becomes "", a, b.
    log.sort();
    EXPECT_EQ(entries(log, kCleanupFile), (Strings{"", "a", "b"}));
    log.reset();
    EXPECT_TRUE(log.isSorted());
    EXPECT_EQ(log.list(kCleanupFile).count(), 0);
    log.addDir("d");
    // The flag records that something was added since the last sort or reset, not the actual
    // order, so even a list of one entry counts as unsorted.
    EXPECT_FALSE(log.isSorted());
    log.clearLists();
    EXPECT_EQ(log.list(kCleanupDir).count(), 0);
}

// Failure is reported as -1, which lets a caller tell a log it could not read from one that holds
// no entries.
TEST(CleanupLogTest, ReadFailsForMissingOrEmptyPath) {
    TempDir dir;
    CleanupLog log(true);
    EXPECT_EQ(log.readFrom(dir.file("missing").c_str()), -1);
    EXPECT_EQ(log.readFrom(""), -1);
    EXPECT_EQ(log.readFrom(dir.path().c_str()), -1);  // a directory reads as an error
    EXPECT_EQ(log.writeTo(""), -1);
}

TEST(CleanupLogTest, WriteKeepsModeAndRefusesASymlink) {
    TempDir dir;
    std::string path = dir.file("cleanup");
    writeWholeFile(path, "FILE\t/a\n");
    ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
    CleanupLog log(true);
    log.addFile("/b");
    ASSERT_EQ(log.writeTo(path.c_str()), 0);
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    // The mask keeps the permission, setuid, setgid and sticky bits and drops the file type. A
    // writer that put a new file in place without copying the mode would normally fail here.
    EXPECT_EQ(info.st_mode & 07777, 0600u);

    std::string target = dir.file("target");
    writeWholeFile(target, "precious");
    std::string link = dir.file("link");
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    // Through a link the write would land in whatever file the link names, so it is refused and
    // the target keeps its content.
    EXPECT_EQ(log.writeTo(link.c_str()), -1);
    EXPECT_EQ(readWholeFile(target), "precious");
}

TEST(CleanupLogTest, LocationFollowsTheAdministratorFlagAndHome) {
    EXPECT_EQ(getCleanupLogPath(true), "/var/log/zyndo_installs_cleanup");
    const char* saved = std::getenv("HOME");
    // Copied before HOME changes, since setenv() may invalidate the pointer from getenv(). From
    // here on the pointer only tells whether HOME was set at all.
    std::string keep = saved != nullptr ? saved : "";
    ::setenv("HOME", "/home/someone", 1);
    EXPECT_EQ(getCleanupLogPath(false), "/home/someone/.Zyndo/zyndo_installs_cleanup");
    ::unsetenv("HOME");
    // Without HOME the path falls back to the current directory.
    EXPECT_EQ(getCleanupLogPath(false), "./.Zyndo/zyndo_installs_cleanup");
    if (saved != nullptr) ::setenv("HOME", keep.c_str(), 1);
}


// Collects the lines sent to the user interface so a test can compare them in order; a null line
// is kept as an empty one, and the other callbacks just report 0.
class RecordingUI : public ActionUI {
public:
    int32_t keepAlive() override { return 0; }
    int32_t addLogLine(const char* text, bool) override {
        lines.emplace_back(text != nullptr ? text : "");
        return 0;
    }
    int32_t setProgress(int32_t) override { return 0; }
    std::vector<std::string> lines;
};

// A user-level installer (no administrator flag) whose HOME is a temporary
// folder, so its cleanup log lives there.
class CleanupUpdateTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* home = std::getenv("HOME");
        savedHome_ = home != nullptr ? home : "";
        // Kept apart from the saved text, because an unset HOME and an empty one both save as ""
        // yet need different restoring.
        hadHome_ = home != nullptr;
        ::setenv("HOME", dir_.path().c_str(), 1);
        // Has to match the path getCleanupLogPath(false) derives from the HOME set above.
        logPath_ = dir_.path() + "/.Zyndo/zyndo_installs_cleanup";
    }
    void TearDown() override {
        if (hadHome_) {
            ::setenv("HOME", savedHome_.c_str(), 1);
        } else {
            ::unsetenv("HOME");
        }
    }
    // One installing run with the given Installation children.
    void run(const std::string& installationXml, const std::vector<std::string>& marked = {}) {
        // Each run gets a new installer, so only the log on disk carries entries from one run to
        // the next. A failed ASSERT below leaves run() alone; the calling test goes on.
        LinuxInstaller installer(0, 0, 0, dir_.file("registry").c_str());
        ErrorChain err;
        ASSERT_TRUE(installer.variables.init("HostInstallation", &installer, nullptr, err));
        installer.variables.setValue("APPDIR", "/opt/app");
        std::string xml = "<ZyndoGroupInstallation><Installation>" + installationXml +
                          "</Installation></ZyndoGroupInstallation>";
        ASSERT_TRUE(installer.description.ParseBuffer(xml, -1, 0, err));
        // Placed in the installer's own log before the update, as entries collected during the run
        // would be.
        for (const std::string& file : marked) installer.cleanupLog.addFile(file.c_str());
        updateCleanupLog(installer);
    }
    TempDir dir_;
    std::string logPath_;
    std::string savedHome_;
    bool hadHome_ = false;
};

TEST_F(CleanupUpdateTest, TwoRunsMergeAndRemoveTakesOutEarlierEntries) {
    // [APPDIR]//cache.db expands to /opt/app//cache.db and is stored with a single slash. A false
    // condition drops one File or a whole Add block, and the unknown Bogus element adds nothing.
    run("<Cleanup><Add><File>[APPDIR]//cache.db</File><Dir>[APPDIR]/tmp/</Dir>"
        "<EnvironmentVar>APP_HOME</EnvironmentVar><File Condition=\"0\">/never</File><Bogus>x</Bogus></Add>"
        "<Add Condition=\"0\"><File>/not/either</File></Add></Cleanup>",
        {"/opt/app/marked"});
    std::string registry = dir_.file("registry");
    CleanupLog first(false);
    ASSERT_EQ(first.readFrom(logPath_.c_str()), 0);
    // Five entries come from the update itself: three files under /etc, the log and the registry
    // file. The expected order relies on the temporary folder sorting after /opt.
    EXPECT_EQ(entries(first, kCleanupFile),
              (Strings{"/etc/launchd.conf", "/etc/profile.d/zyndo.csh", "/etc/profile.d/zyndo.sh", "/opt/app/cache.db",
                       "/opt/app/marked", logPath_, registry}));
    EXPECT_EQ(entries(first, kCleanupDir), Strings{"/opt/app/tmp/"});
    EXPECT_EQ(entries(first, kCleanupEnv), Strings{"APP_HOME"});

    // A second product: its own entry, and a Remove of the first one's.
    run("<Cleanup><Add><File>/opt/other/file</File></Add>"
        "<Remove><File>/opt/app/marked</File><EnvironmentVar>APP_HOME</EnvironmentVar></Remove></Cleanup>");
    CleanupLog second(false);
    ASSERT_EQ(second.readFrom(logPath_.c_str()), 0);
    // The earlier cache.db stays because this run does not mention it, while the marked file and
    // APP_HOME are gone through Remove.
    EXPECT_EQ(entries(second, kCleanupFile),
              (Strings{"/etc/launchd.conf", "/etc/profile.d/zyndo.csh", "/etc/profile.d/zyndo.sh", "/opt/app/cache.db",
                       "/opt/other/file", logPath_, registry}));
    EXPECT_EQ(entries(second, kCleanupEnv), Strings{});
    EXPECT_EQ(entries(second, kCleanupDir), Strings{"/opt/app/tmp/"});
}

TEST_F(CleanupUpdateTest, AFalseSettingSkipsTheUpdate) {
    run("<GlobalSettings><UpdateCleanupLog>0</UpdateCleanupLog></GlobalSettings>");
    EXPECT_FALSE(std::filesystem::exists(logPath_));
    // No Cleanup element is given, yet a file appears, since the update always has its own entries
    // to write.
    run("<GlobalSettings><UpdateCleanupLog>1</UpdateCleanupLog></GlobalSettings>");
    EXPECT_TRUE(std::filesystem::exists(logPath_));
}

TEST_F(CleanupUpdateTest, AnUnreadableLogIsKept) {
    std::filesystem::create_directories(logPath_);  // exists, cannot be read as a file
    // A path deleted and created again would lack this inner folder, so finding it later proves
    // the original was left alone.
    std::filesystem::create_directories(logPath_ + "/inside");
    run("<Cleanup><Add><File>/opt/x</File></Add></Cleanup>");
    EXPECT_TRUE(std::filesystem::is_directory(logPath_ + "/inside"));
}

TEST_F(CleanupUpdateTest, DetailsShowWhatIsStillThere) {
    std::string present = dir_.file("present");
    writeWholeFile(present, "x");
    std::string presentDir = dir_.path() + "/";
    ::setenv("ZYNDO_TEST_CLEANUP_SET", "1", 1);
    std::filesystem::create_directories(dir_.path() + "/.Zyndo");
    // Each known kind gets one entry that exists and one that does not; only the existing ones may
    // be shown.
    writeWholeFile(logPath_, "FILE\t" + present + "\nFILE\t/no/such/file\nDIR\t" + presentDir +
                                 "\nDIR\t/no/such/dir/\nENV\tZYNDO_TEST_CLEANUP_SET\nENV\tZYNDO_TEST_CLEANUP_UNSET\n"
                                 "odd line\n");
    LinuxInstaller installer(0, 0, 0, dir_.file("registry").c_str());
    RecordingUI ui;
    showCleanupDetails(installer, &ui);
    showCleanupDetails(installer, nullptr);
    ::unsetenv("ZYNDO_TEST_CLEANUP_SET");
    // The odd line is listed without a check, as nothing tells what it refers to. Every section
    // closes with an empty line.
    EXPECT_EQ(ui.lines, (Strings{"Files:", present, "", "Directories:", presentDir, "", "Environment variables:",
                                 "ZYNDO_TEST_CLEANUP_SET", "", "Unknown items (manual cleanup required):", "odd line",
                                 ""}));
    std::filesystem::remove(logPath_);
    RecordingUI missing;
    showCleanupDetails(installer, &missing);
    EXPECT_EQ(missing.lines, Strings{"ERROR: Could not read cleanup log"});
}

}  // namespace
