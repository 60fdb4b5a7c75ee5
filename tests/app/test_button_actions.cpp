// Button actions: one table of Action texts against a recording UI and an
// installer that records what it is asked to start.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/button_actions.h"
#include "app/installation_controller.h"
#include "installer/core/installer_ui.h"
#include "installer/actions/linux_installer.h"
#include "installer/actions/program_launch.h"
#include "tests/core/variable_test_support.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_ui.h"

namespace {

// Feeds Action texts of buttons to an InstallationController and checks what it does with them.
// Two doubles stand in for the window and the installer: each appends a short word to its own
// event text when the controller calls it, and the table test compares these texts along with the
// exit flag, a variable and the log. A second test uses an unmodified LinuxInstaller to see a URL
// refused, and a third calls the classifier directly, with no controller. The controller tests
// initialize the variables, set the log console and append a page before they call start, and
// start comes before the first action.
class RecordingUI : public TestUI {
public:
    // Notes the question before giving the row's prepared answer, so a declined Cancel still shows
    // that the user was asked.
    bool confirmCancel() override {
        events += "confirm ";
        return confirm;
    }
    void setWindowState(int32_t state) override { events += "window" + std::to_string(state) + " "; }
    ErrorChain setExitConfirmationDialog() override {
        events += "exitDialog ";
        return {};
    }
    ErrorChain returnFromExitConfirmationDialog() override {
        events += "returnFromExit ";
        return {};
    }
    void showLanguageMenu(int32_t kind, InstallationController*) override {
        events += "languages" + std::to_string(kind) + " ";
    }
    // Each entry ends in a blank and is appended in call order, so a comparison also catches a
    // swapped, repeated or extra call. Expected texts need that final blank, as in "window3
    // languages1 returnFromExit ".
    std::string events;
    bool confirm = false;
};

// Records help requests and program starts instead of doing them.
class RecordingInstaller : public LinuxInstaller {
public:
    using LinuxInstaller::LinuxInstaller;
    int32_t showHelp(InstallerUI*) override {
        events += "help ";
        return 0;
    }
    void runProgram(ErrorChain& err, const char* program, const RefString*, int32_t count, uint32_t flags,
                    const char*, InstallerUI*, int32_t, RefString*, RunProgramOptions*) override {
        err.reset();
        events += "open(" + std::string(program) + "," + std::to_string(flags) + "," + std::to_string(count) + ") ";
        if (refuse) makeError(err, "runProgram", -1, "refused");
    }
    std::string events;
    bool refuse = false;
};

// Every row builds its own folder, console, installer and controller, so events, log lines and
// variable values cannot carry over from one row to the next.
TEST(ButtonActionsTest, Table) {
    struct Case {
        const char* action;
        bool confirm;
        const char* uiEvents;
        const char* installerEvents;
        bool exitRequested;
        // An empty text here or in `logged` skips that check; it does not assert that nothing was
        // set or logged.
        const char* variable;  // NAME=value expected afterwards, or ""
        const char* logged;    // a line expected in the log, or ""
    };
    // Cancel ends the list whatever the answer: "Cancel;Help" never reaches Help, and confirm only
    // decides whether exit is requested. ExitConfirmed does not end it, as the Run part after it
    // still logs its line.
    const Case cases[] = {
        {"Cancel;Help", true, "confirm ", "", true, "", ""},
        {"Cancel;Help", false, "confirm ", "", false, "", ""},
        {"cancel", false, "confirm ", "", false, "", ""},
        {"Help;ExitConfirmed", false, "", "help ", true, "", ""},
        {"ExitConfirmed;Run:Cleanup", false, "", "", true, "", "Running Files for installation tag: <Cleanup>"},
        {"rUN:Cleanup", false, "", "", false, "", "Running Files for installation tag: <Cleanup>"},
        {"Run:", false, "", "", false, "", "WARNING: Empty action tag in a button!"},
        {"URL:", false, "", "", false, "", "WARNING: Empty URL in a button"},
        {"url:https://zyndo.example/Help", false, "", "open(https://zyndo.example/Help,1,0) ", false, "", ""},
        {"[NAME]='set';[OTHER]='too'", false, "", "", false, "NAME=set", ""},
        {"NAME", false, "", "", false, "NAME=before", ""},
        {"[NAME]=unquoted", false, "", "", false, "NAME=before", ""},
        {"Iconize;SelectLanguage;ReturnFromExit", false, "window3 languages1 returnFromExit ", "", false, "", ""},
        {"ConfirmExit", false, "exitDialog ", "", false, "", ""},
        {";;", false, "", "", false, "NAME=before", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.action);
        TempDir dir("zyndo-buttons");
        MemoryConsole console;
        RecordingInstaller installer(0, 0, 0, dir.file("registry").c_str());
        ErrorChain err;
        ASSERT_TRUE(installer.variables.init("HostInstallation", &installer, &console, err));
        installer.setLogConsole(&console, 0);
        // The known starting value lets the rows with a malformed assignment prove that NAME was
        // left alone.
        installer.variables.declareVariable("NAME", "before");
        installer.variables.setValue("NAME", "before");
        ASSERT_TRUE(installer.description.ParseBuffer(
            "<ZyndoGroupInstallation><Cleanup/></ZyndoGroupInstallation>", -1, kXmlStrictAll, err));
        DialogDescription page;
        std::snprintf(page.name, sizeof page.name, "Page");
        installer.dialogs.append(std::move(page));
        DialogDescription last;
        std::snprintf(last.name, sizeof last.name, "Other");
        installer.dialogs.append(std::move(last));
        RecordingUI ui;
        ui.confirm = c.confirm;
        InstallationController controller(&installer, &ui, &console);
        controller.start();
        controller.performButtonActions(c.action);
        EXPECT_EQ(ui.events, c.uiEvents);
        EXPECT_EQ(installer.events, c.installerEvents);
        EXPECT_EQ(controller.isExitRequested(), c.exitRequested);
        if (c.variable[0] != '\0') {
            const std::string expected(c.variable);
            // Splits at the first '=': "NAME=set" gives the name NAME and the value "set". A row
            // without '=' would use its whole text for both, since npos + 1 wraps to 0.
            const size_t eq = expected.find('=');
            RefString value;
            installer.variables.getValueString(expected.substr(0, eq).c_str(), value);
            EXPECT_EQ(std::string(value.c_str()), expected.substr(eq + 1));
        }
        if (c.logged[0] != '\0') {
            EXPECT_NE(console.text().find(c.logged), std::string::npos) << console.text();
        }
    }
}

// Takes the plain LinuxInstaller because RecordingInstaller overrides runProgram and would record
// the URL instead of refusing it.
TEST(ButtonActionsTest, UrlFailuresAreLoggedAndOnlyAllowedSchemesOpen) {
    TempDir dir("zyndo-buttons");
    MemoryConsole console;
    LinuxInstaller installer(0, 0, 0, dir.file("registry").c_str());
    ErrorChain err;
    ASSERT_TRUE(installer.variables.init("HostInstallation", &installer, &console, err));
    installer.setLogConsole(&console, 0);
    DialogDescription page;
    installer.dialogs.append(std::move(page));
    RecordingUI ui;
    InstallationController controller(&installer, &ui, &console);
    controller.start();
    // Nothing is started for a scheme outside the opener's list.
    controller.performButtonActions("URL:javascript:alert(1)");
    // The match stops at "Refusing", so the rest of the message can change without breaking the
    // test.
    EXPECT_NE(console.text().find("ERROR: Failed opening URL: javascript:alert(1) (error: [runProgram] -1: Refusing"),
              std::string::npos)
        << console.text();
    // No expectation follows: the test just needs a null action text to return without crashing.
    controller.performButtonActions(nullptr);
}

TEST(ButtonActionsTest, PartsAreClassifiedWithoutRegardToCase) {
    struct Case {
        const char* part;
        ButtonActionKind kind;
        const char* argument;
    };
    // Keywords match in any case while arguments keep theirs, as in "Mixed/Case". A malformed part
    // comes back whole as its argument, and blanks are not trimmed, so "Cancel " is malformed.
    // "[A]=''" is a valid empty value, but in "[A]='" one quote cannot both open and close it.
    const Case cases[] = {
        {"HELP", ButtonActionKind::Help, ""},
        {"evaltriggers", ButtonActionKind::EvalTriggers, ""},
        {"Run:Tag Name", ButtonActionKind::Run, "Tag Name"},
        {"URL:Mixed/Case", ButtonActionKind::Url, "Mixed/Case"},
        {"Runner", ButtonActionKind::Malformed, "Runner"},
        {"Cancel ", ButtonActionKind::Malformed, "Cancel "},
        {"[A]=''", ButtonActionKind::Assignment, "[A]=''"},
        {"[A]='x'", ButtonActionKind::Assignment, "[A]='x'"},
        {"[]='x'", ButtonActionKind::Malformed, "[]='x'"},
        {"[A]='", ButtonActionKind::Malformed, "[A]='"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.part);
        // Declared inside the loop so that a row cannot pass on an argument left by the one
        // before.
        std::string_view argument;
        EXPECT_EQ(classifyButtonAction(c.part, argument), c.kind);
        EXPECT_EQ(argument, c.argument);
    }
}

}  // namespace
