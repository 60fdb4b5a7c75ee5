/*
 * Drives an installer's dialogs from the first page to the end of the run and turns the outcome
 * into an error chain. startInstallationUI builds a controller, which initializes the installer
 * and then runs the UI. next and back move position_ through dialogs and sub-dialogs, and
 * enterDialog does the work that a page's name asks for. An installing operation runs directly or,
 * with an asynchronous UI, on a worker thread with its follow-up in onOperationDone. error_
 * follows the latest step while failed_ stays set, and a cancel after the machine was changed
 * leads to a revert before the exit.
 */
#include "app/installation_controller.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include <atomic>
#include <string>

#include "app/argument_warnings.h"
#include "installer/actions/dialog_conditions.h"
#include "app/console_ui.h"
#include "app/generic_ui.h"
#include "installer/core/installer_ui.h"
#include "app/startup.h"
#include "app/startup_modes.h"
#include "foundation/console.h"
#include "installer/actions/action_ui.h"
#include "installer/core/cleanup_log.h"
#include "installer/actions/cleanup_log_update.h"
#include "installer/actions/installation_completion.h"
#include "installer/core/installer_errors.h"
#include "installer/actions/installs_registry.h"
#include "installer/actions/interrupted_run.h"
#include "installer/core/previous_installations.h"
#include "installer/actions/external_uninstall.h"
#include "installer/actions/running_apps.h"
#include "installer/actions/uninstall.h"
#include "installer/core/control_variables.h"
#include "installer/core/dialog_model.h"
#include "installer/core/installer.h"
#include "installer/core/variable_manager.h"

// The row index is the operation id: findOperation returns the index of the matching dialogName,
// and runInstallingOperation reads the description by id. A new row has to sit where its constant
// points. Row 0 supplies the text for ids outside the table.
const OperationEntry kOperationTable[kOperationCount] = {
    {0, "INVALID", "unknown operation"},
    {1, "Uninstall", "integrated uninstallation"},
    {2, "CopyProgress", "main installation"},
    {3, "RevertInstallation", "revert installation"},
    {4, "RevertUninstallation", "revert uninstallation"},
    {5, "InstallationCleanup", "cleanup"},
    {6, "EmbeddedInstall", "component installation"},
};

namespace {

// The body in force until another is set. It answers -1, so an operation started before that is
// recorded as failed instead of passing for done.
int32_t pendingOperationBody(InstallationController*, int32_t, ErrorChain&) { return -1; }

InstallingOperationBody gOperationBody = pendingOperationBody;

}  // namespace

// Null puts the default body back, so gOperationBody can be called without a null check. The
// setting is global and holds for each controller in the process.
void setInstallingOperationBody(InstallingOperationBody body) {
    gOperationBody = body != nullptr ? body : pendingOperationBody;
}

// Runs one installing operation on a worker thread. The controller pointer is borrowed, so the
// controller has to outlive run.
class InstallationProcedure : public ZUtils::ThreadProcedure {
public:
    InstallationProcedure(InstallationController* controller, int32_t id) : controller_(controller), id_(id) {}
    void run(void*) override {
        running_ = true;
        // The result is stored before the callback is told, because procedureDone is given error_
        // and onOperationDone reads it to tell completion from failure.
        controller_->setError(runInstallingOperation(controller_, id_));
        if (controller_->procedureCallback_ != nullptr) controller_->procedureCallback_->procedureDone(id_, controller_->error_);
        running_ = false;
    }
    const char* getName() const override { return "InstallOp"; }

private:
    InstallationController* controller_;
    int32_t id_;
    std::atomic<bool> running_{false};
};

namespace {

// Prepares the installer on a worker thread. The chain is filled before uiStarted is called, and
// uiStarted is called after a failure as well, so that runUI can read the chain and report what
// went wrong.
class FullInstallerInitializationProcedure : public ZUtils::ThreadProcedure {
public:
    FullInstallerInitializationProcedure(InstallationController* controller, StartUICallback* callback)
        : controller_(controller), callback_(callback) {}
    void run(void*) override {
        chain = initInstaller(controller_);
        if (callback_ != nullptr) callback_->uiStarted();
    }
    const char* getName() const override { return "initInstaller"; }

    ErrorChain chain;

private:
    InstallationController* controller_;
    StartUICallback* callback_;
};

}  // namespace

InstallationController::InstallationController(Installer* installer, InstallerUI* ui, PConsole* console)
    : ui_(ui), installer_(installer), console_(console), variables_(installer->getVariableManager()) {}

// The thread manager was given raw pointers to both procedures, so it is released before they are
// destroyed.
InstallationController::~InstallationController() {
    for (auto& list : errors_) list.clear();
    if (threadManager_ != nullptr) releaseThreadManager(threadManager_);
    installProcedure_.reset();
    initProcedure_.reset();
}

// Formats into a fixed buffer, so a message over 2047 characters is cut. The result is printed
// through "%s" so that a percent sign inside a path or an error text is not read as a format
// again. Without a console the message is dropped.
void InstallationController::log(const char* format, ...) {
    if (console_ == nullptr) return;
    char line[2048];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    console_->Print("%s", line);
}

// start fixes the mode in uninstallRun_; while that is still negative, the installer is asked.
// Later code should use this rather than isUninstallMode, whose answer can differ after a revert.
bool InstallationController::isUninstallRun() const {
    return uninstallRun_ >= 0 ? uninstallRun_ != 0 : installer_->isUninstallMode();
}

// Keeps the exit code as it stood on entering the page, keyed by dialog and sub-dialog, with -1
// for the dialog's own page. A second visit overwrites the entry. For a UI that is not a GenericUI
// nothing is kept.
void InstallationController::rememberExitCodeBefore(DialogPosition position) {
    const auto* generic = dynamic_cast<GenericUI*>(ui_);
    if (generic == nullptr) return;
    exitCodeBefore_[{position.dialog, position.subDialog}] = {generic->isExitCodeSet(), generic->getExitCode()};
}

// Used by back. Whether a code was set is restored along with its value, so a page entered without
// an exit code does not end up with one that looks chosen.
void InstallationController::restoreExitCodeBefore(DialogPosition position) {
    auto* generic = dynamic_cast<GenericUI*>(ui_);
    const auto found = exitCodeBefore_.find({position.dialog, position.subDialog});
    if (generic == nullptr || found == exitCodeBefore_.end()) return;
    generic->restoreExitCode(found->second.set, found->second.code);
}

// error_ is overwritten by each step, with 0 as well, but failed_ is not cleared here. A page that
// fails with 1 followed by one that succeeds leaves error_ at 0 and failed_ true, which is how
// startInstallationUI still learns of the failure.
void InstallationController::setError(int32_t error) {
    error_ = error;
    if (error != 0) failed_ = true;
}

// A sub-dialog index of -1 addresses the dialog's own description, which holds its flags, tasks
// and list of sub-dialogs; 0 and up address the sub-dialogs.
DialogDescription* InstallationController::dialogAt(int32_t d, int32_t s) const { return installer_->getDialog(d, s); }

DialogDescription* InstallationController::currentPage() const {
    return dialogAt(position_.dialog, position_.subDialog);
}

