// The skinned control base and the simple skinned windows.
//
// wxCustomControl is a panel that keeps its own interaction state (focused,
// hovered, pressed, enabled), five colours derived from theme colour values
// over its owner window's background, its own font and a label that may carry
// a mnemonic, and paints itself completely in Draw. It reports a user action
// only by posting a wxEVT_BUTTON command event with its id to the owner
// window; it never calls the installer.
//
// The rules that need no display (which state bitmap shows, what a key does,
// how a label splits at its mnemonic) are plain functions below, so that they
// can be checked without a window.
//
// GUI thread only.
#pragma once

#include <cstdint>

#include <wx/bitmap.h>
#include <wx/colour.h>
#include <wx/font.h>
#include <wx/panel.h>
#include <wx/stattext.h>
#include <wx/string.h>

class wxDC;
class wxKeyEvent;
class wxMouseEvent;

// Process-wide: when true, controls that support it underline their mnemonic.
// Every control creation clears it; Alt in a key event sets it (HandleKey).
extern bool MnemonicsShown;

// ---- Display-free rules -------------------------------------------------------

// The state bitmap a control shows: 0 disabled, else 3 pressed, else 2
// hovered, else 1. Focus plays no part.
int StateBitmapIndex(bool enabled, bool pressed, bool hovered);

// A label split at its first '&': the character after it is the mnemonic and
// the '&' is dropped. "&&" is no escape: the second '&' is the mnemonic. A '&'
// at the very end has no character to mark: it is dropped and the label has
// no mnemonic.
struct MnemonicLabel {
    bool hasMnemonic = false;
    wxString label;  // the text without the '&'
    wxString labelPrefix;
    wxString mnemonicChar;  // one character (code point), or empty
    wxString labelSuffix;
};
MnemonicLabel SplitMnemonic(const wxString& text);

// What a key press on a skinned control does.
enum class ControlKeyAction {
    NavigateBackward,  // Left or Up arrow
    NavigateForward,   // Right or Down arrow
    Click,             // Space, whatever the modifiers; Enter on a button
    PassOn,            // anything else: the parents see the key
};
struct ControlKeyDecision {
    bool updateMnemonics;  // the Alt state differs from MnemonicsShown
    bool showMnemonics;    // the new MnemonicsShown when updateMnemonics
    ControlKeyAction action;
};
// clicksOnEnter: Enter (Return or the keypad's) clicks the control, as it
// does a focused button; a check box or radio button passes it on to the
// page (the default button).
ControlKeyDecision DecideControlKey(int keyCode, bool altDown, bool mnemonicsShown, bool clicksOnEnter = false);

// The focus mark of a skinned control: a ring `thickness` pixels wide, `inset`
// pixels inside the rectangle (0, 0, size), painted in `colour` (the colour
// the control draws its label or glyph with, so the mark belongs to its
// look). Nothing for a size too small to hold it.
void DrawFocusRing(wxDC& dc, const wxSize& size, const wxColour& colour, int inset, int thickness);

// ---- The control base -----------------------------------------------------------

// Interface of the controls that paint from four pre-rendered state bitmaps
// (0 disabled, 1 normal, 2 hovered, 3 pressed). Implementers own the four
// bitmaps and delete them, the last first, when destroyed. Not deleted
// through this interface.
class SpecialButtonBase {
public:
    // Renders state `index` into `slot`, deleting the bitmap that was there.
    virtual void RenderState(int index, wxBitmap*& slot) = 0;

protected:
    ~SpecialButtonBase() = default;
    // RenderState for 0, 1, 2, 3 into the four slots, in that order.
    void RenderAllStates(wxBitmap* (&slots)[4]);
};

class wxCustomControl : public wxPanel {
public:
    // owner: the page the control sits on; clicks are posted to it and its
    // background is the base of every blend. colours: {background, text} theme
    // values or null; activeColours: {active background, active text} or
    // null; font: null takes the owner's font; disabledColourValue: null or
    // 0xFFFFFF leaves the disabled colour white. The pointed-to values are
    // read during construction only.
    wxCustomControl(wxWindow* owner, wxWindowID id, const wxString& label, const wxPoint& position,
                    const wxSize& size, const uint32_t* colours, const uint32_t* activeColours, long style,
                    int32_t styleValue, const wxFont* font, const uint32_t* disabledColourValue);
    ~wxCustomControl() override;

    // Posts a wxEVT_BUTTON command event with `id` (propagating to the top) to
    // the owner window's event handler.
    virtual void SendClick(int id);
    // Key-down handling: Alt shows or hides mnemonics on the owner, arrows
    // move the focus among the parent's children, Space (and Enter where
    // ClicksOnEnter) clicks, anything else goes on to the parents.
    virtual void HandleKey(wxKeyEvent& event);
    // True when Enter on the focused control clicks it (buttons); false
    // where Enter belongs to the page's default button (check boxes, radio
    // buttons).
    virtual bool ClicksOnEnter() const { return true; }
    // Paints the whole control (the area 0, 0, size) into any DC.
    virtual void Draw(wxDC& dc) = 0;

    // Splits the label at its mnemonic and repaints at once.
    void SetLabel(const wxString& text) override;
    // Stores the state, enables the window and repaints at once.
    bool Enable(bool enable = true) override;
    bool AcceptsFocus() const override { return enabled_ && IsShown(); }
    bool AcceptsFocusFromKeyboard() const override { return enabled_ && IsShown(); }

