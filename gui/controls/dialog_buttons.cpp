/*
 * Paints the dialog's buttons in two ways. The plain, link and browse buttons work out fill,
 * outline and text from their state flags on each Draw. The special and language buttons draw a
 * prepared bitmap for the current state index (0 disabled, 1 normal, 2 hovered, 3 pressed) and put
 * the label on top. Their bitmaps come from RenderAllStates, which the Create functions call after
 * construction, and a flag can be blended in only after that. Label placement and link colours go
 * through shared helpers, so the different buttons line up and stay readable in the same way.
 */
#include "gui/controls/dialog_buttons.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include <wx/dc.h>
#include <wx/settings.h>

#include "gui/controls/colours.h"
#include "gui/controls/fonts.h"
#include "gui/controls/image_ops.h"

namespace {

// Rounds halves upward, also for negative values: 2.5 gives 3 and -2.5 gives -2.
int near(double v) { return static_cast<int>(std::floor(v + 0.5)); }

// Draws `label` centred horizontally and baseline-aligned vertically.
void drawCentredLabel(wxDC& dc, const wxFont& font, const wxSize& size, const wxString& label) {
    // The caller must already have selected `font` into the DC, because the extent and the drawing
    // use the DC's font; the parameter serves only the baseline measurement.
    wxCoord textWidth = 0, textHeight = 0;
    dc.GetTextExtent(label, &textWidth, &textHeight);
    // Centring the line box is the fallback that stays in force when AlignTextBaseline cannot
    // measure the label.
    int y = (size.y - textHeight) / 2;
    AlignTextBaseline(dc, font, size.y, label, y);
    dc.DrawText(label, (size.x - textWidth) / 2, y);
}

// Underlines the mnemonic character of `mnemonic` drawn with its top-left at
// `origin` in the DC's font and text colour, while MnemonicsShown.
void underlineMnemonic(wxDC& dc, const MnemonicLabel& mnemonic, const wxPoint& origin) {
    if (!MnemonicsShown || !mnemonic.hasMnemonic || mnemonic.mnemonicChar.empty()) return;
    wxCoord prefixWidth = 0, charWidth = 0, height = 0, descent = 0, ignored = 0;
    // The extent of the text before the mnemonic is the bar's horizontal offset; with no prefix it
    // stays 0 and the bar starts at the origin.
    if (!mnemonic.labelPrefix.empty()) dc.GetTextExtent(mnemonic.labelPrefix, &prefixWidth, &ignored);
    dc.GetTextExtent(mnemonic.mnemonicChar, &charWidth, &ignored);
    dc.GetTextExtent(mnemonic.label, &ignored, &height, &descent);
    const int thickness = std::max(1, near(DisplayScale));
    // The baseline lies at origin.y + height - descent, and the bar goes at least one pixel below
    // it. With origin.y 10, height 20 and descent 4 the baseline is 26 and the bar starts at 27.
    const int y = origin.y + height - descent + std::max(1, descent / 3);
    // Without a pen the filled rectangle is exactly `thickness` high. The DC's pen and brush are
    // not restored, so later drawing has to set its own.
    dc.SetPen(*wxTRANSPARENT_PEN);
    dc.SetBrush(wxBrush(dc.GetTextForeground(), wxBRUSHSTYLE_SOLID));
    dc.DrawRectangle(origin.x + prefixWidth, y, std::max(1, charWidth), thickness);
}

}  // namespace

void AlignTextBaseline(wxDC& dc, const wxFont& font, int height, const wxString& label, int& y) {
    if (label.empty()) return;
    double ascent = 0, descent = 0;
    const wxScopedCharBuffer utf8 = label.utf8_str();
    if (!MeasureTextBounds(font, utf8.data(), ascent, descent)) return;
    wxCoord width = 0, hx = 0, dx = 0, lx = 0;
    // "x" is measured in the font passed in, whatever font the DC holds, to find how far the
    // baseline lies below the top of a drawn line.
    dc.GetTextExtent("x", &width, &hx, &dx, &lx, &font);
    // For height 40, ink ascent 12 and descent 4 the baseline belongs at (40 + 12 - 4) / 2 = 24.
    // If "x" has height 18, descent 4 and no leading, its baseline is 14 below the top, so y is 10
    // and the ink fills 12 to 28, with 12 pixels free on both sides.
    y = static_cast<int>(std::lround((height + ascent - descent) * 0.5 - (hx - dx - lx)));
}

