// The page builder's display-free rules: button and element geometry, the
// Details of text views and text elements, the slide choice, the page state
// and the mnemonic and log-name rules of button labels.
#include <gtest/gtest.h>

#include <random>
#include <set>

#include "gui/page_layout.h"

namespace {

// Builds a layout from its geometry alone; the style and font members keep the defaults of
// ElementLayout.
ElementLayout layoutOf(int32_t x, int32_t y, int32_t w, int32_t h, int32_t hAlign = kAlignNone,
                       int32_t vAlign = kAlignNone) {
    ElementLayout layout;
    layout.x = x;
    layout.y = y;
    layout.w = w;
    layout.h = h;
    layout.hAlign = hAlign;
    layout.vAlign = vAlign;
    return layout;
}

// The rule is floor(length x scale + 0.5), so halves go up for negative lengths too. A product
// beyond the range stops at INT32_MAX instead of overflowing.
TEST(PageLayout, ScaleRoundsHalfUp) {
    EXPECT_EQ(scaleLength(10, 1.0), 10);
    EXPECT_EQ(scaleLength(10, 1.25), 13);   // 12.5 -> 13
    EXPECT_EQ(scaleLength(-10, 1.25), -12);  // -12.5 -> floor(-12.0)
    EXPECT_EQ(scaleLength(3, 1.5), 5);       // 4.5 -> 5
    EXPECT_EQ(scaleLength(2000000000, 4.0), INT32_MAX);
}

TEST(PageLayout, ButtonGeometry) {
    struct Case {
        const char* label;
        ElementLayout layout;
        bool linkStyle;
        double scale;
        PageRect expected;
    };
    // Page 760 x 520; the label measures 50 x 16.
    const Case cases[] = {
        {"plain", layoutOf(20, 30, 80, 24), false, 1.0, {20, 30, 80, 24}},
        {"scaled", layoutOf(20, 30, 80, 24), false, 1.5, {30, 45, 120, 36}},
        {"right and bottom", layoutOf(100, 40, 80, 24, kAlignRight, kAlignBottom), false, 1.0, {660, 480, 80, 24}},
        {"measured: margin 10", layoutOf(5, 5, 0, 0), false, 1.0, {5, 5, 60, 26}},
        {"measured link: margin 4", layoutOf(5, 5, 0, 0), true, 1.0, {5, 5, 54, 20}},
        {"measured scaled margin", layoutOf(5, 5, 0, 0), false, 2.0, {10, 10, 70, 36}},
        {"negative width ends before the right edge", layoutOf(100, 10, -20, 24), false, 1.0, {100, 10, 640, 24}},
        {"negative height ends above the bottom edge", layoutOf(10, 400, 80, -20), false, 1.0, {10, 400, 80, 100}},
        {"negative size past the edge is 0", layoutOf(750, 10, -20, 24), false, 1.0, {750, 10, 0, 24}},
    };
    for (const Case& c : cases) {
        // Counts the calls of the measuring function, which must run once if either side is 0 and
        // otherwise not at all.
        int measured = 0;
        const PageRect rect = computeButtonRect(c.layout, c.linkStyle, c.scale, 760, 520, [&](int32_t& w, int32_t& h) {
            ++measured;
            w = 50;
            h = 16;
        });
        EXPECT_EQ(rect.x, c.expected.x) << c.label;
        EXPECT_EQ(rect.y, c.expected.y) << c.label;
        EXPECT_EQ(rect.w, c.expected.w) << c.label;
        EXPECT_EQ(rect.h, c.expected.h) << c.label;
        EXPECT_EQ(measured, (c.layout.w == 0 || c.layout.h == 0) ? 1 : 0) << c.label << ": measure only when needed";
    }
}

// Elements differ from buttons in two ways: a side of 0 stays 0 because nothing is measured, and a
// negative side reaches one pixel further. At scale 2.0 the width is 760 - 20 - 20 + 1 = 721 and
// the height 520 - 40 - 20 + 1 = 461.
TEST(PageLayout, ElementGeometry) {
    struct Case {
        const char* label;
        ElementLayout layout;
        double scale;
        PageRect expected;
    };
    const Case cases[] = {
        {"plain", layoutOf(10, 20, 100, 50), 1.0, {10, 20, 100, 50}},
        {"zero sides stay zero", layoutOf(10, 20, 0, 0), 1.0, {10, 20, 0, 0}},
        // w = -10 ends 10 x s - 1 pixels before the right edge.
        {"w -10", layoutOf(10, 20, -10, 50), 1.0, {10, 20, 741, 50}},
        {"w -10 scaled", layoutOf(10, 20, -10, -10), 2.0, {20, 40, 721, 461}},
        {"right and bottom", layoutOf(110, 60, 100, 50, kAlignRight, kAlignBottom), 1.0, {650, 460, 100, 50}},
        {"centre codes place like left and top", layoutOf(10, 20, 30, 40, kAlignCenter, kAlignCenter), 1.0,
         {10, 20, 30, 40}},
        {"past the edge is 0", layoutOf(800, 600, -10, -10), 1.0, {800, 600, 0, 0}},
    };
    for (const Case& c : cases) {
        const PageRect rect = computeElementRect(c.layout, c.scale, 760, 520);
        EXPECT_EQ(rect.x, c.expected.x) << c.label;
        EXPECT_EQ(rect.y, c.expected.y) << c.label;
        EXPECT_EQ(rect.w, c.expected.w) << c.label;
        EXPECT_EQ(rect.h, c.expected.h) << c.label;
        // The right edge of "w -10" at scale 1 is 10 - 1 pixels before 760.
    }
    const PageRect rect = computeElementRect(layoutOf(10, 20, -10, 50), 1.0, 760, 520);
    // Checks the one-pixel rule from the result: 10 + 741 = 751, which leaves 9 pixels.
    EXPECT_EQ(760 - (rect.x + rect.w), 10 - 1);
}

// The page's own size wins and is remembered, then the stored size is used, and the dialog's size
// is the last resort. The stored value is updated through the reference, so the order of the calls
// matters here.
TEST(PageLayout, PageSizeRemembersTheFirstRealSize) {
    PageSize stored;
    PageSize size = resolvePageSize(0, 0, stored, 760, 520);
    EXPECT_EQ(size.width, 760);  // nothing known: the dialog's size, stored
    EXPECT_EQ(stored.height, 520);
    // A real size replaces the stored fallback. The 1 x 1 dialog size would show up in the result
    // if it were used by mistake.
    size = resolvePageSize(800, 600, stored, 1, 1);
    EXPECT_EQ(size.width, 800);
    size = resolvePageSize(0, 0, stored, 1, 1);  // a hidden frame: the stored size
    EXPECT_EQ(size.width, 800);
    EXPECT_EQ(size.height, 600);
}

// With version 1 set, a button gets the outline style, a font size and a bold weight, but only
// where the layout has not set its own. Link buttons get size 15 instead of 16 and no style bit.
TEST(PageLayout, ButtonVersionDefaults) {
    UIConfiguration configuration;
    configuration.DialogButtonsVersion = 1;
    configuration.LinkButtonsVersion = 1;
    ElementLayout plain;
    applyButtonVersionDefaults(plain, 0, &configuration);
    EXPECT_EQ(plain.style & 0x1, 0x1);
    EXPECT_EQ(plain.fontSize, 16);
    EXPECT_EQ(plain.fontWeight, kFontWeightBold);

    ElementLayout defaultButton;
    defaultButton.fontSize = 12;
    defaultButton.fontWeight = kFontWeightLight;
    applyButtonVersionDefaults(defaultButton, kButtonDefault, &configuration);
    EXPECT_EQ(defaultButton.style & 0x1, 0);  // the default button has no outline
    EXPECT_EQ(defaultButton.fontSize, 12);    // set values stay
    EXPECT_EQ(defaultButton.fontWeight, kFontWeightLight);

    ElementLayout link;
    applyButtonVersionDefaults(link, kButtonLinkStyle, &configuration);
    EXPECT_EQ(link.style, 0);
    EXPECT_EQ(link.fontSize, 15);
    EXPECT_EQ(link.fontWeight, kFontWeightBold);

    // A configuration with no versions set leaves the layout alone, which also shows that -1 is
    // the mark for a font size not set.
    UIConfiguration none;
    ElementLayout untouched;
    applyButtonVersionDefaults(untouched, 0, &none);
    EXPECT_EQ(untouched.fontSize, -1);
    EXPECT_EQ(untouched.style, 0);
}

// The details are a list separated by semicolons. Keys and values ignore case and surrounding
// spaces, and unknown or unreadable entries are skipped.
TEST(PageLayout, ParseTextStyle) {
    struct Case {
        const char* details;
        bool markdown;
        // 0 means not given, 1 left, 2 right and 3 centre; the text alignment below adds 4 for
        // justify.
        int hAlign;
        int tAlign;
        int fontSize;
    };
    // The default point size is 11.
    const Case cases[] = {
        {nullptr, false, 0, 0, 0},
        {"", false, 0, 0, 0},
        {"ZyndoMarkdown", true, 0, 0, 0},
        {"zyndomarkdown=0", true, 0, 0, 0},  // the value is ignored
        {"font-size=14", false, 0, 0, 14},
        {"FONT-SIZE=+2", false, 0, 0, 13},
        {"font-size=-3", false, 0, 0, 8},
        {"font-size=-20", false, 0, 0, 0},  // below 1: none
        {"font-size=big", false, 0, 0, 0},
        {"HAlign=center;TAlign=justify", false, 3, 4, 0},
        {"halign=Right; talign = left ", false, 2, 1, 0},
        {"HAlign=middle", false, 0, 0, 0},
        {"ZyndoMarkdown;HAlign=left;font-size=+1;Other=1;;", true, 1, 0, 12},
    };
    for (const Case& c : cases) {
        // A signed font size is relative to the 11 passed here: +2 gives 13 and -3 gives 8, while
        // -20 would give -9 and is reported as 0. A number without a sign is taken as it is.
        const TextStyle style = parseTextStyleDetails(c.details, 11);
        const char* label = c.details ? c.details : "(null)";
        EXPECT_EQ(style.isMarkdown, c.markdown) << label;
        EXPECT_EQ(style.hAlign, c.hAlign) << label;
        EXPECT_EQ(style.tAlign, c.tAlign) << label;
        EXPECT_EQ(style.fontSize, c.fontSize) << label;
    }
}

// Words may come in any case and order, and unknown ones are ignored. Each call starts again from
// left-aligned plain text, so the bold of the first call does not carry over to the second.
TEST(PageLayout, StaticTextDetailsAndPrintableText) {
    StaticTextDetails details = parseStaticTextDetails("Center;BOLD;italics;whatever");
    EXPECT_EQ(details.alignment, StaticTextDetails::kCentre);
    EXPECT_TRUE(details.bold);
    EXPECT_TRUE(details.italics);
    details = parseStaticTextDetails("right");
    EXPECT_EQ(details.alignment, StaticTextDetails::kRight);
    EXPECT_FALSE(details.bold);
    details = parseStaticTextDetails(nullptr);
    EXPECT_EQ(details.alignment, StaticTextDetails::kLeft);

    // Tab, carriage return and the control bytes 01 and 7F are dropped, while the line feed stays.
    // Bytes above 7F must pass, or UTF-8 letters would be destroyed.
    EXPECT_EQ(printableText("a\tb\r\nc\x01\x7f d\xc3\xa9"), "ab\nc d\xc3\xa9");
}

TEST(PageLayout, IconSize) {
    // Starts at -1 so that the zeros below must have been written by the call.
    int32_t w = -1, h = -1;
    parseIconSize(nullptr, w, h);
    EXPECT_EQ(w, 0);
    EXPECT_EQ(h, 0);
    parseIconSize("size=24", w, h);
    EXPECT_EQ(w, 24);
    EXPECT_EQ(h, 24);
    // Size sets both sides and a later entry overrides its own side. The width here is no number,
    // so it keeps the 24.
    parseIconSize("size=24;Height=16;width=x", w, h);
    EXPECT_EQ(w, 24);
    EXPECT_EQ(h, 16);
}

TEST(PageLayout, SlideChoiceWithAFixedSeed) {
    EXPECT_EQ(slideCount("3"), 3);
    EXPECT_EQ(slideCount("x"), 0);
    EXPECT_EQ(slideCount(nullptr), 0);

    // The fixed seed makes each run draw the same numbers, so the check that all slides turn up
    // cannot fail by chance.
    std::minstd_rand generator(12345);
    // The mask clears the sign bit, because the function must return a non-negative int.
    const auto next = [&] { return static_cast<int>(generator() & 0x7fffffff); };
    int32_t last = -1;
    // With no slides the answer is -1 and the remembered slide stays untouched.
    EXPECT_EQ(chooseSlideIndex(0, last, next), -1);
    EXPECT_EQ(last, -1);
    // n = 1 always shows slide 0.
    for (int k = 0; k < 5; ++k) EXPECT_EQ(chooseSlideIndex(1, last, next), 0);
    // n = 2: two consecutive slide shows never show the same picture.
    last = -1;
    int32_t previous = chooseSlideIndex(2, last, next);
    for (int k = 0; k < 50; ++k) {
        const int32_t index = chooseSlideIndex(2, last, next);
        EXPECT_NE(index, previous);
        previous = index;
    }
    // n = 3: every slide turns up, never twice in a row, always in range.
    std::set<int32_t> seen;
    // The remembered slide carries over from the two-slide run, so even the first choice out of
    // three must differ from it.
    previous = last;
    for (int k = 0; k < 100; ++k) {
        const int32_t index = chooseSlideIndex(3, last, next);
        ASSERT_GE(index, 0);
        ASSERT_LT(index, 3);
        EXPECT_NE(index, previous);
        previous = index;
        seen.insert(index);
    }
    EXPECT_EQ(seen.size(), 3u);

    EXPECT_EQ(slideAlias("Slide", 2), "Slide2");
    // The alias is limited to 199 characters; a name of 250 fills it and the number is cut off.
    EXPECT_EQ(slideAlias(std::string(250, 'n').c_str(), 7).size(), 199u);
}

TEST(PageLayout, ImageWindowAlignment) {
    // Alignment applies only if the box is larger than the bitmap on both sides. Centring then
    // gives 10 + (100 - 40) / 2 = 40 across and 20 + (50 - 30) / 2 = 30 down, and right alignment
    // gives 10 + 100 - 40 - 1 = 69.
    int32_t x = 0, y = 0;
    // A box equal to the bitmap is not aligned.
    imageWindowPosition({10, 20, 40, 30}, kAlignCenter, kAlignCenter, 40, 30, x, y);
    EXPECT_EQ(x, 10);
    EXPECT_EQ(y, 20);
    // Larger on both sides: centred.
    imageWindowPosition({10, 20, 100, 50}, kAlignCenter, kAlignCenter, 40, 30, x, y);
    EXPECT_EQ(x, 40);
    EXPECT_EQ(y, 30);
    // Right and bottom leave one pixel.
    imageWindowPosition({10, 20, 100, 50}, kAlignRight, kAlignBottom, 40, 30, x, y);
    EXPECT_EQ(x, 69);
    EXPECT_EQ(y, 39);
    // Larger on one side only: not aligned.
    imageWindowPosition({10, 20, 100, 30}, kAlignCenter, kAlignCenter, 40, 30, x, y);
    EXPECT_EQ(x, 10);
}

// The flag forces state 4. Without it only a 4 is reset to 0, and other states pass through
// unchanged.
TEST(PageLayout, PageState) {
    EXPECT_EQ(pageStateFor(true, 0), 4);
    EXPECT_EQ(pageStateFor(true, 1), 4);
    EXPECT_EQ(pageStateFor(false, 4), 0);  // all valid again: 4 becomes 0
    EXPECT_EQ(pageStateFor(false, 1), 1);
    EXPECT_EQ(pageStateFor(false, 5), 5);
    EXPECT_EQ(pageStateFor(false, 0), 0);
}

// The key is the character after the ampersand, with letters in upper case. A doubled ampersand
// yields the ampersand itself, and one at the end or before a non-ASCII byte yields 0. Log names
// drop ampersands and spaces.
TEST(PageLayout, MnemonicsAndLogNames) {
    EXPECT_EQ(mnemonicKeyCode("&Next >"), 'N');
    EXPECT_EQ(mnemonicKeyCode("< &back"), 'B');
    EXPECT_EQ(mnemonicKeyCode("Save &1"), '1');
    EXPECT_EQ(mnemonicKeyCode("A&&B"), '&');
    EXPECT_EQ(mnemonicKeyCode("Cancel"), 0);
    EXPECT_EQ(mnemonicKeyCode("End&"), 0);
    EXPECT_EQ(mnemonicKeyCode("\xc3\xa9&\xc3\xa9"), 0);
    EXPECT_EQ(mnemonicKeyCode(nullptr), 0);

    EXPECT_EQ(controlLogName("< &Back"), "<Back");
    EXPECT_EQ(controlLogName("I &agree to it"), "Iagreetoit");
    EXPECT_EQ(controlLogName(nullptr), "");
}

TEST(PageLayout, FieldPositions) {
    // An x of -1 selects the default column, which grows with the scale and is 50 at 2.0.
    EXPECT_EQ(fieldColumn(layoutOf(-1, -1, 0, 0), 2.0, 760), 50);
    EXPECT_EQ(fieldColumn(layoutOf(10, -1, 0, 0, kAlignRight), 1.0, 760), 750);
    EXPECT_EQ(fieldColumn(layoutOf(10, -1, 0, 0), 1.5, 760), 15);
    int32_t row = 65;
    fieldRow(layoutOf(-1, -1, 0, 0), 1.0, 520, row);
    EXPECT_EQ(row, 65);
    // Counted from the bottom: 520 - 100 = 420. The call before it had y = -1 and left the running
    // row as it was.
    fieldRow(layoutOf(-1, 100, 0, 0, kAlignNone, kAlignBottom), 1.0, 520, row);
    EXPECT_EQ(row, 420);

    int32_t x = 7, y = 8;
    // An x of 0 and a y of -1 both count as not given, so the caller's position stays even with
    // right and bottom alignment.
    alignedFieldPosition(0, -1, kAlignRight, kAlignBottom, 1.0, 760, 520, x, y);
    EXPECT_EQ(x, 7);
    EXPECT_EQ(y, 8);
    alignedFieldPosition(10, 20, kAlignRight, kAlignBottom, 1.0, 760, 520, x, y);
    EXPECT_EQ(x, 750);
    EXPECT_EQ(y, 500);
}

}  // namespace

