/*
 * Turns theme values and window events into the look of the skinned controls and into clicks
 * posted to their owner. Construction derives the colours, binds the events and splits the label;
 * from then on the focus and mouse handlers change the interaction flags, and OnPaint hands the
 * drawing to the derived class's Draw. Keys are judged by the plain function DecideControlKey and
 * carried out by HandleKey. Mouse and keyboard clicks meet in SendClick. MnemonicsShown is shared
 * by all these controls, so a key in one can change the look of the others.
 */
#include "gui/controls/custom_control.h"

#include <algorithm>
#include <cmath>

#include <wx/app.h>
#include <wx/dc.h>
#include <wx/dcclient.h>
#include <wx/event.h>
#include <wx/utils.h>
#include <wx/window.h>

#include "gui/controls/colours.h"
#include "gui/controls/fonts.h"

bool MnemonicsShown = false;

int StateBitmapIndex(bool enabled, bool pressed, bool hovered) {
    if (!enabled) return 0;
    if (pressed) return 3;
    if (hovered) return 2;
    return 1;
}

MnemonicLabel SplitMnemonic(const wxString& text) {
    MnemonicLabel result;
    // Only the first '&' counts; later ones stay in the suffix. "A&B&C" gives prefix "A", mnemonic
    // "B", suffix "&C" and label "AB&C".
    const size_t amp = text.find('&');
    if (amp == wxString::npos) {
        result.label = text;
        return result;
    }
    // The prefix and suffix stay empty here, as they do without any '&', so a caller must draw
    // `label` when hasMnemonic is false. "Save&" gives just the label "Save".
    if (amp + 1 >= text.length()) {
        result.label = text.substr(0, amp);
        return result;
    }
    result.hasMnemonic = true;
    result.labelPrefix = text.substr(0, amp);
    result.mnemonicChar = text.substr(amp + 1, 1);
    result.labelSuffix = text.substr(amp + 2);
    result.label = result.labelPrefix + result.mnemonicChar + result.labelSuffix;
    return result;
}

ControlKeyDecision DecideControlKey(int keyCode, bool altDown, bool mnemonicsShown, bool clicksOnEnter) {
    // The Alt state is compared for every key, whatever its action. Alt going down while mnemonics
    // are hidden shows them; the next key pressed without Alt hides them again.
    ControlKeyDecision decision{altDown != mnemonicsShown, altDown, ControlKeyAction::PassOn};
    switch (keyCode) {
        case WXK_LEFT:
        case WXK_UP:
        case WXK_NUMPAD_LEFT:
        case WXK_NUMPAD_UP:
            decision.action = ControlKeyAction::NavigateBackward;
            break;
        case WXK_RIGHT:
        case WXK_DOWN:
        case WXK_NUMPAD_RIGHT:
        case WXK_NUMPAD_DOWN:
            decision.action = ControlKeyAction::NavigateForward;
            break;
        case WXK_SPACE:
        case WXK_NUMPAD_SPACE:
            decision.action = ControlKeyAction::Click;
            break;
        case WXK_RETURN:
        case WXK_NUMPAD_ENTER:
            if (clicksOnEnter) decision.action = ControlKeyAction::Click;
            break;
        default:
            break;
    }
    return decision;
}

void DrawFocusRing(wxDC& dc, const wxSize& size, const wxColour& colour, int inset, int thickness) {
    if (!colour.IsOk() || thickness < 1 || inset < 0) return;
    const int w = size.x - 2 * inset, h = size.y - 2 * inset;
    // At least one pixel must stay free between opposite sides: a thickness of 2 needs 5 pixels
    // inside the inset.
    if (w < 2 * thickness + 1 || h < 2 * thickness + 1) return;
    // With no pen, DrawRectangle fills just the given width and height, so four filled bars make
    // up the ring.
    dc.SetPen(*wxTRANSPARENT_PEN);
    dc.SetBrush(wxBrush(colour, wxBRUSHSTYLE_SOLID));
    dc.DrawRectangle(inset, inset, w, thickness);
    dc.DrawRectangle(inset, inset + h - thickness, w, thickness);
    // The side bars fit between the top and bottom ones, so no corner is painted twice. For size
    // 20 x 10, inset 1 and thickness 2, the top covers rows 1-2, the sides rows 3-6 and the bottom
    // rows 7-8.
    dc.DrawRectangle(inset, inset + thickness, thickness, h - 2 * thickness);
    dc.DrawRectangle(inset + w - thickness, inset + thickness, thickness, h - 2 * thickness);
}

