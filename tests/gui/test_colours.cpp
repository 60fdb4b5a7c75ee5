// Colour blending, theme colour values and the font size scale.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "gui/controls/colours.h"
#include "gui/controls/fonts.h"
#include "installer/core/colour_theme.h"

namespace {
// Checks colour blending, smoothing, theme value decoding, font scaling and contrast against
// values worked out by hand, then applies the same functions to the demo's real theme.
// expectColour also requires alpha 255, so each result passed to it must be fully opaque. The last
// test cuts the theme out of the demo's XML, turns its elements into colours through parseColour
// and ColourFromARGB, and measures each text on its ground.
void expectColour(const wxColour& c, int r, int g, int b) {
    EXPECT_EQ(c.Red(), r);
    EXPECT_EQ(c.Green(), g);
    EXPECT_EQ(c.Blue(), b);
    EXPECT_EQ(c.Alpha(), 255);
}
}  // namespace

TEST(Colours, Blend) {
    // The factor is the weight of the first colour: red is 255 * 0.2 = 51 and blue is 255 * 0.8 =
    // 204.
    expectColour(BlendColours(wxColour(255, 0, 0), wxColour(0, 0, 255), 0.2f), 51, 0, 204);
    expectColour(BlendColours(wxColour(10, 20, 30), wxColour(200, 100, 0), 1.0f), 10, 20, 30);
    expectColour(BlendColours(wxColour(10, 20, 30), wxColour(200, 100, 0), 0.0f), 200, 100, 0);
    // The alphas 0 and 7 take no part: the channels are plain averages, (10 + 200) / 2 = 105, and
    // the result is opaque.
    expectColour(BlendColours(wxColour(10, 20, 30, 0), wxColour(200, 100, 0, 7), 0.5f), 105, 60, 15);
}