    void SplitMnemonicLabel(const wxString& text);

    // Interaction state. The setters only store; tools and tests use them to
    // paint a state without a pointer.
    bool IsFocused() const { return focused_; }
    bool IsHovered() const { return hovered_; }
    bool IsPressed() const { return pressed_; }
    bool IsControlEnabled() const { return enabled_; }
    void SetInteractionState(bool focused, bool hovered, bool pressed);
    int GetStateIndex() const { return StateBitmapIndex(enabled_, pressed_, hovered_); }

    const wxString& GetPlainLabel() const { return mnemonic_.label; }
    const MnemonicLabel& GetMnemonicLabel() const { return mnemonic_; }
    bool HasMnemonic() const { return mnemonic_.hasMnemonic; }
    const wxFont& GetControlFont() const { return font_; }
    int32_t GetStyleValue() const { return styleValue_; }
    wxWindow* GetOwnerWindow() const { return ownerWindow_; }
    const wxSize& GetControlSize() const { return size_; }

    const wxColour& GetThemeBackground() const { return backgroundColour_; }
    const wxColour& GetThemeText() const { return textColour_; }
    const wxColour& GetActiveBackground() const { return activeBackgroundColour_; }
    const wxColour& GetActiveText() const { return activeTextColour_; }
    const wxColour& GetDisabledColour() const { return disabledColour_; }

protected:
    // The creation step that derives the colours over the owner's background,
    // binds the events, splits the label and sets the font.
    void SetThemeColours(const uint32_t* colours, const uint32_t* activeColours, const uint32_t* disabledColourValue,
                         const wxFont* font, const wxString& text);
    // The owner window's background colour (white without an owner).
    wxColour OwnerBackground() const;
    // The page's text colour: the owner window's foreground (black without an
    // owner); what a label falls back to where its own colour would not
    // stand out (LegibleColour).
    wxColour OwnerText() const;
    void RepaintNow();
    // The focus ring while the control has the focus and is enabled: 2
    // display pixels wide (scaled), `inset` pixels inside the control.
    void DrawFocusMark(wxDC& dc, const wxColour& colour, int inset) const;

    bool focused_ = false;
    bool hovered_ = false;
    bool pressed_ = false;
    wxPoint position_;
    wxSize size_;
    MnemonicLabel mnemonic_;
    wxFont font_;
    int32_t styleValue_ = 0;
    bool enabled_ = true;
    wxColour disabledColour_{255, 255, 255};
    wxColour backgroundColour_;
    wxColour textColour_;
    wxColour activeBackgroundColour_;
    wxColour activeTextColour_;
    wxWindow* ownerWindow_ = nullptr;
    wxWindowID id_ = wxID_ANY;

private:
    void OnPaint(wxPaintEvent& event);
    void OnSetFocus(wxFocusEvent& event);
    void OnKillFocus(wxFocusEvent& event);
    void OnEnter(wxMouseEvent& event);
    void OnLeave(wxMouseEvent& event);
    void OnKeyDown(wxKeyEvent& event);
    void OnKeyUp(wxKeyEvent& event);
    void OnLeftDown(wxMouseEvent& event);
    void OnLeftUp(wxMouseEvent& event);
    void OnSize(wxSizeEvent& event);
};

// ---- Static text and rectangle ---------------------------------------------------

// A static text that shows `disabledColour` while disabled and gets its own
// colour back when enabled again, however often it was disabled.
class wxCustomStaticText : public wxStaticText {
public:
    // disabledColourValue: red in bits 0-7, green 8-15, blue 16-23; the
    // opacity byte is ignored.
    wxCustomStaticText(wxWindow* parent, wxWindowID id, const wxString& label, const wxPoint& position,
                       const wxSize& size, long style, uint32_t disabledColourValue);

    const wxColour& GetDisabledColour() const { return disabledColour_; }

protected:
    void DoEnable(bool enable) override;

private:
    bool lastEnabled_ = true;
    wxColour disabledColour_;
    wxColour savedColour_;
};

// A wxCustomStaticText (custom) or a plain wxStaticText named "staticText".
// A requested width below 1 takes the label's extent in `parent`, 6 display
// pixels wider.
wxStaticText* CreateStaticText(bool custom, wxWindow* parent, wxWindowID id, const wxString& label,
                               const wxPoint& position, const wxSize& size, long style, uint32_t colourValue);

// A page window goes: hidden at once, destroyed when the toolkit is idle
// (it may be the window whose event is being handled). Null is ignored.
void RetireWindow(wxWindow* window);

// A plain rectangle painted in the second colour of `colours` (the element's
// foreground) over the parent's background.
class wxCustomRect : public wxPanel {
public:
    wxCustomRect(wxWindow* parent, wxWindowID id, const wxPoint& position, const wxSize& size,
                 const uint32_t* colours);

    const wxColour& GetColour() const { return colour_; }
    // Paints into any DC.
    void Draw(wxDC& dc);
    // A rectangle is no stop of the Tab key.
    bool AcceptsFocus() const override { return false; }

private:
    void OnPaint(wxPaintEvent& event);
    void OnSize(wxSizeEvent& event);

    wxColour colour_;
    wxSize size_;
};
