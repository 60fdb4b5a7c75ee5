// Small pieces of the GUI that others lean on: the resizable dialog that
// shows a long message as rendered markdown, the shortening of a text or a
// path with "..." to fit a pixel width, bringing the installer to the front,
// and the alert shown before any window exists.
//
// GUI (main) thread only.
#pragma once

#include <functional>

#include <wx/dialog.h>
#include <wx/string.h>

#include "foundation/refstring.h"

class InstallerHTMLWindow;
class wxDC;

class ScrollTextDialog : public wxDialog {
public:
    // A parentless, resizable 800 x 600 dialog whose only child is an HTML
    // view filling its client area.
    explicit ScrollTextDialog(const wxString& title);

    // Renders a markdown text (UTF-8) into the view; a text the parser
    // refuses shows "Failed parsing copyright text" instead.
    void setMarkdownText(const char* text);

    InstallerHTMLWindow* GetHtmlWindow() const { return htmlWindow; }
    // The page last given to the view.
    const wxString& GetPageSource() const { return pageSource; }

private:
    InstallerHTMLWindow* htmlWindow = nullptr;
    wxString pageSource;
};

// The pixel width of a text, as the caller's drawing context measures it.
using TextWidthFunction = std::function<int(const wxString&)>;

// The longest prefix of `text` (UTF-8) followed by "..." that is narrower
// than maxWidth, cut between characters, never inside one. Null when the
// text has at most 4 characters or not even one character plus "..." fits.
// The whole text is not measured: callers use this when it is too wide.
void ellipsizeText(RefString& out, const char* text, int maxWidth, const TextWidthFunction& width);
void ellipsizeText(RefString& out, const char* text, int maxWidth, wxDC& dc);

// `path` with its middle components replaced by "...": the first n and the
// last n components around "/.../" for the largest n that is narrower than
// maxWidth. A path of at most 3 components, or one where no n fits, is
// shortened by ellipsizeText instead.
void ellipsizePath(RefString& out, const char* path, int maxWidth, const TextWidthFunction& width);
void ellipsizePath(RefString& out, const char* path, int maxWidth, wxDC& dc);

// Makes the installer a foreground application (recorded by the platform
// services) and brings its top window to the front with the focus.
void activateApplication();

// The GUI form of the start-up alert: with a display, a modal message box
// titled `title` showing `message` (the toolkit is started for it when it is
// not running, and cleaned up again); without one, "title: message" on
// standard error. Returns when the box is closed. The start-up layer installs
// it as the handler of its alert.
void showNativeAlertWithToolkit(const char* title, const char* message);
