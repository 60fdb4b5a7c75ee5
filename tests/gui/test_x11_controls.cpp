// The skinned controls in a real window under Xvfb: keyboard and pointer
// clicks, static text colours, what Draw paints, the state bitmaps of the
// title-bar, special dialog and language buttons, and the image list.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include <wx/bitmap.h>
#include <wx/dcmemory.h>
#include <wx/frame.h>
#include <wx/imaglist.h>
#include <wx/panel.h>
#include <wx/uiaction.h>

#include "gui/controls/colours.h"
#include "gui/controls/custom_control.h"
#include "gui/controls/dialog_buttons.h"
#include "gui/controls/fonts.h"
#include "gui/controls/image_ops.h"
#include "gui/controls/title_bar_buttons.h"
#include "gui_test_support.h"

namespace {

// Theme colour values: red in the low byte, opacity in the high byte.
constexpr uint32_t kColours[2] = {0xFF804020u, 0xFF101010u};        // background (32, 64, 128), text (16, 16, 16)
constexpr uint32_t kActiveColours[2] = {0xFF2080F0u, 0xFFFFFFFFu};  // active background (240, 128, 32), white
const wxColour kOwnerBackground(230, 230, 230);

// Compares only red, green and blue. The == of wxColour also compares alpha, so a colour read from
// image pixels could differ from a theme colour that looks the same.
bool sameColour(const wxColour& a, const wxColour& b) {
    return a.Red() == b.Red() && a.Green() == b.Green() && a.Blue() == b.Blue();
}

// Reads the plain RGB bytes and ignores any alpha or mask. The point must lie inside the image.
wxColour at(const wxImage& image, int x, int y) {
    return wxColour(image.GetRed(x, y), image.GetGreen(x, y), image.GetBlue(x, y));
}

// Gives each test its own frame and panel. Controls are built as children of owner_, whose
// background shows behind translucent theme colours, and button clicks bubble up to it and land in
// clicks_. Windows are held as raw pointers because wxWidgets parents delete their children.
class Controls : public testing::Test {
protected:
    void SetUp() override {
        // DisplayScale is a global shared with the controls. It is pinned to 1.0 before any
        // control exists, because the tests name exact pixels and sizes; TearDown puts the kept
        // value back.
        keptScale_ = DisplayScale;
        DisplayScale = 1.0;
        frame_ = new wxFrame(nullptr, wxID_ANY, "controls", wxPoint(0, 0), wxSize(600, 300));
        owner_ = new wxPanel(frame_, wxID_ANY, wxPoint(0, 0), wxSize(600, 300));
        owner_->SetBackgroundColour(kOwnerBackground);
        // wxEVT_BUTTON is a command event, so it propagates from the clicked child to its parent.
        // One handler here therefore records the ids of all the buttons in a test.
        owner_->Bind(wxEVT_BUTTON, [this](wxCommandEvent& event) { clicks_.push_back(event.GetId()); });
        frame_->Show();
        // Focus and simulated input need a window that is really on screen. If this assertion
        // fails, GoogleTest skips the test body but still runs TearDown.
        ASSERT_TRUE(gui_test::PumpUntil([this] { return frame_->IsShownOnScreen(); }));
    }
    void TearDown() override {
        // Destroy only schedules a top-level window for deletion, so events are pumped afterwards
        // to let it happen. The handler bound in SetUp captures this, so the panel should be gone
        // before the fixture object is.
        frame_->Destroy();
        gui_test::Pump(20);
        DisplayScale = keptScale_;
    }

    // Builds a control with the shared theme colours. Control must have a constructor taking these
    // arguments in this order. The panel owns the result, so callers must not delete it; a null
    // disabled pointer means no disabled colour is given.
    template <typename Control>
    Control* make(wxWindowID id, const wxString& label, wxPoint position, wxSize size, int32_t styleValue = 0,
                  const uint32_t* disabled = nullptr) {
        return new Control(owner_, id, label, position, size, kColours, kActiveColours, 0, styleValue, nullptr,
                           disabled);
    }

    // What Draw paints, into a memory DC of the control's size.
    static wxImage paint(wxCustomControl& control) {
        // Calls Draw directly instead of waiting for a paint event, so a test can set the state
        // and look at the picture at once, without the window system in between.
        const wxSize size = control.GetControlSize();
        wxBitmap bitmap(size.x, size.y, 24);
        {
            // The inner scope ends the DC before the bitmap is converted. While a bitmap is still
            // selected into a memory DC, its contents must not be relied on.
            wxMemoryDC dc(bitmap);
            control.Draw(dc);
        }
        return bitmap.ConvertToImage();
    }

