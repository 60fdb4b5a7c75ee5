// The graphical UI without a display: progress posting and scaling, the log
// queue, the yield throttle, the cancel questions, message titles and the
// named-control lookup. Thread events go to a recording sink and message
// boxes to a recording answerer, so no toolkit is started.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <wx/msgdlg.h>

#include "gui/controls/progress_bars.h"
#include "gui/installer_app.h"
#include "gui/main_frame.h"
#include "gui/wx_gui.h"
#include "installer/actions/linux_installer.h"
#include "tests/core/variable_test_support.h"
#include "tests/support/temp_dir.h"

namespace {

struct Posted {
    int32_t id;
    std::string text;
};

class FakeBar : public ProgressBarInterface {
public:
    int GetRange() const override { return 100; }
    void SetRange(int) override {}
    int GetValue() const override { return value; }
    void SetValue(int v) override { value = v; }
    int value = -1;
};

// A WxGUI whose thread events are recorded and whose message boxes answer
// from a script.
class WxGuiTest : public ::testing::Test {
protected:
    // The sink runs on whichever thread posts and fills posted_ without a lock, so a test that
    // sets progress from a worker has to install a sink of its own, as the million-call test does.
    void SetUp() override {
        gui_.setEventSink([this](int32_t id, const wxString& text) {
            posted_.push_back({id, std::string(text.utf8_str())});
        });
        gui_.setMessageBoxFunction([this](const wxString& text, const wxString& title, long style) {
            boxes_.push_back({std::string(title.utf8_str()), std::string(text.utf8_str()), style});
            return answer_;
        });
    }
    // gui_ is a member and dies with the fixture; a global left pointing to it would dangle in the
    // next test.
    void TearDown() override {
        if (TheGUI == &gui_) TheGUI = nullptr;
    }

    // Loads a description from text as the payload's "install.xml".
    void loadDescription(const std::string& productDesc) {
        writeWholeFile(dir_.file("zyndo_install.xml"), "<ZyndoGroupInstallation><ProductDesc>" + productDesc +
                                                           "</ProductDesc></ZyndoGroupInstallation>");
        ErrorChain err;
        // ASSERT_* leaves only this function, not the calling test; after a failure setInstaller()
        // below is not reached and the GUI has no installer.
        ASSERT_TRUE(installer_.getVariableManager()->init("HostInstallation", &installer_, &console_, err));
        installer_.setLogConsole(&console_, 2);
        installer_.initFileManager(err, dir_.path().c_str(), 0, 0, kInitDirectoryTree, nullptr);
        ASSERT_FALSE(err);
        // Values for the Skip conditions in the cancel test: "[QUIET] == 1" holds, "[LOUD] == 1"
        // does not.
        installer_.getVariableManager()->setValue("QUIET", "1");
        installer_.getVariableManager()->setValue("LOUD", "0");
        gui_.setInstaller(&installer_);
    }

    // The GUI-thread side of a progress event.
    void drainProgress() { gui_.updateProgressBar(); }

    int countPosted(int32_t id) const {
        int n = 0;
        for (const Posted& p : posted_) n += p.id == id ? 1 : 0;
        return n;
    }

    struct Box {
        std::string title;
        std::string text;
        long style;
    };

