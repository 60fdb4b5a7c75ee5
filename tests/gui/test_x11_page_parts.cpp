// The page builder on a real main window: buttons (kinds, geometry,
// conditions, mnemonics and Enter on a themed page, the id ranges), fields
// (null fields, the control-id range), static elements (geometry, pictures
// and their cache, slide shows, the overall progress bar, text views, text
// elements, retained elements) and the stash of a page.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <wx/button.h>
#include <wx/dcmemory.h>
#include <wx/dcscreen.h>
#include <wx/listctrl.h>
#include <wx/msgdlg.h>
#include <wx/panel.h>
#include <wx/scrolwin.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/uiaction.h>

#include "app/installation_controller.h"
#include "foundation/errors.h"
#include "gui/controls/dialog_buttons.h"
#include "gui/controls/progress_bars.h"
#include "gui/dialog_field.h"
#include "gui/fields/fields.h"
#include "gui/main_frame.h"
#include "gui/page_layout.h"
#include "gui/controls/fonts.h"
#include "gui/page_pictures.h"
#include "gui/wx_gui.h"
#include "installer/actions/linux_installer.h"
#include "tests/core/variable_test_support.h"
#include "tests/support/temp_dir.h"
#include "gui_test_support.h"

namespace {

// An installer whose payload is a map of alias to bytes.
class PayloadInstaller : public LinuxInstaller {
public:
    using LinuxInstaller::LinuxInstaller;
    void GetAliasData(ErrorChain& err, const char* alias, int64_t& size, std::unique_ptr<char[]>& data) override {
        err.reset();
        const auto found = files.find(alias ? alias : "");
        if (found == files.end()) {
            makeError(err, "GetAliasData", -1, "no file \"%s\"", alias ? alias : "");
            return;
        }
        size = static_cast<int64_t>(found->second.size());
        data = std::make_unique<char[]>(found->second.size() + 1);
        std::memcpy(data.get(), found->second.data(), found->second.size());
        ++reads;
    }
    std::map<std::string, std::string> files;
    int reads = 0;
};

// A picture in the raw format: width x height pixels of one ARGB colour.
std::string rawPicture(uint32_t width, uint32_t height, uint32_t argb) {
    std::string bytes;
    const auto put = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    };
    put(width);
    put(height);
    for (uint32_t k = 0; k < width * height; ++k) put(argb);
    return bytes;
}

constexpr const char* kTheme =
    "<ColourTheme><DialogBackground>FFFFFF</DialogBackground><ActiveText>202020</ActiveText>"
    "<InactiveText>808080</InactiveText></ColourTheme>";

class PageParts : public ::testing::Test {
protected:
    void TearDown() override {
        if (frame_) frame_->Destroy();
        gui_test::Pump(20);
        clearPagePictures();
    }

    // Loads a description of `dialogs` (with `extra` top-level elements),
    // makes the UI, the controller and the 760 x 520 main window.
    void start(const std::string& dialogs, const std::string& extra = {}) {
        ErrorChain err;
        ASSERT_TRUE(installer_.variables.init("HostInstallation", &installer_, &console_, err));
        installer_.setLogConsole(&console_, 2);
        const std::string xml = "<ZyndoGroupInstallation><ProductDesc/>" + extra + "<Dialogs>" + dialogs +
                                "</Dialogs></ZyndoGroupInstallation>";
        ASSERT_TRUE(installer_.description.ParseBuffer(xml, -1, kXmlStrictAll, err))
            << (err ? err.head()->message : "");
        installer_.readColourTheme();
        installer_.readUIConfiguration();
        ASSERT_EQ(installer_.readDialogs(0), 0);
        installer_.applyThemeDefaults();
        gui_.setInstaller(&installer_);
        gui_.setController(&controller_);
        frame_ = new MainFrame(&gui_, "Test", wxSize(760, 520), wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxMINIMIZE_BOX | wxCLIP_CHILDREN);
        gui_.mainFrame = frame_;
        frame_->Show();
        gui_test::PumpUntil([&] { return frame_->IsShownOnScreen(); });
        // A frame without resize border is shrunk to its content when it is
        // mapped: the page size is set once it shows.
        frame_->SetClientSize(760, 520);
        gui_test::PumpUntil([&] { return frame_->GetClientSize() == wxSize(760, 520); });
    }

    // The elements of dialog d built, and shown as their conditions say
    // (pictures get their windows).
    void buildElements(int32_t d) {
        gui_.buildPageControls(d, -1, frame_->dialogControls);
        for (PageElementEntry& entry : frame_->dialogControls) {
            if (entry.condition[0] && installer_.variables.evaluateCondition(entry.condition) == 0) continue;
            if (!entry.window && entry.bitmap.IsOk()) frame_->createImageWindow(entry);
            if (entry.window) entry.window->Show();
        }
    }

    PageElementEntry* element(const char* name) {
        for (PageElementEntry& entry : frame_->dialogControls)
            if (std::strcmp(entry.name, name) == 0) return &entry;
        return nullptr;
    }

    TempDir dir_{"zyndo-page"};
    MemoryConsole console_;
    PayloadInstaller installer_{1, 0, 0, dir_.file("registry").c_str()};
    WxGUI gui_{0, true};
    InstallationController controller_{&installer_, &gui_, &console_};
    MainFrame* frame_ = nullptr;
};

