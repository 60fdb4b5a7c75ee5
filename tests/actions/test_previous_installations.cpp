// Previous installations found while the description loads (a log without a
// registration), and the ExternalUninstall operation: which external
// applications it uninstalls, how failures are kept, and the refusal of an
// uninstaller that another user could replace.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "installer/actions/dialog_conditions.h"
#include "installer/core/installer_ui.h"
#include "installer/actions/linux_installer.h"
#include "installer/core/previous_installations.h"
#include "installer/actions/external_uninstall.h"
#include "tests/core/variable_test_support.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_ui.h"

namespace {

// Records uninstall requests and pattern searches; answers from a list.
class FakeInstaller : public LinuxInstaller {
public:
    using LinuxInstaller::LinuxInstaller;
    // Starts nothing: it notes "name|flags|arguments" and answers with failCode, where 0 gives an
    // empty chain. A null argument string is noted as "-", which keeps it distinct from an empty
    // one.
    ErrorChain unInstallApplication(const char* name, int32_t flags, InstallerUI*, const char* arguments) override {
        uninstalled.push_back(std::string(name) + "|" + std::to_string(flags) + "|" + (arguments ? arguments : "-"));
        ErrorChain err;
        if (failCode != 0) makeError(err, "unInstallApplication", failCode, "failed");
        return err;
    }
    // The pattern is only noted, not matched: every name in patternResults is reported as found,
    // whatever was asked for. Tests check the search text through `searches`.
    int32_t findInstalledApplications(DynArray<RefString>& found, const char* pattern, const char* publisher,
                                      int32_t) override {
        searches.push_back(std::string(pattern) + "|" + (publisher ? publisher : "-"));
        for (const std::string& name : patternResults) found.append(RefString(name.c_str()));
        return 0;
    }
    std::vector<std::string> uninstalled;
    std::vector<std::string> searches;
    std::vector<std::string> patternResults;
    int32_t failCode = 0;
};

class PreviousInstallationsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ErrorChain err;
        ASSERT_TRUE(installer_.variables.init("HostInstallation", &installer_, &console_, err));
        installer_.setLogConsole(&console_, 0);
        installer_.variables.declareVariable("DIR", dir_.path().c_str());
        installer_.variables.setValue("DIR", dir_.path().c_str());
    }

    // The ExternalUninstall dialog with `children`.
    DialogDescription& loadDialog(const std::string& children) {
        // Parses the XML into the installer's own description and points the fixture's single
        // dialog at the first ExternalUninstall element. The node belongs to that description, so
        // parse a second text only when the first dialog is no longer needed.
        ErrorChain err;
        const std::string xml =
            "<ZyndoGroupInstallation><ProductDesc/><Dialogs><ExternalUninstall>" + children +
            "</ExternalUninstall></Dialogs></ZyndoGroupInstallation>";
        EXPECT_TRUE(installer_.description.ParseBuffer(xml, -1, kXmlStrictAll, err));
        dialog_.node = installer_.description.FindNextTag("ExternalUninstall");
        return dialog_;
    }

    // Declaration order matters here: the installer's initializer calls dir_.file, so dir_ has to
    // be constructed before it. Destruction runs backwards, which also keeps the console and the
    // UI alive for as long as the installer that logs to them.
    TempDir dir_{"zyndo-previous"};
    MemoryConsole console_;
    LogUI ui_;
    FakeInstaller installer_{0, 0, 0, dir_.file("registry").c_str()};
    DialogDescription dialog_;
};

