// What the window UI's benchmarks share: the toolkit started once per
// process without a main loop. Needs a display (run under
// tests/support/with-xvfb).
#pragma once

#include <cstdio>

#include <wx/app.h>
#include <wx/init.h>

namespace gui_bench {

class BenchApp : public wxApp {
public:
    bool OnInit() override { return true; }
};

// Starts the toolkit the first time (`programName` is its argv[0]); false
// without a display.
inline bool startToolkit(const char* programName) {
    static bool started = false;
    if (started) return true;
    wxApp::SetInstance(new BenchApp);
    static int argc = 1;
    static char name[64] = {};
    std::snprintf(name, sizeof name, "%s", programName);
    static char* argv[] = {name, nullptr};
    if (!wxEntryStart(argc, argv)) return false;
    wxTheApp->CallOnInit();
    started = true;
    return true;
}

}  // namespace gui_bench
