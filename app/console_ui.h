// ConsoleUI: the terminal implementation of the UI interface. It runs
// inline on the main thread, prints status texts, log lines and messages
// (with coloured titles on a terminal) and asks questions through the input
// provider. `quiet` silences status texts, log lines and questions (which
// then count as confirmed).
//
// startUI runs the whole dialog sequence through the controller: each page
// prints its texts (markdown and RTF through the pager) and asks its fields.
// finishUI and the run's result report failure when the controller recorded
// one (unless `ignoreErrors`), a cancel was confirmed or input ended.
#pragma once

#include <cstdint>

#include "app/generic_ui.h"
#include "foundation/string_buffer.h"

// True when `provider` is the interactive one and it stopped answering
// (a confirmed CTRL-C or the end of input).
bool inputEnded(InputProvider* provider);

class ConsoleUI : public GenericUI {
public:
    ConsoleUI(int32_t uninstallMode, int32_t ignoreErrors, int32_t quiet);
    ~ConsoleUI() override = default;

    int32_t startUI() override;
    int32_t finishUI() override;
    // Dialog 0 (not quiet): the banner; then showSubDialog (d, -1).
    int32_t showDialog(int32_t d) override;
    int32_t showSubDialog(int32_t d, int32_t s) override;
    void updateButtonStates(int32_t, int32_t) override {}
    int32_t updateDialog(int32_t, int32_t, int32_t, int32_t) override { return 0; }
    int32_t refreshFields(int32_t, int32_t) override { return 0; }
    void refreshStaticElements() override {}
    void showStaticElements(int32_t, int32_t, bool) override {}
    int32_t prepareDialog(int32_t) override { return 0; }
    int32_t prepareSubDialog(int32_t, int32_t) override { return 0; }
    int32_t leaveDialog(int32_t) override { return 0; }
    int32_t leaveSubDialog(int32_t, int32_t) override { return 0; }
    int32_t clearTaskList() override { return 0; }
    int32_t destroySubDialog() override { return 0; }
    int32_t retainStaticElement(const char*) override { return 0; }
    bool confirmCancel() override;
    int32_t enableButtons(bool) override { return 0; }
    bool isAsynchronous() override { return false; }
    void processEvents() override;
    // Stores the value. Like the status, log and keep-alive calls, it also
    // serves a CTRL-C that arrived meanwhile: the installing operations run
    // inline, and only these calls come back to the UI while they work.
    int32_t setProgress(int32_t percent) override;
    void setProgressTitle(const char*) override {}
    // Unless quiet: keeps the text (cut to 303 characters, one trailing
    // newline removed) and prints it unless the progress line is active.
    int32_t setStatusText(const char* text) override;
    int32_t keepAlive() override;
    // Unless quiet or null: prints the text and a newline.
    int32_t addLogLine(const char* text, bool flush) override;
    void clearLog() override {}
    // Empty text: false; quiet: true. Kind 2 yes/no, kind 0 OK/Cancel (true
    // for the first answer), kind 1 shows the text (false); others true.
    // An aborted question answers false.
    bool askQuestion(const char* text, int32_t kind) override;
    int32_t beginProgress() override;
    int32_t endProgress() override;
    bool isGUI() override { return false; }
    int32_t setTaskState(const char*, const char*, int32_t) override { return 0; }
    void setWindowState(int32_t) override {}
    const char* getName() override { return "ConsoleUI"; }
    RefString getPlatformName() override { return RefString("osx_console"); }
    // An optional coloured title line ("[title]") and the text, written at
    // once; escapes are removed when colour output is off or standard output
    // is not a terminal.
    void showMessage(const char* text, const char* title, int32_t type, int32_t flags) override;
    int32_t run(StartRoutine routine, UserInterfaceContext* context, InstallationController* controller) override;

    // Asks the fields of the page (d, s); runs its Dynamic triggers when an
    // answer changed a variable the page depends on. -1 without provider or
    // Installer.
    int32_t askFields(int32_t d, int32_t s);
    int32_t askDialogFields(int32_t d) { return askFields(d, -1); }
    // True when the run failed: a failed operation or shift (unless
    // `ignoreErrors`), a confirmed cancel, or the end of input.
    bool runFailed();

    const char* getStatusText() const { return statusText_; }
    int32_t getProgress() const { return progress_; }
    bool isQuiet() const { return quiet_ != 0; }

private:
    // Unless quiet: clears the progress line and moves to a new line.
    void endProgressLine();
    // The pager and the two formatted displays (payload texts).
    void page(const char* text, bool ignoreQuiet);
    void showMarkdown(const char* text, bool ignoreQuiet);
    void showRtf(const char* text, bool ignoreQuiet);
    bool exitRequested();

    bool progressLineActive_ = false;
    int32_t quiet_ = 0;
    int32_t progress_ = 0;
    char statusText_[304] = {};
    StringBuffer pageBuffer_;
};
