// The main window under Xvfb, on small descriptions served as a directory
// tree: accelerators with and without a colour theme, the task-state icons
// (all five or none), the hidden dialog style, a close request while an
// installation runs, and log lines reaching the log view.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <wx/accel.h>
#include <wx/image.h>
#include <wx/imagpng.h>
#include <wx/msgdlg.h>
#include <wx/panel.h>
#include <wx/textctrl.h>

#include "gui/main_frame.h"
#include "gui/wx_gui.h"
#include "gui_test_support.h"
#include "installer/actions/linux_installer.h"
#include "tests/core/variable_test_support.h"
#include "tests/support/temp_dir.h"

namespace {

// Order counts: load() writes the first `icons` names, so load(..., 4) leaves out just
// "icon_inactive", and the same index finds the picture in taskStateImages.
constexpr const char* kIconAliases[5] = {"icon_not_started", "icon_current", "icon_good_finish", "icon_bad_finish",
                                         "icon_inactive"};

// One description in a temporary tree, loaded by an installer with a WxGUI
// whose message boxes are recorded instead of shown.
class MainFrameTest : public ::testing::Test {
protected:
    // `icons` of the five task-state icons are written and listed as payload
    // files; `extra` goes into the description's root.
    void load(const std::string& extra, int icons) {
        // Image handlers are global to the process, so the PNG one is added once, by the first
        // test that needs it; wxImage takes ownership. Without it SaveFile could not write the
        // icons.
        if (wxImage::FindHandler(wxBITMAP_TYPE_PNG) == nullptr) wxImage::AddHandler(new wxPNGHandler);
        std::string fileSet = "<FileSet Name=\"Icons\" Desc=\"icons\">";
        for (int i = 0; i < icons; ++i) {
            wxImage image(8, 8);
            // The red value tells the icons apart: 0, 40, 80, 120 and 160 for indices 0 to 4.
            image.SetRGB(wxRect(0, 0, 8, 8), 40 * i, 0, 0);
            ASSERT_TRUE(image.SaveFile(wxString::FromUTF8(dir_.file(std::string(kIconAliases[i]) + ".png")),
                                       wxBITMAP_TYPE_PNG));
            fileSet += std::string("<FN Alias=\"") + kIconAliases[i] + "\" Dest=\"/tmp\">" + kIconAliases[i] +
                       ".png</FN>";
        }
        fileSet += "</FileSet>";
        writeWholeFile(dir_.file("zyndo_install.xml"),
                       "<ZyndoGroupInstallation><ProductDesc><Fullname>Frame Test</Fullname></ProductDesc>" + fileSet +
                           extra + "<DefValues><Value Name=\"X\" DataType=\"value\">1</Value></DefValues>"
                           "<Dialogs><Welcome/></Dialogs></ZyndoGroupInstallation>");
        ErrorChain err;
        ASSERT_TRUE(installer_.getVariableManager()->init("HostInstallation", &installer_, &console_, err));
        installer_.setLogConsole(&console_, 0);
        installer_.setGuiMode(1);
        installer_.initFileManager(err, dir_.path().c_str(), 0, 0, kInitDirectoryTree, nullptr);
        ASSERT_FALSE(err);
        installer_.initFileManagerFull(err, nullptr);
        ASSERT_FALSE(err) << err.head()->message;
        ASSERT_EQ(installer_.extractInstallationData(nullptr), 0) << console_.text();
        gui_.setInstaller(&installer_);
        // Answers wxOK at once, so no modal box waits for a click; each call is kept in boxes_ as
        // "title: text".
        gui_.setMessageBoxFunction([this](const wxString& text, const wxString& title, long) {
            boxes_.push_back(std::string(title.utf8_str()) + ": " + std::string(text.utf8_str()));
            return wxOK;
        });
    }

    // Call after load(): the tests read the accelerator table and taskStateImages straight after
    // construction, before any event is pumped, so theme and icons must already be there.
    MainFrame* makeFrame() {
        frame_ = new MainFrame(&gui_, "Frame Test", wxSize(400, 300),
                               wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxMINIMIZE_BOX | wxCLIP_CHILDREN);
        gui_.mainFrame = frame_;
        return frame_;
    }

    void TearDown() override {
        // Asks gui_.mainFrame, not frame_: the UI's pointer becomes null when the window dies,
        // while frame_ would dangle. Destroy() only schedules a top-level window's deletion, so
        // the pump lets it happen while gui_ and installer_ still exist.
        if (gui_.mainFrame != nullptr) {
            gui_.mainFrame->Destroy();
            gui_test::Pump(50);
        }
    }