void SpecialButtonBase::RenderAllStates(wxBitmap* (&slots)[4]) {
    // RenderState deletes the bitmap it finds in the slot, so each slot must hold null or an owned
    // bitmap before this runs.
    for (int index = 0; index < 4; ++index) RenderState(index, slots[index]);
}

// ---- wxCustomControl ------------------------------------------------------------

wxCustomControl::wxCustomControl(wxWindow* owner, wxWindowID id, const wxString& label, const wxPoint& position,
                                 const wxSize& size, const uint32_t* colours, const uint32_t* activeColours,
                                 long style, int32_t styleValue, const wxFont* font,
                                 const uint32_t* disabledColourValue)
    : position_(position), size_(size), font_(DefaultGuiFont), styleValue_(styleValue), ownerWindow_(owner) {
    // The control paints every pixel itself: no background erase, no flicker.
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    wxPanel::Create(owner, id, position, size, style, "panel");
    // The requested id may be wxID_ANY; the real one is known only after Create. It must be stored
    // before SetThemeColours, which binds the mouse buttons to id_.
    id_ = GetId();
    SetThemeColours(colours, activeColours, disabledColourValue, font, label);
}

wxCustomControl::~wxCustomControl() = default;

wxColour wxCustomControl::OwnerBackground() const {
    return ownerWindow_ ? ownerWindow_->GetBackgroundColour() : wxColour(255, 255, 255);
}

wxColour wxCustomControl::OwnerText() const {
    return ownerWindow_ ? ownerWindow_->GetForegroundColour() : wxColour(0, 0, 0);
}

void wxCustomControl::SetThemeColours(const uint32_t* colours, const uint32_t* activeColours,
                                      const uint32_t* disabledColourValue, const wxFont* font, const wxString& text) {
    // The blends are stored as opaque colours, so they do not follow a later change of the owner's
    // background. A null array leaves its two colours as they were, which during construction
    // means invalid (IsOk false).
    const wxColour base = OwnerBackground();
    if (activeColours) {
        activeBackgroundColour_ = ColourFromARGB(activeColours[0], base);
        activeTextColour_ = ColourFromARGB(activeColours[1], base);
    }
    if (colours) {
        backgroundColour_ = ColourFromARGB(colours[0], base);
        textColour_ = ColourFromARGB(colours[1], base);
    }
    // The unset value needs its own test: its opacity is 0, so blending it would give the owner's
    // background instead of white.
    if (disabledColourValue && *disabledColourValue != kUnsetColourValue)
        disabledColour_ = ColourFromARGB(*disabledColourValue, base);
    else
        disabledColour_ = wxColour(255, 255, 255);

    Bind(wxEVT_PAINT, &wxCustomControl::OnPaint, this);
    Bind(wxEVT_SET_FOCUS, &wxCustomControl::OnSetFocus, this);
    Bind(wxEVT_KILL_FOCUS, &wxCustomControl::OnKillFocus, this);
    Bind(wxEVT_ENTER_WINDOW, &wxCustomControl::OnEnter, this);
    Bind(wxEVT_LEAVE_WINDOW, &wxCustomControl::OnLeave, this);
    Bind(wxEVT_KEY_DOWN, &wxCustomControl::OnKeyDown, this);
    Bind(wxEVT_KEY_UP, &wxCustomControl::OnKeyUp, this);
    Bind(wxEVT_LEFT_DOWN, &wxCustomControl::OnLeftDown, this, id_);
    // GTK reports the second press of a quick pair as a double click only.
    Bind(wxEVT_LEFT_DCLICK, &wxCustomControl::OnLeftDown, this, id_);
    Bind(wxEVT_LEFT_UP, &wxCustomControl::OnLeftUp, this, id_);
    Bind(wxEVT_SIZE, &wxCustomControl::OnSize, this);

    SplitMnemonicLabel(text);
    MnemonicsShown = false;
    // Without a usable font and without an owner, font_ keeps the DefaultGuiFont set by the
    // constructor.
    if (font && font->IsOk())
        font_ = *font;
    else if (ownerWindow_)
        font_ = ownerWindow_->GetFont();
}

void wxCustomControl::SplitMnemonicLabel(const wxString& text) { mnemonic_ = SplitMnemonic(text); }

void wxCustomControl::RepaintNow() {
    // Refresh only marks the area as stale; Update asks for the paint now instead of at the next
    // turn of the event loop.
    Refresh(true);
    Update();
}

