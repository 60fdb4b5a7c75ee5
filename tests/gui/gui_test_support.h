// Helpers of the GUI tests that run under a display (test_x11_*.cpp): the
// toolkit is started once per process by gui_test_main, and a wx assertion
// fails the running test.
#pragma once

#include <chrono>
#include <functional>

#include <wx/app.h>
#include <wx/image.h>
#include <wx/window.h>

namespace gui_test {

// Runs the event loop until `done` answers true or `timeoutMs` passes;
// answers `done()`.
inline bool PumpUntil(const std::function<bool()>& done, int timeoutMs = 10000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        wxTheApp->ProcessPendingEvents();
        wxYield();
        wxMilliSleep(5);
    }
    return true;
}

// Runs the event loop for `ms` milliseconds.
inline void Pump(int ms) {
    PumpUntil([] { return false; }, ms);
}

// Gives `window` the keyboard focus and runs the event loop until the
// toolkit reports it there, or on a child it handed the focus to: a key sent
// before that goes wherever the focus was. False after `timeoutMs`.
inline bool FocusOn(wxWindow* window, int timeoutMs = 3000) {
    window->SetFocus();
    return PumpUntil(
        [window] {
            for (wxWindow* at = wxWindow::FindFocus(); at != nullptr; at = at->GetParent())
                if (at == window) return true;
            return false;
        },
        timeoutMs);
}

// The pixels of the screen rectangle (x, y, w, h).
wxImage GrabScreen(int x, int y, int w, int h);

}  // namespace gui_test
