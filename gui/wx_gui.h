// WxGUI: the graphical implementation of the installer's UI interface. The
// controller drives it exactly as it drives the console UI; WxGUI turns each
// operation into work on the one main window (MainFrame), into message boxes
// or into cross-thread events (installer_app.h).
//
// Threads: setProgress, setProgressTitle, setStatusText, addLogLine and
// keepAlive may run on any thread; they touch only the atomic progress value,
// the log queue under its mutex and the toolkit's thread-safe event queue.
// showMessage, askQuestion, openDocument and setWindowState may also be
// reached from a worker (triggers while loading, document run actions): they
// are carried to the GUI thread and the worker waits until they are done.
// Everything else runs on the GUI thread.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <functional>

#include <wx/stopwatch.h>
#include <wx/string.h>

#include "app/generic_ui.h"
#include "foundation/containers.h"
#include "foundation/string_buffer.h"
#include "gui/page_entries.h"

class DialogField;
class MainFrame;
class ProgressBarInterface;
class SplashScreen;
class wxPanel;
class wxStaticText;
class wxTextCtrl;
class wxWindow;

// Set by the main window's activation; openDocument requires it.
extern bool DocumentOpeningEnabled;

// The default titles of showMessage by type (0 information, 1 warning,
// 2 error); any other type gets the information title.
const char* defaultMessageTitle(int32_t type);

// One "GUI control <id> <kind> <name> x y w h" line of the debug log (debug
// level 2 and up) for a button or an input control that a page built:
// `kind` is "button" or the field's class, `name` the label without '&' and
// blanks or the field's variable; client coordinates of the frame. Never a
// value. Flushed at once so that a driver can follow the page.
void logGuiControl(Installer* installer, int32_t id, const char* kind, const char* name, int32_t x, int32_t y,
                   int32_t w, int32_t h);
// One "GUI page <d> <s> <name> state=<n>" line (debug level 2 and up), after a
// page was built.
void logGuiPage(Installer* installer, int32_t d, int32_t s, const char* name, int32_t state);

class WxGUI : public GenericUI {
public:
    // How the UI shows a modal message box: text, title, toolkit style bits
    // (wxOK, wxYES_NO, wxICON_*); answers wxOK, wxYES, wxNO or wxCANCEL.
    // Tests replace it; the default is wxMessageBox without parent.
    using MessageBoxFunction = std::function<int(const wxString& text, const wxString& title, long style)>;
    // Where the UI's thread events go: id and text. The default posts them to
    // the application object (postThreadEvent); tests record them.
    using EventSink = std::function<void(int32_t id, const wxString& text)>;

    WxGUI(int32_t uninstallMode, bool showConsoleWindows);
    // Destroys the splash window; the main window belongs to the toolkit.
    ~WxGUI() override;
    WxGUI(const WxGUI&) = delete;
    WxGUI& operator=(const WxGUI&) = delete;

