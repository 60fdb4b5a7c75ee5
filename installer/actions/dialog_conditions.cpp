// The dialog conditions of the named dialogs RunningApps and ExternalUninstall.
#include <chrono>
#include <thread>

#include "installer/actions/dialog_conditions.h"
#include "installer/core/installer_ui.h"
#include "installer/core/process_check.h"
#include "foundation/console.h"
#include "installer/core/installer.h"

void reportDlgCondition(InstallerUI* ui, const char* text) {
    if (ui != nullptr && text != nullptr) ui->addLogLine(text, true);
}

RunningAppsProbe systemRunningAppsProbe() {
    RunningAppsProbe probe;
    probe.isRunning = [](const char* name) { return isProcessRunning(name); };
    probe.nowMs = [] {
        return static_cast<int64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::steady_clock::now().time_since_epoch())
                                        .count());
    };
    probe.sleepMs = [](int32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };
    return probe;
}

bool checkRunningApps(DynArray<TestAppEntry>& applications, PConsole*, const RunningAppsProbe& probe) {
    bool anyRunning = false;
    for (TestAppEntry& entry : applications) {
        const bool running = probe.isRunning && probe.isRunning(entry.application.c_str());
        if (running) {
            entry.flags |= kTestAppRunning;
            anyRunning = true;
        } else {
            entry.flags &= static_cast<uint8_t>(~kTestAppRunning);
        }
    }
    return anyRunning;
}

bool checkRunningApps(DynArray<TestAppEntry>& applications, PConsole* console) {
    return checkRunningApps(applications, console, systemRunningAppsProbe());
}

void RunningAppsCondition::addApplication(const RefString& application, const RefString& directory) {
    TestAppEntry entry;
    entry.application = application;
    entry.directory = directory;
    applications.append(std::move(entry));
}

bool RunningAppsCondition::check(Installer* installer, InstallerUI* ui) {
    if (installer == nullptr || ui == nullptr) return true;
    PConsole* console = installer->getLogConsole();
    const bool retryUsable = retryOverallMs >= 1 && retryStepMs >= 1 && retryStepMs < retryOverallMs;
    bool running;
    if (ui->isGUI() || retried || !retryUsable) {
        running = checkRunningApps(applications, console, probe_);
    } else {
        retried = true;
        const int64_t start = probe_.nowMs();
        running = checkRunningApps(applications, console, probe_);
        int64_t elapsed = probe_.nowMs() - start;
        while (running && elapsed <= retryOverallMs) {
            if (console != nullptr)
                console->Print(
                    "RunningApps: There are running apps on the system. Retrying the check after sleeping for %d ms, "
                    "current overall time %d ms",
                    retryStepMs, static_cast<int32_t>(elapsed));
            probe_.sleepMs(retryStepMs);
            running = checkRunningApps(applications, console, probe_);
            elapsed = probe_.nowMs() - start;
        }
    }
    if (applications.empty()) return !running;

    bool changed = false;
    for (const TestAppEntry& entry : applications) {
        const bool shown = (entry.flags & kTestAppShown) != 0;
        const bool isRunning = (entry.flags & kTestAppRunning) != 0;
        if (shown != isRunning) changed = true;
    }
    if (changed) {
        ui->clearLog();
        for (TestAppEntry& entry : applications) {
            if ((entry.flags & kTestAppRunning) != 0) {
                ui->addLogLine(entry.application.c_str(), false);
                entry.flags |= kTestAppShown;
            } else {
                entry.flags &= static_cast<uint8_t>(~kTestAppShown);
            }
        }
        ui->addLogLine(nullptr, true);
    }
    return !running;
}

bool ExternalInstallationCondition::check(Installer* installer, InstallerUI*) {
    if (installer == nullptr) return true;
    for (const ExternalAppEntry& entry : applications) {
        if (entry.failed) continue;
        if (installer->isApplicationInstalled(entry.name.c_str(), entry.flags) != 0) return false;
    }
    return true;
}
