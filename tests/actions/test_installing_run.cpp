// The installing run: file records, backups, replacing targets, unpack-only
// confinement and the placing of the records.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/console.h"
#include "installer/actions/backup_archive.h"
#include "installer/core/installer_errors.h"
#include "installer/actions/installing_run.h"
#include "installer/actions/installing_run_internal.h"
#include "installer/actions/linux_installer.h"
#include "tests/support/capture_console.h"
#include "tests/support/child_exec.h"
#include "tests/support/mount_namespace.h"
#include "tests/support/temp_dir.h"
#include "tests/tools/bulk_payload.h"
#include "tests/tools/payload_writer.h"

namespace {

struct PayloadFile {
    std::string alias;
    std::string content;
    std::string attributes;  // extra FN attributes, e.g. BackupExisting="1"
    std::string dest = "[ROOT]/d";
    std::string set = "Main";
    bool inPayload = true;
};

std::string fileMode(const std::string& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return "missing";
    char text[16];
    std::snprintf(text, sizeof text, "%o", info.st_mode & 07777);
    return text;
}

// The lines of a text file ended by CR LF.
std::vector<std::string> logLines(const std::string& path) {
    std::vector<std::string> lines;
    std::string text = readWholeFile(path);
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find("\r\n", at);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(at, end - at));
        at = end + 2;
    }
    return lines;
}

// The records after the variable block, sorted (the loader decides the
// order of the files within a set).
std::vector<std::string> records(const std::string& path) {
    std::vector<std::string> out;
    for (const std::string& line : logLines(path)) {
        if (line.rfind("DIR\t", 0) == 0 || line.rfind("FILE\t", 0) == 0) out.push_back(line);
    }
    std::sort(out.begin(), out.end());
    return out;
}

class InstallingRun : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = dir_.file("root");
        std::filesystem::create_directories(root_ + "/d");
        std::filesystem::create_directories(dir_.file("tmp"));
        std::filesystem::create_directories(dir_.file("log"));
        std::filesystem::create_directories(dir_.file("home"));
        // The installer's temporary files go to one directory per process
        // (under TMPDIR as it is at the first use), removed at exit.
        ::setenv("HOME", dir_.file("home").c_str(), 1);
    }

    std::string description(const std::vector<PayloadFile>& files, const std::string& extra = "") const {
        std::string sets;
        std::vector<std::string> names;
        for (const PayloadFile& file : files) {
            if (std::find(names.begin(), names.end(), file.set) == names.end()) names.push_back(file.set);
        }
        for (const std::string& name : names) {
            sets += "<FileSet Name=\"" + name + "\"" + (name == "Skipped" ? " ZipSkip=\"1\" InstallSkip=\"1\"" : "") +
                    (name == "Zip" ? " ZipPathVar=\"[ZIPVAR]\" ZipPathValue=\"" + zipValue_ + "\"" : "") + ">";
            for (const PayloadFile& file : files) {
                if (file.set != name) continue;
                sets += "<FN Alias=\"" + file.alias + "\" Dest=\"" + file.dest + "\" " + file.attributes + ">files/" +
                        file.alias + ".txt</FN>";
            }
            sets += "</FileSet>";
        }
        return "<ZyndoGroupInstallation><ProductDesc><Fullname>Run</Fullname></ProductDesc>"
               "<Installation><GlobalSettings><UpdateCleanupLog>0</UpdateCleanupLog></GlobalSettings><Uninstall>"
               "<InstallLogFile>" +
               logPath_ + "</InstallLogFile><InstallBackupFile>" + dir_.file("log/backup.bak") +
               "</InstallBackupFile></Uninstall></Installation>"
               "<DefValues><Value Name=\"ROOT\" DataType=\"value\">" +
               root_ + "</Value><Value Name=\"WHO\" DataType=\"value\">world</Value>"
                       "<Value Name=\"ZIPVAR\" DataType=\"value\">x</Value></DefValues>"
                       "<InstallerControlVariables><InstallError>INSTALL_ERROR</InstallError>"
                       "</InstallerControlVariables>" +
               extra + sets + "<Dialogs><A/></Dialogs></ZyndoGroupInstallation>";
    }

    // Builds the payload image (or tree) and loads it into `installer`.
    void load(LinuxInstaller& installer, CaptureConsole& console, const std::vector<PayloadFile>& files,
              BlobLayout layout = BlobLayout::Plain, bool tree = false) {
        ErrorChain err;
        ASSERT_TRUE(installer.variables.init("HostInstallation", &installer, &console, err));
        installer.setLogConsole(&console, 3);
        const std::string xml = description(files);
        if (tree) {
            const std::string payload = dir_.file("tree");
            std::filesystem::create_directories(payload + "/files");
            writeWholeFile(payload + "/zyndo_install.xml", xml);
            for (const PayloadFile& file : files) {
                if (file.inPayload) writeWholeFile(payload + "/files/" + file.alias + ".txt", file.content);
            }
            installer.initFileManager(err, payload.c_str(), 0, 0, kInitDirectoryTree, nullptr);
        } else {
            ImageSpec plan;
            plan.early = BlobSpec{};
            plan.early->records.push_back(fileRecord("install.xml", xml));
            plan.main = BlobSpec{};
            plan.main->layout = layout;
            std::vector<size_t> order = recordOrder_;
            for (size_t k = order.size(); k < files.size(); ++k) order.push_back(k);
            for (size_t k : order) {
                const PayloadFile& file = files[k];
                if (!file.inPayload) continue;
                RecordSpec record = fileRecord(file.alias, file.content);
                record.name = file.alias + ".txt";
                plan.main->records.push_back(record);
            }
            const std::string image = dir_.file("payload.ibin");
            writePayloadFile(image, buildPayloadImage(plan));
            installer.initFileManager(err, image.c_str(), 0, 0, kInitAppendedPayload, nullptr);
        }
        ASSERT_FALSE(err) << chain(err);
        installer.initFileManagerFull(err, nullptr);
        ASSERT_FALSE(err) << chain(err);
        ASSERT_EQ(installer.extractInstallationData(nullptr), 0) << console.captured;
    }

    static std::string chain(const ErrorChain& err) {
        RefString text;
        errorToString(text, err);
        return text.c_str() != nullptr ? text.c_str() : "";
    }

    std::string target(const std::string& alias) const { return root_ + "/d/" + alias + ".txt"; }

    TempDir dir_;
    std::string root_;
    std::string logPath_ = dir_.file("log/action.log");
    std::string zipValue_ = "zipped";
    // The order of the records in the payload image (indexes into the files;
    // those not named follow in their own order).
    std::vector<size_t> recordOrder_;
};