    // How many columns from the left edge, on the middle row, have `colour`.
    static int edgeWidth(const wxImage& image, const wxColour& colour) {
        // Counts one unbroken run and stops at the first different pixel, so the result is 0 when
        // the edge pixel itself differs. The bounds check comes first in the loop condition, which
        // keeps a fully matching row from reading past the image.
        int width = 0;
        while (width < image.GetWidth() && sameColour(at(image, width, image.GetHeight() / 2), colour)) ++width;
        return width;
    }

    // Returns screen coordinates, which is what wxUIActionSimulator::MouseMove expects, not
    // coordinates relative to the panel.
    wxPoint screenCentre(wxWindow* window) {
        const wxRect r = window->GetScreenRect();
        return wxPoint(r.x + r.width / 2, r.y + r.height / 2);
    }

    double keptScale_ = 1.0;
    wxFrame* frame_ = nullptr;
    wxPanel* owner_ = nullptr;
    // Ids of clicked buttons in order of arrival, so a test can check both which button fired and
    // how often.
    std::vector<int> clicks_;
};

}  // namespace

TEST_F(Controls, ColoursComeFromThemeValuesOverTheOwner) {
    // Red 0xFF with opacity 0x80, that is 128 of 255. Over the owner's 230 grey this gives about
    // 242 red and 115 green and blue.
    const uint32_t halfRed = 0x800000FFu;
    const uint32_t colours[2] = {halfRed, 0xFF000000u};
    const uint32_t unset = kUnsetColourValue;
    // The active pair is a null pointer, while the disabled colour is a valid pointer to the unset
    // value. The two ways of leaving a colour out are checked separately: the first stays an
    // invalid wxColour, the second comes out white.
    auto* button = new wxDialogButton(owner_, 11, "&Next", wxPoint(10, 10), wxSize(80, 30), colours, nullptr, 0, 0,
                                      nullptr, &unset);
    EXPECT_TRUE(sameColour(button->GetThemeBackground(), BlendColours(*wxRED, kOwnerBackground, 128 / 255.0f)));
    EXPECT_TRUE(sameColour(button->GetDisabledColour(), *wxWHITE));
    EXPECT_FALSE(button->GetActiveBackground().IsOk());  // an absent pair stays unset
    EXPECT_EQ(button->GetPlainLabel(), "Next");
    EXPECT_EQ(button->GetControlFont(), owner_->GetFont());

    // Fully opaque, so nothing of the owner's 230 shows through and the result is exactly 128 in
    // each channel.
    const uint32_t grey = 0xFF808080u;
    auto* other = make<wxDialogButton>(12, "x", wxPoint(100, 10), wxSize(80, 30), 0, &grey);
    EXPECT_TRUE(sameColour(other->GetDisabledColour(), wxColour(128, 128, 128)));

    // The rectangle takes its colour from the second entry of the pair, (16, 16, 16), not from the
    // background entry.
    auto* rect = new wxCustomRect(owner_, 13, wxPoint(200, 10), wxSize(20, 20), kColours);
    EXPECT_TRUE(sameColour(rect->GetColour(), wxColour(16, 16, 16)));
}

TEST_F(Controls, SpaceAndCtrlSpaceClick) {
    auto* button = make<wxDialogButton>(21, "&OK", wxPoint(20, 20), wxSize(100, 32));
    button->SetFocus();
    // Focus changes arrive asynchronously under X11, and simulated keys go to whichever window has
    // the focus. Sending a key before this wait succeeds could lose it.
    ASSERT_TRUE(gui_test::PumpUntil([&] { return button->IsFocused(); }));
    wxUIActionSimulator simulator;
    simulator.Char(WXK_SPACE);
    // The first click is awaited before the second key is sent, so a failure shows which of the
    // two keys did not click.
    ASSERT_TRUE(gui_test::PumpUntil([&] { return clicks_.size() == 1; }));
    simulator.Char(WXK_SPACE, wxMOD_CONTROL);
    ASSERT_TRUE(gui_test::PumpUntil([&] { return clicks_.size() == 2; }));
    EXPECT_EQ(clicks_, (std::vector<int>{21, 21}));
}

