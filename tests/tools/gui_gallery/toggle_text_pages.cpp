/*
 * Fills windows with sample controls and sample texts and reports each control's rectangle through
 * the caller's say function. The toggles page places its controls by hand, moving a running y down
 * the panel. The text page sends fixed markdown and RTF samples through parser, translator and
 * view, one column for each route. The message function does the same for a file, in a dialog of
 * its own. Positions go through scaled(), so DisplayScale must be settled before a builder is
 * called.
 */
#include "toggle_text_pages.h"

#include <fstream>
#include <iterator>
#include <string>

#include <wx/panel.h>
#include <wx/richtext/richtextctrl.h>

#include "gui/controls/custom_control.h"
#include "gui/controls/fonts.h"
#include "gui/controls/progress_bars.h"
#include "gui/controls/toggle_controls.h"
#include "gui/html_window.h"
#include "gui/message_dialogs.h"
#include "gui/rich_text_target.h"
#include "gui/rich_text_translator.h"
#include "gui/rtf_callback.h"
#include "text/html_translator.h"
#include "text/markdown.h"
#include "text/rtf_renderer.h"

namespace {

const uint32_t kLight[2] = {0xFFEEEEEEu, 0xFF302010u};
const uint32_t kLightActive[2] = {0xFFC07020u, 0xFF302010u};
const uint32_t kHover = 0xFFF0D8C0u;
const uint32_t kMark = 0xFFFFFFFFu;

int scaled(int v) { return static_cast<int>(v * DisplayScale + 0.5); }

// The rectangle is relative to the window's parent: panel coordinates for the controls, screen
// coordinates for a dialog without a parent.
void reportWindow(GallerySay say, wxWindow* window, const char* className, const char* state) {
    const wxRect r = window->GetRect();
    say("control %s %s %d %d %d %d", className, state, r.x, r.y, r.width, r.height);
}

// Covers a heading, bold text, a numbered list and a bullet list with one nested level, made by
// the four leading spaces.
const char kMarkdown[] =
    "# Welcome\n\nThis installer puts **Zyndo Tool** on your computer.\n\n"
    "- fast\n- small\n    - nested item\n- safe\n\n1. first\n2. second\n";
// The first space after \i0 only ends the control word; the second is the one that belongs to the
// text.
const char kRtf[] =
    "{\\rtf1 \\b Licence\\b0\\par\\qc Centred line\\par\\ql\\i Italic\\i0  and \\ul underlined\\ul0 text.\\par}";
// One link of each kind: absolute, relative, script and a jump within the page. The last needs the
// "End" heading as its target.
const char kHtmlMarkdown[] =
    "# Links\n\nAn [outside page](http://127.0.0.1/x), a [relative page](page.html), "
    "[a script](javascript:x) and [the end](#end).\n\n## End\n";

}  // namespace

