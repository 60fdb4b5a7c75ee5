// The directory fields: a label, a one-line text in the installer's path
// form and a browse button that opens the toolkit's directory chooser.

#include <wx/button.h>
#include <wx/dirdlg.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <algorithm>

#include "app/console_fields.h"
#include "gui/controls/custom_control.h"
#include "gui/controls/dialog_buttons.h"
#include "gui/controls/fonts.h"
#include "gui/fields/field_common.h"
#include "gui/fields/field_logic.h"
#include "gui/fields/field_services.h"
#include "gui/fields/fields.h"
#include "installer/core/colour_theme.h"

using namespace FieldSupport;
using FieldLogic::cleanPathText;
using FieldLogic::kPathTextLimit;
using FieldLogic::kShortTextLimit;

DirectoryField::~DirectoryField() = default;

// Shared by both directory fields. The height of -1 lets the toolkit choose it from the font, so
// callers read the real height back afterwards. The first text is set before the handler is bound,
// so it does not reach onTextChanged and is not written back to the variable.
void DirectoryField::createTextControl(int32_t id, const std::string& value, const wxPoint& position,
                                       int32_t textWidth) {
    textControl = new wxTextCtrl(services->panel(), id, fromUtf8(value), position, wxSize(textWidth, -1), 0,
                                 wxDefaultValidator, "text");
    textControl->Bind(wxEVT_TEXT, &DirectoryField::onTextChanged, this, id);
}

// Unlike the text events, which are bound directly to the field, the button's click goes through
// the page and comes back as OnAction.
void DirectoryField::routeBrowseButton(int32_t id) {
    browseId = id;
    services->routeControl(id, this, wxEVT_BUTTON);
}

void DirectoryField::Create(int32_t x0, int32_t& y0, int32_t& nextId, bool visible) {
    if (!services) return;
    FieldServices& s = *services;
    const FieldDescription& d = *description;
    const std::string value = cleanPathText(readVariable(s, d.variable, kShortTextLimit), kShortTextLimit);
    shown = visible;

    const int32_t buttonWidth = ScaledLength(30);
    // The label takes a third of the width, and the text and button share the rest. With width
    // 600, spacing 8 and a button of 30, the text is 400 - 46 = 354 wide and starts at x0 + 208.
    // It ends at x0 + 562, one spacing before the button at x0 + 570.
    int32_t textWidth = floorDiv(2 * width, 3) - (buttonWidth + 2 * spacing);
    const int32_t labelWidth = floorDiv(width, 3);
    int32_t textX = x0 + labelWidth + spacing;
    // An aligned text column replaces the split by thirds, and the text then fills the space up to
    // the button. With x0 = 10, width 600 and a column of 150 it is 10 + 600 - 150 - 8 - 30 = 422
    // wide.
    if (alignPositionX != 0) {
        textX = alignPositionX;
        textWidth = x0 + width - alignPositionX - spacing - buttonWidth;
    }

    createTextControl(nextId, value, wxPoint(textX, y0), textWidth);
    textControl->Bind(wxEVT_SET_FOCUS, &DirectoryField::onFocusGained, this, nextId);
    textControl->Bind(wxEVT_KILL_FOCUS, &DirectoryField::onFocusLost, this, nextId);
    textControl->Show(visible);
    ++nextId;

    const int32_t textHeight = textControl->GetSize().GetHeight();
    // Centres the label on the text box: a box 24 high and page text 16 high move it down by 4.
    // The lower bound of 0 keeps a low box from pulling the label above the row.
    label = createSideLabel(s, d, nextId, wxPoint(x0, y0 + std::max(0, textHeight - s.pageTextHeight()) / 2),
                            wxSize(labelWidth, -1), visible);

    const wxPoint buttonPosition(x0 + width - buttonWidth, y0);
    const wxSize buttonSize(buttonWidth, textHeight);
    if (s.hasColourTheme()) {
        const uint32_t colours[2] = {themeValue(s, kThemeButtonsBackground), themeValue(s, kThemeInactiveText)};
        const uint32_t active[2] = {themeValue(s, kThemeActiveButtonsBackground),
                                    themeValue(s, kThemeActiveButtonsText)};
        browseButton = new wxDialogButton(s.panel(), nextId, "...", buttonPosition, buttonSize, colours, active,
                                          wxTAB_TRAVERSAL, 0, nullptr, nullptr);
    } else {
        browseButton = new wxButton(s.panel(), nextId, "...", buttonPosition, buttonSize, 0, wxDefaultValidator,
                                    "button");
    }
    browseButton->Show(visible);
    const int32_t buttonId = nextId;
    ++nextId;

    if (s.hasColourTheme()) {
        applyForeground(browseButton, buttonFgColour);
        applyBackground(browseButton, buttonBkgColour);
        applyInputColours(*this, textControl, Validate(), label);
    }

    rowHeight = std::max(label->GetSize().GetHeight(), textHeight) + floorDiv(3 * spacing, 2);
    if (visible) y0 += rowHeight;
    routeBrowseButton(buttonId);
    // Sets the starting point for onTextChanged, which compares each edit with the last known
    // validity.
    lastValid = Validate();
    s.logFieldControl("DirectoryField", d.variable, textControl);
    // The "..." button, for drivers that click it.
    s.logFieldControl("DirectoryFieldBrowse", d.variable, browseButton);
}

