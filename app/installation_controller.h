// InstallationController: walks the pages of the installation description.
// It shows a dialog or sub-dialog, runs its triggers at the evaluation
// points, moves forward and back over the pages whose conditions hold, keeps
// the task list of a dialog with sub-dialogs, holds a page while its dialog
// condition fails, and starts the installing operation that a dialog's name
// asks for (on a worker only when the UI is asynchronous).
//
// Lives on the main thread. Its error flag is overwritten by every installing
// operation and named dialog; the sticky failure flag remembers that any of
// them failed, so that the run's result does not depend on which page came
// last.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "foundation/errors.h"
#include "foundation/hash_set.h"
#include "foundation/refstring.h"
#include "foundation/threads.h"

class Installer;
class InstallerUI;
class PConsole;
class InstallationController;
class VariableManager;
class InstallationProcedureCallback;
class StartUICallback;
struct DialogDescription;
struct TaskDescription;

struct DialogPosition {
    int32_t dialog = -1;
    int32_t subDialog = -1;
};

// The installing operations a dialog name starts.
enum InstallingOperation : int32_t {
    kOperationInvalid = 0,
    kOperationUninstall = 1,
    kOperationCopyProgress = 2,
    kOperationRevertInstallation = 3,
    kOperationRevertUninstallation = 4,
    kOperationCleanup = 5,
    kOperationEmbeddedInstall = 6,
};
inline constexpr int32_t kOperationCount = 7;

struct OperationEntry {
    int32_t id;
    const char* dialogName;
    const char* description;
};
extern const OperationEntry kOperationTable[kOperationCount];

// The body of one installing operation (id 1 to 6): 0 on success, else a
// code; `err` may carry the failure's chain. The installing run and its
// relatives install theirs; until then every operation answers -1.
using InstallingOperationBody = int32_t (*)(InstallationController* controller, int32_t id, ErrorChain& err);
void setInstallingOperationBody(InstallingOperationBody body);

class InstallationController {
public:
    InstallationController(Installer* installer, InstallerUI* ui, PConsole* console);
    ~InstallationController();
    InstallationController(const InstallationController&) = delete;
    InstallationController& operator=(const InstallationController&) = delete;

    // Shows the first page; the auto-next request.
    int32_t start();
    // The auto-next request, -1 for a position out of range.
    int32_t showDialog(DialogPosition position);
    int32_t showSubDialog(DialogPosition position);
    // Runs the triggers of the page at `position` whose evaluation bits meet
    // `mask`; `changed` (may be null) names the variables that led here.
    void evaluateTriggers(int32_t mask, DialogPosition position, RefStringSet* changed);
    // 0, or -1 when a dialog condition kept the current page.
    int32_t next(int32_t count);
    // Moves back `count` pages whose conditions hold. Once an installing
    // operation (the installing run, the uninstall of the installed version,
    // ...) has started, nothing before it can be shown again (a second Next
    // would run it again): back does nothing.
    void back(int32_t count);
    void shiftDialogs(int32_t n);
    // False once an installing operation has started: the UIs disable their
    // Back buttons.
    bool canGoBack() const { return !installingRunStarted_; }

    bool isFinished() const { return finished_ != 0; }
    bool hasError() const { return error_ != 0; }
    bool isExitRequested() const { return exitRequested_ != 0; }
    // True once any installing operation or named dialog failed, or a shift
    // went wrong; never cleared.
    bool hasFailed() const { return failed_; }
    DialogPosition getPosition() const { return position_; }

    // Asks the UI to confirm; a confirmed cancel is accepted (acceptCancel)
    // and answers true.
    bool requestCancel();
    // Ends the run on a confirmed cancel. When an installing operation of
    // this run (the installing run or the uninstall of the previous version)
    // already changed the machine and no revert ran since, the run is first
    // reverted as a failed one is (the operation RevertInstallation, which
    // also brings back the previous version) and a registration made by this
    // run is withdrawn. An asynchronous UI reverts at once on a worker and
    // the exit is requested when the revert ends; a synchronous one requests
    // the exit at once and runUI reverts after its dialog loop
    // (revertAfterCancel), when no work of the run is under way any more.
    void acceptCancel();
    // The revert that a cancel left to a synchronous UI; nothing otherwise.
    void revertAfterCancel();
    // True when a cancel accepted now would revert the run.
    bool isRevertDueOnCancel() const { return machineChanged_ && !cancelRevertStarted_; }
    // The revert a cancel started: 0 none, 1 the run was reverted, 2 the
    // revert failed (the machine may keep part of the run).
    int32_t getCancelRevertState() const { return cancelRevertState_; }
    // True when the revert of the cancel was started by a failure after the
    // installing run (the registration), not by the user.
    bool isRevertAfterFailure() const { return revertAfterFailure_; }
    // True once the run's main installing operation (the copy, or the
    // uninstall in uninstall mode) ended without failure and no revert
    // started since: nothing on the later pages may take it back, so a
    // cancel is no longer offered and the end of input takes the remaining
    // pages' defaults.
    bool isRunComplete() const { return runComplete_ && !cancelRevertStarted_; }
    // The run started in uninstall mode. A revert loads the action log of
    // the installing run, after which the Installer answers uninstall mode;
    // what the run was does not change with it.
    bool isUninstallRun() const;
    // True when leaving now loses nothing: the current page is a Finish page,
    // or only pages that move on by themselves lead to one.
    bool isExitWithoutConfirmation();