bool InstallationController::hasSubDialogs(int32_t d) const {
    const DialogDescription* dialog = dialogAt(d, -1);
    return dialog != nullptr && (dialog->special & kDialogHasSubDialogs) != 0;
}

int32_t InstallationController::subDialogCount(int32_t d) const {
    const DialogDescription* dialog = dialogAt(d, -1);
    return dialog != nullptr ? dialog->subDialogs.count() : 0;
}

// A missing dialog and an empty condition both count as true, so a caller that must tell a missing
// page apart has to test for null itself.
bool InstallationController::conditionHolds(const DialogDescription* dialog) const {
    if (dialog == nullptr || dialog->condition[0] == '\0') return true;
    return variables_->evaluateCondition(dialog->condition) != 0;
}

void InstallationController::evaluateTriggers(int32_t mask, DialogPosition position, RefStringSet* changed) {
    DialogDescription* dialog = dialogAt(position.dialog, position.subDialog);
    if (dialog == nullptr) return;
    installer_->evaluateTriggers(mask, dialog->triggers, ui_, changed);
}

// Works on position_, which must still name the page being left. The names to retain are passed on
// before the leave calls, so that the UI knows what to keep when it leaves the page.
void InstallationController::retainAndLeave(bool subDialog) {
    if (DialogDescription* page = currentPage(); page != nullptr) {
        for (const RefString& name : page->retain) ui_->retainStaticElement(name.c_str());
    }
    if (subDialog) {
        ui_->leaveSubDialog(position_.dialog, position_.subDialog);
    } else {
        ui_->leaveDialog(position_.dialog);
        ui_->clearTaskList();
    }
    ui_->destroySubDialog();
}

// Runs the end triggers of the page at position_ unless next has already done so. The flag is
// cleared in both cases: it spares one call, and the following page gets its own end triggers
// again.
void InstallationController::runEndTriggers() {
    if (!endTriggersDone_ && position_.dialog >= 0) evaluateTriggers(kTriggerOnEnd, position_, nullptr);
    endTriggersDone_ = false;
}

// Fixes the run's mode, then shows dialog 0 and, if it has sub-dialogs, the first of them. The
// result is the answer of the page shown last.
int32_t InstallationController::start() {
    uninstallRun_ = installer_->isUninstallMode() ? 1 : 0;
    position_ = {0, -1};
    const int32_t result = showDialog({0, -1});
    if (hasSubDialogs(0)) {
        position_ = {0, 0};
        return showSubDialog({0, 0});
    }
    return result;
}

// The order matters: leaving and the end triggers still need the old position_, and the exit code
// is saved before the start triggers run, so that going back to this page undoes a code they set.
// Returns -1 for an index out of range, before the current page is left, and otherwise
// enterDialog's answer.
int32_t InstallationController::showDialog(DialogPosition position) {
    const int32_t d = position.dialog;
    if (d < 0 || d >= installer_->getDialogCount()) return -1;
    retainAndLeave(false);
    runEndTriggers();
    position_ = {d, -1};
    rememberExitCodeBefore(position_);
    evaluateTriggers(kTriggerOnStart, position_, nullptr);
    ui_->prepareDialog(d);
    ui_->showDialog(d);
    return enterDialog(position_, dialogAt(d, -1));
}

// Follows the same sequence as showDialog. A page that does not exist gives -1 while the current
// page is still untouched.
int32_t InstallationController::showSubDialog(DialogPosition position) {
    const int32_t d = position.dialog;
    const int32_t s = position.subDialog;
    if (d < 0 || d >= installer_->getDialogCount() || s < 0) return -1;
    DialogDescription* page = dialogAt(d, s);
    if (page == nullptr) return -1;
    retainAndLeave(true);
    runEndTriggers();
    position_ = {d, s};
    rememberExitCodeBefore(position_);
    evaluateTriggers(kTriggerOnStart, position_, nullptr);
    DialogDescription* dialog = dialogAt(d, -1);
    // Task s belongs to sub-dialog s, but there may be fewer tasks than sub-dialogs. With 3 tasks,
    // sub-dialog 3 is shown without a change to the task list.
    if (s < dialog->tasks.count()) {
        TaskDescription& task = dialog->tasks[s];
        task.state = kTaskCurrent;
        ui_->setTaskState(task.name, task.currentLabel, kTaskCurrent);
    }
    ui_->prepareSubDialog(d, s);
    ui_->showSubDialog(d, s);
    return enterDialog(position_, page);
}

// Does the page's work and answers how many extra steps next should take: 0 stays on the page, 1
// passes over it. An asynchronous operation answers 0, since onOperationDone moves on when the
// work has ended. PostInstall can ask for 1 through autoNext without the page having the AutoNext
// flag.
int32_t InstallationController::enterDialog(DialogPosition position, DialogDescription* dialog) {
    const int32_t d = position.dialog;
    const int32_t s = position.subDialog;
    log("Setting dialog \"%s\" (%d, %d)", dialog->name, d, s);
    const char* controlName = installer_->getControlVariableName(kRoleDlgCondition);
    if (controlName != nullptr && controlName[0] != '\0') variables_->setValue(controlName, "0");

    bool shown = false;
    // State 5 lasts as long as the busy page's work: performDialogOperation puts it back to 0
    // unless the page chose another state. shown tells that work that the static elements are
    // already up.
    if ((dialog->special & kDialogBusy) != 0) {
        installer_->setInstallerState(5);
        ui_->updateButtonStates(d, s);
        ui_->showStaticElements(d, s, true);
        evaluateTriggers(kTriggerOnDlgEval, position, nullptr);
        shown = true;
    } else if ((dialog->special & kDialogShowUI) != 0) {
        ui_->showStaticElements(d, s, true);
        shown = true;
    }

    // The progress display is divided on the first page that uses it: this page plus the later
    // sub-dialogs of the same dialog that use it and whose condition holds now. On sub-dialog 1,
    // with 2 and 4 using it but the condition of 4 false, the count is 2. Later pages just begin
    // their part.
    if (dialog->useMainProgress != 0) {
        if (!progressPartsActive_) {
            progressPartsActive_ = true;
            int32_t parts = 1;
            for (int32_t k = s + 1;; ++k) {
                const DialogDescription* following = dialogAt(d, k);
                if (k < 0 || following == nullptr) break;
                if (following->useMainProgress != 0 && conditionHolds(following)) ++parts;
            }
            ui_->setProgressPartCount(parts);
        }
        ui_->beginProgressPart();
    }

    int32_t autoNext = 0;
    const bool isOperation = startOperation(position, dialog->name);
    if (!isOperation) {
        performDialogOperation(position, dialog, autoNext, shown);
    } else if ((dialog->special & kDialogBusy) != 0 && (dialog->special & kDialogAutoNext) != 0 && ui_->isGUI()) {
        log("WARNING: The dialog \"%s\" has 'Busy' and 'AutoNext' flag and is an installation dialog - this may lead "
            "to UI problems.",
            dialog->name);
    }
    if ((isOperation && ui_->isAsynchronous()) || (dialog->special & kDialogAutoNext) == 0) return autoNext;
    // Evaluated after the page's work, so the condition can depend on variables which that work
    // has set.
    if (!dialog->autoCondition.empty() && variables_->evaluateCondition(dialog->autoCondition.c_str()) == 0) return 0;
    return 1;
}