    // ---- InstallerUI --------------------------------------------------------
    int32_t startUI() override;
    int32_t finishUI() override { return 0; }
    int32_t showDialog(int32_t d) override;
    int32_t showSubDialog(int32_t d, int32_t s) override;
    void updateButtonStates(int32_t d, int32_t s) override;
    int32_t updateDialog(int32_t d, int32_t s, int32_t mask, int32_t focus) override;
    int32_t refreshFields(int32_t d, int32_t s) override;
    void refreshStaticElements() override;
    void quitUI() override;
    ErrorChain setExitConfirmationDialog() override;
    ErrorChain returnFromExitConfirmationDialog() override;
    void showStaticElements(int32_t d, int32_t s, bool show) override;
    int32_t prepareDialog(int32_t d) override;
    int32_t prepareSubDialog(int32_t d, int32_t s) override;
    int32_t leaveDialog(int32_t d) override;
    int32_t leaveSubDialog(int32_t d, int32_t s) override;
    int32_t clearTaskList() override;
    int32_t destroySubDialog() override;
    int32_t retainStaticElement(const char* name) override;
    bool confirmCancel() override;
    int32_t enableButtons(bool enable) override;
    bool isAsynchronous() override { return true; }
    // Also makes `controller` the process-wide TheController.
    void setController(InstallationController* controller) override;
    void processEvents() override;
    int32_t setProgress(int32_t value) override;
    void setProgressTitle(const char* text) override;
    int32_t setStatusText(const char* text) override;
    int32_t keepAlive() override;
    int32_t addLogLine(const char* text, bool flush) override;
    void clearLog() override;
    bool askQuestion(const char* text, int32_t kind) override;
    int32_t beginProgress() override { return 0; }
    int32_t endProgress() override { return 0; }
    void setProgressPartCount(int32_t count) override;
    void beginProgressPart() override;
    void endProgressPart() override;
    bool isGUI() override { return true; }
    int32_t ignoresErrors() override { return 0; }
    int32_t setTaskState(const char* task, const char* label, int32_t state) override;
    void setWindowState(int32_t state) override;
    void showLanguageMenu(int32_t kind, InstallationController* controller) override;
    void refreshPage(int32_t d, int32_t s) override;
    void showHelp() override;
    const char* getName() override { return "WxGUI"; }
    RefString getPlatformName() override;
    void showMessage(const char* text, const char* title, int32_t type, int32_t flags) override;
    void showSplashScreen(SplashImageData image, int32_t width, int32_t height) override;
    ErrorChain createExitConfirmationControls() override;
    ErrorChain openDocument(const char* path, bool wait) override;
    bool hidesConsoleWindows() override { return !showConsoleWindows; }

    // ---- GenericUI ----------------------------------------------------------
    // Stores the routine (a null routine keeps the stored one), enters the
    // toolkit with a one-element argument vector and answers the exit code
    // set through setExitCode, else -1 when the run was cancelled or failed,
    // else the toolkit's result.
    int32_t run(StartRoutine routine, UserInterfaceContext* context, InstallationController* controller) override;

    // ---- Page building (GUI thread) ----------------------------------------
    // Before the window exists: shrinks the GUI scales when the largest page
    // of the description, with the window's borders, would not fit the
    // screen's work area.
    void fitScalesToScreen();
    // Creates the main window for dialog 0 and the exit page, then starts the
    // controller; `autoNext` receives the controller's auto-next request.
    // Null without an Installer.
    MainFrame* createMainFrame(int32_t& autoNext);
    // Looks up the log view, status window and progress-title window by name
    // after a page was built; keeps each only with the expected class.
    void bindNamedControls();
    // ID_THREAD_LOG_TEXT: appends the queued lines to the log view.
    void flushLogLines();
    // ID_THREAD_PROGRESS_TITLE: the label of the progress-title window.
    void updateProgressTitle(const wxString& text);
    // ID_THREAD_PROGRESS: sets the overall progress bar to progressValue and
    // lets the next setProgress post again.
    void updateProgressBar();
    // ID_THREAD_STATUS_TEXT: the label of the status window.
    void updateStatusText(const wxString& text);

    // The buttons of dialog d (s < 0) or of its sub-dialog s into `array`.
    void buildPageButtons(int32_t d, int32_t s, DynArray<PageButtonEntry>& array);
    // The static elements of dialog d (s < 0) or of its sub-dialog s.
    void buildPageControls(int32_t d, int32_t s, DynArray<PageElementEntry>& array);
    // The input fields of dialog d (s < 0) or of its sub-dialog s; null
    // fields are not appended. -1 without an Installer.
    int32_t buildPageFields(int32_t d, int32_t s, DynArray<DialogField*>& array);
    // Appends copies of every entry of `source` to `target` (sharing windows
    // and description handles).
    static void appendButtonRecords(DynArray<PageButtonEntry>& target, const DynArray<PageButtonEntry>& source);
    static void appendControlRecords(DynArray<PageElementEntry>& target, const DynArray<PageElementEntry>& source);

