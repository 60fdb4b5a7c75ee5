// The backup taken before a previous version is uninstalled and the revert
// that brings it back: content, modes, owners, directories, links and
// archives set aside, compared as a snapshot of a temporary root.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "installer/core/installer_ui.h"
#include "foundation/console.h"
#include "installer/actions/backup_archive.h"
#include "installer/core/installer_errors.h"
#include "installer/actions/installs_registry.h"
#include "installer/actions/linux_installer.h"
#include "installer/actions/revert.h"
#include "installer/actions/revert_internal.h"
#include "tests/support/capture_console.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_ui.h"

namespace {

namespace fs = std::filesystem;

// Checks that an installed version can be saved, removed and brought back unchanged, using real
// files under temporary directories. The fixtures lay out a previous version together with the
// tab-separated action log that describes it, and the backup and uninstall work from that log. A
// backup yields two files, whose names a RevertEntry carries to revertUninstallation through
// installer_.revertEntries. Success is judged by comparing a snapshot taken before the backup with
// one taken after the revert. Logs, saved descriptions and the registry live in a second
// directory, so they stay out of the snapshots.
class RecordingUI : public TestUI {
public:
    int32_t setProgress(int32_t percent) override {
        progress.push_back(percent);
        return 0;
    }
    int32_t addLogLine(const char* text, bool) override {
        // Null and empty texts are dropped, so lines.back() is the last message with visible text.
        if (text != nullptr && text[0] != '\0') lines.emplace_back(text);
        return 0;
    }
    std::vector<int32_t> progress;
    std::vector<std::string> lines;
};

// Type, mode, owner and content (a link's target) of every entry under a root.
std::map<std::string, std::string> snapshot(const std::string& root) {
    // Keyed by path, so two snapshots compare equal whatever order the directory iterator returns.
    // The root itself is not an entry, and times are not recorded.
    std::map<std::string, std::string> entries;
    for (const auto& item : fs::recursive_directory_iterator(root)) {
        struct stat info {};
        const std::string path = item.path().string();
        // lstat describes a link itself rather than its target, which lets a dangling link be
        // recorded too.
        if (::lstat(path.c_str(), &info) != 0) continue;
        std::string text = std::to_string(info.st_mode) + " " + std::to_string(info.st_uid) + ":" +
                           std::to_string(info.st_gid) + " ";
        // Directories and other types add nothing here, so only their mode and owner are compared.
        if (S_ISLNK(info.st_mode))
            text += "-> " + fs::read_symlink(path).string();
        else if (S_ISREG(info.st_mode))
            text += readWholeFile(path);
        entries[path] = text;
    }
    return entries;
}

// The assertions return from this helper only; the calling test goes on after a failed one.
// Missing parent directories are created with default modes.
void makeFile(const std::string& path, const std::string& content, mode_t mode, uid_t owner = 0, gid_t group = 0) {
    fs::create_directories(fs::path(path).parent_path());
    writeWholeFile(path, content);
    // The owner is set before the mode because chown may clear set-id bits. The explicit chmod
    // also makes the mode independent of the umask.
    ASSERT_EQ(::chown(path.c_str(), owner, group), 0);
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
}

// Looks for the whole text, not a part of it, so expected messages must be spelled out with their
// paths.
bool failedListHas(Installer& installer, const std::string& text) {
    FailedOperationsList* list = installer.getFailedOperations();
    for (int32_t i = 0; i < list->count(); ++i)
        if (text == list->get(i)) return true;
    return false;
}

class RevertTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip in SetUp also keeps the test body from running, so no chown is tried without the
        // rights for it.
        if (::geteuid() != 0) GTEST_SKIP() << "owners can only be restored as root";
        ErrorChain err;
        ASSERT_TRUE(installer_.variables.init("HostInstallation", &installer_, &console_, err));
        installer_.setLogConsole(&console_, 0);
    }

    // A previous version under the root: files of several modes and owners,
    // a directory of its own mode, a link and a backup archive among its
    // files; and the action log that lists them.
    void installPrevious() {
        makeFile(app_ + "/bin/tool", "#!/bin/sh\necho v1\n", 0750, 1234, 5678);
        ASSERT_EQ(::chown((app_ + "/bin").c_str(), 1234, 5678), 0);
        // The directory gets an owner and mode that plain creation would not give it, so a revert
        // that merely recreated it would fail the snapshot comparison.
        ASSERT_EQ(::chmod((app_ + "/bin").c_str(), 0700), 0);
        makeFile(app_ + "/etc/demo.conf", "setting = v1\n", 0600);
        fs::create_directories(app_ + "/share");
        // A real archive, created and closed without adding anything, so that the backup meets a
        // file in its own format among the files it has to save.
        BackupArchive nested;
        ASSERT_EQ(nested.create((app_ + "/share/old.bak").c_str()), 0);
        nested.close();
        ASSERT_EQ(::chmod((app_ + "/share/old.bak").c_str(), 0640), 0);
        fs::create_directories(root_.file("links"));
        ASSERT_EQ(::symlink((app_ + "/bin/tool").c_str(), link_.c_str()), 0);
        // lchown changes the link; chown would follow it and change bin/tool instead.
        ASSERT_EQ(::lchown(link_.c_str(), 1234, 5678), 0);
        // The log starts with the saved description, the backup path and the variable count,
        // followed by one record per line. The record for app/missing names a file that was not
        // created, to show that a missing file does not stop the backup.
        writeWholeFile(log_, app_ + "/uninstall.xml\r\n" + root_.file("app.bak") + "\r\nNUMVARS\t0\r\n" +
                                 "DIR\t2\t" + app_ + "/bin/\r\n" + "DIR\t1\t" + app_ + "/etc/\r\n" +
                                 "DIR\t1\t" + app_ + "/share/\r\n" + "FILE\tCREATE\t" + app_ + "/bin/tool\r\n" +
                                 "FILE\tOVER\t" + app_ + "/etc/demo.conf\r\n" + "FILE\tCREATE\t" + app_ +
                                 "/share/old.bak\r\n" + "FILE\tCREATE\t" + app_ + "/missing\r\n" +
                                 "SHORTCUT\tSYMLINK\t" + link_ + "\n\r\n");
    }

    // Takes the backup into two fresh temporary files and returns an entry naming them. The caller
    // must append it to revertEntries itself before a revert can use it. The checks are EXPECT
    // because ASSERT cannot be used in a function that returns a value.
    RevertEntry backup() {
        char files[kInstallerPathSize];
        char dirs[kInstallerPathSize];
        EXPECT_EQ(installer_.createTempFile(files, sizeof files), 0);
        EXPECT_EQ(installer_.createTempFile(dirs, sizeof dirs), 0);
        EXPECT_TRUE(backupInstalledFiles(installer_, &ui_, files, dirs, log_.c_str()));
        return RevertEntry{RefString("Demo App"), RefString(files), RefString(dirs)};
    }

    // Declaration order matters: the paths below are built from the two directories, and
    // installer_ uses records_ in its initializer. Destruction runs in reverse, so installer_ goes
    // before the console, the UI and the directories.
    TempDir root_;
    TempDir records_;
    std::string app_ = root_.file("app");
    std::string link_ = root_.file("links/tool");
    std::string log_ = records_.file("demo.log");
    CaptureConsole console_;
    RecordingUI ui_;
    LinuxInstaller installer_{0, 0, 1, records_.file("zyndo_installs").c_str()};
};

