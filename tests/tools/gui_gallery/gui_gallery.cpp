// gui_gallery: the skinned controls on one page, each in its states.
//
//   gui_gallery [--page buttons] [--splash FILE] [--scale S]
//               [--screenshot FILE] [--exit-after MS]
//
// --page buttons (the default) shows each button class normal, focused,
// disabled and themed (other theme colours); --splash FILE shows FILE
// (PNG, JPEG or raw) in the splash window instead; --scale S sets
// DisplayScale after calibration; --screenshot FILE saves the screen as PNG
// once the window is painted; --exit-after MS quits after MS milliseconds.
//
// Standard output, one line each, flushed:
//   window X Y                      the client area's origin on the screen
//   control <Class> <state> X Y W H in client coordinates (the splash: screen)
//   ready                           everything is shown and painted
//   event <type> id=<n>             a click that reached the page
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gdk/gdk.h>
#include <wx/app.h>
#include <wx/cmdline.h>
#include <wx/frame.h>
#include <wx/image.h>
#include <wx/panel.h>
#include <wx/timer.h>

#include "gui/controls/custom_control.h"
#include "gui/controls/dialog_buttons.h"
#include "gui/controls/fonts.h"
#include "gui/controls/image_ops.h"
#include "gui/controls/images.h"
#include "gui/controls/splash_screen.h"
#include "gui/controls/title_bar_buttons.h"

