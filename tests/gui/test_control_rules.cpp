// The display-free rules of the skinned controls: mnemonic labels, the state
// bitmap index, what a key does, the title-bar glyphs at display scale 1.0 and
// the blending of a picture into a state bitmap.
#include <gtest/gtest.h>

#include <set>
#include <utility>

#include <wx/defs.h>

#include "gui/controls/custom_control.h"
#include "gui/controls/dialog_buttons.h"
#include "gui/controls/title_bar_buttons.h"

// Each row checks all five results of SplitMnemonic. Where a mnemonic is found, prefix, mnemonic
// and suffix put together give the plain label again, as "Save ", "A" and "s" give "Save As".
// Where none is found the three parts are empty, but the label still loses its ampersand: "Next&"
// becomes "Next".
TEST(ControlRules, MnemonicSplit) {
    // Where wchar_t has 16 bits, as on Windows, the emoji takes two units, so the emoji rows fail
    // if the mnemonic is cut out as a single wchar_t.
    struct Case {
        const char* label;
        const wchar_t* text;
        bool has;
        const wchar_t* plain;
        const wchar_t* prefix;
        const wchar_t* mnemonic;
        const wchar_t* suffix;
    } const cases[] = {
        {"leading", L"&Next", true, L"Next", L"", L"N", L"ext"},
        {"inside", L"Save &As", true, L"Save As", L"Save ", L"A", L"s"},
        {"doubled is no escape", L"A&&B", true, L"A&B", L"A", L"&", L"B"},
        {"only the first counts", L"&a&b", true, L"a&b", L"", L"a", L"&b"},
        {"none", L"Cancel", false, L"Cancel", L"", L"", L""},
        {"empty", L"", false, L"", L"", L"", L""},
        {"trailing ampersand marks nothing", L"Next&", false, L"Next", L"", L"", L""},
        {"a lone ampersand", L"&", false, L"", L"", L"", L""},
        {"a character beyond ASCII stays whole", L"Gr\u00fc&\u00dfe \U0001F600", true, L"Gr\u00fc\u00dfe \U0001F600",
         L"Gr\u00fc", L"\u00df", L"e \U0001F600"},
        {"an emoji as the mnemonic", L"&\U0001F600x", true, L"\U0001F600x", L"", L"\U0001F600", L"x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const MnemonicLabel split = SplitMnemonic(wxString(c.text));
        EXPECT_EQ(split.hasMnemonic, c.has);
        EXPECT_EQ(split.label, wxString(c.plain));
        EXPECT_EQ(split.labelPrefix, wxString(c.prefix));
        EXPECT_EQ(split.mnemonicChar, wxString(c.mnemonic));
        EXPECT_EQ(split.labelSuffix, wxString(c.suffix));
    }
}

// The flags have a fixed precedence: disabled beats everything (0), then pressed (3), then hovered
// (2), and 1 is left for an enabled control at rest. A disabled control that is pressed and
// hovered still gives 0.
TEST(ControlRules, StateIndex) {
    struct Case {
        bool enabled, pressed, hovered;
        int index;
    } const cases[] = {
        {false, false, false, 0}, {false, true, true, 0}, {true, true, false, 3},
        {true, true, true, 3},    {true, false, true, 2}, {true, false, false, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.enabled << c.pressed << c.hovered);
        EXPECT_EQ(StateBitmapIndex(c.enabled, c.pressed, c.hovered), c.index);
    }
}

// Two independent results are checked. An update of the mnemonics is due when the Alt state
// differs from what is shown, whatever the key; the action depends on the key and, for the two
// enter keys, on clicksOnEnter. Alt+space therefore gives both an update and a click.
TEST(ControlRules, KeyActions) {
    struct Case {
        const char* label;
        int key;
        bool alt, shown;
        bool update;
        ControlKeyAction action;
        // The default lets most rows leave this out; the two rows that set it show that return and
        // keypad enter click only on request.
        bool clicksOnEnter = false;
    } const cases[] = {
        {"space clicks", WXK_SPACE, false, false, false, ControlKeyAction::Click},
        {"left goes back", WXK_LEFT, false, false, false, ControlKeyAction::NavigateBackward},
        {"up goes back", WXK_UP, false, false, false, ControlKeyAction::NavigateBackward},
        {"right goes on", WXK_RIGHT, false, false, false, ControlKeyAction::NavigateForward},
        {"down goes on", WXK_DOWN, false, false, false, ControlKeyAction::NavigateForward},
        {"a letter is passed on", 'A', false, false, false, ControlKeyAction::PassOn},
        {"return is passed on by a toggle", WXK_RETURN, false, false, false, ControlKeyAction::PassOn},
        {"return clicks a button", WXK_RETURN, false, false, false, ControlKeyAction::Click, true},
        {"keypad enter clicks a button", WXK_NUMPAD_ENTER, false, false, false, ControlKeyAction::Click, true},
        {"alt shows mnemonics", WXK_ALT, true, false, true, ControlKeyAction::PassOn},
        {"alt held: no change", 'C', true, true, false, ControlKeyAction::PassOn},
        {"alt released hides them", WXK_ALT, false, true, true, ControlKeyAction::PassOn},
        {"alt+space still clicks", WXK_SPACE, true, false, true, ControlKeyAction::Click},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const ControlKeyDecision d = DecideControlKey(c.key, c.alt, c.shown, c.clicksOnEnter);
        EXPECT_EQ(d.updateMnemonics, c.update);
        // Without an update the value of showMnemonics is left open, so it is compared only when
        // one is due.
        if (d.updateMnemonics) {
            EXPECT_EQ(d.showMnemonics, c.alt);
        }
        EXPECT_EQ(d.action, c.action);
    }
}

namespace {

// Collects (column, row) pairs. Only a red value of exactly 255 counts, so a pixel drawn in a
// weaker red would be missed, and the set counts a pixel once even where strokes overlap.
std::set<std::pair<int, int>> litPixels(const wxImage& image) {
    std::set<std::pair<int, int>> lit;
    for (int y = 0; y < image.GetHeight(); ++y)
        for (int x = 0; x < image.GetWidth(); ++x)
            if (image.GetRed(x, y) == 255) lit.insert({x, y});
    return lit;
}

// The last argument clears the image to black, so a lit pixel can only come from the glyph drawn
// afterwards.
wxImage blank32() { return wxImage(32, 32, true); }

}  // namespace

TEST(TitleBarGlyphs, BackArrowAtScaleOne) {
    wxImage image = blank32();
    DrawArrowGlyph(image, *wxRED, 1.0, true);
    const auto lit = litPixels(image);
    // A two-row shaft from x = 5 to 26 on rows 15 and 16.
    for (int x = 5; x <= 26; ++x) {
        EXPECT_TRUE(lit.count({x, 15})) << x;
        EXPECT_TRUE(lit.count({x, 16})) << x;
    }
    // The tip column is x = 4; nothing further left.
    EXPECT_TRUE(lit.count({4, 15}));
    EXPECT_TRUE(lit.count({4, 16}));
    // Together with the two tip pixels this fixes the left edge at column 4 exactly.
    for (const auto& p : lit) EXPECT_GE(p.first, 4);
    // Three head strokes of 10 pixels each way from x = 4, 5, 6.
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 10; ++j) {
            // With i = 0 and j = 9 the outer stroke ends at (13, 6) above the shaft and (13, 25)
            // below it.
            EXPECT_TRUE(lit.count({4 + i + j, 15 - j}));
            EXPECT_TRUE(lit.count({4 + i + j, 16 + j}));
        }
    EXPECT_EQ(lit.count({27, 15}), 0u);
}