TEST_F(Controls, ArrowsMoveTheFocusAndAltShowsMnemonics) {
    // The two buttons sit side by side in creation order, so Right and Tab should both lead from
    // the first to the second, and Left back again.
    auto* first = make<wxDialogButton>(31, "&One", wxPoint(20, 20), wxSize(100, 32));
    auto* second = make<wxDialogButton>(32, "&Two", wxPoint(140, 20), wxSize(100, 32));
    first->SetFocus();
    ASSERT_TRUE(gui_test::PumpUntil([&] { return first->IsFocused(); }));
    wxUIActionSimulator simulator;
    simulator.Char(WXK_RIGHT);
    ASSERT_TRUE(gui_test::PumpUntil([&] { return second->IsFocused(); }));
    simulator.Char(WXK_LEFT);
    ASSERT_TRUE(gui_test::PumpUntil([&] { return first->IsFocused(); }));
    simulator.Char(WXK_TAB);
    ASSERT_TRUE(gui_test::PumpUntil([&] { return second->IsFocused(); }));
    second->Disable();  // a disabled control is passed over
    EXPECT_FALSE(second->AcceptsFocusFromKeyboard());
    first->SetFocus();
    ASSERT_TRUE(gui_test::PumpUntil([&] { return first->IsFocused(); }));
    second->Enable();

    EXPECT_FALSE(MnemonicsShown);
    // The Alt event is built by hand and passed straight to HandleKey, so this part does not
    // depend on how the X server reports modifier keys. Both the key code and the modifier flag
    // have to be filled in.
    wxKeyEvent alt(wxEVT_KEY_DOWN);
    alt.m_keyCode = WXK_ALT;
    alt.m_altDown = true;
    first->HandleKey(alt);
    EXPECT_TRUE(MnemonicsShown);
    make<wxDialogButton>(33, "&Three", wxPoint(260, 20), wxSize(100, 32));
    EXPECT_FALSE(MnemonicsShown);  // every creation hides the underlines again
    // Moving the focus and pressing Alt must not count as clicks.
    EXPECT_TRUE(clicks_.empty());
}

// The click belongs to the control under the pointer at release, not to the one that was pressed.
// The target must be enabled, which the second half checks with the same gesture.
TEST_F(Controls, PressOnOneReleaseOnAnotherClicksTheSecond) {
    auto* a = make<wxDialogButton>(41, "A", wxPoint(20, 100), wxSize(100, 40));
    auto* b = make<wxDialogButton>(42, "B", wxPoint(200, 100), wxSize(100, 40));
    auto* disabled = make<wxDialogButton>(43, "C", wxPoint(380, 100), wxSize(100, 40));
    disabled->Disable();
    wxUIActionSimulator simulator;
    simulator.MouseMove(screenCentre(a));
    gui_test::Pump(30);
    simulator.MouseDown();
    // Waits until the press has registered before moving on; otherwise the move and release could
    // overtake it and the test would not exercise a drag.
    ASSERT_TRUE(gui_test::PumpUntil([&] { return a->IsPressed(); }));
    simulator.MouseMove(screenCentre(b));
    gui_test::Pump(30);
    simulator.MouseUp();
    ASSERT_TRUE(gui_test::PumpUntil([&] { return !clicks_.empty(); }));
    // Pumps a little longer after the first click, so that a wrong extra click, for example from
    // button 41, would also be in the list when it is compared.
    gui_test::Pump(30);
    EXPECT_EQ(clicks_, std::vector<int>{42});

    // A release over a disabled control clicks nothing.
    clicks_.clear();
    simulator.MouseMove(screenCentre(a));
    gui_test::Pump(30);
    simulator.MouseDown();
    ASSERT_TRUE(gui_test::PumpUntil([&] { return a->IsPressed(); }));
    simulator.MouseMove(screenCentre(disabled));
    gui_test::Pump(30);
    simulator.MouseUp();
    // There is no condition to wait for when nothing should happen, so events are pumped for a
    // fixed, longer spell to give a wrong click time to arrive.
    gui_test::Pump(150);
    EXPECT_TRUE(clicks_.empty());
    // The pressed state must be dropped even though the release happened over another control.
    EXPECT_FALSE(a->IsPressed());
}