    // Members are built in this order and destroyed in reverse: dir_ must come before installer_,
    // whose argument uses it, and gui_ after installer_, so that the GUI goes before the installer
    // it was given.
    TempDir dir_{"zyndo-wxgui"};
    MemoryConsole console_;
    LinuxInstaller installer_{0, 0, 0, dir_.file("registry").c_str()};
    WxGUI gui_{0, true};
    std::vector<Posted> posted_;
    std::vector<Box> boxes_;
    int answer_ = wxYES;
};

// ---- Progress --------------------------------------------------------------------

TEST_F(WxGuiTest, ProgressPostsChangesAndZeroButNotRepeats) {
    // A new value posts and a repeated one does not, except that 0 posts even when repeated. Each
    // step is drained, because a waiting event would keep the next change from posting. The bar
    // must show the value after every step, posted or not.
    FakeBar bar;
    gui_.setOverallProgress(&bar);
    const struct {
        int32_t value;
        bool posts;
    } steps[] = {{0, true}, {0, true}, {50, true}, {50, false}, {51, true}, {0, true}, {100, true}, {100, false}};
    int expected = 0;
    for (const auto& step : steps) {
        gui_.setProgress(step.value);
        expected += step.posts ? 1 : 0;
        EXPECT_EQ(countPosted(ID_THREAD_PROGRESS), expected) << "value " << step.value;
        drainProgress();
        EXPECT_EQ(bar.value, step.value);
    }
}

TEST_F(WxGuiTest, ProgressPartsScaleTheValue) {
    FakeBar bar;
    gui_.setOverallProgress(&bar);
    // With two parts each covers half the bar: 50 in the first gives (0 + 50) / 2 = 25, and 50 in
    // the second gives (100 + 50) / 2 = 75. The end and begin pair changes the part, although the
    // first never reached 100.
    gui_.setProgressPartCount(2);
    gui_.beginProgressPart();
    gui_.setProgress(50);
    drainProgress();
    EXPECT_EQ(bar.value, 25);
    gui_.endProgressPart();
    gui_.beginProgressPart();
    gui_.setProgress(50);
    drainProgress();
    EXPECT_EQ(bar.value, 75);
}

TEST_F(WxGuiTest, ProgressComparesTheScaledValue) {
    // 50 shown unscaled, then 50 of part 0 of 2 is 25: a change that a
    // comparison of the raw value would have dropped.
    FakeBar bar;
    gui_.setOverallProgress(&bar);
    gui_.setProgress(50);
    drainProgress();
    gui_.setProgressPartCount(2);
    gui_.beginProgressPart();
    gui_.setProgress(50);
    drainProgress();
    EXPECT_EQ(bar.value, 25);
    EXPECT_EQ(countPosted(ID_THREAD_PROGRESS), 2);
}

TEST_F(WxGuiTest, ProgressPartCountBelowOneCountsAsOne) {
    for (int32_t count : {0, -3}) {
        // Both counts must act like 1, so that 40 stays 40; a count of 0 could not serve as a
        // divisor.
        gui_.setProgressPartCount(count);
        gui_.beginProgressPart();
        gui_.setProgress(40);
        drainProgress();
        EXPECT_EQ(gui_.getProgressValue(), 40u) << "count " << count;
        gui_.endProgressPart();
        // Back to 0 before the next count; otherwise its 40 would equal the value already shown
        // and the check would pass without a change.
        gui_.setProgress(0);
        drainProgress();
    }
}

TEST_F(WxGuiTest, AtMostOneProgressEventWaits) {
    // Nothing drains the events, so the first one stays waiting and later values post no more,
    // zeros included. The drain then shows the latest value, not the one that caused the post:
    // 1000 - 9 x 101 = 91.
    for (int32_t v = 1; v <= 1000; ++v) gui_.setProgress(v % 101);
    EXPECT_EQ(countPosted(ID_THREAD_PROGRESS), 1);
    EXPECT_TRUE(gui_.isProgressEventQueued());
    FakeBar bar;
    gui_.setOverallProgress(&bar);
    drainProgress();
    EXPECT_EQ(bar.value, 1000 % 101);
    EXPECT_FALSE(gui_.isProgressEventQueued());
}

TEST_F(WxGuiTest, MillionProgressCallsFromAWorkerKeepOneEventQueued) {
    // The sink stands for the queue: an event is outstanding from its post
    // until the GUI side handles it.
    std::atomic<int> outstanding{0};
    std::atomic<int> mostOutstanding{0};
    gui_.setEventSink([&](int32_t id, const wxString&) {
        if (id != ID_THREAD_PROGRESS) return;
        const int now = ++outstanding;
        // Raises the maximum without a lock. When the exchange fails, seen is reloaded with the
        // current maximum, and the loop ends once that is no smaller than now.
        int seen = mostOutstanding.load();
        while (now > seen && !mostOutstanding.compare_exchange_weak(seen, now)) {
        }
    });
    FakeBar bar;
    gui_.setOverallProgress(&bar);
    std::atomic<bool> done{false};
    std::thread worker([&] {
        // The values run from 1 to 100 and round again: neighbours always differ and 0 never
        // occurs, so every call brings a changed value.
        for (int32_t i = 0; i < 1000000; ++i) gui_.setProgress(i % 100 + 1);
        gui_.setProgress(100);
        // Set after the last setProgress() and read first in the loop below: once it is seen as
        // true no new event can appear, so an empty queue then means the end.
        done = true;
    });
    while (!done.load() || gui_.isProgressEventQueued()) {
        if (gui_.isProgressEventQueued()) {
            // Counted down before the drain. Draining lets the worker post again at once, and a
            // later decrement could make the count reach 2 with only one event waiting.
            --outstanding;
            drainProgress();
        } else {
            std::this_thread::yield();
        }
    }
    worker.join();
    EXPECT_LE(mostOutstanding.load(), 1);
    EXPECT_EQ(bar.value, 100);
}

// ---- Log queue, status, title ------------------------------------------------------

TEST_F(WxGuiTest, LogLinesWithoutLogViewAreDropped) {
    gui_.addLogLine("first", true);
    gui_.addLogLine(nullptr, true);
    EXPECT_EQ(gui_.getQueuedLog(), RefString(""));
    EXPECT_EQ(countPosted(ID_THREAD_LOG_TEXT), 0);
}

TEST_F(WxGuiTest, StatusAndTitleTravelInTheEvent) {
    gui_.setStatusText("Copying \xC3\xA4.txt");
    // Null still posts an event, with an empty text, which is why three are expected.
    gui_.setStatusText(nullptr);
    gui_.setProgressTitle("Installing");
    ASSERT_EQ(posted_.size(), 3u);
    EXPECT_EQ(posted_[0].id, ID_THREAD_STATUS_TEXT);
    EXPECT_EQ(posted_[0].text, "Copying \xC3\xA4.txt");
    EXPECT_EQ(posted_[1].text, "");
    EXPECT_EQ(posted_[2].id, ID_THREAD_PROGRESS_TITLE);
    EXPECT_EQ(posted_[2].text, "Installing");
}

// ---- Yield throttle ------------------------------------------------------------------

TEST_F(WxGuiTest, ProcessEventsYieldsAtMostOnceIn65Ms) {
    int yields = 0;
    gui_.setYieldFunction([&] { ++yields; });
    // 70 ms is past the 65 ms limit, so the first call yields whatever time the GUI noted when it
    // was built. The second comes at once and is held back.
    std::this_thread::sleep_for(std::chrono::milliseconds(70));
    gui_.processEvents();
    gui_.processEvents();
    EXPECT_EQ(yields, 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(70));
    gui_.processEvents();
    EXPECT_EQ(yields, 2);
}

TEST_F(WxGuiTest, NestedProcessEventsReturnsAtOnce) {
    int yields = 0;
    gui_.setYieldFunction([&] {
        ++yields;
        // Lets the time limit run out inside the yield, so only the nesting guard can stop the
        // inner call; without it this function would call itself without end.
        std::this_thread::sleep_for(std::chrono::milliseconds(70));
        gui_.processEvents();  // inside the yield: must not yield again
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(70));
    gui_.processEvents();
    EXPECT_EQ(yields, 1);
    EXPECT_FALSE(gui_.isYielding());
}

TEST_F(WxGuiTest, ProcessEventsDoesNotYieldWhileInstallingOrOnAWorker) {
    loadDescription("<Fullname>Demo</Fullname>");
    int yields = 0;
    gui_.setYieldFunction([&] { ++yields; });
    std::this_thread::sleep_for(std::chrono::milliseconds(70));
    // The 70 ms have passed, so the time limit does not explain a missing yield: state 1 must hold
    // back both processEvents() and keepAlive().
    installer_.setInstallerState(1);
    gui_.processEvents();
    gui_.keepAlive();
    installer_.setInstallerState(0);
    // State 0 again, so only the foreign thread can hold this call back. The join() also orders
    // the worker's access to the plain int yields before the check.
    std::thread worker([&] { gui_.processEvents(); });
    worker.join();
    EXPECT_EQ(yields, 0);
    // Yields without another sleep, so the refused calls have not restarted the time limit.
    gui_.keepAlive();
    EXPECT_EQ(yields, 1);
}

// ---- Cancel --------------------------------------------------------------------------

TEST_F(WxGuiTest, ConfirmCancelWithoutInstallerCancels) { EXPECT_TRUE(gui_.confirmCancel()); }

// The questions' default button is No: Enter keeps the run.
TEST_F(WxGuiTest, ConfirmCancelBuiltInTexts) {
    loadDescription("<Fullname>Zyndo Demo</Fullname>");
    struct Case {
        int32_t state;
        int answer;
        bool result;
        const char* title;
        const char* text;
        long style;
    };
    // States 0 and 4 ask, and the answer decides. States 1 and 5 only inform with an OK button:
    // wxYES is scripted there to show that the answer is ignored and the run goes on.
    const Case cases[] = {
        {0, wxYES, true, "Cancel confirmation", "This will cancel the installation of\nZyndo Demo\nAre you sure?",
         wxYES_NO | wxNO_DEFAULT | wxICON_INFORMATION},
        {0, wxNO, false, "Cancel confirmation", "This will cancel the installation of\nZyndo Demo\nAre you sure?",
         wxYES_NO | wxNO_DEFAULT | wxICON_INFORMATION},
        {4, wxYES, true, "Cancel confirmation", "This will cancel the installation of\nZyndo Demo\nAre you sure?",
         wxYES_NO | wxNO_DEFAULT | wxICON_INFORMATION},
        {1, wxYES, false, "Cancel information", "The installation is running and can not be aborted!", wxOK},
        {5, wxYES, false, "Cancel information", "The installer is busy and cannot be interrupted", wxOK},
    };
    for (const Case& c : cases) {
        boxes_.clear();
        answer_ = c.answer;
        installer_.setInstallerState(c.state);
        EXPECT_EQ(gui_.confirmCancel(), c.result) << "state " << c.state;
        ASSERT_EQ(boxes_.size(), 1u) << "state " << c.state;
        EXPECT_EQ(boxes_[0].title, c.title);
        EXPECT_EQ(boxes_[0].text, c.text);
        EXPECT_EQ(boxes_[0].style, c.style);
    }
}

TEST_F(WxGuiTest, ConfirmCancelUsesTheDescriptionsMessages) {
    // A text from the description replaces the built-in one, and its Skip condition can suppress
    // it. LOUD is 0, so Cancel is shown; QUIET is 1, so AbortBusy is skipped. The title is "Cancel
    // information" even for the question, where the built-in one reads "Cancel confirmation".
    loadDescription("<Fullname>Zyndo Demo</Fullname><AbortMessages><AbortInstall>Stopped.</AbortInstall>"
                    "<AbortBusy Skip=\"[QUIET] == 1\">Busy.</AbortBusy><Cancel Skip=\"[LOUD] == 1\">Really?</Cancel>"
                    "</AbortMessages>");
    // State 0: the description's question.
    answer_ = wxYES;
    installer_.setInstallerState(0);
    EXPECT_TRUE(gui_.confirmCancel());
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].title, "Cancel information");
    EXPECT_EQ(boxes_[0].text, "Really?");
    EXPECT_EQ(boxes_[0].style, wxYES_NO | wxNO_DEFAULT | wxICON_INFORMATION);
    // State 1: the message is only shown; no cancel.
    boxes_.clear();
    // answer_ is still wxYES from the question above, and the result is false all the same.
    installer_.setInstallerState(1);
    EXPECT_FALSE(gui_.confirmCancel());
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].text, "Stopped.");
    EXPECT_EQ(boxes_[0].style, wxOK);
    // State 5 with its Skip condition true: no box; busy cannot be cancelled.
    boxes_.clear();
    // A skipped message does not bring back the built-in busy text either.
    installer_.setInstallerState(5);
    EXPECT_FALSE(gui_.confirmCancel());
    EXPECT_TRUE(boxes_.empty());
}

