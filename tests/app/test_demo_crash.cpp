// The demo installed, uninstalled and upgraded by the real installer while a
// fault injector (fault_shim.c, loaded with LD_PRELOAD) kills it before its
// k-th change to the watched folders, or makes that change fail with a full
// disk; for a power cut the writes not yet synced at the kill are dropped.
// After the documented recovery (the README's uninstall command, or the same
// install run again) every path of the watched folders must be as
// it was before the interrupted run: type, mode, owner, link target and
// content; the user's own configuration is never lost.
//
// A sweep visits a sample of the steps spread over the whole run; with
// ZYNDO_CRASH_SWEEP=all in the environment it visits every step (an
// optimised build takes a few minutes for all the sweeps; the test
// app.demo_crash_every_step, label "slow", runs them so there). Each sweep
// prints its figures: steps counted, steps visited, restored, lost.
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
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

// After an uninstall was stopped: the uninstall again, unless the stopped
// one had removed its records (then it had nothing left to do). The
// difference from `before`, and `lost` when the user's file is gone.
std::string uninstallAgain(Sandbox& sandbox, const std::map<std::string, std::string>& before, bool& lost) {
    if (fs::exists("/var/log/zyndo-demo.log")) {
        const Sandbox::Run again = sandbox.install(kUninstallDemo);
        if (again.status != 0) {
            lost = !userConfIntact();
            return "the second uninstall failed: " + again.out;
        }
    }
    lost = !userConfIntact();
    return machineDifference(before, sandbox);
}

