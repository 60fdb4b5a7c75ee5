/*
 * Shows a long text in a dialog, shortens texts and paths to a pixel width, raises the top window
 * and puts up an alert. Both shortening functions run a binary search over how much to keep and
 * ask a width callback about each candidate; the wxDC overloads only supply that callback, and the
 * path form falls back on the text form. The alert uses a running toolkit or starts one for a
 * single box, and writes to standard error when it has no display or the start fails.
 */
#include "gui/message_dialogs.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

#include <wx/app.h>
#include <wx/dc.h>
#include <wx/init.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>

#include "gui/html_window.h"
#include "platform/system.h"
#include "text/html_translator.h"
#include "text/markdown.h"

ScrollTextDialog::ScrollTextDialog(const wxString& title)
    : wxDialog(nullptr, wxID_ANY, title, wxDefaultPosition, wxSize(800, 600),
               wxCAPTION | wxRESIZE_BORDER | wxSYSTEM_MENU | wxCLOSE_BOX, "dialog") {
    htmlWindow = new InstallerHTMLWindow(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxHW_SCROLLBAR_AUTO,
                                         "htmlWindow");
}

void ScrollTextDialog::setMarkdownText(const char* text) {
    MarkdownParser parser;
    MarkdownParserOptions parserOptions;
    parserOptions.flags = 1;
    parserOptions.mode = 1;
    parserOptions.tabWidth = 4;
    parserOptions.joinChar = ' ';
    parser.init(parserOptions);
    InstallerHTMLTranslatorOptions options;
    options.flags = 0xF3;
    options.indentWidth = 1;
    options.baseIndent = 2;
    options.headingAlign = 3;
    options.paragraphAlign = 0;
    options.indentChar = '\t';
    options.newlineChar = '\n';
    options.colourFlags = 0;
    InstallerHTMLTranslator translator(options);
    // Rendered while parsed; what a failing text rendered is discarded.
    if (parser.parseAndTranslate(text, translator).status != 0)
        pageSource = "<html><body>Failed parsing copyright text</body></html>";
    else
        pageSource = wxString::FromUTF8(translator.getOutputBuffer());
    htmlWindow->SetPage(pageSource);
}

// ---- Shortening ----------------------------------------------------------------------

namespace {

// wxString holds one code point per character here, so prefixes never split one.
wxString fromUtf8OrLatin1(const char* text) {
    if (!text) return wxString();
    wxString result = wxString::FromUTF8(text);
    // FromUTF8 gives an empty string for invalid UTF-8, so an empty result from a non-empty text
    // means bad bytes. Latin-1 maps every byte to a character, which leaves something to measure
    // and cut.
    if (result.empty() && *text) result = wxString(text, wxConvISO8859_1);
    return result;
}

void setResult(RefString& out, const wxString& text) { out = RefString(text.utf8_str().data()); }

TextWidthFunction dcWidth(wxDC& dc) {
    // Captures dc by reference, so the returned function must not outlive it. The width is that of
    // the font selected in dc when the function is called.
    return [&dc](const wxString& text) {
        wxCoord width = 0, height = 0;
        dc.GetTextExtent(text, &width, &height);
        return static_cast<int>(width);
    };
}

}  // namespace

void ellipsizeText(RefString& out, const char* text, int maxWidth, const TextWidthFunction& width) {
    out = RefString();
    const wxString full = fromUtf8OrLatin1(text);
    const long length = static_cast<long>(full.length());
    if (length <= 4) return;
    // k is the number of characters kept before the dots. With 10 characters the range is 1 to 7,
    // as 7 plus three dots is already as long as the text: 4 is tried first and, if it fits, 6,
    // then 5 or 7. This relies on the width not shrinking as the prefix grows. If nothing fits,
    // best stays 0 and out keeps the null set at the top.
    long low = 1, high = length - 3, best = 0;
    while (low <= high) {
        const long k = low + (high - low) / 2;
        if (width(full.substr(0, static_cast<size_t>(k)) + "...") < maxWidth) {
            best = k;
            low = k + 1;
        } else {
            high = k - 1;
        }
    }
    if (best >= 1) setResult(out, full.substr(0, static_cast<size_t>(best)) + "...");
}