// Here the label takes its measured width, up to a limit, instead of a fixed third. With width
// 600, a label of 120, a button of 38 and spacing 8, the text is 600 - (120 + 38 + 16) = 426 wide.
void SpecialDirectoryField::Create(int32_t x0, int32_t& y0, int32_t& nextId, bool visible) {
    if (!services) return;
    FieldServices& s = *services;
    const FieldDescription& d = *description;
    const std::string value = cleanPathText(readVariable(s, d.variable, kShortTextLimit), kShortTextLimit);
    shown = visible;

    const int32_t buttonWidth = ScaledLength(38);
    // Normal weight, not light: the thin strokes of a light face lose the
    // contrast of the focused label's colour.
    const wxFont labelFont = MakeGuiFont(15, 1);
    const wxFont textFont = MakeGuiFont(13, 1);
    const int32_t labelTextWidth = std::min(measureText(s.pageWindow(), fromUtf8(d.label), labelFont).GetWidth(),
                                            sideLabelLimit(width));
    int32_t textWidth = width - (labelTextWidth + buttonWidth + 2 * spacing);
    int32_t textX = x0 + labelTextWidth + spacing;
    if (alignPositionX != 0) {
        textX = alignPositionX;
        textWidth = x0 + width - spacing - buttonWidth - alignPositionX;
    }

    wxWindow* panel = s.panel();
    // A new control inherits its parent's font, so the panel briefly carries the text font and the
    // box gets its height from it. The old font is put back at once, or controls created later
    // would inherit the wrong one.
    const wxFont panelFont = panel->GetFont();
    panel->SetFont(textFont);
    createTextControl(nextId, value, wxPoint(textX, y0), textWidth);
    panel->SetFont(panelFont);
    // The label does not exist yet, so the addresses of the two pointers are passed rather than
    // their values.
    highlight.follow(s, &textControl, &label, nextId);
    textControl->Show(visible);
    ++nextId;

    label = createSideLabel(s, d, nextId, wxPoint(x0, y0), wxDefaultSize, visible, &labelFont);
    // Without an aligned column this is the label's own width plus a scaled 6. With one, the label
    // wraps before the column where the text starts.
    wrapLabel(label, textX - x0 - spacing + ScaledLength(6));

    const int32_t textHeight = textControl->GetSize().GetHeight();
    const uint32_t colours[2] = {themeValue(s, kThemeDefaultButtonBackground), themeValue(s, kThemeDefaultButtonText)};
    const uint32_t active[2] = {themeValue(s, kThemeDefaultActiveButtonBackground),
                                themeValue(s, kThemeDefaultActiveButtonText)};
    browseButton = new wxBrowseButton(panel, nextId, "...", wxPoint(x0 + width - buttonWidth, y0),
                                      wxSize(buttonWidth, textHeight), colours, active, 0, 0, nullptr);
    browseButton->Show(visible);
    const int32_t buttonId = nextId;
    ++nextId;

    // Read after wrapping, so that a label of several lines makes the row taller.
    const int32_t labelHeight = label->GetSize().GetHeight();
    alignBottoms(label, {textControl, browseButton}, y0);

    applyForeground(browseButton, buttonFgColour);
    applyBackground(browseButton, buttonBkgColour);
    applyInputColours(*this, textControl, Validate(), label);
    highlight.paintNormal();

    rowHeight = std::max(labelHeight, textHeight) + floorDiv(3 * spacing, 2);
    if (visible) y0 += rowHeight;
    routeBrowseButton(buttonId);
    s.logFieldControl("SpecialDirectoryField", d.variable, textControl);
    s.logFieldControl("SpecialDirectoryFieldLabel", d.variable, label);
    // The "..." button, for drivers that click it.
    s.logFieldControl("SpecialDirectoryFieldBrowse", d.variable, browseButton);
}

void DirectoryField::onTextChanged(wxCommandEvent& event) {
    event.Skip();
    if (!services || !services->variables() || !shown || !textControl) return;
    // While this is set, LoadValue does nothing. Writing the variable can refresh the page, and a
    // reload at that point would replace the text while the user is still typing.
    updating = true;
    const std::string text = cleanPathText(toUtf8(textControl->GetValue()), kShortTextLimit);
    const FieldDescription& d = *description;
    // The callback answers true only when the edit changed the validity and the field has a
    // validation variable. Going from valid to invalid answers true; a further edit that stays
    // invalid answers false.
    FieldLogic::writeThroughText(*services, d.variable, text, [this, &d](const char*) {
        const bool valid = Validate();
        const bool extra = valid != lastValid && d.validationVariable[0] != '\0';
        lastValid = valid;
        return extra;
    });
    updating = false;
}