TEST_F(PreviousInstallationsTest, ExternalUninstallTakesTheFoundApplications) {
    // Root-owned files under a directory of root's: safe to run as root.
    if (::geteuid() != 0) GTEST_SKIP() << "the uninstaller check wants root-owned files";
    writeWholeFile(dir_.file("present"), "x");
    writeWholeFile(dir_.file("untouched"), "x");
    ::chmod(dir_.file("present").c_str(), 0755);
    // The installer hands out its name buffer for this role, and the test writes the variable's
    // name straight into it. The operation later stores its error code in the variable of that
    // name.
    std::strcpy(installer_.getControlVariableName(kRoleUninstallError), "UNINSTALL_ERROR");
    // Of these five children two become entries: the existing file and the name found by the
    // pattern search. The false Condition, the file that does not exist and the element with
    // another tag leave none.
    DialogDescription& dialog = loadDialog(
        "<ExternalLegacyApplication Arguments=\"--dir [DIR]\">[DIR]/present</ExternalLegacyApplication>"
        "<ExternalLegacyApplication Condition=\"0\">[DIR]/untouched</ExternalLegacyApplication>"
        "<externallegacyapplication Details=\"x86;msi_package\">[DIR]/absent</externallegacyapplication>"
        "<ExternalLegacyApplication Details=\"regex_match\" Publisher=\"Zyndo\">{GUID}</ExternalLegacyApplication>"
        "<Other>[DIR]/present</Other>");
    installer_.patternResults = {"{12345678-1234-1234-1234-123456789012}"};
    auto* condition = new ExternalInstallationCondition();
    // The handle takes over the raw pointer. `condition` stays usable below because the operation
    // stores the same object in the dialog, which then shares its ownership.
    SharedHandle<DlgCondition> handle(condition);
    uninstallExternalApplications(installer_, handle, *condition, dialog, &ui_);

    EXPECT_EQ(dialog.dlgCondition.get(), condition) << "the condition is the dialog's now";
    ASSERT_EQ(installer_.searches.size(), 1u);
    // The {GUID} in the element is replaced by the GUID expression before the search, and the
    // Publisher attribute travels along as the second argument.
    EXPECT_EQ(installer_.searches[0], std::string(kGuidExpression) + "|Zyndo");
    // A false Condition leaves its application alone; the name a pattern
    // search found is no program that could run, so it is not started.
    ASSERT_EQ(installer_.uninstalled.size(), 1u);
    // The name is passed on with its variable unexpanded, while the arguments arrive expanded:
    // "--dir [DIR]" has become "--dir " and the real directory. Whoever receives the name must
    // expand it.
    EXPECT_EQ(installer_.uninstalled[0], "[DIR]/present|2|--dir " + dir_.path());
    ASSERT_EQ(condition->applications.count(), 2);
    EXPECT_FALSE(condition->applications[0].failed);
    EXPECT_STREQ(condition->applications[1].name.c_str(), "{12345678-1234-1234-1234-123456789012}");
    EXPECT_EQ(condition->applications[1].flags, 6);
    // An entry that was found but could not be started stays in the list and is marked failed, so
    // the result still shows it.
    EXPECT_TRUE(condition->applications[1].failed);
    EXPECT_EQ(ui_.lines[0], "Uninstalling \"[DIR]/present\" ...");
    EXPECT_NE(console_.text().find("Starting external uninstallation of \"[DIR]/present\""), std::string::npos);
    // Still installed: the dialog is held.
    EXPECT_FALSE(condition->check(&installer_, &ui_));
}

TEST_F(PreviousInstallationsTest, FailuresAreMarkedAndTheFirstCodeKept) {
    if (::geteuid() != 0) GTEST_SKIP() << "the uninstaller check wants root-owned files";
    // Mode 0755 under root's ownership lets both files pass the ownership check, so that the
    // failure comes from the uninstall call and not from a refusal.
    for (const char* name : {"one", "two"}) {
        writeWholeFile(dir_.file(name), "x");
        ::chmod(dir_.file(name).c_str(), 0755);
    }
    std::strcpy(installer_.getControlVariableName(kRoleUninstallError), "UNINSTALL_ERROR");
    installer_.failCode = 7;
    DialogDescription& dialog = loadDialog(
        "<ExternalLegacyApplication>[DIR]/one</ExternalLegacyApplication>"
        "<ExternalLegacyApplication>[DIR]/two</ExternalLegacyApplication>");
    auto* condition = new ExternalInstallationCondition();
    // The temporary handle is gone after this statement. The reads of `condition` below rely on
    // the reference the dialog took during the call.
    uninstallExternalApplications(installer_, SharedHandle<DlgCondition>(condition), *condition, dialog, &ui_);
    ASSERT_EQ(condition->applications.count(), 2);
    EXPECT_TRUE(condition->applications[0].failed);
    EXPECT_TRUE(condition->applications[1].failed);
    // The second application is tried although the first has failed; both end up marked, and the
    // UI gets a line that names the failed one.
    EXPECT_NE(std::find(ui_.lines.begin(), ui_.lines.end(), "FAILED: Uninstalling [DIR]/one"), ui_.lines.end());
    RefString value;
    installer_.variables.getValueString("UNINSTALL_ERROR", value);
    EXPECT_STREQ(value.c_str(), "7");
    // Both files are still on disk, yet the check passes, because entries marked failed are not
    // waited for. In the test above an entry without that mark, whose file also still exists,
    // makes the same check return false.
    EXPECT_TRUE(condition->check(&installer_, &ui_)) << "failed entries no longer hold the dialog";
}

