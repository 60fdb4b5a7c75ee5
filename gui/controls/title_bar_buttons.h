// Title-bar buttons of a frameless installer window: back, forward, close and
// minimise. Each renders its four state bitmaps once, right after
// construction (the factories do it), from a pixel-exact glyph drawn into a
// wxImage, and paints by copying the bitmap of its current state. They are
// not meant to be resized after creation.
#pragma once

#include <cstdint>

#include <wx/image.h>

#include "gui/controls/custom_control.h"

// Glyphs, drawn with DrawPixelRun into an image of the control's size at the
// display scale `g`. Exposed for the tools and tests.
void DrawArrowGlyph(wxImage& image, const wxColour& colour, double g, bool pointsLeft);
void DrawCrossGlyph(wxImage& image, const wxColour& colour, double g);
void DrawBarGlyph(wxImage& image, const wxColour& colour, double g);

class TitleBarButtonBase : public wxCustomControl, public SpecialButtonBase {
public:
    using wxCustomControl::wxCustomControl;
    ~TitleBarButtonBase() override;

    // Draws the bitmap of the state index at (0, 0).
    void Draw(wxDC& dc) override;
    void RenderState(int index, wxBitmap*& slot) override;
    void RenderAllStates() { SpecialButtonBase::RenderAllStates(stateBitmaps_); }

    // The picture of state `index`: the state background with the glyph.
    wxImage RenderStateImage(int index) const;
    const wxBitmap* GetStateBitmap(int index) const { return index >= 0 && index < 4 ? stateBitmaps_[index] : nullptr; }

protected:
    virtual void DrawGlyph(wxImage& image, const wxColour& colour) const = 0;

    wxBitmap* stateBitmaps_[4] = {nullptr, nullptr, nullptr, nullptr};
};

class wxBackButton : public TitleBarButtonBase {
public:
    using TitleBarButtonBase::TitleBarButtonBase;

protected:
    void DrawGlyph(wxImage& image, const wxColour& colour) const override;
};

class wxForwardButton : public TitleBarButtonBase {
public:
    using TitleBarButtonBase::TitleBarButtonBase;

protected:
    void DrawGlyph(wxImage& image, const wxColour& colour) const override;
};

class wxExitButton : public TitleBarButtonBase {
public:
    using TitleBarButtonBase::TitleBarButtonBase;

protected:
    void DrawGlyph(wxImage& image, const wxColour& colour) const override;
};

class wxIconizeButton : public TitleBarButtonBase {
public:
    using TitleBarButtonBase::TitleBarButtonBase;

protected:
    void DrawGlyph(wxImage& image, const wxColour& colour) const override;
};

// Each creates the button with the creation arguments of wxCustomControl,
// renders its state bitmaps and returns it, owned by the owner window.
wxBackButton* CreateBackButton(wxWindow* owner, wxWindowID id, const wxString& label, const wxPoint& position,
                               const wxSize& size, const uint32_t* colours, const uint32_t* activeColours, long style,
                               int32_t styleValue, const wxFont* font, const uint32_t* disabledColourValue);
wxForwardButton* CreateForwardButton(wxWindow* owner, wxWindowID id, const wxString& label, const wxPoint& position,
                                     const wxSize& size, const uint32_t* colours, const uint32_t* activeColours,
                                     long style, int32_t styleValue, const wxFont* font,
                                     const uint32_t* disabledColourValue);
wxExitButton* CreateExitButton(wxWindow* owner, wxWindowID id, const wxString& label, const wxPoint& position,
                               const wxSize& size, const uint32_t* colours, const uint32_t* activeColours, long style,
                               int32_t styleValue, const wxFont* font, const uint32_t* disabledColourValue);
wxIconizeButton* CreateIconizeButton(wxWindow* owner, wxWindowID id, const wxString& label, const wxPoint& position,
                                     const wxSize& size, const uint32_t* colours, const uint32_t* activeColours,
                                     long style, int32_t styleValue, const wxFont* font,
                                     const uint32_t* disabledColourValue);