TEST_F(PageParts, ButtonsWithoutTheme) {
    start("<Welcome>"
          "<Button x='10' y='10' w='0' h='0' HAlign='right' Action='[A]=1'>&amp;Next</Button>"
          "<Button x='10' y='60' w='0' h='0' LinkStyle='1' Action='[A]=1'>Web site</Button>"
          "<Button x='10' y='100' w='80' h='30' Disableable='1' Action='[A]=1'>Maybe</Button>"
          "<Button x='10' y='140' w='80' h='30' Condition='0' Action='[A]=1'>Hidden</Button>"
          "</Welcome>");
    gui_.buildPageButtons(0, -1, frame_->dialogButtons);
    ASSERT_EQ(frame_->dialogButtons.count(), 4);
    const DynArray<PageButtonEntry>& buttons = frame_->dialogButtons;
    for (int32_t k = 0; k < 4; ++k) {
        EXPECT_EQ(buttons[k].id, 100 + k);
        ASSERT_NE(buttons[k].window, nullptr);
        EXPECT_EQ(buttons[k].window->GetPosition(), wxPoint(buttons[k].x, buttons[k].y));
        EXPECT_EQ(buttons[k].window->GetSize(), wxSize(buttons[k].w, buttons[k].h));
    }
    // Without a theme: native buttons, the link one skinned.
    EXPECT_NE(wxDynamicCast(buttons[0].window, wxButton), nullptr);
    EXPECT_NE(dynamic_cast<wxLinkStyledButton*>(buttons[1].window), nullptr);

    // w = 0: the measured label plus 10 (4 for a link) display pixels.
    const auto measured = [&](const char* label) {
        int w = 0, h = 0;
        const wxFont font = MakeGuiFont(-1, 0);
        frame_->panel->GetTextExtent(wxString::FromUTF8(label), &w, &h, nullptr, nullptr, &font);
        return wxSize(w, h);
    };
    EXPECT_EQ(buttons[0].w, measured("&Next").GetWidth() + scaleLength(10, DisplayScale));
    EXPECT_EQ(buttons[0].h, measured("&Next").GetHeight() + scaleLength(10, DisplayScale));
    EXPECT_EQ(buttons[1].w, measured("Web site").GetWidth() + scaleLength(4, DisplayScale));
    // HAlign right: the left edge 10 from the page's right edge, moved left
    // as far as the button needs to stay on the page.
    EXPECT_EQ(buttons[0].x, std::min(760 - scaleLength(10, DisplayScale), 760 - buttons[0].w));

    EXPECT_FALSE(buttons[2].window->IsEnabled());  // Disableable starts disabled
    EXPECT_FALSE(buttons[3].window->IsShown());    // its condition is false
    // No theme, no accelerator table: Enter and mnemonics are the native
    // buttons' own.
    EXPECT_FALSE(frame_->GetAcceleratorTable()->IsOk());

    // One debug line per shown button, with the label's name, never a value.
    EXPECT_EQ(console_.count("GUI control 100 button Next "), 1);
    EXPECT_EQ(console_.count("GUI control 101 button Website "), 1);
    EXPECT_EQ(console_.count("button Hidden"), 0);

    // A rebuild hides the old windows and reuses the ids.
    wxWindow* old = buttons[0].window;
    gui_.buildPageButtons(0, -1, frame_->dialogButtons);
    EXPECT_FALSE(old->IsShown());
    EXPECT_EQ(frame_->dialogButtons[0].id, 100);
}

TEST_F(PageParts, ThemedMnemonicsEnterAndAlt) {
    start("<Welcome>"
          "<Button x='10' y='10' w='100' h='30' Default='1'>Go</Button>"
          "<Button x='10' y='50' w='100' h='30'>&amp;next</Button>"
          "<Button x='10' y='90' w='100' h='30' Disableable='1'>&amp;Skip</Button>"
          "</Welcome>",
          kTheme);
    ASSERT_TRUE(installer_.hasColourTheme());
    gui_.buildPageButtons(0, -1, frame_->dialogButtons);
    ASSERT_EQ(frame_->dialogButtons.count(), 3);
    EXPECT_NE(dynamic_cast<wxDialogButton*>(frame_->dialogButtons[1].window), nullptr);
    EXPECT_TRUE(frame_->GetAcceleratorTable()->IsOk());
    wxWindow* go = frame_->dialogButtons[0].window;
    wxWindow* next = frame_->dialogButtons[1].window;

    // A button that stays on the page becomes the pressed button.
    ASSERT_TRUE(gui_test::FocusOn(frame_->panel));
    wxUIActionSimulator simulator;
    // The mnemonic written in lower case answers to the key GTK reports.
    simulator.Char('n', wxMOD_ALT);
    EXPECT_TRUE(gui_test::PumpUntil([&] { return frame_->pressedButton == next; }, 3000));
    // A disabled button's accelerator does nothing.
    frame_->pressedButton = nullptr;
    frame_->panel->SetFocus();
    simulator.Char('s', wxMOD_ALT);
    gui_test::Pump(200);
    EXPECT_EQ(frame_->pressedButton, nullptr);
    // Enter presses the skinned button that has the focus, as it would a
    // native one: here the default button, then another.
    ASSERT_TRUE(gui_test::FocusOn(go));
    simulator.Char(WXK_RETURN);
    EXPECT_TRUE(gui_test::PumpUntil([&] { return frame_->pressedButton == go; }, 3000));
    frame_->pressedButton = nullptr;
    ASSERT_TRUE(gui_test::FocusOn(next));
    simulator.Char(WXK_RETURN);
    EXPECT_TRUE(gui_test::PumpUntil([&] { return frame_->pressedButton == next; }, 3000));
    // While a text input has the focus, Enter only moves the focus on.
    frame_->pressedButton = nullptr;
    frame_->textInputFocused = true;
    frame_->panel->SetFocus();
    simulator.Char(WXK_RETURN);
    gui_test::Pump(200);
    EXPECT_EQ(frame_->pressedButton, nullptr);
    frame_->textInputFocused = false;
    // Alt alone shows the mnemonics.
    const bool before = frame_->mnemonicsShown;
    simulator.Char(WXK_ALT);
    EXPECT_TRUE(gui_test::PumpUntil([&] { return frame_->mnemonicsShown != before; }, 3000));
}