wxColour ReadableLinkColour(const wxColour& text, const wxColour& fill, const wxColour& base) {
    // The IsOk test comes first, so a caller with no fill to offer can pass wxNullColour and that
    // candidate is skipped.
    const auto legible = [&base](const wxColour& colour) { return colour.IsOk() && IsLegible(colour, base); };
    if (legible(text)) return text;
    if (legible(fill)) return fill;
    const wxColour link = wxSystemSettings::GetColour(wxSYS_COLOUR_HOTLIGHT);
    if (legible(link)) return link;
    const wxColour windowText = wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOWTEXT);
    if (legible(windowText)) return windowText;
    // Last resort when none of the four candidates stands out: white on a dark base, black on a
    // light one.
    return base.GetLuminance() < 0.5 ? *wxWHITE : *wxBLACK;
}

void BlendImageIntoImage(wxImage& state, const wxImage& image, float f) {
    if (!state.IsOk() || !image.IsOk()) return;
    // Nothing is scaled: pixels of either image outside the common top-left area are ignored or
    // left as they are.
    const int width = std::min(state.GetWidth(), image.GetWidth());
    const int height = std::min(state.GetHeight(), image.GetHeight());
    const unsigned char* alpha = image.HasAlpha() ? image.GetAlpha() : nullptr;
    for (int y = 0; y < height; ++y) {
        // Each row offset uses the width of its own image, since the two may differ. The cast
        // makes the whole product size_t, so large images do not overflow int.
        unsigned char* v = state.GetData() + static_cast<size_t>(y) * state.GetWidth() * 3;
        const unsigned char* s = image.GetData() + static_cast<size_t>(y) * image.GetWidth() * 3;
        const unsigned char* a = alpha ? alpha + static_cast<size_t>(y) * image.GetWidth() : nullptr;
        for (int x = 0; x < width; ++x) {
            for (int c = 0; c < 3; ++c) {
                const float sv = s[x * 3 + c], vv = v[x * 3 + c];
                // Moves the state towards the image by f, further weighted by alpha. With v = 200,
                // s = 100 and f = 0.5, alpha 255 gives 150, while alpha 0 leaves 200.
                float result = a ? (static_cast<float>(a[x]) * f * (sv - vv)) / 255.0f + vv : (sv - vv) * f + vv;
                // The clamp must precede the cast, because converting a float outside 0..255 to
                // unsigned char is undefined. An f above 1 can produce such values.
                result = std::fmin(std::fmax(result, 0.0f), 255.0f);
                v[x * 3 + c] = static_cast<unsigned char>(result);
            }
        }
    }
}

// ---- wxDialogButton -------------------------------------------------------------

