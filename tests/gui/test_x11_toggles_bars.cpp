// Check boxes, radio buttons and progress bars in a real window under Xvfb:
// clicks and keys, the disabled look, the fitted native check box and its
// label, and what the bars paint.
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include <wx/bitmap.h>
#include <wx/dcmemory.h>
#include <wx/frame.h>
#include <wx/panel.h>
#include <wx/tooltip.h>
#include <wx/uiaction.h>

#include "gui/controls/colours.h"
#include "gui/controls/fonts.h"
#include "gui/controls/progress_bars.h"
#include "gui/controls/toggle_controls.h"
#include "gui_test_support.h"

namespace {

// The theme background is the owner's, so every pixel of a disabled control
// lies between it and the 20 % blends.
constexpr uint32_t kColours[2] = {0xFFE6E6E6u, 0xFF101010u};        // (230, 230, 230), (16, 16, 16)
constexpr uint32_t kActiveColours[2] = {0xFF2080F0u, 0xFF101010u};  // (240, 128, 32)
constexpr uint32_t kHover = 0xFF0000FFu;                            // red
constexpr uint32_t kMark = 0xFFFFFFFFu;                             // white
const wxColour kOwnerBackground(230, 230, 230);

struct Event {
    wxEventType type;
    int id;
};

class Toggles : public testing::Test {
protected:
    void SetUp() override {
        keptScale_ = DisplayScale;
        DisplayScale = 1.0;
        frame_ = new wxFrame(nullptr, wxID_ANY, "toggles", wxPoint(0, 0), wxSize(700, 400));
        owner_ = new wxPanel(frame_, wxID_ANY, wxPoint(0, 0), wxSize(700, 400));
        owner_->SetBackgroundColour(kOwnerBackground);
        auto record = [this](wxCommandEvent& event) { events_.push_back({event.GetEventType(), event.GetId()}); };
        owner_->Bind(wxEVT_CHECKBOX, record);
        owner_->Bind(wxEVT_RADIOBUTTON, record);
        frame_->Show();
        ASSERT_TRUE(gui_test::PumpUntil([this] { return frame_->IsShownOnScreen(); }));
    }
    void TearDown() override {
        frame_->Destroy();
        gui_test::Pump(20);
        DisplayScale = keptScale_;
    }

    wxSpecialRadioButton* radio(wxWindowID id, wxPoint position, long style = 0) {
        return new wxSpecialRadioButton(owner_, id, "Radio", position, wxSize(160, 34), kColours, kActiveColours,
                                        style, 0, nullptr, kHover, kMark, 17, 11, 6);
    }
    void key(wxWindow* window, int code) {
        ASSERT_TRUE(gui_test::FocusOn(window));
        wxUIActionSimulator simulator;
        simulator.Char(code);
        gui_test::Pump(150);
    }
    wxSpecialCheckBox* check(wxWindowID id, wxPoint position) {
        return new wxSpecialCheckBox(owner_, id, "Check", position, wxSize(160, 34), kColours, kActiveColours, 0,
                                     0, nullptr, kHover, kMark);
    }
    static wxPoint centre(wxWindow* window) {
        const wxRect r = window->GetScreenRect();
        return wxPoint(r.x + r.width / 2, r.y + r.height / 2);
    }
    void click(wxWindow* window) {
        wxUIActionSimulator simulator;
        simulator.MouseMove(centre(window));
        gui_test::Pump(30);
        simulator.MouseClick();
    }
    template <class Draws>
    static wxImage paint(Draws& control, wxSize size) {
        wxBitmap bitmap(size.x, size.y, 24);
        {
            wxMemoryDC dc(bitmap);
            control(dc);
        }
        return bitmap.ConvertToImage();
    }

    double keptScale_ = 1.0;
    wxFrame* frame_ = nullptr;
    wxPanel* owner_ = nullptr;
    std::vector<Event> events_;
};

}  // namespace