// A click or key that arrives inside the main window's timer yield is the
// user's, on a page at rest: it runs once that yield has returned. One that
// arrives inside a yield made while the page is worked on is dropped, and
// so is a second one behind a held one (the first may leave the page).
TEST_F(PageParts, CommandsInsideTheTimersYieldRunAfterIt) {
    start("<Welcome><Button x='10' y='10' w='100' h='30'>One</Button>"
          "<Button x='10' y='50' w='100' h='30'>Two</Button></Welcome>");
    gui_.buildPageButtons(0, -1, frame_->dialogButtons);
    ASSERT_EQ(frame_->dialogButtons.count(), 2);
    wxWindow* one = frame_->dialogButtons[0].window;
    const int32_t ids[] = {frame_->dialogButtons[0].id, frame_->dialogButtons[1].id};
    wxWindow* pressedInside = one;
    gui_.setYieldFunction([&] {
        for (const int32_t id : ids) {
            wxCommandEvent click(wxEVT_BUTTON, id);
            frame_->onButtonCommand(click);
        }
        pressedInside = frame_->pressedButton;
    });
    // processEvents yields at most once in 65 ms.
    wxMilliSleep(70);
    gui_.processEvents();
    EXPECT_EQ(pressedInside, nullptr);
    EXPECT_EQ(frame_->pressedButton, nullptr) << "dropped while the page is worked on";

    pressedInside = one;
    wxMilliSleep(70);
    wxTimerEvent tick(*frame_->progressTimer);
    frame_->onTimer(tick);
    EXPECT_EQ(pressedInside, nullptr) << "held inside the yield";
    EXPECT_EQ(frame_->pressedButton, one) << "the first one run after it";
    gui_.setYieldFunction(nullptr);
}

// A version 1 default button (Name "Next") under a theme that sets only the
// ordinary button colours is painted in those, not white on the white page.
TEST_F(PageParts, ThemedDefaultButtonWithoutDefaultColoursShows) {
    start("<Welcome><Button Name='Next' x='10' y='10' w='100' h='30'>&amp;Next</Button>"
          "<Button Action='Cancel' x='120' y='10' w='100' h='30'>&amp;Cancel</Button></Welcome>",
          "<UIConfiguration><DialogButtonsVersion>1</DialogButtonsVersion></UIConfiguration>"
          "<ColourTheme><DialogBackground>FFFFFF</DialogBackground><ButtonsBackground>1F6FB2</ButtonsBackground>"
          "<ButtonsText>FFFFFF</ButtonsText><ActiveButtonsBackground>174F80</ActiveButtonsBackground>"
          "</ColourTheme>");
    gui_.buildPageButtons(0, -1, frame_->dialogButtons);
    ASSERT_EQ(frame_->dialogButtons.count(), 2);
    ASSERT_NE(frame_->dialogButtons[0].flags & kButtonDefault, 0);
    for (PageButtonEntry& entry : frame_->dialogButtons) {
        SCOPED_TRACE(entry.label);
        auto* button = dynamic_cast<wxSpecialDialogButton*>(entry.window);
        ASSERT_NE(button, nullptr);
        button->Show();
        button->Refresh();
        gui_test::Pump(100);
        const wxSize size = button->GetSize();
        ASSERT_GT(size.GetWidth(), 8);
        // What the control paints, and what the screen then shows.
        wxBitmap painted(size);
        {
            wxMemoryDC dc(painted);
            button->Draw(dc);
        }
        const wxImage image = painted.ConvertToImage();
        const int x = size.GetWidth() / 2, y = 3;
        EXPECT_EQ(wxColour(image.GetRed(x, y), image.GetGreen(x, y), image.GetBlue(x, y)).GetAsString(wxC2S_HTML_SYNTAX),
                  "#1F6FB2");
        wxBitmap shown(size);
        {
            wxScreenDC screen;
            wxMemoryDC dc(shown);
            const wxPoint at = button->GetScreenPosition();
            dc.Blit(0, 0, size.GetWidth(), size.GetHeight(), &screen, at.x, at.y);
        }
        const wxImage onScreen = shown.ConvertToImage();
        EXPECT_EQ(
            wxColour(onScreen.GetRed(x, y), onScreen.GetGreen(x, y), onScreen.GetBlue(x, y)).GetAsString(wxC2S_HTML_SYNTAX),
            "#1F6FB2");
    }
}

TEST_F(PageParts, ThemedPageWithoutMnemonicsIgnoresAlt) {
    start("<Welcome><Button x='10' y='10' w='100' h='30' Action='[A]=1'>Go</Button></Welcome>", kTheme);
    gui_.buildPageButtons(0, -1, frame_->dialogButtons);
    ASSERT_TRUE(gui_test::FocusOn(frame_->panel));
    wxUIActionSimulator simulator;
    simulator.Char(WXK_ALT);
    gui_test::Pump(200);
    EXPECT_FALSE(frame_->mnemonicsShown);
}