TEST_F(RevertTest, RevertBringsBackContentModesOwnersDirectoriesLinksAndArchives) {
    installPrevious();
    // Taken before the backup, so any change the backup itself made to the installed files would
    // show up too.
    const auto before = snapshot(root_.path());
    ASSERT_EQ(before.size(), 9u);  // app, bin, tool, etc, demo.conf, share, old.bak, links, the link
    const RevertEntry entry = backup();
    EXPECT_TRUE(failedListHas(installer_, "FAILED to back up " + app_ + "/missing: File does not exist"));
    ASSERT_EQ(installer_.backupCopies.count(), 1);  // the nested archive, set aside whole
    EXPECT_EQ(installer_.backupCopies[0].path, app_ + "/share/old.bak");

    // What an uninstall of the previous version and a failed new run leave:
    // the directories gone, a file of the new version where an old one was,
    // a link to elsewhere, a file where a directory was.
    fs::remove_all(app_);
    // The link lies under links, outside app_, so remove_all above did not reach it.
    fs::remove(link_);
    makeFile(app_ + "/etc/demo.conf", "setting = v2\n", 0644);
    ASSERT_EQ(::symlink("/nowhere", link_.c_str()), 0);

    // Without a nonzero previousInstallationKind the revert returns 0 and leaves the list alone,
    // so both settings are needed here.
    installer_.revertEntries.append(entry);
    installer_.previousInstallationKind = 1;
    EXPECT_EQ(revertUninstallation(installer_, &ui_), 0) << console_.captured;
    // Equality covers leftovers as well: the v2 file and the link to /nowhere must be replaced,
    // and no extra entry may remain.
    EXPECT_EQ(snapshot(root_.path()), before);
    EXPECT_TRUE(isBackupArchive((app_ + "/share/old.bak").c_str()));
    installer_.releaseInstallationData();
}

