// The scrolling-text dialog and the HTML view's links under Xvfb; the link
// opener runs a fake xdg-open from a temporary PATH directory.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <wx/frame.h>
#include <wx/html/htmlwin.h>

#include "gui/html_window.h"
#include "gui/message_dialogs.h"
#include "gui/open_url.h"
#include "gui_test_support.h"

namespace {

// Records what the view would open and what it hands to the toolkit.
class RecordingHTMLWindow : public InstallerHTMLWindow {
public:
    using InstallerHTMLWindow::InstallerHTMLWindow;
    std::vector<std::string> opened;
    std::vector<std::string> passed;
    bool openResult = true;
    bool useRealOpener = false;

protected:
    // The URL is recorded before the outcome is known, so failed attempts are listed too. With
    // useRealOpener set, openResult is ignored and the base class decides the result.
    bool OpenExternal(const char* url) override {
        opened.push_back(url);
        return useRealOpener ? InstallerHTMLWindow::OpenExternal(url) : openResult;
    }
    // Only records the link and does not call the base version, so following "page.html" in a test
    // loads no page.
    void PassToBaseHandler(const wxHtmlLinkInfo& link) override {
        passed.push_back(link.GetHref().utf8_string());
    }
};

class TextViews : public testing::Test {
protected:
    void SetUp() override {
        frame_ = new wxFrame(nullptr, wxID_ANY, "views", wxPoint(0, 0), wxSize(500, 400));
        // The view is a child of the frame, which owns it; destroying the frame in TearDown also
        // deletes the view.
        view_ = new RecordingHTMLWindow(frame_);
        frame_->Show();
        ASSERT_TRUE(gui_test::PumpUntil([this] { return frame_->IsShownOnScreen(); }));
    }
    void TearDown() override {
        frame_->Destroy();
        // Destroying a top-level window is deferred to the event loop, so events are pumped here
        // to let the deletion happen before the next test.
        gui_test::Pump(20);
    }
    // Calls the handler directly with a made-up link, so a test needs neither a loaded page nor a
    // simulated mouse click.
    void clickLink(const char* href) { view_->OnLinkClicked(wxHtmlLinkInfo(wxString::FromUTF8(href))); }

    wxFrame* frame_ = nullptr;
    RecordingHTMLWindow* view_ = nullptr;
};

}  // namespace

TEST_F(TextViews, LinksGoWhereTheirKindSays) {
    clickLink("page.html");
    EXPECT_EQ(view_->passed, std::vector<std::string>{"page.html"});
    EXPECT_TRUE(view_->opened.empty());

    // Refused schemes open and load nothing; empty links do nothing.
    view_->passed.clear();
    clickLink("javascript:x");
    clickLink("");
    EXPECT_TRUE(view_->opened.empty());
    EXPECT_TRUE(view_->passed.empty());

    // An accepted URL goes to the opener; when that fails, to the view.
    clickLink("https://example.org/");
    EXPECT_EQ(view_->opened, std::vector<std::string>{"https://example.org/"});
    EXPECT_TRUE(view_->passed.empty());
    // From here the recorder reports failure, which makes the view fall back to PassToBaseHandler.
    // The earlier https link succeeded, so passed is still empty and must end up holding just the
    // mailto link.
    view_->openResult = false;
    clickLink("mailto:a@example.org");
    EXPECT_EQ(view_->passed, std::vector<std::string>{"mailto:a@example.org"});
}

TEST_F(TextViews, AnchorLinksScrollTheView) {
    std::string page = "<html><body>";
    // 200 paragraphs make the page far taller than the 400 pixel frame. On a page that fits, the
    // view could not scroll and y would stay 0 even if the anchor were found.
    for (int i = 0; i < 200; ++i) page += "<p>line " + std::to_string(i) + "</p>";
    page += "<h1 id=\"end\"><a name=\"end\">End</a></h1></body></html>";
    view_->SetPage(wxString::FromUTF8(page));
    gui_test::Pump(50);
    int x = 0, y = 0;
    view_->GetViewStart(&x, &y);
    EXPECT_EQ(y, 0);
    clickLink("#end");
    gui_test::Pump(50);
    view_->GetViewStart(&x, &y);
    // GetViewStart counts in scroll units, not pixels, so the test asks only whether the view
    // moved from the 0 checked above.
    EXPECT_GT(y, 0);
    EXPECT_TRUE(view_->opened.empty());
    EXPECT_TRUE(view_->passed.empty());
}