TEST_F(PageParts, ButtonAndFieldIdRanges) {
    std::string buttons;
    for (int k = 0; k < 60; ++k)
        buttons += "<Button x='" + std::to_string(k) + "' y='10' w='40' h='40' Action='[A]=1'>b</Button>";
    std::string fields;
    for (int k = 0; k < 120; ++k)
        fields += "<Field Type='CheckBox' Label='c' x='20' y='-1' w='100' h='20'>V" + std::to_string(k) + "</Field>";
    fields += "<Field Type='Nonsense' x='20' y='-1'>W</Field>";
    start("<Welcome>" + buttons + "</Welcome><Second><Field Type='Nonsense' x='20' y='-1'>W</Field>"
          "<Field Type='CheckBox' Label='c' x='20' y='-1' w='100' h='20'>V</Field></Second><Third>" +
          fields + "</Third>");
    gui_.buildPageButtons(0, -1, frame_->dialogButtons);
    EXPECT_EQ(frame_->dialogButtons.count(), kMaxButtonsPerRange);
    EXPECT_EQ(frame_->dialogButtons[kMaxButtonsPerRange - 1].id, 149);
    EXPECT_EQ(console_.count("more than 50 buttons"), 1);

    // A field type without class makes no entry.
    ASSERT_EQ(gui_.buildPageFields(1, -1, frame_->dialogFields), 0);
    ASSERT_EQ(frame_->dialogFields.count(), 1);
    EXPECT_NE(frame_->dialogFields[0], nullptr);

    ASSERT_EQ(gui_.buildPageFields(2, -1, frame_->dialogFields), 0);
    EXPECT_GT(frame_->dialogFields.count(), 0);
    EXPECT_LT(frame_->dialogFields.count(), 120);
    EXPECT_EQ(console_.count("field controls"), 1);
    for (const ControlRoute& route : frame_->controlRoutes) {
        EXPECT_GE(route.id, 200);
        EXPECT_LT(route.id, 300);
    }
    for (DialogField* field : frame_->dialogFields) ASSERT_NE(field, nullptr);
}

TEST_F(PageParts, ElementGeometryPicturesAndProgress) {
    installer_.files["pic"] = rawPicture(40, 30, 0xFFFF0000u);
    start("<Welcome>"
          "<Image Name='exact' x='10' y='10' w='40' h='30' HAlign='center' VAlign='center'>pic</Image>"
          "<Image Name='centred' x='10' y='70' w='100' h='50' HAlign='center' VAlign='center'>pic</Image>"
          "<Image Name='missing' x='10' y='130' w='100' h='50'>nothing</Image>"
          "<Rect Name='rule' x='10' y='200' w='-10' h='20'/>"
          "<Progress Name='overall' x='10' y='240' w='200' h='20'/>"
          "<Progress Name='Overall' x='10' y='270' w='200' h='20'/>"
          "</Welcome>");
    buildElements(0);
    ASSERT_NE(element("exact"), nullptr);
    ASSERT_NE(element("exact")->window, nullptr);
    EXPECT_EQ(element("exact")->window->GetPosition(), wxPoint(10, 10));  // box = bitmap: not aligned
    EXPECT_EQ(element("centred")->window->GetPosition(), wxPoint(10 + 30, 70 + 10));
    EXPECT_EQ(element("centred")->window->GetSize(), wxSize(40, 30));
    EXPECT_FALSE(element("missing")->bitmap.IsOk());
    EXPECT_EQ(element("missing")->window, nullptr);

    // w = -10 ends 10 - 1 pixels before the right edge.
    const wxRect rule = element("rule")->window->GetRect();
    EXPECT_EQ(760 - rule.GetRight() - 1, scaleLength(10, DisplayScale) - 1);

    // Only the exact name "Overall" makes the overall bar.
    ASSERT_NE(frame_->overallProgress, nullptr);
    EXPECT_EQ(dynamic_cast<wxWindow*>(frame_->overallProgress), element("Overall")->window);

    // Every element has one id, pictures included.
    for (int32_t k = 0; k < frame_->dialogControls.count(); ++k) EXPECT_EQ(frame_->dialogControls[k].id, 300 + k);

    // Showing the page again reads and decodes nothing: the pictures are
    // cached by alias, size and colour.
    const int64_t decoded = pagePictureDecodeCount();
    const int reads = installer_.reads;
    buildElements(0);
    EXPECT_EQ(pagePictureDecodeCount(), decoded);
    EXPECT_EQ(installer_.reads, reads);
    EXPECT_EQ(frame_->overallProgress, dynamic_cast<ProgressBarInterface*>(element("Overall")->window));
}

TEST_F(PageParts, SlideShowsAlternate) {
    installer_.files["Slide0"] = rawPicture(20, 20, 0xFF0000FFu);
    installer_.files["Slide1"] = rawPicture(20, 20, 0xFF00FF00u);
    installer_.files["One0"] = rawPicture(20, 20, 0xFFFF0000u);
    start("<Welcome><SlideShow Name='Slide' x='10' y='10' w='20' h='20'>2</SlideShow></Welcome>"
          "<Second><SlideShow Name='One' x='40' y='10' w='20' h='20'>1</SlideShow></Second>");
    const auto centreColour = [&](const char* name) {
        const wxImage image = element(name)->bitmap.ConvertToImage();
        return image.GetRed(10, 10) << 16 | image.GetGreen(10, 10) << 8 | image.GetBlue(10, 10);
    };
    // Two consecutive slide shows of two pictures never show the same one.
    int previous = -1;
    for (int k = 0; k < 6; ++k) {
        buildElements(0);
        ASSERT_TRUE(element("Slide")->bitmap.IsOk());
        const int colour = centreColour("Slide");
        EXPECT_NE(colour, previous);
        previous = colour;
    }
    // One picture: always its Name followed by 0.
    for (int k = 0; k < 3; ++k) {
        buildElements(1);
        ASSERT_NE(element("One"), nullptr);
        EXPECT_EQ(centreColour("One"), 0xFF0000);
    }
}