    // A close of the main window that the user confirmed: the run ends as
    // cancelled.
    void noteCloseConfirmed() { closeConfirmed = true; }
    // The main window's destruction tells the UI, which forgets every window
    // pointer it keeps.
    void frameDestroyed(MainFrame* frame);

    // ---- Seams and state read by tests and the window ----------------------
    void setMessageBoxFunction(MessageBoxFunction function);
    void setEventSink(EventSink sink);
    // Runs `work` on the GUI thread and waits for it: at once on the GUI
    // thread (or when the toolkit does not run), else through CallAfter.
    void runOnGuiThread(const std::function<void()>& work);
    // The last progress value and whether an ID_THREAD_PROGRESS event waits.
    uint32_t getProgressValue() const { return progressValue.load(); }
    bool isProgressEventQueued() const { return progressEventQueued.load(); }
    // The queued log text (tests).
    RefString getQueuedLog();
    // Tests set a log view they own without a frame.
    void setLogView(wxTextCtrl* view);
    // Tests install a fake yield in place of the toolkit's.
    void setYieldFunction(std::function<void()> yield);
    void setOverallProgress(ProgressBarInterface* bar) { overallProgress = bar; }
    // True while the toolkit's yield of processEvents runs: button commands
    // and ID_NEXT_DIALOG are then not run (they would re-enter the page the
    // yield is building); the main window's timer runs the first one after
    // its own yield, which no page work is under.
    bool isYielding() const { return inYield; }
    // The start routine and its context (read by InstallerApp::OnInit).
    StartRoutine getStartRoutine() const { return startRoutine; }
    UserInterfaceContext* getStartContext() const { return startContext; }

    // Fields in the order of the data model.
    wxStopWatch yieldTimer;
    bool inYield = false;
    MainFrame* mainFrame = nullptr;
    StringBuffer logQueue{1024};
    wxTextCtrl* logView = nullptr;
    wxStaticText* statusWindow = nullptr;
    wxPanel* progressTitleWindow = nullptr;
    ProgressBarInterface* overallProgress = nullptr;
    StartRoutine startRoutine = nullptr;
    UserInterfaceContext* startContext = nullptr;
    SplashScreen* splashWindow = nullptr;
    pthread_mutex_t logMutex;
    std::atomic<uint32_t> progressValue{0};
    std::atomic<int32_t> progressPartActive{0};
    std::atomic<int32_t> progressPart{0};
    std::atomic<int32_t> progressPartCount{0};
    bool showConsoleWindows = true;

private:
    // Stores the fields of the page being left (leaveDialog, leaveSubDialog).
    int32_t leavePage(DynArray<DialogField*>& fields);
    // Stores the fields of the page about to be replaced and resets the
    // frame's per-page state (prepareDialog, prepareSubDialog).
    int32_t preparePage(DynArray<DialogField*>& fields);
    void postEvent(int32_t id, const wxString& text = wxString());
    int showMessageBox(const wxString& text, const wxString& title, long style);
    // Shows or hides the elements of one array by their conditions, giving
    // Image and SlideShow elements their picture window first.
    void showElementsByCondition(DynArray<PageElementEntry>& elements);
    // The same for one element (the frame must exist).
    void showElementByCondition(PageElementEntry& entry);
    void showButtonsByCondition(DynArray<PageButtonEntry>& buttons);
    // Lays out the fields again from y = floor(60 x DisplayScale + 0.5).
    void layoutFields(DynArray<DialogField*>& fields);
    void refreshFrame();
    bool conditionHolds(const char* condition);
    bool isGuiThread() const;

    // Set while an ID_THREAD_PROGRESS event is queued; the GUI-side handler
    // clears it before it reads progressValue, so at most one waits.
    std::atomic<bool> progressEventQueued{false};
    std::atomic<bool> logViewPresent{false};
    bool closeConfirmed = false;
    MessageBoxFunction messageBox;
    EventSink eventSink;
    std::function<void()> yieldFunction;
    pthread_t guiThread;
};