TEST_F(Controls, StaticTextDisabledTwiceThenEnabled) {
    // The first argument selects the class: true yields a wxCustomStaticText, false a plain static
    // text. The value 0xAA2040C0 reads as red 0xC0, green 0x40, blue 0x20, and is not blended with
    // the owner.
    wxStaticText* text = CreateStaticText(true, owner_, 51, "Status", wxPoint(10, 200), wxSize(100, 20), 0,
                                          0xAA2040C0u);  // opacity byte ignored
    auto* custom = dynamic_cast<wxCustomStaticText*>(text);
    ASSERT_NE(custom, nullptr);
    EXPECT_EQ(text->GetName(), "staticText");
    EXPECT_TRUE(sameColour(custom->GetDisabledColour(), wxColour(0xC0, 0x40, 0x20)));
    text->SetForegroundColour(wxColour(1, 2, 3));
    text->Disable();
    EXPECT_TRUE(sameColour(text->GetForegroundColour(), wxColour(0xC0, 0x40, 0x20)));
    // The second Disable must not save the disabled colour as the one to restore. If it did,
    // Enable would bring back (192, 64, 32) instead of (1, 2, 3).
    text->Disable();
    text->Enable();
    EXPECT_TRUE(sameColour(text->GetForegroundColour(), wxColour(1, 2, 3)));

    // A size of zero asks for a fitted one: the text extent as measured by the owner, plus 6
    // pixels of width and no extra height.
    wxStaticText* plain = CreateStaticText(false, owner_, 52, "Plain", wxPoint(10, 230), wxSize(0, 0), 0, 0);
    EXPECT_EQ(dynamic_cast<wxCustomStaticText*>(plain), nullptr);
    EXPECT_EQ(plain->GetName(), "staticText");
    const wxSize extent = owner_->GetTextExtent("Plain");
    EXPECT_EQ(plain->GetSize(), wxSize(extent.x + 6, extent.y));
}

TEST_F(Controls, DialogButtonOutlineFollowsFocusAndPress) {
    auto* button = make<wxDialogButton>(61, "&Cancel", wxPoint(10, 10), wxSize(120, 40));
    // Fill and text are set to colours unlike the active background, so edgeWidth counts only
    // pixels painted in the active colour.
    button->SetBackgroundColour(wxColour(200, 200, 200));
    button->SetForegroundColour(wxColour(0, 0, 0));
    const wxColour active = button->GetActiveBackground();

    // The three flags are focus, hover and press, in that order.
    button->SetInteractionState(false, false, false);
    const wxImage plain = paint(*button);
    EXPECT_EQ(edgeWidth(plain, active), 0);
    EXPECT_TRUE(sameColour(at(plain, 2, 2), wxColour(200, 200, 200)));

    button->SetInteractionState(true, false, false);
    const int focused = edgeWidth(paint(*button), active);
    button->SetInteractionState(true, true, true);
    // No exact widths are fixed. The run of active colour on the middle row only has to grow from
    // none, through focused, to pressed.
    const int pressed = edgeWidth(paint(*button), active);
    EXPECT_GT(focused, 0);
    EXPECT_GT(pressed, focused);

    button->SetInteractionState(false, true, false);  // hovered: the active fill
    EXPECT_TRUE(sameColour(at(paint(*button), 3, 3), active));

    button->Disable();
    // All three flags are set on a disabled button, and the active colour must still not appear at
    // its edge.
    button->SetInteractionState(true, true, true);
    const wxImage disabled = paint(*button);
    EXPECT_EQ(edgeWidth(disabled, active), 0);

    // Alt held: the mnemonic is underlined, so the picture changes.
    button->Enable();
    button->SetInteractionState(false, false, false);
    // MnemonicsShown is a global that Draw reads, so it is switched directly here. It is set back
    // to false afterwards so that later tests do not start with underlines showing.
    MnemonicsShown = false;
    const wxImage whole = paint(*button);
    MnemonicsShown = true;
    const wxImage underlined = paint(*button);
    MnemonicsShown = false;
    int differing = 0;
    for (int y = 0; y < whole.GetHeight(); ++y)
        for (int x = 0; x < whole.GetWidth(); ++x) differing += !sameColour(at(whole, x, y), at(underlined, x, y));
    // Counting changed pixels avoids depending on where the font puts the underline; more than
    // three is enough to rule out a stray pixel.
    EXPECT_GT(differing, 3);
}