// The match is exact and case-sensitive, and 0 means that the page is no installing operation. The
// search starts at 1, so a page named INVALID is not taken for one.
int32_t InstallationController::findOperation(const char* name) {
    if (name == nullptr || name[0] == '\0') return 0;
    for (int32_t id = 1; id < kOperationCount; ++id) {
        if (std::strcmp(kOperationTable[id].dialogName, name) == 0) return id;
    }
    return 0;
}

// The result tells whether the name is an installing operation, not whether it succeeded; that is
// in error_. The flags for cancel and back are set before the work starts, so that a cancel during
// the operation already finds them.
bool InstallationController::startOperation(DialogPosition position, const char* name) {
    const int32_t id = findOperation(name);
    if (id == 0) return false;
    // From here on a cancel must take the run back; once the run was
    // reverted there is nothing left to take back.
    if ((id == kOperationCopyProgress && !isUninstallRun()) || id == kOperationUninstall) {
        machineChanged_ = true;
    } else if (id == kOperationRevertInstallation) {
        machineChanged_ = false;
    }
    // Every installing operation changes the machine: none is run twice by
    // going back and on again.
    installingRunStarted_ = true;
    // Kept for onOperationDone, which gets no id and must know whether it was CopyProgress that
    // ended.
    startedOperation_ = id;
    ui_->showStaticElements(position.dialog, position.subDialog, true);
    installer_->setInstallerState(1);
    ui_->updateButtonStates(position.dialog, position.subDialog);
    if (ui_->isAsynchronous()) {
        if (threadManager_ == nullptr) threadManager_ = newThreadManager();
        // installProcedure_ owns the procedure and the thread manager gets a plain pointer, so the
        // object has to stay in place until run has returned. The closing steps done below for the
        // direct case are left to onOperationDone.
        installProcedure_ = std::make_unique<InstallationProcedure>(this, id);
        threadManager_->startProcedure(installProcedure_.get(), nullptr);
        return true;
    }
    setError(runInstallingOperation(this, id));
    // Only a CopyProgress without error completes the run. From then on a cancel keeps the
    // installation instead of reverting it.
    if (id == kOperationCopyProgress && error_ == 0) runComplete_ = true;
    installer_->setInstallerState(0);
    if (progressPartsActive_) ui_->endProgressPart();
    ui_->updateButtonStates(-1, -1);
    const DialogDescription* page = currentPage();
    if (page != nullptr && (page->special & kDialogAutoNext) != 0 && ui_->isGUI()) next(1);
    return true;
}

// Closes an asynchronous operation the way the end of startOperation closes a direct one. The
// revert of a cancel runs through the same procedure class, so it is recognized first, by its
// started flag with the state still 0. Otherwise its end would be treated like that of a page and
// could move the dialogs on.
void InstallationController::onOperationDone() {
    if (cancelRevertStarted_ && cancelRevertState_ == 0) {
        finishCancelRevert(error_);
        return;
    }
    if (startedOperation_ == kOperationCopyProgress && error_ == 0) runComplete_ = true;
    installer_->setInstallerState(0);
    if (progressPartsActive_) ui_->endProgressPart();
    ui_->updateButtonStates(-1, -1);
    const DialogDescription* page = currentPage();
    // enterDialog answered 0 when the worker was started, so this is where an AutoNext page of a
    // GUI moves on.
    if (page != nullptr && (page->special & kDialogAutoNext) != 0 && ui_->isGUI()) next(1);
}

// Turns what the operation body answers into one code and, on failure, a record in errors_ under
// the id. Success needs both a 0 and an empty chain. If the body answers 5 for id 2 without a
// chain, the record reads "Failed performing main installation (code 5)" and 5 is returned.
int32_t runInstallingOperation(InstallationController* controller, int32_t id) {
    // An id out of range becomes 0, for which no body is called: result keeps its -1 and the
    // record names an unknown operation.
    if (id < 1 || id >= kOperationCount) id = 0;
    ErrorChain err;
    int32_t result = -1;
    Installer* installer = controller->installer_;
    if (id == kOperationCopyProgress || id == kOperationEmbeddedInstall) installer->normalizeDirectoryFields();
    if (id == kOperationEmbeddedInstall) {
        // The embedded case takes its alias from the page at position_, so that page has to be the
        // current one while the operation runs. Without an alias the body is not called.
        const DialogDescription* page = controller->currentPage();
        if (page == nullptr || page->installerAlias.empty()) {
            makeError(err, "runInstallingOperation", -1,
                      "'EmbeddedInstall' dialog without specified \"InstallerAlias\" attribute");
            result = -1;
        } else {
            result = gOperationBody(controller, id, err);
        }
    } else if (id != 0) {
        result = gOperationBody(controller, id, err);
    }
    if (result == 0 && !err) return 0;
    const char* description = kOperationTable[id].description;
    ErrorChain record;
    if (err) {
        result = getErrorCode(err);
        wrapError(record, err, "runInstallingOperation", id, "Failed performing %s", description);
    } else {
        makeError(record, "runInstallingOperation", id, "Failed performing %s (code %d)", description, result);
    }
    // A chain may carry code 0. Callers test the number alone, so a failure must not leave here as
    // 0.
    if (result == 0) result = -1;
    controller->errors_[id].push_back(record);
    return result;
}

bool InstallationController::hasDlgCondition(int32_t d, int32_t s) const {
    const DialogDescription* dialog = dialogAt(d, s);
    return dialog != nullptr && dialog->dlgCondition.get() != nullptr;
}

// A page without a condition passes. The condition is checked anew on each call and the answer is
// not kept here, so it can change between two calls.
bool InstallationController::checkPage(int32_t d, int32_t s) {
    DialogDescription* dialog = dialogAt(d, s);
    if (dialog == nullptr || dialog->dlgCondition.get() == nullptr) return true;
    return dialog->dlgCondition.get()->check(installer_, ui_);
}