// ---- Messages ---------------------------------------------------------------------------

TEST_F(WxGuiTest, MessageTitles) {
    // Null and empty titles become the default for the type. kMessageNoDefaultTitle keeps an empty
    // title empty and leaves a given one alone. Types 7 and -1 take the information title but no
    // icon, so their style is wxOK alone.
    struct Case {
        const char* title;
        int32_t type;
        int32_t flags;
        const char* shown;
        long icon;
    };
    const Case cases[] = {
        {nullptr, kMessageInformation, 0, "Zyndo Installer Information", wxICON_INFORMATION},
        {"", kMessageWarning, 0, "Zyndo Installer Warning", wxICON_EXCLAMATION},
        {nullptr, kMessageError, 0, "Zyndo Installer Error", wxICON_ERROR},
        {nullptr, 7, 0, "Zyndo Installer Information", 0},   // outside 0..2: the information title
        {nullptr, -1, 0, "Zyndo Installer Information", 0},
        {"", kMessageError, kMessageNoDefaultTitle, "", wxICON_ERROR},
        {"Own", kMessageWarning, kMessageNoDefaultTitle, "Own", wxICON_EXCLAMATION},
    };
    for (const Case& c : cases) {
        boxes_.clear();
        gui_.showMessage("text", c.title, c.type, c.flags);
        ASSERT_EQ(boxes_.size(), 1u);
        EXPECT_EQ(boxes_[0].title, c.shown) << "type " << c.type;
        EXPECT_EQ(boxes_[0].style, wxOK | c.icon) << "type " << c.type;
    }
    boxes_.clear();
    // A message without text shows no box, even if it has a title.
    gui_.showMessage("", "t", 0, 0);
    gui_.showMessage(nullptr, "t", 0, 0);
    EXPECT_TRUE(boxes_.empty());
}