void wxDialogButton::Draw(wxDC& dc) {
    dc.Clear();
    if (enabled_ && (pressed_ || focused_))
        dc.SetPen(wxPen(activeBackgroundColour_, pressed_ ? 5 : 3, wxPENSTYLE_SOLID));
    else
        dc.SetPen(*wxTRANSPARENT_PEN);
    // A pressed button drops the hover fill and returns to its normal background, so the thick
    // outline in the active colour is what shows the press.
    const bool activeFill = enabled_ && hovered_ && !pressed_;
    dc.SetBrush(wxBrush(activeFill ? activeBackgroundColour_ : GetBackgroundColour(), wxBRUSHSTYLE_SOLID));
    dc.DrawRectangle(0, 0, size_.x, size_.y);

    dc.SetFont(font_);
    dc.SetTextForeground(!enabled_ ? textColour_ : hovered_ ? activeTextColour_ : GetForegroundColour());
    // Without a visible mnemonic the label is drawn in one piece, which keeps the font's own
    // kerning.
    if (!mnemonic_.hasMnemonic || !MnemonicsShown) {
        wxCoord textWidth = 0, textHeight = 0;
        dc.GetTextExtent(mnemonic_.label, &textWidth, &textHeight);
        dc.DrawText(mnemonic_.label, (size_.x - textWidth) / 2, (size_.y - textHeight) / 2);
        return;
    }
    wxCoord wl = 0, hl = 0, wp = 0, hp = 0, wm = 0, hm = 0, ws = 0, hs = 0;
    dc.GetTextExtent(mnemonic_.label, &wl, &hl);
    dc.GetTextExtent(mnemonic_.labelPrefix, &wp, &hp);
    dc.GetTextExtent(mnemonic_.mnemonicChar, &wm, &hm);
    dc.GetTextExtent(mnemonic_.labelSuffix, &ws, &hs);
    const bool hasPrefix = !mnemonic_.labelPrefix.empty(), hasSuffix = !mnemonic_.labelSuffix.empty();
    // A missing prefix or suffix leaves a single join, which then takes the whole difference. If
    // the label is 50 wide and its parts 20 + 10 + 16 = 46, two joins get 2 pixels each; the
    // integer division drops any remainder.
    const int gaps = hasPrefix && hasSuffix ? 2 : 1;
    // The kerning lost by measuring the parts apart, spread over the joins.
    const int spacing = (wl - (wp + wm + ws)) / gaps;
    const int gapAfterPrefix = hasPrefix ? spacing : 0;
    const int gapBeforeSuffix = hasSuffix ? spacing : 0;
    // Centres the parts together with their gaps: in a button 100 wide, the 46 pixels of text plus
    // two gaps of 2 start at 25.
    const int x0 = (size_.x - (wp + wm + ws) - gapAfterPrefix - gapBeforeSuffix) / 2;
    const int y = (size_.y - std::max({hp, hm, hs})) / 2;
    dc.DrawText(mnemonic_.labelPrefix, x0, y);
    // The underline is switched on a copy, so font_ keeps its plain style for the next paint and
    // for the extents measured above.
    wxFont underlined(font_);
    underlined.SetUnderlined(true);
    dc.SetFont(underlined);
    const int xm = x0 + wp + gapAfterPrefix;
    dc.DrawText(mnemonic_.mnemonicChar, xm, y);
    // Switched back off so that the suffix is drawn plain.
    underlined.SetUnderlined(false);
    dc.SetFont(underlined);
    dc.DrawText(mnemonic_.labelSuffix, xm + wm + gapBeforeSuffix, y);
}

// ---- Link buttons -----------------------------------------------------------------

void wxLinkStyledButton::Draw(wxDC& dc) {
    dc.Clear();
    dc.SetPen(*wxTRANSPARENT_PEN);
    const wxColour fill =
        GetParent() ? GetParent()->GetBackgroundColour() : wxSystemSettings::GetColour(wxSYS_COLOUR_BTNTEXT);
    dc.SetBrush(wxBrush(fill, wxBRUSHSTYLE_SOLID));
    dc.DrawRectangle(0, 0, size_.x, size_.y);
    wxFont font(font_);
    font.SetUnderlined(true);
    dc.SetFont(font);
    // The focused colour is the theme's active text, chosen for a filled
    // button: on the page it may vanish, and then the link keeps a colour
    // that reads there. A disabled link stays faint on purpose.
    const wxColour normal = ReadableLinkColour(GetForegroundColour(), wxNullColour, fill);
    dc.SetTextForeground(!enabled_ ? textColour_ : focused_ ? LegibleColour(activeTextColour_, fill, normal) : normal);
    drawCentredLabel(dc, font, size_, mnemonic_.label);
    // The mark takes the colour just set for the label, so it follows the disabled, focused and
    // normal choices above.
    DrawFocusMark(dc, dc.GetTextForeground(), 0);
}

