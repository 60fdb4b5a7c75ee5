// The demo installed, uninstalled and upgraded by the real installer while a
// fault injector (fault_shim.c, loaded with LD_PRELOAD) kills it before its
// k-th change to the watched folders, or makes that change fail with a full
// disk. After the documented recovery (the README's uninstall command, or
// the same install run again) every path of the watched folders must be as
// it was before the interrupted run: type, mode, owner, link target and
// content; the user's own configuration is never lost.
//
// A sweep visits a sample of the steps spread over the whole run; with
// ZYNDO_CRASH_SWEEP=all in the environment it visits every step (an
// optimised build takes a few minutes for all four sweeps). Each sweep
// prints its figures: steps counted, steps visited, restored, lost.
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "system_sandbox.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace system_sandbox;

const std::vector<std::string> kUninstallDemo = {"-uninstall=/var/log/zyndo-demo.log", "-uninstallApp=Zyndo Demo",
                                                 "-auto"};
const char* const kUserConf = "/opt/zyndo-demo/etc/demo.conf";

// The environment that loads the injector: act at `step` (0: count only).
std::vector<std::string> faultEnvironment(const Sandbox& sandbox, long step, const char* mode) {
    const char* asan = std::getenv("ASAN_OPTIONS");
    std::string asanOptions = asan != nullptr && asan[0] != '\0' ? std::string(asan) + ":" : "";
    // The injector is loaded before the sanitizer's run-time library.
    asanOptions += "verify_asan_link_order=0";
    return {"LD_PRELOAD=" ZYNDO_FAULT_SHIM,
            "ZYNDO_FAULT_WATCH=/opt:/etc:/usr/local:/var/log",
            "ZYNDO_FAULT_STEP=" + std::to_string(step),
            std::string("ZYNDO_FAULT_MODE=") + mode,
            "ZYNDO_FAULT_COUNT=" + sandbox.work() + "/steps",
            "ASAN_OPTIONS=" + asanOptions};
}

// The user's own configuration, there before any installation.
void writeUserConf() {
    fs::create_directories("/opt/zyndo-demo/etc");
    writeWholeFile(kUserConf, "user setting\n");
    ::chmod(kUserConf, 0600);
}

bool userConfIntact() { return readWholeFile(kUserConf) == "user setting\n"; }

// What differs from `before`, "" when nothing does. The profile files stay
// (emptied) after an uninstall, so they are looked at for the variable only.
std::string machineDifference(const std::map<std::string, std::string>& before, const Sandbox& sandbox) {
    std::string diff = difference(before, sandbox.snapshot());
    for (const char* profile : {"/etc/profile.d/zyndo.sh", "/etc/profile.d/zyndo.csh"}) {
        if (diff.empty() && readWholeFile(profile).find("ZYNDO_DEMO_HOME") != std::string::npos)
            diff = std::string(profile) + " still sets ZYNDO_DEMO_HOME";
    }
    return diff;
}

// The steps a sweep visits: all of 1..count, or about `sample` of them
// spread evenly, always with the first and the last.
std::vector<long> stepsToVisit(long count, long sample) {
    std::vector<long> steps;
    const char* sweep = std::getenv("ZYNDO_CRASH_SWEEP");
    if (sweep != nullptr && sweep[0] >= '0' && sweep[0] <= '9') {
        // A list of steps, to look at one closely.
        for (const char* at = sweep; *at != '\0';) {
            char* end = nullptr;
            const long k = std::strtol(at, &end, 10);
            if (k >= 1 && k <= count) steps.push_back(k);
            at = *end == ',' ? end + 1 : end;
            if (end == at && *end != ',') break;
        }
        return steps;
    }
    if ((sweep != nullptr && std::string(sweep) == "all") || count <= sample) {
        for (long k = 1; k <= count; ++k) steps.push_back(k);
        return steps;
    }
    for (long i = 0; i < sample; ++i) steps.push_back(1 + i * (count - 1) / (sample - 1));
    return steps;
}

struct Figures {
    long steps = 0;
    long visited = 0;
    long restored = 0;
    long lost = 0;
    std::string failures;
};

void report(const char* sweep, const Figures& figures) {
    std::cout << sweep << ": " << figures.steps << " steps, " << figures.visited << " visited, " << figures.restored
              << " restored, " << figures.lost << " with the user's file lost\n";
}

using Snapshot = std::map<std::string, std::string>;

