// The edit-box and password fields: a label beside a one-line text whose
// every change is written through to the variable.

#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <algorithm>

#include "foundation/charset.h"
#include "foundation/text_utils.h"
#include "gui/controls/fonts.h"
#include "gui/fields/field_common.h"
#include "gui/fields/field_logic.h"
#include "gui/fields/field_services.h"
#include "gui/fields/fields.h"
#include "installer/core/colour_theme.h"

using namespace FieldSupport;
using FieldLogic::kPathTextLimit;
using FieldLogic::kShortTextLimit;

namespace {

std::string trimmed(const std::string& text) {
    return std::string(trimSpan(text, whitespaceChars()));
}

}  // namespace

EditBoxField::EditBoxField(const SharedHandle<FieldDescription>& description_, const ElementLayout& layout,
                           int32_t pageIndex_, int32_t spacing_, bool trimValue_)
    : DialogField(description_, layout, pageIndex_, spacing_), trimValue(trimValue_) {}

// Nothing to do here: edits arrive through the handler that bindTextEvents attaches, not through a
// routed action.
void EditBoxField::OnAction(int32_t) {}

// Called after the control is constructed, so the initial text given to the constructor does not
// reach onTextChanged.
void EditBoxField::bindTextEvents() {
    const int32_t id = textControl->GetId();
    textControl->Bind(wxEVT_TEXT, &EditBoxField::onTextChanged, this, id);
}

// Builds both the plain and the password box, which differ only in the text style and the logged
// names. Without a variable manager no controls are made and y0 and nextId stay unchanged.
void EditBoxField::createPlain(int32_t x0, int32_t& y0, int32_t& nextId, bool visible, long textStyle) {
    if (!services || !services->variables()) return;
    FieldServices& s = *services;
    const FieldDescription& d = *description;
    const std::string value = readVariable(s, d.variable, kShortTextLimit);
    shown = visible;

    // With width 500 and spacing 10 the label column is 200 wide. The box starts 210 from x0 and
    // is 300 - 20 = 280 wide, ending one spacing short of the field's right edge.
    const int32_t labelWidth = floorDiv(2 * width, 5);
    textControl = new wxTextCtrl(s.panel(), nextId, fromUtf8(value), wxPoint(x0 + labelWidth + spacing, y0),
                                 wxSize(floorDiv(3 * width, 5) - 2 * spacing, -1), textStyle, wxDefaultValidator,
                                 "text");
    bindTextEvents();
    textControl->Bind(wxEVT_SET_FOCUS, &EditBoxField::onFocusGained, this, nextId);
    textControl->Bind(wxEVT_KILL_FOCUS, &EditBoxField::onFocusLost, this, nextId);
    textControl->Show(visible);
    ++nextId;

    const int32_t textHeight = textControl->GetSize().GetHeight();
    // Lowers the label so that its first line meets the text in the box: a box 24 high with a page
    // text height of 16 gives 4. The lower bound of 0 keeps the label from rising above the row.
    label = createSideLabel(s, d, nextId, wxPoint(x0, y0 + std::max(0, textHeight - s.pageTextHeight()) / 2),
                            wxSize(labelWidth, -1), visible);
    // A label longer than its column takes more lines, not the box's room.
    wrapLabel(label, labelWidth);

    if (s.hasColourTheme()) {
        // Validate reads shown and textControl, so both have to be set by now. A field created
        // hidden counts as valid and gets the normal colours.
        applyInputColours(*this, textControl, Validate(), label);
    }
    rowHeight = std::max(label->GetSize().GetHeight(), textHeight) + floorDiv(3 * spacing, 2);
    if (visible) y0 += rowHeight;
    s.logFieldControl(textStyle & wxTE_PASSWORD ? "PasswordField" : "EditBoxField", d.variable, textControl);
    s.logFieldControl(textStyle & wxTE_PASSWORD ? "PasswordFieldLabel" : "EditBoxFieldLabel", d.variable, label);
}

