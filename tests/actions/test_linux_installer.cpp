// The platform class's overrides that the installer core relies on (the
// registry queries and the answers-file path) and the previous-installation
// checks of the loading sequence. The registry of installations is a file
// in a temporary directory.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "foundation/console.h"
#include "installer/actions/installs_registry.h"
#include "installer/actions/linux_installer.h"
#include "installer/core/previous_installations.h"
#include "tests/support/capture_console.h"
#include "tests/support/temp_dir.h"

namespace {

// Runs one installer against a throwaway registry and reads the results back through its return
// values, its variables and the captured console text. Tests write registry entries directly with
// registerApp, and the installer sees them because it was built with the same path. Tests that
// depend on the product name or on description elements call loadDescription before they query.
// The detection tests then follow data from registry, description or action log into installer
// variables and the list of previous logs.
class LinuxInstallerTest : public ::testing::Test {
protected:
    // A fatal failure here makes the test framework skip the test body, so tests may rely on the
    // variables and the log console being ready.
    void SetUp() override {
        ErrorChain err;
        ASSERT_TRUE(installer_.variables.init("HostInstallation", &installer_, &console_, err));
        installer_.setLogConsole(&console_, 0);
    }
    // `product` goes inside ProductDesc, `body` after it.
    void loadDescription(const std::string& body, const std::string& product = "") {
        // Fullname is fixed to "Demo App": tests register that name to make the product itself
        // count as installed.
        writeWholeFile(dir_.file("zyndo_install.xml"),
                       "<ZyndoGroupInstallation><ProductDesc><Fullname>Demo App</Fullname>" + product +
                           "</ProductDesc>" + body + "</ZyndoGroupInstallation>");
        ErrorChain err;
        installer_.initFileManager(err, dir_.path().c_str(), 0, 0, kInitDirectoryTree, nullptr);
        // A fatal assertion in a helper returns from the helper alone; the calling test carries
        // on.
        ASSERT_FALSE(err) << err.head()->message;
    }
    // logArgument is pasted unquoted after -log=, so the caller supplies the quotes that a path
    // with blanks needs. The command keeps an "uninstall" directory in its path because the
    // log-file lookup throws on a command without one.
    void registerApp(const char* name, const std::string& logArgument) {
        const std::string command = "/opt/app/uninstall/uninstall -uninstallApp=\"" + std::string(name) + "\" -log=" +
                                    logArgument;
        ASSERT_TRUE(writeInstalledApplication(registry_.c_str(), name, "/opt/app", command.c_str()));
    }

