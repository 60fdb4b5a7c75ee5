// Scale calibration, the GUI font and text measuring, under a display with
// the GUI font DejaVu Sans 10 at 96 dpi (tests/support/with-xvfb).
#include <gtest/gtest.h>

#include <cmath>

#include <wx/bitmap.h>
#include <wx/dcmemory.h>
#include <wx/settings.h>

#include "gui/controls/fonts.h"
#include "gui_test_support.h"

TEST(Fonts, CalibrationRunsOnce) {
    const wxFont kept = DefaultGuiFont;
    ASSERT_FALSE(FontScaleCalibrated());
    CalibrateFontScale();
    ASSERT_TRUE(FontScaleCalibrated());
    // DejaVu Sans 10 measures the pangram at about 293 pixels: 293 / 237 x 1.07.
    EXPECT_NEAR(DisplayScale, 1.32, 0.03);
    EXPECT_GT(FontScale, 0.5);
    EXPECT_LT(FontScale, 3.0);
    EXPECT_EQ(DefaultGuiFont, kept);
    const double display = DisplayScale, font = FontScale;
    DisplayScale = 5.0;
    CalibrateFontScale();  // no effect the second time
    EXPECT_EQ(DisplayScale, 5.0);
    DisplayScale = display;
    EXPECT_EQ(FontScale, font);

    // The probe font scaled by FontScale is as wide as 304.5 x k pixels.
    DefaultGuiFont = wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT);
    wxBitmap bitmap(600, 50);
    wxMemoryDC dc(bitmap);
    dc.SetFont(MakeGuiFont(16, kFontWeightNormal));
    const int width = dc.GetTextExtent("The quick brown fox jumps over the lazy dog").x;
    // Pixel sizes are whole: the font may miss its size by a pixel (about 7 %).
    EXPECT_NEAR(width, 304.5 * DisplayScale / 1.07, 304.5 * DisplayScale / 1.07 * 0.1);
    DefaultGuiFont = kept;
}

TEST(Fonts, MeasureTextBounds) {
    const wxFont font = MakeGuiFont(20, kFontWeightNormal);
    double ascent = -7, descent = -7;
    EXPECT_FALSE(MeasureTextBounds(font, "", ascent, descent));
    EXPECT_FALSE(MeasureTextBounds(font, nullptr, ascent, descent));
    EXPECT_FALSE(MeasureTextBounds(font, "\xC3", ascent, descent));  // cut inside a UTF-8 sequence
    EXPECT_FALSE(MeasureTextBounds(font, " ", ascent, descent));     // no ink
    EXPECT_FALSE(MeasureTextBounds(wxFont(), "x", ascent, descent));
    EXPECT_EQ(ascent, -7);
    EXPECT_EQ(descent, -7);

    ASSERT_TRUE(MeasureTextBounds(font, "x", ascent, descent));
    const double xAscent = ascent;
    EXPECT_GT(ascent, 5);
    EXPECT_LE(std::abs(descent), 1);
    ASSERT_TRUE(MeasureTextBounds(font, "g", ascent, descent));
    EXPECT_GT(descent, 2);
    EXPECT_NEAR(ascent, xAscent, 2);
    ASSERT_TRUE(MeasureTextBounds(font, "H", ascent, descent));
    EXPECT_GT(ascent, xAscent + 2);
}

TEST(Fonts, GuiFontAndItsVariants) {
    InitDefaultGuiFont(0);
    EXPECT_EQ(DefaultGuiFont, wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT));
    EXPECT_EQ(MakeGuiFont(-1, kFontWeightKeep), DefaultGuiFont);
    const wxFont bold = MakeGuiFont(-1, kFontWeightBold);
    EXPECT_EQ(bold.GetNumericWeight(), 700);
    EXPECT_EQ(MakeGuiFont(-1, kFontWeightLight).GetNumericWeight(), 300);
    EXPECT_EQ(MakeGuiFont(-1, kFontWeightNormal).GetNumericWeight(), 400);
    const double kept = FontScale;
    FontScale = 1.0;
    EXPECT_NEAR(MakeGuiFont(30, kFontWeightKeep).GetPixelSize().y, 30, 1);
    FontScale = kept;

    InitDefaultGuiFont(kDialogsStyleFrameless);
    EXPECT_EQ(DefaultGuiFont.GetPointSize(), 16);
    EXPECT_EQ(DefaultGuiFont.GetNumericWeight(), 400);
    InitDefaultGuiFont(kDialogsStyleFrameless | 0x2);  // exactly the frameless style only
    EXPECT_EQ(DefaultGuiFont, wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT));
}
