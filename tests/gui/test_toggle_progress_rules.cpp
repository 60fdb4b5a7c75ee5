// Check-box and radio geometry and the progress bars' arithmetic, without a
// display.
#include <gtest/gtest.h>

#include "gui/controls/fonts.h"
#include "gui/controls/progress_bars.h"
#include "gui/controls/toggle_controls.h"

namespace {

class ScaleOne : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = DisplayScale;
        DisplayScale = 1.0;
    }
    void TearDown() override { DisplayScale = saved_; }
    double saved_ = 1.0;
};

}  // namespace

TEST(ToggleRules, StateSlots) {
    EXPECT_EQ(ToggleStateSlot(false, false, true), 0);
    EXPECT_EQ(ToggleStateSlot(false, true, true), 1);
    EXPECT_EQ(ToggleStateSlot(false, true, false), 2);  // disabled shows no hover
    EXPECT_EQ(ToggleStateSlot(true, false, true), 3);
    EXPECT_EQ(ToggleStateSlot(true, true, true), 4);
    EXPECT_EQ(ToggleStateSlot(true, true, false), 5);
}

TEST_F(ScaleOne, NativeToggleGeometry) {
    struct Case {
        const char* label;
        bool checkBox;
        wxSize requested;
        int nativeWidth, nativeHeight;
        wxSize size;
        wxPoint labelPosition;
    } cases[] = {
        // A label 100 px wide: 100 + nw + 2 x 3.
        {"check box fits", true, {-1, -1}, 20, 18, {126, 21}, {23, 2}},
        {"check box taller native", true, {-1, -1}, 20, 30, {126, 30}, {23, 6}},
        {"check box requested", true, {300, 40}, 20, 18, {300, 40}, {23, 11}},
        {"radio fits", false, {-1, -1}, 20, 18, {126, 18}, {23, 0}},
        {"radio requested height", false, {-1, 50}, 20, 18, {126, 50}, {23, 0}},
    };
    for (const Case& c : cases) {
        const NativeToggleGeometry g = ComputeNativeToggleGeometry(c.checkBox, c.requested, 100, 17,
                                                                   c.nativeWidth, c.nativeHeight);
        EXPECT_EQ(g.size, c.size) << c.label;
        EXPECT_EQ(g.labelPosition, c.labelPosition) << c.label;
    }
}

TEST(ProgressRules, RangeAndFill) {
    EXPECT_EQ(NormalisedProgressRange(0), 100);
    EXPECT_EQ(NormalisedProgressRange(-5), 100);
    EXPECT_EQ(NormalisedProgressRange(7), 7);
    EXPECT_EQ(ProgressFillWidth(50, 200, 100), 100);
    EXPECT_EQ(ProgressFillWidth(-5, 200, 100), -10);
    EXPECT_EQ(ProgressFillWidth(1, 200, 0), 2);  // a range below 1 is 100
    // No overflow for large values and spans.
    EXPECT_EQ(ProgressFillWidth(2000000000, 2000, 2000000000), 2000);
}

TEST(ProgressRules, RoundedLookNeedsRoomForTheGrids) {
    EXPECT_TRUE(ProgressBarHasRoundedLook(600, 24, 6));
    EXPECT_TRUE(ProgressBarHasRoundedLook(22, 14, 6));   // W = 4r - 2, H = 2r + 2
    EXPECT_FALSE(ProgressBarHasRoundedLook(21, 14, 6));
    EXPECT_FALSE(ProgressBarHasRoundedLook(600, 13, 6));
    EXPECT_FALSE(ProgressBarHasRoundedLook(600, 24, 0));
}

TEST(ProgressRules, BlitsTileTheBar) {
    const int W = 600, H = 24, r = 6;
    for (int fill : {2, 3, 100, W - 4 * r + 2}) {
        ProgressBlit b[6];
        ComputeProgressBlits(W, H, r, fill, b);
        EXPECT_EQ(b[0].destination.x + b[0].size.x, r);
        // Fill left cap, body and right cap follow each other ...
        EXPECT_EQ(b[3].destination.x + b[3].size.x, b[4].destination.x);
        EXPECT_EQ(b[4].destination.x + b[4].size.x, b[5].destination.x);
        // ... and the rest of the track starts where the fill ends and ends at the right cap.
        EXPECT_EQ(b[5].destination.x + b[5].size.x, b[1].destination.x) << fill;
        EXPECT_EQ(b[1].destination.x + b[1].size.x, b[2].destination.x) << fill;
        EXPECT_EQ(b[2].destination.x + b[2].size.x, W);
        EXPECT_GE(b[1].size.x, 0);
        for (const ProgressBlit& blit : b) {
            EXPECT_EQ(blit.size.y, H);
            EXPECT_GE(blit.source.x, 0);
            EXPECT_LE(blit.source.x + blit.size.x, W);
        }
        EXPECT_EQ(b[3].source.y, H);  // the fill comes from the bottom half
        EXPECT_EQ(b[0].source.y, 0);
    }
}

TEST(ProgressRules, RenderedImageHalves) {
    const wxColour track(200, 200, 200), fill(0, 120, 240), parent(255, 255, 255);
    const wxImage image = RenderProgressBarImage(600, 24, 6, track, fill, parent);
    ASSERT_TRUE(image.IsOk());
    EXPECT_EQ(image.GetWidth(), 600);
    EXPECT_EQ(image.GetHeight(), 48);
    // The middle of the empty track is the track colour; the middle of the
    // fill is a shade between the fill colour and its darker form.
    EXPECT_EQ(image.GetRed(300, 12), 200);
    EXPECT_EQ(image.GetBlue(300, 24 + 12) > 150, true);
    EXPECT_LT(image.GetRed(300, 24 + 12), 10);
    EXPECT_FALSE(RenderProgressBarImage(20, 24, 6, track, fill, parent).IsOk());
}