// Tab order: rows from the top, each from the left; a label beside a taller
// box shares its row, a control whose top is below a row's middle starts the
// next one.
TEST(PageLayout, ReadingOrder) {
    // The order lists indexes into rects, not positions. In the label case the box spans 140 to
    // 170 with its middle at 155; the label's top at 145 is above that, so both share a row and
    // the label comes first by its x. The top at 190 starts the next row. Beside the tall list
    // both controls start above its middle at 175 and, having the same x, go from top to bottom.
    struct Case {
        const char* what;
        std::vector<PageRect> rects;
        std::vector<size_t> order;
    } const cases[] = {
        {"empty", {}, {}},
        {"buttons of one row, created right to left",
         {{528, 448, 106, 40}, {26, 448, 106, 40}, {409, 448, 106, 40}}, {1, 2, 0}},
        {"label and taller box, then the next row",
         {{133, 140, 500, 30}, {30, 145, 90, 20}, {30, 190, 300, 30}}, {1, 0, 2}},
        {"a field created after the buttons below it",
         {{26, 448, 106, 40}, {30, 60, 400, 24}, {30, 20, 400, 20}}, {2, 1, 0}},
        {"a tall list beside two stacked controls",
         {{20, 115, 220, 120}, {260, 115, 220, 40}, {260, 160, 220, 120}}, {0, 1, 2}},
        {"equal places keep their order", {{10, 10, 5, 5}, {10, 10, 5, 5}}, {0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(readingOrder(c.rects), c.order);
    }
}

// The window's fit to the screen: the scales shrink only when the largest
// page, with the window's borders, is larger than the work area, and then
// just enough on the tighter side.
TEST(PageLayout, ScreenFit) {
    // The room on a side is the area minus the frame minus one pixel, and the factor is that room
    // divided by the scaled page, at most 1. With a caption of 40 on a height of 400 the room is
    // 359, so a page of 390 gets 359 / 390. The smaller factor of the two sides wins.
    struct Case {
        const char* what;
        int32_t pageWidth, pageHeight;
        double scale;
        int32_t areaWidth, areaHeight, frameWidth, frameHeight;
        double expected;
    } const cases[] = {
        {"a page that fits keeps its scale", 500, 390, 1.32, 1366, 768, 0, 0, 1.0},
        {"large fonts on a laptop: too tall", 500, 390, 2.03, 1366, 768, 0, 0, 767.0 / (390 * 2.03)},
        {"the caption counts", 500, 390, 1.0, 1366, 400, 0, 40, 359.0 / 390},
        {"twice the scale: half the room", 500, 390, 1.32, 683, 384, 0, 0, 383.0 / (390 * 1.32)},
        {"too wide and too tall: the tighter side", 760, 300, 1.0, 600, 500, 0, 0, 599.0 / 760},
        {"nothing known of the screen", 500, 390, 2.0, 0, 0, 0, 0, 1.0},
        {"negative metrics count as none", 500, 390, 1.0, 1366, 391, -1, -1, 1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const double factor = screenFitFactor(c.pageWidth, c.pageHeight, c.scale, c.areaWidth, c.areaHeight,
                                              c.frameWidth, c.frameHeight);
        EXPECT_NEAR(factor, c.expected, 1e-9);
        // The shrunk page with its frame fits the area on both sides.
        if (c.areaWidth > 0) {
            // Uses the rounded lengths, because rounding up may add half a pixel to the exact
            // product; the pixel held back in the room absorbs it.
            EXPECT_LE(scaleLength(c.pageWidth, c.scale * factor) + std::max(c.frameWidth, 0), c.areaWidth);
            EXPECT_LE(scaleLength(c.pageHeight, c.scale * factor) + std::max(c.frameHeight, 0), c.areaHeight);
        }
    }
}

// A button grows to its label towards the page's inside and stays on the
// page; buttons that grew into each other in one row are moved apart.
TEST(PageLayout, ButtonsFitTheirLabels) {
    // A button placed from the right keeps its right edge: 528 + 106 = 634, and 634 - 150 = 484.
    // One placed from the left keeps x, unless it would leave the 660 wide page: 600 + 100 is too
    // far, so x becomes 560.
    struct Case {
        const char* what;
        PageRect rect;
        bool fromRight;
        int32_t needed;
        PageRect expected;
    } const cases[] = {
        {"wide enough: unchanged", {528, 448, 106, 40}, true, 90, {528, 448, 106, 40}},
        {"counted from the right: grows leftwards", {528, 448, 106, 40}, true, 150, {484, 448, 150, 40}},
        {"counted from the left: grows rightwards", {26, 448, 106, 40}, false, 150, {26, 448, 150, 40}},
        {"kept inside the page", {600, 448, 50, 40}, false, 100, {560, 448, 100, 40}},
        {"never wider than the page", {10, 448, 50, 40}, false, 900, {0, 448, 660, 40}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A copy, because the function changes the rectangle in place and the cases are const.
        PageRect rect = c.rect;
        fitButtonToLabel(rect, c.fromRight, c.needed, 660);
        EXPECT_EQ(rect.x, c.expected.x);
        EXPECT_EQ(rect.y, c.expected.y);
        EXPECT_EQ(rect.w, c.expected.w);
        EXPECT_EQ(rect.h, c.expected.h);
    }

    // Finish grew over the language button beside it; Cancel on the left
    // and a button in another row stay where they are.
    std::vector<PageRect> rects = {{400, 448, 234, 40}, {379, 448, 136, 40}, {26, 448, 106, 40}, {379, 10, 136, 40}};
    // The flags say which buttons are placed from the right, and 13 is the gap to keep between
    // neighbours.
    separateButtons(rects, {true, true, false, true}, 13);
    EXPECT_EQ(rects[0].x, 400);
    EXPECT_EQ(rects[1].x, 400 - 13 - 136);
    EXPECT_EQ(rects[2].x, 26);
    EXPECT_EQ(rects[3].x, 379);
    // Three in a row from the right, each pushed past the one before it.
    rects = {{500, 0, 100, 30}, {480, 0, 100, 30}, {470, 0, 100, 30}};
    // Work goes from right to left, since each button is placed against the new position of its
    // neighbour: 500 - 10 - 100 = 390, then 390 - 10 - 100 = 280. Measured against the old 480,
    // the third would end up overlapping the second.
    separateButtons(rects, {true, true, true}, 10);
    EXPECT_EQ(rects[0].x, 500);
    EXPECT_EQ(rects[1].x, 390);
    EXPECT_EQ(rects[2].x, 280);
}
