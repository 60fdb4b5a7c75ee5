// The installation controller against a recording UI: the page walk, the
// leaving checks, the task list and the installing operations.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "installer/actions/dialog_conditions.h"
#include "app/generic_ui.h"
#include "app/installation_controller.h"
#include "installer/core/installer_ui.h"
#include "tests/actions/platform_description_support.h"
#include "tests/support/test_ui.h"

namespace {

// Records the page changes and task states the controller asks for.
class RecordingUI : public TestUI {
public:
    // Each event is one string whose first letter gives its kind: D for a dialog, S for a
    // sub-dialog, T for a task. pages() and the task tests filter on that letter, so a further
    // kind of event needs a letter of its own and, if it is no page, a skip in pages().
    int32_t showDialog(int32_t d) override {
        events.push_back("D" + std::to_string(d));
        return 0;
    }
    int32_t showSubDialog(int32_t d, int32_t s) override {
        events.push_back("S" + std::to_string(d) + "." + std::to_string(s));
        return 0;
    }
    // Task, label and state go into one string, so a single comparison covers all three:
    // "Ttask0:fin0=2" is task0 shown with the label fin0 in state 2.
    int32_t setTaskState(const char* task, const char* label, int32_t state) override {
        events.push_back(std::string("T") + task + ":" + label + "=" + std::to_string(state));
        return 0;
    }
    bool confirmCancel() override { return confirm; }

    // Drops the task events and joins the rest with single spaces, in the order they came: "D0",
    // "Ttask0:fin0=2", "S0.1" gives "D0 S0.1". Reading e[0] is valid because every recorded event
    // starts with its letter.
    std::string pages() const {
        std::string out;
        for (const std::string& e : events) {
            if (e[0] == 'T') continue;
            if (!out.empty()) out += ' ';
            out += e;
        }
        return out;
    }
    std::vector<std::string> events;
    bool confirm = false;
};

// A dialog condition answering from a counter.
class CountedCondition : public DlgCondition {
public:
    explicit CountedCondition(int* passes) : passes_(passes) {}
    // The count is tested before it is lowered: 1 answers true once and then false. At 0 and below
    // the answer stays false however often the controller asks.
    bool check(Installer*, InstallerUI*) override { return (*passes_)-- > 0; }
    void report(InstallerUI*, const char*) override {}

private:
    // Borrowed from the test, which can therefore change the answers after the condition has been
    // handed to a dialog.
    int* passes_;
};

// The tables fill this by position, so the order of the members matters. {"A"} is a plain page
// without condition; {"P", kDialogHasSubDialogs, "", 3, "0"} has three sub-dialogs, of which the
// middle one can't be reached.
struct Page {
    const char* name;
    int32_t special = 0;
    const char* condition = "";
    int subDialogs = 0;
    const char* subCondition = "";  // the condition of sub-dialog 1
};

class ControllerTest : public PlatformDescriptionTest {
protected:
    // Appends to installer_.dialogs without clearing it. The numbers in the recorded events match
    // the indexes in `pages` only if the list was empty before, so a test that builds more than
    // once has to clear it first.
    void build(const std::vector<Page>& pages) {
        for (const Page& page : pages) {
            DialogDescription dialog;
            std::snprintf(dialog.name, sizeof dialog.name, "%s", page.name);
            dialog.special = page.special;
            std::snprintf(dialog.condition, sizeof dialog.condition, "%s", page.condition);
            for (int s = 0; s < page.subDialogs; ++s) {
                DialogDescription sub;
                std::snprintf(sub.name, sizeof sub.name, "%s-%d", page.name, s);
                // Only the second sub-dialog gets the condition. With three of them, both
                // directions then have a reachable neighbour on the far side to land on.
                if (s == 1) std::snprintf(sub.condition, sizeof sub.condition, "%s", page.subCondition);
                dialog.subDialogs.append(std::move(sub));
                // One task for each sub-dialog, under the same index. The labels differ ("cur0",
                // "fin0") so that an event shows which of the two the controller picked.
                TaskDescription task;
                std::snprintf(task.name, sizeof task.name, "task%d", s);
                std::snprintf(task.currentLabel, sizeof task.currentLabel, "cur%d", s);
                std::snprintf(task.finishLabel, sizeof task.finishLabel, "fin%d", s);
                dialog.tasks.append(task);
            }
            installer_.dialogs.append(std::move(dialog));
        }
    }