void EditBoxField::Create(int32_t x0, int32_t& y0, int32_t& nextId, bool visible) {
    createPlain(x0, y0, nextId, visible, 0);
}

void PasswordField::Create(int32_t x0, int32_t& y0, int32_t& nextId, bool visible) {
    createPlain(x0, y0, nextId, visible, wxTE_PASSWORD);
}

// Checks only for services: without a variable manager readVariable returns an empty text and the
// box starts empty. The path cleaning affects the displayed text; nothing here writes it back to
// the variable.
void SpecialEditBoxField::Create(int32_t x0, int32_t& y0, int32_t& nextId, bool visible) {
    if (!services) return;
    FieldServices& s = *services;
    const FieldDescription& d = *description;
    // The skinned box shows its first value in path form.
    const std::string value =
        FieldLogic::cleanPathText(readVariable(s, d.variable, kShortTextLimit), kShortTextLimit);
    shown = visible;

    // Normal weight, not light: the thin strokes of a light face lose the
    // contrast of the focused label's colour.
    const wxFont labelFont = MakeGuiFont(15, 1);
    const wxFont textFont = MakeGuiFont(13, 1);
    const int32_t labelTextWidth = std::min(measureText(s.pageWindow(), fromUtf8(d.label), labelFont).GetWidth(),
                                            sideLabelLimit(width));
    int32_t textX = x0 + labelTextWidth + spacing;
    int32_t textWidth = width - labelTextWidth - spacing;
    // A fixed start makes boxes with the same alignPositionX line up, however long their labels
    // are.
    if (alignPositionX != 0) {
        textX = alignPositionX;
        textWidth = x0 + width - spacing - alignPositionX;
    }

    wxWindow* panel = s.panel();
    const wxFont panelFont = panel->GetFont();
    // The panel lends its font to the new box and then gets its own back, so other controls do not
    // inherit this one.
    panel->SetFont(textFont);
    textControl = new wxTextCtrl(panel, nextId, fromUtf8(value), wxPoint(textX, y0), wxSize(textWidth, -1), 0,
                                 wxDefaultValidator, "text");
    panel->SetFont(panelFont);
    bindTextEvents();
    // Passes the addresses of the pointers because the label does not exist yet; it is created a
    // few lines below. The call must also come before nextId moves on, since it uses the id of the
    // box.
    highlight.follow(s, &textControl, &label, nextId);
    textControl->Show(visible);
    ++nextId;

    label = createSideLabel(s, d, nextId, wxPoint(x0, y0), wxDefaultSize, visible, &labelFont);
    // The added 6 pixels match the margin that wrapLabel counts, so a label that just fits stays
    // on one line.
    wrapLabel(label, textX - x0 - spacing + ScaledLength(6));

    const int32_t textHeight = textControl->GetSize().GetHeight();
    const int32_t labelHeight = label->GetSize().GetHeight();
    alignBottoms(label, {textControl}, y0);

    applyInputColours(*this, textControl, Validate(), label);
    highlight.paintNormal();

    rowHeight = std::max(labelHeight, textHeight) + floorDiv(3 * spacing, 2);
    if (visible) y0 += rowHeight;
    s.logFieldControl("SpecialEditBoxField", d.variable, textControl);
    s.logFieldControl("SpecialEditBoxFieldLabel", d.variable, label);
}

void EditBoxField::onTextChanged(wxCommandEvent& event) {
    event.Skip();
    if (!services || !services->variables() || !shown || !textControl) return;
    // Set for the length of the write, so that a LoadValue it may set off returns at once and does
    // not replace the text under the user's cursor.
    updating = true;
    const std::string text = toUtf8(textControl->GetValue());
    // The text goes over untrimmed, so blanks are not removed while the user is still typing.
    // trimValue only enters the comparison with the stored value here.
    FieldLogic::writeThroughText(*services, description->variable, text, [this, &text](const char* stored) {
        return FieldLogic::textEditNeedsFieldsBit(text, stored, trimValue);
    });
    updating = false;
}

