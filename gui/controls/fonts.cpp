/*
 * Holds the global GUI font and scale factors, derives new fonts from them and measures the ink of
 * a text. MakeGuiFont reads the globals at the moment of the call, so fonts made before
 * calibration or shrinking keep their old size. Ink bounds come from Pango directly, since a wxDC
 * text extent describes the line box.
 */
#include "gui/controls/fonts.h"

#include <cmath>

#include <gdk/gdk.h>
#include <pango/pango.h>
#include <wx/bitmap.h>
#include <wx/dcmemory.h>
#include <wx/fontutil.h>
#include <wx/settings.h>

double DisplayScale = 1.0;
double FontScale = 1.0;
wxFont DefaultGuiFont;

namespace {

bool calibrated = false;
const char kPangram[] = "The quick brown fox jumps over the lazy dog";

}  // namespace

int ScaleFontSize(int size) { return static_cast<int>(std::floor(size * FontScale + 0.5)); }

wxFont MakeGuiFont(int pixelHeight, int32_t weightKind) {
    wxFont font(DefaultGuiFont);
    if (pixelHeight != -1 && font.IsOk()) font.SetPixelSize(wxSize(0, ScaleFontSize(pixelHeight)));
    if (weightKind != kFontWeightKeep && font.IsOk()) {
        int weight = weightKind == kFontWeightBold ? 700 : weightKind == kFontWeightLight ? 300 : 400;
        font.SetNumericWeight(weight);
    }
    return font;
}

bool FontScaleCalibrated() { return calibrated; }

void CalibrateFontScale() {
    if (calibrated) return;
    calibrated = true;
    wxBitmap bitmap(512, 512);
    wxMemoryDC dc(bitmap);
    const wxFont kept = DefaultGuiFont;
    const wxFont systemFont = wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT);
    // MakeGuiFont copies the global font, so the system font is swapped in for the probe and the
    // caller's font put back before any return.
    DefaultGuiFont = systemFont;
    wxFont probe = MakeGuiFont(16, kFontWeightNormal);
    DefaultGuiFont = kept;

    wxCoord w16 = 0, h = 0;
    dc.SetFont(probe);
    dc.GetTextExtent(kPangram, &w16, &h);
    wxCoord wSys = 0;
    dc.SetFont(systemFont);
    dc.GetTextExtent(kPangram, &wSys, &h);
    if (w16 <= 0 || wSys <= 0) return;  // nothing measurable: the scales stay 1.0
    double fontScale = 304.5 / w16;
    // k never falls below 1, so a narrow system font does not shrink the GUI. Widths of 290 for
    // the probe and 474 for the system font give 1.05 and k = 2, hence FontScale 2.1 and
    // DisplayScale 2.14.
    double k = std::max(wSys / 237.0, 1.0);
    FontScale = fontScale * k;
    DisplayScale = k * 1.07;
}

void ShrinkGuiScales(double factor) {
    // Written as a negated range so that NaN is rejected too.
    if (!(factor > 0.0 && factor < 1.0)) return;
    DisplayScale *= factor;
    FontScale *= factor;
}

void InitDefaultGuiFont(int32_t dialogsStyle) {
    DefaultGuiFont = wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT);
    if (dialogsStyle == kDialogsStyleFrameless) {
        DefaultGuiFont = wxFont(wxFontInfo(16).Family(wxFONTFAMILY_DEFAULT).Style(wxFONTSTYLE_NORMAL));
        DefaultGuiFont.SetNumericWeight(400);
    }
}

bool MeasureTextBounds(const wxFont& font, const char* utf8Text, double& ascent, double& descent) {
    if (!font.IsOk() || !utf8Text || !*utf8Text) return false;
    if (!g_utf8_validate(utf8Text, -1, nullptr)) return false;
    const wxNativeFontInfo* info = font.GetNativeFontInfo();
    if (!info || !info->description) return false;
    GdkScreen* screen = gdk_screen_get_default();
    if (!screen) return false;
    PangoContext* context = gdk_pango_context_get_for_screen(screen);
    if (!context) return false;
    PangoLayout* layout = pango_layout_new(context);
    // The layout holds its own reference to the context, so ours can go at once.
    g_object_unref(context);
    if (!layout) return false;
    pango_layout_set_font_description(layout, info->description);
    pango_layout_set_text(layout, utf8Text, -1);
    PangoRectangle ink{}, logical{};
    pango_layout_get_pixel_extents(layout, &ink, &logical);
    const int baseline = PANGO_PIXELS(pango_layout_get_baseline(layout));
    g_object_unref(layout);
    if (ink.width <= 0 || ink.height <= 0) return false;
    // Pango's y grows downward. With baseline 15, ink top 4 and ink height 14, ascent is 11 and
    // descent 3; ink wholly above the baseline gives a negative descent.
    ascent = baseline - ink.y;
    descent = ink.y + ink.height - baseline;
    return true;
}
