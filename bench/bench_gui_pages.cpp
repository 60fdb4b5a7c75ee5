// The graphical UI's page building and progress posting. Needs a display:
//   tests/support/with-xvfb build/release/bench/bench_gui_pages
// BM_ShowLargestDemoPage builds the samples/demo dialog with the most
// buttons, elements and fields again and again in one main window (the
// pictures come from the process-wide cache after the first round);
// BM_SetProgressFromWorker is one worker's 1,000,000 progress calls while the
// GUI thread drains the one event that may wait.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>

#include <wx/app.h>
#include <wx/init.h>

#include "bench/gui_bench_support.h"
#include "bench/quiet_console.h"
#include "foundation/console.h"
#include "gui/controls/fonts.h"
#include "gui/main_frame.h"
#include "gui/wx_gui.h"
#include "installer/actions/linux_installer.h"
#include "installer/core/installer.h"

#ifndef ZYNDO_SOURCE_DIR
// Has to be a string literal, because it is joined with "/samples/demo" at compile time. With this
// fallback the samples are looked up relative to the working directory.
#define ZYNDO_SOURCE_DIR "."
#endif

namespace {

bool startToolkit() { return gui_bench::startToolkit("bench_gui_pages"); }

void BM_ShowLargestDemoPage(benchmark::State& state) {
    // SkipWithError does not leave the function, so each failed setup step returns by itself,
    // before a window exists that would need destroying.
    if (!startToolkit()) {
        state.SkipWithError("no display");
        return;
    }
    QuietConsole console;
    LinuxInstaller installer(1, 0, 0, "/tmp/bench_gui_pages.registry");
    ErrorChain err;
    if (!installer.getVariableManager()->init("HostInstallation", &installer, &console, err)) {
        state.SkipWithError("variables");
        return;
    }
    installer.setLogConsole(&console, 0);
    installer.setGuiMode(1);
    installer.initFileManager(err, ZYNDO_SOURCE_DIR "/samples/demo", 0, 0, kInitDirectoryTree, nullptr);
    // The second stage runs only if the first left no error; the test after it catches a failure
    // of either.
    if (!err) installer.initFileManagerFull(err, nullptr);
    if (err || installer.extractInstallationData(nullptr) != 0) {
        state.SkipWithError("samples/demo does not load");
        return;
    }
    WxGUI gui(0, true);
    gui.setInstaller(&installer);
    CalibrateFontScale();
    InitDefaultGuiFont(installer.getUIConfiguration()->DialogsStyle);
    int32_t largest = 0;
    int32_t largestCount = -1;
    // Starting from -1 lets even an empty dialog win at first, and the strict comparison keeps the
    // first of equals: counts 5, 12, 12 choose index 1.
    for (int32_t d = 0; d < installer.getDialogCount(); ++d) {
        const int32_t count = installer.getButtonCount(d, -1) + installer.getStaticElementCount(d, -1) +
                              installer.getFieldCount(d, -1);
        if (count > largestCount) {
            largest = d;
            largestCount = count;
        }
    }
    auto* frame = new MainFrame(&gui, "bench", wxSize(760, 520), wxCAPTION | wxSYSTEM_MENU);
    gui.mainFrame = frame;
    frame->Show();
    for (auto _ : state) {
        gui.prepareDialog(largest);
        gui.showDialog(largest);
        gui.showStaticElements(largest, -1, true);
        // Repaints at once instead of leaving it to a later event, so painting is counted in the
        // iteration.
        frame->Update();
    }
    state.counters["items"] = largestCount;
    // Destroy only schedules a top-level window for deletion. Processing the pending events
    // carries it out while gui and installer, which are locals here, still exist.
    frame->Destroy();
    wxTheApp->ProcessPendingEvents();
}
BENCHMARK(BM_ShowLargestDemoPage)->Unit(benchmark::kMillisecond)->Iterations(10)->Repetitions(3);

void BM_SetProgressFromWorker(benchmark::State& state) {
    WxGUI gui(0, true);
    std::atomic<int> posted{0};
    // The sink only counts. The counter is atomic because setProgress runs on the worker thread.
    gui.setEventSink([&](int32_t, const wxString&) { ++posted; });
    for (auto _ : state) {
        std::atomic<bool> done{false};
        std::thread worker([&] {
            // The values run from 1 to 100 and start over: i = 99 gives 100, i = 100 gives 1. Each
            // call thus differs from the one before.
            for (int32_t i = 0; i < 1000000; ++i) gui.setProgress(i % 100 + 1);
            done = true;
        });
        while (!done.load()) {
            if (gui.isProgressEventQueued()) gui.updateProgressBar();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // After the join nothing more can be queued, so the last update handles what arrived since
        // the loop's final check and the next iteration starts clean.
        worker.join();
        gui.updateProgressBar();
    }
    // Averaged over the iterations: 3000 events in 3 iterations are reported as 1000.
    state.counters["events"] = benchmark::Counter(posted.load(), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_SetProgressFromWorker)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