TEST(Colours, FromThemeValue) {
    const wxColour white(255, 255, 255);
    struct Case {
        const char* label;
        // Opacity is in the top byte, then blue, green and red, with red lowest: 0xFF123456 gives
        // red 0x56, green 0x34, blue 0x12. In the half-opaque case green is 255 * (1 - 128/255),
        // exactly 127 on paper; in single precision it lands just below and is cut to 126.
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
    // With one pixel all four neighbours clamp to the pixel itself, so five shares of 0.2 give the
    // same colour back.
    BlendColourArray(single, 1, 1, 0.2f);
    expectColour(single[0], 12, 34, 56);

    // Factor 1.5 is replaced by 0.2: centre 0.2, each neighbour 0.2.
    wxColour row[] = {wxColour(0, 0, 0), wxColour(100, 0, 0), wxColour(200, 0, 0)};
    // Sums are taken from the values before the pass. Had the middle pixel read its left
    // neighbour's new value 20 instead of 0, it would come out as 104, not 100.
    BlendColourArray(row, 3, 1, 1.5f);
    // (0): itself x3 (edges) + right: 0.2*0 + 0.2*0 + 0.2*100 + 0.2*0 + 0.2*0 = 20
    expectColour(row[0], 20, 0, 0);
    // (1): 0.2*100 + 0.2*100 (down, clamped) + 0.2*200 + 0.2*100 (up) + 0.2*0 = 100
    expectColour(row[1], 100, 0, 0);
    // (2): 0.2*200 x4 + 0.2*100 = 180
    expectColour(row[2], 180, 0, 0);

    // The check here is that both calls return: one has a size but no array, the other an array
    // but zero width.
    BlendColourArray(nullptr, 3, 3, 0.5f);  // nothing to do
    BlendColourArray(row, 0, 1, 0.5f);
}

TEST(Colours, FontSizeScale) {
    // FontScale is a global shared with other tests in the process, so its value is put back at
    // the end. The EXPECT checks do not leave the function on failure, so the restore is still
    // reached.
    const double kept = FontScale;
    FontScale = 0.95;
    // 16 * 0.95 = 15.2, which becomes 15.
    EXPECT_EQ(ScaleFontSize(16), 15);
    FontScale = 1.0;
    EXPECT_EQ(ScaleFontSize(16), 16);
    FontScale = kept;
}

// The contrast ratio of the accessibility guidelines, and the fallback of a
// colour that does not read on its ground (below 4.5:1).
TEST(Colours, ContrastAndLegibleFallback) {
    // The extremes of the scale: (1 + 0.05) / (0 + 0.05) = 21 for black on white, and 1 for a
    // colour on itself.
    EXPECT_NEAR(ContrastRatio(*wxBLACK, *wxWHITE), 21.0, 1e-9);
    EXPECT_NEAR(ContrastRatio(*wxWHITE, *wxWHITE), 1.0, 1e-9);
    EXPECT_NEAR(ContrastRatio(wxColour(0x76, 0x76, 0x76), *wxWHITE), 4.54, 0.01);
    // Swapping the two colours must not change the ratio.
    EXPECT_NEAR(ContrastRatio(wxColour(0x1F, 0x6F, 0xB2), *wxWHITE), ContrastRatio(*wxWHITE, wxColour(0x1F, 0x6F, 0xB2)),
                1e-9);
    // Passed as the fallback; it differs from each tested colour, so a replaced colour cannot be
    // mistaken for a kept one.
    const wxColour page(0x20, 0x20, 0x20);
    struct Case {
        const char* what;
        wxColour colour, ground, expected;
    } const cases[] = {
        {"white on white takes the page's text colour", *wxWHITE, *wxWHITE, page},
        {"a half-blended white on white too", wxColour(0xFF, 0xFF, 0xFF), wxColour(0xF0, 0xF0, 0xF0), page},
        {"light grey on white (2.6:1) too", wxColour(0xA0, 0xA0, 0xA0), *wxWHITE, page},
        {"white on the brand blue stays", *wxWHITE, wxColour(0x1F, 0x6F, 0xB2), *wxWHITE},
        {"3:1 is too faint for text", wxColour(0x94, 0x94, 0x94), *wxWHITE, page},
        {"4.48:1, just below the bound, too", wxColour(0x77, 0x77, 0x77), *wxWHITE, page},
        {"4.54:1, just above it, stays", wxColour(0x76, 0x76, 0x76), *wxWHITE, wxColour(0x76, 0x76, 0x76)},
        {"the brand blue on white (5.3:1) stays", wxColour(0x1F, 0x6F, 0xB2), *wxWHITE, wxColour(0x1F, 0x6F, 0xB2)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(LegibleColour(c.colour, c.ground, page), c.expected);
    }
    // A default-constructed wxColour is not a valid colour, so there is no ground to measure
    // against.
    EXPECT_EQ(LegibleColour(*wxWHITE, wxColour(), page), *wxWHITE) << "no ground: unchanged";
}

// Every text colour of the demo's theme reads on the ground it is drawn on
// (the page, a button's fill in each state, a text box in each state).
TEST(Colours, DemoThemeIsLegible) {
    std::ifstream file(std::string(ZYNDO_SOURCE_DIR) + "/samples/demo/zyndo_install.xml");
    ASSERT_TRUE(file) << "samples/demo/zyndo_install.xml";
    std::stringstream buffer;
    buffer << file.rdbuf();
    const std::string xml = buffer.str();
    const size_t themeStart = xml.find("<ColourTheme>");
    const size_t themeEnd = xml.find("</ColourTheme>");
    // Both positions must be found before the subtraction below, which would be meaningless with
    // npos.
    ASSERT_NE(themeStart, std::string::npos);
    ASSERT_NE(themeEnd, std::string::npos);
    // Searching only this part keeps an element of the same name elsewhere in the XML from being
    // picked up.
    const std::string theme = xml.substr(themeStart, themeEnd - themeStart);

    // The text of element `tag` with its Opacity; a "Group:" reference
    // resolved through the theme's CustomGroup elements.
    const auto element = [&theme](const std::string& tag, std::string& opacity) -> std::string {
        // The ">" or space after the name stops a tag from matching a longer name that begins with
        // it. The form without attributes is tried first.
        const size_t open = theme.find("<" + tag + ">") != std::string::npos ? theme.find("<" + tag + ">")
                                                                            : theme.find("<" + tag + " ");
        if (open == std::string::npos) return {};
        const size_t close = theme.find('>', open);
        const std::string head = theme.substr(open, close - open);
        const size_t at = head.find("Opacity=\"");
        // 9 is the length of `Opacity="`; the value runs to the next quote. Without the attribute
        // the opacity is an empty string.
        opacity = at == std::string::npos ? "" : head.substr(at + 9, head.find('"', at + 9) - at - 9);
        return theme.substr(close + 1, theme.find('<', close) - close - 1);
    };
    const auto colourOf = [&](const std::string& tag, const wxColour& base) {
        std::string opacity;
        std::string text = element(tag, opacity);
        EXPECT_FALSE(text.empty()) << tag;
        // "Group:Accent" looks up `<CustomGroup Name="Accent">` and takes its text. The opacity
        // stays that of the referring element, and the group's text is not resolved a second time.
        if (text.rfind("Group:", 0) == 0) {
            const std::string group = "<CustomGroup Name=\"" + text.substr(6) + "\">";
            const size_t at = theme.find(group);
            EXPECT_NE(at, std::string::npos) << tag;
            // ASSERT macros need a function returning void, so this lambda records the failure
            // with EXPECT and leaves by hand.
            if (at == std::string::npos) return wxColour();
            text = theme.substr(at + group.size(), theme.find('<', at + group.size()) - at - group.size());
        }
        return ColourFromARGB(static_cast<uint32_t>(parseColour(text.c_str(), opacity.c_str())), base);
    };

    // Colours are resolved from the back forward: the page over white, a ground over the page,
    // then the text over its ground. Each needs the finished colour beneath it as its base.
    const wxColour page = colourOf("DialogBackground", *wxWHITE);
    struct Pair {
        const char* text;
        const char* ground;  // null: the page
    } const pairs[] = {
        {"ActiveText", nullptr},
        {"ActiveButtonsText", nullptr},  // a focused field's label
        {"CheckBoxTextOff", nullptr},
        {"CheckBoxTextOn", nullptr},
        {"MarkdownLinkText", nullptr},
        {"ButtonsText", "ButtonsBackground"},
        {"ActiveButtonsText", "ActiveButtonsBackground"},  // a hovered button
        {"DefaultButtonText", "DefaultButtonBackground"},
        {"DefaultActiveButtonText", "DefaultActiveButtonBackground"},
        {"InputBoxText", "InputBoxBackground"},
        {"InputBoxText", "DefaultActiveButtonBackground"},  // a hovered text box
        {"InputBoxText", "ActiveButtonsText"},              // a focused text box
        {"CheckBoxCheckMark", "CheckBoxPadOn"},
    };
    for (const Pair& pair : pairs) {
        const wxColour ground = pair.ground ? colourOf(pair.ground, page) : page;
        // Blending over this pair's own ground means a translucent text is measured as the mixed
        // colour, so the same element can pass on one ground and fail on another.
        const wxColour text = colourOf(pair.text, ground);
        // EXPECT lets the loop go on, so one run reports each failing pair with its ratio.
        EXPECT_TRUE(IsLegible(text, ground)) << pair.text << " on " << (pair.ground ? pair.ground : "the page")
                                             << ": " << ContrastRatio(text, ground) << ":1";
    }
}
