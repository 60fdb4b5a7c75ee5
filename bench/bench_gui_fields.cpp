// The input fields of the window UI under a real display:
//   tests/support/with-xvfb build/release/bench/bench_gui_fields
//
// The fixture bench/data/fields-page describes two pages with one field of
// every type and a 20-option owner-drawn radio group. On "Fields" a Text
// element shows the edit box's variable NAME under a condition on it, so
// every keystroke refreshes the static elements (shown or hidden by their
// conditions, the page repainted; the text itself was expanded when the
// page was built); on "FieldsLinked" the check
// box's Enable condition names NAME too, so every keystroke also stores,
// lays out and reloads every field of the page (the heaviest refresh a
// keystroke can cause).
//
// BM_BuildFieldsPage: the page shown through the controller again and again
// in one main window; "first_ms" is the first build of the process (fonts
// and skins not yet cached), "median_ms" the median of the timed builds.
// Target: under 100 ms (Release).
//
// BM_TypeIntoEditBox: a child `xdotool type --delay 2` types 300 characters
// into the page's edit box while the event loop runs here. Each keystroke
// is timed inside the process from the control's text event to the end of
// its handling (the field's write-through, InstallerUI::updateDialog and
// the repaint it forces). Reported: the median and the 95th percentile
// (target: median under 16 ms); a lost character fails the benchmark.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <wx/app.h>
#include <wx/init.h>
#include <wx/textctrl.h>

#include "app/installation_controller.h"
#include "bench/gui_bench_support.h"
#include "bench/quiet_console.h"
#include "foundation/console.h"
#include "gui/controls/fonts.h"
#include "gui/fields/fields.h"
#include "gui/main_frame.h"
#include "gui/wx_gui.h"
#include "installer/actions/linux_installer.h"
#include "installer/core/installer.h"

#ifndef ZYNDO_SOURCE_DIR
#define ZYNDO_SOURCE_DIR "."
#endif

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kFrameTitle = "bench-fields";

double millisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The value at fraction `q` (0..1) of sorted `values`.
double percentile(std::vector<double> values, double q) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const size_t index = std::min(values.size() - 1, static_cast<size_t>(q * static_cast<double>(values.size())));
    return values[index];
}

bool startToolkit() { return gui_bench::startToolkit("bench_gui_fields"); }

// Runs the event loop for about `ms` milliseconds, or until `done`.
template <class Done>
bool pumpUntil(Done done, int ms) {
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (Clock::now() > end) return false;
        wxTheApp->ProcessPendingEvents();
        wxTheApp->Yield(true);
        ::usleep(500);
    }
    return true;
}

void pump(int ms) {
    pumpUntil([] { return false; }, ms);
}

// Starts `argv` as a child (no shell); -1 when it cannot start.
pid_t spawnChild(const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    return pid;
}

// True once `pid` has ended (with its status in `status`).
bool childEnded(pid_t pid, int& status) {
    return ::waitpid(pid, &status, WNOHANG) == pid;
}

// The fixture installer with the window UI, its controller and a main
// window tall enough for the whole page.
class FieldsPage {
public:
    FieldsPage() : installer_(1, 0, 0, "/tmp/bench_gui_fields.registry"), gui_(0, true) {}
    ~FieldsPage() {
        if (frame_ != nullptr) {
            gui_.mainFrame = nullptr;
            frame_->Destroy();
            pump(50);
        }
    }

