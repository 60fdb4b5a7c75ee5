// The check-box field in its three looks (owner-drawn, themed with a
// separate label, native) and the native toggle adapters.

#include <wx/settings.h>

#include <algorithm>

#include "gui/fields/field_common.h"
#include "gui/fields/field_logic.h"
#include "gui/fields/field_services.h"
#include "gui/fields/fields.h"
#include "installer/core/colour_theme.h"

using namespace FieldSupport;

// The names "check" here and "radioButton" below become the toolkit window names of the native
// controls; everything else is passed straight on.
wxNativeCheckBox::wxNativeCheckBox(wxWindow* parent, wxWindowID id, const wxString& label, const wxPoint& position,
                                   const wxSize& size, long style)
    : wxCheckBox(parent, id, label, position, size, style, wxDefaultValidator, "check") {}

wxNativeRadioButton::wxNativeRadioButton(wxWindow* parent, wxWindowID id, const wxString& label,
                                         const wxPoint& position, const wxSize& size, long style)
    : wxRadioButton(parent, id, label, position, size, style, wxDefaultValidator, "radioButton") {}

// Works out the size to ask for, for both Create and UpdateLanguageTexts. Unless CheckBoxVersion
// is 1, it passes on the field's own width and height, with -1 leaving a side to the toolkit, and
// does not set the font. For version 1 it measures the label: a text of 100 x 16 pixels at scale 1
// gives a height of max(36, 18) = 36 and a width of 6 + 100 + 36 = 142.
void CheckBoxField::computeControlSize(const wxString& text, wxSize& size, wxFont& font) {
    size = wxSize(width > 0 ? width : -1, height > 0 ? height : -1);
    if (!services || services->uiConfiguration().CheckBoxVersion != 1) return;
    font = choiceFont(*this);
    const wxSize extent = measureText(services->pageWindow(), text, font);
    const int32_t boxHeight = std::max(ScaledLength(36), extent.GetHeight() + 2);
    size = wxSize(ScaledLength(6) + extent.GetWidth() + boxHeight, boxHeight);
    // A label too long for the field's width takes more lines (the control
    // draws them where its glyph leaves room) and the control grows down.
    if (width > 0 && size.GetWidth() > width) {
        const int32_t room = width - (ScaledLength(32) + ScaledLength(4));
        const size_t lines =
            WrapLabelLines(SplitMnemonic(text).label, room, [&](const wxString& part) {
                return measureText(services->pageWindow(), part, font).GetWidth();
            }).size();
        size = wxSize(width, std::max(ScaledLength(36), static_cast<int32_t>(lines) * extent.GetHeight() + 2));
    }
}

void CheckBoxField::applyToolTip(wxSettableControl* control) {
    if (!control) return;
    const std::string tip = toolTipText(*description);
    if (tip.empty()) return;
    if (auto* custom = dynamic_cast<wxCustomCheckBox*>(control)) {
        custom->SetToolTipText(fromUtf8(tip));
    } else {
        control->GetWindow()->SetToolTip(fromUtf8(tip));
    }
}