// Moves forward by count steps, to which pages can add their own. Returns -1 when a leaving check
// holds the user on the page and 0 otherwise. On a Finish page it ends the run instead of moving.
// With count 0 just the Finish test and the leaving checks are done.
int32_t InstallationController::next(int32_t count) {
    const int32_t D = position_.dialog;
    const int32_t S = position_.subDialog;
    DialogDescription* dialog = dialogAt(D, -1);
    if (dialog == nullptr) return 0;
    const bool withSubs = (dialog->special & kDialogHasSubDialogs) != 0;
    DialogDescription* sub = withSubs ? dialogAt(D, S) : nullptr;
    if ((dialog->special & kDialogFinish) != 0 || (sub != nullptr && (sub->special & kDialogFinish) != 0)) {
        finished_ = 1;
        return 0;
    }

    // Leaving checks: a failing check shows the page again and asks once more.
    if (hasDlgCondition(D, -1) && !checkPage(D, -1) && (dialog->special & kDialogWeakCondition) == 0) {
        showDialog({D, -1});
        if (!checkPage(D, -1)) return -1;
    }
    if (sub != nullptr && hasDlgCondition(D, S) && !checkPage(D, S) && (sub->special & kDialogWeakCondition) == 0) {
        showSubDialog({D, S});
        if (!checkPage(D, S)) return -1;
    }
    if (count < 1) return 0;

    int32_t d = D;
    int32_t s = S;
    int32_t n = count;
    for (;;) {
        if (finished_ != 0) return 0;
        // Going past the last dialog leaves the loop for the error below: the sequence is expected
        // to end at a Finish page, and running out of dialogs counts as a failed run.
        if (d >= installer_->getDialogCount() || (hasSubDialogs(d) && s >= subDialogCount(d))) break;
        DialogDescription* page = currentPage();
        if (page != nullptr && (page->special & kDialogFinish) != 0) {
            finished_ = 1;
            return 0;
        }
        // The end triggers of the page being left run once, however many pages are then passed
        // over. They run before the next page's condition is evaluated, so that it can depend on
        // them. The flag keeps runEndTriggers from repeating them when the new page is shown.
        if (!endTriggersDone_) {
            evaluateTriggers(kTriggerOnEnd, position_, nullptr);
            endTriggersDone_ = true;
        }
        int32_t r = 0;
        if (hasSubDialogs(d) && s < subDialogCount(d) - 1) {
            ++s;
            // A sub-dialog whose condition fails is passed over without using up a step: n stays
            // as it is.
            if (!conditionHolds(dialogAt(d, s))) continue;
            if (position_.subDialog >= 0) {
                DialogDescription* current = dialogAt(position_.dialog, -1);
                if (current != nullptr && position_.subDialog < current->tasks.count()) {
                    TaskDescription& task = current->tasks[position_.subDialog];
                    // Has to happen before showSubDialog, which moves position_ and whose work can
                    // overwrite error_. Here both still belong to the page being left.
                    task.state = error_ != 0 ? kTaskFailed : kTaskFinished;
                    ui_->setTaskState(task.name, task.finishLabel[0] != '\0' ? task.finishLabel : task.currentLabel,
                                      task.state);
                }
            }
            r = showSubDialog({d, s});
        } else {
            ++d;
            if (d >= installer_->getDialogCount()) continue;
            if (!conditionHolds(dialogAt(d, -1))) {
                s = 0;
                continue;
            }
            s = 0;
            r = showDialog({d, -1});
            if (hasSubDialogs(d)) r += showSubDialog({d, 0});
        }
        // n counts the steps still to go. r is what the page asked to add, and a condition that
        // already holds adds one more, so that a page with nothing left to settle is passed over.
        // With n = 1, a plain page gives m = 1 and the loop stops; an AutoNext page gives m = 2,
        // so n is 1 again and the loop goes on. A condition that fails stops it at once.
        int32_t m = n + r;
        if (hasDlgCondition(d, -1)) {
            if (!checkPage(d, -1)) return 0;
            ++m;
        }
        if (hasSubDialogs(d) && hasDlgCondition(d, s)) {
            if (!checkPage(d, s)) return 0;
            ++m;
        }
        n = m - 1;
        if (m <= 1) return 0;
    }
    log("ERROR: Bad dialog next shifting. Current dialogs: (%d, %d) - Next dialogs: (%d, %d)", position_.dialog,
        position_.subDialog, d, s);
    setError(1);
    finished_ = 1;
    return 0;
}

// Goes back by count pages and shows only the last of them. A page whose condition fails does not
// count as a step. From sub-dialog 1 of dialog 2, with all conditions true, back(2) passes
// sub-dialog 0 and shows dialog 1 together with its last sub-dialog, if it has any.
void InstallationController::back(int32_t count) {
    if (installingRunStarted_) {
        log("Going back is not possible after the installing run");
        return;
    }
    int32_t d = position_.dialog;
    int32_t s = position_.subDialog;
    for (int32_t step = 0; step < count;) {
        // d becomes -1 when there is no earlier page left to stop at. That ends the run with error
        // 1 instead of staying on the current page.
        if (d < 0 || (hasSubDialogs(d) && s < 0)) {
            log("ERROR: Bad dialog back shifting. Current dialog: %d, current subdialog: %d", position_.dialog,
                position_.subDialog);
            setError(1);
            finished_ = 1;
            return;
        }
        const bool last = step == count - 1;
        if (hasSubDialogs(d) && s > 0) {
            // Done while s still names the page being left: its task returns to unreached, or
            // shows as disabled if its enable condition fails.
            setTaskState({d, s}, s, kTaskUnreached);
            --s;
            if (!conditionHolds(dialogAt(d, s))) continue;
            ++step;
            if (!last) continue;
            // The exit code is set back before the page is shown, because showing it saves the
            // current code under the same key and then runs the start triggers.
            restoreExitCodeBefore({d, s});
            showSubDialog({d, s});
            return;
        }
        --d;
        s = subDialogCount(d) - 1;
        if (d < 0) continue;
        if (!conditionHolds(dialogAt(d, -1)) || (hasSubDialogs(d) && !conditionHolds(dialogAt(d, s)))) continue;
        ++step;
        if (!last) continue;
        restoreExitCodeBefore({d, -1});
        showDialog({d, -1});
        if (hasSubDialogs(d)) showSubDialog({d, s});
        return;
    }
}

// Zero does nothing at all, not even the leaving checks that next(0) would make.
void InstallationController::shiftDialogs(int32_t n) {
    if (n > 0) {
        next(n);
    } else if (n < 0) {
        back(-n);
    }
}

// True means that the user agreed, not that the exit is already requested: an asynchronous revert
// sets exitRequested_ only at its end.
bool InstallationController::requestCancel() {
    if (!ui_->confirmCancel()) return false;
    acceptCancel();
    return true;
}

// Decides what a confirmed cancel or a failed registration leads to: an exit at once, or a revert
// first. Further calls are ignored, so a second cancel can not start a second revert. Before
// CopyProgress has begun machineChanged_ is false and the run just exits; in the middle of it the
// revert is due.
void InstallationController::acceptCancel() {
    if (exitRequested_ != 0 || cancelRevertStarted_) return;
    // The installing run completed: leaving keeps it. Only a failure after
    // it (the registration) takes it back.
    if (isRunComplete() && !revertAfterFailure_) {
        exitRequested_ = 1;
        return;
    }
    // A run that reached its Finish page is complete: leaving keeps it.
    if (!machineChanged_ || (finished_ != 0 && !failed_)) {
        exitRequested_ = 1;
        return;
    }
    // The machine already holds part of this run: leaving it so would keep a
    // product that the exit code calls not installed.
    cancelRevertStarted_ = true;
    log(revertAfterFailure_ ? "The installation failed after it changed the system; reverting it"
                            : "The installation was cancelled after it changed the system; reverting it");
    // The variable is set before the revert starts, so that whatever reads it during the rollback
    // already finds the run marked as failed.
    const char* errorName = installer_->getControlVariableName(kRoleInstallError);
    if (errorName != nullptr && errorName[0] != '\0') variables_->setValue(errorName, "1");
    if (!ui_->isAsynchronous()) {
        // The cancel may come from inside a UI call of running work (a
        // CTRL-C served while a run action waits): the dialog loop ends
        // first, and runUI reverts once nothing of the run is under way.
        exitRequested_ = 1;
        return;
    }
    ui_->addLogLine("Cancelled: rolling back the installation...", true);
    installer_->setInstallerState(1);
    ui_->updateButtonStates(position_.dialog, position_.subDialog);
    if (threadManager_ == nullptr) threadManager_ = newThreadManager();
    installProcedure_ = std::make_unique<InstallationProcedure>(this, kOperationRevertInstallation);
    threadManager_->startProcedure(installProcedure_.get(), nullptr);
    // onOperationDone finishes the cancel.
}

