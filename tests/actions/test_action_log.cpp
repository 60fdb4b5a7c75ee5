/*
 * Exercises the action log from both ends: the writers that turn actions into tab-separated lines,
 * and the readers that look up one variable, parse the whole log or load its variables into a
 * store. A log is two path lines, a NUMVARS count with its VAR lines, then the other records. The
 * tests write that layout by hand or through an ActionLogConsole and read it back. The console
 * tests cover memory use and a file that stops taking data. The ActionLogInstallerTest tests use
 * an installer whose description names the log, so rewriteLogVariables is given no path.
 */
#include "installer/core/action_log.h"

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/resource.h>

#include <csignal>

#include <filesystem>
#include <string>
#include <vector>

#include "installer/core/installer_errors.h"
#include "installer/actions/linux_installer.h"
#include "installer/core/parsed_action_log.h"
#include "tests/support/allocation_counter.h"
#include "tests/support/mount_namespace.h"
#include "tests/support/temp_dir.h"

namespace {

TEST(ParseLogAttributeTest, Table) {
    struct Case {
        const char* text;
        uint8_t expected;
    };
    // The result is a bit mask: Uninstall gives 1, Cleanup gives 2, and both together give 3 in
    // either order and whatever the letter case. Null and empty text fall back to 1, while text
    // with only unknown words gives 0. "None" clears the whole result wherever it stands, so
    // "Cleanup;None" is 0 and not 2.
    const Case cases[] = {
        {nullptr, 1},
        {"", 1},
        {"Uninstall", 1},
        {"Cleanup", 2},
        {"Uninstall;Cleanup", 3},
        {"cleanup;UNINSTALL", 3},
        {"Cleanup;None", 0},
        {"None;Cleanup", 0},
        {"none", 0},
        {";;Cleanup;;", 2},
        {"Other;Cleanup", 2},
        {"Other", 0},
        {"Uninstallx", 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parseLogAttribute(c.text), c.expected) << (c.text ? c.text : "(null)");
    }
}

class ReadVariableFromLogTest : public ::testing::Test {
protected:
    // The file name is fixed, so a second call in the same test replaces the first log, and a path
    // returned earlier then names the new content.
    std::string write(const std::string& content) {
        std::string path = dir_.file("action.log");
        writeWholeFile(path, content);
        return path;
    }
    TempDir dir_;
};

TEST_F(ReadVariableFromLogTest, Table) {
    // The count of 6 covers lines and not distinct variables: INSTALLDIR, EMPTY, MULTI, the
    // garbage line, TABBED and the second INSTALLDIR use it up. BEYOND is the seventh line and
    // therefore outside the block, although it is well formed.
    std::string path = write(
        "/saved/install.xml\r\n/saved/backup\r\n"
        "NUMVARS\t6\r\n"
        "VAR\tINSTALLDIR\t/Applications/Demo  \r\n"
        "VAR\tEMPTY\t\r\n"
        "VAR\tMULTI\tone\\ntwo\tESCAPED\r\n"
        "garbage line\r\n"
        "VAR\tTABBED\tleft\tright\r\n"
        "VAR\tINSTALLDIR\tsecond\r\n"
        "VAR\tBEYOND\toutside the count\r\n"
        "NUMVARS\t1\r\nVAR\tLATER\tx\r\n");
    struct Case {
        const char* name;
        int32_t found;
        const char* value;
    };
    const Case cases[] = {
        {"INSTALLDIR", 1, "/Applications/Demo"},  // trailing blanks stripped; first match wins
        {"installdir", 0, ""},                     // exact case
        {"EMPTY", 0, ""},                          // an empty value does not match
        {"MULTI", 1, "one\ntwo"},
        {"TABBED", 1, "left"},
        {"BEYOND", 0, ""},  // past the announced count
        {"LATER", 0, ""},   // only the first block
        {"MISSING", 0, ""},
    };
    for (const Case& c : cases) {
        char buffer[64] = "untouched";
        int32_t found = readVariableFromLog(path.c_str(), c.name, buffer, sizeof buffer);
        EXPECT_EQ(found, c.found) << c.name;
        // The buffer is compared only for a match; what it holds after a failed lookup is not part
        // of what this test requires.
        if (c.found) {
            EXPECT_STREQ(buffer, c.value) << c.name;
        }
    }
}

TEST_F(ReadVariableFromLogTest, CutsToTheBufferAndHandlesBadInput) {
    std::string path = write("a\r\nb\r\nNUMVARS\t1\r\nVAR\tN\t0123456789\r\n");
    // Five bytes leave room for four characters and the terminating NUL, so "0123456789" is cut to
    // "0123". The lookup still answers 1: a cut value counts as found.
    char small[5];
    EXPECT_EQ(readVariableFromLog(path.c_str(), "N", small, sizeof small), 1);
    EXPECT_STREQ(small, "0123");
    char buffer[8];
    EXPECT_EQ(readVariableFromLog(nullptr, "N", buffer, sizeof buffer), 0);
    EXPECT_EQ(readVariableFromLog(path.c_str(), nullptr, buffer, sizeof buffer), 0);
    EXPECT_EQ(readVariableFromLog(dir_.file("missing").c_str(), "N", buffer, sizeof buffer), 0);
    // This log has the two path lines and a record but no NUMVARS line. The lookup must end with 0
    // at the end of the file.
    std::string noBlock = write("a\r\nb\r\nFILE\tCREATE\t/x\r\n");
    EXPECT_EQ(readVariableFromLog(noBlock.c_str(), "N", buffer, sizeof buffer), 0);
}

TEST_F(ReadVariableFromLogTest, AnOverLongLineIsOneLineThatMatchesNothing) {
    // A cut reader would see the tail "VAR\tN\tinjected" as a line of its own.
    std::string longValue(3000, 'x');
    // The count is 2, for LONG and the real N. A reader that split the long line would also use up
    // the count on its pieces, and so could miss the real N as well as find the injected one.
    std::string path = write("a\r\nb\r\nNUMVARS\t2\r\nVAR\tLONG\t" + longValue + "VAR\tN\tinjected\r\nVAR\tN\treal\r\n");
    char buffer[32];
    ASSERT_EQ(readVariableFromLog(path.c_str(), "N", buffer, sizeof buffer), 1);
    EXPECT_STREQ(buffer, "real");
}

TEST(LogValueTest, EncodingRoundTripsAndLeavesPlainValuesAlone) {
    // Only a line break makes a value need encoding. Backslashes, quotes and tabs alone stay as
    // they are, so these values must come back byte for byte.
    const char* plain[] = {"", "/usr/local", "a\\b", "with \"quotes\" and $HOME", "tab\tinside"};
    for (const char* value : plain) EXPECT_EQ(encodeLogValue(value), value);
    // The third value holds a backslash followed by the letter n as well as a real line feed. The
    // decoder must keep the two apart, so the encoding has to mark literal backslashes too.
    const std::string broken[] = {"one\ntwo", "cr\r\nlf", "\\n literal\nand real", "tab\tand\nline", "\n"};
    for (const std::string& value : broken) {
        std::string encoded = encodeLogValue(value);
        EXPECT_EQ(encoded.find_first_of("\r\n"), std::string::npos) << encoded;
        std::string name;
        std::string decoded;
        // The parser gets the part of the line after the word VAR, so the text starts with the tab
        // before the name. The encoded value carries its own ESCAPED mark, which tells the parser
        // to decode it.
        ASSERT_TRUE(parseLogVariableLine("\tNAME\t" + encoded, name, decoded));
        EXPECT_EQ(name, "NAME");
        EXPECT_EQ(decoded, value);
    }
}


std::vector<std::string> lines(const DynArray<RefString>& list) {
    std::vector<std::string> out;
    for (const RefString& line : list) out.push_back(line.str());
    return out;
}

TEST(ActionLogWritersTest, EveryRecordKindRoundTrips) {
    TempDir dir;
    std::string path = dir.file("action.log");
    {
        // The inner block ends the console's life before the file is read back. Close comes first
        // and is asserted, because a late write error would make the later comparisons
        // meaningless.
        ActionLogConsole console;
        ErrorChain err;
        ASSERT_TRUE(console.Open(path.c_str(), 0, err));
        console.Print("%s", "/saved/install.xml");
        console.Print("%s", "/saved/backup");
        // The count is written ahead of the records and must equal the number of VAR lines that
        // follow, since the readers stop after that many. The refused "BAD\nNAME" record further
        // down does not count.
        writeVariableCount(console, 3);
        EXPECT_TRUE(writeVariableRecord(console, "INSTALLDIR", "/opt/app"));
        EXPECT_TRUE(writeVariableRecord(console, "EMPTY", nullptr));
        // The value contains what would be a complete FILE record after its line break. Escaping
        // keeps it on the VAR line; the parsed file records below must therefore hold two entries
        // and not three.
        EXPECT_TRUE(writeVariableRecord(console, "NOTE", "line one\r\nFILE\tCREATE\t/etc/passwd"));
        EXPECT_TRUE(writeDirRecord(console, 2, "/opt/app/sub/"));
        EXPECT_TRUE(writeFileRecord(console, false, "/opt/app/sub/new"));
        EXPECT_TRUE(writeFileRecord(console, true, "/opt/app/VAR/old"));
        EXPECT_TRUE(writeEnvRecord(console, "ADD PATH\t/opt/app/bin"));
        EXPECT_TRUE(writeIniRecord(console, ""));
        EXPECT_TRUE(writeModifyFileRecord(console, "ADDAFTER\t/etc/conf\t/opt/app/mod"));
        EXPECT_TRUE(writeShortcutRecord(console, true, "/usr/local/bin/app"));
        EXPECT_TRUE(writeFirewallAppRecord(console, "/opt/app/App.app"));
        // A null protocol is written as "TCP;UDP", as the raw text and the parsed record below
        // both show.
        EXPECT_TRUE(writeFirewallPortRecord(console, 8080, nullptr, "Web"));
        // Refused, nothing written.
        EXPECT_FALSE(writeFileRecord(console, false, "/a\nFILE\tCREATE\t/etc/shadow"));
        // Variable values can be escaped, but paths and names cannot, so a line break in one makes
        // the writer refuse the record. A tab is refused in a shortcut path too, where it would
        // start a new field, while the text of an ENV record may contain tabs as its own
        // separators.
        EXPECT_FALSE(writeDirRecord(console, 1, "/a\rb/"));
        EXPECT_FALSE(writeShortcutRecord(console, false, "/a\tb"));
        EXPECT_FALSE(writeEnvRecord(console, "ADD X\tv\nDIR\t1\t/"));
        EXPECT_FALSE(writeVariableRecord(console, "BAD\nNAME", "v"));
        EXPECT_FALSE(writeFileRecord(console, false, nullptr));
        ASSERT_TRUE(console.Close(err));
    }
    std::string raw = readWholeFile(path);
    // The shortcut record is followed by an extra line feed before the usual line end. The parser
    // drops it: the shortcut record compared below ends with the path.
    EXPECT_NE(raw.find("SHORTCUT\tSYMLINK\t/usr/local/bin/app\n\r\n"), std::string::npos);
    EXPECT_NE(raw.find("VAR\tEMPTY\t\r\n"), std::string::npos);
    EXPECT_NE(raw.find("VAR\tNOTE\tline one\\r\\nFILE\\tCREATE\\t/etc/passwd\tESCAPED\r\n"), std::string::npos);
    EXPECT_NE(raw.find("FIREWALL\tPORT\t8080\tTCP;UDP\tWeb\r\n"), std::string::npos);

    ParsedActionLog log;
    ErrorChain err;
    readActionLogFile(err, path.c_str(), log, nullptr);
    ASSERT_FALSE(err);
    EXPECT_EQ(log.savedDescriptionPath, "/saved/install.xml");
    EXPECT_EQ(log.backupArchivePath, "/saved/backup");
    EXPECT_EQ(log.varRecords.count(), 3);
    EXPECT_EQ(lines(log.dirRecords), std::vector<std::string>{"DIR\t2\t/opt/app/sub/"});
    // The second path contains the word VAR. It must stay a file record, and the count of three
    // variables above must not include it.
    EXPECT_EQ(lines(log.fileRecords),
              (std::vector<std::string>{"FILE\tCREATE\t/opt/app/sub/new", "FILE\tOVER\t/opt/app/VAR/old"}));
    EXPECT_EQ(lines(log.envRecords), std::vector<std::string>{"ENV\tADD PATH\t/opt/app/bin"});
    // The record was written with empty text. White space at the end of a line is stripped on
    // reading, so only the word INI is left.
    EXPECT_EQ(lines(log.iniRecords), std::vector<std::string>{"INI"});
    EXPECT_EQ(lines(log.modifyFileRecords), std::vector<std::string>{"MODIFYFILE\tADDAFTER\t/etc/conf\t/opt/app/mod"});
    EXPECT_EQ(lines(log.shortcutRecords), std::vector<std::string>{"SHORTCUT\tSYMLINK\t/usr/local/bin/app"});
    EXPECT_EQ(lines(log.firewallRecords),
              (std::vector<std::string>{"FIREWALL\tAPP\t/opt/app/App.app", "FIREWALL\tPORT\t8080\tTCP;UDP\tWeb"}));
    char value[128];
    ASSERT_EQ(readVariableFromLog(path.c_str(), "NOTE", value, sizeof value), 1);
    EXPECT_STREQ(value, "line one\r\nFILE\tCREATE\t/etc/passwd");
}

// The records of a run the size of a large installation: "FILE" records of
// numbered paths, `bytes` in all.
std::string writeManyRecords(ActionLogConsole& console, size_t bytes) {
    std::string expected;
    // The loop stops at the first record that brings the text to `bytes` or more, so the result
    // can be slightly longer than asked. Every fifth record is OVER and the rest are CREATE.
    // Numbering restarts at 0 on each call, so two batches in one log begin with the same records.
    for (int32_t n = 0; expected.size() < bytes; ++n) {
        const std::string path = "/opt/product/folder" + std::to_string(n % 97) + "/file" + std::to_string(n);
        EXPECT_TRUE(writeFileRecord(console, n % 5 == 0, path.c_str()));
        expected += std::string("FILE\t") + (n % 5 == 0 ? "OVER" : "CREATE") + "\t" + path + "\r\n";
    }
    return expected;
}

// The console writes its records through and keeps none of them beside the
// file: the heap it asks for does not grow with the log.
TEST(ActionLogConsoleTest, RecordsGoToTheFileAndAreReadBackFromIt) {
    TempDir dir;
    const std::string path = dir.file("action.log");
    ActionLogConsole console;
    ErrorChain err;
    ASSERT_TRUE(console.Open(path.c_str(), 0, err));
    // The starting figure is taken after Open, which leaves the console's set-up allocations out
    // of the measurement. The loop formats into a stack array so that the test adds no path
    // strings of its own to the count.
    const allocation_counter::Totals before = allocation_counter::now();
    for (int32_t n = 0; n < 200000; ++n) {
        char line[128];
        std::snprintf(line, sizeof line, "/opt/product/folder%d/file%d", n % 97, n);
        EXPECT_TRUE(writeFileRecord(console, false, line));
        if (n % 1000 == 999) {
            EXPECT_TRUE(console.sync());
        }
    }
    const allocation_counter::Totals used = allocation_counter::since(before);
    // A record here takes about 45 bytes, so 200000 of them make roughly 9 million bytes. The
    // allowance of 1 MiB in total is far below that, so a console that kept its records would
    // exceed it.
    EXPECT_LT(used.bytes, int64_t{1} << 20) << "the records were kept in memory";
    ASSERT_TRUE(console.Close(err));
    EXPECT_FALSE(console.hasWriteError());
    const std::string raw = readWholeFile(path);
    EXPECT_EQ(raw.size(), console.writtenBytes());
    EXPECT_GT(raw.size(), size_t{8} << 20);
    std::string recorded;
    // Reading back works after Close, so it cannot depend on the log still being open for writing.
    ASSERT_TRUE(console.readRecorded(recorded));
    EXPECT_TRUE(recorded == raw);
}

// A file that stops taking records (full: here a file size limit) takes no
// further one, so it never holds records after a gap; what it did not take
// is kept and read back after what it took, in order. A file that could not
// be opened keeps them all.
TEST(ActionLogConsoleTest, WhatTheFileDidNotTakeFollowsWhatItTook) {
    TempDir dir;
    const std::string path = dir.file("action.log");
    constexpr rlim_t kLimit = 300000;
    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // The default action of SIGXFSZ ends the process. With the signal ignored, a write past the
    // limit fails with an error instead, and that is the failure the console has to handle.
    void (*oldHandler)(int) = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limited = saved;
    // Only the soft limit is lowered. The hard limit keeps its value, which lets the process raise
    // the soft limit again without privileges.
    limited.rlim_cur = kLimit;
    std::string expected;
    std::string recorded;
    bool syncedAfterTheLimit = true;
    uint64_t written = 0;
    bool writeError = false;
    bool closed = true;
    {
        ActionLogConsole console;
        ErrorChain err;
        ASSERT_TRUE(console.Open(path.c_str(), 0, err));
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
        // About 1 MiB is written against a limit of 300000 bytes, so the file stops partway. The
        // helper's EXPECT_TRUE must hold even then: a writer's result says that the record was
        // acceptable, and not that it reached the file. The loss shows in sync, Close and
        // hasWriteError.
        expected = writeManyRecords(console, 1u << 20);
        syncedAfterTheLimit = console.sync();
        // Space again: still nothing after the gap.
        (void)::setrlimit(RLIMIT_FSIZE, &saved);
        expected += writeManyRecords(console, 100000);
        closed = console.Close(err);
        writeError = console.hasWriteError();
        written = console.writtenBytes();
        EXPECT_TRUE(console.readRecorded(recorded));
    }
    (void)::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_FALSE(syncedAfterTheLimit);
    EXPECT_FALSE(closed);
    EXPECT_TRUE(writeError);
    const std::string raw = readWholeFile(path);
    // writtenBytes counts only what the file took, so it equals the file size and not the size of
    // all the records. The file has to be a prefix of the expected text, while readRecorded
    // returns the complete text.
    EXPECT_EQ(raw.size(), written);
    EXPECT_LE(raw.size(), kLimit);
    EXPECT_TRUE(expected.compare(0, raw.size(), raw) == 0) << "the file holds more than a prefix of the records";
    EXPECT_EQ(recorded.size(), expected.size());
    EXPECT_TRUE(recorded == expected);

    // The folder "missing" does not exist, so Open fails. Records can still be printed to this
    // console, and readRecorded returns them from memory alone.
    ActionLogConsole unopened;
    ErrorChain err;
    EXPECT_FALSE(unopened.Open(dir.file("missing/action.log").c_str(), 0, err));
    const std::string all = writeManyRecords(unopened, 4000);
    EXPECT_TRUE(unopened.hasWriteError());
    EXPECT_TRUE(unopened.readRecorded(recorded));
    EXPECT_TRUE(recorded == all);
}

// An installer whose final action log is a file of the test.
class ActionLogInstallerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ErrorChain err;
        // The store is initialised before a test sets variables in it. The description needs
        // nothing but the InstallLogFile element, from which rewriteLogVariables learns which file
        // to change.
        ASSERT_TRUE(installer_.variables.init("HostInstallation", &installer_, nullptr, err));
        std::string xml = "<ZyndoGroupInstallation><Installation><Uninstall><InstallLogFile>" + logPath_ +
                          "</InstallLogFile></Uninstall></Installation></ZyndoGroupInstallation>";
        ASSERT_TRUE(installer_.description.ParseBuffer(xml, -1, 0, err));
    }
    // A log as the installing run writes it, variable block from the store.
    void writeLog(bool withRecords = true) {
        ActionLogConsole console;
        ErrorChain err;
        ASSERT_TRUE(console.Open(logPath_.c_str(), 0, err));
        console.Print("%s", "/saved/install.xml");
        console.Print("%s", "/saved/backup");
        // This writes the NUMVARS line and the VAR lines, so it must come directly after the two
        // path lines. The records that follow have VAR in their paths, to catch code that searches
        // for the word instead of for a line that starts with it.
        writeLogVariables(installer_, console);
        if (withRecords) {
            writeFileRecord(console, false, "/opt/VAR/file");
            writeShortcutRecord(console, false, "/usr/local/bin/VARtool");
            writeDirRecord(console, 1, "/opt/VAR/");
        }
        ASSERT_TRUE(console.Close(err));
    }
    // The log read back as the uninstaller reads it, its variables applied
    // to a fresh store.
    std::string valueAfterReload(const char* name) {
        LinuxInstaller reader(0, 0, 1, dir_.file("registry").c_str());
        ErrorChain err;
        EXPECT_TRUE(reader.variables.init("HostInstallation", &reader, nullptr, err));
        // Parsing only collects the log's lines in the reader. initValuesFromLogFile then turns
        // the VAR lines into variables, and it fails if this step was left out.
        reader.parseInstallationLog(err, logPath_.c_str());
        EXPECT_FALSE(err);
        initValuesFromLogFile(err, reader);
        EXPECT_FALSE(err);
        RefString value;
        // An unknown variable gives a marker text, so callers can tell it from a variable that
        // exists with an empty value.
        if (reader.variables.getValueString(name, value) == VariableLookupResult::NotFound) return "<missing>";
        return value.str();
    }

    TempDir dir_;
    // The path and the installer are built from dir_, so dir_ must stay the first of the three
    // members. Members are destroyed in reverse order, which removes the directory last.
    std::string logPath_ = dir_.file("install.log");
    LinuxInstaller installer_{0, 0, 1, dir_.file("registry").c_str()};
};