TEST_F(WxGuiTest, AskQuestionKinds) {
    // wxOK counts as agreement for kQuestionOkCancel and kQuestionInformation, wxYES for the two
    // yes/no kinds. The unknown kind 9 still shows a box, with style 0, and gives false even for
    // wxOK.
    const struct {
        int32_t kind;
        int answer;
        bool result;
        long style;
    } cases[] = {
        {kQuestionOkCancel, wxOK, true, wxOK | wxCANCEL}, {kQuestionOkCancel, wxCANCEL, false, wxOK | wxCANCEL},
        {kQuestionInformation, wxOK, true, wxOK},          {kQuestionYesNo, wxYES, true, wxYES_NO},
        {kQuestionYesNo, wxNO, false, wxYES_NO},           {9, wxOK, false, 0},
        // No is the default button of a question before a step that cannot
        // be taken back.
        {kQuestionYesNoDefaultNo, wxYES, true, wxYES_NO | wxNO_DEFAULT | wxICON_QUESTION},
        {kQuestionYesNoDefaultNo, wxNO, false, wxYES_NO | wxNO_DEFAULT | wxICON_QUESTION},
    };
    for (const auto& c : cases) {
        boxes_.clear();
        answer_ = c.answer;
        EXPECT_EQ(gui_.askQuestion("Go on?", c.kind), c.result) << "kind " << c.kind;
        ASSERT_EQ(boxes_.size(), 1u);
        EXPECT_EQ(boxes_[0].title, "Installation");
        EXPECT_EQ(boxes_[0].style, c.style);
    }
}

