// Reading an action log back into its record lists.
#include <gtest/gtest.h>

#include <string>

#include "installer/core/parsed_action_log.h"
#include "installer/actions/run_parameter.h"
#include "foundation/containers.h"
#include "tests/support/temp_dir.h"

namespace {

// Copies the head message out of the chain, so an empty result means the read succeeded. The chain
// itself stays with the caller, which can still look at context and code afterwards, as
// ErrorsLeaveTheRecordUsable does.
std::string readLog(const std::string& path, ParsedActionLog& log, ErrorChain& err) {
    readActionLogFile(err, path.c_str(), log, nullptr);
    return err ? std::string(err.head()->message) : std::string();
}

// Copying to plain strings lets one EXPECT_EQ compare a whole list, so a missing record, an extra
// one or a changed order fails alike.
std::vector<std::string> lines(const DynArray<RefString>& list) {
    std::vector<std::string> out;
    for (const RefString& line : list) out.push_back(line.str());
    return out;
}

class ParsedActionLogTest : public ::testing::Test {
protected:
    // Every call targets the same install.log in the test's own directory. A second call therefore
    // changes what a path returned earlier refers to: read one log before writing the next.
    std::string write(const std::string& text) {
        const std::string path = dir_.file("install.log");
        writeWholeFile(path, text);
        return path;
    }
    TempDir dir_;
};

TEST_F(ParsedActionLogTest, SortsEveryKindInFileOrder) {
    const std::string path = write(
        "/opt/app/uninstall/install.xml\r\n"
        "/var/log/app.bak\r\n"
        "NUMVARS\t2\r\n"
        "VAR\tINSTALL_DIR\t/opt/app\r\n"
        "VAR\tEMPTY\t\r\n"
        "DIR\t2\t/opt/app/\r\n"
        "FILE\tCREATE\t/opt/app/bin/tool\r\n"
        "MODIFYFILE\tADDAFTER\t/etc/hosts\t/opt/app/hosts.add\r\n"
        "ENV\tADDVAR\tAPP_HOME\r\n"
        "INI\t\r\n"
        "SHORTCUT\tSYMLINK\t/usr/local/bin/tool\n\r\n"
        "FIREWALL\tAPP\t/opt/app/bin/tool\r\n"
        "FILE\tOVER\t/opt/app/etc/config\r\n");
    ParsedActionLog log;
    ErrorChain err;
    ASSERT_EQ(readLog(path, log, err), "");
    EXPECT_TRUE(log.loaded);
    EXPECT_EQ(log.savedDescriptionPath, "/opt/app/uninstall/install.xml");
    EXPECT_EQ(log.backupArchivePath, "/var/log/app.bak");
    // Trailing whitespace goes before a record is stored: the line VAR, tab, EMPTY, tab is kept
    // without its last tab. The INI line below loses its tab in the same way and still counts as a
    // record.
    EXPECT_EQ(lines(log.varRecords), (std::vector<std::string>{"VAR\tINSTALL_DIR\t/opt/app", "VAR\tEMPTY"}));
    EXPECT_EQ(lines(log.dirRecords), (std::vector<std::string>{"DIR\t2\t/opt/app/"}));
    EXPECT_EQ(lines(log.fileRecords),
              (std::vector<std::string>{"FILE\tCREATE\t/opt/app/bin/tool", "FILE\tOVER\t/opt/app/etc/config"}));
    EXPECT_EQ(lines(log.modifyFileRecords),
              (std::vector<std::string>{"MODIFYFILE\tADDAFTER\t/etc/hosts\t/opt/app/hosts.add"}));
    EXPECT_EQ(lines(log.envRecords), (std::vector<std::string>{"ENV\tADDVAR\tAPP_HOME"}));
    EXPECT_EQ(lines(log.iniRecords), (std::vector<std::string>{"INI"}));
    // This input line ends in LF CR LF. The first LF closes the record, and the CR LF left over is
    // a blank line that adds neither a record nor an error.
    EXPECT_EQ(lines(log.shortcutRecords), (std::vector<std::string>{"SHORTCUT\tSYMLINK\t/usr/local/bin/tool"}));
    EXPECT_EQ(lines(log.firewallRecords), (std::vector<std::string>{"FIREWALL\tAPP\t/opt/app/bin/tool"}));
    // 2 VAR, 1 DIR, 2 FILE, 1 MODIFYFILE, 1 ENV, 1 INI, 1 SHORTCUT and 1 FIREWALL make 10. The two
    // leading path lines and NUMVARS are not counted.
    EXPECT_EQ(log.recordCount, 10);
}

TEST_F(ParsedActionLogTest, ClassifiesByPrefixOnly) {
    // DIRECTORY is a DIR record and VARIANT a VAR record; other case is none;
    // MODIFYFILE never counts as FILE although it contains the word.
    const std::string path = write(
        "a\nb\nDIRECTORY\tx\nVARIANT\ny\nVar\tlower\nfile\tlower\nMODIFYFILE\t\n  FILE\tCREATE\t/x  \n");
    ParsedActionLog log;
    ErrorChain err;
    ASSERT_EQ(readLog(path, log, err), "");
    EXPECT_EQ(lines(log.dirRecords), (std::vector<std::string>{"DIRECTORY\tx"}));
    EXPECT_EQ(lines(log.varRecords), (std::vector<std::string>{"VARIANT"}));
    EXPECT_EQ(lines(log.modifyFileRecords), (std::vector<std::string>{"MODIFYFILE"}));
    // The blanks before FILE and after /x are removed before the prefix is compared; otherwise the
    // indented line would match no kind.
    EXPECT_EQ(lines(log.fileRecords), (std::vector<std::string>{"FILE\tCREATE\t/x"}));
    // DIRECTORY, VARIANT, MODIFYFILE and the indented FILE line. The "Var" and "file" lines are
    // passed over without an error, so an unknown line does not make a log unreadable.
    EXPECT_EQ(log.recordCount, 4);
}

TEST_F(ParsedActionLogTest, OverlongLineIsOneRecord) {
    // A value longer than the 2,603 characters a fixed buffer held, whose
    // continuation begins with FILE and DIR: still one VAR record.
    std::string value(2590, 'v');
    value += "FILE\tCREATE\t/etc/passwd";
    std::string tail(3000, 'w');
    tail += "DIR\t1\t/usr/";
    const std::string path = write("x\ny\nVAR\tLONG\t" + value + "\r\nVAR\tTAIL\t" + tail + "\r\n");
    ParsedActionLog log;
    ErrorChain err;
    ASSERT_EQ(readLog(path, log, err), "");
    // An ASSERT, because the next two lines index the list and must not run when a record is
    // absent.
    ASSERT_EQ(log.varRecords.count(), 2);
    EXPECT_EQ(log.varRecords[0].str(), "VAR\tLONG\t" + value);
    EXPECT_EQ(log.varRecords[1].str(), "VAR\tTAIL\t" + tail);
    EXPECT_EQ(log.fileRecords.count(), 0);
    EXPECT_EQ(log.dirRecords.count(), 0);
    EXPECT_EQ(log.recordCount, 2);
}

TEST_F(ParsedActionLogTest, ShortLogs) {
    struct Case {
        const char* label;
        const char* text;
        const char* description;
        const char* backup;
    };
    // The first two lines are known by position alone. An empty first line leaves the description
    // empty and does not move the backup path up, and a last line without a line end is still
    // read. Even an empty file counts as loaded.
    const Case cases[] = {
        {"empty file", "", "", ""},
        {"one line", "/saved/install.xml\r\n", "/saved/install.xml", ""},
        {"two lines", "/saved/install.xml\r\n/var/backup\r\n", "/saved/install.xml", "/var/backup"},
        {"empty first line", "\r\n/var/backup", "", "/var/backup"},
    };
    for (const Case& c : cases) {
        // A new log for each case, so that an expected empty path cannot be hidden or faked by
        // what the case before it left.
        ParsedActionLog log;
        ErrorChain err;
        ASSERT_EQ(readLog(write(c.text), log, err), "") << c.label;
        EXPECT_TRUE(log.loaded) << c.label;
        EXPECT_EQ(log.savedDescriptionPath, c.description) << c.label;
        EXPECT_EQ(log.backupArchivePath, c.backup) << c.label;
        EXPECT_EQ(log.recordCount, 0) << c.label;
    }
}

TEST_F(ParsedActionLogTest, ErrorsLeaveTheRecordUsable) {
    ParsedActionLog log;
    ErrorChain err;
    ASSERT_EQ(readLog(write("a\nb\nFILE\tCREATE\t/x\n"), log, err), "");

    // A file that cannot be opened leaves the previous content.
    const std::string message = readLog(dir_.file("missing.log"), log, err);
    EXPECT_NE(message.find("Failed to open the uninstallation log file: "), std::string::npos) << message;
    EXPECT_STREQ(err.head()->context, "parseInstallationLog");
    EXPECT_EQ(err.head()->code, -1);
    EXPECT_TRUE(log.loaded);
    // The FILE record of the first, successful read is still there: a failed open is reported
    // before the old content is touched.
    EXPECT_EQ(log.fileRecords.count(), 1);

    // A NUL inside a record would cut its path: the log is refused.
    std::string text = "a\nb\nFILE\tCREATE\t/tmp/x";
    // Appended as a single char, since a NUL inside the literal would end the string when it is
    // converted from a C string.
    text += '\0';
    text += "/rest\n";
    EXPECT_NE(readLog(write(text), log, err).find("holds a NUL byte"), std::string::npos);
    // Unlike a failed open, a refused log does not keep the earlier content: the flag is reset and
    // the FILE record from the first read is gone too, so no caller can act on part of a log.
    EXPECT_FALSE(log.loaded);
    EXPECT_EQ(log.fileRecords.count(), 0);

    log.clear();
    EXPECT_FALSE(log.loaded);
    EXPECT_EQ(log.recordCount, 0);
    // Cleared paths are null strings, which isNull tells apart from paths that are merely empty.
    EXPECT_TRUE(log.savedDescriptionPath.isNull());
}

TEST_F(ParsedActionLogTest, ManyRecords) {
    std::string text = "a\nb\n";
    for (int i = 0; i < 20000; ++i) text += "FILE\tCREATE\t/opt/app/file" + std::to_string(i) + "\r\n";
    ParsedActionLog log;
    ErrorChain err;
    ASSERT_EQ(readLog(write(text), log, err), "");
    ASSERT_EQ(log.fileRecords.count(), 20000);
    // The names run from file0 to file19999, so the last index shows both that nothing was dropped
    // and that the order held while the list grew.
    EXPECT_EQ(log.fileRecords[19999], "FILE\tCREATE\t/opt/app/file19999");
}

// destroyOutputSinks: the holders of kinds 1 and 2 lose their reference.
class CountingHolder : public OutputHandlerHolder {
public:
    // Keeps only the address of the counter, so the counter has to outlive the holder. The
    // destructor's increment makes a missing release show as 0 and a double one as 2.
    explicit CountingHolder(int* deleted) : deleted_(deleted) {}
    ~CountingHolder() override { ++*deleted_; }

private:
    int* deleted_;
};

TEST(RunParameterTest, DestroyOutputSinksReleasesHolders) {
    int deleted = 0;
    auto* shared = new CountingHolder(&deleted);
    // A new holder starts with one reference; this adds the second. The entries of kinds 1 and 2
    // each take over one of them, since assigning the raw pointer below does not add any.
    shared->addReference();  // two entries hold it
    {
        AllocVector<RunParameter> entries;
        for (int kind : {1, 2, 3}) {
            RunParameter entry;
            entry.text = "text";
            entry.holderKind = kind;
            entry.holder = kind == 3 ? nullptr : shared;
            ASSERT_TRUE(entries.append(std::move(entry)));
        }
        // Drops the entries of kinds 2 and 3. The one of kind 3 has no holder, so the count goes
        // from 2 to 1 and the object lives on until the block ends and the entry of kind 1 is
        // destroyed.
        ASSERT_TRUE(entries.resize(1));  // the shrink drops one reference
        EXPECT_EQ(shared->referenceCount(), 1);
        EXPECT_EQ(deleted, 0);
    }
    EXPECT_EQ(deleted, 1);
}

}  // namespace