// Every kind of target, with a payload stored plain and solid.
TEST_F(InstallingRun, FileRecordsBackupsAndReplacedTargets) {
    std::string mid, large;
    for (int k = 0; mid.size() < (200u << 10); ++k) mid += "mid line " + std::to_string(k * 31) + "\n";
    for (int k = 0; large.size() < (5u << 20); ++k) large += "large line " + std::to_string(k * 7919) + "\n";
    for (BlobLayout layout : {BlobLayout::Plain, BlobLayout::Solid}) {
        SCOPED_TRACE(layout == BlobLayout::Plain ? "plain" : "solid");
        std::filesystem::remove_all(root_);
        std::filesystem::create_directories(root_ + "/d");
        std::filesystem::remove(logPath_);
        const std::vector<PayloadFile> files = {
            {"over_backup", "new content A", "BackupExisting=\"1\""},
            {"new_backup", "new content B", "BackupExisting=\"1\""},
            {"over_plain", "new content C", ""},
            {"new_plain", "new content D", ""},
            {"same", "identical", "BackupExisting=\"1\""},
            {"expand", "hello [WHO]", "BackupExisting=\"1\" ExpandVarsInFile=\"1\""},
            {"link", "through no link", ""},
            {"nolog", "unlogged", "Log=\"None\"", "[ROOT]/fresh/deeper"},
            // Too large to be held while it waits for its backup (read again
            // for the write), and too large to be held at all (streamed).
            {"mid_backup", mid, "BackupExisting=\"1\""},
            {"large_backup", large, "BackupExisting=\"1\""},
            {"large_new", large + "!", ""},
        };
        writeWholeFile(target("mid_backup"), "old mid");
        writeWholeFile(target("large_backup"), "old large");
        writeWholeFile(target("over_backup"), "old A");
        ::chmod(target("over_backup").c_str(), 0600);
        writeWholeFile(target("over_plain"), "old C");
        writeWholeFile(target("same"), "identical");
        writeWholeFile(target("expand"), "old expanded");
        const std::string outside = dir_.file("outside.txt");
        writeWholeFile(outside, "not to be touched");
        std::filesystem::create_symlink(outside, target("link"));
        struct stat sameBefore {};
        ASSERT_EQ(::stat(target("same").c_str(), &sameBefore), 0);

        CaptureConsole console;
        LinuxInstaller installer{0, 0, 0, dir_.file("registry").c_str()};
        load(installer, console, files, layout);
        ASSERT_EQ(performInstallation(installer, nullptr), 0) << console.captured;

        const std::string d = root_ + "/d/";
        std::vector<std::string> expected{"FILE\tOVER\t" + d + "over_backup.txt", "FILE\tCREATE\t" + d + "new_backup.txt",
                                            // Replaced without a saved copy: the uninstall removes it.
                                            "FILE\tCREATE\t" + d + "over_plain.txt", "FILE\tCREATE\t" + d + "new_plain.txt",
                                            "FILE\tOVER\t" + d + "same.txt", "FILE\tOVER\t" + d + "expand.txt",
                                            "FILE\tCREATE\t" + d + "link.txt", "DIR\t2\t" + root_ + "/fresh/deeper/",
                                            "FILE\tOVER\t" + d + "mid_backup.txt", "FILE\tOVER\t" + d + "large_backup.txt",
                                            "FILE\tCREATE\t" + d + "large_new.txt"};
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(records(logPath_), expected);
        EXPECT_EQ(readWholeFile(target("over_backup")), "new content A");
        EXPECT_TRUE(readWholeFile(target("mid_backup")) == mid);
        EXPECT_TRUE(readWholeFile(target("large_backup")) == large);
        EXPECT_TRUE(readWholeFile(target("large_new")) == large + "!");
        EXPECT_EQ(fileMode(target("over_backup")), "600");  // the replaced file's mode
        EXPECT_EQ(readWholeFile(target("expand")), "hello world");
        EXPECT_EQ(readWholeFile(target("link")), "through no link");
        EXPECT_FALSE(std::filesystem::is_symlink(target("link")));
        EXPECT_EQ(readWholeFile(outside), "not to be touched");
        EXPECT_EQ(readWholeFile(root_ + "/fresh/deeper/nolog.txt"), "unlogged");
        struct stat sameAfter {};
        ASSERT_EQ(::stat(target("same").c_str(), &sameAfter), 0);
        EXPECT_EQ(sameAfter.st_ino, sameBefore.st_ino);  // identical: not rewritten
        EXPECT_EQ(sameAfter.st_mtim.tv_nsec, sameBefore.st_mtim.tv_nsec);
        EXPECT_NE(console.captured.find("= Skipping file \"" + target("same")), std::string::npos);
        EXPECT_EQ(fileMode(logPath_), "600");
        EXPECT_EQ(fileMode(dir_.file("log/backup.bak")), "600");
        // Line 1 and 2: the saved description and the archive.
        const std::vector<std::string> lines = logLines(logPath_);
        ASSERT_GE(lines.size(), 3u);
        EXPECT_EQ(lines[1], dir_.file("log/backup.bak"));
        EXPECT_EQ(lines[2].rfind("NUMVARS\t", 0), 0u);

        // The archive holds exactly the two replaced BackupExisting files, with
        // the check sums of what was written: the restore brings them back.
        BackupArchive archive;
        ASSERT_EQ(archive.open(dir_.file("log/backup.bak").c_str()), 0);
        EXPECT_EQ(archive.restoreAll(nullptr, nullptr), 0);
        archive.close();
        EXPECT_EQ(readWholeFile(target("over_backup")), "old A");
        EXPECT_EQ(readWholeFile(target("expand")), "old expanded");
        EXPECT_EQ(readWholeFile(target("mid_backup")), "old mid");
        EXPECT_EQ(readWholeFile(target("large_backup")), "old large");
        EXPECT_EQ(readWholeFile(target("over_plain")), "new content C");  // no BackupExisting: not saved
        EXPECT_EQ(readWholeFile(target("new_backup")), "new content B");  // nothing was there
    }
}