TEST_F(WxGuiTest, FixedAnswers) {
    EXPECT_EQ(gui_.getPlatformName(), RefString("osx_cocoa"));
    EXPECT_STREQ(gui_.getName(), "WxGUI");
    EXPECT_TRUE(gui_.isGUI());
    EXPECT_TRUE(gui_.isAsynchronous());
    EXPECT_FALSE(gui_.hidesConsoleWindows());
    EXPECT_EQ(gui_.ignoresErrors(), 0);
}

TEST_F(WxGuiTest, OpenDocumentBeforeActivationFails) {
    // A global, set here so that the result does not depend on what an earlier test left in it.
    DocumentOpeningEnabled = false;
    ErrorChain err = gui_.openDocument("/tmp/readme.txt", false);
    ASSERT_TRUE(err);
    EXPECT_EQ(getErrorCode(err), -2);
    EXPECT_STREQ(err.head()->message, "Internal error - not enabled");
}

TEST_F(WxGuiTest, DebugLinesOfPagesAndControls) {
    loadDescription("<Fullname>Demo</Fullname>");
    console_.clear();
    logGuiPage(&installer_, 2, -1, "CopyProgress", 1);
    logGuiControl(&installer_, 101, "button", "Next", 10, 20, 30, 40);
    EXPECT_NE(console_.text().find("GUI page 2 -1 CopyProgress state=1"), std::string::npos) << console_.text();
    EXPECT_NE(console_.text().find("GUI control 101 button Next 10 20 30 40"), std::string::npos);
    installer_.setLogConsole(&console_, 1);
    console_.clear();
    logGuiPage(&installer_, 2, -1, "CopyProgress", 1);
    EXPECT_EQ(console_.text(), "");
}