// The frame goes to the caller through the reference before the controls exist. Ids count up from
// 101 in order of creation, so a control inserted in the middle shifts the ids of those after it.
bool BuildTogglesPage(wxFrame*& frame, GallerySay say) {
    frame = new wxFrame(nullptr, wxID_ANY, "Toggles", wxPoint(0, 0), wxSize(scaled(760), scaled(520)));
    auto* page = new wxPanel(frame, wxID_ANY);
    page->SetBackgroundColour(wxColour(238, 238, 238));
    // say is captured by value because the handler runs long after this function has returned.
    page->Bind(wxEVT_CHECKBOX, [say](wxCommandEvent& event) { say("event checkbox id=%d", event.GetId()); });
    page->Bind(wxEVT_RADIOBUTTON, [say](wxCommandEvent& event) { say("event radio id=%d", event.GetId()); });
    int id = 100;
    const wxSize size(scaled(200), scaled(26));
    int y = scaled(10);
    // Skinned: normal, checked, disabled, disabled checked.
    const char* states[] = {"normal", "checked", "disabled", "disabled-checked"};
    for (int i = 0; i < 4; ++i) {
        auto* box = new wxSpecialCheckBox(page, ++id, wxString("Skinned box ") + states[i],
                                          wxPoint(scaled(10), y), size, kLight, kLightActive, 0, 0, nullptr, kHover,
                                          kMark);
        auto* radio = new wxSpecialRadioButton(page, ++id, wxString("Skinned radio ") + states[i],
                                               wxPoint(scaled(250), y), size, kLight, kLightActive, 0, 0, nullptr,
                                               kHover, kMark, 17, 11, 6);
        // Odd indexes are checked and indexes from 2 up are disabled, which matches states[]: 1 is
        // checked, 2 disabled, 3 both.
        box->SetValue(i % 2 == 1);
        radio->SetValue(i % 2 == 1);
        if (i >= 2) {
            box->Enable(false);
            radio->Enable(false);
        }
        reportWindow(say, box, "wxSpecialCheckBox", states[i]);
        reportWindow(say, radio, "wxSpecialRadioButton", states[i]);
        y += scaled(32);
    }
    // Themed native: a label colour and a disabled colour of their own.
    auto* customBox = new wxCustomCheckBox(page, page, ++id, "Native box, own label", wxPoint(scaled(10), y),
                                           wxSize(-1, -1), 0, wxColour(0, 0, 160), 0xFFA0A0A0u);
    // wxRB_GROUP starts a new group and the next radio button, without the flag, joins it.
    // Selecting the second therefore leaves this one off, as its "normal" line says.
    auto* customOne = new wxCustomRadioButton(page, page, ++id, "Native radio one", wxPoint(scaled(250), y),
                                              wxSize(-1, -1), wxRB_GROUP, wxColour(0, 0, 160), 0xFFA0A0A0u);
    auto* customTwo = new wxCustomRadioButton(page, page, ++id, "Native radio two", wxPoint(scaled(450), y),
                                              wxSize(-1, -1), 0, wxColour(0, 0, 160), 0xFFA0A0A0u);
    customTwo->SetValue(true);
    reportWindow(say, customBox, "wxCustomCheckBox", "normal");
    reportWindow(say, customOne, "wxCustomRadioButton", "normal");
    reportWindow(say, customTwo, "wxCustomRadioButton", "checked");
    y += scaled(32);
    auto* disabledBox = new wxCustomCheckBox(page, page, ++id, "Native box, disabled", wxPoint(scaled(10), y),
                                             wxSize(-1, -1), 0, wxColour(0, 0, 160), 0xFFA0A0A0u);
    disabledBox->Enable(false);
    reportWindow(say, disabledBox, "wxCustomCheckBox", "disabled");
    // Plain native.
    auto* nativeBox = new wxCheckBox(page, ++id, "Plain native box", wxPoint(scaled(250), y));
    reportWindow(say, nativeBox, "wxCheckBox", "normal");
    y += scaled(40);

    // Bars at 0, 50 and 100, and a native gauge.
    for (int value : {0, 50, 100}) {
        // The range is 100, so the values 0, 50 and 100 read as per cent: an empty, a half and a
        // full bar.
        auto* custom = new wxCustomProgressBar(page, ++id, 100, wxPoint(scaled(10), y), wxSize(scaled(300), scaled(20)),
                                               0, scaled(5));
        custom->SetBackgroundColour(wxColour(210, 210, 214));
        custom->SetForegroundColour(wxColour(40, 120, 220));
        custom->SetValue(value);
        auto* special = new wxSpecialProgressBar(page, ++id, 100, wxPoint(scaled(330), y),
                                                 wxSize(scaled(300), scaled(20)), 0, 5, 0xFFD6D2D2u, 0xFF3C9C28u);
        special->SetValue(value);
        // A named string, because both reports below use its characters through c_str().
        const std::string state = std::to_string(value);
        reportWindow(say, custom, "wxCustomProgressBar", state.c_str());
        reportWindow(say, special, "wxSpecialProgressBar", state.c_str());
        y += scaled(30);
    }
    auto* gauge = new NativeWxProgressBar(page, ++id, 100, wxPoint(scaled(10), y), wxSize(scaled(300), scaled(20)),
                                          wxGA_HORIZONTAL);
    gauge->SetValue(50);
    reportWindow(say, gauge, "NativeWxProgressBar", "50");
    frame->Show();
    return true;
}