// The mirror maps column x to 32 - x: the tip moves from 4 to 28 and the shaft from 5..26 to
// 6..27.
TEST(TitleBarGlyphs, ForwardArrowMirrorsBack) {
    wxImage back = blank32(), forward = blank32();
    DrawArrowGlyph(back, *wxRED, 1.0, true);
    DrawArrowGlyph(forward, *wxRED, 1.0, false);
    const auto lit = litPixels(forward);
    for (int x = 6; x <= 27; ++x) EXPECT_TRUE(lit.count({x, 15})) << x;
    EXPECT_TRUE(lit.count({28, 15}));  // tip column
    for (const auto& p : lit) EXPECT_LE(p.first, 28);
    // The head strokes are not checked one by one here; an equal pixel count catches one that is
    // missing or shortened.
    EXPECT_EQ(lit.size(), litPixels(back).size());
}

TEST(TitleBarGlyphs, CrossAndBarAtScaleOne) {
    wxImage cross = blank32();
    DrawCrossGlyph(cross, *wxRED, 1.0);
    std::set<std::pair<int, int>> want;
    for (int i = 0; i < 18; ++i) {
        want.insert({7 + i, 7 + i});   // main diagonal
        want.insert({24 - i, 7 + i});  // second diagonal
    }
    // The side runs are one pixel shorter than the diagonals, so they stay inside the square from
    // 7 to 24: the first ends at (24, 23), the second at (23, 24).
    for (int i = 0; i < 17; ++i) {  // one 17-pixel run on either side of each
        want.insert({8 + i, 7 + i});
        want.insert({7 + i, 8 + i});
        want.insert({23 - i, 7 + i});
        want.insert({24 - i, 8 + i});
    }
    // Whole sets are compared, so a stray pixel fails the test as surely as a missing one.
    EXPECT_EQ(litPixels(cross), want);

    wxImage bar = blank32();
    DrawBarGlyph(bar, *wxRED, 1.0);
    std::set<std::pair<int, int>> barWant;
    for (int x = 5; x < 27; ++x) {
        barWant.insert({x, 15});
        barWant.insert({x, 16});
    }
    EXPECT_EQ(litPixels(bar), barWant);
}

