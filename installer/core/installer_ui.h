// InstallerUI: the abstract user interface the installing run talks to. It
// is the engine's contract with the layers above it: the installer core and
// the actions call it, the console UI (app/) and the graphical UI (gui/)
// implement it and hold no install logic; the start-up code, the
// installation controller and the trigger engine call it too.
//
// The operations are declared in the order the implementations know them.
// Those marked with a default keep it in the console UI; the console and the
// graphical UI override every other one. Only the platform name, isGUI,
// setExitCode and showMessage are pure: the rest answer 0, false or nothing
// here, so that a test double overrides just what it observes. In the arguments, d is
// a dialog index and s a sub-dialog index (-1 = the dialog itself).
//
// Threads: in the graphical UI the installing operations run on a worker and
// may call setProgress, setProgressTitle, setStatusText, addLogLine,
// keepAlive, processEvents, showMessage, askQuestion and openDocument from
// there; the graphical implementation makes those safe. Everything else is
// called on the main thread. The console UI is called on the main thread only.
#pragma once

#include <cstdint>

#include "foundation/errors.h"
#include "foundation/refstring.h"

class InstallationController;

// Encoded image bytes (PNG or JPEG) handed to showSplashScreen; the caller
// owns and frees them after the call.
struct SplashImageData {
    int64_t size = 0;
    const uint8_t* data = nullptr;
};

// Message kinds of showMessage.
constexpr int32_t kMessageInformation = 0;
constexpr int32_t kMessageWarning = 1;
constexpr int32_t kMessageError = 2;

// Flags of showMessage.
constexpr int32_t kMessageNoDefaultTitle = 0x1;  // no default title when the title is null or empty
constexpr int32_t kMessageLongText = 0x2;        // the graphical UI shows formatted text in a scrolling window

// Question kinds of askQuestion.
constexpr int32_t kQuestionOkCancel = 0;
constexpr int32_t kQuestionInformation = 1;
constexpr int32_t kQuestionYesNo = 2;
// Yes or no before a step that cannot be taken back: the answer is no unless
// the user chooses yes (the window's default button is No, the console's
// empty answer is no).
constexpr int32_t kQuestionYesNoDefaultNo = 3;

// Window actions of setWindowState.
constexpr int32_t kWindowShow = 1;
constexpr int32_t kWindowHide = 2;
constexpr int32_t kWindowIconize = 3;
constexpr int32_t kWindowMaximize = 4;

class InstallerUI {
public:
    virtual ~InstallerUI() = default;

