// The children of a RunningApps dialog: what parseRunningApps puts into the
// condition, what it ends, what it warns about, and when the dialog is
// needed at all.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "installer/actions/dialog_conditions.h"
#include "installer/actions/embedded_installations.h"
#include "installer/actions/linux_installer.h"
#include "installer/actions/running_apps.h"
#include "tests/core/variable_test_support.h"
#include "tests/support/child_exec.h"
#include "tests/support/temp_dir.h"

namespace {

// Each test writes the children of a RunningApps dialog as XML, parses them into condition_ and
// checks the collected applications, the retry values and the console text, or asks whether the
// dialog is needed. load stores the XML in an installer's own description and answers the element
// index that parsing and needed() take. That index belongs to the description just loaded, so a
// later load on the same installer makes it stale. The fixture is built anew for each test, but
// within one test condition_ and the console text keep what earlier steps put there.
class RunningAppsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ErrorChain err;
        // The variables must be initialised before APP_DIR is declared in them. A fatal failure in
        // SetUp keeps the test body from running on a half-built installer.
        ASSERT_TRUE(installer_.variables.init("HostInstallation", &installer_, &console_, err));
        installer_.setLogConsole(&console_, 3);
        installer_.variables.declareVariable("APP_DIR", "/opt/app");
    }

    // Parses `children` as the RunningApps dialog and answers its element.
    int32_t load(Installer& installer, const std::string& children) {
        ErrorChain err;
        const std::string xml = "<ZyndoGroupInstallation><Dialogs><RunningApps>" + children +
                                "</RunningApps></Dialogs></ZyndoGroupInstallation>";
        // Start from an empty tree, since some tests load several dialogs into the same installer.
        installer.description = PXML();
        // EXPECT rather than ASSERT, because the ASSERT macros return without a value and so do
        // not compile in a function that returns one.
        EXPECT_TRUE(installer.description.ParseBuffer(xml, -1, kXmlStrictAll, err));
        return installer.description.FindNextTag("RunningApps");
    }

    // A component with its own RunningApps children.
    Installer* addComponent(const char* alias, const std::string& children) {
        // The alias is set as componentName, the name by which ExecuteEmbeddedRunningApps refers
        // to the component. Its variables are its own, while its messages go to the shared
        // console_. Components are reached later by index in the order of these calls.
        Installer* sub = installer_.createSubInstaller(0);
        sub->componentName = alias;
        ErrorChain err;
        EXPECT_TRUE(sub->variables.init(alias, sub, &console_, err));
        sub->setLogConsole(&console_, 3);
        load(*sub, children);
        installer_.embeddedInstallers.append(sub);
        return sub;
    }

    // Looks at the description of installer_ only, so element must come from the latest load on
    // installer_, not from one on a component.
    bool needed(int32_t element) {
        DialogDescription dialog;
        dialog.node = element;
        return needsRunningAppsDialog(installer_, dialog);
    }

    // Searches everything printed since the start of the test, so a hit does not tell which of
    // several calls printed the line.
    bool logged(const std::string& line) const { return console_.text().find(line) != std::string::npos; }

    TempDir dir_{"zyndo-running-apps"};
    MemoryConsole console_;
    // Members are built in declaration order and destroyed in reverse. dir_ has to come first
    // because its path is used here, and console_ has to outlive the installer that holds a
    // pointer to it.
    LinuxInstaller installer_{0, 0, 0, dir_.file("registry").c_str()};
    RunningAppsCondition condition_;
};