// Does for a direct UI what the worker started by acceptCancel does for an asynchronous one; runUI
// calls it after startUI has returned. finishCancelRevert moves the state from 0 to 1 or 2, so a
// second call returns without reverting again.
void InstallationController::revertAfterCancel() {
    if (!cancelRevertStarted_ || cancelRevertState_ != 0 || ui_->isAsynchronous()) return;
    ui_->addLogLine("Cancelled: rolling back the installation...", true);
    installer_->setInstallerState(1);
    setError(runInstallingOperation(this, kOperationRevertInstallation));
    finishCancelRevert(error_);
}

// Has to run before the registration, which may replace an entry of the same product name.
// finishCancelRevert writes the saved directory and command back. Without a product name nothing
// is saved and hadPreviousEntry_ stays false.
void InstallationController::rememberPreviousEntry() {
    hadPreviousEntry_ = false;
    char name[1024] = {};
    if (installer_->getProductName(name, sizeof name) != 0) return;
    const RefString registry = installsRegistryOf(*installer_);
    hadPreviousEntry_ = findInstalledApplication(registry.c_str(), name, &previousDirectory_, &previousCommand_);
}

// Closes a revert, direct or asynchronous: takes back this run's registration and sets
// cancelRevertState_ to 1 for rolled back or 2 for failed. Trouble with the registry turns a
// revert that answered 0 into error 1, and so into state 2; an error code that is already there is
// kept.
void InstallationController::finishCancelRevert(int32_t error) {
    if (registered_) {
        char name[1024] = {};
        if (installer_->getProductName(name, sizeof name) == 0 && installer_->unregisterApplication(name)) {
            registered_ = false;
            // The revert brought the previous version back: its entry
            // comes back too.
            if (hadPreviousEntry_ &&
                !writeInstalledApplication(installsRegistryOf(*installer_).c_str(), name, previousDirectory_.c_str(),
                                           previousCommand_.c_str())) {
                error = error != 0 ? error : 1;
            }
        } else {
            error = error != 0 ? error : 1;
        }
    }
    cancelRevertState_ = error == 0 ? 1 : 2;
    if (error == 0) {
        log("The cancelled installation was rolled back");
    } else {
        log("ERROR: Rolling back the cancelled installation failed (%d)", error);
    }
    installer_->setInstallerState(0);
    ui_->updateButtonStates(-1, -1);
    // Set after a failed revert too, so that the run can end; startInstallationUI tells the two
    // outcomes apart by cancelRevertState_.
    exitRequested_ = 1;
}

// Looks ahead to see whether the run would reach a Finish page without input; on a Finish page it
// is true at once. A page ahead whose condition holds now must have the AutoNext flag and no
// leaving condition, and a Finish page ahead needs that flag as well. Nothing is shown and
// position_ stays. The answer depends on the present variable values and can change with them.
bool InstallationController::isExitWithoutConfirmation() {
    const DialogDescription* page = currentPage();
    if (page != nullptr && (page->special & kDialogFinish) != 0) return true;
    int32_t d = position_.dialog;
    int32_t s = position_.subDialog;
    for (;;) {
        if (hasSubDialogs(d) && s < subDialogCount(d) - 1) {
            ++s;
        } else {
            ++d;
            // With -1 the next candidate is the new dialog's own page; its sub-dialogs follow from
            // 0.
            s = -1;
            if (d >= installer_->getDialogCount()) return false;
        }
        const DialogDescription* candidate = dialogAt(d, s);
        if (candidate == nullptr) return false;
        if (!conditionHolds(candidate)) continue;
        if (candidate->dlgCondition.get() != nullptr) return false;
        if ((candidate->special & kDialogAutoNext) == 0) return false;
        if ((candidate->special & kDialogFinish) != 0) return true;
    }
}

// An empty label falls back to the current one, so a finished task without a finish label keeps
// its text. A label that does not fit the buffer is cut and still terminated.
void InstallationController::getTaskLabel(const TaskDescription& task, int32_t state, char* buffer, int32_t size) {
    if (buffer == nullptr || size <= 0) return;
    const char* label = task.currentLabel;
    if (state == kTaskFinished || state == kTaskFailed) {
        label = task.finishLabel;
    } else if (state == kTaskUnreached || state == kTaskDisabled) {
        label = task.unreachedLabel;
    }
    if (label[0] == '\0') label = task.currentLabel;
    std::snprintf(buffer, static_cast<size_t>(size), "%s", label);
}

// Keeps the stored state apart from the shown one. Disabled goes to the UI but is not stored, so
// that updateTaskStates can bring the former state back once the enable condition holds. An
// unreached task whose condition fails is therefore stored as unreached and shown as disabled. An
// index outside the task list is ignored.
void InstallationController::setTaskState(DialogPosition position, int32_t k, int32_t state) {
    DialogDescription* dialog = dialogAt(position.dialog, -1);
    if (dialog == nullptr || k < 0 || k >= dialog->tasks.count()) return;
    TaskDescription& task = dialog->tasks[k];
    int32_t shown = state;
    if (state != kTaskDisabled) task.state = state;
    if (state == kTaskUnreached && task.enableCondition[0] != '\0' &&
        variables_->evaluateCondition(task.enableCondition) == 0) {
        shown = kTaskDisabled;
    }
    char label[512];
    getTaskLabel(task, shown, label, sizeof label);
    ui_->setTaskState(task.name, label, shown);
}

// Looks again at the tasks after the current sub-dialog; the current one and those before it keep
// what they show. On the dialog's own page the sub-dialog index is -1, so the loop starts at task
// 0.
void InstallationController::updateTaskStates() {
    DialogDescription* dialog = dialogAt(position_.dialog, -1);
    if (dialog == nullptr) return;
    for (int32_t k = position_.subDialog + 1; k < dialog->tasks.count(); ++k) {
        const TaskDescription& task = dialog->tasks[k];
        if (task.enableCondition[0] == '\0') continue;
        const bool holds = variables_->evaluateCondition(task.enableCondition) != 0;
        setTaskState(position_, k, holds ? task.state : kTaskDisabled);
    }
}