TEST_F(ActionLogInstallerTest, VariableBlockHonoursTheExclusionsAndRoundTrips) {
    installer_.variables.setValue("INSTALLDIR", "/opt/app");
    installer_.variables.setValue("SECRET", "hunter2");
    installer_.variables.setValue("ANSWERS_ONLY", "kept");
    installer_.variables.setValue("EMPTY", "");
    installer_.variables.setValue("MULTI", "first\nsecond\\n");
    // The second field is a bit mask. SECRET with 3 is left out of the log and ANSWERS_ONLY with 2
    // is written, so bit 1 is the one that matters here.
    installer_.excludedVariables.append(ExcludedVariable{RefString("SECRET"), 3});
    installer_.excludedVariables.append(ExcludedVariable{RefString("ANSWERS_ONLY"), 2});
    writeLog();
    std::string raw = readWholeFile(logPath_);
    EXPECT_EQ(raw.find("SECRET"), std::string::npos);
    EXPECT_NE(raw.find("VAR\tANSWERS_ONLY\tkept\r\n"), std::string::npos);
    EXPECT_EQ(valueAfterReload("INSTALLDIR"), "/opt/app");
    EXPECT_EQ(valueAfterReload("EMPTY"), "");
    EXPECT_EQ(valueAfterReload("MULTI"), "first\nsecond\\n");
    EXPECT_EQ(valueAfterReload("SECRET"), "<missing>");
    char buffer[16];
    // The two readers differ on an empty value: loading the whole log yields the variable with
    // empty text, as checked above, while the single lookup treats it as not found.
    EXPECT_EQ(readVariableFromLog(logPath_.c_str(), "EMPTY", buffer, sizeof buffer), 0);
    ParsedActionLog log;
    ErrorChain err;
    readActionLogFile(err, logPath_.c_str(), log, nullptr);
    EXPECT_EQ(log.fileRecords.count(), 1);  // the multi-line value added no record
    EXPECT_EQ(log.dirRecords.count(), 1);
}