TEST_F(RunningAppsTest, TestApplicationsAndRetryValues) {
    const int32_t element = load(installer_,
                                 "<TestApp>first</TestApp>"
                                 "<testapp Directory=\"[APP_DIR]/bin\">second</testapp>"
                                 "<TestApp Condition=\"0\">skipped</TestApp>"
                                 "<TestApp Condition=\"[[[\">counted</TestApp>"
                                 "<ConsoleUIRetryStepMs>200</ConsoleUIRetryStepMs>"
                                 "<ConsoleUIRetryStepMs>abc</ConsoleUIRetryStepMs>"
                                 "<ConsoleUIRetryStepMs>-5</ConsoleUIRetryStepMs>"
                                 "<ConsoleUIRetryOverallMs></ConsoleUIRetryOverallMs>"
                                 "<ConsoleUIRetryOverallMs>1000</ConsoleUIRetryOverallMs>"
                                 "<Unknown>ignored</Unknown>");
    parseRunningApps(installer_, condition_, nullptr, element);
    // Of the four test applications only "skipped" is dropped. The lower-case testapp tag is
    // matched as well, and "[[[", which cannot be evaluated, does not remove its entry.
    ASSERT_EQ(condition_.applications.count(), 3);
    EXPECT_STREQ(condition_.applications[0].application.c_str(), "first");
    // Without a Directory attribute the field stays null, which the log shows as <any>. The second
    // entry has [APP_DIR]/bin expanded to /opt/app/bin.
    EXPECT_TRUE(condition_.applications[0].directory.isNull());
    EXPECT_STREQ(condition_.applications[1].directory.c_str(), "/opt/app/bin");
    EXPECT_STREQ(condition_.applications[2].application.c_str(), "counted") << "an evaluation error counts as true";
    EXPECT_EQ(condition_.applications[0].flags, 0);
    // 200 is stored first, then "abc" fails to parse and -5 is not positive. Each is refused with
    // its own warning and neither resets the step.
    EXPECT_EQ(condition_.retryStepMs, 200) << "a bad value leaves the earlier one";
    EXPECT_EQ(condition_.retryOverallMs, 1000);
    EXPECT_TRUE(logged(">>> Starting 'RunningApps' for alias: <MAIN>"));
    EXPECT_TRUE(logged(">> Registered running test application: first (dir: <any>)"));
    EXPECT_TRUE(logged(">> Registered running test application: second (dir: /opt/app/bin)"));
    EXPECT_TRUE(logged("WARNING: Failed to parse tag data \"abc\" in <ConsoleUIRetryStepMs>"));
    EXPECT_TRUE(logged("WARNING: Value of <ConsoleUIRetryStepMs> must be a positive number"));
    EXPECT_TRUE(logged(">>> Registered console retry duration: 1000ms (step: 200ms)"));
    EXPECT_TRUE(logged(">>> Ending 'RunningApps' for alias: <MAIN>"));
    EXPECT_FALSE(needed(element)) << "test applications alone need no dialog";
}

TEST_F(RunningAppsTest, StepNotBelowOverallIsWarnedAndKept) {
    const int32_t element = load(installer_,
                                 "<ConsoleUIRetryStepMs>500</ConsoleUIRetryStepMs>"
                                 "<ConsoleUIRetryOverallMs>300</ConsoleUIRetryOverallMs>");
    // 500 is not below 300, so the pair is reported, but neither number is adjusted or dropped.
    parseRunningApps(installer_, condition_, nullptr, element);
    EXPECT_EQ(condition_.retryStepMs, 500);
    EXPECT_EQ(condition_.retryOverallMs, 300);
    EXPECT_TRUE(logged("WARNING: RunningApps retries error - <ConsoleUIRetryOverallMs> value must be bigger than "
                       "<ConsoleUIRetryStepMs>"));
}

TEST_F(RunningAppsTest, EmbeddedComponentsAreFollowedUnlessSkipped) {
    addComponent("one", "<TestApp Condition=\"[OWN] == 1\">from-one</TestApp>");
    // The condition is evaluated during parseRunningApps, not while loading, so OWN may be
    // declared after the XML that uses it.
    installer_.embeddedInstallers[0]->variables.declareVariable("OWN", "1");
    addComponent("two", "<TestApp>from-two</TestApp>");
    addComponent("bare", "");
    // Even with no children addComponent leaves an empty RunningApps element, so the whole
    // description is cleared to make the tag itself missing.
    installer_.embeddedInstallers[2]->description = PXML();
    setSkipComponents(&installer_, RefString("two"));
    // Runs after all components were appended and the skip list was set, as it works out the
    // skipped state from both.
    computeSkippedComponents(installer_);
    const int32_t element = load(installer_,
                                 "<ExecuteEmbeddedRunningApps>one</ExecuteEmbeddedRunningApps>"
                                 "<ExecuteEmbeddedRunningApps>two</ExecuteEmbeddedRunningApps>"
                                 "<ExecuteEmbeddedRunningApps>three</ExecuteEmbeddedRunningApps>"
                                 "<ExecuteEmbeddedRunningApps>bare</ExecuteEmbeddedRunningApps>");
    parseRunningApps(installer_, condition_, nullptr, element);
    // Four references give one application: "two" is skipped, "three" does not exist and "bare"
    // has no RunningApps tag. None of these stops the parsing of the others.
    ASSERT_EQ(condition_.applications.count(), 1) << "a component's conditions use its own variables";
    EXPECT_STREQ(condition_.applications[0].application.c_str(), "from-one");
    EXPECT_TRUE(logged(">>> Starting 'RunningApps' for alias: one"));
    EXPECT_TRUE(logged("Skipping embedded 'RunningApps' for alias: \"two\" because the component installation is "
                       "skipped"));
    EXPECT_TRUE(logged("WARNING: Could not find embedded installer with alias \"three\""));
    EXPECT_TRUE(logged("WARNING: Embedded 'RunningApps' tag was not found for alias \"bare\""));
    EXPECT_TRUE(needed(element)) << "component one is not skipped";

    // This load replaces the description, so element from above must not be used any more.
    const int32_t onlySkipped = load(installer_, "<ExecuteEmbeddedRunningApps>two</ExecuteEmbeddedRunningApps>");
    EXPECT_FALSE(needed(onlySkipped));
}