TEST_F(TextViews, HttpLinkRunsTheOpenerWithOneArgument) {
    // The process id in the name keeps test processes running at the same time out of each other's
    // directory.
    const auto directory = std::filesystem::temp_directory_path() / ("zyndo_open_" + std::to_string(getpid()));
    std::filesystem::create_directories(directory);
    const auto log = directory / "args.log";
    const auto opener = directory / "xdg-open";
    {
        // The inner block closes the stream before the script is run; until then its text may
        // still be buffered, and Linux refuses to execute a file that is open for writing.
        std::ofstream script(opener);
        // Writes the argument count, then each argument on its own line, since printf repeats its
        // format for every argument. A URL split in two would give 2 on the first line instead of
        // 1.
        script << "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > '" << log.string() << "'\n";
    }
    ::chmod(opener.c_str(), 0755);
    // Copied into a string because the later setenv may invalidate the pointer from getenv. An
    // unset PATH becomes an empty string, as building a string from null is not allowed.
    const std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", (directory.string() + ":" + oldPath).c_str(), 1);
    // Elevated test runs open as the recorded starting user: here, the same one.
    if (::geteuid() == 0) {
        ::setenv("ZYNDO_INSTALL_ORIGINAL_UID", std::to_string(::getuid()).c_str(), 1);
        ::setenv("ZYNDO_INSTALL_ORIGINAL_GID", std::to_string(::getgid()).c_str(), 1);
        ::setenv("ZYNDO_INSTALL_ORIGINAL_EGID", std::to_string(::getegid()).c_str(), 1);
        ::setenv("ZYNDO_INSTALL_ORIGINAL_HOME", directory.c_str(), 1);
    }

    view_->useRealOpener = true;
    clickLink("http://127.0.0.1/x");
    // The opener runs as a separate process, so the log may be read only once it has finished.
    ASSERT_TRUE(waitForUrlOpeners(20000));
    std::ifstream in(log);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "1\nhttp://127.0.0.1/x\n");
    EXPECT_TRUE(view_->passed.empty());

    ::setenv("PATH", oldPath.c_str(), 1);
    std::filesystem::remove_all(directory);
}

TEST(ScrollText, DialogSizeAndFailurePage) {
    auto* dialog = new ScrollTextDialog("Licence");
    EXPECT_EQ(dialog->GetSize(), wxSize(800, 600));
    EXPECT_EQ(dialog->GetName(), "dialog");
    ASSERT_NE(dialog->GetHtmlWindow(), nullptr);
    EXPECT_EQ(dialog->GetHtmlWindow()->GetName(), "htmlWindow");

    dialog->setMarkdownText("# Terms\n\nUse it **well**.");
    // The source shows that the Markdown was converted to HTML; the ToText check after it shows
    // that the result also reached the view.
    EXPECT_NE(dialog->GetPageSource().Find("<strong>well</strong>"), wxNOT_FOUND) << dialog->GetPageSource();
    EXPECT_NE(dialog->GetHtmlWindow()->ToText().Find("Terms"), wxNOT_FOUND);

    dialog->setMarkdownText("");
    EXPECT_EQ(dialog->GetPageSource(), "<html><body>Failed parsing copyright text</body></html>");
    // A text that fails only after its first blocks were rendered (a table
    // without a head) shows the same page, nothing of what was rendered.
    dialog->setMarkdownText("# Terms\n\nUse it **well**.\n\n| a |\n");
    // Comparing the whole source, not searching in it, is what proves that neither the heading nor
    // the bold text was left behind.
    EXPECT_EQ(dialog->GetPageSource(), "<html><body>Failed parsing copyright text</body></html>");
    dialog->Show();
    ASSERT_TRUE(gui_test::PumpUntil([&] { return dialog->IsShownOnScreen(); }));
    gui_test::Pump(100);
    // The view fills the dialog's client area.
    EXPECT_EQ(dialog->GetHtmlWindow()->GetSize(), dialog->GetClientSize());
    dialog->Destroy();
    gui_test::Pump(20);
}

TEST(Desktop, ActivateBringsTheTopWindowForward) {
    auto* frame = new wxFrame(nullptr, wxID_ANY, "top", wxPoint(0, 0), wxSize(200, 100));
    wxTheApp->SetTopWindow(frame);
    activateApplication();
    // The test never calls Show itself, so the frame can become visible only through
    // activateApplication acting on the top window.
    EXPECT_TRUE(gui_test::PumpUntil([&] { return frame->IsShownOnScreen(); }));
    // Cleared before the frame is destroyed, so the application does not keep naming a dying frame
    // as its top window.
    wxTheApp->SetTopWindow(nullptr);
    frame->Destroy();
    gui_test::Pump(20);
}