TEST_F(Controls, BrowseButtonIgnoresEnabled) {
    auto* browse = new wxBrowseButton(owner_, 71, "...", wxPoint(10, 10), wxSize(40, 24), kColours, kActiveColours, 0,
                                      0, nullptr);
    const wxImage enabled = paint(*browse);
    browse->Disable();
    const wxImage disabled = paint(*browse);
    // Must be an assertion that stops the test, since the memcmp below reads 40 x 24 x 3 = 2880
    // bytes from both buffers.
    ASSERT_EQ(enabled.GetSize(), disabled.GetSize());
    EXPECT_EQ(memcmp(enabled.GetData(), disabled.GetData(), 40 * 24 * 3), 0);
    EXPECT_TRUE(sameColour(at(enabled, 1, 1), browse->GetThemeBackground()));
    EXPECT_TRUE(sameColour(at(enabled, 20, 12), browse->GetThemeText()));  // the middle dot
}

TEST_F(Controls, TitleBarButtonStates) {
    auto* back = CreateBackButton(owner_, 81, "", wxPoint(10, 10), wxSize(32, 32), kColours, kActiveColours, 0, 0,
                                  nullptr, nullptr);
    // State 0 is disabled, 1 normal and 2 hovered; state 3 shows the active background. The
    // assertion prints the index of a missing bitmap.
    for (int i = 0; i < 4; ++i) ASSERT_NE(back->GetStateBitmap(i), nullptr) << i;
    const wxImage disabled = back->RenderStateImage(0);
    // The point (10, 15) lies on the glyph. At strength 0.2 the text value 16 over 230 gives 16 x
    // 0.2 + 230 x 0.8, about 187.
    EXPECT_TRUE(sameColour(at(disabled, 10, 15), BlendColours(back->GetThemeText(), kOwnerBackground, 0.2f)));
    // The point (1, 1) lies outside the glyph, so it shows the fill. States 0 and 1 leave the
    // owner's background there, state 2 uses the theme background and state 3 the active one.
    EXPECT_TRUE(sameColour(at(disabled, 1, 1), kOwnerBackground));
    EXPECT_TRUE(sameColour(at(back->RenderStateImage(1), 1, 1), kOwnerBackground));
    EXPECT_TRUE(sameColour(at(back->RenderStateImage(1), 10, 15), back->GetThemeText()));
    EXPECT_TRUE(sameColour(at(back->RenderStateImage(2), 1, 1), back->GetThemeBackground()));
    EXPECT_TRUE(sameColour(at(back->RenderStateImage(3), 1, 1), back->GetActiveBackground()));

    // Disabled, hovering changes nothing: Draw shows state 0.
    back->Disable();
    // Hover is forced on after disabling, to show that the disabled state wins when the state
    // index is chosen.
    back->SetInteractionState(false, true, false);
    EXPECT_EQ(back->GetStateIndex(), 0);
    const wxImage painted = paint(*back);
    EXPECT_TRUE(sameColour(at(painted, 10, 15), at(disabled, 10, 15)));
    EXPECT_TRUE(sameColour(at(painted, 1, 1), kOwnerBackground));

    auto* exit = CreateExitButton(owner_, 82, "", wxPoint(50, 10), wxSize(32, 32), kColours, kActiveColours, 0, 0,
                                  nullptr, nullptr);
    // Each probe point from here on lies on that button's own glyph, so finding the text colour
    // there shows that the right shape was drawn.
    EXPECT_TRUE(sameColour(at(exit->RenderStateImage(1), 7, 7), exit->GetThemeText()));
    auto* iconize = CreateIconizeButton(owner_, 83, "", wxPoint(90, 10), wxSize(32, 32), kColours, kActiveColours, 0,
                                        0, nullptr, nullptr);
    EXPECT_TRUE(sameColour(at(iconize->RenderStateImage(1), 5, 15), iconize->GetThemeText()));
    auto* forward = CreateForwardButton(owner_, 84, "", wxPoint(130, 10), wxSize(32, 32), kColours, kActiveColours,
                                        0, 0, nullptr, nullptr);
    EXPECT_TRUE(sameColour(at(forward->RenderStateImage(1), 28, 15), forward->GetThemeText()));
}