void DirectoryField::onFocusGained(wxFocusEvent& event) {
    event.Skip();
    if (services) services->setTextInputFocused(true);
}

void DirectoryField::onFocusLost(wxFocusEvent& event) {
    event.Skip();
    if (services) services->setTextInputFocused(false);
}

// Opens the chooser at the path now in the box. Cancelling it leaves the text and the variable as
// they were.
void DirectoryField::OnAction(int32_t) {
    if (!services || !textControl) return;
    FieldServices& s = *services;
    s.setPressedButton(browseButton);
    wxDirDialog dialog(s.panel(), "Select a directory", wxEmptyString, wxDD_DEFAULT_STYLE, wxDefaultPosition,
                       wxDefaultSize, "wxDirCtrl");
    dialog.SetPath(textControl->GetValue());
    if (dialog.ShowModal() == wxID_OK) {
        const std::string path = FieldLogic::cutUtf8(toUtf8(dialog.GetPath()), kPathTextLimit);
        if (VariableManager* variables = s.variables()) variables->setValue(description->variable, path.c_str());
        // SetValue sends the text event: the text handler stores the path
        // again in its own form.
        textControl->SetValue(fromUtf8(path));
        lastValid = Validate();
    }
}

// ChangeValue sends no text event, so loading does not write the value back through onTextChanged.
// An undeclared variable leaves the present text alone. lastValid follows the loaded text, so the
// next edit is compared with it.
void DirectoryField::LoadValue() {
    if (!services || !services->variables() || !shown || updating || !textControl) return;
    VariableLookupResult found;
    const std::string value = readVariable(*services, description->variable, kPathTextLimit, &found);
    if (!isDeclaredVariable(found)) return;
    textControl->ChangeValue(fromUtf8(cleanPathText(value, kPathTextLimit)));
    lastValid = Validate();
}

void DirectoryField::StoreValue() {
    if (!services || !services->variables() || !shown || !textControl) return;
    // Text set by the program does not count as modified, so only typed text is written here.
    // DiscardEdits then clears the mark, and a second commit without new typing writes nothing.
    if (!textControl->IsModified()) return;
    const std::string text = cleanPathText(toUtf8(textControl->GetValue()), kShortTextLimit);
    textControl->DiscardEdits();
    services->variables()->setValue(description->variable, text.c_str());
}

// A hidden or disabled field counts as valid, so it cannot mark the page as invalid. Otherwise the
// check sees the cleaned form of the text, not the raw input.
bool DirectoryField::Validate() {
    if (!shown || !enabled || !textControl) return true;
    const std::string text = cleanPathText(toUtf8(textControl->GetValue()), kPathTextLimit);
    return validatePath(text.c_str(), description->details);
}

int32_t DirectoryField::Layout(int32_t& y0) {
    int32_t row = 0;
    if (!beginLayout(*this, y0, row)) return 0;
    if (label && textControl && browseButton && services) {
        const int32_t textHeight = textControl->GetSize().GetHeight();
        // Must use the same offset as Create, or the label would jump at the first new layout.
        label->Move(label->GetPosition().x, row + std::max(0, textHeight - services->pageTextHeight()) / 2);
        browseButton->Move(browseButton->GetPosition().x, row);
        textControl->Move(textControl->GetPosition().x, row);
        showWindows({label, browseButton, textControl}, true);
        if (services->hasColourTheme()) {
            applyInputColours(*this, textControl, Validate());
            textControl->Refresh();
        }
    }
    y0 += rowHeight;
    return rowHeight;
}

// Lines up the lower edges of the label, text and button, as this class does in Create, instead of
// centring the label.
int32_t SpecialDirectoryField::Layout(int32_t& y0) {
    int32_t row = 0;
    if (!beginLayout(*this, y0, row)) return 0;
    if (label && textControl && browseButton) {
        alignBottoms(label, {textControl, browseButton}, row);
        showWindows({label, browseButton, textControl}, true);
        applyInputColours(*this, textControl, Validate());
    }
    y0 += rowHeight;
    return rowHeight;
}

void DirectoryField::Enable(bool enable) {
    // Must come first: it records the enabled flag that Validate reads when the colours are chosen
    // below.
    DialogField::Enable(enable);
    enableWindows({label, textControl, browseButton}, enable);
    // Created before the page disables it, an empty box took the invalid
    // colours; a disabled box is never invalid.
    if (services && services->hasColourTheme() && textControl) applyInputColours(*this, textControl, Validate());
}

void DirectoryField::Raise() {
    if (shown) raiseWindows({label, textControl, browseButton});
}

void DirectoryField::Show(bool show) {
    shown = show;
    showWindows({label, textControl, browseButton}, show);
}

void DirectoryField::DestroyControls() {
    DialogField::DestroyControls();
    RetireWindow(browseButton);
    // Cleared at once because Layout tests this pointer before it moves the button.
    browseButton = nullptr;
    destroyWindows(label, textControl);
}
