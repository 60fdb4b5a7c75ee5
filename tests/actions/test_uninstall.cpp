// Uninstall from the action log: which files go and which stay (restore
// outcome), directory levels, wildcards, the PreUninstall actions and the
// progress and status the UI sees.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "installer/core/installer_ui.h"
#include "foundation/console.h"
#include "installer/actions/backup_archive.h"
#include "installer/core/installer_errors.h"
#include "installer/actions/uninstall.h"
#include "tests/support/installer_fixture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_ui.h"

namespace {

// Records log lines, progress values and status texts.
class RecordingUI : public TestUI {
public:
    // Values are kept in call order, so a test can compare the whole sequence or check that it
    // never goes back.
    int32_t setProgress(int32_t percent) override {
        progress.push_back(percent);
        return 0;
    }
    int32_t setStatusText(const char* text) override {
        // Constructing a std::string from a null pointer is undefined, so a null text is recorded
        // as an empty one.
        status.emplace_back(text != nullptr ? text : "");
        return 0;
    }
    int32_t addLogLine(const char* text, bool) override {
        // Null and empty lines are dropped. Tests that compare the size of `lines` or index into
        // it therefore count only lines with text.
        if (text != nullptr && *text != '\0') lines.emplace_back(text);
        return 0;
    }
    // Matches a whole line exactly; tests that know only the start of a line use rfind(prefix, 0)
    // instead.
    bool hasLine(const std::string& line) const { return std::find(lines.begin(), lines.end(), line) != lines.end(); }
    std::vector<std::string> lines;
    std::vector<int32_t> progress;
    std::vector<std::string> status;
};

// Uses lstat, so a symbolic link counts as existing even when its target is gone.
bool exists(const std::string& path) {
    struct stat info = {};
    return ::lstat(path.c_str(), &info) == 0;
}

// Each test calls load() first, creates its files under root(), calls parseLog() and then runs the
// uninstall on installer_. The control variables and ROOT must be in place before the uninstall
// expands conditions and folders. ui_ collects over the whole test, so a second uninstall in the
// same test appends to what the first one recorded.
class UninstallTest : public InstallerFixture {
protected:
    // A description with `body`, the variable ROOT set to the temporary
    // directory, and the control variable UninstallError named.
    void load(const std::string& body) {
        // A fatal failure inside openTree() returns only from openTree(). The macro makes load()
        // stop as well, instead of going on without a description.
        ASSERT_NO_FATAL_FAILURE(openTree(
            "<ZyndoGroupInstallation><ProductDesc><Fullname>Demo</Fullname></ProductDesc>"
            "<InstallerControlVariables><UninstallError>UNINSTALL_ERROR</UninstallError>"
            "</InstallerControlVariables>" +
            body + "</ZyndoGroupInstallation>"));
        // Needs the tree opened above, because the name UNINSTALL_ERROR comes from its
        // InstallerControlVariables element.
        ASSERT_EQ(installer_.readControlVariables(), 0);
        installer_.variables.setValue("ROOT", root().c_str());
        // Starts at "0", so a later "1" can only have been written by the run under test.
        installer_.variables.setValue("UNINSTALL_ERROR", "0");
    }

    // Writes an action log naming `archive` with the record lines and parses it.
    void parseLog(const std::string& archive, const std::vector<std::string>& records) {
        // The layout is an empty line, the archive path, the number of variables, that many VAR
        // lines and then the records, all ending in CRLF. NUMVARS must match the VAR lines, here
        // one. An empty `archive` leaves the second line blank but still present, so the lines
        // after it keep their positions.
        std::string text = "\r\n" + archive + "\r\nNUMVARS\t1\r\nVAR\tROOT\t" + root() + "\r\n";
        for (const std::string& record : records) text += record + "\r\n";
        writeWholeFile(dir_.file("action.log"), text);
        ErrorChain err;
        installer_.parseInstallationLog(err, dir_.file("action.log").c_str());
        ASSERT_FALSE(err) << err.head()->message;
    }

    // Needs content that is no valid archive. Expects the OVER file to keep its present content,
    // the CREATE file to go all the same, and exactly one failed operation.
    void expectFailedRestoreKeepsFiles(const std::string& archiveContent);

    // Only the path: nothing creates the directory here, so each test makes it. The action log and
    // the archives lie beside it in dir_, outside what the uninstall is asked to clear.
    std::string root() const { return dir_.file("root"); }
    // An empty name gives root() with a trailing slash, which DirectoryLevels uses to check the
    // root itself.
    std::string at(const std::string& name) const { return root() + "/" + name; }
    std::string uninstallError() {
        char value[16] = {};
        installer_.variables.getValue("UNINSTALL_ERROR", value, sizeof value);
        return value;
    }

