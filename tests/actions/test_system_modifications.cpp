// File modifications, shortcuts and firewall exceptions.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "foundation/console.h"
#include "installer/actions/file_modifications.h"
#include "installer/actions/environment_persistence.h"
#include "installer/core/installer_errors.h"
#include "installer/actions/linux_installer.h"
#include "installer/actions/shortcuts.h"
#include "platform/firewall_tool.h"
#include "platform/system.h"
#include "tests/support/capture_console.h"
#include "tests/support/installer_fixture.h"
#include "tests/support/mount_namespace.h"
#include "tests/support/temp_dir.h"

namespace {

// The tests run single installer steps on files, environment, shortcuts and firewall, and check
// both the effect and the record that the step writes to a log. Most load an XML tree first,
// because the steps read their entries from installer_, and then pass the step a log to write to.
// The records matter as much as the effects: undoFileModification and removeShortcut are handed
// such text to reverse the change. Tests that need a full file system or a fake system tool run in
// private mounts and answer with a string, where empty means success and a leading SKIP means the
// mount was not possible.
class ModificationsTest : public InstallerFixture {
protected:
    void load(const std::string& body) {
        openTree("<ZyndoGroupInstallation><ProductDesc><Fullname>Demo</Fullname></ProductDesc>" + body +
                 "</ZyndoGroupInstallation>");
    }
    bool modify(const std::string& target, const std::string& source, std::string* record = nullptr) {
        // Zeroed, so that record becomes an empty string if modifyFile writes nothing into the
        // buffer.
        char buffer[4096] = {};
        const bool done = installer_.modifyFile(target.c_str(), source.c_str(), 1, buffer, sizeof buffer, nullptr);
        if (record != nullptr) *record = buffer;
        return done;
    }
};

TEST_F(ModificationsTest, ApplyThenUndoRestoresTheBytes) {
    // The source is counted blocks: 1 line to search for ("anchor"), then 2 lines to insert after
    // it.
    writeWholeFile(dir_.file("source"), "1\nanchor\n2\nnew one\nnew two\n");
    // The inserted lines take on the target's line endings, although the source uses LF. Where the
    // anchor is the last line without a newline, one is put before the insertion and none at the
    // end. Only the first of two anchors is served, and a target without the anchor stays as it
    // is.
    struct Case {
        const char* label;
        std::string original;
        std::string modified;
    } cases[] = {
        {"LF", "top\nanchor\nbottom\n", "top\nanchor\nnew one\nnew two\nbottom\n"},
        {"CRLF", "top\r\nanchor\r\nbottom\r\n", "top\r\nanchor\r\nnew one\r\nnew two\r\nbottom\r\n"},
        {"no final newline", "top\nanchor", "top\nanchor\nnew one\nnew two"},
        {"anchor twice", "anchor\nanchor\n", "anchor\nnew one\nnew two\nanchor\n"},
        {"missing anchor", "nothing here\n", "nothing here\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string target = dir_.file("target");
        // The same path serves every case, so the content is written anew each time.
        writeWholeFile(target, c.original);
        ::chmod(target.c_str(), 0640);
        std::string record;
        // A missing anchor also counts as success and still gives a record.
        ASSERT_TRUE(modify(target, dir_.file("source"), &record));
        // The record holds the command and the two paths, separated by tabs, but not the inserted
        // text itself.
        EXPECT_EQ(record, "ADDAFTER\t" + target + "\t" + dir_.file("source"));
        EXPECT_EQ(readWholeFile(target), c.modified);
        struct stat info {};
        ASSERT_EQ(::stat(target.c_str(), &info), 0);
        // Rewriting the file must not change its permissions. The mask removes the file type bits
        // that st_mode also carries.
        EXPECT_EQ(info.st_mode & 07777, 0640u);
        ASSERT_TRUE(installer_.undoFileModification(record.c_str(), nullptr));
        EXPECT_EQ(readWholeFile(target), c.original);
        // A second undo finds the anchor but no insertion.
        ASSERT_TRUE(installer_.undoFileModification(record.c_str(), nullptr));
        EXPECT_EQ(readWholeFile(target), c.original);
    }
}

TEST_F(ModificationsTest, MissingSourceLeavesTargetAndWritesAnEmptyRecord) {
    writeWholeFile(dir_.file("target"), "anchor\n");
    load("<ModifyFiles><File Path=\"" + dir_.path() + "//target\" Command=\"AddAfter\">" + dir_.path() +
         "/missing</File></ModifyFiles>");
    PFileConsole log;
    log.SetFlags(0);
    ErrorChain err;
    ASSERT_TRUE(log.Open(dir_.file("action.log").c_str(), 0, err));
    // The missing source makes the step answer 1, and the loop's record line is still written,
    // with nothing after the tab.
    EXPECT_EQ(modifyFiles(installer_, log, nullptr), 1);
    (void)log.Close(err);
    EXPECT_EQ(readWholeFile(dir_.file("target")), "anchor\n");
    // The log is read only after Close, so that output the console may still hold has reached the
    // file.
    EXPECT_EQ(readWholeFile(dir_.file("action.log")), "MODIFYFILE\t\r\n");
}

TEST_F(ModificationsTest, FullFileSystemLeavesTargetIntact) {
    // The body reports by text instead of test macros, and the answer is judged after the private
    // mounts are done with.
    const std::string answer = runInPrivateMounts([&]() -> std::string {
        const std::string small = dir_.file("small");
        ::mkdir(small.c_str(), 0755);
        if (!mountTmpfs(small, "size=64k")) return "SKIP tmpfs";
        const std::string target = small + "/target";
        writeWholeFile(target, "anchor\n" + std::string(40000, 'x') + "\n");
        // The target has 40008 bytes and the insertion adds 30001, together 70009, while the file
        // system holds 65536. The result cannot fit even on its own. The source lies outside the
        // small mount and takes no room there.
        writeWholeFile(dir_.file("source"), "1\nanchor\n1\n" + std::string(30000, 'y') + "\n");
        char record[4096] = {};
        const bool done = installer_.modifyFile(target.c_str(), dir_.file("source").c_str(), 1, record, sizeof record,
                                                nullptr);
        if (done) return "modifyFile succeeded on a full file system";
        // Comparing the whole content catches a target that was truncated or partly rewritten
        // before the space ran out.
        if (readWholeFile(target) != "anchor\n" + std::string(40000, 'x') + "\n") return "target changed";
        return "";
    });
    if (answer.rfind("SKIP", 0) == 0) GTEST_SKIP() << answer;
    EXPECT_EQ(answer, "");
}

TEST_F(ModificationsTest, EnvironmentRecordsFollowTheLogAttribute) {
    installer_.setEnvironmentPersistence(std::make_shared<EnvironmentPersistence>(dir_.path()));
    // The entries differ in one point each: Replace has no Log attribute, Remove limits its record
    // to other occasions, Append is switched off by its condition, and Rename is one more entry
    // after them.
    load("<Environment>"
         "<Replace VarName=\"ZYNDO_TEST_SET\" IsPath=\"1\">/a//b</Replace>"
         "<Remove VarName=\"ZYNDO_TEST_GONE\" Log=\"Uninstall;Cleanup\">x</Remove>"
         "<Append VarName=\"ZYNDO_TEST_SKIP\" Condition=\"0\">x</Append>"
         "<Rename VarName=\"ZYNDO_TEST_OTHER\">x</Rename>"
         "</Environment>");
    ::setenv("ZYNDO_TEST_GONE", "x", 1);
    CaptureConsole log;
    // The answer is false, yet the Replace entry has taken effect and has been recorded.
    EXPECT_FALSE(updateEnvironment(installer_, log, nullptr));
    // IsPath="1" makes the double slash collapse, so /a//b is stored as /a/b. The variable is set
    // in the test process itself and is removed again at the end.
    EXPECT_STREQ(std::getenv("ZYNDO_TEST_SET"), "/a/b");
    EXPECT_EQ(std::getenv("ZYNDO_TEST_SKIP"), nullptr);
    // rfind with position 0 can only match at the very start, so this checks that the log begins
    // with an ENV record.
    EXPECT_EQ(log.captured.rfind("ENV\t", 0), 0u) << log.captured;
    EXPECT_EQ(log.captured.find("ZYNDO_TEST_GONE"), std::string::npos) << log.captured;
    ::unsetenv("ZYNDO_TEST_SET");
    ::unsetenv("ZYNDO_TEST_GONE");
}

TEST_F(ModificationsTest, IniEntriesAlwaysSucceedHere) {
    load("<IniFiles><Add FileName=\"/x.ini\" Section=\"s\" Key=\"k\">v</Add></IniFiles>");
    CaptureConsole log;
    // The step answers 0, and the record carries none of the file, section, key or value given in
    // the entry.
    EXPECT_EQ(updateIniFiles(installer_, log, nullptr), 0);
    EXPECT_EQ(log.captured, "INI\t\r\n");
}

TEST(ShortcutScript, QuotesEveryText) {
    // Each word is put in single quotes, where bash expands neither backticks nor $(id). Relative
    // targets get a leading ./ so that they are taken from the directory entered by cd and not
    // searched on PATH. Arguments are split at blanks unless quoted: "two words" x gives 'two
    // words' 'x'. A single quote inside a word closes the quoting, adds an escaped quote and opens
    // it again, so it's becomes './it'\''s'.
    struct Case {
        const char* target;
        const char* arguments;
        const char* start;
        // Only the last line of the script. The fixed head and the cd line are put before it in
        // the loop.
        const char* commandLine;
    } cases[] = {
        {"/opt/app/bin/run", "", "/opt/app", "'/opt/app/bin/run'\n"},
        {"bin/run", "-v", "/opt/app", "'./bin/run' '-v'\n"},
        {"my app/run", "", "/opt", "'./my app/run'\n"},
        {"\"/opt/my app/run\"", "\"two words\" x", "/", "'/opt/my app/run' 'two words' 'x'\n"},
        {"/bin/echo", "a`touch x`b $(id) 'q'", "/tmp", "'/bin/echo' 'a`touch' 'x`b' '$(id)' 'q'\n"},
        {"it's", "", "/", "'./it'\\''s'\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        std::string script;
        ASSERT_TRUE(shortcutScript(c.target, c.arguments, c.start, script));
        const std::string expectedHead = std::string("#!/bin/bash\n\n# This is a shortcut, created by the Zyndo "
                                                     "Installer.\n\ncd '") +
                                         c.start + "'\n";
        EXPECT_EQ(script, expectedHead + c.commandLine);
    }
}

TEST_F(ModificationsTest, ShortcutsRunLiterallyAndNeverReplaceForeignFiles) {
    const std::string out = dir_.file("out");
    const std::string folder = dir_.file("menu");
    // This target writes each argument it receives on a line of its own, which shows exactly how
    // the script split and quoted them.
    writeWholeFile(dir_.file("printer"), "#!/bin/sh\nprintf '%s\\n' \"$@\" > " + out + "\n");
    ::chmod(dir_.file("printer").c_str(), 0755);
    ::mkdir(folder.c_str(), 0755);
    writeWholeFile(folder + "/foreign", "not ours\n");
    // A dangling link is enough here, since only the link's own text is compared later.
    ASSERT_EQ(::symlink("/elsewhere", (folder + "/otherlink").c_str()), 0);
    load("<Shortcuts>"
         "<Add Type=\"File\" Dest=\"" + folder + "\" Target=\"" + dir_.file("printer") + "\" StartPath=\"" +
         dir_.path() + "\" Arguments=\"a`touch " + dir_.file("pwned") + "`b\">run</Add>"
         "<Add Type=\"Symlink\" Dest=\"" + folder + "\" Target=\"/bin/sh\">link</Add>"
         "<Add Type=\"Symlink\" Dest=\"" + folder + "\" Target=\"/bin/sh\">link</Add>"
         "<Add Type=\"Symlink\" Dest=\"" + folder + "\" Target=\"/bin/sh\">otherlink</Add>"
         "<Add Type=\"File\" Dest=\"" + folder + "\" Target=\"/bin/true\">foreign</Add>"
         "</Shortcuts>");
    PFileConsole log;
    log.SetFlags(0);
    ErrorChain err;
    ASSERT_TRUE(log.Open(dir_.file("action.log").c_str(), 0, err));
    // Two of the five entries leave no record, yet the answer is 1, so it must not be read as the
    // number of refused entries.
    EXPECT_EQ(createShortcuts(installer_, log, nullptr), 1);
    (void)log.Close(err);
    // The second "link" is recorded again, because a link that already points to the same target
    // is accepted. "otherlink" points elsewhere and "foreign" is a file of someone else, so
    // neither is replaced nor recorded.
    EXPECT_EQ(readWholeFile(dir_.file("action.log")),
              "SHORTCUT\tSHORTCUT\t" + folder + "/run\n\r\nSHORTCUT\tSYMLINK\t" + folder +
                  "/link\n\r\nSHORTCUT\tSYMLINK\t" + folder + "/link\n\r\n");
    EXPECT_EQ(readWholeFile(folder + "/foreign"), "not ours\n");
    char target[64] = {};
    // The array is zeroed and one byte is held back, because readlink does not terminate the text.
    ASSERT_GT(::readlink((folder + "/otherlink").c_str(), target, sizeof target - 1), 0);
    EXPECT_STREQ(target, "/elsewhere");

    const std::string command = "/bin/bash " + folder + "/run";
    ASSERT_EQ(std::system(command.c_str()), 0);
    // Split at the blank as RunProgram splits, each part passed literally.
    EXPECT_EQ(readWholeFile(out), "a`touch\n" + dir_.file("pwned") + "`b\n");
    // The file would exist if bash had run the text between the backticks as a command.
    EXPECT_NE(::access(dir_.file("pwned").c_str(), F_OK), 0);

    // The log line starts with SHORTCUT twice: the first names the step, the second the kind of
    // shortcut. Removal takes the text from the second one on, newline included.
    EXPECT_TRUE(installer_.removeShortcut(("SHORTCUT\t" + folder + "/run\n").c_str(), nullptr));
    EXPECT_NE(::access((folder + "/run").c_str(), F_OK), 0);
    // A record of another kind is refused.
    EXPECT_FALSE(installer_.removeShortcut("FILE\tx", nullptr));
}

TEST_F(ModificationsTest, UrlShortcutUsesTheBrowserOnPath) {
    const std::string bin = dir_.file("bin");
    ::mkdir(bin.c_str(), 0755);
    writeWholeFile(bin + "/lynx", "#!/bin/sh\nprintf '%s\\n' \"$@\" > " + dir_.file("opened") + "\n");
    ::chmod((bin + "/lynx").c_str(), 0755);
    const char* oldPath = std::getenv("PATH");
    // Copied into a string, because the pointer from getenv may no longer be valid once PATH is
    // set again.
    const std::string saved = oldPath != nullptr ? oldPath : "";
    ::setenv("PATH", (bin + ":/usr/bin:/bin").c_str(), 1);
    char record[4096] = {};
    const std::string shortcut = dir_.file("site");
    const bool made = installer_.createShortcut(kShortcutURL, shortcut.c_str(), "https://example.test/?a=1&b=$(id)",
                                                "", "", "", nullptr, record, sizeof record, nullptr, false);
    ASSERT_TRUE(made);
    EXPECT_EQ(std::string(record), "SHORTCUT\t" + shortcut + "\n");
    EXPECT_EQ(std::system(("/bin/bash " + shortcut).c_str()), 0);
    ::setenv("PATH", saved.c_str(), 1);
    // A single line shows that the address arrived as one argument, with & and $(id) left as plain
    // text.
    EXPECT_EQ(readWholeFile(dir_.file("opened")), "https://example.test/?a=1&b=$(id)\n");
}

// Replaces only the reported system version and inherits the rest. setSystemServices is given a
// pointer to it, so the object has to stay alive until another value is set.
class VersionServices : public LinuxSystemServices {
public:
    explicit VersionServices(OsVersion version) { setReportedOsVersion(version); }
};

TEST_F(ModificationsTest, FirewallTool) {
    // Only the first application should reach the tool: the second has a false condition and the
    // third stands in a second Firewall element, which is ignored.
    load("<Firewall><Application Target=\"/Applications/Demo.app\">Demo</Application>"
         "<Application Condition=\"0\" Target=\"/x\">Skipped</Application></Firewall>"
         "<Firewall><Application Target=\"/second\">Ignored</Application></Firewall>");
    // A tool that fails gives -1 and no record. A missing tool, or a system version of 10.6 even
    // with a working tool, gives 0 and no record, as nothing was added.
    struct Case {
        const char* label;
        const char* stub;  // null: no tool
        OsVersion version;
        int32_t expected;
        const char* log;
    } cases[] = {
        {"exit 0", "#!/bin/sh\necho \"$@\" >> /tmp/firewall-calls\nexit 0\n", {10, 14, 0}, 0,
         "FIREWALL\tAPP\t/Applications/Demo.app\r\n"},
        {"exit 1", "#!/bin/sh\nexit 1\n", {10, 14, 0}, -1, ""},
        {"no tool", nullptr, {10, 14, 0}, 0, ""},
        {"OS 10.6", "#!/bin/sh\nexit 0\n", {10, 6, 8}, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string answer = runInPrivateMounts([&]() -> std::string {
            // Both directories are covered by empty file systems, so the stub can stand at the
            // tool's real path without touching the host, and no call list is left over from an
            // earlier case.
            if (!mountTmpfs("/usr/libexec") || !mountTmpfs("/tmp")) return "SKIP tmpfs";
            if (c.stub != nullptr) {
                ::mkdir("/usr/libexec/ApplicationFirewall", 0755);
                writeWholeFile(kApplicationFirewallTool, c.stub);
                ::chmod(kApplicationFirewallTool, 0755);
            }
            VersionServices services(c.version);
            setSystemServices(&services);
            PFileConsole log;
            log.SetFlags(0);
            ErrorChain err;
            if (!log.Open("/tmp/action.log", 0, err)) return "cannot open the log";
            const int32_t result = updateFirewall(installer_, log, nullptr);
            (void)log.Close(err);
            setSystemServices(nullptr);
            if (result != c.expected) return "result " + std::to_string(result);
            if (readWholeFile("/tmp/action.log") != c.log) return "log " + readWholeFile("/tmp/action.log");
            // Applies to the first case alone, the one that succeeds and logs. It is compared
            // before the removal below, which may call the stub again and lengthen the list. The
            // exact match also proves that the tool was called once.
            if (c.expected == 0 && c.log[0] != '\0' &&
                readWholeFile("/tmp/firewall-calls") != "--add /Applications/Demo.app\n")
                return "calls " + readWholeFile("/tmp/firewall-calls");
            if (installer_.removeFirewallApplication("/Applications/Demo.app") != (c.stub && c.version.minor >= 7 ? (c.expected == 0 ? 0 : 2) : 1))
                return "remove answered otherwise";
            return "";
        });
        if (answer.rfind("SKIP", 0) == 0) GTEST_SKIP() << answer;
        EXPECT_EQ(answer, "");
    }
}

TEST_F(ModificationsTest, FirewallPortFailsTheStep) {
    load("<Firewall><Port Port=\"8080\" Protocol=\"TCP;SCTP\">Web</Port></Firewall>");
    CaptureConsole log;
    // A token in Protocol is not recognised, and that fails the whole entry: nothing is recorded
    // in the log, the reason goes to the console, and one failed operation is listed.
    EXPECT_EQ(updateFirewall(installer_, log, nullptr), -1);
    EXPECT_EQ(log.captured, "");
    EXPECT_NE(console_.captured.find("ERROR: Adding firewall port: 8080 (Web)"), std::string::npos);
    EXPECT_NE(console_.captured.find("Unrecognized attribute token"), std::string::npos);
    ASSERT_NE(installer_.getFailedOperations(), nullptr);
    EXPECT_EQ(installer_.getFailedOperations()->count(), 1);
}

}  // namespace

namespace {

// Where the system has no application firewall, the step has nothing to do:
// its line informs and is no failure of the run (listed as one, it would
// pass for the cause of a run that failed for another reason).
TEST_F(ModificationsTest, AFirewallServiceThatIsOffIsNoFailure) {
    // With the real tool present the step would try to change the firewall of the machine running
    // the tests.
    if (::access(kApplicationFirewallTool, X_OK) == 0) GTEST_SKIP() << "this system has the firewall tool";
    load("<Firewall><Application Target=\"/Applications/Demo.app\">Demo</Application></Firewall>");
    CaptureConsole log;
    EXPECT_EQ(updateFirewall(installer_, log, nullptr), 0);
    EXPECT_EQ(log.captured, "");
    // The list has to exist before its count is read. It is expected to be there even when no
    // operation has failed.
    ASSERT_NE(installer_.getFailedOperations(), nullptr);
    EXPECT_EQ(installer_.getFailedOperations()->count(), 0);
}

}  // namespace
