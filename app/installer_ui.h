// InstallerUI: the abstract user interface the installing run talks to. The
// console UI and the graphical UI implement it and hold no install logic;
// the installer core, the description loaders and the controller call it.
//
// Only the operations the installer core needs are declared here; the
// start-up and controller layer adds the rest (pages, questions, progress).
// Unless stated, the console and the graphical implementation answer alike.
#pragma once

#include <cstdint>

#include "foundation/errors.h"
#include "foundation/refstring.h"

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

class InstallerUI {
public:
    virtual ~InstallerUI() = default;

    // "osx_console" for the console UI, "osx_cocoa" for the graphical UI.
    virtual RefString getPlatformName() = 0;

    // True for the graphical UI.
    virtual bool isGUI() = 0;

    // Shows the splash image at the given size; the console UI does nothing.
    virtual void showSplashScreen(SplashImageData image, int32_t width, int32_t height) = 0;

    // Rebuilds the controls of the exit-confirmation dialog after its texts
    // changed. Callers may drop the result; the console UI returns no error.
    virtual ErrorChain createExitConfirmationControls() = 0;

    // Shows a message of kind `type` (kMessage*); `title` may be null;
    // `flags` are kMessage* flags. An empty text shows nothing.
    virtual void showMessage(const char* text, const char* title, int32_t type, int32_t flags) = 0;

    // Stores `code` as the process exit code and marks it as set.
    virtual void setExitCode(int32_t code) = 0;

    // ---- What the installing operations report through ----------------------
    // The bases do nothing and answer 0, so a UI that shows no progress or
    // log need not implement them.

    // Lets the toolkit handle pending events (a long wait on the caller's
    // thread keeps the window alive this way).
    virtual void processEvents() {}
    // Progress in percent, 0 to 100.
    virtual int32_t setProgress(int32_t percent) {
        (void)percent;
        return 0;
    }
    // Processes events unless an asynchronous operation runs; 0.
    virtual int32_t keepAlive() { return 0; }
    // One line of the log view (null: no text); `flush` shows what was
    // collected so far.
    virtual int32_t addLogLine(const char* text, bool flush) {
        (void)text;
        (void)flush;
        return 0;
    }
    // Opens the product help. The base does nothing.
    virtual void showHelp() {}
    // Opens a document or URL with its application, waiting for it when
    // `wait` is set. The base fails with "Not supported in current user
    // interface" (context "openDocument", code -1): only the graphical UI
    // opens documents itself; the caller then uses the system's opener.
    virtual ErrorChain openDocument(const char* path, bool wait) {
        (void)path;
        (void)wait;
        ErrorChain err;
        makeError(err, "openDocument", -1, "Not supported in current user interface");
        return err;
    }
};