    TempDir dir_{"zyndo-frame"};
    MemoryConsole console_;
    // Declared after dir_, whose path it uses; members are destroyed in reverse order, so the
    // directory also outlives the installer.
    LinuxInstaller installer_{1, 0, 0, dir_.file("registry").c_str()};
    WxGUI gui_{0, true};
    MainFrame* frame_ = nullptr;
    std::vector<std::string> boxes_;
};

TEST_F(MainFrameTest, WithoutThemeNoAcceleratorsAndMissingIconMeansNoTaskImages) {
    load("", 4);  // "icon_inactive" is missing
    MainFrame* frame = makeFrame();
    EXPECT_FALSE(frame->GetAcceleratorTable()->IsOk());
    // Four of five icons give a null pointer, not a partly filled array.
    EXPECT_EQ(frame->taskStateImages, nullptr);
    EXPECT_GT(frame->textHeight, 0);
    EXPECT_EQ(frame->defaultButtonId, 100);
}

TEST_F(MainFrameTest, WithThemeEnterIsAnAcceleratorAndAllIconsLoad) {
    load("<ColourTheme><DialogBackground>FFFFFF</DialogBackground></ColourTheme>", 5);
    ASSERT_TRUE(installer_.hasColourTheme());
    MainFrame* frame = makeFrame();
    EXPECT_TRUE(frame->GetAcceleratorTable()->IsOk());
    ASSERT_NE(frame->taskStateImages, nullptr);
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(frame->taskStateImages[i].IsOk()) << i;
    // Index 1 was written with red 40 x 1 = 40, which shows that the array keeps the order of the
    // aliases.
    EXPECT_EQ(frame->taskStateImages[1].GetRed(0, 0), 40);
}

TEST_F(MainFrameTest, HiddenStyleNeverShowsTheWindowYetEnablesDocuments) {
    load("", 0);
    installer_.getUIConfiguration()->DialogsStyle = 2;
    // A global that another test may have left true; cleared here so that the wait below can end
    // only through the queued event.
    DocumentOpeningEnabled = false;
    MainFrame* frame = makeFrame();
    // wxQueueEvent takes ownership of the event and delivers it in a later pass of the event loop,
    // hence the wait.
    wxQueueEvent(frame->GetEventHandler(), new wxCommandEvent(wxEVT_MENU, ID_ACTIVATE_WINDOW));
    ASSERT_TRUE(gui_test::PumpUntil([] { return DocumentOpeningEnabled; }, 5000));
    EXPECT_FALSE(frame->IsShown());
    installer_.getUIConfiguration()->DialogsStyle = 0;
}

TEST_F(MainFrameTest, CloseWhileInstallingAsksAndKeepsTheWindow) {
    load("", 0);
    MainFrame* frame = makeFrame();
    frame->Show();
    installer_.setInstallerState(1);
    // The argument false means the close is not forced, so the frame may veto it; Close then
    // returns false.
    EXPECT_FALSE(frame->Close(false));
    // Gives a deferred deletion time to run, so the checks below would notice one.
    gui_test::Pump(50);
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0], "Cancel information: The installation is running and can not be aborted!");
    EXPECT_EQ(gui_.mainFrame, frame);
    EXPECT_FALSE(frame->IsBeingDeleted());
    installer_.setInstallerState(0);
}

TEST_F(MainFrameTest, LogLinesReachTheLogView) {
    load("", 0);
    MainFrame* frame = makeFrame();
    auto* view = new wxTextCtrl(frame->panel, wxID_ANY, "", wxPoint(0, 0), wxSize(300, 200),
                                wxTE_MULTILINE | wxTE_READONLY);
    gui_.setLogView(view);
    int posted = 0;
    // Stands in for the posting of UI events: counts id 4314 and defers the flush with CallAfter,
    // so the view fills only once the event loop runs.
    gui_.setEventSink([&](int32_t id, const wxString&) {
        if (id != 4314) return;
        ++posted;
        frame->CallAfter([this] { gui_.flushLogLines(); });
    });
    // Without flush the line just waits in the queue; the next call posts once for both lines.
    gui_.addLogLine("Create /tmp/\xC3\xA4.txt", false);
    EXPECT_EQ(posted, 0);
    gui_.addLogLine("Create /tmp/b.txt", true);
    EXPECT_EQ(posted, 1);
    ASSERT_TRUE(gui_test::PumpUntil([&] { return !view->GetValue().empty(); }, 5000));
    EXPECT_EQ(std::string(view->GetValue().utf8_str()), "Create /tmp/\xC3\xA4.txt\nCreate /tmp/b.txt\n");
    // A null text with flush posts only when lines wait.
    gui_.addLogLine(nullptr, true);
    // The flush has emptied the queue, so the count stays at 1; with "more" waiting, the same null
    // call raises it to 2.
    EXPECT_EQ(posted, 1);
    gui_.addLogLine("more", false);
    gui_.addLogLine(nullptr, true);
    EXPECT_EQ(posted, 2);
    // The view belongs to the frame's panel and dies with it in TearDown, so the UI lets go of it
    // first.
    gui_.setLogView(nullptr);
}

TEST_F(MainFrameTest, DestroyedFrameIsForgottenByTheUI) {
    load("", 0);
    MainFrame* frame = makeFrame();
    auto* view = new wxTextCtrl(frame->panel, wxID_ANY, "");
    gui_.setLogView(view);
    frame->Destroy();
    // The test never clears gui_.mainFrame itself: it becomes null through the window's deferred
    // destruction.
    ASSERT_TRUE(gui_test::PumpUntil([this] { return gui_.mainFrame == nullptr; }, 5000));
    // Log lines are dropped once the window is gone.
    gui_.addLogLine("late", true);
    EXPECT_EQ(gui_.getQueuedLog(), RefString(""));
}

}  // namespace