// ---- Named controls ---------------------------------------------------------------------

TEST(FindControlByName, SearchOrder) {
    // Window pointers stand for themselves; they are never used as windows.
    auto window = [](uintptr_t n) { return reinterpret_cast<wxWindow*>(n * 16); };
    auto entry = [](const char* name, wxWindow* w) {
        PageElementEntry e;
        std::snprintf(e.name, sizeof e.name, "%s", name);
        e.window = w;
        return e;
    };
    // Searched in the order dialog, sub, retained, ignoring case. "TaskList" is not in dialog, has
    // no window in sub, and gets null from retained although window(4) stands one entry further.
    DynArray<PageElementEntry> dialog, sub, retained;
    dialog.append(entry("Destination", nullptr));
    dialog.append(entry("destination", window(1)));  // a second match is never seen
    dialog.append(entry("Overall", window(2)));
    sub.append(entry("DESTINATION", window(3)));
    sub.append(entry("TaskList", nullptr));
    retained.append(entry("TaskList", nullptr));
    retained.append(entry("tasklist", window(4)));
    retained.append(entry("Destfilelist", window(5)));

    EXPECT_EQ(MainFrame::findControlIn(dialog, sub, retained, "Overall"), window(2));
    // The dialog's first match has no window: the sub-dialog answers.
    EXPECT_EQ(MainFrame::findControlIn(dialog, sub, retained, "destination"), window(3));
    // In the retained elements the first match answers, even without window.
    EXPECT_EQ(MainFrame::findControlIn(dialog, sub, retained, "TaskList"), nullptr);
    EXPECT_EQ(MainFrame::findControlIn(dialog, sub, retained, "DESTFILELIST"), window(5));
    EXPECT_EQ(MainFrame::findControlIn(dialog, sub, retained, "Nothing"), nullptr);
    EXPECT_EQ(MainFrame::findControlIn(dialog, sub, retained, nullptr), nullptr);
}

TEST(ColourFromRGB, ByteOrder) {
    // The lowest byte is red, then green, then blue: 0x11, 0x22, 0x33. The top byte is not an
    // alpha value: with 0x7F there the colour is still opaque.
    const wxColour colour = MainFrame::colourFromRGB(0x00332211);
    EXPECT_EQ(colour.Red(), 0x11);
    EXPECT_EQ(colour.Green(), 0x22);
    EXPECT_EQ(colour.Blue(), 0x33);
    EXPECT_EQ(colour.Alpha(), 255);
    EXPECT_EQ(MainFrame::colourFromRGB(0x7F0000FF).Alpha(), 255);
}

}  // namespace
