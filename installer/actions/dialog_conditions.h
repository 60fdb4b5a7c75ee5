// The dialog conditions that the named dialogs attach (see DlgCondition in
// installer/core/dialog_condition.h): RunningAppsCondition ("RunningApps":
// none of its applications may run) and ExternalInstallationCondition
// ("ExternalUninstall": none of its external applications may still be
// installed). The controller's named dialog operations create them and the
// RunningApps and ExternalUninstall steps of the actions fill them. Checks
// run on the main thread.
#pragma once

#include <cstdint>
#include <functional>

#include "foundation/containers.h"
#include "foundation/refstring.h"
#include "installer/core/dialog_condition.h"

class Installer;
class InstallerUI;
class PConsole;

// The report of both kinds: with a UI and a text, one flushed log line.
void reportDlgCondition(InstallerUI* ui, const char* text);

// An application that must not run. Both flag bits start cleared.
struct TestAppEntry {
    RefString application;  // process name
    RefString directory;    // null: any
    uint8_t flags = 0;      // kTestAppShown, kTestAppRunning
};
inline constexpr uint8_t kTestAppShown = 0x1;    // listed in the UI log as running
inline constexpr uint8_t kTestAppRunning = 0x2;  // found running by the last test

// How the running-applications check sees the system. The defaults are the
// process list (isProcessRunning), a monotonic clock and a real sleep; tests
// hand in their own.
struct RunningAppsProbe {
    std::function<bool(const char* name)> isRunning;
    std::function<int64_t()> nowMs;
    std::function<void(int32_t ms)> sleepMs;
};
// The probe of the real system.
RunningAppsProbe systemRunningAppsProbe();

// Sets kTestAppRunning on each entry whose application runs and clears it on
// the others; true when any runs. `console` is not used for the test itself.
bool checkRunningApps(DynArray<TestAppEntry>& applications, PConsole* console, const RunningAppsProbe& probe);
bool checkRunningApps(DynArray<TestAppEntry>& applications, PConsole* console);

// Holds when none of its applications runs.
//
// In the console, the first check of a condition with usable retry values
// (overall time >= 1, 1 <= step < overall) keeps testing every step until
// nothing runs or more than the overall time has passed; every later check,
// and every check in the graphical UI, tests once. The UI log is rewritten
// (cleared, then one line per running application) only when the set of
// running applications changed since it was last shown.
class RunningAppsCondition : public DlgCondition {
public:
    RunningAppsCondition() : probe_(systemRunningAppsProbe()) {}
    explicit RunningAppsCondition(RunningAppsProbe probe) : probe_(std::move(probe)) {}

    // True without an installer or a UI.
    bool check(Installer* installer, InstallerUI* ui) override;
    void report(InstallerUI* ui, const char* text) override { reportDlgCondition(ui, text); }

    void addApplication(const RefString& application, const RefString& directory);

    DynArray<TestAppEntry> applications{100};
    int32_t retryStepMs = 0;     // ConsoleUIRetryStepMs; 0 when not given
    int32_t retryOverallMs = 0;  // ConsoleUIRetryOverallMs; 0 when not given
    bool retried = false;        // the console retry loop has run

private:
    RunningAppsProbe probe_;
};

// An external application that must be uninstalled.
struct ExternalAppEntry {
    RefString name;
    int32_t flags = 0;    // detection flags of Installer::isApplicationInstalled
    bool failed = false;  // its uninstallation failed: it no longer holds the dialog
};

// Holds when none of its applications (those whose uninstall did not fail)
// is still installed.
class ExternalInstallationCondition : public DlgCondition {
public:
    // True without an installer; else false at the first entry, not marked
    // failed, that is still installed.
    bool check(Installer* installer, InstallerUI* ui) override;
    void report(InstallerUI* ui, const char* text) override { reportDlgCondition(ui, text); }

    DynArray<ExternalAppEntry> applications{100};
};