// What a sweep interrupts: the installer with `arguments` and the injector
// in `mode`, after `prepare` (if any) brought the machine to where that run
// starts. The user's own configuration is always there first.
struct Scenario {
    long sample;       // steps visited unless ZYNDO_CRASH_SWEEP says otherwise
    const char* mode;  // "kill" or "enospc"
    std::function<std::string(Sandbox&)> prepare;  // "" or what failed
    std::function<std::vector<std::string>(Sandbox&)> arguments;
};

// After a visit's interrupted run: answers "" when the machine came back to
// `before`, else what differs; sets `lost` when the user's file is gone.
using Recovery = std::function<std::string(Sandbox&, const Snapshot& before, const std::vector<std::string>& arguments,
                                           const Sandbox::Run& interrupted, bool& lost)>;

// "" when `run` ended well, else `what` failed with its output.
std::string failure(const Sandbox::Run& run, const std::string& what) {
    return run.status == 0 ? "" : what + " failed: " + run.out;
}

// The documented uninstall as the last step of a recovery: it must succeed,
// keep the user's file and bring the machine back to `before`. `output` (of
// the runs before) goes with a difference.
std::string uninstallBackTo(Sandbox& sandbox, const Snapshot& before, bool& lost, const std::string& what,
                            const std::string& output = "") {
    const Sandbox::Run removal = sandbox.install(kUninstallDemo);
    lost = !userConfIntact();
    if (removal.status != 0) return what + " failed: " + removal.out;
    const std::string diff = machineDifference(before, sandbox);
    return diff.empty() ? "" : diff + "\n" + output + removal.out;
}

// Prepares the machine of one run of a scenario; "" or what failed.
std::string prepareRun(Sandbox& sandbox, const Scenario& scenario) {
    writeUserConf();
    return scenario.prepare ? scenario.prepare(sandbox) : "";
}

// One sweep: counts the steps of the scenario's run in a sandbox, then runs
// it interrupted at each visited step in a fresh sandbox and lets `recover`
// bring the machine back.
Figures sweep(const std::string& base, const Scenario& scenario, const Recovery& recover) {
    Figures figures;
    long steps = 0;
    const std::string counted = inSandbox(base, kDemoSandbox, [&](Sandbox& sandbox) -> std::string {
        std::string problem = prepareRun(sandbox, scenario);
        if (!problem.empty()) return problem;
        const Sandbox::Run run = sandbox.install(scenario.arguments(sandbox), faultEnvironment(sandbox, 0, scenario.mode));
        problem = failure(run, "the counting run");
        if (!problem.empty()) return problem;
        return readWholeFile(sandbox.work() + "/steps");
    });
    if (counted.rfind("SKIP", 0) == 0) {
        figures.failures = counted;
        return figures;
    }
    steps = std::strtol(counted.c_str(), nullptr, 10);
    if (steps <= 0) {
        figures.failures = "no step counted: " + counted;
        return figures;
    }
    figures.steps = steps;
    for (long k : stepsToVisit(steps, scenario.sample)) {
        bool lost = false;
        const std::string answer = inSandbox(base, kDemoSandbox, [&](Sandbox& sandbox) -> std::string {
            writeUserConf();
            const Snapshot before = sandbox.snapshot();
            std::string result = prepareRun(sandbox, scenario);
            if (result.empty()) {
                const std::vector<std::string> arguments = scenario.arguments(sandbox);
                const Sandbox::Run interrupted =
                    sandbox.install(arguments, faultEnvironment(sandbox, k, scenario.mode));
                if (std::string(scenario.mode) == "kill" && interrupted.status != 128 + SIGKILL)
                    result = "not killed (" + std::to_string(interrupted.status) + "): " + interrupted.out;
                else
                    result = recover(sandbox, before, arguments, interrupted, lost);
            }
            // The flag crosses the namespace's fork in the answer.
            return (lost ? "LOST " : "") + result;
        });
        ++figures.visited;
        const bool wasLost = answer.rfind("LOST ", 0) == 0;
        const std::string text = wasLost ? answer.substr(5) : answer;
        if (wasLost) ++figures.lost;
        if (text.empty()) {
            ++figures.restored;
        } else {
            figures.failures += "step " + std::to_string(k) + ": " + text + "\n";
        }
    }
    return figures;
}

#define EXPECT_SWEEP_OK(name, figures)                                                   \
    do {                                                                                  \
        if ((figures).failures.rfind("SKIP", 0) == 0) GTEST_SKIP() << (figures).failures; \
        report(name, figures);                                                            \
        EXPECT_EQ((figures).failures, "");                                                \
        EXPECT_EQ((figures).lost, 0);                                                     \
        EXPECT_GT((figures).visited, 0);                                                  \
    } while (0)