    RecordingUI ui_;
};

// The archive of an installation that replaced `path` ("old" -> "new").
void archiveReplacement(const std::string& archivePath, const std::string& path) {
    // The order matters: the archive must take in "old" before the file is overwritten with "new"
    // below.
    writeWholeFile(path, "old");
    BackupArchive archive;
    ASSERT_EQ(archive.create(archivePath.c_str()), 0);
    const std::string installed = "new";
    // The checksum is that of the new content, not of the bytes being archived, so it describes
    // the file as the installation leaves it. A true result from addFile means an error, whereas
    // create() reports success as 0.
    ASSERT_FALSE(
        archive.addFile(path.c_str(), kBackupNameBuffer, computeBackupChecksum(installed.data(), installed.size()), 1));
    archive.close();
    // Must write exactly the bytes the checksum was computed from.
    writeWholeFile(path, installed);
}

// One record for each outcome: a created file is deleted, a created file already gone is only
// reported as missing, a replaced file gets its old content back, and an OVER file that the
// archive does not hold is left alone. None of the four counts as a failure.
TEST_F(UninstallTest, NewFilesGoAndReplacedOnesComeBack) {
    load("");
    std::filesystem::create_directories(root());
    const std::string archive = dir_.file("backup.bak");
    archiveReplacement(archive, at("replaced.conf"));
    writeWholeFile(at("created.txt"), "x");
    writeWholeFile(at("untouched.txt"), "identical, not in the archive");
    parseLog(archive, {"FILE\tCREATE\t" + at("created.txt"), "FILE\tCREATE\t" + at("gone.txt"),
                       "FILE\tOVER\t" + at("replaced.conf"), "FILE\tOVER\t" + at("untouched.txt")});

    EXPECT_EQ(uninstall(installer_, &ui_, false), 0) << console_.captured;
    EXPECT_FALSE(exists(at("created.txt")));
    EXPECT_EQ(readWholeFile(at("replaced.conf")), "old");
    EXPECT_EQ(readWholeFile(at("untouched.txt")), "identical, not in the archive");
    EXPECT_TRUE(ui_.hasLine("Delete " + at("created.txt")));
    EXPECT_TRUE(ui_.hasLine("Missing " + at("gone.txt")));
    EXPECT_TRUE(ui_.hasLine("Restore " + at("replaced.conf")));
    // Other status texts may come before it, so only the last one is compared.
    EXPECT_EQ(ui_.status.back(), "The uninstall was successful.");
    EXPECT_EQ(uninstallError(), "0");
    EXPECT_EQ(installer_.getFailedOperations()->count(), 0);
}

// An archive that cannot be restored.
void UninstallTest::expectFailedRestoreKeepsFiles(const std::string& archiveContent) {
    load("");
    std::filesystem::create_directories(root());
    const std::string archive = dir_.file("backup.bak");
    if (!archiveContent.empty()) writeWholeFile(archive, archiveContent);
    writeWholeFile(at("system.conf"), "the user's settings");
    writeWholeFile(at("created.txt"), "x");
    // The record that cannot be restored stands beside one that can be undone, which shows that a
    // failed restore does not stop the deletion of created files.
    parseLog(archive, {"FILE\tOVER\t" + at("system.conf"), "FILE\tCREATE\t" + at("created.txt")});

    EXPECT_EQ(uninstall(installer_, &ui_, false), -1);
    EXPECT_EQ(readWholeFile(at("system.conf")), "the user's settings");
    EXPECT_FALSE(exists(at("created.txt")));
    const std::string line = "FAILED to restore " + at("system.conf");
    EXPECT_TRUE(ui_.hasLine(line));
    // Fatal, because get(0) on the next line needs an entry.
    ASSERT_EQ(installer_.getFailedOperations()->count(), 1);
    EXPECT_EQ(installer_.getFailedOperations()->get(0), line);
    EXPECT_EQ(ui_.status.back(), "There were errors during the uninstall.");
    EXPECT_EQ(uninstallError(), "1");
}

// An archive that is gone was restored whole by an uninstall that stopped
// before it removed its log: the files are kept and that is no error.
TEST_F(UninstallTest, ManyFilesGoInGroupsWithTheirLinesInRecordOrder) {
    // More records than one group deletes at once: the lines read as one
    // record at a time would have them, also for a path recorded twice (the
    // later record deletes it, the earlier finds it missing) and for a
    // deletion that fails.
    load("");
    // Creates root() on the way. As a directory, adir is the one record whose deletion must fail.
    std::filesystem::create_directories(at("adir"));
    std::vector<std::string> records;
    constexpr int kFiles = 600;
    for (int i = 0; i < kFiles; ++i) {
        const std::string name = "f" + std::to_string(i);
        writeWholeFile(at(name), name);
        records.push_back("FILE\tCREATE\t" + at(name));
    }
    records.push_back("FILE\tCREATE\t" + at("f599"));
    records.push_back("FILE\tCREATE\t" + at("missing"));
    records.push_back("FILE\tCREATE\t" + at("adir"));
    // With no OVER record there is nothing to restore, so the archive name can stay empty.
    parseLog("", records);

    EXPECT_EQ(uninstall(installer_, &ui_, false), -1) << console_.captured;
    // Records are undone from the last to the first. After the failure for adir come "missing" and
    // the second record of f599, which deletes the file. The loop then starts at i = 599, whose
    // first record finds the file gone, and goes on with f598 down to f0.
    std::vector<std::string> expected = {"Missing " + at("missing"), "Delete " + at("f599")};
    for (int i = kFiles - 1; i >= 0; --i) {
        expected.push_back((i == kFiles - 1 ? "Missing " : "Delete ") + at("f" + std::to_string(i)));
    }
    // 602 expected lines plus the failure line make 603, one for each record. The check is fatal
    // because the index and the range comparison below rely on that size.
    ASSERT_EQ(ui_.lines.size(), expected.size() + 1);
    // Only the start is compared, since the text after the number is the system's own wording.
    EXPECT_EQ(ui_.lines[0].rfind("FAILED to delete " + at("adir") + " (21 - ", 0), 0u) << ui_.lines[0];
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), ui_.lines.begin() + 1));
    for (int i = 0; i < kFiles; ++i) EXPECT_FALSE(exists(at("f" + std::to_string(i)))) << i;
    EXPECT_TRUE(exists(at("adir")));
    EXPECT_TRUE(std::is_sorted(ui_.progress.begin(), ui_.progress.end()));
    EXPECT_EQ(ui_.progress.back(), 100);
}