TEST_F(PageParts, TextElementsAndTextViews) {
    installer_.files["notes"] = "line one\r\nline two\r\n";
    installer_.files["hidden"] = "never";
    installer_.files["md"] = "# Title\n\nSome *text*.\n";
    installer_.files["html"] = "<html><body>Hello</body></html>";
    installer_.files["rtf"] = "{\\rtf1 Hello \\b bold\\b0 text}";
    start("<Welcome>"
          "<Text Name='sized' x='10' y='10' w='0' h='0'>Hello [WHO]</Text>"
          "<Text Name='emphasis' x='10' y='40' w='300' h='40' FontSize='40' Details='bold;italics'>Big?</Text>"
          "<PlainEditText Name='plain' x='10' y='100' w='300' h='60'>notes</PlainEditText>"
          "<PlainEditText Name='late' x='10' y='170' w='300' h='60' Condition='[SHOW] == 1'>hidden</PlainEditText>"
          "<PlainEditText Name='mdplain' x='10' y='240' w='300' h='60' Details='ZyndoMarkdown'>md</PlainEditText>"
          "<HtmlEditText Name='html' x='320' y='10' w='300' h='100'>html</HtmlEditText>"
          "<RichEditText Name='rich' x='320' y='120' w='300' h='100'>rtf</RichEditText>"
          "<RichEditText Name='richmd' x='320' y='230' w='300' h='100' Details='ZyndoMarkdown'>md</RichEditText>"
          "<PlainEditText Name='gone' x='10' y='310' w='300' h='60'>no-such-file</PlainEditText>"
          "</Welcome>");
    installer_.variables.setValue("WHO", "world");
    installer_.variables.setValue("SHOW", "0");
    buildElements(0);

    // A Text element without a width is as large as its expanded text.
    wxWindow* sized = element("sized")->window;
    ASSERT_NE(sized, nullptr);
    ASSERT_FALSE(sized->GetChildren().empty());
    auto* label = wxDynamicCast(sized->GetChildren().front(), wxStaticText);
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->GetLabel(), "Hello world");
    EXPECT_EQ(label->GetName(), "WrappedStaticText_PrivateName");
    EXPECT_GT(sized->GetSize().GetWidth(), 0);
    EXPECT_GT(sized->GetSize().GetHeight(), 0);

    // Bold and italics ignore FontSize.
    auto* emphasised = wxDynamicCast(element("emphasis")->window->GetChildren().front(), wxStaticText);
    ASSERT_NE(emphasised, nullptr);
    EXPECT_EQ(emphasised->GetFont().GetWeight(), wxFONTWEIGHT_BOLD);
    EXPECT_EQ(emphasised->GetFont().GetStyle(), wxFONTSTYLE_ITALIC);
    EXPECT_NE(emphasised->GetFont().GetPixelSize().GetHeight(), 40);

    auto* plain = wxDynamicCast(element("plain")->window, wxTextCtrl);
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->GetValue(), "line one\nline two\n");
    auto* markdown = wxDynamicCast(element("mdplain")->window, wxTextCtrl);
    ASSERT_NE(markdown, nullptr);
    EXPECT_NE(markdown->GetValue().Find("Title"), wxNOT_FOUND);
    EXPECT_NE(element("html")->window, nullptr);
    EXPECT_NE(element("rich")->window, nullptr);
    EXPECT_NE(element("richmd")->window, nullptr);
    EXPECT_EQ(element("gone")->window, nullptr);  // an unreadable file: no window

    // A text view whose condition was false at build time has no window, so
    // a later true condition shows nothing.
    EXPECT_EQ(element("late")->window, nullptr);
    installer_.variables.setValue("SHOW", "1");
    gui_.refreshStaticElements();
    EXPECT_EQ(element("late")->window, nullptr);
}

TEST_F(PageParts, RetainedElementsAndStash) {
    start("<Work Special='HasSubDialogs'><TaskList><One CurrentLabel='one'/><Two CurrentLabel='two'/></TaskList>"
          "<Button x='10' y='10' w='80' h='30' Action='[A]=1'>Go</Button>"
          "<SubDialogs>"
          "<One><Text Name='Keep' x='10' y='10' w='100' h='20'>kept</Text></One>"
          "<Two><Text Name='keep' x='50' y='60' w='120' h='20'>ignored</Text>"
          "<Text Name='Other' x='10' y='100' w='100' h='20'>other</Text></Two>"
          "</SubDialogs></Work>");
    gui_.buildPageControls(0, 0, frame_->subDialogControls);
    ASSERT_EQ(frame_->subDialogControls.count(), 1);
    wxWindow* kept = frame_->subDialogControls[0].window;
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(kept->GetId(), 350);
    ASSERT_EQ(gui_.retainStaticElement("Keep"), 0);
    ASSERT_EQ(frame_->retainedControls.count(), 1);

    gui_.buildPageControls(0, 1, frame_->subDialogControls);
    ASSERT_EQ(frame_->subDialogControls.count(), 2);
    EXPECT_TRUE(frame_->retainedControls.empty());
    // The retained window is taken over, placed as the new element says.
    EXPECT_EQ(frame_->subDialogControls[0].window, kept);
    EXPECT_EQ(kept->GetPosition(), wxPoint(scaleLength(50, DisplayScale), scaleLength(60, DisplayScale)));
    // New elements count on from the retained window's id.
    EXPECT_EQ(frame_->subDialogControls[1].id, 351);

    // The stash takes the page over into the saved arrays and hides it.
    gui_.buildPageButtons(0, -1, frame_->dialogButtons);
    wxWindow* button = frame_->dialogButtons[0].window;
    frame_->stashPage();
    EXPECT_TRUE(frame_->dialogButtons.empty());
    EXPECT_TRUE(frame_->subDialogControls.empty());
    ASSERT_EQ(frame_->savedDialogButtons.count(), 1);
    EXPECT_EQ(frame_->savedDialogButtons[0].window, button);
    EXPECT_EQ(frame_->savedSubDialogControls.count(), 2);
    EXPECT_FALSE(button->IsShown());
    EXPECT_FALSE(kept->IsShown());
}