// Returns 1 if the condition holds, 0 if it fails or there is no page, and 2 if the page has no
// condition. The first two results of a check are also written to the control variable as "1" or
// "0"; with 2 the variable is left alone.
int32_t InstallationController::checkDialogCondition() {
    DialogDescription* dialog = currentPage();
    if (dialog == nullptr) return 0;
    if (dialog->dlgCondition.get() == nullptr) return 2;
    const bool holds = dialog->dlgCondition.get()->check(installer_, ui_);
    const char* controlName = installer_->getControlVariableName(kRoleDlgCondition);
    if (controlName != nullptr && controlName[0] != '\0') variables_->setValue(controlName, holds ? "1" : "0");
    return holds ? 1 : 0;
}

// The page is refreshed only after both the index and the switch were accepted, so a refused
// language leaves the page as it is.
bool InstallationController::selectLanguage(int32_t index) {
    if (!installer_->setLanguageIndex(index) || !installer_->switchLanguage(ui_)) return false;
    ui_->refreshPage(position_.dialog, position_.subDialog);
    return true;
}

// ---- Named dialogs ---------------------------------------------------------
// Each row of performDialogOperation's table is one function: it does the
// dialog's work and answers the controller's error flag.

namespace {

// Carries what the functions for named dialogs need, as they do not get the controller. It is
// filled by position in performDialogOperation, so the order of the members is tied to that
// initializer.
struct NamedDialogContext {
    Installer* installer;
    InstallerUI* ui;
    PConsole* console;
    DialogPosition position;
    bool shown;
    // The run uninstalls (it started in uninstall mode); a revert that loaded
    // the action log of an installing run does not make it one.
    bool uninstallRun;

    void showStaticElements() const {
        if (!shown) ui->showStaticElements(position.dialog, position.subDialog, true);
    }
    void log(const char* line) const {
        if (console != nullptr) console->Print("%s", line);
    }
};

int32_t registerApplicationDialog(const NamedDialogContext& c) {
    if (c.installer->isUninstallMode()) {
        c.log("WARNING: Tried to register application during uninstallation");
        return 1;
    }
    const ErrorChain err = c.installer->registerApplication();
    if (!err) return 0;
    RefString text;
    errorToString(text, err);
    const std::string line =
        std::string("ERROR: RegisterApplication failed: ") + (text.empty() ? "<Unknown>" : text.c_str());
    c.log(line.c_str());
    // The cause goes with the result: the run is reverted for it.
    const std::string failure = std::string("FAILED to register the application: ") + (text.empty() ? "<Unknown>" : text.c_str());
    // The text begins with FAILED because startInstallationUI looks for that prefix when it picks
    // the failure to report first.
    if (FailedOperationsList* failures = c.installer->getFailedOperations()) failures->add(failure.c_str());
    c.ui->addLogLine(failure.c_str(), true);
    return 1;
}

// Outside uninstall mode it does nothing and reports success. Otherwise it answers 1 for each
// reason that stops it: no product name, an uninstall marked as failed, or an entry that can not
// be removed. In these cases the records stay.
int32_t unregisterApplicationDialog(const NamedDialogContext& c) {
    if (!c.installer->isUninstallMode()) return 0;
    char name[1024] = {};
    if (c.installer->getProductName(name, sizeof name) != 0) return 1;
    {
        // An uninstall that did not complete keeps the product registered
        // and its records, so that it can be run again to its end.
        const char* role = c.installer->getControlVariableName(kRoleUninstallError);
        char failed[16] = {};
        // Only the exact value "1" counts as a failed uninstall. An undefined variable or another
        // value lets the unregistration go on.
        if (role != nullptr && role[0] != '\0' &&
            c.installer->variables.getValue(role, failed, sizeof failed) != VariableLookupResult::NotFound &&
            std::strcmp(failed, "1") == 0) {
            c.log("The uninstall did not complete: the application stays registered and its records are kept");
            return 1;
        }
    }
    // An installation that stopped before it was registered has nothing to
    // unregister.
    const bool registered = c.installer->isApplicationInstalled(name, 0) != 0;
    if (registered && !c.installer->unregisterApplication(name)) {
        // The cause goes with the result: the product stays registered with
        // its records, and the uninstall can be run again.
        const int error = errno;
        // error was taken from errno before this line, because building the string may change
        // errno.
        const std::string failure = std::string("FAILED to remove ") + name +
                                    " from the registry of installations: " + std::strerror(error);
        c.log(failure.c_str());
        if (FailedOperationsList* failures = c.installer->getFailedOperations()) failures->add(failure.c_str());
        c.ui->addLogLine(failure.c_str(), true);
        return 1;
    }
    // Uninstalled and unregistered: its records go last, so that nothing of
    // the product counts as installed any more.
    removeInstallationRecords(*c.installer);
    return 0;
}

int32_t cleanupDetailsDialog(const NamedDialogContext& c) {
    InstallerActionUI actionUI(*c.ui);
    showCleanupDetails(*c.installer, &actionUI);
    c.showStaticElements();
    return 0;
}

int32_t preUninstallDialog(const NamedDialogContext& c) {
    c.showStaticElements();
    return runPreUninstallActions(*c.installer, c.ui);
}

// Success sets autoNext, which enterDialog hands to next as an extra step, so the page is passed
// over even without the AutoNext flag. A failure leaves autoNext alone and becomes the
// controller's error.
int32_t postInstallDialog(const NamedDialogContext& c, int32_t& autoNext) {
    const int32_t result = completeInstallation(*c.installer, c.ui);
    if (result == 0) autoNext = 1;
    c.showStaticElements();
    return result;
}

// The heading follows the mode fixed at the start of the run, so a summary after a revert still
// names the right kind of run. With no failed operations, only the page's own elements are shown.
int32_t finishDialog(const NamedDialogContext& c) {
    c.showStaticElements();
    const FailedOperationsList* failed = c.installer->getFailedOperations();
    if (failed != nullptr && failed->count() > 0) {
        char heading[512];
        std::snprintf(heading, sizeof heading, "%s errors summary:",
                      c.uninstallRun ? "Uninstallation" : "Installation");
        failed->showAll(c.ui, heading);
    }
    return 0;
}

// RunningApps: ends what the description asks to end and holds the page while
// a test application runs. The new condition replaces the dialog's, so that
// leaving the page checks it again.
int32_t runningAppsDialog(const NamedDialogContext& c, DialogDescription& dialog) {
    const int32_t d = c.position.dialog;
    const int32_t s = c.position.subDialog;
    const char* controlName = c.installer->getControlVariableName(kRoleDlgCondition);
    const bool hasControl = controlName != nullptr && controlName[0] != '\0';
    // The control variable is "2" while the applications are being looked at and "0" afterwards,
    // so that a reader can tell work under way from a condition that is not met.
    if (hasControl) c.installer->variables.setValue(controlName, "2");
    c.installer->setInstallerState(5);
    bool shownHere = false;
    if (needsRunningAppsDialog(*c.installer, dialog)) {
        c.ui->showStaticElements(d, s, true);
        c.ui->updateButtonStates(d, s);
        shownHere = true;
    }
    auto* condition = new RunningAppsCondition();
    // handle takes the new condition at once, while the plain pointer serves to fill and check it.
    // Assigned to the dialog at the end, it makes the condition available to the later leaving
    // checks.
    SharedHandle<DlgCondition> handle(condition);
    parseRunningApps(*c.installer, *condition, c.ui, dialog.node);
    if (hasControl) c.installer->variables.setValue(controlName, "0");
    // A running application is no error: the function answers 0 either way and leaves it to the
    // condition to hold the page. next calls checkPage once the page is shown and stops there if
    // the check fails.
    if (condition->check(c.installer, c.ui)) {
        c.installer->setInstallerState(0);
    } else {
        if (!c.ui->isGUI()) {
            condition->report(c.ui, "The installation can not continue, because the processes listed above are running.");
            std::string names;
            for (const TestAppEntry& entry : condition->applications) {
                // Only entries found running are named. With a and b running and c not, the line
                // ends in "still running: a b".
                if ((entry.flags & kTestAppRunning) == 0) continue;
                names += " ";
                names += entry.application.view();
            }
            const std::string line =
                "WARNING: The installation can not continue, because these applications are still running:" + names;
            c.log(line.c_str());
        }
        c.log("Running applications found");
        if (!shownHere) c.showStaticElements();
        // State 3 outlasts this function, because performDialogOperation resets only state 5.
        c.installer->setInstallerState(3);
        c.ui->updateButtonStates(d, s);
    }
    dialog.dlgCondition = handle;
    return 0;
}

// ExternalUninstall: uninstalls the dialog's external applications once and
// holds the page until they are gone.
int32_t externalUninstallDialog(const NamedDialogContext& c, DialogDescription& dialog) {
    // A page that already has a condition skips the uninstall and goes straight to the check, as
    // when it is shown again. The null test below covers a dialog that still has no condition
    // after the call.
    if (dialog.dlgCondition.get() == nullptr) {
        auto* condition = new ExternalInstallationCondition();
        SharedHandle<DlgCondition> handle(condition);
        uninstallExternalApplications(*c.installer, handle, *condition, dialog, c.ui);
    }
    if (!c.shown && dialog.dlgCondition.get() != nullptr && !dialog.dlgCondition.get()->check(c.installer, c.ui)) {
        c.showStaticElements();
        c.installer->setInstallerState(3);
        c.ui->updateButtonStates(c.position.dialog, c.position.subDialog);
    }
    return 0;
}

}  // namespace