TEST_F(RunningAppsTest, TerminationSequencesNeedTheDialog) {
    struct Case {
        const char* children;
        bool needed;
    };
    // A sequence asks for the dialog unless one of its two conditions is false: Condition="0" wins
    // even over ShowDialogCondition="1". The last case names an application that is not expected
    // to be running, so there is nothing to ask the user about.
    const Case cases[] = {
        {"<TerminateSequence>stop</TerminateSequence>", true},
        {"<TerminateSequence ShowDialogCondition=\"0\">stop</TerminateSequence>", false},
        {"<TerminateSequence ShowDialogCondition=\"1\" Condition=\"0\">stop</TerminateSequence>", false},
        {"<TerminateApp>nothing-of-that-name</TerminateApp>", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.children);
        EXPECT_EQ(needed(load(installer_, c.children)), c.needed);
    }
}

// TerminateApp ends the named processes, never the installer itself.
TEST_F(RunningAppsTest, TerminateAppEndsOthersButNotTheInstaller) {
    // A copy of sleep under its own name keeps the match by name from hitting unrelated processes.
    const std::string victim = dir_.file("zyndo-victim");
    std::filesystem::copy_file("/bin/sleep", victim);
    std::filesystem::permissions(victim, std::filesystem::perms::owner_all);
    // The child turns into the victim and sleeps for 30 seconds. If exec fails it leaves through
    // _exit, so that it does not run the test program's exit handlers a second time.
    const pid_t child = ::fork();
    if (child == 0) {
        ::execl(victim.c_str(), "zyndo-victim", "30", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ASSERT_GT(child, 0);
    // Until exec is done the child still runs the test's own executable, and a search for
    // zyndo-victim could miss it.
    ASSERT_TRUE(waitForExec(child, victim));

    char self[4096];
    // readlink adds no terminator, so one byte is kept free for the zero written below.
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(length, 0);
    self[length] = '\0';
    const std::string ownName = std::filesystem::path(self).filename().string();
    // The second entry names the running test binary itself, which is how the test puts the
    // installer's own process among the targets.
    const int32_t element = load(installer_, "<TerminateApp>zyndo-victim</TerminateApp><TerminateApp>" + ownName +
                                                 "</TerminateApp>");
    parseRunningApps(installer_, condition_, nullptr, element);
    EXPECT_TRUE(logged(">> Terminating application: zyndo-victim (dir: <any>)"));

    int status = 0;
    pid_t done = 0;
    // waitpid answers 0 while the child runs. 3000 rounds of 20 ms allow at least 60 seconds,
    // longer than the victim's sleep of 30.
    for (int waited = 0; waited < 3000 && done == 0; ++waited) {
        done = ::waitpid(child, &status, WNOHANG);
        if (done == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Only reached when the time ran out. The child is killed and reaped first because FAIL
    // returns from the test at once.
    if (done == 0) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
        FAIL() << "the named process was not ended";
    }
    // A victim that was never signalled would finish its sleep within the wait and exit normally,
    // so having ended is not enough.
    EXPECT_TRUE(WIFSIGNALED(status));
    // Reaching this line means the installer's own process was spared.
}

}  // namespace