TEST_F(PageParts, PageStateTurnsFourIntoZero) {
    start("<Welcome><Field Type='CheckBox' Label='c' x='20' y='-1' w='100' h='20' "
          "ValidationVariable='VALID'>V</Field></Welcome>");
    ASSERT_EQ(gui_.buildPageFields(0, -1, frame_->dialogFields), 0);
    installer_.setInstallerState(4);
    EXPECT_EQ(frame_->pageState(), 0);
    char value[8] = {};
    installer_.variables.getValue("VALID", value, sizeof value);
    EXPECT_STREQ(value, "1");
    installer_.setInstallerState(1);
    EXPECT_EQ(frame_->pageState(), 1);
}

}  // namespace

namespace {

TEST_F(PageParts, TaskListShowsTheRowsOfItsDialog) {
    start("<Work Special='HasSubDialogs'><TaskList>"
          "<One CurrentLabel='c1' UnreachedLabel='u1'/><Two CurrentLabel='c2'/>"
          "<Three UnreachedLabel='u3' ShowCondition='0'/><Four UnreachedLabel='u4' EnableCondition='0'/>"
          "</TaskList>"
          "<TaskLB Name='TaskList' x='10' y='10' w='300' h='200' Details='size=16'/>"
          "<SubDialogs><One/><Two/><Four/></SubDialogs></Work><Done Special='Finish'/>");
    controller_.start();
    auto* list = wxDynamicCast(frame_->findControlByName("TaskList"), wxListCtrl);
    ASSERT_NE(list, nullptr);
    // The hidden task has no row; a label falls back to CurrentLabel.
    ASSERT_EQ(list->GetItemCount(), 3);
    EXPECT_EQ(list->GetItemText(0), "c1");  // the controller made it the current task
    EXPECT_EQ(list->GetItemText(1), "c2");
    EXPECT_EQ(list->GetItemText(2), "u4");
    ASSERT_EQ(frame_->taskList.count(), 3);
    EXPECT_EQ(frame_->taskList[2].state, kTaskDisabled);  // its EnableCondition is false
    EXPECT_EQ(list->GetColumnWidth(0), 300 - 1);
    // The list only shows: a click selects nothing.
    wxUIActionSimulator simulator;
    const wxRect rect = list->GetScreenRect();
    simulator.MouseMove(rect.x + 20, rect.y + 5);
    gui_test::Pump(30);
    simulator.MouseClick();
    gui_test::Pump(100);
    EXPECT_EQ(list->GetSelectedItemCount(), 0);
}

}  // namespace

namespace {

TEST_F(PageParts, LanguageSwitchRelabelsButtonsWithALanguageId) {
    start("<Welcome>"
          "<Button x='10' y='10' w='0' h='30' LangID='1'>&amp;Next</Button>"
          "<Button x='10' y='50' w='0' h='30'>&amp;Back</Button>"
          "</Welcome>");
    gui_.buildPageButtons(0, -1, frame_->dialogButtons);
    ASSERT_EQ(frame_->dialogButtons.count(), 2);
    // A language switch rewrites the description's texts.
    copyTextSlot(installer_.dialogs[0].buttons[0]->caption, "&Weiter zum n\xc3\xa4" "chsten Schritt");
    copyTextSlot(installer_.dialogs[0].buttons[1]->caption, "&Zur\xc3\xbc" "ck");
    const int32_t before = frame_->dialogButtons[0].w;
    for (PageButtonEntry& entry : frame_->dialogButtons) frame_->updateButtonLabel(entry);
    PageButtonEntry& next = frame_->dialogButtons[0];
    EXPECT_STREQ(next.label, "&Weiter zum n\xc3\xa4" "chsten Schritt");
    EXPECT_EQ(next.window->GetLabel(), wxString::FromUTF8("&Weiter zum n\xc3\xa4" "chsten Schritt"));
    EXPECT_GT(next.w, before);  // measured again
    EXPECT_EQ(next.window->GetSize().GetWidth(), next.w);
    // Without a language id nothing changes.
    EXPECT_STREQ(frame_->dialogButtons[1].label, "&Back");
    EXPECT_EQ(frame_->dialogButtons[1].window->GetLabel(), "&Back");
}

}  // namespace

