// The dialog conditions: the running-applications check with its console
// retry loop (an injected clock and process list), the UI log it keeps, and
// the external-installation check.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "installer/actions/dialog_conditions.h"
#include "installer/core/installer_ui.h"
#include "installer/actions/linux_installer.h"
#include "tests/core/variable_test_support.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_ui.h"

namespace {

// Stands in for the UI so that a test can see each rewrite of the log: clearLog counts itself and
// drops the old text, so lines holds only what was added since the last clear.
class ConditionUI : public TestUI {
public:
    using TestUI::TestUI;
    void clearLog() override {
        ++clears;
        lines.clear();
    }
    int32_t addLogLine(const char* text, bool) override {
        // A std::string can't be built from null, so a null text is dropped and the call still
        // answers 0.
        if (text != nullptr) lines.push_back(text);
        return 0;
    }
    std::vector<std::string> lines;
    int clears = 0;
};

// A fake system: a set of running names, a clock that only the sleeps move.
struct FakeSystem {
    std::set<std::string> running;
    int64_t now = 0;
    int tests = 0;
    std::vector<int32_t> sleeps;
    // Ends every process once the clock reaches this time (-1: never).
    int64_t endAt = -1;

    // The three functions capture this, so the FakeSystem must stay in place and outlive the
    // condition that holds them. The tests declare it before the condition, which makes it the
    // later one to be destroyed.
    RunningAppsProbe probe() {
        RunningAppsProbe p;
        p.isRunning = [this](const char* name) {
            // Counts one query per name, not one per check. The retry cases register a single
            // application, so there both numbers agree.
            ++tests;
            // The end takes effect on the first query at or after endAt, and the set stays empty
            // from then on.
            if (endAt >= 0 && now >= endAt) running.clear();
            return running.count(name) != 0;
        };
        p.nowMs = [this] { return now; };
        p.sleepMs = [this](int32_t ms) {
            sleeps.push_back(ms);
            // No real time passes. The retry loop sees exactly the sum of its own sleeps, which
            // makes the number of tests predictable.
            now += ms;
        };
        return p;
    }
};

class ConditionTest : public ::testing::Test {
protected:
    void SetUp() override { installer_.setLogConsole(&console_, 0); }