// Compares the page name exactly and runs the function for it. A null dialog gets the empty name,
// which matches no branch, so *dialog is used only where a dialog exists. An unknown name is a
// plain page: it is shown and the result is false. setError gets 0 for it too, so error_ of the
// step before is cleared while failed_ stays.
bool InstallationController::performDialogOperation(DialogPosition position, DialogDescription* dialog,
                                                    int32_t& autoNext, bool shown) {
    const NamedDialogContext context{installer_, ui_, console_, position, shown, isUninstallRun()};
    const char* name = dialog != nullptr ? dialog->name : "";
    bool named = true;
    int32_t error = 0;
    if (std::strcmp(name, "RegisterApplication") == 0) {
        if (!isUninstallRun()) rememberPreviousEntry();
        error = registerApplicationDialog(context);
        if (error == 0) {
            registered_ = true;
        } else if (!isUninstallRun() && machineChanged_ && ui_->ignoresErrors() == 0) {
            // Installed but not registered, the product could be neither
            // found nor uninstalled: the run is taken back as a cancelled one
            // is.
            revertAfterFailure_ = true;
            // The revertAfterFailure_ flag has to be set before this call. The copy has normally
            // completed by now, and without the flag acceptCancel would take the run as complete
            // and keep the installation.
            acceptCancel();
        }
    } else if (std::strcmp(name, "UnregisterApplication") == 0) {
        error = unregisterApplicationDialog(context);
    } else if (std::strcmp(name, "CleanupDetails") == 0) {
        error = cleanupDetailsDialog(context);
    } else if (std::strcmp(name, "PreUninstall") == 0) {
        error = preUninstallDialog(context);
    } else if (std::strcmp(name, "PostInstall") == 0) {
        error = postInstallDialog(context, autoNext);
    } else if (std::strcmp(name, "RunningApps") == 0) {
        error = runningAppsDialog(context, *dialog);
    } else if (std::strcmp(name, "ExternalUninstall") == 0) {
        error = externalUninstallDialog(context, *dialog);
    } else if (std::strcmp(name, "Finish") == 0 || std::strcmp(name, "BadFinish") == 0) {
        error = finishDialog(context);
    } else {
        context.showStaticElements();
        named = false;
    }
    setError(error);
    // Only state 5 is taken back. A RunningApps or ExternalUninstall page that set state 3 keeps
    // it together with its buttons.
    if (dialog != nullptr && (dialog->special & kDialogBusy) != 0 && installer_->getInstallerState() == 5) {
        installer_->setInstallerState(0);
        ui_->updateButtonStates(position.dialog, position.subDialog);
    }
    return named;
}

// The words are compared without regard to case. An empty or unknown one is logged and changes
// nothing.
void InstallationController::performUIAction(const char* text) {
    if (text == nullptr || text[0] == '\0') {
        log("WARNING: Attempting UI Action with no action specified");
        return;
    }
    if (strcasecmp(text, "hide") == 0) {
        ui_->setWindowState(kWindowHide);
    } else if (strcasecmp(text, "show") == 0) {
        ui_->setWindowState(kWindowShow);
    } else if (strcasecmp(text, "iconize") == 0) {
        ui_->setWindowState(kWindowIconize);
    } else if (strcasecmp(text, "maximize") == 0) {
        ui_->setWindowState(kWindowMaximize);
    } else if (strcasecmp(text, "update") == 0) {
        ui_->updateDialog(position_.dialog, position_.subDialog, 31, 1);
    } else {
        log("WARNING: Unrecognized UI Action: %s", text);
    }
}

// Prepares the installer before the first page: the lock, the file manager, the embedded
// installations, then the extraction of the installation data. The first failure ends it. It runs
// on the caller's thread or on a worker through FullInstallerInitializationProcedure, so the UI
// calls it leads to can come from either.
ErrorChain initInstaller(InstallationController* controller) {
    Installer* installer = controller->installer_;
    ErrorChain err;
    // What the run decides from the machine (earlier installations, the
    // registry, the default values that look at it) is read under the lock:
    // an installer that waited for another one sees what that one left.
    // One that gives up stops here, before it changed anything. The
    // uninstall took the lock before it read its action log.
    if (!installer->unpackOnly && !installer->isUninstallMode()) {
        err = lockInstallationsOf(*installer);
        if (err) return err;
    }
    if (!installer->hasNoPayload()) {
        installer->initFileManagerFull(err, nullptr);
        if (err) return err;
        err = initEmbeddedInstallations(installer, controller->ui_);
        if (err) return err;
    }
    // This step answers a number instead of a chain. A non-zero one is wrapped, so that callers
    // can test the chain alone.
    const int32_t result = installer->extractInstallationData(controller->ui_);
    if (result != 0) makeError(err, "initInstaller", result, "Exctacting information for installation failed.");
    return err;
}