void wxSpecialLinkButton::Draw(wxDC& dc) {
    // Everything below paints on the owner's background, so without an owner the DC is left
    // untouched, not even cleared.
    if (!ownerWindow_) return;
    dc.Clear();
    dc.SetPen(*wxTRANSPARENT_PEN);
    dc.SetBrush(wxBrush(OwnerBackground(), wxBRUSHSTYLE_SOLID));
    dc.DrawRectangle(0, 0, size_.x, size_.y);
    wxFont font(font_);
    font.SetUnderlined(hovered_);
    dc.SetFont(font);
    dc.SetTextForeground(ReadableLinkColour(textColour_, backgroundColour_, OwnerBackground()));
    drawCentredLabel(dc, font, size_, mnemonic_.label);
    DrawFocusMark(dc, dc.GetTextForeground(), 0);
}

// ---- wxBrowseButton ---------------------------------------------------------------

wxBrowseButton::wxBrowseButton(wxWindow* owner, wxWindowID id, const wxString& label, const wxPoint& position,
                               const wxSize& size, const uint32_t* colours, const uint32_t* activeColours, long style,
                               int32_t styleValue, const uint32_t* disabledColourValue)
    : wxCustomControl(owner, id, label, position, size, colours, activeColours, style, styleValue, nullptr,
                      disabledColourValue) {}

void wxBrowseButton::Draw(wxDC& dc) {
    const double g = DisplayScale;
    dc.Clear();
    if (hovered_ && !pressed_)
        dc.SetPen(wxPen(activeBackgroundColour_, near(5 * g), wxPENSTYLE_SOLID));
    else
        dc.SetPen(*wxTRANSPARENT_PEN);
    dc.SetBrush(wxBrush(pressed_ ? activeBackgroundColour_ : backgroundColour_, wxBRUSHSTYLE_SOLID));
    dc.DrawRectangle(0, 0, size_.x, size_.y);
    // At scale 1.0 the radius is 2 and the gap 3. In a button 40 wide the dots then cover 11-15,
    // 18-22 and 25-29, evenly spaced around the middle.
    const int r = near(2 * g), gap = near(3 * g);
    // Drops the hover outline pen, which would otherwise also be stroked around each dot and make
    // it larger.
    dc.SetPen(*wxTRANSPARENT_PEN);
    dc.SetBrush(wxBrush(textColour_, wxBRUSHSTYLE_SOLID));
    const int top = size_.y / 2 - r;
    dc.DrawEllipse(size_.x / 2 - r, top, 2 * r, 2 * r);
    dc.DrawEllipse(size_.x / 2 - 3 * r - gap, top, 2 * r, 2 * r);
    dc.DrawEllipse(size_.x / 2 + r + gap, top, 2 * r, 2 * r);
    DrawFocusMark(dc, textColour_, std::max(1, near(2 * g)));
}

// ---- wxSpecialDialogButton ----------------------------------------------------------

wxSpecialDialogButton::~wxSpecialDialogButton() {
    // The button owns its state bitmaps. A slot may be null when nothing was rendered, which
    // delete accepts.
    for (int index = 3; index >= 0; --index) {
        delete stateBitmaps_[index];
        stateBitmaps_[index] = nullptr;
    }
}