TEST_F(RevertTest, BackupProgressFillsTheFirstHalf) {
    installPrevious();
    backup();
    ASSERT_FALSE(ui_.progress.empty());
    // The backup may report 50 at most, because the uninstall that follows it in an integrated run
    // continues from there up to 100.
    for (int32_t percent : ui_.progress) EXPECT_LE(percent, 50);
    EXPECT_EQ(ui_.progress.back(), 50);
    EXPECT_NE(std::find(ui_.lines.begin(), ui_.lines.end(), "Back up " + app_ + "/bin/tool"), ui_.lines.end());
    installer_.releaseInstallationData();
}

TEST_F(RevertTest, AFileThatCannotBeSavedStopsTheBackup) {
    installPrevious();
    // A name too long for the archive's records.
    std::string deep = app_;
    // Eight components of 201 characters with their slash add 1608 characters. Each name stays
    // within the usual limit of 255, so the file system accepts the path although the archive does
    // not.
    for (int i = 0; i < 8; ++i) deep += "/" + std::string(200, 'd');
    makeFile(deep + "/file", "x", 0644);
    // A second record for demo.conf follows the failing one, giving the backup something it would
    // still process if it did not stop.
    writeWholeFile(log_, readWholeFile(log_) + "FILE\tCREATE\t" + deep + "/file\r\nFILE\tCREATE\t" + app_ +
                             "/etc/demo.conf\r\n");
    char files[kInstallerPathSize];
    char dirs[kInstallerPathSize];
    ASSERT_EQ(installer_.createTempFile(files, sizeof files), 0);
    ASSERT_EQ(installer_.createTempFile(dirs, sizeof dirs), 0);
    EXPECT_FALSE(backupInstalledFiles(installer_, &ui_, files, dirs, log_.c_str()));
    EXPECT_TRUE(failedListHas(installer_, "Error in backup: stopping proccess"));
    // As the last line shown, the error proves that the demo.conf record after it was not reached.
    EXPECT_EQ(ui_.lines.back(), "Error in backup: stopping proccess");
    ::unlink(files);
    ::unlink(dirs);
    installer_.releaseInstallationData();
}

TEST_F(RevertTest, EntriesThatCannotBeRestored) {
    // Nothing was uninstalled before: nothing to do, whatever the list holds.
    installer_.revertEntries.append(RevertEntry{RefString("A"), RefString("/nonexistent/a"), RefString("/nonexistent/b")});
    // previousInstallationKind still has its initial value, so the entry with nonexistent files is
    // not even opened.
    EXPECT_EQ(revertUninstallation(installer_, &ui_), 0);
    EXPECT_EQ(console_.captured.find("Unpacking backup"), std::string::npos);

    EXPECT_FALSE(restoreRevertEntry(installer_, &ui_, RevertEntry{RefString(""), RefString("x"), RefString("y")}));
    // A true result does not mean that anything was restored: the unreadable file is only reported
    // on the console. The caller's own result tells more, as the same entry makes
    // revertUninstallation return 1 below.
    EXPECT_TRUE(restoreRevertEntry(installer_, &ui_, installer_.revertEntries[0]));
    EXPECT_NE(console_.captured.find("ERROR: Could not open backup dirs file (/nonexistent/b)!"), std::string::npos);

    installer_.previousInstallationKind = 1;
    EXPECT_EQ(revertUninstallation(installer_, &ui_), 1);
    installer_.revertEntries.resize(0);
}

