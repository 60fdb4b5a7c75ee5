// The splash window: size, position and what it shows, also after being
// covered.
#include <gtest/gtest.h>

#include <wx/bitmap.h>
#include <wx/frame.h>
#include <wx/panel.h>

#include "gui/controls/splash_screen.h"
#include "gui_test_support.h"

namespace {

// Reads the composed screen rather than the window, so the answer is the colour of whatever lies
// on top at that point. The grab is one pixel in size, hence the fixed index 0, 0.
wxColour screenPixel(int x, int y) {
    const wxImage grab = gui_test::GrabScreen(x, y, 1, 1);
    return wxColour(grab.GetRed(0, 0), grab.GetGreen(0, 0), grab.GetBlue(0, 0));
}

bool isColour(const wxColour& c, int r, int g, int b) { return c.Red() == r && c.Green() == g && c.Blue() == b; }

}  // namespace

TEST(Splash, CentredPictureRepaintedAfterBeingCovered) {
    wxImage picture(400, 300, false);
    picture.SetRGB(wxRect(0, 0, 400, 300), 20, 120, 220);
    // Painted after the full fill, so it overwrites that corner. With the window at 600, 450 the
    // mark covers x 600 to 609 and y 450 to 459, which includes the point 602, 452 probed below.
    picture.SetRGB(wxRect(0, 0, 10, 10), 255, 255, 0);  // a corner mark
    auto* splash = new SplashScreen(wxBitmap(picture), wxSize(400, 300), 0);
    EXPECT_FALSE(splash->IsShown());
    EXPECT_EQ(splash->GetName(), "frame");
    splash->Show();
    splash->Raise();
    ASSERT_TRUE(gui_test::PumpUntil([&] { return splash->IsShownOnScreen(); }));
    // The main display is 1600 x 1200.
    EXPECT_EQ(splash->GetScreenRect(), wxRect(600, 450, 400, 300));
    EXPECT_EQ(splash->GetClientSize(), wxSize(400, 300));
    // A shown window may not be painted yet, so the pixel is polled. The point is the picture's
    // centre: 600 + 200, 450 + 150.
    ASSERT_TRUE(gui_test::PumpUntil([&] { return isColour(screenPixel(800, 600), 20, 120, 220); }))
        << screenPixel(800, 600).GetAsString().utf8_str().data();
    EXPECT_TRUE(isColour(screenPixel(602, 452), 255, 255, 0));

    // Cover the middle, uncover it: the picture comes back.
    auto* cover = new wxFrame(nullptr, wxID_ANY, "", wxPoint(700, 500), wxSize(200, 200), 0);
    auto* panel = new wxPanel(cover, wxID_ANY, wxPoint(0, 0), wxSize(200, 200));
    panel->SetBackgroundColour(wxColour(200, 30, 30));
    cover->Show();
    cover->Raise();
    // Seeing the cover's colour first proves the centre was really hidden; otherwise the last
    // check could pass on pixels that were never repainted.
    ASSERT_TRUE(gui_test::PumpUntil([&] { return isColour(screenPixel(800, 600), 200, 30, 30); }));
    cover->Destroy();
    ASSERT_TRUE(gui_test::PumpUntil([&] { return isColour(screenPixel(800, 600), 20, 120, 220); }))
        << screenPixel(800, 600).GetAsString().utf8_str().data();
    splash->Destroy();
    gui_test::Pump(20);
}