TEST_F(Toggles, SkinnedRadioAndCheckBoxClicks) {
    auto* r = radio(11, wxPoint(20, 20));
    auto* c = check(12, wxPoint(20, 80));
    gui_test::Pump(30);

    // An unchecked radio posts but stays unchecked until its field sets it.
    click(r);
    ASSERT_TRUE(gui_test::PumpUntil([&] { return events_.size() == 1; }));
    EXPECT_EQ(events_[0].type, wxEVT_RADIOBUTTON);
    EXPECT_EQ(events_[0].id, 11);
    EXPECT_FALSE(r->GetValue());
    // A checked one posts nothing.
    r->SetValue(true);
    click(r);
    gui_test::Pump(150);
    EXPECT_EQ(events_.size(), 1u);

    // A check box toggles at once and posts.
    click(c);
    ASSERT_TRUE(gui_test::PumpUntil([&] { return events_.size() == 2; }));
    EXPECT_EQ(events_[1].type, wxEVT_CHECKBOX);
    EXPECT_EQ(events_[1].id, 12);
    EXPECT_TRUE(c->GetValue());

    // Space clicks a focused check box as the pointer does; on the chosen
    // radio button it changes nothing.
    key(c, WXK_SPACE);
    ASSERT_TRUE(gui_test::PumpUntil([&] { return events_.size() == 3; }));
    EXPECT_EQ(events_[2].type, wxEVT_CHECKBOX);
    EXPECT_FALSE(c->GetValue());
    key(r, WXK_SPACE);
    EXPECT_EQ(events_.size(), 3u);
    // Enter is the page's (its default button), not the check box's.
    key(c, WXK_RETURN);
    EXPECT_EQ(events_.size(), 3u);
    EXPECT_FALSE(c->GetValue());
}

// The arrow keys walk a radio group (round at its ends, past a disabled
// option) and choose the option they reach; the group ends where the next
// one starts. From the keyboard a group is one stop: its chosen option.
TEST_F(Toggles, ArrowKeysChooseWithinTheRadioGroup) {
    auto* first = radio(31, wxPoint(20, 20), wxRB_GROUP);
    auto* second = radio(32, wxPoint(20, 60));
    auto* off = radio(33, wxPoint(20, 100));
    auto* other = radio(34, wxPoint(20, 140), wxRB_GROUP);
    off->Enable(false);
    const std::vector<wxSpecialRadioButton*> group = {first, second, off};
    EXPECT_EQ(first->GroupMembers(), group);
    EXPECT_EQ(off->GroupMembers(), group);
    EXPECT_EQ(other->GroupMembers(), std::vector<wxSpecialRadioButton*>{other});
    // The field chooses the option that was clicked.
    owner_->Bind(wxEVT_RADIOBUTTON, [&](wxCommandEvent& event) {
        for (wxSpecialRadioButton* option : group) option->SetValue(option->GetId() == event.GetId());
        event.Skip();
    });
    first->SetValue(true);
    EXPECT_TRUE(first->AcceptsFocusFromKeyboard());
    EXPECT_FALSE(second->AcceptsFocusFromKeyboard());

    const struct {
        int key;
        wxSpecialRadioButton* from;
        wxSpecialRadioButton* to;
    } steps[] = {{WXK_RIGHT, first, second}, {WXK_DOWN, second, first}, {WXK_LEFT, first, second},
                 {WXK_UP, second, first}};
    for (const auto& step : steps) {
        SCOPED_TRACE(step.to->GetId());
        key(step.from, step.key);
        ASSERT_TRUE(gui_test::PumpUntil([&] { return step.to->GetValue(); }));
        EXPECT_EQ(wxWindow::FindFocus(), step.to);
        EXPECT_FALSE(step.from->GetValue());
        EXPECT_FALSE(other->GetValue());
    }
    EXPECT_TRUE(second->GetValue() || first->GetValue());
    EXPECT_FALSE(off->GetValue());
}

// A focused, enabled skinned control shows a ring in its own text colour;
// without the focus the same pixels are the control's background.
TEST_F(Toggles, FocusRingInTheLabelColour) {
    auto* c = check(41, wxPoint(20, 20));
    auto draw = [&](wxDC& dc) { c->Draw(dc); };
    c->SetInteractionState(false, false, false);
    const wxImage plain = paint(draw, wxSize(160, 34));
    c->SetInteractionState(true, false, false);
    const wxImage focused = paint(draw, wxSize(160, 34));
    for (const wxPoint& at : {wxPoint(80, 0), wxPoint(80, 33), wxPoint(159, 17), wxPoint(1, 30)}) {
        SCOPED_TRACE(testing::Message() << at.x << "," << at.y);
        EXPECT_EQ(wxColour(focused.GetRed(at.x, at.y), focused.GetGreen(at.x, at.y), focused.GetBlue(at.x, at.y)),
                  wxColour(16, 16, 16));
        EXPECT_NE(wxColour(plain.GetRed(at.x, at.y), plain.GetGreen(at.x, at.y), plain.GetBlue(at.x, at.y)),
                  wxColour(16, 16, 16));
    }
    c->Enable(false);
    const wxImage disabled = paint(draw, wxSize(160, 34));
    EXPECT_NE(wxColour(disabled.GetRed(80, 0), disabled.GetGreen(80, 0), disabled.GetBlue(80, 0)),
              wxColour(16, 16, 16));
}