TEST_F(RevertTest, DamagedDirsBackupFileIsRefused) {
    const std::string dirs = records_.file("dirs");
    // Each record is a line of fields followed by a line with the path. In the first, the 4 agrees
    // with the length of /tmp; the second claims 9999999 for a path of two characters, far more
    // than the file holds.
    writeWholeFile(dirs, "D 755 0 0 4 0\n/tmp\nF 644 0 0 9999999 0\n/x\n");
    std::vector<revert_detail::SavedEntry> entries;
    EXPECT_FALSE(revert_detail::readSavedEntries(dirs.c_str(), entries));
    // Entries read before the damage stay in the vector, so a caller has to check the result
    // before using them.
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].path, "/tmp");
}

// ---- The integrated uninstall --------------------------------------------

// A main installer for "Demo App" and previous installations of it and of a
// legacy application, each with files under a temporary root, its action
// log, saved description and registry line.
class IntegratedUninstallTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "owners can only be restored as root";
        ErrorChain err;
        ASSERT_TRUE(installer_.variables.init("HostInstallation", &installer_, &console_, err));
        installer_.setLogConsole(&console_, 0);
        // The control variable tags give the names of variables, not values: SHOULD turns the
        // uninstall on and UNINSTALL_ERROR receives its outcome. REMOVE_OLD decides whether Old
        // App is removed.
        const std::string xml =
            "<ZyndoGroupInstallation><ProductDesc><Fullname>Demo App</Fullname>"
            "<LegacyApplication Condition=\"[REMOVE_OLD] == 1\">Old App</LegacyApplication></ProductDesc>"
            "<InstallerControlVariables><ShouldUninstall>SHOULD</ShouldUninstall>"
            "<UninstallError>UNINSTALL_ERROR</UninstallError></InstallerControlVariables></ZyndoGroupInstallation>";
        ASSERT_TRUE(installer_.description.ParseBuffer(xml, -1, 0, err));
        // Has to follow the parsing, since the variable names come from the description.
        ASSERT_EQ(installer_.readControlVariables(), 0);
        installer_.variables.setValue("UNINSTALL_ERROR", "0");
        // SHOULD is deliberately left unset here, so each test that wants an uninstall sets it to
        // 1.
        installer_.variables.setValue("REMOVE_OLD", "0");
    }

    // Files of `name` under root/<dir>, with DIR and FILE records; extra
    // record lines appended as given.
    void installPrevious(const std::string& name, const std::string& dir, const std::string& extraRecords = "") {
        // For dir "demo" the files go to demo under the root, and demo.log, demo.xml and the path
        // demo.bak belong to the records directory.
        const std::string home = root_.file(dir);
        makeFile(home + "/bin/tool", "tool of " + name + "\n", 0755);
        makeFile(home + "/etc/conf", "conf of " + name + "\n", 0640, 1234, 5678);
        const std::string log = records_.file(dir + ".log");
        const std::string saved = records_.file(dir + ".xml");
        writeWholeFile(saved, "<ZyndoGroupInstallation><ProductDesc><Fullname>" + name +
                                  "</Fullname></ProductDesc><DefValues/></ZyndoGroupInstallation>");
        // NUMVARS must agree with the number of VAR lines that follow, here one. Extra records
        // come last, so they are met after the tool and the conf file.
        writeWholeFile(log, saved + "\r\n" + records_.file(dir + ".bak") + "\r\nNUMVARS\t1\r\nVAR\tHOME_DIR\t" + home +
                                "\r\nDIR\t2\t" + home + "/bin/\r\nDIR\t1\t" + home + "/etc/\r\nFILE\tCREATE\t" + home +
                                "/bin/tool\r\nFILE\tCREATE\t" + home + "/etc/conf\r\n" + extraRecords);
        ASSERT_EQ(::chmod(log.c_str(), 0600), 0);
        // This registry line is the only link the tests provide between an application's name and
        // its action log.
        const std::string command = home + "/uninstall -uninstallApp=\"" + name + "\" -log=\"" + log + "\"";
        ASSERT_TRUE(writeInstalledApplication(registry_.c_str(), name.c_str(), home.c_str(), command.c_str()));
    }

    TempDir root_;
    TempDir records_;
    // Declared before installer_, whose initializer uses it.
    std::string registry_ = records_.file("zyndo_installs");
    CaptureConsole console_;
    RecordingUI ui_;
    LinuxInstaller installer_{0, 0, 1, registry_.c_str()};
};

