/*
 * Draws the back, forward, exit and iconize buttons from pixel runs, so no picture files are
 * needed. A Create function builds the button and has its states rendered; RenderStateImage fills
 * the background and calls the virtual DrawGlyph, which passes DisplayScale to one of the glyph
 * functions. The results are kept as one bitmap per state, and Draw only copies the current one. A
 * change of colour, size or scale therefore shows only after the states are rendered again.
 */
#include "gui/controls/title_bar_buttons.h"

#include <cmath>

#include <wx/dc.h>

#include "gui/controls/colours.h"
#include "gui/controls/fonts.h"
#include "gui/controls/image_ops.h"

namespace {

// Rounds halves upward, also below zero: 2.5 gives 3 and -2.5 gives -2.
int near(double v) { return static_cast<int>(std::floor(v + 0.5)); }

template <typename Button>
Button* createTitleBarButton(wxWindow* owner, wxWindowID id, const wxString& label, const wxPoint& position,
                             const wxSize& size, const uint32_t* colours, const uint32_t* activeColours, long style,
                             int32_t styleValue, const wxFont* font, const uint32_t* disabledColourValue) {
    auto* button = new Button(owner, id, label, position, size, colours, activeColours, style, styleValue, font,
                              disabledColourValue);
    // Has to wait until the constructor is done: rendering relies on the derived class's
    // DrawGlyph, and a virtual call made inside a base constructor would not reach it.
    button->RenderAllStates();
    return button;
}

}  // namespace

void DrawArrowGlyph(wxImage& image, const wxColour& colour, double g, bool pointsLeft) {
    const int w = image.GetWidth(), h = image.GetHeight();
    // The arrow is laid out on a square of 32 units; rx and ry are the image's size relative to
    // that square at scale g. A scale that rounds s to 0 or less leaves before the divisions.
    const int s = near(32 * g);
    if (s <= 0) return;
    const float rx = static_cast<float>(w) / static_cast<float>(s);
    const float ry = static_cast<float>(h) / static_cast<float>(s);
    // An odd head thickness centres on the shaft's end column, an even shaft thickness on the two
    // middle rows. A 32 x 32 image with g = 1 gives head 3, shaft 2, shaft length 22 and head
    // length 10.
    int headThickness = near(near(1.5f * (rx + ry)) * g);
    if (headThickness % 2 == 0) ++headThickness;
    int shaftThickness = near(near(rx + ry) * g);
    if (shaftThickness % 2 != 0) ++shaftThickness;
    const int shaftLength = near(near(22 * ry) * g);
    const int halfShaft = shaftLength / 2;
    const int headLength = near(near(10 * rx) * g);

    if (shaftThickness > 0) {
        for (int row = 0; row < shaftThickness; ++row) {
            const int y = h / 2 - shaftThickness / 2 + row;
            if (pointsLeft)
                DrawPixelRun(w / 2 - halfShaft, y, kRunRight, shaftLength, colour, image);
            else
                DrawPixelRun(w / 2 + halfShaft, y, kRunLeft, shaftLength, colour, image);
        }
    }
    if (headThickness > 0) {
        for (int i = 0; i < headThickness; ++i) {
            if (pointsLeft) {
                // In that example the shaft starts at x = 5 and the head's runs at 4, 5 and 6.
                // Each pair leaves from the two middle rows, 15 and 16, one going up and one down,
                // which keeps the head symmetrical.
                const int x = w / 2 - halfShaft - headThickness / 2 + i;
                DrawPixelRun(x, h / 2 - 1, kRunRight | kRunUp, headLength, colour, image);
                DrawPixelRun(x, h / 2, kRunRight | kRunDown, headLength, colour, image);
            } else {
                const int x = w / 2 + halfShaft + headThickness / 2 - i;
                DrawPixelRun(x, h / 2 - 1, kRunLeft | kRunUp, headLength, colour, image);
                DrawPixelRun(x, h / 2, kRunLeft | kRunDown, headLength, colour, image);
            }
        }
    }
}

void DrawCrossGlyph(wxImage& image, const wxColour& colour, double g) {
    const int w = image.GetWidth(), h = image.GetHeight();
    int length = near(18 * g);
    if (length % 2 != 0) ++length;
    const int half = length / 2;
    int thickness = near(3 * g);
    if (thickness % 2 == 0) ++thickness;
    // The even length centres the square on the image: 32 x 32 with g = 1 gives length 18, left
    // and top 7, and right 24.
    const int left = w / 2 - half, top = h / 2 - half, right = w / 2 + half - 1;
    DrawPixelRun(left, top, kRunRight | kRunDown, length, colour, image);
    DrawPixelRun(right, top, kRunLeft | kRunDown, length, colour, image);
    if (thickness >= 3) {
        for (int k = 0; k < thickness / 2; ++k) {
            // Companion runs thicken each diagonal on both sides. Each starts 1 + k pixels further
            // along an edge and is shorter by as much, so it ends on the square's border: the one
            // from (8, 7) has 17 pixels and ends at (24, 23).
            const int run = length - 1 - k;
            DrawPixelRun(left + 1 + k, top, kRunRight | kRunDown, run, colour, image);
            DrawPixelRun(left, top + 1 + k, kRunRight | kRunDown, run, colour, image);
            DrawPixelRun(right - 1 - k, top, kRunLeft | kRunDown, run, colour, image);
            DrawPixelRun(right, top + 1 + k, kRunLeft | kRunDown, run, colour, image);
        }
    }
}