// The steps a sweep visits: all of 1..count, or about `sample` of them
// spread evenly, always with the first and the last.
std::vector<long> stepsToVisit(long count, long sample, long limit = 0) {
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
    const bool all = sweep != nullptr && std::string(sweep) == "all";
    if (all && limit > 0 && count > limit) {
        // A run of thousands of steps (a copy written piece by piece) is
        // visited at `limit` of them spread over it, even in a sweep of all.
        sample = limit;
    } else if (all || count <= sample) {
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
    // Entries after the injector's own (another ZYNDO_FAULT_WATCH, a
    // ZYNDO_FAULT_PATH); none when unset.
    std::function<std::vector<std::string>(Sandbox&)> faults = nullptr;
    long limit = 0;  // the most steps a sweep of all visits (0: no limit)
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

// The injector's environment of a scenario's run, acting at `step`.
std::vector<std::string> scenarioFaults(Sandbox& sandbox, const Scenario& scenario, long step) {
    std::vector<std::string> environment = faultEnvironment(sandbox, step, scenario.mode);
    if (scenario.faults) {
        const std::vector<std::string> more = scenario.faults(sandbox);
        environment.insert(environment.end(), more.begin(), more.end());
    }
    return environment;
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
        const Sandbox::Run run = sandbox.install(scenario.arguments(sandbox), scenarioFaults(sandbox, scenario, 0));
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
    for (long k : stepsToVisit(steps, scenario.sample, scenario.limit)) {
        bool lost = false;
        const std::string answer = inSandbox(base, kDemoSandbox, [&](Sandbox& sandbox) -> std::string {
            writeUserConf();
            const Snapshot before = sandbox.snapshot();
            std::string result = prepareRun(sandbox, scenario);
            if (result.empty()) {
                const std::vector<std::string> arguments = scenario.arguments(sandbox);
                const Sandbox::Run interrupted = sandbox.install(arguments, scenarioFaults(sandbox, scenario, k));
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

// Nothing of the demo counts as installed: no records, no registry entry.
std::string demoRecordsLeft() {
    for (const char* record : {"/var/log/zyndo-demo.log", "/var/log/zyndo-demo.bak", "/var/log/zyndo-demo.log.run",
                               "/var/log/zyndo-demo.bak.run"})
        if (fs::exists(record)) return std::string(record) + " is left";
    if (readWholeFile("/var/log/zyndo_installs").find("Zyndo Demo=") != std::string::npos)
        return "the registry lists the demo: " + readWholeFile("/var/log/zyndo_installs");
    return "";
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
            return uninstallAgain(sandbox, before, lost);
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
            // A failed run reverted itself and left nothing, its records
            // included: the next run starts as on a clean machine.
            lost = !userConfIntact();
            std::string diff = demoRecordsLeft();
            if (diff.empty()) diff = machineDifference(before, sandbox);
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
// clear message and changes nothing, the registry included. Nothing in its
// environment lets it skip the lock: neither the old mark nor a descriptor
// it is told to share that is not a held lock (one of the lock file that
// another process holds the lock through, one of another file).
TEST(DemoCrash, ASecondInstallerStopsWithoutChangingAnything) {
    TempDir base("zyndo-crash");
    const auto body = [&](Sandbox& sandbox) -> std::string {
        writeUserConf();
        // An earlier version is registered: the refused run must not touch
        // its entry either.
        const std::string problem = installVersion1(sandbox);
        if (!problem.empty()) return problem;
        const auto before = sandbox.snapshot();
        const std::string registry = readWholeFile("/var/log/zyndo_installs");
        const int lock = ::open("/var/log/zyndo_installs.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (lock < 0 || ::flock(lock, LOCK_EX) != 0) return "cannot take the lock";
        // Inherited by the installer (not close-on-exec).
        const int sameFile = ::open("/var/log/zyndo_installs.lock", O_RDWR);
        const int otherFile = ::open("/dev/null", O_RDWR);
        const std::vector<std::vector<std::string>> environments = {
            {},
            {"ZYNDO_INSTALLER_LOCK_HELD=1"},
            {"ZYNDO_INSTALLER_LOCK_FD=" + std::to_string(sameFile)},
            {"ZYNDO_INSTALLER_LOCK_FD=" + std::to_string(otherFile)},
        };
        const std::string profile = readWholeFile("/etc/profile.d/zyndo.sh");
        // All at once: each waits its while for the lock before it gives up.
        std::vector<pid_t> pids;
        for (size_t i = 0; i < environments.size(); ++i)
            pids.push_back(sandbox.start(kInstallDemo, environments[i], "second" + std::to_string(i) + ".txt"));
        std::vector<Sandbox::Run> runs;
        for (size_t i = 0; i < pids.size(); ++i)
            runs.push_back(sandbox.finish(pids[i], "second" + std::to_string(i) + ".txt"));
        std::string result;
        for (size_t i = 0; i < environments.size(); ++i) {
            const std::vector<std::string>& environment = environments[i];
            const std::string label = environment.empty() ? "plain" : environment[0];
            const Sandbox::Run& second = runs[i];
            if (second.status == 0) {
                result = label + ": the second installer ran: " + second.out;
            } else if (second.out.find("another installer is running") == std::string::npos) {
                result = label + ": no clear message: " + second.out;
            } else if (readWholeFile("/var/log/zyndo_installs") != registry) {
                result = label + ": the registry changed: " + readWholeFile("/var/log/zyndo_installs");
            } else if (readWholeFile("/etc/profile.d/zyndo.sh") != profile) {
                result = label + ": the profile changed: " + readWholeFile("/etc/profile.d/zyndo.sh");
            } else {
                result = difference(before, sandbox.snapshot());
                if (!result.empty()) result = label + ": " + result;
            }
            if (!result.empty()) break;
        }
        ::close(sameFile);
        ::close(otherFile);
        ::close(lock);
        return result;
    };
    EXPECT_SANDBOX_OK(base.path(), kDemoSandbox, body);
}

// The environment of a second installer that only tells when it found the
// lock taken (it creates `marker`).
std::vector<std::string> lockWaitEnvironment(const std::string& marker) {
    const char* asan = std::getenv("ASAN_OPTIONS");
    std::string asanOptions = asan != nullptr && asan[0] != '\0' ? std::string(asan) + ":" : "";
    asanOptions += "verify_asan_link_order=0";
    return {"LD_PRELOAD=" ZYNDO_FAULT_SHIM, "ZYNDO_FAULT_LOCK_WAIT=" + marker, "ASAN_OPTIONS=" + asanOptions};
}

// Waits until `path` exists or the child `pid` ended; true when it exists.
// A deadline of a minute only ends a wait for a child that hangs.
bool awaitFile(const std::string& path, pid_t pid) {
    for (int k = 0; k < 6000; ++k) {
        if (fs::exists(path)) return true;
        siginfo_t info{};
        if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid)
            return fs::exists(path);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

const std::string kBeforeTheLock = "BEFORE THE LOCK";

// Releases a run held in the folder `hold` with `word` ("kill" or "go"): the
// file appears whole, as the held run reads it as soon as it exists.
void releaseHeld(const std::string& hold, const char* word) {
    writeWholeFile(hold + "/release.new", word);
    fs::rename(hold + "/release.new", hold + "/release");
}

// One run of twoInstallersSweep: the first install held at `step`.
std::string twoInstallersRun(Sandbox& sandbox, long step, bool killFirst, bool& lost) {
    writeUserConf();
    const Snapshot before = sandbox.snapshot();
    const std::string hold = sandbox.work() + "/hold";
    fs::create_directories(hold);
    std::vector<std::string> first = faultEnvironment(sandbox, step, "hold");
    first.push_back("ZYNDO_FAULT_HOLD=" + hold);
    const pid_t firstPid = sandbox.start(kInstallDemo, first, "first.txt");
    if (!awaitFile(hold + "/held", firstPid)) {
        releaseHeld(hold, "go");
        return "the first run was not held: " + sandbox.finish(firstPid, "first.txt").out;
    }
    {
        // Held before it took the lock (its first steps open the lock
        // file): there is nothing for a second installer to wait for.
        const int lock = ::open("/var/log/zyndo_installs.lock", O_RDWR | O_CLOEXEC);
        const bool free = lock >= 0 && ::flock(lock, LOCK_EX | LOCK_NB) == 0;
        if (lock >= 0) ::close(lock);
        if (lock < 0 || free) {
            releaseHeld(hold, "go");
            (void)sandbox.finish(firstPid, "first.txt");
            return kBeforeTheLock;
        }
    }
    const pid_t secondPid =
        sandbox.start(kInstallDemo, lockWaitEnvironment(sandbox.work() + "/waiting"), "second.txt");
    const bool waited = awaitFile(sandbox.work() + "/waiting", secondPid);
    releaseHeld(hold, killFirst ? "kill" : "go");
    const Sandbox::Run firstRun = sandbox.finish(firstPid, "first.txt");
    const Sandbox::Run secondRun = sandbox.finish(secondPid, "second.txt");
    if (!waited) return "the second installer did not wait for the lock: " + secondRun.out;
    if (killFirst && firstRun.status != 128 + SIGKILL) return "the first run was not killed: " + firstRun.out;
    if (!killFirst && firstRun.status != 0) return "the first run failed: " + firstRun.out;
    if (secondRun.status != 0) return "the second install failed: " + secondRun.out;
    if (readWholeFile(kUserConf).find("greeting = hello") == std::string::npos)
        return "the second install did not install: " + secondRun.out;
    return uninstallBackTo(sandbox, before, lost, "the uninstall", secondRun.out);
}

// Two installs of the demo at once: the second one starts while the first
// is held at a step (before its change there) and waits for the lock. Then
// the first is released: killed there, or let go on to its end. The second
// then installs on what the first left: it undoes an interrupted run, or
// takes the finished one for an earlier version, which it can only see by
// deciding under the lock. After the documented uninstall the machine is as
// before, the user's own file included.
Figures twoInstallersSweep(const std::string& base, long sample, bool killFirst) {
    Figures figures;
    const std::string counted = inSandbox(base, kDemoSandbox, [&](Sandbox& sandbox) -> std::string {
        writeUserConf();
        const Sandbox::Run run = sandbox.install(kInstallDemo, faultEnvironment(sandbox, 0, "kill"));
        const std::string problem = failure(run, "the counting run");
        return problem.empty() ? readWholeFile(sandbox.work() + "/steps") : problem;
    });
    if (counted.rfind("SKIP", 0) == 0) {
        figures.failures = counted;
        return figures;
    }
    figures.steps = std::strtol(counted.c_str(), nullptr, 10);
    if (figures.steps <= 0) {
        figures.failures = "no step counted: " + counted;
        return figures;
    }
    // Let go on, the first run ends the same way wherever it was held.
    const std::vector<long> steps =
        killFirst ? stepsToVisit(figures.steps, sample) : std::vector<long>{(figures.steps + 1) / 2};
    for (long k : steps) {
        bool lost = false;
        const std::string answer = inSandbox(base, kDemoSandbox, [&](Sandbox& sandbox) -> std::string {
            const std::string result = twoInstallersRun(sandbox, k, killFirst, lost);
            // The flag crosses the namespace's fork in the answer.
            return (lost ? "LOST " : "") + result;
        });
        if (answer == kBeforeTheLock) continue;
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

TEST(DemoCrash, ASecondInstallWaitingForAFinishedOneInstallsOverItAsAnEarlierVersion) {
    TempDir base("zyndo-crash");
    const Figures figures = twoInstallersSweep(base.path(), 1, false);
    EXPECT_SWEEP_OK("two installs, the first one finishes", figures);
}

TEST(DemoCrash, ASecondInstallWaitingForOneKilledAtAnyStepUndoesItAndInstalls) {
    TempDir base("zyndo-crash");
    const Figures figures = twoInstallersSweep(base.path(), 4, true);
    EXPECT_SWEEP_OK("two installs, the first one killed at a step", figures);
}


// The last lines of a run's output, where its cause must stand.
std::string lastLines(const std::string& out, int count) {
    size_t at = out.size();
    while (count-- > 0 && at > 0) {
        at = out.rfind('\n', at - 1);
        if (at == std::string::npos) return out;
    }
    return out.substr(at);
}

// A full or failing disk reported by the final sync: what the run installed
// may not be on it, so the run fails, says why in its last lines and leaves
// the machine as it was (records included).
TEST(DemoCrash, AFailingFinalSyncFailsTheInstallAndUndoesIt) {
    struct Case {
        const char* error;
        const char* reason;
    };
    for (const Case& c : {Case{"EIO", "Input/output error"}, Case{"ENOSPC", "No space left on device"}}) {
        SCOPED_TRACE(c.error);
        TempDir base("zyndo-crash");
        EXPECT_SANDBOX_OK(base.path(), kDemoSandbox, [&](Sandbox& sandbox) -> std::string {
            writeUserConf();
            const auto before = sandbox.snapshot();
            std::vector<std::string> environment = faultEnvironment(sandbox, 0, "kill");
            environment.push_back(std::string("ZYNDO_FAULT_SYNCFS=") + c.error);
            const Sandbox::Run run = sandbox.install(kInstallDemo, environment);
            if (run.status == 0) return "reported success: " + run.out;
            if (run.out.find("The installation was successful.") != std::string::npos) return "said successful: " + run.out;
            if (lastLines(run.out, 4).find(c.reason) == std::string::npos) return "no cause at the end: " + run.out;
            if (!userConfIntact()) return "the user's file is lost";
            const std::string left = demoRecordsLeft();
            if (!left.empty()) return left;
            const std::string diff = machineDifference(before, sandbox);
            return diff.empty() ? "" : diff + "\n" + run.out;
        });
    }
}

// A failed install (its folder is a file) leaves nothing: no files outside
// the folder, records, environment or registry entry. The next install,
// once the folder can be made, runs as on a clean machine.
TEST(DemoCrash, AFailedInstallLeavesNothingBehind) {
    TempDir base("zyndo-crash");
    EXPECT_SANDBOX_OK(base.path(), kDemoSandbox, [&](Sandbox& sandbox) -> std::string {
        fs::create_directories("/opt");
        writeWholeFile("/opt/zyndo-demo", "in the way\n");
        const auto before = sandbox.snapshot();
        const Sandbox::Run failed = sandbox.install({kInstallDemo[0], kInstallDemo[1], "-debug=3"});
        if (failed.status == 0) return "the install over a file succeeded: " + failed.out;
        std::string problem = demoRecordsLeft();
        if (problem.empty()) problem = machineDifference(before, sandbox);
        if (!problem.empty()) return problem + "\n" + failed.out + (crashDebug() ? sandbox.debugLog() : "");
        fs::remove("/opt/zyndo-demo");
        const auto clean = sandbox.snapshot();
        const Sandbox::Run install = sandbox.install({kInstallDemo[0], kInstallDemo[1], "-debug=3"});
        if (install.status != 0) return "the next install failed: " + install.out;
        if (sandbox.debugLog().find("Uninstalling \"Zyndo Demo\"") != std::string::npos)
            return "the next install uninstalled an earlier version";
        const Sandbox::Run removal = sandbox.install(kUninstallDemo);
        if (removal.status != 0) return "the uninstall failed: " + removal.out;
        return machineDifference(clean, sandbox);
    });
}

// The recovery of an interrupted install says so where the user looks, and
// the uninstall command run again with nothing left says so and succeeds.
TEST(DemoCrash, TheRecoveryIsShownAndAnUninstallWithNothingLeftSucceeds) {
    TempDir base("zyndo-crash");
    EXPECT_SANDBOX_OK(base.path(), kDemoSandbox, [&](Sandbox& sandbox) -> std::string {
        writeUserConf();
        const auto before = sandbox.snapshot();
        const Sandbox::Run counting = sandbox.install(kInstallDemo, faultEnvironment(sandbox, 0, "kill"));
        if (counting.status != 0) return "the counting run failed: " + counting.out;
        const long steps = std::strtol(readWholeFile(sandbox.work() + "/steps").c_str(), nullptr, 10);
        const Sandbox::Run removal = sandbox.install(kUninstallDemo);
        if (removal.status != 0) return "the first uninstall failed: " + removal.out;
        const Sandbox::Run killed = sandbox.install(kInstallDemo, faultEnvironment(sandbox, steps / 2, "kill"));
        if (killed.status != 128 + SIGKILL) return "not killed: " + killed.out;
        if (!fs::exists("/var/log/zyndo-demo.log.run")) return "no journal at step " + std::to_string(steps / 2);
        const Sandbox::Run recovery = sandbox.install(kUninstallDemo);
        if (recovery.status != 0) return "the recovery failed: " + recovery.out;
        if (recovery.out.find("Found an interrupted installation of Zyndo Demo; undoing it") == std::string::npos)
            return "the recovery is not shown: " + recovery.out;
        const Sandbox::Run again = sandbox.install(kUninstallDemo);
        if (again.status != 0) return "the uninstall with nothing left failed: " + again.out;
        if (again.out.find("nothing to uninstall") == std::string::npos) return "it does not say so: " + again.out;
        if (!userConfIntact()) return "the user's file is lost";
        return machineDifference(before, sandbox);
    });
}

// The backup archive of an installation is gone at its uninstall: the
// files whose earlier content it held are named, kept, and the uninstall
// does not call itself complete. Since running it again could do no more,
// the product is unregistered and its records removed all the same.
TEST(DemoCrash, AMissingBackupArchiveNamesTheFilesItHeld) {
    TempDir base("zyndo-crash");
    EXPECT_SANDBOX_OK(base.path(), kDemoSandbox, [&](Sandbox& sandbox) -> std::string {
        writeUserConf();
        const std::string problem = installVersion1(sandbox);
        if (!problem.empty()) return problem;
        fs::remove("/var/log/zyndo-demo.bak");
        std::vector<std::string> arguments = kUninstallDemo;
        if (crashDebug()) arguments.push_back("-debug=3");
        const Sandbox::Run removal = sandbox.install(arguments);
        if (crashDebug()) std::cerr << removal.out << sandbox.debugLog();
        if (removal.status == 0) return "reported success: " + removal.out;
        if (removal.out.find(std::string(kUserConf) + " is kept") == std::string::npos ||
            removal.out.find("/var/log/zyndo-demo.bak, which is missing") == std::string::npos)
            return "the file is not named: " + removal.out;
        if (removal.out.find("The uninstall was successful.") != std::string::npos) return "said successful";
        if (readWholeFile(kUserConf).find("greeting = hello") == std::string::npos)
            return "the file was not kept as installed: " + readWholeFile(kUserConf);
        // Run again it could do no more: the demo's records are gone.
        return demoRecordsLeft();
    });
}


// A full disk where the profile files are rewritten: the install's
// environment step fails the install, which is undone; the uninstall's
// rewrite fails the uninstall (the variable would stay set), which can be
// run again to its end. Each names the file and the reason at its end.
TEST(DemoCrash, AFullDiskAtTheProfileRewriteFailsTheRun) {
    TempDir base("zyndo-crash");
    EXPECT_SANDBOX_OK(base.path(), kDemoSandbox, [&](Sandbox& sandbox) -> std::string {
        writeUserConf();
        const auto before = sandbox.snapshot();
        std::vector<std::string> full = faultEnvironment(sandbox, 1, "enospc");
        full.push_back("ZYNDO_FAULT_PATH=/etc/profile.d/");
        const Sandbox::Run install = sandbox.install(kInstallDemo, full);
        if (install.status == 0) return "the install reported success: " + install.out;
        if (lastLines(install.out, 4).find("/etc/profile.d/") == std::string::npos ||
            lastLines(install.out, 4).find("No space left on device") == std::string::npos)
            return "no cause at the end of the install: " + install.out;
        if (!userConfIntact()) return "the user's file is lost";
        std::string problem = demoRecordsLeft();
        if (problem.empty()) problem = machineDifference(before, sandbox);
        if (!problem.empty()) return "after the failed install: " + problem + "\n" + install.out;

        problem = installVersion1(sandbox);
        if (!problem.empty()) return problem;
        const Sandbox::Run removal = sandbox.install(kUninstallDemo, full);
        if (removal.status == 0) return "the uninstall reported success: " + removal.out;
        if (lastLines(removal.out, 4).find("No space left on device") == std::string::npos)
            return "no cause at the end of the uninstall: " + removal.out;
        bool lost = false;
        const std::string back = uninstallBackTo(sandbox, before, lost, "the second uninstall", removal.out);
        return lost ? "the user's file is lost" : back;
    });
}


// A failed upgrade leaves version 1 exactly as it was: its files, its
// records, its environment variable and its registry entry.
TEST(DemoCrash, AFailedUpgradeLeavesVersion1AsItWas) {
    TempDir base("zyndo-crash");
    EXPECT_SANDBOX_OK(base.path(), kDemoSandbox, [&](Sandbox& sandbox) -> std::string {
        writeUserConf();
        const std::string problem = installVersion1(sandbox);
        if (!problem.empty()) return problem;
        const auto installed = sandbox.snapshot();
        const std::string profile = readWholeFile("/etc/profile.d/zyndo.sh");
        const std::string registry = readWholeFile("/var/log/zyndo_installs");
        const Sandbox::Run upgrade = sandbox.install({"-fileTree=" + sandbox.makeVersion2(true), "-auto"});
        if (upgrade.status == 0) return "the failing upgrade reported success: " + upgrade.out;
        if (readWholeFile("/etc/profile.d/zyndo.sh") != profile)
            return "the profile changed: " + readWholeFile("/etc/profile.d/zyndo.sh") + "\n" + upgrade.out;
        if (readWholeFile("/var/log/zyndo_installs") != registry)
            return "the registry changed: " + readWholeFile("/var/log/zyndo_installs") + "\n" + upgrade.out;
        const std::string diff = difference(installed, sandbox.snapshot());
        return diff.empty() ? "" : diff + "\n" + upgrade.out;
    });
}


// The state of version 1 that an interrupted upgrade must keep, taken by
// the sweep's preparation in the same process as its recovery.
struct Version1State {
    Snapshot files;
    std::string profile;
    std::string registry;
};
Version1State gVersion1;

Version1State version1State(const Sandbox& sandbox) {
    return {sandbox.snapshot(), readWholeFile("/etc/profile.d/zyndo.sh"), readWholeFile("/var/log/zyndo_installs")};
}

// CTRL-C at any step of an upgrade: the upgrade either ends whole (version
// 2 installed) or, cancelled, leaves version 1 exactly as it was: its files,
// records, environment variable and registry entry.
TEST(DemoCrash, AnUpgradeInterruptedAtAnyStepEndsWholeOrKeepsVersion1) {
    TempDir base("zyndo-crash");
    const Figures figures = sweep(
        base.path(),
        {6, "interrupt",
         [](Sandbox& sandbox) {
             const std::string problem = installVersion1(sandbox);
             if (problem.empty()) gVersion1 = version1State(sandbox);
             return problem;
         },
         [](Sandbox& sandbox) -> std::vector<std::string> {
             return {"-fileTree=" + sandbox.makeVersion2(false), "-auto"};
         }},
        [](Sandbox& sandbox, const Snapshot&, const std::vector<std::string>&, const Sandbox::Run& interrupted,
           bool& lost) -> std::string {
            if (interrupted.status == 0) {
                if (readWholeFile("/opt/zyndo-demo/share/readme.md") != "# Zyndo Demo 2\n")
                    return "reported success without version 2: " + interrupted.out;
                return "";
            }
            lost = readWholeFile(kUserConf).find("greeting = hello") == std::string::npos;
            const Version1State now = version1State(sandbox);
            std::string problem;
            if (now.profile != gVersion1.profile) problem = "the profile differs: " + now.profile;
            if (problem.empty() && now.registry != gVersion1.registry) problem = "the registry differs: " + now.registry;
            if (problem.empty()) problem = difference(gVersion1.files, now.files);
            return problem.empty() ? "" : problem + "\n" + interrupted.out;
        });
    EXPECT_SWEEP_OK("upgrade interrupted, version 2 whole or version 1 kept", figures);
}

// A full disk at any allocating step of the uninstall: the uninstall either
// completes (the user's file back as it was) or fails and keeps the records
// that hold the saved copy, so that running it again brings the machine
// back as before the install.
TEST(DemoCrash, ADiskFullAtAnyStepOfTheUninstallKeepsTheUsersFile) {
    TempDir base("zyndo-crash");
    const Figures figures = sweep(
        base.path(),
        {6, "enospc", [](Sandbox& sandbox) { return failure(sandbox.install(kInstallDemo), "the install"); },
         [](Sandbox&) { return kUninstallDemo; }},
        [](Sandbox& sandbox, const Snapshot& before, const std::vector<std::string>&, const Sandbox::Run& full,
           bool& lost) -> std::string {
            if (full.status == 0) {
                lost = !userConfIntact();
                const std::string diff = machineDifference(before, sandbox);
                return diff.empty() ? "" : diff + "\n" + full.out;
            }
            if (!userConfIntact() && !fs::exists("/var/log/zyndo-demo.bak")) {
                lost = true;
                return "the records that held the user's file were removed: " + full.out;
            }
            // A restore that failed names the file and the reason.
            if (!userConfIntact() && (full.out.find("FAILED to restore " + std::string(kUserConf)) == std::string::npos ||
                                      full.out.find("No space left on device") == std::string::npos))
                return "the failed restore does not say why: " + full.out;
            // Whichever step the full disk stopped, the result says why.
            if (full.out.find("No space left on device") == std::string::npos)
                return "the failed uninstall does not say why: " + full.out;
            return uninstallBackTo(sandbox, before, lost, "the uninstall run again", full.out);
        });
    EXPECT_SWEEP_OK("disk full at a step of the uninstall, then the uninstall again", figures);
}

// A full disk in TMPDIR at any allocating step of an upgrade, where it backs
// up the previous version: the upgrade either completes or fails and leaves
// version 1 exactly as it was, its records included, so that the uninstall
// still brings the user's file back.
TEST(DemoCrash, ADiskFullInTheTemporaryFolderDuringAnUpgradeKeepsVersion1) {
    TempDir base("zyndo-crash");
    const Figures figures = sweep(
        base.path(),
        {6, "enospc",
         [](Sandbox& sandbox) {
             const std::string problem = installVersion1(sandbox);
             if (problem.empty()) gVersion1 = version1State(sandbox);
             return problem;
         },
         [](Sandbox& sandbox) -> std::vector<std::string> {
             std::vector<std::string> arguments = {"-fileTree=" + sandbox.makeVersion2(false), "-auto"};
             if (crashDebug()) arguments.push_back("-debug=3");
             return arguments;
         },
         [](Sandbox& sandbox) -> std::vector<std::string> {
             return {"ZYNDO_FAULT_WATCH=/opt:/etc:/usr/local:/var/log:" + sandbox.tmp(),
                     "ZYNDO_FAULT_PATH=" + sandbox.tmp() + "/"};
         },
         300},
        [](Sandbox& sandbox, const Snapshot& before, const std::vector<std::string>&, const Sandbox::Run& full,
           bool& lost) -> std::string {
            if (crashDebug()) std::cerr << full.out << sandbox.debugLog();
            if (full.status == 0) {
                if (readWholeFile("/opt/zyndo-demo/share/readme.md") != "# Zyndo Demo 2\n")
                    return "reported success without version 2: " + full.out;
                return uninstallBackTo(sandbox, before, lost, "the uninstall", full.out);
            }
            const Version1State now = version1State(sandbox);
            std::string problem;
            if (now.profile != gVersion1.profile) problem = "the profile differs: " + now.profile;
            if (problem.empty() && now.registry != gVersion1.registry) problem = "the registry differs: " + now.registry;
            if (problem.empty()) problem = difference(gVersion1.files, now.files);
            if (!problem.empty()) {
                lost = readWholeFile("/var/log/zyndo-demo.bak").find("user setting") == std::string::npos;
                return "version 1 was not kept: " + problem + "\n" + full.out;
            }
            return uninstallBackTo(sandbox, before, lost, "the uninstall", full.out);
        });
    EXPECT_SWEEP_OK("disk full in TMPDIR during an upgrade, version 1 kept", figures);
}

// What a power cut at the kill would have lost (the injector's list, see
// ZYNDO_FAULT_DIRTY): each file written since its last sync is cut back to
// its length at that sync; a file put in place by a rename before its
// content was synced is left empty.
void cutBackUnsynced(const Sandbox& sandbox) {
    std::istringstream lines(readWholeFile(sandbox.work() + "/dirty"));
    std::string line;
    while (std::getline(lines, line)) {
        const size_t tab = line.find('\t');
        if (tab == std::string::npos) continue;
        const long long size = std::strtoll(line.c_str(), nullptr, 10);
        const std::string path = line.substr(tab + 1);
        struct stat info {};
        if (::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size > size)
            (void)::truncate(path.c_str(), size);
    }
}

std::vector<std::string> powerCutFaults(Sandbox& sandbox) { return {"ZYNDO_FAULT_DIRTY=" + sandbox.work() + "/dirty"}; }

// A power cut at any step of the install: the process stops there and every
// write not yet synced is lost. The documented uninstall then brings the
// machine back as before, the user's own file included: each record is on
// the disk before the change it describes, and a file saved in the archive
// is replaced only by content that is on the disk.
TEST(DemoCrash, APowerCutAtAnyStepOfTheInstallIsUndoneByTheUninstallCommand) {
    TempDir base("zyndo-crash");
    const Figures figures = sweep(
        base.path(), {6, "kill", nullptr, installDemo, powerCutFaults},
        [](Sandbox& sandbox, const Snapshot& before, const std::vector<std::string>&, const Sandbox::Run&,
           bool& lost) -> std::string {
            cutBackUnsynced(sandbox);
            const Sandbox::Run recovery = sandbox.install(kUninstallDemo);
            lost = !userConfIntact();
            if (recovery.status != 0) return "the uninstall failed: " + recovery.out;
            const std::string diff = machineDifference(before, sandbox);
            return diff.empty() ? "" : diff + "\n" + recovery.out + "\n" + readWholeFile(sandbox.work() + "/dirty");
        });
    EXPECT_SWEEP_OK("power cut during the install, then the uninstall command", figures);
}

// A power cut at any step of the uninstall: run again, it ends the uninstall;
// the archive that holds the user's file goes only once the file is back on
// the disk.
TEST(DemoCrash, APowerCutAtAnyStepOfTheUninstallCanBeRunAgainToTheEnd) {
    TempDir base("zyndo-crash");
    const Figures figures = sweep(
        base.path(),
        {6, "kill", [](Sandbox& sandbox) { return failure(sandbox.install(kInstallDemo), "the install"); },
         [](Sandbox&) { return kUninstallDemo; }, powerCutFaults},
        [](Sandbox& sandbox, const Snapshot& before, const std::vector<std::string>&, const Sandbox::Run&,
           bool& lost) -> std::string {
            cutBackUnsynced(sandbox);
            return uninstallAgain(sandbox, before, lost);
        });
    EXPECT_SWEEP_OK("power cut during the uninstall, then the uninstall again", figures);
}

// Killed while it writes a launchd property list, the install leaves that
// list's hidden temporary beside it; the recovery removes it with the rest.
// The sandbox gives the run an empty /Library, also where the system has
// none.
TEST(DemoCrash, AKillWhileAPropertyListIsWrittenLeavesNoHiddenTemporary) {
    TempDir base("zyndo-crash");
    SandboxOptions options = kDemoSandbox;
    options.library = true;
    const auto body = [&](Sandbox& sandbox) -> std::string {
        writeUserConf();
        const std::vector<std::string> folders = {"/Library/LaunchAgents", "/Library/LaunchDaemons"};
        for (const std::string& folder : folders) fs::create_directories(folder);
        auto hidden = [&folders]() {
            std::string found;
            for (const std::string& folder : folders)
                for (const auto& entry : fs::directory_iterator(folder))
                    if (entry.path().filename().string().rfind('.', 0) == 0) found += entry.path().string() + " ";
            return found;
        };
        std::vector<std::string> environment = faultEnvironment(sandbox, 1, "kill");
        environment.push_back("ZYNDO_FAULT_WATCH=/opt:/etc:/usr/local:/var/log:/Library");
        environment.push_back("ZYNDO_FAULT_PATH=/Library/Launch");
        const Sandbox::Run killed = sandbox.install(kInstallDemo, environment);
        if (killed.status != 128 + SIGKILL) return "not killed at a property list: " + killed.out;
        if (hidden().empty()) return "no hidden temporary at the kill: " + killed.out;
        const Sandbox::Run recovery = sandbox.install(kUninstallDemo);
        if (recovery.status != 0) return "the recovery failed: " + recovery.out;
        if (!userConfIntact()) return "the user's file is lost";
        const std::string left = hidden();
        return left.empty() ? "" : "left after the recovery: " + left;
    };
    EXPECT_SANDBOX_OK(base.path(), options, body);
}

}  // namespace
