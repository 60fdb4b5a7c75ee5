// Colour blending, theme colour values and the font size scale.
#include <gtest/gtest.h>

#include "gui/controls/colours.h"
#include "gui/controls/fonts.h"

namespace {
void expectColour(const wxColour& c, int r, int g, int b) {
    EXPECT_EQ(c.Red(), r);
    EXPECT_EQ(c.Green(), g);
    EXPECT_EQ(c.Blue(), b);
    EXPECT_EQ(c.Alpha(), 255);
}
}  // namespace

TEST(Colours, Blend) {
    expectColour(BlendColours(wxColour(255, 0, 0), wxColour(0, 0, 255), 0.2f), 51, 0, 204);
    expectColour(BlendColours(wxColour(10, 20, 30), wxColour(200, 100, 0), 1.0f), 10, 20, 30);
    expectColour(BlendColours(wxColour(10, 20, 30), wxColour(200, 100, 0), 0.0f), 200, 100, 0);
    expectColour(BlendColours(wxColour(10, 20, 30, 0), wxColour(200, 100, 0, 7), 0.5f), 105, 60, 15);
}

TEST(Colours, FromThemeValue) {
    const wxColour white(255, 255, 255);
    struct Case {
        const char* label;
        uint32_t value;
        int r, g, b;
    } const cases[] = {
        {"half-opaque red over white truncates in single precision", 0x800000FFu, 255, 126, 126},
        {"opacity 0 is the base", 0x00123456u, 255, 255, 255},
        {"opacity 255 is the colour", 0xFF123456u, 0x56, 0x34, 0x12},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        expectColour(ColourFromARGB(c.value, white), c.r, c.g, c.b);
    }
}

TEST(Colours, SmoothingPass) {
    wxColour single[] = {wxColour(12, 34, 56)};
    BlendColourArray(single, 1, 1, 0.2f);
    expectColour(single[0], 12, 34, 56);

    // Factor 1.5 is replaced by 0.2: centre 0.2, each neighbour 0.2.
    wxColour row[] = {wxColour(0, 0, 0), wxColour(100, 0, 0), wxColour(200, 0, 0)};
    BlendColourArray(row, 3, 1, 1.5f);
    // (0): itself x3 (edges) + right: 0.2*0 + 0.2*0 + 0.2*100 + 0.2*0 + 0.2*0 = 20
    expectColour(row[0], 20, 0, 0);
    // (1): 0.2*100 + 0.2*100 (down, clamped) + 0.2*200 + 0.2*100 (up) + 0.2*0 = 100
    expectColour(row[1], 100, 0, 0);
    // (2): 0.2*200 x4 + 0.2*100 = 180
    expectColour(row[2], 180, 0, 0);

    BlendColourArray(nullptr, 3, 3, 0.5f);  // nothing to do
    BlendColourArray(row, 0, 1, 0.5f);
}

TEST(Colours, FontSizeScale) {
    const double kept = FontScale;
    FontScale = 0.95;
    EXPECT_EQ(ScaleFontSize(16), 15);
    FontScale = 1.0;
    EXPECT_EQ(ScaleFontSize(16), 16);
    FontScale = kept;
}

// The contrast ratio of the accessibility guidelines, and the fallback of a
// colour that would vanish into its ground (below 3:1).
TEST(Colours, ContrastAndLegibleFallback) {
    EXPECT_NEAR(ContrastRatio(*wxBLACK, *wxWHITE), 21.0, 1e-9);
    EXPECT_NEAR(ContrastRatio(*wxWHITE, *wxWHITE), 1.0, 1e-9);
    EXPECT_NEAR(ContrastRatio(wxColour(0x76, 0x76, 0x76), *wxWHITE), 4.54, 0.01);
    EXPECT_NEAR(ContrastRatio(wxColour(0x1F, 0x6F, 0xB2), *wxWHITE), ContrastRatio(*wxWHITE, wxColour(0x1F, 0x6F, 0xB2)),
                1e-9);
    const wxColour page(0x20, 0x20, 0x20);
    struct Case {
        const char* what;
        wxColour colour, ground, expected;
    } const cases[] = {
        {"white on white takes the page's text colour", *wxWHITE, *wxWHITE, page},
        {"a half-blended white on white too", wxColour(0xFF, 0xFF, 0xFF), wxColour(0xF0, 0xF0, 0xF0), page},
        {"light grey on white (2.6:1) too", wxColour(0xA0, 0xA0, 0xA0), *wxWHITE, page},
        {"white on the brand blue stays", *wxWHITE, wxColour(0x1F, 0x6F, 0xB2), *wxWHITE},
        {"exactly 3:1 stays", wxColour(0x94, 0x94, 0x94), *wxWHITE, wxColour(0x94, 0x94, 0x94)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(LegibleColour(c.colour, c.ground, page), c.expected);
    }
    EXPECT_EQ(LegibleColour(*wxWHITE, wxColour(), page), *wxWHITE) << "no ground: unchanged";
}