std::string valueOf(Installer& installer, const char* name) {
    RefString value;
    installer.variables.getValueString(name, value);
    return value.str();
}

TEST_F(IntegratedUninstallTest, NothingToDoWithoutShouldUninstall) {
    installPrevious("Demo App", "demo");
    EXPECT_EQ(runIntegratedUninstallOperation(installer_, &ui_), 0);
    // The operation counts as done even when there was nothing to uninstall.
    EXPECT_EQ(installer_.integratedUninstallDone, 1);
    installer_.variables.setValue("SHOULD", "0");
    EXPECT_EQ(runIntegratedUninstallOperation(installer_, &ui_), 0);
    EXPECT_TRUE(fs::exists(root_.file("demo/bin/tool")));
    EXPECT_EQ(valueOf(installer_, "UNINSTALL_ERROR"), "0");
}

TEST_F(IntegratedUninstallTest, UninstallWithBackupThenRevertRestoresTheVersionAndItsLog) {
    installPrevious("Demo App", "demo");
    const auto before = snapshot(root_.path());
    const std::string log = records_.file("demo.log");
    // The log lies outside the snapshot's root, so its text is kept separately for the comparison
    // at the end.
    const std::string logText = readWholeFile(log);
    installer_.variables.setValue("SHOULD", "1");

    EXPECT_EQ(runIntegratedUninstallOperation(installer_, &ui_), 0) << console_.captured;
    EXPECT_FALSE(fs::exists(root_.file("demo/bin/tool")));
    // The log has DIR records for bin and etc only, yet the home directory above them must go as
    // well.
    EXPECT_FALSE(fs::exists(root_.file("demo")));
    ASSERT_EQ(installer_.revertEntries.count(), 1);
    EXPECT_EQ(installer_.revertEntries[0].applicationName, "Demo App");
    EXPECT_TRUE(findInstalledApplication(registry_.c_str(), "Demo App", nullptr, nullptr));  // stays registered
    // The backup used the first half of the bar, the uninstall the second.
    ASSERT_FALSE(ui_.progress.empty());
    EXPECT_EQ(ui_.progress.back(), 100);
    EXPECT_NE(std::find(ui_.progress.begin(), ui_.progress.end(), 50), ui_.progress.end());

    // The new run writes its own log at the same path; the revert puts the
    // previous one back, mode included.
    writeWholeFile(log, "the failed run's log\r\n");
    // The text and the mode both differ from the original's, so a revert that restored just one of
    // them would be noticed.
    ASSERT_EQ(::chmod(log.c_str(), 0644), 0);
    installer_.previousInstallationKind = 1;
    EXPECT_EQ(revertUninstallation(installer_, &ui_), 0) << console_.captured;
    EXPECT_EQ(snapshot(root_.path()), before);
    EXPECT_EQ(readWholeFile(log), logText);
    struct stat info {};
    ASSERT_EQ(::stat(log.c_str(), &info), 0);
    // The mask removes the file type bits from st_mode and leaves the permissions.
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    installer_.releaseInstallationData();
}

TEST_F(IntegratedUninstallTest, RevertWithoutAnActionLogStillRestoresThePreviousVersion) {
    installPrevious("Demo App", "demo");
    const auto before = snapshot(root_.path());
    installer_.variables.setValue("SHOULD", "1");
    ASSERT_EQ(runIntegratedUninstallOperation(installer_, &ui_), 0) << console_.captured;
    ASSERT_FALSE(fs::exists(root_.file("demo")));
    installer_.previousInstallationKind = 1;
    // The failed run left no action log to uninstall from: reported, and the
    // previous version comes back all the same.
    EXPECT_EQ(revertInstallation(installer_, &ui_), 1);
    EXPECT_NE(console_.captured.find("Reverting installation!"), std::string::npos);
    // The result 1 therefore does not mean that the old version is lost.
    EXPECT_EQ(snapshot(root_.path()), before);
    installer_.releaseInstallationData();
}

