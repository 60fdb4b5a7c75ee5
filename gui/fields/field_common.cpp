/*
 * Supplies the steps that the dialog fields have in common: colours, UTF-8 conversion, reading
 * variables, and building and placing labels. When a field is created, createSideLabel makes its
 * label, wrapLabel fits it to the column and alignBottoms sets it against the input. At layout,
 * beginLayout tests the field's condition, then either hides the field or marks it shown and finds
 * its row. The helpers keep no state of their own; what lasts is held by the field, its services
 * and the windows.
 */
#include "gui/fields/field_common.h"

#include <wx/app.h>
#include <wx/stattext.h>
#include <wx/tooltip.h>
#include <wx/window.h>

#include <algorithm>
#include <vector>

#include "gui/controls/custom_control.h"
#include "gui/controls/fonts.h"
#include "gui/controls/toggle_controls.h"
#include "gui/dialog_field.h"
#include "gui/fields/field_logic.h"
#include "gui/fields/field_services.h"
#include "installer/core/colour_theme.h"
#include "installer/core/dialog_model.h"

namespace FieldSupport {

// Red is in the lowest byte, then green, then blue: 0x123456 gives red 0x56, green 0x34 and blue
// 0x12. Higher bits are ignored.
wxColour toColour(int64_t value) {
    return wxColour(static_cast<unsigned char>(value & 0xFF), static_cast<unsigned char>((value >> 8) & 0xFF),
                    static_cast<unsigned char>((value >> 16) & 0xFF));
}

void applyBackground(wxWindow* window, int64_t value) {
    if (window && isColourSet(value)) window->SetBackgroundColour(toColour(value));
}

void applyForeground(wxWindow* window, int64_t value) {
    if (window && isColourSet(value)) window->SetForegroundColour(toColour(value));
}

wxString fromUtf8(const char* text) {
    return wxString::FromUTF8(text ? text : "");
}

wxString fromUtf8(const std::string& text) {
    return wxString::FromUTF8(text.data(), text.size());
}

// Copies by the buffer's own length, so a zero byte inside the text does not end it early.
std::string toUtf8(const wxString& text) {
    const wxScopedCharBuffer buffer = text.utf8_str();
    return std::string(buffer.data(), buffer.length());
}

// An empty text leaves the window's present tooltip in place rather than removing it.
void setToolTip(wxWindow* window, const std::string& text) {
    if (window && !text.empty()) window->SetToolTip(fromUtf8(text));
}

// A missing condition, service or variable manager yields 1, so a field without a condition is
// shown.
int32_t evaluateCondition(FieldServices* services, const char* condition) {
    if (!services || !condition || !*condition) return 1;
    VariableManager* variables = services->variables();
    return variables ? variables->evaluateCondition(condition) : 1;
}

std::string readVariable(FieldServices& services, const char* name, size_t maxBytes, VariableLookupResult* result) {
    VariableManager* variables = services.variables();
    // Set before the first return, so the caller's result is defined even when there is no
    // variable manager.
    if (result) *result = VariableLookupResult::NotFound;
    if (!variables) return {};
    RefString value;
    const VariableLookupResult found = variables->getValueString(name, value);
    if (result) *result = found;
    if (found == VariableLookupResult::NotFound) return {};
    // The limit counts bytes, not characters.
    return FieldLogic::cutUtf8(value.view(), maxBytes);
}

uint32_t themeValue(FieldServices& services, int32_t index) {
    return static_cast<uint32_t>(services.themeColour(index) & 0xFFFFFFFF);
}

wxSize measureText(wxWindow* window, const wxString& text, const wxFont& font) {
    int width = 0, height = 0;
    if (window) window->GetTextExtent(text, &width, &height, nullptr, nullptr, &font);
    return {width, height};
}

wxStaticText* createLabel(FieldServices& services, int32_t id, const wxString& text, const wxPoint& position,
                          const wxSize& size) {
    return CreateStaticText(services.hasColourTheme(), services.panel(), id, text, position, size, 0,
                            themeValue(services, kThemeInactiveText));
}

// A size of -1 and a weight of 0 mean that the field sets none; 15 and 1 take their place.
wxFont choiceFont(const DialogField& field) {
    return MakeGuiFont(field.fontSize == -1 ? 15 : field.fontSize, field.fontWeight == 0 ? 1 : field.fontWeight);
}

wxStaticText* createSideLabel(FieldServices& services, const FieldDescription& description, int32_t& nextId,
                              const wxPoint& position, const wxSize& size, bool visible, const wxFont* font) {
    wxStaticText* label = createLabel(services, nextId, fromUtf8(description.label), position, size);
    ++nextId;
    if (font) setLabelFont(label, *font);
    setToolTip(label, toolTipText(description));
    label->Show(visible);
    return label;
}

// Only enlarges the label, since a new font does not resize it by itself. With unscaled lengths, a
// label of 100 by 16 whose text measures 120 by 20 becomes 126 by 20.
void setLabelFont(wxStaticText* label, const wxFont& font) {
    if (!label) return;
    label->SetFont(font);
    const wxSize text = measureText(label, label->GetLabelText(), font);
    const wxSize size = label->GetSize();
    const wxSize wanted(std::max(size.GetWidth(), text.GetWidth() + ScaledLength(6)),
                        std::max(size.GetHeight(), text.GetHeight()));
    if (wanted != size) label->SetSize(wanted);
}

// Returns early only if both the text with its margin and the control itself fit. With unscaled
// lengths and a maxWidth of 200, a text of 290 counts 296, so it is wrapped at 194 and the label
// set to 200. The lower bound of 1 matters because Wrap takes a negative width as no wrapping.
void wrapLabel(wxStaticText* label, int32_t maxWidth) {
    if (!label || maxWidth < 1) return;
    const int32_t textWidth = measureText(label, label->GetLabelText(), label->GetFont()).GetWidth() + ScaledLength(6);
    if (std::max(textWidth, label->GetSize().GetWidth()) <= maxWidth) return;
    // The label's own 6-pixel margin stays outside the lines.
    label->Wrap(std::max(1, maxWidth - ScaledLength(6)));
    // The best size is cached; without dropping it the height could still be that of the unwrapped
    // text.
    label->InvalidateBestSize();
    const wxSize best = label->GetBestSize();
    label->SetSize(maxWidth, std::max(best.GetHeight(), label->GetSize().GetHeight()));
}

int32_t sideLabelLimit(int32_t fieldWidth) { return floorDiv(fieldWidth, 2); }

// Needs at least one control, and the first one's height stands for all of them. At row 100, a
// label of 16 beside a control of 24 goes to 108. A label of 40 stays at 100 and moves the
// controls to 116.
void alignBottoms(wxWindow* label, std::initializer_list<wxWindow*> controls, int32_t row) {
    const int32_t controlHeight = (*controls.begin())->GetSize().GetHeight();
    const int32_t labelHeight = label->GetSize().GetHeight();
    label->Move(label->GetPosition().x, row + std::max(0, controlHeight - labelHeight));
    for (wxWindow* control : controls) {
        control->Move(control->GetPosition().x, row + std::max(0, labelHeight - controlHeight));
    }
}

void applyInputColours(DialogField& field, wxWindow* input, bool valid, wxWindow* label) {
    applyForeground(input, field.inputFgColour);
    applyBackground(input, field.inputBkgColour);
    if (label) applyForeground(label, field.labelColour);
    // The invalid colours go over the normal ones, so if one of them is not set the normal colour
    // remains.
    if (!valid) {
        applyBackground(input, field.invalidBkgColour);
        applyForeground(input, field.invalidFgColour);
    }
}

void enableWindows(std::initializer_list<wxWindow*> windows, bool enable) {
    for (wxWindow* window : windows) {
        if (window) window->Enable(enable);
    }
}

void raiseWindows(std::initializer_list<wxWindow*> windows) {
    for (wxWindow* window : windows) {
        if (window) window->Raise();
    }
}

void showWindows(std::initializer_list<wxWindow*> windows, bool show) {
    for (wxWindow* window : windows) {
        if (window) window->Show(show);
    }
}

// A field whose y is below 1 simply follows the running position. Otherwise the services may
// adjust it, and only the vertical result is used.
int32_t layoutRow(DialogField& field, int32_t y) {
    if (field.y < 1 || !field.services) return y;
    int32_t ax = 0, ay = y;
    field.services->alignFieldPosition(field, ax, ay);
    return ay;
}

// Rounds down where C++ division rounds toward zero: -3 / 2 gives -1 with a remainder, so the
// result is -2. The sign test looks at a alone, so b must be positive.
int32_t floorDiv(int32_t a, int32_t b) {
    const int32_t q = a / b;
    return (a % b != 0 && a < 0) ? q - 1 : q;
}

// Only a result of 0 counts as failed; any other value lets the field show, as does a missing
// description.
bool conditionFails(DialogField& field) {
    return field.description && evaluateCondition(field.services.get(), field.description->condition) == 0;
}

// Sets row only when it returns true. It marks the field shown without showing the windows; the
// calling Layout does that after moving them.
bool beginLayout(DialogField& field, int32_t y, int32_t& row) {
    if (conditionFails(field)) {
        field.Show(false);
        return false;
    }
    field.shown = true;
    row = layoutRow(field, y);
    return true;
}

}  // namespace FieldSupport