    // Runs the dialog sequence (console: the whole loop; GUI: creates the
    // main window and shows the first page). 0 on success.
    virtual int32_t startUI() { return 0; }
    // Ends the UI after the dialog sequence; tells the input provider
    // whether the run failed.
    virtual int32_t finishUI() { return 0; }
    virtual int32_t showDialog(int32_t /*d*/) { return 0; }
    virtual int32_t showSubDialog(int32_t /*d*/, int32_t /*s*/) { return 0; }
    virtual void updateButtonStates(int32_t /*d*/, int32_t /*s*/) {}
    // Refreshes what `mask` names (the TriggerUpdateList bits of the dialog
    // model: 1 static elements, 2 fields, 4 tasks, 8 buttons).
    virtual int32_t updateDialog(int32_t /*d*/, int32_t /*s*/, int32_t /*mask*/, int32_t /*flag*/) { return 0; }
    virtual int32_t refreshFields(int32_t /*d*/, int32_t /*s*/) { return 0; }
    virtual void refreshStaticElements() {}
    // Leaves the UI's main loop.
    virtual void quitUI() {}
    virtual ErrorChain setExitConfirmationDialog() { return {}; }
    virtual ErrorChain returnFromExitConfirmationDialog() { return {}; }
    virtual void showStaticElements(int32_t /*d*/, int32_t /*s*/, bool /*show*/) {}
    virtual int32_t prepareDialog(int32_t /*d*/) { return 0; }
    virtual int32_t prepareSubDialog(int32_t /*d*/, int32_t /*s*/) { return 0; }
    virtual int32_t leaveDialog(int32_t /*d*/) { return 0; }
    virtual int32_t leaveSubDialog(int32_t /*d*/, int32_t /*s*/) { return 0; }
    virtual int32_t clearTaskList() { return 0; }
    virtual int32_t destroySubDialog() { return 0; }
    // Keeps the named static element across the next page change.
    virtual int32_t retainStaticElement(const char* /*name*/) { return 0; }
    // Asks whether a cancel request (CTRL-C, the window's close button) is
    // to be followed. True = cancel. Called on the main thread.
    virtual bool confirmCancel() { return false; }
    virtual int32_t enableButtons(bool /*enable*/) { return 0; }
    // True when installing operations run on a worker thread.
    virtual bool isAsynchronous() { return false; }
    virtual void setController(InstallationController* /*controller*/) {}
    virtual InstallationController* getController() { return nullptr; }
    virtual void processEvents() {}
    // `percent` 0 to 100.
    virtual int32_t setProgress(int32_t /*percent*/) { return 0; }
    virtual void setProgressTitle(const char* /*text*/) {}
    virtual int32_t setStatusText(const char* /*text*/) { return 0; }
    virtual int32_t keepAlive() { return 0; }
    // `text` may be null (nothing is added). `flush` asks the UI to show the
    // queued lines now.
    virtual int32_t addLogLine(const char* /*text*/, bool /*flush*/) { return 0; }
    virtual void clearLog() {}
    // `kind` kQuestion*. True = OK or yes.
    virtual bool askQuestion(const char* /*text*/, int32_t /*kind*/) { return false; }
    virtual int32_t beginProgress() { return -1; }
    virtual int32_t endProgress() { return -1; }
    virtual void setProgressPartCount(int32_t /*count*/) {}
    virtual void beginProgressPart() {}
    virtual void endProgressPart() {}
    // True for the graphical UI.
    virtual bool isGUI() = 0;
    // The `ignoreErrors` setting (non-zero: report success despite errors).
    virtual int32_t ignoresErrors() { return 0; }
    // `state` 0 to 4.
    virtual int32_t setTaskState(const char* /*task*/, const char* /*label*/, int32_t /*state*/) { return 0; }
    // `state` kWindow*.
    virtual void setWindowState(int32_t /*state*/) {}
    virtual void showLanguageMenu(int32_t /*kind*/, InstallationController* /*controller*/) {}
    // Re-creates the page texts after a language switch.
    virtual void refreshPage(int32_t /*d*/, int32_t /*s*/) {}
    virtual void showHelp() {}
    virtual const char* getName() { return "Unknown"; }
    // "osx_console" for the console UI, "osx_cocoa" for the graphical UI.
    virtual RefString getPlatformName() = 0;
    // Stores `code` as the process exit code and marks it as set; a later
    // call overwrites an earlier one. The only way a code other than the
    // start routine's result reaches the process.
    virtual void setExitCode(int32_t code) = 0;
    // Shows a message of kind `type` (kMessage*); `title` may be null;
    // `flags` are kMessage* flags. An empty text shows nothing.
    virtual void showMessage(const char* text, const char* title, int32_t type, int32_t flags) = 0;
    // Shows the splash image at the given size; the console UI does nothing.
    virtual void showSplashScreen(SplashImageData /*image*/, int32_t /*width*/, int32_t /*height*/) {}
    // Rebuilds the controls of the exit-confirmation dialog after its texts
    // changed. Callers may drop the result; the console UI returns no error.
    virtual ErrorChain createExitConfirmationControls() { return {}; }
    // Opens a document with its application. Only the graphical UI can; the
    // others answer "Not supported in current user interface" (context
    // "openDocument", code -1) and the caller opens it with the system tool.
    virtual ErrorChain openDocument(const char* path, bool wait);
    virtual bool hidesConsoleWindows() { return false; }
};