// Worker threads change nothing: the same records, files and debug log as
// on one thread.
TEST_F(InstallingRun, ParallelRunEqualsOneThread) {
    // More files than are planned ahead at once.
    constexpr int kFiles = 300;
    std::vector<PayloadFile> files;
    for (int k = 0; k < kFiles; ++k) {
        files.push_back({"f" + std::to_string(k), std::string(static_cast<size_t>(k) * 97 + 1, static_cast<char>('a' + k % 26)),
                         k % 3 == 0 ? "BackupExisting=\"1\"" : "", "[ROOT]/d/sub" + std::to_string(k % 7)});
    }
    for (BlobLayout layout : {BlobLayout::Solid, BlobLayout::Plain}) {
        SCOPED_TRACE(layout == BlobLayout::Plain ? "plain" : "solid");
        std::string outputs[2];
        for (int pass = 0; pass < 2; ++pass) {
            std::filesystem::remove_all(root_);
            for (int k = 0; k < kFiles; k += 5) {
                std::filesystem::create_directories(root_ + "/d/sub" + std::to_string(k % 7));
                writeWholeFile(root_ + "/d/sub" + std::to_string(k % 7) + "/f" + std::to_string(k) + ".txt", "older");
            }
            CaptureConsole console;
            LinuxInstaller installer{0, 0, 0, dir_.file("registry").c_str()};
            load(installer, console, files, layout);
            console.captured.clear();
            InstallRun run(installer, nullptr);
            const std::string logTemp = dir_.file("tmp/run.log");
            ErrorChain err;
            ASSERT_TRUE(run.actionLog.Open(logTemp.c_str(), 0, err));
            ASSERT_EQ(run.archive.create(dir_.file("tmp/run.bak").c_str()), 0);
            run.archiveCreated = true;
            runFileLoop(run, pass == 0 ? 1 : 6);
            ASSERT_TRUE(run.actionLog.Close(err));
            run.archive.close();
            EXPECT_EQ(run.errorFlag, 0);
            outputs[pass] = readWholeFile(logTemp) + "|" + readWholeFile(dir_.file("tmp/run.bak")) + "|" + console.captured;
            for (int k = 0; k < kFiles; ++k) {
                EXPECT_EQ(readWholeFile(root_ + "/d/sub" + std::to_string(k % 7) + "/f" + std::to_string(k) + ".txt"),
                          files[static_cast<size_t>(k)].content);
            }
        }
        EXPECT_EQ(outputs[0], outputs[1]);
    }
}