bool crashDebug() { return std::getenv("ZYNDO_CRASH_DEBUG") != nullptr; }

std::vector<std::string> installDemo(Sandbox&) { return kInstallDemo; }

std::string installVersion1(Sandbox& sandbox) { return failure(sandbox.install(kInstallDemo), "version 1"); }

TEST(DemoCrash, AnInstallKilledAtAnyStepIsUndoneByTheUninstallCommand) {
    TempDir base("zyndo-crash");
    const Figures figures = sweep(
        base.path(), {10, "kill", nullptr, installDemo},
        [](Sandbox& sandbox, const Snapshot& before, const std::vector<std::string>&, const Sandbox::Run&,
           bool& lost) -> std::string {
            // Killed before it wrote its first record, the run changed
            // nothing there is to recover.
            if (!fs::exists("/var/log/zyndo-demo.log") && !fs::exists("/var/log/zyndo-demo.log.run")) {
                lost = !userConfIntact();
                return machineDifference(before, sandbox);
            }
            std::vector<std::string> arguments = kUninstallDemo;
            if (crashDebug()) arguments.push_back("-debug=3");
            const Sandbox::Run recovery = sandbox.install(arguments);
            if (crashDebug()) std::cerr << recovery.out << sandbox.debugLog();
            lost = !userConfIntact();
            if (recovery.status != 0) return "the uninstall failed: " + recovery.out;
            const std::string diff = machineDifference(before, sandbox);
            return diff.empty() ? "" : diff + "\n" + recovery.out;
        });
    EXPECT_SWEEP_OK("install killed, then the uninstall command", figures);
}

TEST(DemoCrash, AnInstallKilledAtAnyStepIsUndoneByTheSameInstall) {
    TempDir base("zyndo-crash");
    const Figures figures = sweep(
        base.path(), {4, "kill", nullptr, installDemo},
        [](Sandbox& sandbox, const Snapshot& before, const std::vector<std::string>& arguments, const Sandbox::Run&,
           bool& lost) -> std::string {
            const Sandbox::Run again = sandbox.install(arguments);
            if (again.status != 0) return "the second install failed: " + again.out;
            if (readWholeFile(kUserConf).find("greeting = hello") == std::string::npos)
                return "the second install did not install: " + again.out;
            return uninstallBackTo(sandbox, before, lost, "the uninstall", again.out);
        });
    EXPECT_SWEEP_OK("install killed, then the same install and the uninstall", figures);
}

TEST(DemoCrash, AnUninstallKilledAtAnyStepCanBeRunAgainToTheEnd) {
    TempDir base("zyndo-crash");
    const Figures figures = sweep(
        base.path(),
        {6, "kill", [](Sandbox& sandbox) { return failure(sandbox.install(kInstallDemo), "the install"); },
         [](Sandbox&) { return kUninstallDemo; }},
        [](Sandbox& sandbox, const Snapshot& before, const std::vector<std::string>&, const Sandbox::Run&,
           bool& lost) -> std::string {
            // An uninstall killed after it removed its records had nothing
            // left to do.
            if (fs::exists("/var/log/zyndo-demo.log")) {
                const Sandbox::Run again = sandbox.install(kUninstallDemo);
                if (again.status != 0) {
                    lost = !userConfIntact();
                    return "the second uninstall failed: " + again.out;
                }
            }
            lost = !userConfIntact();
            return machineDifference(before, sandbox);
        });
    EXPECT_SWEEP_OK("uninstall killed, then the uninstall again", figures);
}

TEST(DemoCrash, AnUpgradeKilledAtAnyStepIsCompletedByTheSameUpgrade) {
    TempDir base("zyndo-crash");
    const Figures figures = sweep(
        base.path(),
        {5, "kill", installVersion1,
         [](Sandbox& sandbox) -> std::vector<std::string> {
             return {"-fileTree=" + sandbox.makeVersion2(false), "-auto"};
         }},
        [](Sandbox& sandbox, const Snapshot& before, const std::vector<std::string>& arguments, const Sandbox::Run&,
           bool& lost) -> std::string {
            const Sandbox::Run again = sandbox.install(arguments);
            if (again.status != 0) return "the upgrade run again failed: " + again.out;
            if (readWholeFile("/opt/zyndo-demo/share/readme.md") != "# Zyndo Demo 2\n")
                return "version 2 is not installed: " + again.out;
            return uninstallBackTo(sandbox, before, lost, "the uninstall", again.out);
        });
    EXPECT_SWEEP_OK("upgrade killed, then the same upgrade and the uninstall", figures);
}