wxImage wxSpecialDialogButton::RenderStateImage(int index) const {
    const int w = size_.x, h = size_.y;
    // An invalid image tells RenderState to leave the slot null, and Draw then paints the label
    // without a bitmap.
    if (w <= 0 || h <= 0) return wxImage();
    wxColour fill = index == 3 ? activeBackgroundColour_ : backgroundColour_;
    // White in disabledColour_ counts as no colour given, and the fill is then blended from the
    // button's and the owner's backgrounds. GetStateFill repeats this choice and must change
    // together with it.
    if (index == 0)
        fill = disabledColour_ != wxColour(255, 255, 255) ? disabledColour_
                                                          : BlendColours(backgroundColour_, OwnerBackground(), 0.2f);
    // The pixels are left uninitialised here because SetRGB fills the whole image next.
    wxImage image(w, h, false);
    image.SetRGB(wxRect(0, 0, w, h), fill.Red(), fill.Green(), fill.Blue());
    if (index == 2) {
        const int t = near(5 * DisplayScale);
        // Each pass adds one ring further in, made of four full-length runs, so the hovered border
        // grows inward and the button keeps its size. At scale 1.07 the thickness is near(5.35) =
        // 5.
        for (int f = 0; f < t; ++f) {
            DrawPixelRun(0, f, kRunRight, w, activeBackgroundColour_, image);
            DrawPixelRun(0, h - 1 - f, kRunRight, w, activeBackgroundColour_, image);
            DrawPixelRun(f, 0, kRunDown, h, activeBackgroundColour_, image);
            DrawPixelRun(w - 1 - f, 0, kRunDown, h, activeBackgroundColour_, image);
        }
    }
    // Bit 0 of the style value adds a one-pixel frame in every state. It is drawn last, so on a
    // hovered button it replaces the outermost ring.
    if (styleValue_ & 1) {
        DrawPixelRun(0, 0, kRunRight, w, activeTextColour_, image);
        DrawPixelRun(0, h - 1, kRunRight, w, activeTextColour_, image);
        DrawPixelRun(0, 0, kRunDown, h, activeTextColour_, image);
        DrawPixelRun(w - 1, 0, kRunDown, h, activeTextColour_, image);
    }
    return image;
}

void wxSpecialDialogButton::RenderState(int index, wxBitmap*& slot) {
    wxImage image = RenderStateImage(index);
    // The old bitmap is freed before the slot is refilled, so states can be rendered again without
    // leaking. Anything blended into the old bitmap is lost.
    delete slot;
    slot = image.IsOk() ? new wxBitmap(image) : nullptr;
}

wxColour wxSpecialDialogButton::GetLabelColour(int index) const {
    return index == 0 ? BlendColours(textColour_, OwnerBackground(), 0.2f) : textColour_;
}

wxColour wxSpecialDialogButton::GetStateFill(int index) const {
    // Must return the colour RenderStateImage paints under the label; otherwise
    // GetLegibleLabelColour checks contrast against a fill that is not on screen.
    if (index == 0)
        return disabledColour_ != wxColour(255, 255, 255) ? disabledColour_
                                                           : BlendColours(backgroundColour_, OwnerBackground(), 0.2f);
    return index == 3 ? activeBackgroundColour_ : backgroundColour_;
}

wxColour wxSpecialDialogButton::GetLegibleLabelColour(int index) const {
    const wxColour label = GetLabelColour(index);
    if (index == 0) return label;
    return LegibleColour(label, GetStateFill(index), OwnerText());
}

wxPoint wxSpecialDialogButton::GetGlyphOrigin(int textWidth, int textHeight) const {
    return wxPoint((size_.x - textWidth) / 2, (size_.y - textHeight) / 2);
}

void wxSpecialDialogButton::Draw(wxDC& dc) {
    const int index = GetStateIndex();
    const wxBitmap* bitmap = stateBitmaps_[index];
    if (bitmap && bitmap->IsOk()) dc.DrawBitmap(*bitmap, 0, 0, false);
    dc.SetFont(font_);
    dc.SetTextForeground(GetLegibleLabelColour(index));
    wxCoord textWidth = 0, textHeight = 0;
    dc.GetTextExtent(mnemonic_.label, &textWidth, &textHeight);
    wxPoint origin = GetGlyphOrigin(textWidth, textHeight);
    // Only y is replaced; x stays as GetGlyphOrigin chose it. The underline below uses the same
    // adjusted origin and also relies on the font and text colour set above.
    AlignTextBaseline(dc, font_, size_.y, mnemonic_.label, origin.y);
    dc.DrawText(mnemonic_.label, origin.x, origin.y);
    underlineMnemonic(dc, mnemonic_, origin);
    DrawFocusMark(dc, GetLegibleLabelColour(index), std::max(1, near(3 * DisplayScale)));
}