// The records of new directories: written with the first of them for the
// files that follow, up to one with a condition, each naming the levels no
// earlier record names; every directory is made and each level is named
// once.
TEST_F(InstallingRun, DirectoryRecordsOfTheFilesAheadGoTogether) {
    const std::vector<PayloadFile> files = {
        {"a", "A", "", "[ROOT]/n1/x"},
        {"b", "B", "", "[ROOT]/n1/y"},
        {"c", "C", "", "[ROOT]/n2"},
        {"a2", "A2", "", "[ROOT]/n1/x"},
        {"cond", "D", "Condition=\"1\"", "[ROOT]/n3"},
        {"after", "E", "", "[ROOT]/n5/z"},
        {"unmade", "F", "Condition=\"0\"", "[ROOT]/n6"},
    };
    CaptureConsole console;
    LinuxInstaller installer{0, 0, 0, dir_.file("registry").c_str()};
    load(installer, console, files);
    ASSERT_EQ(performInstallation(installer, nullptr), 0) << console.captured;

    const std::string r = root_ + "/";
    std::vector<std::string> dirs;
    // Runs of directory records with no file record between them: one for
    // the files on each side of a file with a condition, whichever way the
    // loader orders them, rather than one per directory.
    int runs = 0;
    bool inRun = false;
    for (const std::string& line : logLines(logPath_)) {
        const bool dir = line.rfind("DIR\t", 0) == 0;
        if (dir) dirs.push_back(line);
        if (dir && !inRun) ++runs;
        if (dir || line.rfind("FILE\t", 0) == 0) inRun = dir;
    }
    std::sort(dirs.begin(), dirs.end());
    std::vector<std::string> expected{"DIR\t2\t" + r + "n1/x/", "DIR\t1\t" + r + "n1/y/", "DIR\t1\t" + r + "n2/",
                                      "DIR\t1\t" + r + "n3/", "DIR\t2\t" + r + "n5/z/"};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(dirs, expected);
    EXPECT_EQ(runs, 2) << readWholeFile(logPath_);
    for (const char* made : {"n1/x/a.txt", "n1/y/b.txt", "n2/c.txt", "n1/x/a2.txt", "n3/cond.txt", "n5/z/after.txt"}) {
        EXPECT_TRUE(std::filesystem::exists(r + made)) << made;
    }
    EXPECT_FALSE(std::filesystem::exists(r + "n6"));
}

// Run as root, a folder reached through a link another user planted gets no
// record, ahead of its file or for it: the file is refused, the others are
// installed and recorded.
TEST_F(InstallingRun, NoRecordAheadForAFolderBehindAPlantedLink) {
    if (::geteuid() != 0) GTEST_SKIP() << "the link checks are root's";
    const std::string elsewhere = dir_.file("elsewhere");
    std::filesystem::create_directories(elsewhere);
    std::filesystem::create_symlink(elsewhere, root_ + "/trap");
    ASSERT_EQ(::lchown((root_ + "/trap").c_str(), 65534, 65534), 0);
    const std::vector<PayloadFile> files = {
        {"a", "A", "", "[ROOT]/new1"},
        {"b", "B", "", "[ROOT]/trap/sub"},
        {"c", "C", "", "[ROOT]/new2"},
    };
    CaptureConsole console;
    LinuxInstaller installer{0, 0, 0, dir_.file("registry").c_str()};
    load(installer, console, files);
    EXPECT_NE(performInstallation(installer, nullptr), 0);
    const std::string log = readWholeFile(logPath_);
    EXPECT_EQ(log.find("/trap/"), std::string::npos) << log;
    EXPECT_NE(log.find("DIR\t1\t" + root_ + "/new1/"), std::string::npos) << log;
    EXPECT_NE(log.find("DIR\t1\t" + root_ + "/new2/"), std::string::npos) << log;
    EXPECT_FALSE(std::filesystem::exists(elsewhere + "/sub"));
}

// The files handed out together are read from the payload together when
// their records follow each other; whatever the order of the records, every
// file gets its own content.
TEST_F(InstallingRun, ContentArrivesWhateverTheOrderOfTheRecords) {
    constexpr size_t kFiles = 200;
    std::vector<PayloadFile> files;
    for (size_t k = 0; k < kFiles; ++k) {
        // Mostly small; every 50th one larger than a batch reads at once, and
        // two that inflate to more than a file held whole.
        const size_t size = k == 60 || k == 61 ? (size_t{3} << 19) : k % 50 == 7 ? (size_t{300} << 10) : k * 13 + 1;
        std::string content(size, '\0');
        for (size_t at = 0; at < size; ++at) content[at] = static_cast<char>('a' + (at * 7 + k * 31 + at / 97) % 26);
        files.push_back({"f" + std::to_string(k), content, "", "[ROOT]/d/sub" + std::to_string(k % 3)});
    }
    std::vector<size_t> reversed(kFiles), scattered(kFiles);
    for (size_t k = 0; k < kFiles; ++k) reversed[k] = kFiles - 1 - k;
    // The first two next to each other, the rest every seventh.
    for (size_t k = 0; k < kFiles; ++k) scattered[k] = k < 2 ? k : 2 + (k - 2) * 7 % (kFiles - 2);
    const struct {
        const char* label;
        std::vector<size_t> order;
    } cases[] = {{"in file order", {}}, {"reversed", reversed}, {"scattered", scattered}};
    for (const auto& each : cases) {
        SCOPED_TRACE(each.label);
        recordOrder_ = each.order;
        std::filesystem::remove_all(root_);
        CaptureConsole console;
        LinuxInstaller installer{0, 0, 0, dir_.file("registry").c_str()};
        load(installer, console, files);
        InstallRun run(installer, nullptr);
        ErrorChain err;
        ASSERT_TRUE(run.actionLog.Open(dir_.file("tmp/run.log").c_str(), 0, err));
        runFileLoop(run, 4);
        ASSERT_TRUE(run.actionLog.Close(err));
        EXPECT_EQ(run.errorFlag, 0) << console.captured;
        for (size_t k = 0; k < kFiles; ++k) {
            ASSERT_EQ(readWholeFile(root_ + "/d/sub" + std::to_string(k % 3) + "/f" + std::to_string(k) + ".txt"),
                      files[k].content)
                << k;
        }
    }
}

