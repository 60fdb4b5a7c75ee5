// Progress bars of the installing page.
//
// The graphical UI drives a bar only through ProgressBarInterface, so it
// does not care which of the three looks the page builder chose:
//  - NativeWxProgressBar: the toolkit's gauge;
//  - wxCustomProgressBar: a sunken, rounded track with a shaded, rounded
//    fill, rendered once into a cached bitmap of W x 2H (track on top, a
//    full fill below) and shown as six bitmap copies per update;
//  - wxSpecialProgressBar: a flat two-colour bar.
//
// The arithmetic (fill width, copy table, the rendered image) is plain
// functions below, so it can be checked without a display.
//
// GUI thread only; progress from workers arrives through GUI-thread events.
#pragma once

#include <cstdint>

#include <wx/bitmap.h>
#include <wx/gauge.h>
#include <wx/image.h>
#include <wx/panel.h>

class wxDC;

class ProgressBarInterface {
public:
    virtual ~ProgressBarInterface() = default;
    virtual int GetRange() const = 0;
    // n below 1 means 100.
    virtual void SetRange(int n) = 0;
    virtual int GetValue() const = 0;
    virtual void SetValue(int v) = 0;
};

// ---- Display-free rules -------------------------------------------------------------

// The range a bar keeps for a requested one: below 1 is 100 (0 by
// convention; a negative range would invert or divide by zero).
int NormalisedProgressRange(int range);

// value x span / range in 64-bit arithmetic (range at least 1).
int ProgressFillWidth(int value, int span, int range);

// Whether a W x H bar with corner radius r is large enough for the rounded
// track and fill (H >= 2r + 2, W >= 4r - 2, r >= 1); a smaller bar is drawn
// flat, as wxSpecialProgressBar draws.
bool ProgressBarHasRoundedLook(int width, int height, int radius);

// One copy from the cached bitmap to the bar.
struct ProgressBlit {
    wxPoint destination;
    wxSize size;
    wxPoint source;
};

// The six copies for a fill of `fill` pixels (fill >= 2, at most W - 4r + 2):
// track left cap, track rest, track right cap, fill left cap, fill body,
// fill right cap.
void ComputeProgressBlits(int width, int height, int radius, int fill, ProgressBlit (&blits)[6]);

// The W x 2H image of the rounded look: the empty track on top, the full
// fill in the bottom half. track, fill: the bar's colours; parent: the
// parent window's background. Only for sizes ProgressBarHasRoundedLook
// accepts.
wxImage RenderProgressBarImage(int width, int height, int radius, const wxColour& track, const wxColour& fill,
                               const wxColour& parent);

// ---- Bars ------------------------------------------------------------------------------

class NativeWxProgressBar : public wxGauge, public ProgressBarInterface {
public:
    NativeWxProgressBar(wxWindow* parent, wxWindowID id, int range, const wxPoint& position, const wxSize& size,
                        long style);
    int GetRange() const override { return wxGauge::GetRange(); }
    void SetRange(int n) override { wxGauge::SetRange(NormalisedProgressRange(n)); }
    int GetValue() const override { return wxGauge::GetValue(); }
    void SetValue(int v) override;
};

class wxCustomProgressBar : public wxPanel, public ProgressBarInterface {
public:
    // range below 1 is 100; radius: the corner radius in pixels.
    wxCustomProgressBar(wxWindow* parent, wxWindowID id, int range, const wxPoint& position, const wxSize& size,
                        long style, int radius);
    ~wxCustomProgressBar() override;
    // A bar is no stop of the Tab key.
    bool AcceptsFocus() const override { return false; }

    int GetRange() const override { return range_; }
    // Stores the range and repaints at once.
    void SetRange(int n) override;
    int GetValue() const override { return value_; }
    // Nothing when v is the value; else min(v, range) (no lower bound: a
    // negative value shows the empty track) and an immediate repaint.
    void SetValue(int v) override;
    // Paints the bar (0, 0, W, H) into any DC, rebuilding the cached bitmap
    // first when the size or the bar's colours changed.
    virtual void DrawBar(wxDC& dc);

    // How often the cached bitmap was built (for tests and the gallery).
    int GetRebuildCount() const { return rebuildCount_; }
    const wxColour& GetTrackColour() const { return trackColour_; }
    const wxColour& GetFillColour() const { return fillColour_; }

protected:
    // The flat look: fill = value x W / range in fillColour, then the rest in
    // trackColour.
    void DrawFlat(wxDC& dc);

    ProgressBlit blits_[6] = {};
    wxBitmap* cachedBitmap_ = nullptr;
    wxSize cachedSize_;
    wxColour parentColour_;
    wxColour trackColour_;
    wxColour fillColour_;
    int radius_ = 0;
    int range_ = 100;
    int value_ = 0;
    int rebuildCount_ = 0;

private:
    void OnPaint(wxPaintEvent& event);
    void RepaintNow();
};

class wxSpecialProgressBar : public wxCustomProgressBar {
public:
    // trackValue, fillValue: theme colour values over the parent's background.
    // A fill colour with a contrast below 3:1 against the track or the
    // parent's background becomes the parent's text colour.
    wxSpecialProgressBar(wxWindow* parent, wxWindowID id, int range, const wxPoint& position, const wxSize& size,
                         long style, int radius, uint32_t trackValue, uint32_t fillValue);
    // The flat look; a track that does not stand out from the parent's
    // background (below 3:1) is outlined in the fill colour.
    void DrawBar(wxDC& dc) override;
    bool IsOutlined() const { return outlined_; }

private:
    bool outlined_ = false;
};