TEST(DemoCrash, ADiskFullAtAnyStepFailsAndRevertsOrSucceedsWhole) {
    TempDir base("zyndo-crash");
    const Figures figures = sweep(
        base.path(),
        {6, "enospc", nullptr,
         [](Sandbox&) {
             std::vector<std::string> arguments = kInstallDemo;
             if (crashDebug()) arguments.push_back("-debug=3");
             return arguments;
         }},
        [](Sandbox& sandbox, const Snapshot& before, const std::vector<std::string>&, const Sandbox::Run& full,
           bool& lost) -> std::string {
            if (crashDebug()) std::cerr << full.out << sandbox.debugLog();
            if (full.status == 0) {
                // Success must mean a whole installation: it uninstalls
                // back to the machine as before.
                if (readWholeFile("/opt/zyndo-demo/etc/demo.conf").find("greeting = hello") == std::string::npos ||
                    !fs::exists("/opt/zyndo-demo/uninstall/install.xml") || !fs::exists("/usr/local/bin/zyndo-demo"))
                    return "reported success without installing: " + full.out;
                return uninstallBackTo(sandbox, before, lost, "the uninstall", full.out);
            }
            // A failed run reverted itself; what records it kept are undone
            // by the documented uninstall.
            lost = !userConfIntact();
            if (fs::exists("/var/log/zyndo-demo.log") || fs::exists("/var/log/zyndo-demo.log.run"))
                return uninstallBackTo(sandbox, before, lost, "the uninstall after the failure", full.out);
            const std::string diff = machineDifference(before, sandbox);
            return diff.empty() ? "" : diff + "\n" + full.out;
        });
    EXPECT_SWEEP_OK("disk full at a step of the install", figures);
}

// After the uninstall nothing of the demo counts as installed: it installs
// again. A previous installation whose saved description is gone is undone
// from its action log alone and never fails the new installation.
TEST(DemoCrash, ReinstallsAfterAnUninstallAndOverALostDescription) {
    TempDir base("zyndo-crash");
    EXPECT_SANDBOX_OK(base.path(), kDemoSandbox, [&](Sandbox& sandbox) -> std::string {
        writeUserConf();
        const auto before = sandbox.snapshot();
        for (const char* round : {"first", "second"}) {
            const Sandbox::Run install = sandbox.install(kInstallDemo);
            if (install.status != 0) return std::string(round) + " install failed: " + install.out;
            const Sandbox::Run removal = sandbox.install(kUninstallDemo);
            if (removal.status != 0) return std::string(round) + " uninstall failed: " + removal.out;
            if (fs::exists("/var/log/zyndo-demo.log") || fs::exists("/var/log/zyndo-demo.bak"))
                return std::string(round) + " uninstall kept its records";
        }
        const Sandbox::Run install = sandbox.install(kInstallDemo);
        if (install.status != 0) return "third install failed: " + install.out;
        fs::remove("/opt/zyndo-demo/uninstall/install.xml");
        const Sandbox::Run over = sandbox.install({"-fileTree=" + sandbox.makeVersion2(false), "-auto", "-debug=3"});
        if (over.status != 0) return "the install over a lost description failed: " + over.out;
        if (sandbox.debugLog().find("is missing; undoing the installation from its action log alone") ==
            std::string::npos)
            return "no warning: " + sandbox.debugLog();
        if (readWholeFile("/opt/zyndo-demo/share/readme.md") != "# Zyndo Demo 2\n") return "version 2 is not installed";
        const Sandbox::Run removal = sandbox.install(kUninstallDemo);
        if (removal.status != 0) return "the last uninstall failed: " + removal.out;
        return machineDifference(before, sandbox);
    });
}

// One installer at a time: while another holds the lock beside the registry
// of installations, an installer waits a short time, then stops with a
// clear message and changes nothing.
TEST(DemoCrash, ASecondInstallerStopsWithoutChangingAnything) {
    TempDir base("zyndo-crash");
    EXPECT_SANDBOX_OK(base.path(), kDemoSandbox, [&](Sandbox& sandbox) -> std::string {
        writeUserConf();
        const auto before = sandbox.snapshot();
        fs::create_directories("/var/log");
        const int lock = ::open("/var/log/zyndo_installs.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (lock < 0 || ::flock(lock, LOCK_EX) != 0) return "cannot take the lock";
        const Sandbox::Run second = sandbox.install(kInstallDemo);
        ::close(lock);
        if (second.status == 0) return "the second installer ran: " + second.out;
        if (second.out.find("another installer is running") == std::string::npos)
            return "no clear message: " + second.out;
        return machineDifference(before, sandbox);
    });
}

}  // namespace