TEST(TitleBarGlyphs, LargerScaleStaysInside) {
    for (double g : {1.25, 1.5, 2.0}) {
        SCOPED_TRACE(g);
        // The products are whole numbers (40, 48 and 64), so the cast drops nothing.
        wxImage image(static_cast<int>(32 * g), static_cast<int>(32 * g), true);
        DrawArrowGlyph(image, *wxRED, g, true);
        DrawCrossGlyph(image, *wxRED, g);
        DrawBarGlyph(image, *wxRED, g);
        EXPECT_FALSE(litPixels(image).empty());
    }
    wxImage tiny(2, 2, true);  // glyphs larger than the image are clipped
    // At scale 1.0 these glyphs lie wholly outside a 2 x 2 image. Nothing is expected of the
    // pixels; the calls only have to return.
    DrawArrowGlyph(tiny, *wxRED, 1.0, false);
    DrawCrossGlyph(tiny, *wxRED, 1.0);
}

TEST(StateBlending, ImageIntoState) {
    wxImage state(4, 2, true);
    state.SetRGB(wxRect(0, 0, 4, 2), 100, 100, 100);
    wxImage flag(8, 1, true);  // wider than the state, one row high
    flag.SetRGB(wxRect(0, 0, 8, 1), 200, 0, 255);
    // Each channel moves halfway from the state's value to the picture's: 100 and 200 give 150,
    // 100 and 0 give 50, and 100 and 255 give 177.5, which is cut to 177. Only the shared 4 x 1
    // area changes.
    BlendImageIntoImage(state, flag, 0.5f);
    EXPECT_EQ(state.GetRed(0, 0), 150);
    EXPECT_EQ(state.GetGreen(0, 0), 50);
    EXPECT_EQ(state.GetBlue(3, 0), 177);
    EXPECT_EQ(state.GetRed(0, 1), 100);  // outside the overlap

    wxImage withAlpha(1, 1, true);
    withAlpha.SetRGB(0, 0, 255, 255, 255);
    // The alpha channel has to exist before a single pixel's alpha can be set.
    withAlpha.SetAlpha();
    withAlpha.SetAlpha(0, 0, 51);
    // A black target adds nothing to the sum, so the result is the picture's share alone.
    wxImage target(1, 1, true);
    BlendImageIntoImage(target, withAlpha, 1.0f);
    EXPECT_EQ(target.GetRed(0, 0), 51);  // 51 x 1.0 x 255 / 255
}
