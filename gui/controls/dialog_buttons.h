// Page buttons, link-style buttons, the "..." browse button and the language
// selector.
//
// wxDialogButton, wxLinkStyledButton, wxSpecialLinkButton and wxBrowseButton
// paint directly in Draw; wxSpecialDialogButton and its subclass
// wxLanguageButton paint from four state bitmaps that their factories render
// once, for the creation size. Every Draw takes any wxDC, so a memory DC
// shows exactly what the screen shows.
//
// GUI thread only.
#pragma once

#include <cstdint>

#include <wx/image.h>

#include "gui/controls/custom_control.h"

// Vertical position of a label whose ink, not its line box, is centred in a
// control of `height`: y comes in as (height - text height) / 2 and becomes
// lround((height + ascent - descent) / 2 - (hx - dx - lx)), with the label's
// ink ascent and descent and the line height, descent and external leading
// of "x" in `font`. An empty label or one that cannot be measured leaves y
// unchanged.
void AlignTextBaseline(wxDC& dc, const wxFont& font, int height, const wxString& label, int& y);

// Blends `image` into `state` over the top-left overlap of the two: each of
// red, green and blue (state v, image s) becomes (a x f x (s - v)) / 255 + v
// with the image's alpha a, or (s - v) x f + v without alpha; single
// precision, clamped to 0..255, truncated.
void BlendImageIntoImage(wxImage& state, const wxImage& image, float f);

// The text colour of a link painted straight on its owner's background
// `base`: `text` when it stands out from `base`, else `fill` (the link's
// unused button fill, for a themed link the theme's button colour), else the
// system's hyperlink colour, else the system's window text. A text colour
// chosen for a filled button (often white) or an unset one (which blends
// into `base`) would otherwise leave the link blank.
wxColour ReadableLinkColour(const wxColour& text, const wxColour& fill, const wxColour& base);

class wxDialogButton : public wxCustomControl {
public:
    using wxCustomControl::wxCustomControl;
    // Outline of the active background while focused (3 px) or pressed (5 px)
    // and enabled; the label centred, its mnemonic underlined while
    // MnemonicsShown.
    void Draw(wxDC& dc) override;
};

class wxLinkStyledButton : public wxCustomControl {
public:
    using wxCustomControl::wxCustomControl;
    void Draw(wxDC& dc) override;
};

class wxSpecialLinkButton : public wxCustomControl {
public:
    using wxCustomControl::wxCustomControl;
    // On the owner's background, the label in ReadableLinkColour of its
    // colours in every state, underlined while hovered.
    void Draw(wxDC& dc) override;
};

class wxBrowseButton : public wxCustomControl {
public:
    // Takes no font: it draws three dots and keeps its owner's font.
    wxBrowseButton(wxWindow* owner, wxWindowID id, const wxString& label, const wxPoint& position, const wxSize& size,
                   const uint32_t* colours, const uint32_t* activeColours, long style, int32_t styleValue,
                   const uint32_t* disabledColourValue);
    void Draw(wxDC& dc) override;
};

class wxSpecialDialogButton : public wxCustomControl, public SpecialButtonBase {
public:
    using wxCustomControl::wxCustomControl;
    ~wxSpecialDialogButton() override;

    void RenderState(int index, wxBitmap*& slot) override;
    virtual wxColour GetLabelColour(int index) const;
    // The colour under the label in state `index` (the state's fill).
    virtual wxColour GetStateFill(int index) const;
    // GetLabelColour, or the page's text colour where that would not stand
    // out from GetStateFill (contrast below 3:1); a disabled label stays
    // faint.
    wxColour GetLegibleLabelColour(int index) const;
    virtual wxPoint GetGlyphOrigin(int textWidth, int textHeight) const;
    // The state bitmap, then the label in GetLegibleLabelColour at
    // GetGlyphOrigin, baseline-aligned; the mnemonic underlined while
    // MnemonicsShown; the focus ring.
    void Draw(wxDC& dc) override;

    void RenderAllStates() { SpecialButtonBase::RenderAllStates(stateBitmaps_); }
    // The picture of state `index` (what RenderState turns into a bitmap).
    virtual wxImage RenderStateImage(int index) const;
    // Blends `image` into the bitmap of state `index` (BlendImageIntoImage).
    void BlendImageIntoState(int index, const wxImage& image, float f);
    const wxBitmap* GetStateBitmap(int index) const { return index >= 0 && index < 4 ? stateBitmaps_[index] : nullptr; }

protected:
    wxBitmap* stateBitmaps_[4] = {nullptr, nullptr, nullptr, nullptr};
};

class wxLanguageButton : public wxSpecialDialogButton {
public:
    using wxSpecialDialogButton::wxSpecialDialogButton;

    wxColour GetLabelColour(int index) const override;
    wxColour GetStateFill(int index) const override;
    // Centred as if the button were half as wide again: right of the flag.
    wxPoint GetGlyphOrigin(int textWidth, int textHeight) const override;
    wxImage RenderStateImage(int index) const override;
    // Blends the flag into the states: normal 0.5, pressed 1.0, hovered 1.0,
    // disabled 0.2.
    void RenderFlagStates(const wxImage& flag);
};

wxSpecialDialogButton* CreateSpecialDialogButton(wxWindow* owner, wxWindowID id, const wxString& label,
                                                 const wxPoint& position, const wxSize& size, const uint32_t* colours,
                                                 const uint32_t* activeColours, long style, int32_t styleValue,
                                                 const wxFont* font, const uint32_t* disabledColourValue);
wxLanguageButton* CreateLanguageButton(wxWindow* owner, wxWindowID id, const wxString& label,
                                       const wxPoint& position, const wxSize& size, const uint32_t* colours,
                                       const uint32_t* activeColours, long style, int32_t styleValue,
                                       const wxFont* font, const uint32_t* disabledColourValue);
