// Window-side helpers shared by the input field classes: colours of the
// description, UTF-8 text into and out of controls, tooltips, conditions,
// reading a variable, measuring and the field label.
//
// GUI thread only.
#pragma once

#include <wx/colour.h>
#include <wx/font.h>
#include <wx/string.h>

#include <cstdint>
#include <initializer_list>
#include <string>

#include "gui/fields/field_logic.h"
#include "installer/core/dialog_model.h"
#include "installer/core/variable_manager.h"

class DialogField;
class FieldServices;
class wxStaticText;
class wxWindow;
struct FieldDescription;

namespace FieldSupport {

// A description colour is applied only when set (not kColourUnset).
// Opaque colour: red bits 0-7, green 8-15, blue 16-23.
wxColour toColour(int64_t value);
// Sets the window's background / text colour when `value` is set.
void applyBackground(wxWindow* window, int64_t value);
void applyForeground(wxWindow* window, int64_t value);

wxString fromUtf8(const char* text);
wxString fromUtf8(const std::string& text);
std::string toUtf8(const wxString& text);

// Tooltip, else Description; empty when neither is given.
using FieldLogic::toolTipText;
// Sets `text` as the window's tooltip (nothing for an empty text).
void setToolTip(wxWindow* window, const std::string& text);

// The field's Condition (or any condition text): 1, 0 or -1; 1 without an
// installer or for an empty condition.
int32_t evaluateCondition(FieldServices* services, const char* condition);

// The variable's value cut to at most `maxBytes` bytes, as the installer's
// fixed buffers cut, but always on a character boundary; `result` receives
// the lookup result (NotFound without an installer).
std::string readVariable(FieldServices& services, const char* name, size_t maxBytes,
                         VariableLookupResult* result = nullptr);

// A theme colour as the controls take it (0xAABBGGRR, low 32 bits).
uint32_t themeValue(FieldServices& services, int32_t index);

// The extent of `text` in `font` measured on `window`.
wxSize measureText(wxWindow* window, const wxString& text, const wxFont& font);

// The label of a field: CreateStaticText with the custom look when the
// installer has a colour theme, on the page panel, theme colour InactiveText.
wxStaticText* createLabel(FieldServices& services, int32_t id, const wxString& text, const wxPoint& position,
                          const wxSize& size);

// The description's font of a choice field: its FontSize (15 when unset)
// and FontWeight (1 when unset).
wxFont choiceFont(const DialogField& field);

// The label beside a text or list control: createLabel of the description's
// Label with its toolTipText, in `font` when given (setLabelFont), shown as
// `visible`. It takes the id `nextId`, which then moves on.
wxStaticText* createSideLabel(FieldServices& services, const FieldDescription& description, int32_t& nextId,
                              const wxPoint& position, const wxSize& size, bool visible,
                              const wxFont* font = nullptr);

// Gives a created label `font` and makes it at least as large as its text
// in that font (6 display pixels wider, as CreateStaticText sizes). wxGTK
// keeps the size a label was created with when only its font changes; a
// larger font would then wrap the label and hide its words after the first.
void setLabelFont(wxStaticText* label, const wxFont& font);

// Keeps a label within `maxWidth` pixels: a wider text is broken into lines
// at its blanks and the label grows downwards to show them all. A single
// word wider than `maxWidth` stays whole on its line. Nothing for a label
// that fits or a width below 1.
void wrapLabel(wxStaticText* label, int32_t maxWidth);

// The widest a side label beside a text box or list may be: half the
// field's width, so that the box keeps the other half.
int32_t sideLabelLimit(int32_t fieldWidth);


// The skinned row on `row`: the label and the controls beside it (as high
// as the first of them) end at the same bottom; the lower side moves down.
void alignBottoms(wxWindow* label, std::initializer_list<wxWindow*> controls, int32_t row);

// The Enable, Raise and Show slots over a field's own windows; null ones
// are skipped.
void enableWindows(std::initializer_list<wxWindow*> windows, bool enable);
void raiseWindows(std::initializer_list<wxWindow*> windows);
void showWindows(std::initializer_list<wxWindow*> windows, bool show);

// The description's input colours on a text field's `input` (over them the
// invalid ones when `valid` is false) and its label colour on `label` when
// given; unset colours leave the window's own.
void applyInputColours(DialogField& field, wxWindow* input, bool valid, wxWindow* label = nullptr);

// Destroys the field's windows at once and clears its pointers to them.
template <class... Window>
void destroyWindows(Window*&... windows) {
    ((windows ? static_cast<void>(windows->Destroy()) : void()), ...);
    ((windows = nullptr), ...);
}

}  // namespace FieldSupport

namespace FieldSupport {

// The row a field is laid out at: y, or the y of the page's aligned
// position when the description's own y is at least 1.
int32_t layoutRow(DialogField& field, int32_t y);

// floor(a / b) for b > 0, also for a negative a.
int32_t floorDiv(int32_t a, int32_t b);

// The description's Condition does not hold (evaluates to 0; -1 counts as
// holding).
bool conditionFails(DialogField& field);

// The start of a Layout: when the condition fails the field is hidden
// (Show(false)) and false is answered; otherwise it counts as shown and
// `row` is its layoutRow of `y`.
bool beginLayout(DialogField& field, int32_t y, int32_t& row);

}  // namespace FieldSupport