TEST_F(ActionLogInstallerTest, RewriteReplacesOnlyTheVariableBlock) {
    installer_.variables.setValue("INSTALLDIR", "/opt/app");
    writeLog();
    std::string before = readWholeFile(logPath_);
    // One value changes and one variable is new, so both the length of the block and its NUMVARS
    // count must change. The two path lines and the records after the block have to stay byte for
    // byte.
    installer_.variables.setValue("INSTALLDIR", "/opt/moved");
    installer_.variables.setValue("ADDED", "later");
    rewriteLogVariables(installer_);
    std::string after = readWholeFile(logPath_);
    EXPECT_EQ(valueAfterReload("INSTALLDIR"), "/opt/moved");
    EXPECT_EQ(valueAfterReload("ADDED"), "later");
    std::string tail = "FILE\tCREATE\t/opt/VAR/file\r\nSHORTCUT\tSHORTCUT\t/usr/local/bin/VARtool\n\r\nDIR\t1\t/opt/VAR/\r\n";
    EXPECT_TRUE(after.starts_with("/saved/install.xml\r\n/saved/backup\r\nNUMVARS\t"));
    EXPECT_TRUE(after.ends_with(tail)) << after;
    EXPECT_TRUE(before.ends_with(tail));
    // Only the log is left in the folder: no temporary file.
    int entries = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
        (void)entry;
        ++entries;
    }
    // The registry path lies in the same folder, so a count of one also shows that these steps
    // created no registry file.
    EXPECT_EQ(entries, 1);
}