    // Declared before controller_, which is given its address: members are built in this order and
    // destroyed in reverse, so the UI exists as long as the controller does.
    RecordingUI ui_;
    InstallationController controller_{&installer_, &ui_, &console_};
};

TEST_F(ControllerTest, WalksForwardOverConditionsAndStopsAtFinish) {
    // With SKIP at 0 the condition of B reads '0' == '1' and is false, so one next(1) leads from A
    // at index 0 to C at index 2.
    installer_.variables.declareVariable("SKIP", "0");
    build({{"A"}, {"B", 0, "'[SKIP]' == '1'"}, {"C"}, {"Done", kDialogFinish}});
    controller_.start();
    controller_.next(1);
    EXPECT_EQ(controller_.getPosition().dialog, 2);
    controller_.next(1);
    // From C the first of these two calls shows Done; the second adds no page. Moving on from a
    // Finish page ends the walk without an error, unlike running past an ordinary last page in
    // EdgeCases.
    controller_.next(1);
    EXPECT_TRUE(controller_.isFinished());
    EXPECT_FALSE(controller_.hasError());
    EXPECT_EQ(ui_.pages(), "D0 D2 D3");
    EXPECT_NE(console_.text().find("Setting dialog \"C\" (2, -1)"), std::string::npos);
}

// The page walk's edge cases as one table: the pages, the moves (positive
// next, negative back) and the pages shown, the final position and flags.
TEST_F(ControllerTest, EdgeCases) {
    // `moves` go to shiftDialogs one by one after start(). A `sub` of -1 means that the position
    // is on the dialog itself and not on one of its sub-dialogs.
    struct Case {
        const char* what;
        std::vector<Page> pages;
        std::vector<int> moves;
        const char* shown;
        int dialog, sub;
        bool finished, error;
    };
    // Take the unreachable sub-dialog: start() gives D0 S0.0, the move 1 passes sub-dialog 1
    // because its condition is "0" and shows S0.2, and -1 passes it again and shows S0.0. D0 isn't
    // repeated while the walk stays inside the dialog, but it is when the walk comes back from the
    // next one.
    const std::vector<Case> cases = {
        {"HasSubDialogs at 0 shows its first sub-dialog at once",
         {{"P", kDialogHasSubDialogs, "", 2}, {"Q"}}, {}, "D0 S0.0", 0, 0, false, false},
        {"shifting past the last page", {{"A"}, {"B"}}, {1, 1}, "D0 D1", 1, -1, true, true},
        {"a dialog without sub-dialogs flagged HasSubDialogs",
         {{"A"}, {"P", kDialogHasSubDialogs, "", 0}}, {1, 1}, "D0 D1", 1, -1, true, true},
        {"sub-dialogs forward, then on to the next dialog",
         {{"P", kDialogHasSubDialogs, "", 3}, {"Q"}}, {1, 1, 1}, "D0 S0.0 S0.1 S0.2 D1", 1, -1, false, false},
        {"back over an unreachable sub-dialog",
         {{"P", kDialogHasSubDialogs, "", 3, "0"}, {"Q"}}, {1, -1}, "D0 S0.0 S0.2 S0.0", 0, 0, false, false},
        {"back from the first page", {{"A"}, {"B"}}, {-1}, "D0", 0, -1, true, true},
        {"back into a dialog with sub-dialogs lands on its last",
         {{"P", kDialogHasSubDialogs, "", 2}, {"Q"}}, {1, 1, -1}, "D0 S0.0 S0.1 D1 D0 S0.1", 0, 1, false, false},
        {"next(2) moves two pages", {{"A"}, {"B"}, {"C"}}, {2}, "D0 D1 D2", 2, -1, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // installer_ belongs to the fixture and build() appends, so without this the case would
        // walk the pages of the one before. The UI and the controller are new for each case, which
        // resets events, position and flags.
        installer_.dialogs.clear();
        RecordingUI ui;
        InstallationController controller(&installer_, &ui, &console_);
        build(c.pages);
        controller.start();
        for (int move : c.moves) controller.shiftDialogs(move);
        EXPECT_EQ(ui.pages(), c.shown);
        EXPECT_EQ(controller.getPosition().dialog, c.dialog);
        EXPECT_EQ(controller.getPosition().subDialog, c.sub);
        EXPECT_EQ(controller.isFinished(), c.finished);
        EXPECT_EQ(controller.hasError(), c.error);
        // The same expectation serves both flags here because no case shows a further page after
        // an error. OperationsRecordTheirFailure covers the walk in which they part.
        EXPECT_EQ(controller.hasFailed(), c.error);
    }
}

TEST_F(ControllerTest, BackMarksTasksUnreached) {
    build({{"P", kDialogHasSubDialogs, "", 3, "0"}, {"Q"}});
    controller_.start();
    controller_.next(1);
    // Leaves only what back() records, so tasks[0] below is the first task it touched.
    ui_.events.clear();
    controller_.back(1);
    std::vector<std::string> tasks;
    for (const std::string& e : ui_.events)
        if (e[0] == 'T') tasks.push_back(e);
    ASSERT_GE(tasks.size(), 2u);
    // Going back from sub-dialog 2 to 0 resets the tasks from the last to the first, including
    // task1, whose sub-dialog was passed over. State 0 comes with the "cur" label.
    EXPECT_EQ(tasks[0], "Ttask2:cur2=0");
    EXPECT_EQ(tasks[1], "Ttask1:cur1=0");
    EXPECT_EQ(installer_.dialogs[0].tasks[0].state, kTaskCurrent);
}

TEST_F(ControllerTest, ForwardMarksTheLeftTaskFinished) {
    build({{"P", kDialogHasSubDialogs, "", 2}, {"Q"}});
    controller_.start();
    controller_.next(1);
    // Searches the whole list because page events and other task events surround this one, and
    // their order isn't what is tested.
    EXPECT_NE(std::find(ui_.events.begin(), ui_.events.end(), "Ttask0:fin0=2"), ui_.events.end());
    EXPECT_EQ(installer_.dialogs[0].tasks[0].state, kTaskFinished);
    EXPECT_EQ(installer_.dialogs[0].tasks[1].state, kTaskCurrent);
}

TEST_F(ControllerTest, DialogConditions) {
    // A condition that holds on arrival passes the page; one that fails holds
    // the page; WeakCondition lets the page be left despite a failing check.
    int passes = 100;
    build({{"A"}, {"Held"}, {"C"}, {"D"}});
    // The condition object is set directly, after build(), so the test can steer it through
    // `passes`. The count of 100 is large enough that the number of checks made on arrival doesn't
    // matter.
    installer_.dialogs[1].dlgCondition = SharedHandle<DlgCondition>(new CountedCondition(&passes));
    controller_.start();
    controller_.next(1);
    EXPECT_EQ(controller_.getPosition().dialog, 2) << "holds on arrival: passed";

    ui_.events.clear();
    // Going back stops at Held although its condition still holds at this point; only going
    // forward passes it. The counter is set to 0 afterwards, so that the next attempt to leave
    // finds a failing check.
    controller_.back(1);
    passes = 0;
    EXPECT_EQ(controller_.getPosition().dialog, 1);
    EXPECT_EQ(controller_.next(1), -1) << "fails twice: the page stays";
    EXPECT_EQ(controller_.getPosition().dialog, 1);

    installer_.dialogs[1].special |= kDialogWeakCondition;
    EXPECT_EQ(controller_.next(1), 0);
    EXPECT_EQ(controller_.getPosition().dialog, 2);
}

TEST_F(ControllerTest, OperationsRecordTheirFailure) {
    // The page names select the operations. Neither can succeed here: EmbeddedInstall has no
    // alias, and the copy ends with code -1.
    build({{"A"}, {"EmbeddedInstall"}, {"CopyProgress"}, {"Done", kDialogFinish}});
    controller_.start();
    controller_.next(1);
    ASSERT_EQ(controller_.getErrors(kOperationEmbeddedInstall).size(), 1u);
    const ErrorChain& embedded = controller_.getErrors(kOperationEmbeddedInstall)[0];
    EXPECT_STREQ(embedded.head()->message, "Failed performing component installation");
    // The head of the chain is the general message and `next` leads to its cause. This has to be
    // an ASSERT because the following check dereferences the pointer.
    ASSERT_NE(embedded.head()->next, nullptr);
    EXPECT_STREQ(embedded.head()->next->message,
                 "'EmbeddedInstall' dialog without specified \"InstallerAlias\" attribute");
    EXPECT_TRUE(controller_.hasError());

    controller_.next(1);
    ASSERT_EQ(controller_.getErrors(kOperationCopyProgress).size(), 1u);
    EXPECT_STREQ(controller_.getErrors(kOperationCopyProgress)[0].head()->message,
                 "Failed performing main installation (code -1)");

    // The error flag follows the last page; the failure stays.
    controller_.next(1);
    EXPECT_FALSE(controller_.hasError());
    EXPECT_TRUE(controller_.hasFailed());
    // The lookup ignores case. An empty name gives the same 0 as CopyProgress, so a 0 alone
    // doesn't prove that the name matched.
    EXPECT_EQ(InstallationController::findOperation("copyprogress"), 0);
    EXPECT_EQ(InstallationController::findOperation(""), 0);
    EXPECT_EQ(InstallationController::findOperation("RevertUninstallation"), 4);
}

// Once the installing run has started, no page before it comes back: a Next
// from there would run the installation a second time.
TEST_F(ControllerTest, NoWayBackOnceTheInstallingRunStarted) {
    build({{"A"}, {"B"}, {"CopyProgress"}, {"C"}, {"Done", kDialogFinish}});
    controller_.start();
    controller_.next(1);
    EXPECT_TRUE(controller_.canGoBack());
    controller_.back(1);
    EXPECT_EQ(controller_.getPosition().dialog, 0) << "before the run, back works";
    controller_.next(2);
    ASSERT_EQ(controller_.getPosition().dialog, 2);
    EXPECT_FALSE(controller_.canGoBack());
    // The first round tries to go back from the copy page itself, the second from the page after
    // it, reached by the next(1) at the end of the body.
    for (int from : {2, 3}) {
        SCOPED_TRACE(from);
        ui_.events.clear();
        controller_.shiftDialogs(-1);
        EXPECT_EQ(controller_.getPosition().dialog, from);
        EXPECT_EQ(ui_.pages(), "");
        controller_.next(1);
    }
    // The run fails in this test and leaves one error entry, so the size counts how often it ran.
    EXPECT_EQ(controller_.getErrors(kOperationCopyProgress).size(), 1u) << "the run ran once";
    EXPECT_NE(console_.text().find("Going back is not possible after the installing run"), std::string::npos);
    // The refusal has a message of its own and must not be reported as a faulty move.
    EXPECT_EQ(console_.text().find("Bad dialog back shifting"), std::string::npos);
}

TEST_F(ControllerTest, ExitWithoutConfirmation) {
    struct Case {
        const char* what;
        std::vector<Page> pages;
        bool expected;
    };
    const std::vector<Case> cases = {
        {"the current page is a Finish page", {{"Done", kDialogFinish}}, true},
        {"AutoNext pages lead to an AutoNext Finish",
         {{"A"}, {"B", kDialogAutoNext}, {"C", kDialogAutoNext | kDialogFinish}}, true},
        {"a page waiting for the user comes first", {{"A"}, {"B"}, {"C", kDialogAutoNext | kDialogFinish}}, false},
        {"a page whose condition is false is passed",
         {{"A"}, {"B", 0, "0"}, {"C", kDialogAutoNext | kDialogFinish}}, true},
        {"a Finish page without AutoNext", {{"A"}, {"Done", kDialogFinish}}, false},
        {"the end of the pages", {{"A"}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        installer_.dialogs.clear();
        RecordingUI ui;
        InstallationController controller(&installer_, &ui, &console_);
        build(c.pages);
        controller.start();
        // Asked right after start(), with no next() in between: the answer comes from looking
        // ahead over the pages still to come.
        EXPECT_EQ(controller.isExitWithoutConfirmation(), c.expected);
    }
}

TEST_F(ControllerTest, CancelAsksTheUI) {
    build({{"A"}});
    controller_.start();
    // `confirm` is false by default, so this first request is declined, and a declined request
    // must leave the exit flag unset.
    EXPECT_FALSE(controller_.requestCancel());
    EXPECT_FALSE(controller_.isExitRequested());
    ui_.confirm = true;
    EXPECT_TRUE(controller_.requestCancel());
    EXPECT_TRUE(controller_.isExitRequested());
}

TEST(TaskLabel, ChoosesByStateAndCuts) {
    TaskDescription task;
    std::strcpy(task.currentLabel, "current");
    std::strcpy(task.finishLabel, "finished");
    // Room for four characters and the terminator, so "finished" is cut to "fini" and still ends
    // properly.
    char buffer[5];
    InstallationController::getTaskLabel(task, kTaskFinished, buffer, sizeof buffer);
    EXPECT_STREQ(buffer, "fini");
    char wide[64];
    InstallationController::getTaskLabel(task, kTaskUnreached, wide, sizeof wide);
    EXPECT_STREQ(wide, "current");
}

}  // namespace

namespace {

// Stand in for the copy: 0 counts as a completed run, and 3, like the -1 seen above, as a failed
// one.
int32_t succeedingOperation(InstallationController*, int32_t, ErrorChain&) { return 0; }
int32_t failingOperation(InstallationController*, int32_t, ErrorChain&) { return 3; }

// Once the installing run completed, a confirmed cancel only ends the run:
// nothing takes it back. Before it, and after a failed run, the cancel
// still reverts what the run changed.
TEST_F(ControllerTest, ACompletedRunIsKeptByACancel) {
    struct Case {
        const char* what;
        InstallingOperationBody body;
        int nextBeforeCancel;  // 0 stays on the first page, 1 runs the copy
        bool complete;
        bool revertStarted;
    };
    const Case cases[] = {
        {"before the run", succeedingOperation, 0, false, false},
        {"after the completed run", succeedingOperation, 1, true, false},
        {"after a failed run", failingOperation, 1, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        installer_.dialogs.clear();
        setInstallingOperationBody(c.body);
        RecordingUI ui;
        ui.confirm = true;
        InstallationController controller(&installer_, &ui, &console_);
        build({{"A"}, {"CopyProgress"}, {"After"}, {"Done", kDialogFinish}});
        controller.start();
        controller.next(c.nextBeforeCancel);
        EXPECT_EQ(controller.isRunComplete(), c.complete);
        EXPECT_TRUE(controller.requestCancel());
        EXPECT_TRUE(controller.isExitRequested());
        controller.revertAfterCancel();
        // A state other than 0 means that a revert has begun. Only the failed run expects one: in
        // the first case there is no run to take back, and in the second it is complete and kept.
        EXPECT_EQ(controller.getCancelRevertState() != 0, c.revertStarted);
    }
    // The body is set apart from any controller, so it would outlast the loop; null makes sure the
    // failing stub, the last one set, isn't used after this test.
    setInstallingOperationBody(nullptr);
}

}  // namespace

namespace {

// A UI that keeps the exit code as the real ones do.
class ExitCodeUI : public GenericUI {
public:
    ExitCodeUI() : GenericUI(0, 0) {}
    bool isGUI() override { return false; }
    RefString getPlatformName() override { return RefString("test"); }
    void showMessage(const char*, const char*, int32_t, int32_t) override {}
    // Returns at once because the test drives the controller itself. The exit code methods aren't
    // overridden, so the test exercises those of GenericUI.
    int32_t run(StartRoutine, UserInterfaceContext*, InstallationController*) override { return 0; }
};

// A page whose Start trigger set the exit code (a declined licence) takes
// the code back when it is left by going back; reached again, it sets it
// again.
TEST_F(ControllerTest, GoingBackTakesBackTheExitCodeOfThePageLeft) {
    build({{"Licence"}, {"Declined", kDialogFinish}});
    TriggerDescription trigger;
    trigger.type = kTriggerExitCode;
    trigger.evaluateOn = kTriggerOnStart;
    std::snprintf(trigger.value, sizeof trigger.value, "1");
    // Added after build(), which creates the dialog, and before the page is first shown, since the
    // trigger is evaluated on its start. The text "1" comes back from the UI as the number 1.
    installer_.dialogs[1].triggers.append(trigger);
    ExitCodeUI ui;
    InstallationController controller(&installer_, &ui, &console_);
    controller.start();
    controller.next(1);
    ASSERT_EQ(controller.getPosition().dialog, 1);
    EXPECT_TRUE(ui.isExitCodeSet());
    EXPECT_EQ(ui.getExitCode(), 1);
    controller.back(1);
    EXPECT_EQ(controller.getPosition().dialog, 0);
    EXPECT_FALSE(ui.isExitCodeSet());
    controller.next(1);
    EXPECT_TRUE(ui.isExitCodeSet());
    EXPECT_EQ(ui.getExitCode(), 1);
}

}  // namespace