// Uses the same two records as expectFailedRestoreKeepsFiles, but no file is ever written at the
// archive path. The result is 0 with no failed operation, where a damaged archive gives -1.
TEST_F(UninstallTest, AMissingArchiveKeepsTheFilesThatWereThereBefore) {
    load("");
    std::filesystem::create_directories(root());
    writeWholeFile(at("system.conf"), "the user's settings");
    writeWholeFile(at("created.txt"), "x");
    parseLog(dir_.file("backup.bak"), {"FILE\tOVER\t" + at("system.conf"), "FILE\tCREATE\t" + at("created.txt")});
    EXPECT_EQ(uninstall(installer_, &ui_, false), 0);
    EXPECT_EQ(readWholeFile(at("system.conf")), "the user's settings");
    EXPECT_FALSE(exists(at("created.txt")));
    EXPECT_EQ(installer_.getFailedOperations()->count(), 0);
    EXPECT_EQ(ui_.status.back(), "The uninstall was successful.");
}

// Undoing a failed installing run speaks of the rollback: the user asked to
// install, not to uninstall.
TEST_F(UninstallTest, ARevertSaysTheInstallationWasRolledBack) {
    load("");
    std::filesystem::create_directories(root());
    writeWholeFile(at("created.txt"), "x");
    parseLog(dir_.file("backup.bak"), {"FILE\tCREATE\t" + at("created.txt")});
    // The deletion works as in uninstall(); what differs is the closing status text.
    EXPECT_EQ(uninstallForRevert(installer_, &ui_), 0);
    EXPECT_FALSE(exists(at("created.txt")));
    EXPECT_EQ(ui_.status.back(), "The installation was rolled back.");

    // The second half covers the failing rollback: the archive exists but is unreadable as one, so
    // system.conf must stay as it is and the error text must be the rollback's.
    writeWholeFile(at("system.conf"), "the user's settings");
    writeWholeFile(dir_.file("damaged.bak"), "Not a backup archive at all\n");
    parseLog(dir_.file("damaged.bak"), {"FILE\tOVER\t" + at("system.conf")});
    EXPECT_EQ(uninstallForRevert(installer_, &ui_), -1);
    EXPECT_EQ(readWholeFile(at("system.conf")), "the user's settings");
    EXPECT_EQ(ui_.status.back(), "There were errors while rolling back the installation.");
}

TEST_F(UninstallTest, ADamagedArchiveKeepsTheFilesThatWereThereBefore) {
    expectFailedRestoreKeepsFiles("Not a backup archive at all\n");
}