// Three views side by side: at scale 1 they start at x = 5, 290 and 575, each 280 wide, inside a
// frame of 900. A sample that does not parse leaves its view empty, and the page is still shown.
bool BuildTextPage(wxFrame*& frame, GallerySay say) {
    frame = new wxFrame(nullptr, wxID_ANY, "Text views", wxPoint(0, 0), wxSize(scaled(900), scaled(420)));
    auto* page = new wxPanel(frame, wxID_ANY);
    const int width = scaled(280), height = scaled(380);

    // wxRE_READONLY keeps the user from typing; text can still be written by the program, as the
    // translator does below.
    auto* markdownView = new wxRichTextCtrl(page, wxID_ANY, "", wxPoint(scaled(5), scaled(5)), wxSize(width, height),
                                            wxRE_MULTILINE | wxRE_READONLY);
    {
        MarkdownParser parser;
        parser.init(MarkdownParserOptions{});
        // A status of 0 means the text was parsed; translate then replays the parsed document into
        // the translator, which writes to the view through target.
        if (parser.parse(kMarkdown).status == 0) {
            WxRichTextTarget target(*markdownView);
            WxRichEditTranslator translator(target, kRichEditIndent | kRichEditColour, 120, 0x00402010);
            parser.translate(translator);
        }
    }
    reportWindow(say, markdownView, "WxRichEditTranslator", "markdown");

    auto* rtfView = new wxRichTextCtrl(page, wxID_ANY, "", wxPoint(scaled(10) + width, scaled(5)),
                                       wxSize(width, height), wxRE_MULTILINE | wxRE_READONLY);
    {
        WxRichTextTarget target(*rtfView);
        // Declared before the renderer, so that it is destroyed after it: the renderer holds a
        // pointer to this callback.
        wxRTFCallback callback(target);
        RtfTextRenderer renderer;
        renderer.init();
        // The callback must be set before render, since the text reaches the view through it.
        renderer.setCallback(&callback);
        renderer.render(kRtf, 1, 0);
        renderer.freeBuffer();
    }
    reportWindow(say, rtfView, "wxRTFCallback", "rtf");

    auto* htmlView = new InstallerHTMLWindow(page, wxID_ANY, wxPoint(scaled(15) + 2 * width, scaled(5)),
                                             wxSize(width, height));
    {
        MarkdownParser parser;
        parser.init(MarkdownParserOptions{});
        if (parser.parse(kHtmlMarkdown).status == 0) {
            InstallerHTMLTranslatorOptions options;
            options.flags = 0xF3;
            options.headingAlign = 3;
            InstallerHTMLTranslator translator(options);
            parser.translate(translator);
            // Must stay inside this block, because the output buffer is the translator's and the
            // translator ends with the block. FromUTF8 makes a wxString of its own from it.
            htmlView->SetPage(wxString::FromUTF8(translator.getOutputBuffer()));
        }
    }
    reportWindow(say, htmlView, "InstallerHTMLWindow", "links");
    frame->Show();
    return true;
}

// Answers false only when the file cannot be opened; an empty file still brings up the dialog.
bool ShowMessageFile(const wxString& path, GallerySay say) {
    std::ifstream file(path.utf8_str().data(), std::ios::binary);
    if (!file) return false;
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // Created with new because Show does not wait: the dialog has to live on after this function
    // returns.
    auto* dialog = new ScrollTextDialog("Message");
    // Passed as a C string, so a NUL byte in the file ends the text there.
    dialog->setMarkdownText(text.c_str());
    // A fixed place makes the reported rectangle predictable.
    dialog->Move(0, 0);
    dialog->Show();
    reportWindow(say, dialog, "ScrollTextDialog", "shown");
    return true;
}