    TempDir dir_{"zyndo-conditions"};
    MemoryConsole console_;
    // Declared last because its initializer uses dir_, and so that it is destroyed before the
    // console that SetUp gave it.
    LinuxInstaller installer_{0, 0, 0, dir_.file("registry").c_str()};
};

// The retry cases: values, UI kind, the system's behaviour; the tests made,
// the result of the first check, and the tests of a second check.
TEST_F(ConditionTest, ConsoleRetryLoop) {
    struct Case {
        const char* what;
        int32_t step, overall;
        bool gui;
        int64_t endAt;
        int firstTests;
        bool firstHolds;
        int secondTests;
    };
    // The first row tests at 0, 1000 and so on up to 6000 ms: at 5000 the overall time is reached
    // but not exceeded, so one more step follows, giving 7 tests and 6 sleeps. In the second row
    // the tests at 0 and 1000 find the process and the one at 2000 doesn't, giving 3.
    const Case cases[] = {
        {"retries every step until more than the overall time passed", 1000, 5000, false, -1, 7, false, 1},
        {"stops as soon as nothing runs", 1000, 5000, false, 2000, 3, true, 1},
        {"step not below overall: one test", 5000, 5000, false, -1, 1, false, 1},
        {"no retry values: one test", 0, 0, false, -1, 1, false, 1},
        {"the graphical UI tests once", 1000, 5000, true, -1, 1, false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeSystem system;
        system.running = {"blocker"};
        system.endAt = c.endAt;
        // Each case needs a new condition, since one that has been through its loop tests only
        // once afterwards.
        RunningAppsCondition condition(system.probe());
        condition.retryStepMs = c.step;
        condition.retryOverallMs = c.overall;
        condition.addApplication(RefString("blocker"), RefString());
        ConditionUI ui(c.gui);
        EXPECT_EQ(condition.check(&installer_, &ui), c.firstHolds);
        EXPECT_EQ(system.tests, c.firstTests);
        for (int32_t sleep : system.sleeps) EXPECT_EQ(sleep, c.step);
        EXPECT_LE(system.now, c.overall + c.step) << "at most the overall time plus one step";
        system.tests = 0;
        (void)condition.check(&installer_, &ui);
        EXPECT_EQ(system.tests, c.secondTests) << "the loop runs once per condition";
    }
    // The console collects the output of all the cases. This line comes from a first retry, where
    // no time has passed yet.
    EXPECT_NE(console_.text().find("RunningApps: There are running apps on the system. Retrying the check after "
                                   "sleeping for 1000 ms, current overall time 0 ms"),
              std::string::npos);
}

TEST_F(ConditionTest, LogIsRewrittenOnlyWhenTheRunningSetChanges) {
    FakeSystem system;
    system.running = {"a", "b"};
    RunningAppsCondition condition(system.probe());
    // The name c is registered but never runs, so it must not show up in the log.
    for (const char* name : {"a", "b", "c"}) condition.addApplication(RefString(name), RefString());
    ConditionUI ui;
    EXPECT_FALSE(condition.check(&installer_, &ui));
    EXPECT_EQ(ui.clears, 1);
    EXPECT_EQ(ui.lines, (std::vector<std::string>{"a", "b"}));
    EXPECT_FALSE(condition.check(&installer_, &ui));
    EXPECT_EQ(ui.clears, 1) << "same set: the log stays";
    system.running = {"b"};
    EXPECT_FALSE(condition.check(&installer_, &ui));
    EXPECT_EQ(ui.clears, 2);
    EXPECT_EQ(ui.lines, (std::vector<std::string>{"b"}));
    system.running.clear();
    EXPECT_TRUE(condition.check(&installer_, &ui));
    // An empty set is a change too: the old names are cleared and nothing is written in their
    // place.
    EXPECT_EQ(ui.clears, 3);
    EXPECT_TRUE(ui.lines.empty());
    EXPECT_EQ(condition.applications[1].flags, 0);

    // No installer or no UI: holds without testing.
    system.running = {"a"};
    // With a running and the counter at zero, a result of true can only come from skipping the
    // test.
    system.tests = 0;
    EXPECT_TRUE(condition.check(nullptr, &ui));
    EXPECT_TRUE(condition.check(&installer_, nullptr));
    EXPECT_EQ(system.tests, 0);
}

TEST_F(ConditionTest, CheckRunningAppsMarksEachEntry) {
    FakeSystem system;
    system.running = {"x"};
    DynArray<TestAppEntry> entries;
    for (const char* name : {"x", "y"}) {
        TestAppEntry entry;
        entry.application = name;
        // Both entries start with both bits set, so y shows that the running bit is removed as
        // well as set, and the shown bit that it is left alone.
        entry.flags = kTestAppRunning | kTestAppShown;
        entries.append(entry);
    }
    // The answer is true when something runs, the reverse of the condition's check, which holds
    // when nothing does.
    EXPECT_TRUE(checkRunningApps(entries, nullptr, system.probe()));
    EXPECT_EQ(entries[0].flags, kTestAppRunning | kTestAppShown);
    EXPECT_EQ(entries[1].flags, kTestAppShown) << "only the running bit is the test's";
    system.running.clear();
    EXPECT_FALSE(checkRunningApps(entries, nullptr, system.probe()));
}

TEST_F(ConditionTest, ExternalInstallationHoldsWhenTheApplicationsAreGone) {
    const std::string present = dir_.file("present");
    writeWholeFile(present, "x");
    ExternalInstallationCondition condition;
    ExternalAppEntry entry;
    entry.name = present.c_str();
    entry.flags = 2;  // a path whose existence means installed
    condition.applications.append(entry);
    // Without an installer the condition holds although the file exists. The next line shows that
    // a missing UI alone doesn't have this effect.
    EXPECT_TRUE(condition.check(nullptr, nullptr));
    EXPECT_FALSE(condition.check(&installer_, nullptr));
    condition.applications[0].failed = true;
    EXPECT_TRUE(condition.check(&installer_, nullptr)) << "a failed uninstall no longer holds the dialog";
    // Reset before the file goes, so that the last check can hold only because the path no longer
    // exists.
    condition.applications[0].failed = false;
    std::remove(present.c_str());
    EXPECT_TRUE(condition.check(&installer_, nullptr));

    ConditionUI ui;
    condition.report(&ui, "why");
    condition.report(&ui, nullptr);
    condition.report(nullptr, "nobody");
    EXPECT_EQ(ui.lines, (std::vector<std::string>{"why"}));
}

}  // namespace