    // Empty on success, otherwise what went wrong.
    std::string open() {
        ErrorChain err;
        if (!installer_.getVariableManager()->init("HostInstallation", &installer_, &console_, err))
            return "variables";
        installer_.setLogConsole(&console_, 0);
        installer_.setGuiMode(1);
        installer_.initFileManager(err, ZYNDO_SOURCE_DIR "/bench/data/fields-page", 0, 0, kInitDirectoryTree,
                                   nullptr);
        if (!err) installer_.initFileManagerFull(err, nullptr);
        if (err || installer_.extractInstallationData(nullptr) != 0) return "bench/data/fields-page does not load";
        controller_ = std::make_unique<InstallationController>(&installer_, &gui_, &console_);
        gui_.setInstaller(&installer_);
        gui_.setController(controller_.get());
        CalibrateFontScale();
        InitDefaultGuiFont(installer_.getUIConfiguration()->DialogsStyle);
        frame_ = new MainFrame(&gui_, kFrameTitle, wxSize(760, 1100), wxCAPTION | wxSYSTEM_MENU);
        gui_.mainFrame = frame_;
        frame_->Show();
        pumpUntil([this] { return frame_->IsShownOnScreen(); }, 5000);
        frame_->SetClientSize(760, 1100);
        pump(100);
        return {};
    }

    int32_t dialogIndex(const char* name) {
        for (int32_t d = 0; d < installer_.getDialogCount(); ++d) {
            const DialogDescription* dialog = installer_.getDialog(d, -1);
            if (dialog != nullptr && std::strcmp(dialog->name, name) == 0) return d;
        }
        return -1;
    }

    // Builds and shows dialog `d` as the controller does, painted.
    void show(int32_t d) {
        controller_->showDialog(DialogPosition{d, -1});
        frame_->Update();
    }

    int32_t itemCount(int32_t d) {
        return installer_.getButtonCount(d, -1) + installer_.getStaticElementCount(d, -1) +
               installer_.getFieldCount(d, -1);
    }

    EditBoxField* editBoxOf(const char* variable) {
        for (DialogField* field : frame_->dialogFields) {
            auto* edit = dynamic_cast<EditBoxField*>(field);
            if (edit != nullptr && edit->description && std::strcmp(edit->description->variable, variable) == 0)
                return edit;
        }
        return nullptr;
    }

    std::string value(const char* variable) {
        RefString text;
        installer_.getVariableManager()->getValueString(variable, text);
        return text.str();
    }

    void setValue(const char* variable, const char* text) { installer_.getVariableManager()->setValue(variable, text); }

    MainFrame* frame() { return frame_; }

private:
    QuietConsole console_;
    LinuxInstaller installer_;
    WxGUI gui_;
    std::unique_ptr<InstallationController> controller_;
    MainFrame* frame_ = nullptr;
};

// Opens the fixture and answers the index of the page the benchmark's
// argument names (0 "Fields", else "FieldsLinked"); -1, the benchmark
// skipped with the reason, when that fails.
int32_t openFieldsPage(benchmark::State& state, FieldsPage& page) {
    if (!startToolkit()) {
        state.SkipWithError("no display");
        return -1;
    }
    if (const std::string failure = page.open(); !failure.empty()) {
        state.SkipWithError(failure.c_str());
        return -1;
    }
    const int32_t d = page.dialogIndex(state.range(0) == 0 ? "Fields" : "FieldsLinked");
    if (d < 0) state.SkipWithError("the fixture has no fields page");
    return d;
}

void BM_BuildFieldsPage(benchmark::State& state) {
    FieldsPage page;
    const int32_t d = openFieldsPage(state, page);
    if (d < 0) return;
    // The first build of the process pays for what later builds find cached.
    Clock::time_point start = Clock::now();
    page.show(d);
    const double firstMs = millisecondsSince(start);
    pump(20);

    std::vector<double> times;
    for (auto _ : state) {
        start = Clock::now();
        page.show(d);
        times.push_back(millisecondsSince(start));
        state.PauseTiming();
        pump(5);  // the toolkit's delayed destruction of the page before
        state.ResumeTiming();
    }
    state.counters["items"] = page.itemCount(d);
    state.counters["fields"] = static_cast<double>(page.frame()->dialogFields.count());
    state.counters["first_ms"] = firstMs;
    state.counters["median_ms"] = percentile(times, 0.5);
    state.counters["max_ms"] = percentile(times, 1.0);
}
BENCHMARK(BM_BuildFieldsPage)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(20);