namespace {

// Cancel and Escape: the page's Cancel button is shown disabled while an
// installing operation or a busy page works (a cancel would be refused), and
// Escape presses it, with its confirmation, only while it is live.
TEST_F(PageParts, CancelIsDisabledWhileRefusedAndEscapePressesItWhereLive) {
    start("<Welcome><Text x='10' y='10' w='200' h='20'>Cancel check</Text></Welcome>");
    auto recorded = std::make_shared<std::vector<std::string>>();
    std::vector<std::string>& boxes = *recorded;
    gui_.setMessageBoxFunction([recorded](const wxString& text, const wxString& title, long style) {
        recorded->push_back(std::string(title.utf8_str()) + ": " + std::string(text.utf8_str()) +
                            ((style & wxNO_DEFAULT) != 0 ? " [No]" : ""));
        return wxNO;
    });
    gui_.buildPageButtons(0, -1, frame_->dialogButtons);
    PageButtonEntry* cancel = nullptr;
    for (PageButtonEntry& entry : frame_->dialogButtons)
        if (MainFrame::isCancelButton(entry)) cancel = &entry;
    ASSERT_NE(cancel, nullptr);
    ASSERT_NE(cancel->window, nullptr);

    for (const int32_t state : {1, 5}) {
        installer_.setInstallerState(state);
        gui_.enableButtons(false);
        EXPECT_FALSE(cancel->window->IsEnabled()) << "state " << state;
    }
    // Escape where Cancel is not live: nothing is asked.
    ASSERT_TRUE(gui_test::FocusOn(frame_->panel));
    wxUIActionSimulator simulator;
    simulator.Char(WXK_ESCAPE);
    gui_test::Pump(300);
    EXPECT_TRUE(boxes.empty());

    installer_.setInstallerState(0);
    gui_.enableButtons(true);
    EXPECT_TRUE(cancel->window->IsEnabled());
    // Escape is Cancel: the confirmation, whose default is No.
    ASSERT_TRUE(gui_test::FocusOn(frame_->panel));
    simulator.Char(WXK_ESCAPE);
    ASSERT_TRUE(gui_test::PumpUntil([&] { return !boxes.empty(); }, 3000));
    EXPECT_EQ(boxes[0], "Cancel confirmation: This will cancel the installation of\n\nAre you sure? [No]");
    EXPECT_FALSE(controller_.isExitRequested());
}

// A page that asks only for check boxes (a licence) starts with the focus
// on the first one; a page with other fields starts on its default button.
TEST_F(PageParts, APageOfCheckBoxesStartsOnTheFirstOne) {
    start("<Licence><Field Type='CheckBox' Label='I accept' x='20' y='-1' w='200' h='24'>ACCEPT</Field>"
          "<Button x='10' y='10' w='100' h='30' Default='1' DialogShift='1'>Next</Button></Licence>"
          "<Fields><Field Type='EditBox' Label='Name' x='20' y='-1' w='200' h='24'>NAME</Field>"
          "<Field Type='CheckBox' Label='Also' x='20' y='-1' w='200' h='24'>ALSO</Field>"
          "<Button x='10' y='10' w='100' h='30' Default='1' DialogShift='1'>Next</Button></Fields>",
          kTheme);
    installer_.variables.setValue("ACCEPT", "0");
    installer_.variables.setValue("ALSO", "0");
    installer_.variables.setValue("NAME", "");
    gui_.buildPageButtons(0, -1, frame_->dialogButtons);
    ASSERT_EQ(gui_.buildPageFields(0, -1, frame_->dialogFields), 0);
    ASSERT_EQ(frame_->dialogFields.count(), 1);
    ASSERT_NE(frame_->dialogFields[0]->mainControl, nullptr);
    frame_->focusDefaultControl(true);
    EXPECT_TRUE(gui_test::PumpUntil(
        [&] { return wxWindow::FindFocus() == frame_->dialogFields[0]->mainControl; }, 3000));
    // Enter still means the default button.
    EXPECT_EQ(frame_->defaultButtonId, frame_->dialogButtons[0].id);

    gui_.buildPageButtons(1, -1, frame_->dialogButtons);
    ASSERT_EQ(gui_.buildPageFields(1, -1, frame_->dialogFields), 0);
    frame_->focusDefaultControl(true);
    EXPECT_TRUE(gui_test::PumpUntil([&] { return wxWindow::FindFocus() == frame_->dialogButtons[0].window; }, 3000));
}

// The progress page's "Destination" text shows the status of the step at
// work (a Text element is a box around its label).
TEST_F(PageParts, TheDestinationTextShowsTheStatus) {
    start("<CopyProgress><Text Name='Destination' x='20' y='36' w='460' h='18'>/opt/product</Text></CopyProgress>");
    buildElements(0);
    gui_.bindNamedControls();
    gui_.updateStatusText("Running additional installations");
    wxWindow* box = element("Destination")->window;
    ASSERT_NE(box, nullptr);
    auto* label = wxDynamicCast(box->FindWindow("WrappedStaticText_PrivateName"), wxStaticText);
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->GetLabel(), "Running additional installations");
}

}  // namespace

namespace {

// A page whose fields run below the top of its button row: the fields, and
// the elements above the row, go into a page area that ends above the row
// and scrolls; Tab reaches every field and brings it into view. The next
// page, which fits, is built on the panel again.
TEST_F(PageParts, FieldsTallerThanTheRoomScrollAboveTheButtons) {
    std::string fields;
    for (int i = 0; i < 16; ++i) {
        fields += "<Field Type='EditBox' Label='Entry " + std::to_string(i) + ":' x='-1' y='-1' w='-1' h='-1'>V" +
                  std::to_string(i) + "</Field>";
    }
    start("<Fields><Text Name='Title' x='20' y='14' w='460' h='20'>Many entries</Text>" + fields +
          "</Fields><Short><Field Type='EditBox' Label='One:' x='-1' y='-1' w='-1' h='-1'>V0</Field></Short>");
    // The text box of edit-box field k.
    const auto box = [&](int32_t k) -> wxWindow* {
        auto* field = dynamic_cast<EditBoxField*>(frame_->dialogFields[k]);
        return field != nullptr ? field->textControl : nullptr;
    };
    ASSERT_EQ(gui_.showDialog(0), 0);
    gui_test::Pump(100);
    wxScrolledWindow* area = frame_->pageArea;
    ASSERT_NE(area, nullptr);
    ASSERT_TRUE(area->IsShown());
    EXPECT_NE(console_.text().find("GUI area 0 0 "), std::string::npos);

    // The area ends above every button and never covers one.
    const wxRect areaRect = area->GetRect();
    ASSERT_FALSE(frame_->dialogButtons.empty());
    for (const PageButtonEntry& entry : frame_->dialogButtons) {
        ASSERT_NE(entry.window, nullptr);
        EXPECT_FALSE(areaRect.Intersects(entry.window->GetRect())) << entry.label;
        EXPECT_LE(areaRect.GetBottom(), entry.y);
    }
    // Every field is in it, and so is the title above the row; the last
    // fields lie below its visible height until scrolled to.
    ASSERT_EQ(frame_->dialogFields.count(), 16);
    for (int32_t k = 0; k < 16; ++k) {
        ASSERT_NE(box(k), nullptr);
        EXPECT_EQ(box(k)->GetParent(), area);
    }
    ASSERT_NE(frame_->findControlByName("Title"), nullptr);
    EXPECT_EQ(frame_->findControlByName("Title")->GetParent(), area);
    wxWindow* last = box(15);
    EXPECT_GT(last->GetRect().GetBottom(), area->GetClientSize().GetHeight());
    EXPECT_GE(area->GetVirtualSize().GetHeight(), last->GetRect().GetBottom());

    // Tab from the first field to the last: each focused field is in view.
    wxWindow* first = box(0);
    ASSERT_TRUE(gui_test::FocusOn(first));
    wxUIActionSimulator simulator;
    for (int32_t k = 1; k < 16; ++k) {
        wxWindow* next = box(k);
        simulator.Char(WXK_TAB);
        ASSERT_TRUE(gui_test::PumpUntil([&] { return wxWindow::FindFocus() == next; }, 3000)) << "field " << k;
        gui_test::Pump(30);
        const wxRect rect = next->GetRect();
        EXPECT_GE(rect.GetTop(), 0) << "field " << k;
        EXPECT_LE(rect.GetBottom(), area->GetClientSize().GetHeight()) << "field " << k;
    }
    // A re-layout (an edit) keeps the place the page was scrolled to.
    int x = 0, scrolled = 0;
    area->GetViewStart(&x, &scrolled);
    EXPECT_GT(scrolled, 0);
    gui_.updateDialog(0, -1, 2, 0);
    int after = 0;
    area->GetViewStart(&x, &after);
    EXPECT_EQ(after, scrolled);
    EXPECT_EQ(box(0)->GetParent(), area);

    // A new page starts at its top, even one that scrolls too.
    ASSERT_EQ(gui_.showDialog(0), 0);
    gui_test::Pump(50);
    area->GetViewStart(&x, &after);
    EXPECT_EQ(after, 0);
    EXPECT_TRUE(area->IsShown());

    // The next page fits: no area, its field on the panel.
    ASSERT_EQ(gui_.showDialog(1), 0);
    gui_test::Pump(50);
    EXPECT_FALSE(area->IsShown());
    ASSERT_EQ(frame_->dialogFields.count(), 1);
    EXPECT_EQ(box(0)->GetParent(), frame_->panel);
}

}  // namespace