    // Declaration order matters: registry_ is built from dir_, and installer_ takes registry_'s
    // characters and is later given console_, so installer_ comes last and is destroyed first.
    TempDir dir_;
    // The "zyndo" subdirectory does not exist at first; the first registry write creates it. Until
    // a test calls registerApp it therefore sees no registry at all.
    std::string registry_ = dir_.file("zyndo/zyndo_installs");
    CaptureConsole console_;
    // The third argument is the administrator flag. The explicit path wins over the location that
    // the flag would select.
    LinuxInstaller installer_{0, 0, 1, registry_.c_str()};
};

TEST_F(LinuxInstallerTest, RegistryLocationFollowsTheAdministratorFlag) {
    EXPECT_EQ(installer_.getRegistryPath(), registry_);
    LinuxInstaller admin(0, 0, 1);
    EXPECT_EQ(admin.getRegistryPath(), "/var/log/zyndo_installs");
    const char* home = getenv("HOME");
    // Copied, because setenv may invalidate the pointer that getenv returned. Afterwards home is
    // just compared with null, to tell an unset HOME from an empty one.
    const std::string savedHome = home != nullptr ? home : "";
    setenv("HOME", "/home/someone", 1);
    LinuxInstaller user(0, 0, 0);
    EXPECT_EQ(user.getRegistryPath(), "/home/someone/.Zyndo/zyndo_installs");
    if (home != nullptr) setenv("HOME", savedHome.c_str(), 1); else unsetenv("HOME");
}

// The same installer answers 0 and later non-zero for one name, so a negative answer must not be
// cached across a registry write.
TEST_F(LinuxInstallerTest, IsApplicationInstalledFromTheRegistry) {
    loadDescription("");
    EXPECT_EQ(installer_.isApplicationInstalled("Demo App", 0), 0);  // no registry yet
    EXPECT_EQ(installer_.isApplicationInstalled(nullptr, 0), 0);
    registerApp("Demo App2", "\"/var/log/app2.log\"");
    EXPECT_EQ(installer_.isApplicationInstalled("Demo App", 0), 0);  // a longer name is another app
    registerApp("Demo App", "\"/var/log/app.log\"");
    EXPECT_NE(installer_.isApplicationInstalled("Demo App", 0), 0);
    EXPECT_NE(installer_.isApplicationInstalled(nullptr, 0), 0);  // the product name
}

TEST_F(LinuxInstallerTest, IsApplicationInstalledByPath) {
    installer_.variables.setValue("DIR", dir_.path().c_str());
    // An expansion that yields an empty string is treated as a failure: the answer is 0 and the
    // unexpanded text is logged.
    installer_.variables.setValue("EMPTY", "");
    writeWholeFile(dir_.file("present"), "x");
    EXPECT_NE(installer_.isApplicationInstalled("[DIR]/present", kInstalledCheckPath), 0);
    EXPECT_EQ(installer_.isApplicationInstalled("[DIR]/absent", kInstalledCheckPath), 0);
    EXPECT_EQ(installer_.isApplicationInstalled("[EMPTY]", kInstalledCheckPath), 0);
    EXPECT_NE(console_.captured.find(
                  "ERROR: Could not expand the provided application name for existance check: [EMPTY]"),
              std::string::npos)
        << console_.captured;
}

// The registry lookup throws when its file is absent. The override must turn that into a log line
// and a 0 answer, so that callers need no exception handling for it.
TEST_F(LinuxInstallerTest, ApplicationLogFile) {
    char buffer[kInstallerPathSize];
    // No registry at all: the registry's failure is logged, the answer is 0.
    EXPECT_EQ(installer_.getApplicationLogFile("Demo App", buffer, sizeof buffer), 0);
    EXPECT_NE(console_.captured.find("ERROR: Unable to open app installations collection file"), std::string::npos)
        << console_.captured;
    registerApp("Demo App", "\"/var/log/demo app.log\"");
    ASSERT_NE(installer_.getApplicationLogFile("Demo App", buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "/var/log/demo app.log");
    EXPECT_EQ(installer_.getApplicationLogFile("Other", buffer, sizeof buffer), 0);
}

TEST_F(LinuxInstallerTest, ConfigFile) {
    char buffer[16] = "untouched";
    // With no path set the call still succeeds and gives an empty string, so callers must test the
    // text and not the result.
    EXPECT_TRUE(installer_.getConfigFile(buffer, sizeof buffer));
    EXPECT_STREQ(buffer, "");
    installer_.setConfigFile("/tmp/answers/config.xml");
    EXPECT_TRUE(installer_.getConfigFile(buffer, sizeof buffer));
    // The 16-byte buffer holds 15 characters and the terminator: "/tmp/answers/" takes 13, which
    // leaves room for "co".
    EXPECT_STREQ(buffer, "/tmp/answers/co");  // cut to size - 1
    char untouched[4] = "abc";
    // With size 0 not even a terminator may be written.
    EXPECT_TRUE(installer_.getConfigFile(untouched, 0));
    EXPECT_STREQ(untouched, "abc");
    installer_.setConfigFile(nullptr);  // changes nothing
    installer_.setConfigFile(std::string(1600, 'c').c_str());  // refused, not cut
    // A full-size buffer shows the whole path, proving that both refused calls kept the earlier
    // value.
    char full[kInstallerPathSize];
    EXPECT_TRUE(installer_.getConfigFile(full, sizeof full));
    EXPECT_STREQ(full, "/tmp/answers/config.xml");
}

// proceed is set to true before each check, so the false seen afterwards comes from the check
// itself. The first case is switched off by the description, the second by unpack mode with no
// description loaded.
TEST_F(LinuxInstallerTest, PreviousInstallationCheckCanBeSwitchedOff) {
    loadDescription(
        "<Installation><GlobalSettings><PreviousInstallationCheck>0</PreviousInstallationCheck></GlobalSettings>"
        "</Installation><InstallerControlVariables/>");
    std::strcpy(installer_.getControlVariableName(kRoleInstallationsCount), "COUNT");
    bool proceed = true;
    checkPreviousInstallations(installer_, proceed);
    EXPECT_FALSE(proceed);
    char value[16] = "unset";
    // NotFound shows that a switched-off check leaves the count variable uncreated, rather than
    // storing 0 in it.
    EXPECT_EQ(installer_.variables.getValue("COUNT", value, sizeof value), VariableLookupResult::NotFound);

    LinuxInstaller unpacking(0, 0, 1, registry_.c_str());
    unpacking.setUnpackInstall("/tmp", RefString());
    proceed = true;
    checkPreviousInstallations(unpacking, proceed);
    EXPECT_FALSE(proceed);
}

TEST_F(LinuxInstallerTest, RegisteredPreviousInstallation) {
    const std::string log = dir_.file("previous.log");
    // NUMVARS gives the number of VAR lines that follow, with name and value separated by tabs and
    // lines ended by CR LF.
    writeWholeFile(log, "/saved.xml\r\n\r\nNUMVARS\t1\r\nVAR\tINSTALL_DIR\t/opt/previous\r\n");
    loadDescription("", "<LegacyApplication>Old Tool</LegacyApplication>");
    std::strcpy(installer_.getControlVariableName(kRoleShouldUninstall), "SHOULD_UNINSTALL");
    std::strcpy(installer_.getControlVariableName(kRolePreviousInstallation), "PREVIOUS");
    std::strcpy(installer_.getControlVariableName(kRoleLegacyInstallation), "LEGACY");
    registerApp("Demo App", "\"" + log + "\"");
    // This log file is not created, yet the legacy application is still reported below: being
    // registered is enough.
    registerApp("Old Tool", "\"/nowhere.log\"");
    // Set to a different value first, so that finding /opt/previous later proves the log's value
    // replaced it.
    installer_.variables.setValue("INSTALL_DIR", "/opt/new");
    // Both applications are registered, but uninstall mode reports none of them.
    EXPECT_EQ(detectPreviousInstallations(installer_, true), 0);  // uninstall mode
    bool proceed = true;
    checkPreviousInstallations(installer_, proceed);
    EXPECT_TRUE(proceed);
    EXPECT_EQ(installer_.previousInstallationKind, 1);
    // Two names were found, the product and the legacy application, but they are not added
    // together here.
    EXPECT_EQ(installer_.registeredPreviousCount, 1);
    char value[64] = {};
    installer_.variables.getValue("SHOULD_UNINSTALL", value, sizeof value);
    EXPECT_STREQ(value, "1");
    installer_.variables.getValue("PREVIOUS", value, sizeof value);
    EXPECT_STREQ(value, "1");
    installer_.variables.getValue("LEGACY", value, sizeof value);
    EXPECT_STREQ(value, "1");
    // The previous installation's variables were read from its log.
    installer_.variables.getValue("INSTALL_DIR", value, sizeof value);
    EXPECT_STREQ(value, "/opt/previous");
    // Reading the old action log must not leave the installer in uninstall mode.
    EXPECT_FALSE(installer_.isUninstallMode());
    EXPECT_NE(console_.captured.find("Found installed legacy app: \"Old Tool\""), std::string::npos);
}

TEST_F(LinuxInstallerTest, CollectPreviousInstallLogs) {
    const std::string own = dir_.file("own.log");
    const std::string legacy = dir_.file("legacy.log");
    writeWholeFile(own, "x");
    writeWholeFile(legacy, "x");
    // Six entries, of which three survive: the product's log, "Legacy" and the second "Manual".
    // The legacy log without AppName is dropped with a warning, the missing file is skipped, and
    // the condition 1 == 0 rules out the first manual step.
    loadDescription("<Installation><Uninstall><InstallLogFile>[LOGDIR]//own.log</InstallLogFile>"
                    "<LegacyInstallLogFile>" + legacy + "</LegacyInstallLogFile>"
                    "<LegacyInstallLogFile AppName=\"Missing\">" + dir_.file("missing.log") + "</LegacyInstallLogFile>"
                    "<LegacyInstallLogFile AppName=\"Legacy\">" + legacy + "</LegacyInstallLogFile>"
                    "<ManualUninstall AppName=\"Manual\" Condition=\"1 == 0\">SkippedStep</ManualUninstall>"
                    "<ManualUninstall AppName=\"Manual\">ManualStep</ManualUninstall>"
                    "</Uninstall></Installation>");
    // Set after the description is loaded, so [LOGDIR] has to be expanded when the logs are
    // collected.
    installer_.variables.setValue("LOGDIR", dir_.path().c_str());
    EXPECT_FALSE(collectPreviousInstallLogs(installer_, true));  // uninstall mode: nothing
    EXPECT_EQ(installer_.previousLogs.count(), 0);
    EXPECT_TRUE(collectPreviousInstallLogs(installer_, false));
    EXPECT_EQ(installer_.previousInstallationKind, 2);
    // Manual steps count as legacy too: "Legacy" and "Manual" make 2, and the product's own log is
    // left out.
    EXPECT_EQ(installer_.legacyLogCount, 2);
    ASSERT_EQ(installer_.previousLogs.count(), 3);
    EXPECT_EQ(installer_.previousLogs[0].label, "Demo App");
    EXPECT_EQ(installer_.previousLogs[0].pathOrTag, own);  // cleaned: the doubled '/' is gone
    EXPECT_EQ(installer_.previousLogs[1].label, "Legacy");
    EXPECT_EQ(installer_.previousLogs[2].pathOrTag, "ManualStep");
    // This flag tells how to read pathOrTag: here it holds the name of a step, not a file path.
    EXPECT_EQ(installer_.previousLogs[2].flags, kPreviousLogManual);
    EXPECT_NE(console_.captured.find("WARNING: No Application name specified to a legacy application!"),
              std::string::npos);
}

TEST_F(LinuxInstallerTest, ExternalLegacyApplications) {
    writeWholeFile(dir_.file("external"), "x");
    loadDescription("", "<ExternalLegacyApplication Details=\"x86;msi_package\">[DIR]/external</ExternalLegacyApplication>"
                    "<ExternalLegacyApplication>[DIR]/absent</ExternalLegacyApplication>"
                    "<ExternalLegacyApplication Details=\"regex_match\">{GUID}</ExternalLegacyApplication>");
    installer_.variables.setValue("DIR", dir_.path().c_str());
    // Of the three entries the existing file alone counts; the absent path and the regex_match
    // entry add nothing. Without a configured variable name the count is still returned, with a
    // warning.
    EXPECT_EQ(detectExternalLegacyApplications(installer_), 1);
    EXPECT_NE(console_.captured.find("WARNING: External legacy installation variable is not specified"),
              std::string::npos);
    std::strcpy(installer_.getControlVariableName(kRoleExternalLegacyInstallation), "EXTERNAL");
    EXPECT_EQ(detectExternalLegacyApplications(installer_), 1);
    char value[8] = {};
    installer_.variables.getValue("EXTERNAL", value, sizeof value);
    EXPECT_STREQ(value, "1");
}

// The details are separated by semicolons, ignoring case and empty parts. Starting from 2, x86
// adds 1 and msi_package adds 8, giving 11, while regex_match adds 4, giving 6. substring adds no
// bit, so the false result is its sole trace; an unknown word changes nothing.
TEST(DetectionDetails, Table) {
    struct Case {
        const char* details;
        int32_t flags;
        bool exact;
    };
    const Case cases[] = {
        {nullptr, 2, true},      {"x86;msi_package", 11, true}, {"X86;;", 3, true},
        {"regex_match", 6, false}, {"substring", 2, false},     {"bogus", 2, true},
    };
    for (const Case& c : cases) {
        // Reset for each row, because the call adds bits to the value it is given.
        int32_t flags = kInstalledCheckPath;
        EXPECT_EQ(parseDetectionDetails(flags, c.details, nullptr), c.exact) << (c.details ? c.details : "(null)");
        EXPECT_EQ(flags, c.flags) << (c.details ? c.details : "(null)");
    }
}

TEST_F(LinuxInstallerTest, VariablesFromTheActionLog) {
    const std::string log = dir_.file("install.log");
    writeWholeFile(log, "/saved.xml\r\n\r\nNUMVARS\t2\r\nVAR\tA\tone\r\nVAR\tB\t\r\n");
    // The variables come from the parsed log, so parseInstallationLog has to run first; before
    // that the answer is -1.
    EXPECT_EQ(loadVariablesFromActionLog(installer_), -1);  // nothing parsed yet
    ErrorChain err;
    installer_.parseInstallationLog(err, log.c_str());
    ASSERT_FALSE(err);
    EXPECT_EQ(loadVariablesFromActionLog(installer_), 0);
    char value[16] = "x";
    EXPECT_EQ(installer_.variables.getValue("A", value, sizeof value), VariableLookupResult::FoundOwn);
    EXPECT_STREQ(value, "one");
    // An empty value in the log still creates the variable: B is found and overwrites the "one"
    // left in the buffer.
    EXPECT_EQ(installer_.variables.getValue("B", value, sizeof value), VariableLookupResult::FoundOwn);
    EXPECT_STREQ(value, "");
}

}  // namespace