void wxCustomControl::SendClick(int id) {
    if (!ownerWindow_) return;
    wxCommandEvent event(wxEVT_BUTTON, id);
    event.SetEventObject(this);
    event.ResumePropagation(wxEVENT_PROPAGATE_MAX);
    // The event is queued as a copy, so the local one may go out of scope, and the owner's handler
    // runs after the current mouse or key handler has returned. Without an owner the click is
    // dropped.
    ownerWindow_->GetEventHandler()->AddPendingEvent(event);
}

void wxCustomControl::DrawFocusMark(wxDC& dc, const wxColour& colour, int inset) const {
    if (!focused_ || !enabled_) return;
    // Rounds to the nearest whole pixel: a scale of 1 gives 2, and 1.25 gives 2.5 and so 3. The
    // lower bound of 1 keeps the ring visible at very small scales.
    const int thickness = std::max(1, static_cast<int>(std::floor(2 * DisplayScale + 0.5)));
    DrawFocusRing(dc, size_, colour, inset, thickness);
}

void wxCustomControl::HandleKey(wxKeyEvent& event) {
    // Enter with a modifier is no press of this control.
    const bool plain = !event.AltDown() && !event.ControlDown() && !event.ShiftDown();
    const ControlKeyDecision decision =
        DecideControlKey(event.GetKeyCode(), event.AltDown(), MnemonicsShown, ClicksOnEnter() && plain);
    // Done before the action, so a key that clicks or navigates updates the mnemonics too. The
    // whole owner is refreshed because the flag concerns every control on it.
    if (decision.updateMnemonics) {
        MnemonicsShown = decision.showMnemonics;
        if (ownerWindow_) ownerWindow_->Refresh();
    }
    switch (decision.action) {
        case ControlKeyAction::NavigateBackward:
            if (GetParent()) GetParent()->NavigateIn(wxNavigationKeyEvent::IsBackward);
            break;
        case ControlKeyAction::NavigateForward:
            if (GetParent()) GetParent()->NavigateIn(wxNavigationKeyEvent::IsForward);
            break;
        case ControlKeyAction::Click:
            SendClick(id_);
            break;
        case ControlKeyAction::PassOn:
            // Skip lets the event go on past this handler, and the raised propagation level lets
            // it climb through the parent windows.
            event.Skip();
            event.ResumePropagation(wxEVENT_PROPAGATE_MAX);
            break;
    }
}

void wxCustomControl::SetLabel(const wxString& text) {
    SplitMnemonicLabel(text);
    RepaintNow();
}

bool wxCustomControl::Enable(bool enable) {
    // Stored before the base call and the repaint, since Draw and AcceptsFocus read enabled_. The
    // return value is the new state, whereas wxWindow::Enable tells whether the state changed.
    enabled_ = enable;
    wxPanel::Enable(enable);
    RepaintNow();
    return enabled_;
}

void wxCustomControl::SetInteractionState(bool focused, bool hovered, bool pressed) {
    focused_ = focused;
    hovered_ = hovered;
    pressed_ = pressed;
}

void wxCustomControl::OnPaint(wxPaintEvent&) {
    wxPaintDC dc(this);
    Draw(dc);
}

void wxCustomControl::OnSetFocus(wxFocusEvent&) {
    focused_ = true;
    RepaintNow();
}

void wxCustomControl::OnKillFocus(wxFocusEvent&) {
    focused_ = false;
    RepaintNow();
}

void wxCustomControl::OnEnter(wxMouseEvent& event) {
    hovered_ = true;
    // Coming back with the button still held shows the control pressed again after OnLeave cleared
    // the flag. Only the button is tested, so a press begun on another control counts as well.
    pressed_ = event.LeftIsDown();
    RepaintNow();
}

void wxCustomControl::OnLeave(wxMouseEvent&) {
    hovered_ = false;
    pressed_ = false;
    RepaintNow();
}

void wxCustomControl::OnKeyDown(wxKeyEvent& event) { HandleKey(event); }

// The event is not skipped, so a key release ends here. Letting go of Alt leaves MnemonicsShown as
// it is until the next key down.
void wxCustomControl::OnKeyUp(wxKeyEvent&) {}

void wxCustomControl::OnLeftDown(wxMouseEvent&) {
    // OnEnter may already have set the flag; the test saves a needless repaint.
    if (!pressed_) {
        pressed_ = true;
        RepaintNow();
    }
}