// Times each wxEVT_TEXT of the control it is pushed on, from the start of its
// processing (before any handler of the control) to the end (after the
// field's write-through and the refresh it asked for).
class KeystrokeTimer : public wxEvtHandler {
public:
    bool ProcessEvent(wxEvent& event) override {
        if (event.GetEventType() != wxEVT_TEXT || depth_ > 0) return wxEvtHandler::ProcessEvent(event);
        ++depth_;
        const Clock::time_point start = Clock::now();
        const bool handled = wxEvtHandler::ProcessEvent(event);
        times.push_back(millisecondsSince(start));
        --depth_;
        return handled;
    }

    std::vector<double> times;

private:
    int depth_ = 0;
};

// 300 characters a keyboard gives without dead keys or shell quoting
// trouble, not ending in a blank (an edit box commits its value trimmed).
std::string typedText() {
    const std::string sentence = "The quick brown fox jumps over the lazy dog 0123456789, said Zyndo-7. ";
    std::string text;
    while (text.size() < 300) text += sentence;
    text.resize(300);
    if (text.back() == ' ') text.back() = 'x';
    return text;
}

void BM_TypeIntoEditBox(benchmark::State& state) {
    FieldsPage page;
    const int32_t d = openFieldsPage(state, page);
    if (d < 0) return;
    const std::string text = typedText();
    std::vector<double> all;
    size_t lost = 0;
    for (auto _ : state) {
        state.PauseTiming();
        page.setValue("NAME", "");
        page.show(d);
        pump(50);
        EditBoxField* edit = page.editBoxOf("NAME");
        if (edit == nullptr || edit->textControl == nullptr) {
            state.SkipWithError("the page has no edit box for NAME");
            return;
        }
        wxTextCtrl* control = edit->textControl;
        // The window gets the X focus, the box the keyboard focus.
        int status = 0;
        const pid_t focus = spawnChild({"xdotool", "search", "--sync", "--name", std::string("^") + kFrameTitle + "$",
                                        "windowfocus", "--sync"});
        if (focus < 0 || !pumpUntil([&] { return childEnded(focus, status); }, 10000)) {
            state.SkipWithError("xdotool cannot focus the window");
            return;
        }
        control->SetFocus();
        pump(50);
        auto timer = std::make_unique<KeystrokeTimer>();
        control->PushEventHandler(timer.get());
        state.ResumeTiming();

        const pid_t typist = spawnChild({"xdotool", "type", "--delay", "2", text});
        if (typist < 0) {
            control->PopEventHandler(false);
            state.SkipWithError("xdotool does not start");
            return;
        }
        const bool ended = pumpUntil([&] { return childEnded(typist, status); }, 60000);
        // What is still queued when the typist ends is handled before judging.
        pumpUntil([&] { return page.value("NAME") == text; }, 3000);

        state.PauseTiming();
        control->PopEventHandler(false);
        const std::string stored = page.value("NAME");
        const std::string shown = control->GetValue().utf8_string();
        all.insert(all.end(), timer->times.begin(), timer->times.end());
        state.counters["keys"] = static_cast<double>(timer->times.size());
        if (!ended) {
            state.SkipWithError("xdotool did not end within a minute");
            return;
        }
        if (stored != text || shown != text) {
            lost += text.size() > stored.size() ? text.size() - stored.size() : 1;
            state.counters["lost"] = static_cast<double>(lost);
            const std::string message = "characters lost: the variable holds " + std::to_string(stored.size()) +
                                        " of " + std::to_string(text.size()) + " bytes";
            state.SkipWithError(message.c_str());
            return;
        }
        state.ResumeTiming();
    }
    state.counters["median_ms"] = percentile(all, 0.5);
    state.counters["p95_ms"] = percentile(all, 0.95);
    state.counters["max_ms"] = percentile(all, 1.0);
    state.counters["lost"] = static_cast<double>(lost);
}
BENCHMARK(BM_TypeIntoEditBox)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