// A target that an earlier file of the run wrote keeps the answer that file
// got, however many files lie between the two and however its destination
// is spelled: made by this run, it stays CREATE and is not saved as a
// previous content, even by a BackupExisting file.
TEST_F(InstallingRun, ATargetWrittenTwiceKeepsItsFirstRecord) {
    std::vector<PayloadFile> files = {
        {"dup", "first writer", "", "[ROOT]/d", "A"},
        {"kept", "stood there", "BackupExisting=\"1\"", "[ROOT]/d", "A"},
    };
    // More targets between them than are planned ahead, and than the table
    // of planned targets starts with.
    for (int k = 0; k < 1500; ++k) files.push_back({"f" + std::to_string(k), "x", "", "[ROOT]/d/sub" + std::to_string(k % 7)});
    files.push_back({"dup", "", "BackupExisting=\"1\"", "[ROOT]//d/", "Z", false});
    files.push_back({"kept", "", "BackupExisting=\"1\"", "[ROOT]/d/", "Z", false});
    writeWholeFile(target("kept"), "older");
    CaptureConsole console;
    LinuxInstaller installer{0, 0, 0, dir_.file("registry").c_str()};
    load(installer, console, files);
    ASSERT_EQ(performInstallation(installer, nullptr), 0) << console.captured;
    std::vector<std::string> mine;
    for (const std::string& line : records(logPath_)) {
        if (line.find(target("dup")) != std::string::npos || line.find(target("kept")) != std::string::npos)
            mine.push_back(line);
    }
    EXPECT_EQ(mine, (std::vector<std::string>{"FILE\tCREATE\t" + target("dup"), "FILE\tCREATE\t" + target("dup"),
                                              "FILE\tOVER\t" + target("kept"), "FILE\tOVER\t" + target("kept")}));
    EXPECT_EQ(readWholeFile(target("dup")), "first writer");
    EXPECT_EQ(readWholeFile(root_ + "/d/sub1/f1499.txt"), "x");
    // The archive saved what stood there before the run, and nothing of what
    // the run made itself.
    BackupArchive archive;
    ASSERT_EQ(archive.open(dir_.file("log/backup.bak").c_str()), 0);
    EXPECT_EQ(archive.restoreAll(nullptr, nullptr), 0);
    archive.close();
    EXPECT_EQ(readWholeFile(target("kept")), "older");
    EXPECT_EQ(readWholeFile(target("dup")), "first writer");
}

// A backup that cannot be written (a full disk under the records) leaves the
// target as it was, fails the run and undoes it: no record with less in it
// is placed, and nothing of the run stays.
TEST_F(InstallingRun, FailedBackupLeavesTargetUntouchedAndUndoesTheRun) {
    const auto body = [&]() -> std::string {
        std::filesystem::create_directories(dir_.file("log"));
        if (!mountTmpfs(dir_.file("log"), "size=32k")) return "cannot mount tmpfs";
        const std::string big(200000, 'o');
        writeWholeFile(target("big"), big);
        CaptureConsole console;
        LinuxInstaller installer{0, 0, 0, dir_.file("registry").c_str()};
        load(installer, console, {{"big", "replacement", "BackupExisting=\"1\""}, {"other", "fine", ""}});
        if (performInstallation(installer, nullptr) != -1) return "run did not fail";
        if (readWholeFile(target("big")) != big) return "target was overwritten";
        if (std::filesystem::exists(target("other"))) return "the run was not undone: " + console.captured;
        for (const std::string& record : {logPath_, logPath_ + ".run", dir_.file("log/backup.bak"),
                                          dir_.file("log/backup.bak.run")}) {
            if (std::filesystem::exists(record)) return record + " is left: " + console.captured;
        }
        const FailedOperationsList* failures = installer.getFailedOperations();
        bool found = false;
        for (int32_t k = 0; k < failures->count(); ++k) {
            if (std::string(failures->get(k)).rfind("FAILED to back up " + target("big"), 0) == 0) found = true;
        }
        if (!found) return "no failure line: " + console.captured;
        return "";
    };
    EXPECT_PRIVATE_MOUNTS_OK(body);
}

