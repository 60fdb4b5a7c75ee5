// main() of the GUI tests that need a display: starts the toolkit, makes any
// wx assertion a test failure, and sets the GUI font as the installer does.
#include <cstdio>

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/dcmemory.h>
#include <wx/dcscreen.h>

#include "gui/controls/fonts.h"
#include "gui_test_support.h"

namespace {

class TestApp : public wxApp {
public:
    bool OnInit() override { return true; }
};

void failOnAssert(const wxString& file, int line, const wxString& function, const wxString& condition,
                  const wxString& message) {
    ADD_FAILURE_AT(file.utf8_str().data(), line)
        << "wx assertion in " << function.utf8_str().data() << ": " << condition.utf8_str().data() << " "
        << message.utf8_str().data();
}

}  // namespace

wxImage gui_test::GrabScreen(int x, int y, int w, int h) {
    wxScreenDC screen;
    wxBitmap bitmap(w, h, 24);
    wxMemoryDC memory(bitmap);
    memory.Blit(0, 0, w, h, &screen, x, y);
    memory.SelectObject(wxNullBitmap);
    return bitmap.ConvertToImage();
}

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    wxSetAssertHandler(failOnAssert);
    wxApp::SetInstance(new TestApp);
    if (!wxEntryStart(argc, argv)) {
        // No display is a failure, never a skip: these tests run under
        // tests/support/with-xvfb.
        std::fprintf(stderr, "gui test: the toolkit cannot start (is there a display?)\n");
        return 1;
    }
    wxTheApp->CallOnInit();
    InitDefaultGuiFont(0);
    const int result = RUN_ALL_TESTS();
    wxTheApp->OnExit();
    wxEntryCleanup();
    return result;
}