TEST_F(Controls, SpecialDialogButtonStates) {
    // The style value 1 switches on the outline that is probed at x = 0 below; the second button
    // passes 0 and has none.
    auto* button = CreateSpecialDialogButton(owner_, 91, "&Install", wxPoint(10, 10), wxSize(100, 36), kColours,
                                             kActiveColours, 0, 1, nullptr, nullptr);
    const wxColour background = button->GetThemeBackground();
    const wxImage disabled = button->RenderStateImage(0);
    // The fill (32, 64, 128) at strength 0.2 over 230 comes to about (190, 197, 210).
    EXPECT_TRUE(sameColour(at(disabled, 50, 5), BlendColours(background, kOwnerBackground, 0.2f)));
    EXPECT_TRUE(sameColour(at(button->RenderStateImage(1), 50, 5), background));
    const wxImage hovered = button->RenderStateImage(2);
    // Rows 0 to 4 belong to the frame, so row 4 is its last line and row 5 the first of the normal
    // fill. The two checks together fix the thickness.
    EXPECT_TRUE(sameColour(at(hovered, 50, 4), button->GetActiveBackground()));  // 5-pixel frame
    EXPECT_TRUE(sameColour(at(hovered, 50, 5), background));
    EXPECT_TRUE(sameColour(at(hovered, 0, 10), button->GetActiveText()));  // the outline flag
    EXPECT_TRUE(sameColour(at(button->RenderStateImage(3), 50, 5), button->GetActiveBackground()));
    EXPECT_TRUE(sameColour(button->GetLabelColour(0), BlendColours(button->GetThemeText(), kOwnerBackground, 0.2f)));
    // A 40 x 16 label is centred in the 100 x 36 button: (100 - 40) / 2 = 30 and (36 - 16) / 2 =
    // 10.
    EXPECT_EQ(button->GetGlyphOrigin(40, 16), wxPoint(30, 10));

    // The label is drawn in the label colour somewhere in the middle.
    const wxImage painted = paint(*button);
    // Looks only at an inner area, away from the frame and outline. Any pixel that differs from
    // the fill counts, so smoothed glyph edges count too and no exact label colour is needed.
    int labelPixels = 0;
    for (int y = 8; y < 28; ++y)
        for (int x = 20; x < 80; ++x) labelPixels += !sameColour(at(painted, x, y), background);
    EXPECT_GT(labelPixels, 20);

    const uint32_t given = 0xFF00FF00u;
    auto* other = CreateSpecialDialogButton(owner_, 92, "x", wxPoint(10, 60), wxSize(50, 20), kColours,
                                            kActiveColours, 0, 0, nullptr, &given);
    // A disabled colour that is given replaces the faint blend: the centre is pure green, not a
    // mix with the owner.
    EXPECT_TRUE(sameColour(at(other->RenderStateImage(0), 25, 10), wxColour(0, 255, 0)));
    EXPECT_TRUE(sameColour(at(other->RenderStateImage(1), 0, 0), other->GetThemeBackground()));  // no outline
}

TEST_F(Controls, LanguageButtonFlagStrengths) {
    auto* button = CreateLanguageButton(owner_, 101, "English", wxPoint(10, 10), wxSize(120, 24), kColours,
                                        kActiveColours, 0, 0, nullptr, nullptr);
    wxImage flag(200, 24, true);  // larger than the button: blended where it overlaps
    flag.SetRGB(wxRect(0, 0, 200, 24), 255, 0, 0);
    button->RenderFlagStates(flag);
    // Probes the last pixel of the 120 x 24 button, so the blend has to reach the far corner and
    // the flag's extra 80 columns must be cut off.
    auto stateAt = [&](int index) { return at(button->GetStateBitmap(index)->ConvertToImage(), 119, 23); };
    EXPECT_TRUE(sameColour(stateAt(1), wxColour(242, 115, 115)));  // (255 - 230) x 0.5 + 230; 230 / 2
    EXPECT_TRUE(sameColour(stateAt(2), *wxRED));
    EXPECT_TRUE(sameColour(stateAt(3), *wxRED));
    // Disabled shows the flag at strength 0.2: red 255 x 0.2 + 230 x 0.8 = 235, green and blue 230
    // x 0.8 = 184.
    EXPECT_TRUE(sameColour(stateAt(0), wxColour(235, 184, 184)));
    // The normal label is faded by half like the flag; hovering brings both to full strength.
    EXPECT_TRUE(sameColour(button->GetLabelColour(1), BlendColours(button->GetThemeText(), kOwnerBackground, 0.5f)));
    EXPECT_TRUE(sameColour(button->GetLabelColour(2), button->GetThemeText()));
    // Vertically the label is centred, (24 - 16) / 2 = 4. Horizontally it is not: centring a
    // 60-pixel label would give 30, not 60.
    EXPECT_EQ(button->GetGlyphOrigin(60, 16), wxPoint(60, 4));
}