void ellipsizeText(RefString& out, const char* text, int maxWidth, wxDC& dc) {
    ellipsizeText(out, text, maxWidth, dcWidth(dc));
}

void ellipsizePath(RefString& out, const char* path, int maxWidth, const TextWidthFunction& width) {
    out = RefString();
    const wxString full = fromUtf8OrLatin1(path);
    std::vector<wxString> components;
    size_t start = 0;
    // A leading slash yields an empty first component, which counts: "/usr/share/doc/x" makes
    // five.
    for (;;) {
        const size_t slash = full.find('/', start);
        if (slash == wxString::npos) {
            components.push_back(full.substr(start));
            break;
        }
        components.push_back(full.substr(start, slash - start));
        start = slash + 1;
    }
    const long count = static_cast<long>(components.size());
    if (count <= 3) {
        ellipsizeText(out, path, maxWidth, width);
        return;
    }
    auto candidate = [&](long n) {
        wxString result;
        for (long i = 0; i < n; ++i) result += (i ? "/" : "") + components[static_cast<size_t>(i)];
        result += "/.../";
        for (long i = count - n; i < count; ++i)
            result += (i > count - n ? "/" : "") + components[static_cast<size_t>(i)];
        return result;
    };
    // Half the count is the limit so that head and tail never overlap. For "/usr/share/doc/x" n is
    // 1 or 2, giving "/.../x" or "/usr/.../doc/x"; the empty first component brings back the
    // leading slash.
    long low = 1, high = count / 2, best = 0;
    while (low <= high) {
        const long n = low + (high - low) / 2;
        if (width(candidate(n)) < maxWidth) {
            best = n;
            low = n + 1;
        } else {
            high = n - 1;
        }
    }
    if (best >= 1)
        setResult(out, candidate(best));
    else
        ellipsizeText(out, path, maxWidth, width);
}

void ellipsizePath(RefString& out, const char* path, int maxWidth, wxDC& dc) {
    ellipsizePath(out, path, maxWidth, dcWidth(dc));
}

// ---- Desktop glue ------------------------------------------------------------------------

void activateApplication() {
    systemServices().makeForegroundApplication();
    if (!wxTheApp) return;
    wxWindow* top = wxTheApp->GetTopWindow();
    if (!top) return;
    top->Show(true);
    top->Raise();
    top->SetFocus();
}

namespace {

// OnInit does not call wxApp::OnInit, which would parse the command line.
class AlertApp : public wxApp {
public:
    bool OnInit() override { return true; }
};

}  // namespace

void showNativeAlertWithToolkit(const char* title, const char* message) {
    const char* safeTitle = title ? title : "";
    const char* safeMessage = message ? message : "";
    const char* display = std::getenv("DISPLAY");
    // An application object that already exists counts as a display, whatever DISPLAY holds.
    const bool hasDisplay = (display && *display) || wxTheApp;
    if (!hasDisplay) {
        std::fprintf(stderr, "%s: %s\n", safeTitle, safeMessage);
        std::fflush(stderr);
        return;
    }
    bool started = false;
    if (!wxTheApp) {
        // wxEntryStart takes up the application object installed here, so this must come before
        // it.
        wxApp::SetInstance(new AlertApp);
        int argc = 1;
        char name[] = "installer";
        char* argv[] = {name, nullptr};
        if (!wxEntryStart(argc, argv)) {
            std::fprintf(stderr, "%s: %s\n", safeTitle, safeMessage);
            std::fflush(stderr);
            return;
        }
        wxTheApp->CallOnInit();
        started = true;
    }
    {
        // The inner block destroys the dialog before wxEntryCleanup takes the toolkit down.
        wxMessageDialog dialog(nullptr, wxString::FromUTF8(safeMessage), wxString::FromUTF8(safeTitle),
                               wxOK | wxICON_ERROR | wxCENTRE);
        dialog.ShowModal();
    }
    if (started) wxEntryCleanup();
}