void CheckBoxField::Create(int32_t x0, int32_t& y0, int32_t& nextId, bool visible) {
    if (!services) return;
    FieldServices& s = *services;
    const FieldDescription& d = *description;
    const wxString text = fromUtf8(d.label);
    wxSize size;
    wxFont font;
    computeControlSize(text, size, font);
    shown = visible;

    const int32_t id = nextId;
    // CheckBoxVersion 1 wins over a colour theme; the theme only decides between the custom and
    // the native control. All three are kept as checkControl, so the code after this choice hardly
    // needs to know which one was made.
    if (s.uiConfiguration().CheckBoxVersion == 1) {
        const uint32_t colours[2] = {static_cast<uint32_t>(kColourUnset), static_cast<uint32_t>(labelColour)};
        const uint32_t active[2] = {static_cast<uint32_t>(inputBkgColour), static_cast<uint32_t>(inputFgColour)};
        checkControl = new wxSpecialCheckBox(s.panel(), id, text, wxPoint(x0, y0), size, colours, active,
                                             wxTAB_TRAVERSAL, 0, &font, static_cast<uint32_t>(buttonFgColour),
                                             static_cast<uint32_t>(buttonBkgColour));
    } else if (s.hasColourTheme()) {
        checkControl = new wxCustomCheckBox(s.panel(), s.panel(), id, text, wxPoint(x0, y0), size, 0,
                                            isColourSet(labelColour) ? toColour(labelColour) : wxNullColour,
                                            0x808080);
    } else {
        checkControl = new wxNativeCheckBox(s.panel(), id, text, wxPoint(x0, y0), size, 0);
    }
    applyToolTip(checkControl);

    wxWindow* window = checkControl->GetWindow();
    window->Show(visible);
    if (s.hasColourTheme()) applyForeground(window, labelColour);
    // The shared Enable, Raise and DestroyControls act on mainControl, so without this line they
    // would not touch the check box.
    mainControl = window;

    // The variable is read here even for a hidden field, whereas LoadValue returns early when not
    // shown. Creation and LoadValue also use different limits (4 and 15) and different state
    // functions, so a change to which texts count as checked must look at both.
    const std::string stored = readVariable(s, d.variable, 4);
    if (FieldLogic::checkBoxCreateState(stored.c_str())) checkControl->SetValue(true);

    // The gap below the control is one and a half spacings, rounded down: with spacing 8 a control
    // 36 high takes a row of 36 + 12 = 48.
    rowHeight = window->GetSize().GetHeight() + floorDiv(3 * spacing, 2);
    if (visible) y0 += rowHeight;
    s.routeControl(id, this, wxEVT_CHECKBOX);
    ++nextId;
    s.logFieldControl("CheckBoxField", d.variable, window);
}

// There is only one control, so the id is not looked at. The new state goes to the variable at
// once, without waiting for StoreValue.
void CheckBoxField::OnAction(int32_t) {
    if (!services || !checkControl) return;
    FieldLogic::writeThroughChoice(*services, description->variable, checkControl->GetValue() ? "1" : "0", 5,
                                   checkControl->GetWindow());
}

void CheckBoxField::LoadValue() {
    if (!services || !services->variables() || !shown || !checkControl) return;
    const std::string stored = readVariable(*services, description->variable, 15);
    checkControl->SetValue(FieldLogic::checkBoxLoadState(stored.c_str()));
}

void CheckBoxField::StoreValue() {
    if (!services || !services->variables() || !shown || !checkControl) return;
    services->variables()->setValue(description->variable, checkControl->GetValue() ? "1" : "0");
}

// Only the vertical position changes; the column chosen in Create stays. y0 grows by rowHeight
// even when beginLayout placed the control at a row other than y0.
int32_t CheckBoxField::Layout(int32_t& y0) {
    int32_t row = 0;
    if (!beginLayout(*this, y0, row)) return 0;
    if (wxWindow* window = checkControl ? checkControl->GetWindow() : nullptr) {
        window->Move(window->GetPosition().x, row);
        window->Show();
    }
    y0 += rowHeight;
    return rowHeight;
}

void CheckBoxField::Show(bool show) {
    shown = show;
    if (checkControl) checkControl->GetWindow()->Show(show);
}

// The shared body destroys the window through mainControl. checkControl refers to the same
// control, so it is only cleared here; destroying it as well would free it twice.
void CheckBoxField::DestroyControls() {
    DialogField::DestroyControls();
    checkControl = nullptr;
}

// Measures the new label first, because the version 1 control takes its size from it. The native
// and custom controls do not use that size. The new rowHeight is only recorded, so the rows below
// move at the next Layout.
bool CheckBoxField::UpdateLanguageTexts() {
    if (!DialogField::UpdateLanguageTexts() || !checkControl) return false;
    const wxString text = fromUtf8(description->label);
    wxSize size;
    wxFont font;
    computeControlSize(text, size, font);
    if (auto* special = dynamic_cast<wxSpecialCheckBox*>(checkControl)) {
        special->SetControlSize(size);
        special->SetLabel(text);
    } else if (auto* custom = dynamic_cast<wxCustomCheckBox*>(checkControl)) {
        // The visible text is the separate label, not the native one.
        if (wxCustomStaticText* separate = custom->GetLabelWindow()) {
            separate->SetLabel(text);
            separate->SetSize(separate->GetBestSize());
        } else {
            custom->SetLabel(text);
        }
    } else {
        checkControl->GetWindow()->SetLabel(text);
    }
    // A label that takes more lines makes the control, and so the row, taller.
    rowHeight = checkControl->GetWindow()->GetSize().GetHeight() + floorDiv(3 * spacing, 2);
    applyToolTip(checkControl);
    return true;
}
