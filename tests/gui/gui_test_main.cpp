// main() of the GUI tests that need a display: starts the toolkit, makes any
// wx assertion a test failure, and sets the GUI font as the installer does.
#include <cstdio>

#include <gdk/gdk.h>
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/dcmemory.h>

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
    // What the X server shows, read back from the root window (a screen DC
    // cannot be read on GTK 3).
    gdk_display_sync(gdk_display_get_default());
    GdkPixbuf* pixbuf = gdk_pixbuf_get_from_window(gdk_get_default_root_window(), x, y, w, h);
    if (!pixbuf) return wxImage();
    wxImage image(w, h, false);
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    const int channels = gdk_pixbuf_get_n_channels(pixbuf);
    const guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
    for (int row = 0; row < h; ++row)
        for (int column = 0; column < w; ++column) {
            const guchar* p = pixels + row * stride + column * channels;
            image.SetRGB(column, row, p[0], p[1], p[2]);
        }
    g_object_unref(pixbuf);
    return image;
}

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    // Listing the tests (CTest's discovery at build time) needs no display.
    if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();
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