// A language button whose label colour is the page's own background (white
// text on a white page) shows its label in the page's text colour; a label
// that stands out keeps its colour.
TEST_F(Controls, LanguageButtonLabelStaysLegible) {
    owner_->SetForegroundColour(wxColour(0x20, 0x20, 0x20));
    const uint32_t white[2] = {0xFFB26F1Fu, 0xFFFFFFFFu};  // brand-blue fill (5.3:1), white text
    auto* button = CreateLanguageButton(owner_, 102, "English", wxPoint(10, 40), wxSize(120, 24), white, white, 0, 0,
                                        nullptr, nullptr);
    // The page turns white only after the button has been built, so the checks below run with
    // white text on a white page.
    owner_->SetBackgroundColour(*wxWHITE);
    EXPECT_EQ(button->GetLegibleLabelColour(1), wxColour(0x20, 0x20, 0x20)) << "normal: on the page";
    EXPECT_EQ(button->GetLegibleLabelColour(2), *wxWHITE) << "hovered: on the blue fill";
    EXPECT_EQ(button->GetLegibleLabelColour(0), button->GetLabelColour(0)) << "disabled stays faint";
}

TEST_F(Controls, ImageListOfTaskStates) {
    wxImage images[5];
    // Default-constructed images are invalid, and with no valid image among the five no list is
    // made.
    EXPECT_EQ(CreateImageList(images, *wxWHITE, 16, 16), nullptr);
    images[0] = wxImage(16, 16, true);  // no alpha: opaque black
    images[1] = wxImage(16, 16, true);
    images[1].SetAlpha();
    memset(images[1].GetAlpha(), 0, 16 * 16);  // transparent: the background
    images[2] = wxImage(8, 8, true);  // smaller: centred on the background
    // The caller owns the returned list, hence the unique_ptr.
    std::unique_ptr<wxImageList> list(CreateImageList(images, wxColour(0, 0, 255), 16, 16));
    ASSERT_NE(list, nullptr);
    // The list keeps all five places although only three images are valid. An invalid one becomes
    // a plain background tile, so the indices of the others do not shift.
    EXPECT_EQ(list->GetImageCount(), 5);
    EXPECT_TRUE(sameColour(at(list->GetBitmap(0).ConvertToImage(), 8, 8), *wxBLACK));
    EXPECT_TRUE(sameColour(at(list->GetBitmap(1).ConvertToImage(), 8, 8), wxColour(0, 0, 255)));
    // An 8 x 8 image centred in 16 x 16 starts at 4 and covers 4 to 11. So (8, 8) falls inside it
    // and (1, 1) on the background.
    EXPECT_TRUE(sameColour(at(list->GetBitmap(2).ConvertToImage(), 8, 8), *wxBLACK));
    EXPECT_TRUE(sameColour(at(list->GetBitmap(2).ConvertToImage(), 1, 1), wxColour(0, 0, 255)));
    EXPECT_TRUE(sameColour(at(list->GetBitmap(4).ConvertToImage(), 8, 8), wxColour(0, 0, 255)));
}

// The arguments are the wanted text colour, the fill to fall back on and the page behind. The text
// colour is kept if it reads on the page, then the fill is tried, and last a colour that differs
// from the page.
TEST_F(Controls, SpecialLinkKeepsALegibleTextColourAndReplacesAnInvisibleOne) {
    const wxColour white(255, 255, 255), brand(31, 111, 178), dark(32, 32, 32);
    EXPECT_TRUE(sameColour(ReadableLinkColour(dark, brand, white), dark));     // the theme's own choice stays
    EXPECT_TRUE(sameColour(ReadableLinkColour(white, brand, white), brand));   // button text on the page: the fill
    // A grey far from white in its channels but at 3:1 does not read as text.
    EXPECT_TRUE(sameColour(ReadableLinkColour(wxColour(0x94, 0x94, 0x94), brand, white), brand));
    const wxColour fallback = ReadableLinkColour(white, white, white);         // nothing themed at all
    // With text, fill and page all white, the result only has to be clearly different: the channel
    // differences must add up to at least 96, for example 32 in each. The grey above differs by
    // 321 and is still refused, so this sum is a loose check and not the rule for legibility.
    EXPECT_GE(std::abs(fallback.Red() - 255) + std::abs(fallback.Green() - 255) + std::abs(fallback.Blue() - 255), 96);
}