TEST_F(ActionLogInstallerTest, RewriteFailuresLeaveTheLogAsItWas) {
    installer_.variables.setValue("INSTALLDIR", "/opt/app");
    // Without a record after the block the rewrite throws, even though the block itself is
    // present. It must throw before it touches the file, which the comparison with `before`
    // checks.
    writeLog(false);  // the variable block is the last content
    std::string before = readWholeFile(logPath_);
    try {
        rewriteLogVariables(installer_);
        ADD_FAILURE() << "no error";
    } catch (const InstallerError& error) {
        EXPECT_STREQ(error.getMessage(), "ERROR: No variables in action file");
    }
    EXPECT_EQ(readWholeFile(logPath_), before);

    std::filesystem::remove(logPath_);
    try {
        rewriteLogVariables(installer_);
        ADD_FAILURE() << "no error";
    } catch (const InstallerError& error) {
        EXPECT_EQ(std::string(error.getMessage()), "ERROR: Opening action file (" + logPath_ + ")");
    }

    writeLog();
    before = readWholeFile(logPath_);
    std::string log = logPath_;
    Installer& installer = installer_;
    // The lambda reports through its text: empty means success, a text starting with SKIP means
    // the mount could not be made, and other text says what went wrong.
    EXPECT_PRIVATE_MOUNTS_OK([&]() -> std::string {
        // A mount point cannot be renamed over: the final step fails.
        if (::mount(log.c_str(), log.c_str(), nullptr, MS_BIND, nullptr) != 0) return "SKIP cannot bind-mount";
        // The new value makes the text to be written differ from `before`. Without it, a log that
        // was overwritten in place would look unchanged.
        installer.variables.setValue("INSTALLDIR", "/changed");
        try {
            rewriteLogVariables(installer);
            return "no error";
        } catch (const InstallerError& error) {
            if (std::string(error.getMessage()).rfind("ERROR: Replacing action file", 0) != 0) return error.getMessage();
        }
        if (readWholeFile(log) != before) return "log changed";
        return "";
    });
    // The failed replacement must also clean up after itself, so the log is again the only entry
    // in the folder.
    int entries = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
        (void)entry;
        ++entries;
    }
    EXPECT_EQ(entries, 1);
}