// The uninstaller runs as root: nothing another user could replace is run.
TEST_F(PreviousInstallationsTest, UninstallerThatOthersCanReplaceIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "ownership checks need root-owned fixtures";
    std::filesystem::create_directories(dir_.file("open"));
    std::filesystem::create_directories(dir_.file("closed"));
    writeWholeFile(dir_.file("open/uninstall"), "x");
    writeWholeFile(dir_.file("closed/uninstall"), "x");
    writeWholeFile(dir_.file("closed/writable"), "x");
    writeWholeFile(dir_.file("closed/foreign"), "x");
    ::chmod(dir_.file("open").c_str(), 0777);
    ::chmod(dir_.file("closed/writable").c_str(), 0666);
    // Asserted, because the case for this file means nothing unless the owner really changed: with
    // root as owner it would look just like closed/uninstall.
    ASSERT_EQ(::chown(dir_.file("closed/foreign").c_str(), 12345, 0), 0);
    struct Case {
        std::string program;
        bool safe;
    };
    const Case cases[] = {
        {dir_.file("closed/uninstall"), true},
        {dir_.file("open/uninstall"), false},     // a directory above it is writable by all
        {dir_.file("closed/writable"), false},    // the file itself
        {dir_.file("closed/foreign"), false},     // owned by another user
        {dir_.file("closed/missing"), false},
        {"sh", true},                             // found on PATH
    };
    // Result and error chain must agree: an accepted program leaves the chain empty, a refused one
    // fills it. A path that does not exist cannot be examined and is refused as well, and a bare
    // name is resolved through PATH before the check.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program);
        ErrorChain err;
        EXPECT_EQ(checkUninstallerOwnership(c.program.c_str(), err), c.safe);
        EXPECT_EQ(static_cast<bool>(err), !c.safe);
    }

    // Through the operation: refused without being started, marked failed.
    std::strcpy(installer_.getControlVariableName(kRoleUninstallError), "UNINSTALL_ERROR");
    DialogDescription& dialog = loadDialog("<ExternalLegacyApplication>[DIR]/open/uninstall</ExternalLegacyApplication>");
    auto* condition = new ExternalInstallationCondition();
    uninstallExternalApplications(installer_, SharedHandle<DlgCondition>(condition), *condition, dialog, &ui_);
    // The fake would have noted any attempt to start, so an empty list shows that the refusal
    // comes before the uninstall call.
    EXPECT_TRUE(installer_.uninstalled.empty());
    ASSERT_EQ(condition->applications.count(), 1);
    EXPECT_TRUE(condition->applications[0].failed);
    EXPECT_NE(console_.text().find("is writable by a user other than root"), std::string::npos);
    RefString value;
    installer_.variables.getValueString("UNINSTALL_ERROR", value);
    // A refusal has no exit code of a program to report, so the variable receives -1. The console
    // message checked above carries the reason.
    EXPECT_STREQ(value.c_str(), "-1");
}

// A product whose action log exists without a registration: kind 2, and the
// loading sequence sets PreviousInstallation "2" and ShouldUninstall "1".
TEST_F(PreviousInstallationsTest, LogWithoutRegistrationIsKindTwo) {
    const std::string log = dir_.file("product.log");
    // The smallest complete log: a description path, an empty backup line and a variable count of
    // 0. The registry names no such product, so the log alone has to reveal the installation.
    writeWholeFile(log, "/saved.xml\r\n\r\nNUMVARS\t0\r\n");
    ErrorChain err;
    // The description links the pieces: InstallLogFile says where to look, and
    // InstallerControlVariables names the variables, PREVIOUS and SHOULD, that receive the two
    // answers. The checks below therefore read those names and not the element names.
    const std::string xml =
        "<ZyndoGroupInstallation><ProductDesc><Fullname>Logged Product</Fullname></ProductDesc>"
        "<Installation><Uninstall><InstallLogFile>" + log + "</InstallLogFile></Uninstall></Installation>"
        "<DefValues/><InstallerControlVariables><PreviousInstallation>PREVIOUS</PreviousInstallation>"
        "<ShouldUninstall>SHOULD</ShouldUninstall></InstallerControlVariables>"
        "<Dialogs><Welcome/></Dialogs></ZyndoGroupInstallation>";
    ASSERT_TRUE(installer_.description.ParseBuffer(xml, -1, kXmlStrictAll, err));
    // Needs the parsed description from the line above. The log is looked for during this call, so
    // the file had to be written beforehand.
    ASSERT_EQ(installer_.extractInstallationData(nullptr), 0) << console_.text();
    EXPECT_EQ(installer_.getPreviousInstallationKind(), 2);
    RefString value;
    installer_.variables.getValueString("PREVIOUS", value);
    EXPECT_STREQ(value.c_str(), "2");
    installer_.variables.getValueString("SHOULD", value);
    EXPECT_STREQ(value.c_str(), "1");
    // The log is remembered as one entry, labelled with the product's Fullname and holding the
    // path of the log where a registered product would have its tag.
    ASSERT_EQ(installer_.previousLogs.count(), 1);
    EXPECT_STREQ(installer_.previousLogs[0].label.c_str(), "Logged Product");
    EXPECT_STREQ(installer_.previousLogs[0].pathOrTag.c_str(), log.c_str());
}

}  // namespace
