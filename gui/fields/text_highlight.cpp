// The hover and focus look of the skinned directory and edit-box fields.

#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "gui/fields/field_common.h"
#include "gui/fields/field_services.h"
#include "gui/fields/fields.h"
#include "installer/core/colour_theme.h"

using FieldSupport::toColour;

// Takes the addresses of the owner's pointers, not the controls themselves, so a pointer the owner
// clears later is noticed by the checks in update and paintNormal. The text control must exist
// already, since it is bound here without a test. The handlers capture this object, which must
// therefore live as long as the control can send events.
void TextHighlight::follow(FieldServices& services_, wxTextCtrl** text_, wxStaticText** label_, int32_t id) {
    services = &services_;
    text = text_;
    label = label_;
    hovered = false;
    focused = false;
    hoverBackground = toColour(services->themeColour(kThemeDefaultActiveButtonBackground));
    focusBackground = toColour(services->themeColour(kThemeActiveButtonsText));
    normalBackground = toColour(services->themeColour(kThemeActiveText));
    focusLabelColour = focusBackground;
    normalLabelColour = normalBackground;

    wxTextCtrl* control = *text;
    control->Bind(wxEVT_ENTER_WINDOW, [this](wxMouseEvent& event) {
        event.Skip();
        // update compares its arguments with the stored flags, so the flag is set only afterwards;
        // set first, the call would return unpainted.
        update(true, focused, false);
        hovered = true;
    });
    control->Bind(wxEVT_LEAVE_WINDOW, [this](wxMouseEvent& event) {
        event.Skip();
        update(false, focused, false);
        hovered = false;
    });
    control->Bind(
        wxEVT_SET_FOCUS,
        [this](wxFocusEvent& event) {
            event.Skip();
            if (!focused) update(hovered, true, true);
            focused = true;
        },
        id);
    control->Bind(
        wxEVT_KILL_FOCUS,
        [this](wxFocusEvent& event) {
            event.Skip();
            update(hovered, false, false);
            focused = false;
        },
        id);
}

// Focus outranks hover: when the pointer leaves a focused control, the focus colours stay. The
// flags themselves are left to the callers.
void TextHighlight::update(bool hover, bool focus, bool force) {
    if (hover == hovered && focus == focused && !force) return;
    if (!text || !*text || !label || !*label) return;
    if (focus) {
        (*text)->SetBackgroundColour(focusBackground);
        (*label)->SetForegroundColour(focusLabelColour);
    } else {
        (*text)->SetBackgroundColour(hover ? hoverBackground : normalBackground);
        (*label)->SetForegroundColour(normalLabelColour);
    }
    repaint();
}

void TextHighlight::paintNormal() {
    if (!text || !*text || !label || !*label) return;
    (*text)->SetBackgroundColour(normalBackground);
    (*label)->SetForegroundColour(normalLabelColour);
    repaint();
}

// Update paints at once instead of waiting for the next paint event. The callers have checked the
// pointers.
void TextHighlight::repaint() {
    (*text)->Refresh();
    (*text)->Update();
    (*label)->Refresh();
    (*label)->Update();
}