void DrawBarGlyph(wxImage& image, const wxColour& colour, double g) {
    const int w = image.GetWidth(), h = image.GetHeight();
    const int width = near(22 * g);
    int thickness = near(2 * g);
    // An even thickness splits equally about the middle: g = 1.5 gives 3, raised to 4, so a
    // 32-pixel image uses rows 14 to 17.
    if (thickness % 2 != 0) ++thickness;
    for (int row = 0; row < thickness; ++row)
        DrawPixelRun(w / 2 - width / 2, h / 2 - thickness / 2 + row, kRunRight, width, colour, image);
}

TitleBarButtonBase::~TitleBarButtonBase() {
    for (int index = 3; index >= 0; --index) {
        delete stateBitmaps_[index];
        stateBitmaps_[index] = nullptr;
    }
}

wxImage TitleBarButtonBase::RenderStateImage(int index) const {
    const int w = size_.x, h = size_.y;
    if (w <= 0 || h <= 0) return wxImage();
    const wxColour owner = OwnerBackground();
    // States 0 and 1 take the owner's colour, so the button blends into its surroundings; 2 and 3
    // have fills of their own. State 0 also mixes the glyph colour with the owner's background.
    const wxColour& fill = index == 2 ? backgroundColour_ : index == 3 ? activeBackgroundColour_ : owner;
    wxImage image(w, h, false);
    image.SetRGB(wxRect(0, 0, w, h), fill.Red(), fill.Green(), fill.Blue());
    const wxColour glyph = index == 0 ? BlendColours(textColour_, owner, 0.2f) : textColour_;
    DrawGlyph(image, glyph);
    return image;
}

// The slot owns its bitmap, so the old one is freed before being replaced. An empty size leaves
// the slot null, and Draw then paints nothing.
void TitleBarButtonBase::RenderState(int index, wxBitmap*& slot) {
    wxImage image = RenderStateImage(index);
    delete slot;
    slot = image.IsOk() ? new wxBitmap(image) : nullptr;
}

void TitleBarButtonBase::Draw(wxDC& dc) {
    const wxBitmap* bitmap = stateBitmaps_[GetStateIndex()];
    // The bitmap already contains the background, so it is drawn without a mask.
    if (bitmap && bitmap->IsOk()) dc.DrawBitmap(*bitmap, 0, 0, false);
}

void wxBackButton::DrawGlyph(wxImage& image, const wxColour& colour) const {
    DrawArrowGlyph(image, colour, DisplayScale, true);
}

void wxForwardButton::DrawGlyph(wxImage& image, const wxColour& colour) const {
    DrawArrowGlyph(image, colour, DisplayScale, false);
}

void wxExitButton::DrawGlyph(wxImage& image, const wxColour& colour) const {
    DrawCrossGlyph(image, colour, DisplayScale);
}

void wxIconizeButton::DrawGlyph(wxImage& image, const wxColour& colour) const {
    DrawBarGlyph(image, colour, DisplayScale);
}

// This and the three functions below go through the shared template, so that no kind of button
// misses the rendering step after construction.
wxBackButton* CreateBackButton(wxWindow* owner, wxWindowID id, const wxString& label, const wxPoint& position,
                               const wxSize& size, const uint32_t* colours, const uint32_t* activeColours, long style,
                               int32_t styleValue, const wxFont* font, const uint32_t* disabledColourValue) {
    return createTitleBarButton<wxBackButton>(owner, id, label, position, size, colours, activeColours, style,
                                              styleValue, font, disabledColourValue);
}

wxForwardButton* CreateForwardButton(wxWindow* owner, wxWindowID id, const wxString& label, const wxPoint& position,
                                     const wxSize& size, const uint32_t* colours, const uint32_t* activeColours,
                                     long style, int32_t styleValue, const wxFont* font,
                                     const uint32_t* disabledColourValue) {
    return createTitleBarButton<wxForwardButton>(owner, id, label, position, size, colours, activeColours, style,
                                                 styleValue, font, disabledColourValue);
}

wxExitButton* CreateExitButton(wxWindow* owner, wxWindowID id, const wxString& label, const wxPoint& position,
                               const wxSize& size, const uint32_t* colours, const uint32_t* activeColours, long style,
                               int32_t styleValue, const wxFont* font, const uint32_t* disabledColourValue) {
    return createTitleBarButton<wxExitButton>(owner, id, label, position, size, colours, activeColours, style,
                                              styleValue, font, disabledColourValue);
}

wxIconizeButton* CreateIconizeButton(wxWindow* owner, wxWindowID id, const wxString& label, const wxPoint& position,
                                     const wxSize& size, const uint32_t* colours, const uint32_t* activeColours,
                                     long style, int32_t styleValue, const wxFont* font,
                                     const uint32_t* disabledColourValue) {
    return createTitleBarButton<wxIconizeButton>(owner, id, label, position, size, colours, activeColours, style,
                                                 styleValue, font, disabledColourValue);
}