TEST_F(Toggles, DisabledRadioIsFadedWithoutHalo) {
    auto* r = radio(21, wxPoint(20, 20));
    const wxColour faded = BlendColours(wxColour(16, 16, 16), kOwnerBackground, 0.2f);
    for (bool checked : {false, true}) {
        r->SetValue(checked);
        r->SetInteractionState(false, true, false);  // hovered when disabled
        r->Enable(false);
        auto draw = [&](wxDC& dc) { r->Draw(dc); };
        const wxImage image = paint(draw, wxSize(34, 34));  // the circle's square only
        const wxColour fadedActive = BlendColours(wxColour(240, 128, 32), kOwnerBackground, 0.2f);
        for (int y = 0; y < 34; ++y)
            for (int x = 0; x < 34; ++x) {
                const int red = image.GetRed(x, y), green = image.GetGreen(x, y), blue = image.GetBlue(x, y);
                // No red halo: red never stands out from green beyond the faded active colour.
                EXPECT_LE(red - green, fadedActive.Red() - fadedActive.Green() + 1) << x << "," << y;
                EXPECT_GE(green, std::min<int>(faded.Green(), fadedActive.Green()) - 1) << x << "," << y;
                (void)blue;
            }
        r->Enable(true);
    }
    // Enabled and hovered, the halo shows.
    r->SetValue(false);
    r->SetInteractionState(false, true, false);
    auto draw = [&](wxDC& dc) { r->Draw(dc); };
    const wxImage hovered = paint(draw, wxSize(34, 34));
    EXPECT_GT(hovered.GetRed(17, 1) - hovered.GetGreen(17, 1), 50);
}

TEST_F(Toggles, FittedCustomCheckBoxAndItsLabel) {
    auto* box = new wxCustomCheckBox(owner_, owner_, 31, "Accept the licence", wxPoint(20, 200), wxSize(-1, -1), 0,
                                     wxColour(0, 0, 128), 0x808080u);
    wxCoord textWidth = 0, textHeight = 0;
    const wxFont font = owner_->GetFont();
    owner_->GetTextExtent("Accept the licence", &textWidth, &textHeight, nullptr, nullptr, &font);
    wxCheckBox plain(owner_, wxID_ANY, wxEmptyString, wxPoint(400, 300));
    const wxSize native = plain.GetSize();
    EXPECT_EQ(box->GetSize().x, textWidth + native.x + 2 * 3);
    wxCustomStaticText* label = box->GetLabelWindow();
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->GetParent(), owner_);
    EXPECT_EQ(label->GetPosition(), box->GetPosition() + box->GetLabelPosition());

    // The label follows the control.
    box->Move(30, 220);
    EXPECT_EQ(label->GetPosition(), wxPoint(30, 220) + box->GetLabelPosition());
    box->Enable(false);
    EXPECT_FALSE(label->IsEnabled());
    box->Enable(true);
    box->SetToolTipText("tip");
    ASSERT_NE(label->GetToolTip(), nullptr);
    EXPECT_EQ(label->GetToolTip()->GetTip(), "tip");

    // A click on the label toggles the box and posts, as a native label does.
    gui_test::Pump(50);
    click(label);
    ASSERT_TRUE(gui_test::PumpUntil([&] { return !events_.empty(); }));
    EXPECT_EQ(events_[0].type, wxEVT_CHECKBOX);
    EXPECT_EQ(events_[0].id, 31);
    EXPECT_TRUE(box->GetValue());

    box->Show(false);
    EXPECT_FALSE(label->IsShown());
    delete box;  // the label goes with it
    gui_test::Pump(20);
    EXPECT_EQ(owner_->FindWindow(31), nullptr);
}

TEST_F(Toggles, CustomRadioLabelSelects) {
    auto* first = new wxCustomRadioButton(owner_, owner_, 41, "One", wxPoint(20, 300), wxSize(-1, -1),
                                          wxRB_GROUP, wxColour(), 0x808080u);
    auto* second = new wxCustomRadioButton(owner_, owner_, 42, "Two", wxPoint(200, 300), wxSize(-1, -1), 0,
                                           wxColour(), 0x808080u);
    first->SetValue(true);
    gui_test::Pump(50);
    click(second->GetLabelWindow());
    ASSERT_TRUE(gui_test::PumpUntil([&] { return !events_.empty(); }));
    EXPECT_EQ(events_[0].type, wxEVT_RADIOBUTTON);
    EXPECT_EQ(events_[0].id, 42);
    EXPECT_TRUE(second->GetValue());
}