// Skipping the event lets the native control handle the focus change too, which it needs for its
// caret. The same holds for onFocusLost.
void EditBoxField::onFocusGained(wxFocusEvent& event) {
    event.Skip();
    if (services) services->setTextInputFocused(true);
}

void EditBoxField::onFocusLost(wxFocusEvent& event) {
    event.Skip();
    if (services) services->setTextInputFocused(false);
}

void EditBoxField::LoadValue() {
    if (!services || !services->variables() || !shown || updating || !textControl) return;
    VariableLookupResult found;
    const std::string value = readVariable(*services, description->variable, kPathTextLimit, &found);
    // ChangeValue raises no text event, so loading does not write the value back through
    // onTextChanged. It also clears the modified mark, so StoreValue skips text that was only
    // loaded. An undeclared variable leaves the box as it is.
    if (isDeclaredVariable(found)) textControl->ChangeValue(fromUtf8(value));
}

// Writes only after an edit, and DiscardEdits clears that mark so the next call does not write the
// same text again. With trimValue an entry of " abc " is stored as "abc", while the box keeps the
// blanks.
void EditBoxField::StoreValue() {
    if (!services || !services->variables() || !shown || !textControl) return;
    if (!textControl->IsModified()) return;
    std::string text = toUtf8(textControl->GetValue());
    textControl->DiscardEdits();
    if (trimValue) text = trimmed(text);
    services->variables()->setValue(description->variable, text.c_str());
}

// A hidden or disabled box counts as valid. Otherwise the text must not be empty: three blanks
// fail with trimValue set and pass without it.
bool EditBoxField::Validate() {
    if (!shown || !enabled || !textControl) return true;
    const std::string text = toUtf8(textControl->GetValue());
    return !(trimValue ? trimmed(text) : text).empty();
}

int32_t EditBoxField::Layout(int32_t& y0) {
    int32_t row = 0;
    if (!beginLayout(*this, y0, row)) return 0;
    PositionControls(row);
    if (services && services->hasColourTheme() && textControl) {
        // Has to follow beginLayout, which sets shown; while that is false Validate reports true
        // and an empty box would miss its invalid colours. No label is passed, so the label's
        // colour stays untouched.
        applyInputColours(*this, textControl, Validate());
    }
    y0 += rowHeight;
    return rowHeight;
}

void EditBoxField::PositionControls(int32_t row) {
    if (!label || !textControl || !services) return;
    const int32_t textHeight = textControl->GetSize().GetHeight();
    // The same offset as in createPlain, so the label keeps its place beside the box when the row
    // moves.
    label->Move(label->GetPosition().x, row + std::max(0, textHeight - services->pageTextHeight()) / 2);
    textControl->Move(textControl->GetPosition().x, row);
    showWindows({label, textControl}, true);
}

// Aligns the bottom edges instead of using the page text height, since the label here has a larger
// font than the box.
void SpecialEditBoxField::PositionControls(int32_t row) {
    if (!label || !textControl) return;
    alignBottoms(label, {textControl}, row);
    showWindows({label, textControl}, true);
}

void EditBoxField::Enable(bool enable) {
    DialogField::Enable(enable);
    enableWindows({label, textControl}, enable);
    // Created before the page disables it, an empty box took the invalid
    // colours; a disabled box is never invalid.
    if (services && services->hasColourTheme() && textControl) applyInputColours(*this, textControl, Validate());
}

void EditBoxField::Raise() {
    if (shown) raiseWindows({label, textControl});
}

// Beyond the visibility this switches the data flow: while shown is false, loading, storing and
// the text handler all do nothing.
void EditBoxField::Show(bool show) {
    shown = show;
    showWindows({label, textControl}, show);
}

void EditBoxField::DestroyControls() {
    DialogField::DestroyControls();
    destroyWindows(label, textControl);
}