namespace {

// A language switch gives the labels texts of other lengths: a Text
// element's label is wrapped to its box again (its size kept), a radio
// group's label to its column, and the field below moves down by the lines
// the label gained.
TEST_F(PageParts, LanguageSwitchWrapsLabelsToTheirNewTexts) {
    start("<Options>"
          "<Text Name='Intro' x='20' y='14' w='300' h='60' LangID='1'>Choose</Text>"
          "<Field Type='RadioButtons' Label='Kind:' LangID='2' Content='One;Two' x='-1' y='-1' w='300' h='-1'>"
          "KIND</Field>"
          "<Field Type='EditBox' Label='Name:' x='-1' y='-1' w='-1' h='-1'>NAME</Field>"
          "</Options>");
    ASSERT_EQ(gui_.showDialog(0), 0);
    PageElementEntry* intro = element("Intro");
    ASSERT_NE(intro, nullptr);
    ASSERT_NE(intro->window, nullptr);
    auto* introLabel = dynamic_cast<wxStaticText*>(intro->window->FindWindow("WrappedStaticText_PrivateName"));
    ASSERT_NE(introLabel, nullptr);
    ASSERT_EQ(frame_->dialogFields.count(), 2);
    auto* radio = dynamic_cast<RadioButtonsField*>(frame_->dialogFields[0]);
    auto* edit = dynamic_cast<EditBoxField*>(frame_->dialogFields[1]);
    ASSERT_NE(radio, nullptr);
    ASSERT_NE(radio->label, nullptr);
    ASSERT_NE(edit, nullptr);
    const int32_t labelHeight = radio->label->GetSize().GetHeight();
    const int32_t editTop = edit->textControl->GetPosition().y;

    // The switch rewrites the description's texts.
    for (const SharedHandle<StaticElementDescription>& description : installer_.dialogs[0].staticElements) {
        if (std::strcmp(description->name, "Intro") == 0)
            description->setText("W\xc3\xa4hlen Sie aus, wie die Anwendung auf diesem Rechner installiert werden "
                                 "soll, und best\xc3\xa4tigen Sie Ihre Wahl");
    }
    copyTextSlot(installer_.dialogs[0].fields[0]->label,
                 "Installationsart der Anwendung mit allen Bestandteilen und Erweiterungen:");
    gui_.refreshPage(0, -1);
    gui_test::Pump(50);

    EXPECT_EQ(introLabel->GetSize(), wxSize(300, 60));
    const wxArrayString lines = wxSplit(introLabel->GetLabel(), '\n', '\0');
    EXPECT_GT(lines.size(), 1u);
    for (const wxString& line : lines) {
        int w = 0, h = 0;
        introLabel->GetTextExtent(line, &w, &h);
        EXPECT_LE(w, 300) << line;
    }
    EXPECT_LE(radio->label->GetSize().GetWidth(), 300);
    const int32_t grown = radio->label->GetSize().GetHeight() - labelHeight;
    EXPECT_GT(grown, 0);
    EXPECT_GE(edit->textControl->GetPosition().y, editTop + grown);
    // The options stay below the label, the next field below the options.
    int32_t optionsBottom = 0;
    for (int32_t i = 0; i < radio->optionCount; ++i) {
        const wxRect option = radio->options[i]->GetWindow()->GetRect();
        EXPECT_GE(option.GetTop(), radio->label->GetRect().GetBottom()) << i;
        optionsBottom = std::max(optionsBottom, option.GetBottom());
    }
    EXPECT_GT(edit->textControl->GetPosition().y, optionsBottom);
}

}  // namespace