TEST_F(InstallingRun, MissingPayloadFiles) {
    struct Case {
        const char* label;
        const char* attributes;
        int32_t result;
    } cases[] = {{"ok if missing", "OkIfMissing=\"1\"", 0}, {"required", "", -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        PayloadFile missing{"missing", "", c.attributes};
        missing.inPayload = false;
        CaptureConsole console;
        LinuxInstaller installer{0, 0, 0, dir_.file("registry").c_str()};
        load(installer, console, {missing, {"present", "here", ""}});
        EXPECT_EQ(performInstallation(installer, nullptr), c.result);
        EXPECT_EQ(readWholeFile(target("present")), "here");
        EXPECT_FALSE(std::filesystem::exists(target("missing")));
        EXPECT_EQ(console.captured.find("ERROR: File missing from the compressed cabinet! (alias: missing") !=
                      std::string::npos,
                  c.result != 0);
        char value[8] = {};
        installer.variables.getValue("INSTALL_ERROR", value, sizeof value);
        EXPECT_EQ(std::string(value), c.result != 0 ? "1" : "0");
    }
}

// A destination that stays relative (an undefined variable) is refused
// rather than written below the working directory.
TEST_F(InstallingRun, RelativeDestinationIsRefused) {
    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::create_directories(dir_.file("cwd"));
    std::filesystem::current_path(dir_.file("cwd"));
    PayloadFile stray{"stray", "lost", ""};
    stray.dest = "[NOT_DEFINED]/d";
    CaptureConsole console;
    LinuxInstaller installer{0, 0, 0, dir_.file("registry").c_str()};
    load(installer, console, {stray, {"present", "here", ""}});
    EXPECT_NE(performInstallation(installer, nullptr), 0);
    std::filesystem::current_path(before);
    EXPECT_EQ(readWholeFile(target("present")), "here");
    EXPECT_TRUE(std::filesystem::is_empty(dir_.file("cwd")));
    EXPECT_NE(console.captured.find("ERROR: Invalid destination path for a file: [NOT_DEFINED]/d/stray.txt"),
              std::string::npos)
        << console.captured;
}

// Unpack-only: the filter, ZipSkip, and destinations that would leave the
// unpack directory.
TEST_F(InstallingRun, UnpackOnlyStaysInsideItsDirectory) {
    zipValue_ = "../../escaped";
    const std::string unpack = dir_.file("unpack");
    std::filesystem::create_directories(unpack);
    std::vector<PayloadFile> files = {
        {"a", "A", "", "[ROOT]/a", "SetA"},
        {"b", "B", "", "[ROOT]/b", "SetB"},
        {"c", "C", "", "[ROOT]/c", "SetC"},
        {"skipped", "S", "", "[ROOT]/s", "Skipped"},
        {"absolute", "X", "", dir_.file("abs"), "SetA"},
        {"climb", "Y", "", "[ROOT]/../../climbed", "SetA"},
        {"zip", "Z", "", "[ZIPVAR]", "Zip"},
        {"cond", "K", "Condition=\"1 == 2\"", "[ROOT]/k", "SetB"},
    };
    CaptureConsole console;
    LinuxInstaller installer{0, 0, 0, dir_.file("registry").c_str()};
    load(installer, console, files);
    installer.setUnpackInstall(unpack.c_str(), RefString("SetA,,SetB,Zip"));
    EXPECT_EQ(performInstallation(installer, nullptr), -1);  // the refused files
    EXPECT_EQ(readWholeFile(unpack + "/a/a.txt"), "A");
    EXPECT_EQ(readWholeFile(unpack + "/b/b.txt"), "B");
    EXPECT_EQ(readWholeFile(unpack + "/k/cond.txt"), "K");  // conditions are not evaluated
    EXPECT_FALSE(std::filesystem::exists(unpack + "/c"));   // not in the filter
    EXPECT_FALSE(std::filesystem::exists(unpack + "/s"));   // ZipSkip
    EXPECT_FALSE(std::filesystem::exists(dir_.file("abs")));
    EXPECT_FALSE(std::filesystem::exists(dir_.file("climbed")));
    EXPECT_FALSE(std::filesystem::exists(dir_.file("escaped")));
    EXPECT_FALSE(std::filesystem::exists(root_ + "/a"));
    EXPECT_FALSE(std::filesystem::exists(logPath_));  // the action log is discarded
    EXPECT_NE(console.captured.find("ZipPathValue of ZIPVAR leaves the unpack directory"), std::string::npos);
}

// Unpack-only makes each new file with its creation alone, without looking
// first; whatever stands at a target already is still compared and replaced
// as before: the same content is left as it is, other content and a link are
// replaced (the link is not followed). Small files and large ones (inflated
// and written in pieces) alike.
TEST_F(InstallingRun, UnpackOnlyOverWhatStandsThere) {
    const std::string unpack = dir_.file("unpack");
    const std::string outside = dir_.file("outside.txt");
    writeWholeFile(outside, "not to be touched");
    auto large = [](char seed) {
        std::string text;
        for (int k = 0; text.size() < (size_t{3} << 20); ++k) text += std::string(1, seed) + std::to_string(k * 7919LL) + " ";
        return text;
    };
    std::vector<PayloadFile> files;
    for (const char* name : {"new", "same", "other", "link"}) files.push_back({name, std::string("content of ") + name});
    for (const char* name : {"bignew", "bigsame", "bigother", "biglink"}) files.push_back({name, large(name[3])});
    std::filesystem::create_directories(unpack + "/d");
    struct stat sameBefore {}, bigSameBefore {};
    writeWholeFile(unpack + "/d/same.txt", "content of same");
    writeWholeFile(unpack + "/d/other.txt", "older");
    writeWholeFile(unpack + "/d/bigsame.txt", large('s'));
    writeWholeFile(unpack + "/d/bigother.txt", large('x'));
    ASSERT_EQ(::symlink(outside.c_str(), (unpack + "/d/link.txt").c_str()), 0);
    ASSERT_EQ(::symlink(outside.c_str(), (unpack + "/d/biglink.txt").c_str()), 0);
    ASSERT_EQ(::stat((unpack + "/d/same.txt").c_str(), &sameBefore), 0);
    ASSERT_EQ(::stat((unpack + "/d/bigsame.txt").c_str(), &bigSameBefore), 0);

    CaptureConsole console;
    LinuxInstaller installer{0, 0, 0, dir_.file("registry").c_str()};
    load(installer, console, files);
    installer.setUnpackInstall(unpack.c_str(), RefString());
    ASSERT_EQ(performInstallation(installer, nullptr), 0) << console.captured;
    for (const PayloadFile& file : files) {
        const std::string path = unpack + "/d/" + file.alias + ".txt";
        struct stat info {};
        ASSERT_EQ(::lstat(path.c_str(), &info), 0) << file.alias;
        EXPECT_TRUE(S_ISREG(info.st_mode)) << file.alias;
        EXPECT_EQ(readWholeFile(path), file.content) << file.alias;
    }
    EXPECT_EQ(readWholeFile(outside), "not to be touched");
    // Left as they were, not written again.
    struct stat sameAfter {}, bigSameAfter {};
    ASSERT_EQ(::stat((unpack + "/d/same.txt").c_str(), &sameAfter), 0);
    ASSERT_EQ(::stat((unpack + "/d/bigsame.txt").c_str(), &bigSameAfter), 0);
    EXPECT_EQ(sameAfter.st_ino, sameBefore.st_ino);
    EXPECT_EQ(sameAfter.st_mtim.tv_nsec, sameBefore.st_mtim.tv_nsec);
    EXPECT_EQ(bigSameAfter.st_ino, bigSameBefore.st_ino);
    EXPECT_EQ(bigSameAfter.st_mtim.tv_nsec, bigSameBefore.st_mtim.tv_nsec);
    EXPECT_NE(console.captured.find("Skipping file \"" + unpack + "/d/same.txt\""), std::string::npos);
    EXPECT_NE(console.captured.find("Skipping file \"" + unpack + "/d/bigsame.txt\""), std::string::npos);
}

// A directory-tree payload: copied with its metadata; a differing target of a
// BackupExisting file is saved first, an identical one is not.
TEST_F(InstallingRun, TreePayloadBacksUpDifferingTargets) {
    writeWholeFile(target("differs"), "theirs");
    writeWholeFile(target("same"), "equal");
    CaptureConsole console;
    LinuxInstaller installer{0, 0, 0, dir_.file("registry").c_str()};
    load(installer, console,
         {{"differs", "ours", "BackupExisting=\"1\""}, {"same", "equal", "BackupExisting=\"1\""}, {"tool", "#!/bin/sh\n", "Executable=\"1\""}},
         BlobLayout::Plain, true);
    ::chmod(dir_.file("tree/files/tool.txt").c_str(), 0700);
    ASSERT_EQ(performInstallation(installer, nullptr), 0) << console.captured;
    EXPECT_EQ(readWholeFile(target("differs")), "ours");
    EXPECT_EQ(fileMode(root_ + "/d/tool"), "755");  // Executable strips the extension
    BackupArchive archive;
    ASSERT_EQ(archive.open(dir_.file("log/backup.bak").c_str()), 0);
    CaptureConsole restoreLog;
    EXPECT_EQ(archive.restoreAll(&restoreLog, nullptr), 0);
    archive.close();
    EXPECT_EQ(readWholeFile(target("differs")), "theirs");
    EXPECT_EQ(restoreLog.captured.find("same.txt"), std::string::npos);
}

// An action log that cannot reach its place fails the run, which undoes
// itself from its journal: nothing of it stays, and the cause is named.
TEST_F(InstallingRun, UnplaceableActionLogFailsAndUndoesTheRun) {
    std::filesystem::create_directories(logPath_ + "/in-the-way");
    CaptureConsole console;
    LinuxInstaller installer{0, 0, 0, dir_.file("registry").c_str()};
    load(installer, console, {{"a", "A", ""}});
    EXPECT_EQ(performInstallation(installer, nullptr), -1);
    EXPECT_FALSE(std::filesystem::exists(target("a"))) << console.captured;
    EXPECT_FALSE(std::filesystem::exists(logPath_ + ".run"));
    EXPECT_FALSE(std::filesystem::exists(dir_.file("log/backup.bak.run")));
    EXPECT_FALSE(std::filesystem::exists(dir_.file("log/backup.bak")));
    EXPECT_NE(console.captured.find("ERROR: Could not move the action log " + logPath_ + ".run to " + logPath_),
              std::string::npos)
        << console.captured;
    const FailedOperationsList* failures = installer.getFailedOperations();
    ASSERT_GE(failures->count(), 1);
    EXPECT_EQ(std::string(failures->get(0)).rfind("FAILED to write the action log " + logPath_ + ": ", 0), 0u);
}

// A run that stopped before its end leaves its journal; the next run undoes
// it first (the file it created goes, the file it overwrote comes back) and
// then installs.
TEST_F(InstallingRun, TheNextRunUndoesAnInterruptedOne) {
    writeWholeFile(target("kept"), "mine");
    CaptureConsole console;
    {
        LinuxInstaller installer{0, 0, 0, dir_.file("registry").c_str()};
        load(installer, console, {{"kept", "theirs", "BackupExisting=\"1\""}, {"new", "N", ""}});
        ASSERT_EQ(performInstallation(installer, nullptr), 0) << console.captured;
    }
    // As if the run had stopped before placing its records.
    std::filesystem::rename(logPath_, logPath_ + ".run");
    std::filesystem::rename(dir_.file("log/backup.bak"), dir_.file("log/backup.bak.run"));
    writeWholeFile(target("new"), "N");
    LinuxInstaller again{0, 0, 0, dir_.file("registry").c_str()};
    load(again, console, {{"other", "O", ""}});
    ASSERT_EQ(performInstallation(again, nullptr), 0) << console.captured;
    EXPECT_NE(console.captured.find("Found an interrupted installation of"), std::string::npos) << console.captured;
    EXPECT_EQ(readWholeFile(target("kept")), "mine");
    EXPECT_FALSE(std::filesystem::exists(target("new")));
    EXPECT_EQ(readWholeFile(target("other")), "O");
    EXPECT_FALSE(std::filesystem::exists(logPath_ + ".run"));
    EXPECT_FALSE(std::filesystem::exists(dir_.file("log/backup.bak.run")));
    EXPECT_EQ(records(logPath_), (std::vector<std::string>{"FILE\tCREATE\t" + target("other")}));
}

// Only the process running that very file is asked to end.
TEST_F(InstallingRun, RemoveBusyFileSignalsOnlyItsOwnProcess) {
    const std::string copy = dir_.file("sleep");
    std::filesystem::copy_file("/bin/sleep", copy);
    ::chmod(copy.c_str(), 0755);
    auto start = [](const std::string& program) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::execl(program.c_str(), "sleep", "30", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        return pid;
    };
    const pid_t ours = start(copy);
    const pid_t other = start("/bin/sleep");
    ASSERT_TRUE(waitForExec(ours, copy));
    ASSERT_TRUE(waitForExec(other, "/bin/sleep"));
    CaptureConsole console;
    LinuxInstaller installer{0, 0, 0, dir_.file("registry").c_str()};
    installer.setLogConsole(&console, 0);
    EXPECT_TRUE(removeBusyFile(installer, nullptr, copy.c_str(), 2000));
    EXPECT_FALSE(std::filesystem::exists(copy));
    int status = 0;
    EXPECT_EQ(::waitpid(ours, &status, 0), ours);
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(::waitpid(other, &status, WNOHANG), 0);  // still running
    ::kill(other, SIGKILL);
    ::waitpid(other, &status, 0);
}

// The bulk installation of the benchmark, small: unpack-only from a plain and
// a solid image (files written straight from the inflated blob) gives the
// tree's files.
TEST_F(InstallingRun, BulkUnpackMatchesTheTree) {
    for (bool solid : {false, true}) {
        SCOPED_TRACE(solid ? "solid" : "plain");
        const std::string corpus = dir_.file(solid ? "bulk-solid" : "bulk-plain");
        std::filesystem::create_directories(corpus);
        BulkPayloadShape plan;
        plan.totalBytes = 200 << 10;
        plan.fileCount = 24;
        plan.solid = solid;
        plan.tarball = false;
        const BulkPayload payload = writeBulkPayload(corpus, plan);
        CaptureConsole console;
        LinuxInstaller installer{0, 0, 0, dir_.file("registry").c_str()};
        ErrorChain err;
        ASSERT_TRUE(installer.variables.init("HostInstallation", &installer, &console, err));
        installer.setLogConsole(&console, 0);
        installer.initFileManager(err, payload.image.c_str(), 0, 0, kInitAppendedPayload, nullptr);
        ASSERT_FALSE(err) << chain(err);
        installer.initFileManagerFull(err, nullptr);
        ASSERT_FALSE(err) << chain(err);
        ASSERT_EQ(installer.extractInstallationData(nullptr), 0) << console.captured;
        const std::string unpack = corpus + "/unpacked";
        installer.setUnpackInstall(unpack.c_str(), RefString());
        ASSERT_EQ(performInstallation(installer, nullptr), 0) << console.captured;
        for (const std::string& relative : payload.relativePaths) {
            ASSERT_EQ(readWholeFile(unpack + "/" + relative), readWholeFile(payload.tree + "/files/" + relative))
                << relative;
        }
    }
}

TEST(InstallingRunHelpers, AppendToBuffer) {
    struct Case {
        const char* start;
        const char* text;
        int32_t size;
        int32_t answer;
        const char* result;
    } cases[] = {
        {"ab", "cd", 8, 3, "abcd"}, {"ab", "cdefgh", 6, 4, "abcde"}, {"abcde", "x", 6, 0, "abcde"}, {"", "", 4, 1, ""},
    };
    for (const Case& c : cases) {
        char buffer[16] = {};
        std::strcpy(buffer, c.start);
        EXPECT_EQ(appendToBuffer(buffer, c.text, c.size), c.answer) << c.start << "+" << c.text;
        EXPECT_STREQ(buffer, c.result);
    }
}

}  // namespace