TEST_F(ActionLogInstallerTest, InitValuesNeedsAParsedLogAndWellFormedLines) {
    ErrorChain err;
    // Nothing has been parsed at this point, so the call must fail instead of leaving the store
    // quietly without the logged values.
    initValuesFromLogFile(err, installer_);
    ASSERT_TRUE(err);
    EXPECT_STREQ(err.head()->message, "ERROR: Could not initialize values from log file, because the log is not parsed!");
    writeWholeFile(logPath_, "a\r\nb\r\nNUMVARS\t2\r\nVAR\tA\t  spaced  \r\nVAR\t\r\n");
    // The chain still holds the error from above. The assertion after this call therefore also
    // requires that parsing starts by clearing it.
    installer_.parseInstallationLog(err, logPath_.c_str());
    ASSERT_FALSE(err);
    initValuesFromLogFile(err, installer_);
    ASSERT_TRUE(err);
    EXPECT_STREQ(err.head()->message, "ERROR: Format error in variable format in log file (Read buff: VAR)");
    // A stands before the faulty line, so it was already set when the error stopped the loop;
    // earlier values are not rolled back. Recalculation must be switched on again on this error
    // path too, or the store would stop updating dependent variables.
    RefString value;
    installer_.variables.getValueString("A", value);
    EXPECT_EQ(value, "spaced");  // white space at both ends of the last field is lost
    EXPECT_TRUE(installer_.variables.isRecalculationEnabled());
}

}  // namespace