    // The operation id of a dialog name (exact); 0 for none.
    static int32_t findOperation(const char* name);
    // True when `name` is an installing operation (it was started).
    bool startOperation(DialogPosition position, const char* name);
    // After an asynchronous operation finished (GUI thread).
    void onOperationDone();
    void setProcedureCallback(InstallationProcedureCallback* callback) { procedureCallback_ = callback; }

    void setTaskState(DialogPosition position, int32_t task, int32_t state);
    void updateTaskStates();
    // The label for `state`, cut to size - 1 characters.
    static void getTaskLabel(const TaskDescription& task, int32_t state, char* buffer, int32_t size);

    // 0 failed (or no dialog), 1 holds, 2 the dialog has no dialog condition.
    int32_t checkDialogCondition();
    bool selectLanguage(int32_t index);

    ErrorChain initAndRunUI(StartUICallback* callback);
    ErrorChain runUI();

    // Named dialog work for names that are no installing operation; true
    // when the name was one of the named dialogs.
    bool performDialogOperation(DialogPosition position, DialogDescription* dialog, int32_t& autoNext, bool shown);
    // A window action named in the description ("hide", "show", ...).
    void performUIAction(const char* text);
    // The Action text of a button (app/button_actions.h).
    void performButtonActions(const char* text);

    // The failures recorded for operation `id`.
    const std::vector<ErrorChain>& getErrors(int32_t id) const { return errors_[id]; }
    Installer* getInstaller() const { return installer_; }
    InstallerUI* getUI() const { return ui_; }

private:
    friend int32_t runInstallingOperation(InstallationController* controller, int32_t id);
    friend ErrorChain initInstaller(InstallationController* controller);
    friend class InstallationProcedure;

    DialogDescription* dialogAt(int32_t d, int32_t s) const;
    DialogDescription* currentPage() const;
    bool hasSubDialogs(int32_t d) const;
    int32_t subDialogCount(int32_t d) const;
    // A page's Condition: false only when it evaluates to false.
    bool conditionHolds(const DialogDescription* dialog) const;
    void retainAndLeave(bool subDialog);
    void runEndTriggers();
    int32_t enterDialog(DialogPosition position, DialogDescription* dialog);
    // The dialog check of dialog d (or sub-dialog s); true when it holds or
    // there is none.
    bool checkPage(int32_t d, int32_t s);
    bool hasDlgCondition(int32_t d, int32_t s) const;
    void setError(int32_t error);
    // The exit code as it was before the Start triggers of a page ran, and
    // putting it back: a page left by going back takes the code it set
    // with it.
    void rememberExitCodeBefore(DialogPosition position);
    void restoreExitCodeBefore(DialogPosition position);
    // The revert that a cancel asks for; `error` is the revert's result.
    void finishCancelRevert(int32_t error);
    // Remembers the registry entry of the product before this run replaces
    // it with its own, for a revert that brings the previous version back.
    void rememberPreviousEntry();
    void log(const char* format, ...) ZYNDO_PRINTF(2, 3);

    int32_t exitRequested_ = 0;
    int32_t error_ = 0;
    int32_t finished_ = 0;
    bool endTriggersDone_ = false;
    bool progressPartsActive_ = false;
    bool failed_ = false;
    // An installing operation of this run changed the machine (set when one
    // starts, cleared when RevertInstallation ran).
    bool machineChanged_ = false;
    // This run entered the product in the registry of installations.
    bool registered_ = false;
    bool cancelRevertStarted_ = false;
    bool revertAfterFailure_ = false;
    // The product's registry entry before this run registered it.
    bool hadPreviousEntry_ = false;
    RefString previousDirectory_;
    RefString previousCommand_;
    // The run started in uninstall mode (set by start; a revert loads an
    // action log, which makes the Installer answer uninstall mode after it).
    // -1 before start: the Installer's present mode counts.
    int32_t uninstallRun_ = -1;
    int32_t cancelRevertState_ = 0;
    bool installingRunStarted_ = false;
    // The operation last started, and whether the main one completed.
    int32_t startedOperation_ = 0;
    bool runComplete_ = false;
    struct ExitCodeState {
        bool set = false;
        int32_t code = 0;
    };
    std::map<std::pair<int32_t, int32_t>, ExitCodeState> exitCodeBefore_;
    InstallerUI* ui_;
    Installer* installer_;
    PConsole* console_;
    VariableManager* variables_;
    DialogPosition position_;
    std::unique_ptr<ZUtils::ThreadProcedure> initProcedure_;
    InstallationProcedureCallback* procedureCallback_ = nullptr;
    std::unique_ptr<ZUtils::ThreadProcedure> installProcedure_;
    ZUtils::ThreadManager* threadManager_ = nullptr;
    std::vector<ErrorChain> errors_[kOperationCount];
};

// Initialises the installer before the UI starts (payload, embedded
// installations, the description's data).
ErrorChain initInstaller(InstallationController* controller);
// Destroys the controller that startInstallationUI made for an asynchronous
// UI (after that UI's main loop has ended); clears it from `ui` first.
void releaseAsynchronousController(class GenericUI* ui);
// Runs operation `id`; 0 on success, else the failure's code, recorded in
// the operation's error list.
int32_t runInstallingOperation(InstallationController* controller, int32_t id);