namespace {

// A light theme and a dark one (red in the low byte, opacity in the high).
const uint32_t kLight[2] = {0xFFE0D0C0u, 0xFF302010u};
// Read byte by byte from the high end, 0xFFC07020 is opaque, blue 0xC0, green 0x70, red 0x20: a
// blue, not the orange an RGB reading would suggest.
const uint32_t kLightActive[2] = {0xFFC07020u, 0xFFFFFFFFu};
const uint32_t kDark[2] = {0xFF403030u, 0xFFE0E0E0u};
const uint32_t kDarkActive[2] = {0xFF2090E0u, 0xFF101010u};
const uint32_t kDisabled = 0xFFB0B0B0u;

// Adding 0.5 before the cast rounds to the nearest pixel: at a DisplayScale of 1.25, scaled(150)
// is 187.5 + 0.5, so 188. This holds for values from zero up. The cast cuts towards zero, so -10
// at scale 1 would give -9, which is why callers subtract a scaled value instead of scaling a
// negative one.
int scaled(int v) { return static_cast<int>(v * DisplayScale + 0.5); }

// The attribute makes the compiler check the arguments against the format string, as it does for
// printf.
void say(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Standard output is block buffered when it goes to a pipe, so without the flush a waiting reader
// would not see "ready" while the gallery still runs.
void say(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// Copies the root window, so the picture covers the whole screen with its origin at (0, 0), and
// positions in it are screen coordinates. The pixbuf belongs to this function and is released
// whether or not saving works.
bool saveScreen(const wxString& path) {
    GdkWindow* root = gdk_get_default_root_window();
    const int w = gdk_window_get_width(root), h = gdk_window_get_height(root);
    GdkPixbuf* pixbuf = gdk_pixbuf_get_from_window(root, 0, 0, w, h);
    if (!pixbuf) return false;
    GError* error = nullptr;
    // The last nullptr ends the variable list of PNG options. On failure the call allocates the
    // error, which has to be freed here.
    const bool ok = gdk_pixbuf_save(pixbuf, path.utf8_str().data(), "png", &error, nullptr);
    if (error) g_error_free(error);
    g_object_unref(pixbuf);
    return ok;
}

class Gallery : public wxApp {
public:
    bool OnInit() override;
    // Runs after the main loop has ended, and not when OnInit answered false. On the buttons page
    // splash_ is null and the delete does nothing.
    int OnExit() override {
        delete splash_;
        return 0;
    }

private:
    void OnCmdLineHelp() {}
    bool buildButtonsPage();
    bool showSplash(const wxString& path);
    void whenPainted();

    // Stays null in splash mode, so code shared by both modes has to test it first.
    wxFrame* frame_ = nullptr;
    wxPanel* page_ = nullptr;
    SplashScreen* splash_ = nullptr;
    wxString screenshot_;
    // Negative means no automatic exit; 0 counts as a given delay.
    long exitAfter_ = -1;
    // The timers are members because they must outlive OnInit: destroying a wxTimer stops it.
    wxTimer readyTimer_;
    wxTimer exitTimer_;
};

// GetRect is relative to the parent, so this suits direct children of page_ and top-level windows.
// A child of the dark panel would be reported in the panel's coordinates, which is why place()
// computes its own rectangle.
template <typename Control>
void report(Control* control, const char* className, const char* state) {
    const wxRect r = control->GetRect();
    say("control %s %s %d %d %d %d", className, state, r.x, r.y, r.width, r.height);
}

// Parses the options, settles the scale, builds one page and starts the timers. Answering false
// makes wxEntry return without running the main loop.
bool Gallery::OnInit() {
    wxCmdLineParser parser(argc, argv);
    parser.AddOption("", "page", "page to show (buttons)");
    parser.AddOption("", "splash", "picture for the splash window");
    parser.AddOption("", "scale", "DisplayScale after calibration", wxCMD_LINE_VAL_DOUBLE);
    parser.AddOption("", "screenshot", "PNG file of the screen, once painted");
    parser.AddOption("", "exit-after", "quit after this many milliseconds", wxCMD_LINE_VAL_NUMBER);
    // Parse answers 0 on success, -1 when help was asked for and a positive number for a syntax
    // error.
    if (parser.Parse() != 0) return false;

    InitDefaultGuiFont(0);
    CalibrateFontScale();
    double scale = 0;
    if (parser.Found("scale", &scale)) {
        // The test is written as a negated range so that NaN, which fails each comparison, is
        // refused as well. 0.25 itself is refused and 4 is accepted.
        if (!(scale > 0.25 && scale <= 4.0)) {
            std::fprintf(stderr, "gui_gallery: --scale wants a value in (0.25, 4]\n");
            return false;
        }
        // This must come before a page is built, because scaled() reads DisplayScale while the
        // controls are being created and nothing here lays them out again.
        DisplayScale = scale;
    }
    // Found leaves its target alone when the option is absent, so the empty path and the -1 remain
    // as defaults.
    parser.Found("screenshot", &screenshot_);
    parser.Found("exit-after", &exitAfter_);

    wxString splash, page = "buttons";
    // --splash wins over --page. In the other branch the comma discards Found's answer, since page
    // already holds the default, and an unknown name stops at the comparison before a frame is
    // created.
    bool ok = parser.Found("splash", &splash) ? showSplash(splash)
                                               : (parser.Found("page", &page), page == "buttons" && buildButtonsPage());
    if (!ok) {
        std::fprintf(stderr, "gui_gallery: nothing to show (unknown page or unreadable picture)\n");
        return false;
    }
    // Timers fire from the main loop, which starts after OnInit returns. The 300 ms leave it time
    // to handle the show and paint events first.
    readyTimer_.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { whenPainted(); });
    readyTimer_.StartOnce(300);
    // This timer runs independently of readyTimer_: with --exit-after 100 the loop ends before the
    // 300 ms are over, so neither the screenshot nor "ready" is produced.
    if (exitAfter_ >= 0) {
        exitTimer_.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { ExitMainLoop(); });
        exitTimer_.StartOnce(static_cast<int>(exitAfter_));
    }
    return true;
}

// Update carries out pending repaints at once, so the screenshot follows them. "ready" is printed
// last, when the attempt to save is over; a failed save is told on standard error only and does
// not hold "ready" back.
void Gallery::whenPainted() {
    if (frame_) frame_->Update();
    if (splash_) splash_->Update();
    if (!screenshot_.empty() && !saveScreen(screenshot_))
        std::fprintf(stderr, "gui_gallery: cannot save %s\n", screenshot_.utf8_str().data());
    say("ready");
}

bool Gallery::showSplash(const wxString& path) {
    std::ifstream file(path.utf8_str().data(), std::ios::binary);
    if (!file) return false;
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    std::vector<char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    wxImage picture = LoadImageArray(bytes.data(), static_cast<uint32_t>(bytes.size()));
    if (!picture.IsOk()) return false;
    picture = RescaleImage(picture, 0, 0);
    // The window takes its size from the rescaled picture, so bitmap and window agree.
    splash_ = new SplashScreen(wxBitmap(picture), picture.GetSize(), 0);
    splash_->Show();
    splash_->Raise();
    report(splash_, "SplashScreen", "shown");
    return true;
}

// Lays out a grid with one row for each class and one column for each state. At scale 1 the
// columns start at x = 150, 300, 450 and 600 and the rows at y = 40, 84, 128 and so on, in a frame
// of 770 by 568.
bool Gallery::buildButtonsPage() {
    const int columnWidth = scaled(150), rowHeight = scaled(44), left = scaled(150), top = scaled(40);
    frame_ = new wxFrame(nullptr, wxID_ANY, "gui_gallery", wxPoint(0, 0),
                         wxSize(left + 4 * columnWidth + scaled(20), top + 12 * rowHeight));
    page_ = new wxPanel(frame_, wxID_ANY);
    page_->SetBackgroundColour(wxColour(238, 238, 238));
    page_->Bind(wxEVT_BUTTON, [](wxCommandEvent& event) { say("event button id=%d", event.GetId()); });
    // The themed column sits on a dark page of its own: title-bar buttons
    // blend into their page until hovered.
    auto* darkPage = new wxPanel(page_, wxID_ANY, wxPoint(left + 3 * columnWidth - scaled(10), top - scaled(6)),
                                 wxSize(columnWidth, 11 * rowHeight));
    darkPage->SetBackgroundColour(wxColour(0x28, 0x28, 0x30));
    // Command events climb to the parent until a handler takes them. This one does not skip the
    // event, so a click here is printed once and does not reach the handler of page_ too.
    darkPage->Bind(wxEVT_BUTTON, [](wxCommandEvent& event) { say("event button id=%d", event.GetId()); });
    // Turns page coordinates into panel coordinates. At scale 1 the panel is at (590, 34), so the
    // first themed button, at (600, 40) on the page, is created at (10, 6) in the panel.
    const wxPoint darkOrigin = darkPage->GetPosition();
    wxCustomControl* focusTarget = nullptr;

    const char* states[4] = {"normal", "focused", "disabled", "themed"};
    for (int column = 0; column < 4; ++column)
        CreateStaticText(true, page_, wxID_ANY, states[column], wxPoint(left + column * columnWidth, scaled(12)),
                         wxSize(0, 0), 0, kDisabled);

    // Ids are raised before use, so a button's id is 1001 + 4 * row + column: the disabled
    // wxLanguageButton, in row 2 and column 2, has 1011.
    int id = 1000;
    int row = 0;
    // Adds one row: the class name at the left, then four controls from make, which is called once
    // per column with that column's parent, id, position and colours. The row counter moves on at
    // the end, so the order of the calls below is the order on the page.
    auto place = [&](const char* className, auto make) {
        CreateStaticText(true, page_, wxID_ANY, className, wxPoint(scaled(8), top + row * rowHeight + scaled(8)),
                         wxSize(0, 0), 0, kDisabled);
        for (int column = 0; column < 4; ++column) {
            const bool themed = column == 3;
            const wxPoint position(left + column * columnWidth, top + row * rowHeight);
            wxWindow* owner = themed ? darkPage : page_;
            wxCustomControl* control = make(owner, ++id, themed ? position - darkOrigin : position,
                                            themed ? kDark : kLight, themed ? kDarkActive : kLightActive);
            // Only one window can hold the keyboard focus, so the look of this column is set on
            // each control directly.
            if (column == 1) control->SetInteractionState(true, false, false);
            if (column == 1 && !focusTarget) focusTarget = control;
            if (column == 2) control->Disable();
            if (themed) {
                control->SetBackgroundColour(wxColour(0x30, 0x30, 0x40));
                control->SetForegroundColour(wxColour(0xE0, 0xE0, 0xE0));
            } else {
                control->SetBackgroundColour(wxColour(0xC0, 0xD0, 0xE0));
                control->SetForegroundColour(wxColour(0x10, 0x20, 0x30));
            }
            // Built from the page position and not from GetRect, so that the themed controls are
            // also reported relative to page_.
            const wxRect r(position, control->GetSize());
            say("control %s %s %d %d %d %d", className, states[column], r.x, r.y, r.width, r.height);
        }
        ++row;
    };
    const wxSize wide(scaled(120), scaled(32)), square(scaled(32), scaled(32));
    place("wxDialogButton", [&](wxWindow* o, int i, wxPoint p, const uint32_t* c, const uint32_t* a) -> wxCustomControl* {
        return new wxDialogButton(o, i, "&Next", p, wide, c, a, 0, 0, nullptr, &kDisabled);
    });
    place("wxSpecialDialogButton", [&](wxWindow* o, int i, wxPoint p, const uint32_t* c, const uint32_t* a) -> wxCustomControl* {
        return CreateSpecialDialogButton(o, i, "&Install", p, wide, c, a, 0, 1, nullptr, nullptr);
    });
    place("wxLanguageButton", [&](wxWindow* o, int i, wxPoint p, const uint32_t* c, const uint32_t* a) -> wxCustomControl* {
        auto* button = CreateLanguageButton(o, i, "English", p, wide, c, a, 0, 0, nullptr, nullptr);
        // A small striped flag, a square of the button's height.
        wxImage flag(wide.y, wide.y, false);
        for (int y = 0; y < wide.y; ++y)
            for (int x = 0; x < wide.y; ++x) {
                // With a height of 32, rows 0 to 10 give band 0, rows 11 to 21 band 1 and rows 22
                // to 31 band 2. Band 1 is white, the outer two are reds. The loops must cover the
                // whole image, which was created without being cleared.
                const int band = y * 3 / wide.y;
                flag.SetRGB(x, y, band == 1 ? 255 : 200, band == 1 ? 255 : 16 + band * 20, band == 1 ? 255 : 46);
            }
        button->RenderFlagStates(flag);
        return button;
    });
    place("wxLinkStyledButton", [&](wxWindow* o, int i, wxPoint p, const uint32_t* c, const uint32_t* a) -> wxCustomControl* {
        return new wxLinkStyledButton(o, i, "Read the licence", p, wide, c, a, 0, 0, nullptr, nullptr);
    });
    place("wxSpecialLinkButton", [&](wxWindow* o, int i, wxPoint p, const uint32_t* c, const uint32_t* a) -> wxCustomControl* {
        return new wxSpecialLinkButton(o, i, "Web site", p, wide, c, a, 0, 0, nullptr, nullptr);
    });
    place("wxBrowseButton", [&](wxWindow* o, int i, wxPoint p, const uint32_t* c, const uint32_t* a) -> wxCustomControl* {
        return new wxBrowseButton(o, i, "...", p, wxSize(scaled(40), scaled(24)), c, a, 0, 0, nullptr);
    });
    place("wxBackButton", [&](wxWindow* o, int i, wxPoint p, const uint32_t* c, const uint32_t* a) -> wxCustomControl* {
        return CreateBackButton(o, i, "", p, square, c, a, 0, 0, nullptr, nullptr);
    });
    place("wxForwardButton", [&](wxWindow* o, int i, wxPoint p, const uint32_t* c, const uint32_t* a) -> wxCustomControl* {
        return CreateForwardButton(o, i, "", p, square, c, a, 0, 0, nullptr, nullptr);
    });
    place("wxExitButton", [&](wxWindow* o, int i, wxPoint p, const uint32_t* c, const uint32_t* a) -> wxCustomControl* {
        return CreateExitButton(o, i, "", p, square, c, a, 0, 0, nullptr, nullptr);
    });
    place("wxIconizeButton", [&](wxWindow* o, int i, wxPoint p, const uint32_t* c, const uint32_t* a) -> wxCustomControl* {
        return CreateIconizeButton(o, i, "", p, square, c, a, 0, 0, nullptr, nullptr);
    });
    // Ten rows have been placed by now, so this lands in the eleventh, at y = 480 for scale 1,
    // with id 1041.
    auto* rect = new wxCustomRect(page_, ++id, wxPoint(left, top + row * rowHeight), wxSize(scaled(120), scaled(8)),
                                  kLight);
    report(rect, "wxCustomRect", "normal");
    frame_->Show();
    // The frame is shown first, because a hidden window cannot take the focus. The target is the
    // wxDialogButton of the focused column, id 1002.
    if (focusTarget) focusTarget->SetFocus();
    // Adding this origin to a control's reported position gives its place on the screen.
    const wxPoint origin = page_->ClientToScreen(wxPoint(0, 0));
    say("window %d %d", origin.x, origin.y);
    return true;
}

}  // namespace

// Defines the function that creates the Gallery object but no main, which is why main below hands
// over to wxEntry itself.
wxIMPLEMENT_APP_NO_MAIN(Gallery);

int main(int argc, char** argv) { return wxEntry(argc, argv); }