// With an asynchronous UI and a payload, the empty chain means only that the worker was started; a
// failed initialization comes to light in runUI, which is not called from here in that case.
// Otherwise both parts run in turn, and an initialization error is returned without starting the
// UI.
ErrorChain InstallationController::initAndRunUI(StartUICallback* callback) {
    if (ui_->isAsynchronous() && !installer_->hasNoPayload()) {
        if (threadManager_ == nullptr) threadManager_ = newThreadManager();
        initProcedure_ = std::make_unique<FullInstallerInitializationProcedure>(this, callback);
        threadManager_->startProcedure(initProcedure_.get(), nullptr);
        return {};
    }
    ErrorChain err = initInstaller(this);
    if (err) return err;
    return runUI();
}

ErrorChain InstallationController::runUI() {
    installer_->switchLanguage(ui_);
    ErrorChain err;
    // The cast relies on initAndRunUI filling initProcedure_ with this type. The pointer is null
    // when the initialization ran directly; its error was then returned before runUI was called.
    auto* init = static_cast<FullInstallerInitializationProcedure*>(initProcedure_.get());
    if (init != nullptr && init->chain) {
        RefString text;
        errorToString(text, init->chain);
        log("Failed to initialize the installer: %s", text.c_str());
        ui_->quitUI();
        makeError(err, "runUI", -1, "Failed to initialize the installer: %s", text.c_str());
        return err;
    }
    // These checks concern installing runs with a command line. They come before the first page
    // and only warn; neither result stops the run.
    if (installer_->commandLine != nullptr && !installer_->isUninstallMode()) {
        warnUndeclaredVariables(ui_, findUndeclaredVariableOverrides(*installer_->commandLine, *installer_));
        char answers[kInstallerPathSize] = {};
        if (installer_->getConfigFile(answers, sizeof answers) && answers[0] != '\0')
            warnUnknownAnswers(ui_, answers, findUnknownAnswers(*installer_));
    }
    log("Starting installation UI");
    const int32_t result = ui_->startUI();
    // The revert belongs between startUI and finishUI: the dialog loop has ended, so no page
    // starts new work, and the UI has not been closed yet and can take the rollback's log lines.
    revertAfterCancel();
    ui_->finishUI();
    if (result != 0) {
        log("ERROR: There were errors during the installation UI startup %d", result);
        makeError(err, "runUI", -1, "installation UI startup failed");
    }
    return err;
}

namespace {

// The controller of a run whose UI is asynchronous: the start routine returns
// while the toolkit's main loop goes on driving the controller, so it lives
// until commonMain releases it after the UI's run.
std::unique_ptr<InstallationController> asynchronousController;

}  // namespace

// The UI's pointer is cleared before the controller is destroyed, but only if it still names this
// one, so another controller set in the meantime is left alone. A second call does nothing.
void releaseAsynchronousController(GenericUI* ui) {
    if (!asynchronousController) return;
    if (ui != nullptr && ui->getController() == asynchronousController.get()) ui->setController(nullptr);
    asynchronousController.reset();
}

// For an asynchronous UI the result covers only the start, and the controller is kept in a static
// owner. For a direct one the call lasts until the run has ended, and the chain carries its
// outcome.
ErrorChain startInstallationUI(UserInterfaceContext* context) {
    GenericUI* ui = context->ui;
    if (ui->isAsynchronous()) {
        asynchronousController = std::make_unique<InstallationController>(context->installer, ui, context->console);
        InstallationController* controller = asynchronousController.get();
        controller->setProcedureCallback(context->procedureCallback);
        ui->setController(controller);
        context->controller = controller;
        // The pages come later through the start-UI event; the outcome of the
        // run is read by the UI once its main loop has ended.
        return controller->initAndRunUI(context->startCallback);
    }
    // This controller lives on the stack, so the pointers to it in ui and context are cleared
    // below before the first return, whether the run succeeded or not.
    InstallationController controller(context->installer, ui, context->console);
    controller.setProcedureCallback(context->procedureCallback);
    ui->setController(&controller);
    context->controller = &controller;
    ErrorChain err = controller.initAndRunUI(context->startCallback);
    const bool cancelled = controller.isExitRequested();
    const int32_t cancelRevert = controller.getCancelRevertState();
    // Input that ended after the installing run completed took the
    // remaining pages' defaults: the run went to its end.
    const bool ended = inputEnded(ui->getInputProvider()) && !controller.isRunComplete();
    // What the run was, not what a revert made the Installer answer.
    const bool uninstalling = controller.isUninstallRun();
    // A UI that ignores errors turns a sticky failure into a successful result. A cancel or an
    // early end of input still counts.
    const bool failed = controller.hasFailed() && ui->ignoresErrors() == 0;
    ui->setController(nullptr);
    context->controller = nullptr;
    if (err) return err;
    // The controller's error flag follows the last page only; the run's
    // result is its sticky failure, a confirmed cancel or the end of input.
    // The first failure recorded is the cause a user needs first.
    const auto firstFailure = [&]() -> const char* {
        const FailedOperationsList* failures =
            context->installer != nullptr ? context->installer->getFailedOperations() : nullptr;
        const char* first = nullptr;
        // With the entries "WARNING a", "FAILED b" and "ERROR c", the loop stops at "FAILED b". If
        // no entry has one of the two prefixes the first entry is used, and an empty list gives an
        // empty string.
        for (int32_t k = 0; failures != nullptr && k < failures->count() && first == nullptr; ++k) {
            if (std::strncmp(failures->get(k), "FAILED", 6) == 0 || std::strncmp(failures->get(k), "ERROR", 5) == 0)
                first = failures->get(k);
        }
        if (first == nullptr && failures != nullptr && failures->count() > 0) first = failures->get(0);
        return first != nullptr ? first : "";
    };
    // The order decides the message. A failed registration comes first, since it uses the cancel
    // path without being the user's doing. Then come the two outcomes of a revert, a cancel
    // without one or an early end of input, and last a plain failure. kUserCancelContext marks a
    // user's cancel, except where the rollback failed.
    if (cancelled && controller.isRevertAfterFailure()) {
        makeError(err, "startInstallationUI", -1, "The installation did not complete successfully%s. First failure: %s",
                  cancelRevert == 1 ? " and was rolled back" : "; rolling it back failed, the system may keep part of it",
                  firstFailure());
    } else if (cancelled && cancelRevert == 1) {
        makeError(err, kUserCancelContext, -1, "The installation was aborted and rolled back.");
    } else if (cancelled && cancelRevert == 2) {
        makeError(err, "startInstallationUI", -1,
                  "The installation was aborted; rolling it back failed, the system may keep part of it.");
    } else if (cancelled || ended) {
        makeError(err, cancelled ? kUserCancelContext : "startInstallationUI", -1,
                  uninstalling ? "The uninstall was aborted." : "The installation was aborted.");
    } else if (failed) {
        const char* first = firstFailure();
        const char* what = uninstalling ? "The uninstall did not complete successfully." :
                                          "The installation did not complete successfully.";
        if (first != nullptr && first[0] != '\0') {
            makeError(err, "startInstallationUI", -1, "%s First failure: %s", what, first);
        } else {
            makeError(err, "startInstallationUI", -1, "%s", what);
        }
    }
    return err;
}