TEST_F(UninstallTest, AFileThatCannotBeDeletedIsReportedWithItsErrno) {
    load("");
    std::filesystem::create_directories(at("busy"));
    // A directory where the record names a file: it is not the file the
    // installation made, and stays.
    parseLog(dir_.file("none.bak"), {"FILE\tCREATE\t" + at("busy")});
    EXPECT_EQ(uninstall(installer_, &ui_, false), -1);
    EXPECT_TRUE(exists(at("busy")));
    ASSERT_EQ(installer_.getFailedOperations()->count(), 1);
    const std::string line = installer_.getFailedOperations()->get(0);
    // 21 is EISDIR on Linux, the error for unlinking a directory. The number stands once on its
    // own and again at the head of the error text; the wording after it is not compared.
    EXPECT_EQ(line.rfind("FAILED to delete " + at("busy") + " (21 - (21) ", 0), 0u) << line;
}

TEST_F(UninstallTest, DirectoryLevels) {
    // `levels` counts upwards from the recorded directory: for "a/b/" 1 covers a/b alone, 2 covers
    // a/b and then a, and 0 covers nothing.
    struct Case {
        const char* label;
        std::vector<std::string> existing;  // made before, relative to root
        std::string record;                 // relative path of the DIR record
        int levels;
        std::vector<std::string> gone;
        std::vector<std::string> kept;
        // Compared with both the return value and whether the failed list has entries, so the two
        // must agree.
        bool failed;
    } cases[] = {
        {"two levels", {"a/b"}, "a/b/", 2, {"a/b", "a"}, {""}, false},
        {"one level keeps an empty parent that was there before", {"a/b"}, "a/b/", 1, {"a/b"}, {"a"}, false},
        {"no trailing separator: still only the recorded levels", {"a/b"}, "a/b", 1, {"a/b"}, {"a"}, false},
        // Kept with what it holds and named: no failure of the uninstall.
        {"a directory the user filled stays", {"a/b/user-file"}, "a/b/", 2, {}, {"a/b/user-file"}, false},
        {"already gone", {}, "a/b/", 2, {}, {}, false},
        {"levels 0", {"a/b"}, "a/b/", 0, {}, {"a/b"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Starts each case from an empty root, so that directories kept by one case cannot satisfy
        // or spoil the next.
        std::filesystem::remove_all(root());
        std::filesystem::create_directories(root());
        for (const std::string& path : c.existing) {
            // A path with "file" in it is made as a file together with its parents; any other
            // becomes a directory. New cases must name their entries accordingly.
            if (path.find("file") != std::string::npos) {
                std::filesystem::create_directories(std::filesystem::path(at(path)).parent_path());
                writeWholeFile(at(path), "mine");
            } else {
                std::filesystem::create_directories(at(path));
            }
        }
        FailedOperationsList failed;
        RecordingUI ui;
        EXPECT_EQ(removeDirectoryLevels(at(c.record).c_str(), c.levels, &ui, &failed), c.failed);
        for (const std::string& path : c.gone) EXPECT_FALSE(exists(at(path))) << path;
        for (const std::string& path : c.kept) EXPECT_TRUE(exists(at(path))) << path;
        EXPECT_EQ(failed.count() > 0, c.failed);
    }
}

TEST_F(UninstallTest, DirRecordsNeverTakeAPreExistingParent) {
    load("");
    // The installation created prefix/product and two directories in it;
    // prefix was there before, empty.
    std::filesystem::create_directories(at("prefix/product/bin"));
    std::filesystem::create_directories(at("prefix/product/etc"));
    writeWholeFile(at("prefix/product/bin/tool"), "x");
    // The product directory can go only once bin and etc are both gone, and bin only once tool is.
    // Undoing from the last record back gives that order: etc with one level, tool, then bin and
    // product with two. The levels end there, so prefix stays although it is empty by then.
    parseLog(dir_.file("none.bak"),
             {"DIR\t2\t" + at("prefix/product/bin/"), "FILE\tCREATE\t" + at("prefix/product/bin/tool"),
              "DIR\t1\t" + at("prefix/product/etc/")});
    EXPECT_EQ(uninstall(installer_, &ui_, false), 0) << console_.captured;
    EXPECT_FALSE(exists(at("prefix/product")));
    EXPECT_TRUE(exists(at("prefix")));
}

TEST_F(UninstallTest, WildcardsOutsideAFolderAreRefused) {
    // Of the four entries the first is carried out, the second and third are refused for their
    // folder, and the fourth is skipped by its false condition without counting as a failure.
    load(R"(<UninstallWildcards>
              <W Dest="[ROOT]/cache" DeleteDirs="1">*.tmp</W>
              <W Dest="[UNSET_VARIABLE_THAT_EXPANDS_TO_NOTHING]">*</W>
              <W Dest="/">*.tmp</W>
              <W Dest="[ROOT]/cache" Condition="1 == 0">*.keep</W>
            </UninstallWildcards>)");
    installer_.variables.setValue("UNSET_VARIABLE_THAT_EXPANDS_TO_NOTHING", "");
    std::filesystem::create_directories(at("cache/sub"));
    writeWholeFile(at("cache/a.tmp"), "");
    writeWholeFile(at("cache/sub/b.tmp"), "");
    writeWholeFile(at("cache/c.keep"), "");
    parseLog(dir_.file("none.bak"), {});
    // An empty Dest must not turn "*" on the working directory.
    const std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(root());
    // The result is stored and checked only after the working directory is put back, so a failing
    // expectation cannot leave later tests in a temporary folder.
    const int32_t result = uninstall(installer_, &ui_, false);
    std::filesystem::current_path(previous);

    EXPECT_EQ(result, -1);
    EXPECT_FALSE(exists(at("cache/a.tmp")));
    EXPECT_FALSE(exists(at("cache/sub")));
    // Does not match *.tmp, and the entry that would match it has the false condition.
    EXPECT_TRUE(exists(at("cache/c.keep")));
    EXPECT_TRUE(ui_.hasLine("Delete: " + at("cache") + "/*.tmp"));
    EXPECT_TRUE(ui_.hasLine("FAILED to delete *: the folder \"\" is empty or the root"));
    EXPECT_TRUE(ui_.hasLine("FAILED to delete *.tmp: the folder \"/\" is empty or the root"));
    EXPECT_EQ(installer_.getFailedOperations()->count(), 2);
}

// The PreUninstall action leaves a trace, the directory "pre". The test removes it after the first
// run, so finding it again after uninstall() would mean the action ran twice. With no records
// there are no steps, and the only progress value is the final 100.
TEST_F(UninstallTest, OnlyVariablesAndPreUninstallOnce) {
    load("<PreUninstall><CreateDir>[ROOT]/pre</CreateDir></PreUninstall>");
    std::filesystem::create_directories(root());
    parseLog(dir_.file("none.bak"), {});
    EXPECT_EQ(runPreUninstallActions(installer_, &ui_), 0);
    EXPECT_TRUE(exists(at("pre")));
    std::filesystem::remove(at("pre"));
    EXPECT_EQ(uninstall(installer_, &ui_, false), 0);
    EXPECT_FALSE(exists(at("pre")));
    EXPECT_EQ(ui_.progress, std::vector<int32_t>{100});
    EXPECT_EQ(ui_.status.back(), "The uninstall was successful.");
}

TEST_F(UninstallTest, ProgressOnTheUpperHalfAndFirewallKinds) {
    load("");
    std::filesystem::create_directories(root());
    for (const char* name : {"1", "2", "3"}) writeWholeFile(at(name), "");
    parseLog(dir_.file("none.bak"), {"FILE\tCREATE\t" + at("1"), "FILE\tCREATE\t" + at("2"), "FILE\tCREATE\t" + at("3"),
                                     "FIREWALL\tAPP\t" + at("app")});
    // The third argument puts the progress on the upper half. Halves are cut off: 25 percent gives
    // 50 + 12.5, reported as 62, and 75 percent gives 87. The firewall record counts as the fourth
    // step, and not being able to undo it leaves the result at 0.
    EXPECT_EQ(uninstall(installer_, &ui_, true), 0);
    // Four steps: 25, 50, 75, 100 percent mapped onto 50..100, then the end.
    EXPECT_EQ(ui_.progress, (std::vector<int32_t>{62, 75, 87, 100, 100}));
    EXPECT_TRUE(ui_.hasLine("Firewall: Service is NOT switched on and no exceptions can be removed!"));

    // The record is passed without its leading FIREWALL field. The return value tells whether the
    // kind is known, not whether the removal worked: RULE gives false, while PORT gives true even
    // though its removal is logged as failed.
    EXPECT_FALSE(undoFirewallRecord(installer_, "RULE\tsomething", &ui_));
    EXPECT_TRUE(undoFirewallRecord(installer_, "PORT\t8080\tTCP\tDemo", &ui_));
    EXPECT_TRUE(ui_.hasLine("FAILED to remove port from firewall: 8080\tTCP\tDemo"));
}

}  // namespace