TEST_F(IntegratedUninstallTest, WithoutTheBackupOptionNothingIsSaved) {
    installPrevious("Demo App", "demo");
    // Clears this one bit and keeps the others. The cast is needed because ~ works on an int.
    // Tests that expect a backup do not set the flag, so it is on unless cleared.
    installer_.initFlags &= static_cast<uint8_t>(~kInitBackupPrevious);
    installer_.variables.setValue("SHOULD", "1");
    EXPECT_EQ(runIntegratedUninstallOperation(installer_, &ui_), 0) << console_.captured;
    EXPECT_NE(console_.captured.find("Skipping creation of uninstall backup file for \"Demo App\""), std::string::npos);
    EXPECT_FALSE(fs::exists(root_.file("demo/bin/tool")));
    EXPECT_EQ(installer_.revertEntries.count(), 0);
    EXPECT_EQ(installer_.backupCopies.count(), 0);
    // rfind with position 0 can match only at the start of the line, so this checks that no line
    // begins with the prefix.
    for (const std::string& line : ui_.lines) EXPECT_NE(line.rfind("Back up ", 0), 0u) << line;
    // The uninstall's progress uses the whole bar.
    ASSERT_FALSE(ui_.progress.empty());
    // After a backup the uninstall would start from 50; a first value below that shows it was
    // given the whole range.
    EXPECT_LT(ui_.progress.front(), 50);
    EXPECT_EQ(ui_.progress.back(), 100);
}

TEST_F(IntegratedUninstallTest, AFailedBackupLeavesThePreviousVersionInstalled) {
    std::string deep = root_.file("deep");
    for (int i = 0; i < 8; ++i) deep += "/" + std::string(200, 'd');
    makeFile(deep + "/file", "x", 0644);
    // The path that cannot be saved is the last record, so the backup fails after it has already
    // dealt with the ordinary files.
    installPrevious("Demo App", "demo", "FILE\tCREATE\t" + deep + "/file\r\n");
    const auto before = snapshot(root_.path());
    installer_.variables.setValue("SHOULD", "1");

    EXPECT_NE(runIntegratedUninstallOperation(installer_, &ui_), 0);
    // The uninstall must not begin until the backup is complete: nothing under the root may
    // change.
    EXPECT_EQ(snapshot(root_.path()), before);
    EXPECT_EQ(valueOf(installer_, "UNINSTALL_ERROR"), "1");
    EXPECT_EQ(installer_.revertEntries.count(), 0);
    EXPECT_NE(console_.captured.find("ERROR: Failed to create uninstall backup of files"), std::string::npos);
    EXPECT_NE(console_.captured.find("ERROR: Integrated uninstall failed: "), std::string::npos);
}

TEST_F(IntegratedUninstallTest, LegacyApplicationsFollowTheirCondition) {
    installPrevious("Old App", "old");
    installer_.variables.setValue("SHOULD", "1");
    // Demo App has no registry line in this test, and its absence is not an error.
    EXPECT_EQ(runIntegratedUninstallOperation(installer_, &ui_), 0);
    EXPECT_TRUE(fs::exists(root_.file("old/bin/tool")));
    EXPECT_TRUE(findInstalledApplication(registry_.c_str(), "Old App", nullptr, nullptr));

    installer_.variables.setValue("REMOVE_OLD", "1");
    // The operation has already marked itself done, so the second pass goes straight to the
    // function that handles previous versions.
    EXPECT_EQ(uninstallPreviousVersions(installer_, &ui_), 0) << console_.captured;
    EXPECT_FALSE(fs::exists(root_.file("old")));
    // Unlike Demo App, which keeps its registry line when uninstalled, a legacy application loses
    // its own.
    EXPECT_FALSE(findInstalledApplication(registry_.c_str(), "Old App", nullptr, nullptr));
    EXPECT_EQ(installer_.revertEntries.count(), 0);  // legacy applications are not backed up
}

}  // namespace