void wxCustomControl::OnLeftUp(wxMouseEvent& event) {
    pressed_ = false;
    // GTK grabs the pointer for the window the press began in, so the release
    // arrives here even when the pointer is now over another control: the
    // control under the pointer is the one that is clicked.
    const wxPoint screen = ClientToScreen(event.GetPosition());
    wxWindow* under = wxFindWindowAtPoint(screen);
    auto* target = dynamic_cast<wxCustomControl*>(under);
    // Also null when no window lies under the pointer, so dragging off the controls before letting
    // go cancels the click.
    if (!target) return;
    if (target != this) {
        if (!target->IsEnabled()) return;
        // OnEnter may have marked the target as pressed while the pointer was dragged onto it with
        // the button down.
        target->pressed_ = false;
    }
    // Called on the target, so its own override, id and owner apply rather than those of the
    // control where the press began.
    target->SendClick(target->id_);
}

// Draw and the focus ring measure by size_, which until now held the size requested at
// construction.
void wxCustomControl::OnSize(wxSizeEvent& event) { size_ = event.GetSize(); }

// ---- wxCustomStaticText ------------------------------------------------------------

wxCustomStaticText::wxCustomStaticText(wxWindow* parent, wxWindowID id, const wxString& label, const wxPoint& position,
                                       const wxSize& size, long style, uint32_t disabledColourValue)
    : disabledColour_(static_cast<unsigned char>(disabledColourValue & 0xFF),
                      static_cast<unsigned char>((disabledColourValue >> 8) & 0xFF),
                      static_cast<unsigned char>((disabledColourValue >> 16) & 0xFF)) {
    wxStaticText::Create(parent, id, label, position, size, style, "staticText");
}

void wxCustomStaticText::DoEnable(bool enable) {
    wxStaticText::DoEnable(enable);
    // A second disable in a row must stop here: it would save the disabled colour as the label's
    // own, and enabling could no longer restore it. An enable with no disable before it would
    // likewise set a colour never saved.
    if (enable == lastEnabled_) return;
    lastEnabled_ = enable;
    if (enable) {
        SetForegroundColour(savedColour_);
    } else {
        savedColour_ = GetForegroundColour();
        SetForegroundColour(disabledColour_);
    }
}

void RetireWindow(wxWindow* window) {
    if (!window) return;
    window->Hide();
    // Without an application object no idle processing comes to empty the destruction queue, so
    // the window is destroyed directly.
    if (wxTheApp) {
        wxTheApp->ScheduleForDestruction(window);
    } else {
        window->Destroy();
    }
}

wxStaticText* CreateStaticText(bool custom, wxWindow* parent, wxWindowID id, const wxString& label,
                               const wxPoint& position, const wxSize& size, long style, uint32_t colourValue) {
    wxSize actual = size;
    // Only the width decides, but the height is then replaced too. A text extent of 100 x 17 at
    // scale 1.5 adds 9 pixels and gives 109 x 17. The measure uses the parent's font; without a
    // parent the requested size stands.
    if (actual.x < 1 && parent) {
        wxCoord w = 0, h = 0;
        parent->GetTextExtent(label, &w, &h);
        actual = wxSize(w + static_cast<int>(std::floor(6 * DisplayScale + 0.5)), h);
    }
    if (custom) return new wxCustomStaticText(parent, id, label, position, actual, style, colourValue);
    return new wxStaticText(parent, id, label, position, actual, style, "staticText");
}

// ---- wxCustomRect ---------------------------------------------------------------------

wxCustomRect::wxCustomRect(wxWindow* parent, wxWindowID id, const wxPoint& position, const wxSize& size,
                           const uint32_t* colours)
    : size_(size) {
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    wxPanel::Create(parent, id, position, size, wxBORDER_NONE | wxTAB_TRAVERSAL, "panel");
    if (colours) colour_ = ColourFromARGB(colours[1], parent ? parent->GetBackgroundColour() : *wxWHITE);
    Bind(wxEVT_PAINT, &wxCustomRect::OnPaint, this);
    Bind(wxEVT_SIZE, &wxCustomRect::OnSize, this);
}

void wxCustomRect::Draw(wxDC& dc) {
    dc.SetPen(*wxTRANSPARENT_PEN);
    // Null `colours` at construction leave colour_ invalid, and the panel's own background colour
    // is used instead.
    dc.SetBrush(wxBrush(colour_.IsOk() ? colour_ : GetBackgroundColour(), wxBRUSHSTYLE_SOLID));
    dc.DrawRectangle(0, 0, size_.x, size_.y);
}

void wxCustomRect::OnPaint(wxPaintEvent&) {
    wxPaintDC dc(this);
    Draw(dc);
}

void wxCustomRect::OnSize(wxSizeEvent& event) { size_ = event.GetSize(); }
