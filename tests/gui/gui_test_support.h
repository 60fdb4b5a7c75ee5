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

// The pixels of the screen rectangle (x, y, w, h).
wxImage GrabScreen(int x, int y, int w, int h);

}  // namespace gui_test