TEST_F(Toggles, SpecialBarPaintsFillThenTrack) {
    // A fill that stands out from the page (3:1 or more keeps its colour).
    const uint32_t track = 0xFFC8C8C8u, fill = 0xFF006000u;
    auto* bar = new wxSpecialProgressBar(owner_, 51, 100, wxPoint(20, 20), wxSize(200, 20), 0, 5, track, fill);
    bar->SetValue(50);
    auto draw = [&](wxDC& dc) { bar->DrawBar(dc); };
    wxImage image = paint(draw, wxSize(200, 20));
    EXPECT_EQ(image.GetGreen(98, 10), 0x60);
    EXPECT_EQ(image.GetRed(98, 10), 0);
    EXPECT_EQ(image.GetRed(102, 10), 0xC8);
    bar->SetValue(100);
    image = paint(draw, wxSize(200, 20));
    EXPECT_EQ(image.GetGreen(199, 10), 0x60);
}

// A bar lost in the page (white on white) takes the page's text colour, and
// its track, as light as the page, gets an outline in that colour.
TEST_F(Toggles, SpecialBarStaysVisibleOnItsPage) {
    owner_->SetBackgroundColour(*wxWHITE);
    owner_->SetForegroundColour(wxColour(0x20, 0x20, 0x20));
    auto* bar = new wxSpecialProgressBar(owner_, 52, 100, wxPoint(20, 60), wxSize(200, 20), 0, 5, 0xFFFFFFFFu,
                                         0xFFFFFFFFu);
    EXPECT_EQ(bar->GetFillColour(), wxColour(0x20, 0x20, 0x20));
    EXPECT_TRUE(bar->IsOutlined());
    bar->SetValue(0);
    auto draw = [&](wxDC& dc) { bar->DrawBar(dc); };
    const wxImage image = paint(draw, wxSize(200, 20));
    EXPECT_EQ(image.GetRed(100, 0), 0x20) << "the outline of the empty bar";
    EXPECT_EQ(image.GetRed(100, 10), 0xFF) << "the track inside";
}

TEST_F(Toggles, CustomBarValuesAndRebuilds) {
    auto* bar = new wxCustomProgressBar(owner_, 61, 0, wxPoint(20, 100), wxSize(600, 24), 0, 6);
    bar->SetBackgroundColour(wxColour(200, 200, 200));
    bar->SetForegroundColour(wxColour(0, 100, 220));
    EXPECT_EQ(bar->GetRange(), 100);
    bar->SetRange(0);
    EXPECT_EQ(bar->GetRange(), 100);
    bar->SetValue(150);
    EXPECT_EQ(bar->GetValue(), 100);
    bar->SetValue(-5);
    EXPECT_EQ(bar->GetValue(), -5);

    // A negative value shows the empty track: the top half of the bitmap.
    auto draw = [&](wxDC& dc) { bar->DrawBar(dc); };
    const wxImage empty = paint(draw, wxSize(600, 24));
    const wxImage full = RenderProgressBarImage(600, 24, 6, wxColour(200, 200, 200), wxColour(0, 100, 220),
                                                owner_->GetBackgroundColour());
    for (int x : {0, 5, 300, 599}) EXPECT_EQ(empty.GetRed(x, 12), full.GetRed(x, 12)) << x;
    bar->SetValue(1);  // 1 x 578 / 100 = 5 pixels
    bar->SetValue(0);
    const int rebuilds = bar->GetRebuildCount();

    // A thousand distinct values: no rebuild.
    for (int i = 1; i <= 1000; ++i) bar->SetValue(i % 2 ? i % 100 : 100 - i % 100);
    EXPECT_EQ(bar->GetRebuildCount(), rebuilds);

    // A new background colour rebuilds at the next paint.
    bar->SetValue(0);
    bar->SetBackgroundColour(wxColour(180, 180, 180));
    const wxImage after = paint(draw, wxSize(600, 24));
    EXPECT_EQ(bar->GetRebuildCount(), rebuilds + 1);
    EXPECT_EQ(after.GetRed(300, 12), 180);
}

TEST_F(Toggles, SmallBarDrawsFlat) {
    auto* bar = new wxCustomProgressBar(owner_, 71, 100, wxPoint(20, 200), wxSize(100, 8), 0, 6);
    bar->SetBackgroundColour(wxColour(200, 200, 200));
    bar->SetForegroundColour(wxColour(0, 0, 255));
    bar->SetValue(50);
    auto draw = [&](wxDC& dc) { bar->DrawBar(dc); };
    const wxImage image = paint(draw, wxSize(100, 8));
    EXPECT_EQ(image.GetBlue(10, 4), 255);
    EXPECT_EQ(image.GetRed(10, 4), 0);
    EXPECT_EQ(image.GetRed(90, 4), 200);
}