void wxSpecialDialogButton::BlendImageIntoState(int index, const wxImage& image, float f) {
    // An unrendered state is skipped, so blending before RenderAllStates has no effect.
    if (index < 0 || index > 3 || !stateBitmaps_[index]) return;
    // The blend starts from the current bitmap, so repeated calls add up: a pixel of 200 blended
    // with an opaque 100 at 0.5 becomes 150, then 125.
    wxImage state = stateBitmaps_[index]->ConvertToImage();
    BlendImageIntoImage(state, image, f);
    delete stateBitmaps_[index];
    stateBitmaps_[index] = new wxBitmap(state);
}

// ---- wxLanguageButton ---------------------------------------------------------------

wxImage wxLanguageButton::RenderStateImage(int index) const {
    const int w = size_.x, h = size_.y;
    if (w <= 0 || h <= 0) return wxImage();
    // Disabled and normal states take the owner's background, so the button shows a fill of its
    // own only while hovered or pressed. GetStateFill makes the same choice and has to stay in
    // step.
    const wxColour fill = index == 2 ? backgroundColour_ : index == 3 ? activeBackgroundColour_ : OwnerBackground();
    wxImage image(w, h, false);
    image.SetRGB(wxRect(0, 0, w, h), fill.Red(), fill.Green(), fill.Blue());
    return image;
}

wxColour wxLanguageButton::GetStateFill(int index) const {
    return index == 2 ? backgroundColour_ : index == 3 ? activeBackgroundColour_ : OwnerBackground();
}

wxColour wxLanguageButton::GetLabelColour(int index) const {
    if (index == 0) return BlendColours(textColour_, OwnerBackground(), 0.2f);
    // The normal label is toned down as well, unlike in the base class. GetLegibleLabelColour may
    // still replace it if the blend stands out too little from the owner's background.
    if (index == 1) return BlendColours(textColour_, OwnerBackground(), 0.5f);
    return textColour_;
}

wxPoint wxLanguageButton::GetGlyphOrigin(int textWidth, int textHeight) const {
    // For a button 200 wide and a text of 60 this gives (300 - 60) / 2 = 120, where plain centring
    // gives 70. The label's middle thus lies at three quarters of the width.
    const double x = (size_.x * 1.5 - textWidth) * 0.5;
    return wxPoint(static_cast<int>(std::trunc(x)), (size_.y - textHeight) / 2);
}

void wxLanguageButton::RenderFlagStates(const wxImage& flag) {
    // Call this once after each RenderAllStates: a second call would blend the flag in twice, and
    // rendering again removes it.
    BlendImageIntoState(1, flag, 0.5f);
    BlendImageIntoState(3, flag, 1.0f);
    BlendImageIntoState(2, flag, 1.0f);
    BlendImageIntoState(0, flag, 0.2f);
}

wxSpecialDialogButton* CreateSpecialDialogButton(wxWindow* owner, wxWindowID id, const wxString& label,
                                                 const wxPoint& position, const wxSize& size, const uint32_t* colours,
                                                 const uint32_t* activeColours, long style, int32_t styleValue,
                                                 const wxFont* font, const uint32_t* disabledColourValue) {
    auto* button = new wxSpecialDialogButton(owner, id, label, position, size, colours, activeColours, style,
                                             styleValue, font, disabledColourValue);
    // Rendering waits until the object is complete, because it goes through virtual methods.
    button->RenderAllStates();
    return button;
}

wxLanguageButton* CreateLanguageButton(wxWindow* owner, wxWindowID id, const wxString& label,
                                       const wxPoint& position, const wxSize& size, const uint32_t* colours,
                                       const uint32_t* activeColours, long style, int32_t styleValue,
                                       const wxFont* font, const uint32_t* disabledColourValue) {
    auto* button = new wxLanguageButton(owner, id, label, position, size, colours, activeColours, style, styleValue,
                                        font, disabledColourValue);
    // By now the calls reach wxLanguageButton's own RenderStateImage. The flag is not part of this
    // step; the caller adds it with RenderFlagStates.
    button->RenderAllStates();
    return button;
}
