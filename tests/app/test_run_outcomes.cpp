// What the installer says and how it ends when a run does not go straight
// through: the end of input or CTRL-C before and after the installing run
// completed, CTRL-C while the run works, a failed run's last page, mistakes on the command line and a
// missing payload. The real executable runs on a pseudo-terminal or with
// pipes; whatever installs does so in a private mount namespace
// (system_sandbox.h).
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "app_test_support.h"
#include "system_sandbox.h"
#include "tests/support/mount_namespace.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace system_sandbox;

const std::string kInstaller = ZYNDO_INSTALLER;
const std::string kData = std::string(ZYNDO_SOURCE_DIR) + "/tests/app/data";
const std::string kCancel = kData + "/cancel";

bool contains(const std::string& text, const std::string& needle) { return text.find(needle) != std::string::npos; }

// One step of a terminal session: wait until `waitFor` was printed, then
// type `send`.
struct TerminalStep {
    std::string waitFor;
    std::string send;
};

struct TerminalRun {
    int status = -1;     // exit status; -1 when it had to be killed
    std::string out;     // everything the terminal showed
    std::string missed;  // the text a step waited for in vain
};

// The prompts that only wait for Enter (texts shown before a page, the
// pager); runOnTerminal answers them by itself.
const char* const kEnterPrompts[] = {"Press Enter to continue...", "Press ENTER for the next page..."};

// Runs the installer on a 100x24 pseudo-terminal with `arguments` and the
// environment `environment` (as runProgram), typing each step's text once
// its prompt appeared; Enter-only prompts are answered as they come.
TerminalRun runOnTerminal(const std::vector<std::string>& arguments, const std::vector<TerminalStep>& steps,
                          const std::vector<std::string>& environment, int timeoutSeconds = 60) {
    TerminalRun run;
    std::vector<std::string> store = {kInstaller};
    store.insert(store.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& a : store) argv.push_back(a.data());
    argv.push_back(nullptr);
    struct winsize size = {24, 100, 0, 0};
    int master = -1;
    std::fflush(nullptr);
    const pid_t pid = ::forkpty(&master, nullptr, nullptr, &size);
    if (pid < 0) return run;
    if (pid == 0) {
        applyEnvironment(environment);
        ::execv(kInstaller.c_str(), argv.data());
        ::_exit(127);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    size_t step = 0;
    size_t searchFrom = 0;
    size_t enterFrom = 0;
    for (;;) {
        size_t enterAt = std::string::npos;
        size_t enterLength = 0;
        for (const char* prompt : kEnterPrompts) {
            const size_t at = run.out.find(prompt, enterFrom);
            if (at < enterAt) {
                enterAt = at;
                enterLength = std::strlen(prompt);
            }
        }
        if (enterAt != std::string::npos) {
            enterFrom = enterAt + enterLength;
            [[maybe_unused]] ssize_t written = ::write(master, "\r", 1);
            continue;
        }
        if (step < steps.size()) {
            const size_t at = run.out.find(steps[step].waitFor, searchFrom);
            if (at != std::string::npos) {
                searchFrom = at + steps[step].waitFor.size();
                [[maybe_unused]] ssize_t written = ::write(master, steps[step].send.data(), steps[step].send.size());
                ++step;
                continue;
            }
        }
        const int left = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
        if (left <= 0) break;
        struct pollfd fd = {master, POLLIN, 0};
        if (::poll(&fd, 1, left < 100 ? left : 100) <= 0) continue;
        char buffer[4096];
        const ssize_t n = ::read(master, buffer, sizeof buffer);
        if (n <= 0) break;  // the installer ended (EIO on Linux)
        run.out.append(buffer, static_cast<size_t>(n));
    }
    if (step < steps.size()) run.missed = steps[step].waitFor;
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) != pid) {
        // Output ended or time ran out: give the process a moment, then stop it.
        for (int i = 0; i < 600 && ::waitpid(pid, &status, WNOHANG) != pid; ++i) ::usleep(50000);
        if (::kill(pid, 0) == 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            run.status = -1;
            ::close(master);
            return run;
        }
    }
    ::close(master);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
}

#define CHECK(condition, message)                             \
    do {                                                      \
        if (!(condition)) return std::string(message) + "\n"; \
    } while (0)

std::string transcript(const TerminalRun& run) {
    return "exit " + std::to_string(run.status) + (run.missed.empty() ? "" : ", never saw \"" + run.missed + "\"") +
           "\n" + run.out;
}

// ---- Cancel -------------------------------------------------------------------------

// CTRL-C at a prompt after the installing run completed: nothing is
// cancelled any more; the remaining pages take their defaults and the
// installation stays, registered, with exit status 0.
std::string cancelAfterTheCopyKeepsTheRun(const std::string& work) {
    Sandbox sandbox(work);
    const std::string mounted = sandbox.mount();
    if (!mounted.empty()) return mounted;
    const TerminalRun run =
        runOnTerminal({"-fileTree=" + kCancel}, {{"A note after the copy:", "\x03"}}, sandbox.environment());
    CHECK(run.missed.empty() && run.status == 0, transcript(run));
    // The message ends its line: the next one starts on a line of its own.
    CHECK(contains(run.out, "\r\n[CTRL-C] The installation is complete: the remaining pages take their defaults.\r\n"),
          transcript(run));
    CHECK(!contains(run.out, "Aborting") && !contains(run.out, "rolled back") && !contains(run.out, "aborted"),
          transcript(run));
    CHECK(contains(run.out, "Finished."), transcript(run));
    CHECK(std::filesystem::exists("/opt/zyndo-cancel/one.txt"), "the product is gone:\n" + transcript(run));
    CHECK(contains(readWholeFile("/var/log/zyndo_installs"), "Zyndo Cancel Check="),
          "not registered:\n" + readWholeFile("/var/log/zyndo_installs"));
    return "";
}

// CTRL-C while the installing run works: refused with its message on a line
// of its own, and the run completes.
std::string ctrlCDuringTheRunIsRefused(const std::string& work) {
    Sandbox sandbox(work);
    const std::string mounted = sandbox.mount();
    if (!mounted.empty()) return mounted;
    // The run pauses in its AdditionalInstall action (sleep 3) after the copy.
    const TerminalRun run = runOnTerminal(
        {"-fileTree=" + kCancel, "-VARIABLE_PAUSE=3"},
        {{"Create /opt/zyndo-cancel/one.txt", "\x03"}, {"A note after the copy:", "fine\r"}}, sandbox.environment());
    CHECK(run.missed.empty() && run.status == 0, transcript(run));
    CHECK(contains(run.out, "\r\n[CTRL-C] The installation is running and can not be aborted!\r\n"), transcript(run));
    CHECK(std::filesystem::exists("/opt/zyndo-cancel/one.txt"), "not installed:\n" + transcript(run));
    return "";
}

// Input that ends after the installing run completed (a pipe with no
// answers; the first question comes after the copy): the remaining pages
// take their defaults, the installation stays and the exit status is 0.
std::string endOfInputAfterTheCopyKeepsTheRun(const std::string& work) {
    Sandbox sandbox(work);
    const std::string mounted = sandbox.mount();
    if (!mounted.empty()) return mounted;
    const ProcessResult run = runProgram(kInstaller, {"-fileTree=" + kCancel}, "", sandbox.environment(), 60);
    const std::string all = run.out + run.err;
    CHECK(run.status == 0, "exit " + std::to_string(run.status) + "\n" + all);
    CHECK(!contains(all, "rolled back") && !contains(all, "aborted"), all);
    CHECK(contains(all, "Finished."), all);
    CHECK(std::filesystem::exists("/opt/zyndo-cancel/one.txt"), "the product is gone:\n" + all);
    CHECK(contains(readWholeFile("/var/log/zyndo_installs"), "Zyndo Cancel Check="), "not registered:\n" + all);
    return "";
}

// Input that ends before the installing run (the demo's first page waits
// for Enter) is still a cancel: nothing installed, a failing exit status.
std::string endOfInputBeforeTheCopyCancels(const std::string& work) {
    Sandbox sandbox(work);
    const std::string mounted = sandbox.mount();
    if (!mounted.empty()) return mounted;
    const ProcessResult run = runProgram(kInstaller, {"-fileTree=" + std::string(ZYNDO_SOURCE_DIR) + "/samples/demo"},
                                         "", sandbox.environment(), 60);
    const std::string all = run.out + run.err;
    CHECK(run.status == 255, "exit " + std::to_string(run.status) + "\n" + all);
    CHECK(contains(all, "The installation was aborted."), all);
    CHECK(!std::filesystem::exists("/opt/zyndo-demo"), "installed after the input ended:\n" + all);
    return "";
}

TEST(RunOutcomes, EndOfInputAfterTheInstallingRunKeepsIt) {
    TempDir work("zyndo-outcomes");
    EXPECT_PRIVATE_MOUNTS_OK([&] { return endOfInputAfterTheCopyKeepsTheRun(work.path()); });
}

TEST(RunOutcomes, EndOfInputBeforeTheInstallingRunIsACancel) {
    TempDir work("zyndo-outcomes");
    EXPECT_PRIVATE_MOUNTS_OK([&] { return endOfInputBeforeTheCopyCancels(work.path()); });
}

TEST(RunOutcomes, CtrlCAtAPromptAfterTheInstallingRunKeepsIt) {
    TempDir work("zyndo-outcomes");
    EXPECT_PRIVATE_MOUNTS_OK([&] { return cancelAfterTheCopyKeepsTheRun(work.path()); });
}

TEST(RunOutcomes, CtrlCWhileTheInstallingRunWorksIsRefusedAndTheRunCompletes) {
    TempDir work("zyndo-outcomes");
    EXPECT_PRIVATE_MOUNTS_OK([&] { return ctrlCDuringTheRunIsRefused(work.path()); });
}

}  // namespace

namespace {

// ---- Command line and start-up messages ------------------------------------------------

std::string commandLineMistakes(const std::string& work) {
    Sandbox sandbox(work);
    const std::string mounted = sandbox.mount();
    if (!mounted.empty()) return mounted;
    const ProcessResult run =
        runProgram(kInstaller,
                   {"-fileTree=" + kCancel, "-auto", "-bogusOption=1", "-VARIABLE_INSTAL_DIR=/opt/x",
                    "-VARIABLE_PAUSE=0", "--Another", "-bogusOption"},
                   "", sandbox.environment(), 60);
    const std::string all = run.out + run.err;
    CHECK(run.status == 0, "exit " + std::to_string(run.status) + "\n" + all);
    // One line per unknown option (each once), one per undeclared variable;
    // the declared PAUSE and the installer's own options draw none.
    for (const char* line :
         {"WARNING: The option -bogusOption is not one the installer knows; it is ignored (see -help).\n",
          "WARNING: The option -Another is not one the installer knows; it is ignored (see -help).\n",
          "WARNING: -VARIABLE_INSTAL_DIR: the installation declares no variable INSTAL_DIR; the value is not "
          "used.\n"}) {
        CHECK(contains(all, line), "no line " + std::string(line) + all);
        CHECK(all.find(line) == all.rfind(line), "twice: " + std::string(line) + all);
    }
    CHECK(!contains(all, "PAUSE") && !contains(all, "-fileTree is not") && !contains(all, "-auto is not"), all);
    return "";
}

TEST(RunOutcomes, UnknownOptionsAndUndeclaredVariablesGetOneWarningLineEach) {
    TempDir work("zyndo-outcomes");
    EXPECT_PRIVATE_MOUNTS_OK([&] { return commandLineMistakes(work.path()); });
}

TEST(RunOutcomes, AStrayWordIsNamedAndTheUsageIsPointedTo) {
    struct Case {
        std::vector<std::string> arguments;
        const char* word;
    };
    for (const Case& c : std::vector<Case>{{{"foo"}, "foo"}, {{"-auto", "one", "two"}, "two"}}) {
        const ProcessResult run = runProgram(kInstaller, c.arguments, "", {"DISPLAY"}, 20);
        EXPECT_EQ(run.status, 255) << run.err;
        EXPECT_NE(run.err.find("ERROR: Command line couldn't be parsed. Exiting!\n"), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("The argument \"" + std::string(c.word) + "\" is no option: options begin with '-'"),
                  std::string::npos)
            << run.err;
        EXPECT_NE(run.err.find("See -help for the options."), std::string::npos) << run.err;
    }
}

// A missing tree, or a folder without the description, is named as such;
// the system's reason appears once.
TEST(RunOutcomes, AMissingDirectoryTreeIsNamedAndTheSystemErrorShownOnce) {
    TempDir empty("zyndo-outcomes");
    for (const std::string& tree : {empty.file("gone"), empty.path()}) {
        const ProcessResult run = runProgram(kInstaller, {"-fileTree=" + tree, "-auto"}, "", {"DISPLAY"}, 20);
        const std::string all = run.out + run.err;
        EXPECT_EQ(run.status, 255) << all;
        EXPECT_NE(all.find("The directory tree " + tree +
                           " or its installation description (zyndo_install.xml) was not found."),
                  std::string::npos)
            << all;
        EXPECT_EQ(all.find("Failed to initialize decompression."), std::string::npos) << all;
        const std::string reason = "(2) No such file or directory";
        EXPECT_NE(all.find(reason), std::string::npos) << all;
        EXPECT_EQ(all.find(reason), all.rfind(reason)) << all;
    }
}

}  // namespace

namespace {

// ---- samples/demo: failed run, licence, directory field --------------------------------

const std::string kDemo = std::string(ZYNDO_SOURCE_DIR) + "/samples/demo";

// A run that fails (a file where the directory must be) is rolled back and
// its last page says so; nothing speaks of a previous version, since there
// was none, and nothing claims the product is installed.
std::string aFailedRunSaysSo(const std::string& work) {
    Sandbox sandbox(work);
    const std::string mounted = sandbox.mount();
    if (!mounted.empty()) return mounted;
    const ProcessResult run =
        runProgram(kInstaller, {"-fileTree=" + kDemo, "-auto", "-quiet=0", "-VARIABLE_INSTALL_DIR=/etc/passwd"}, "",
                   sandbox.environment(), 120);
    const std::string all = run.out + run.err;
    CHECK(run.status == 255, "exit " + std::to_string(run.status) + "\n" + all);
    CHECK(
        contains(all, "The installation of Zyndo Demo failed and was rolled back: nothing of it stays on this system."),
        all);
    CHECK(!contains(all, "Bringing back the version installed before.") && !contains(all, "is installed in") &&
              !contains(all, "Uninstallation errors summary") && !contains(all, "The uninstall was successful."),
          all);
    CHECK(!contains(readWholeFile("/var/log/zyndo_installs"), "Zyndo Demo="), "registered after a failed run");
    return "";
}

// The licence must be accepted: the default answer (no) ends the run with
// nothing installed and exit status 1.
std::string theLicenceMustBeAccepted(const std::string& work) {
    Sandbox sandbox(work);
    const std::string mounted = sandbox.mount();
    if (!mounted.empty()) return mounted;
    const TerminalRun run =
        runOnTerminal({"-fileTree=" + kDemo}, {{"I accept the licence ([no] or yes):", "\r"}}, sandbox.environment());
    CHECK(run.missed.empty() && run.status == 1, transcript(run));
    CHECK(contains(run.out, "Zyndo Demo licence"), transcript(run));
    CHECK(contains(run.out, "The licence was not accepted: Zyndo Demo was not installed."), transcript(run));
    CHECK(!contains(run.out, "Press Next"), transcript(run));
    CHECK(!std::filesystem::exists("/opt/zyndo-demo"), "installed without the licence");
    return "";
}

// The directory field refuses a file (and asks again) before anything runs.
std::string theDirectoryFieldRefusesAFile(const std::string& work) {
    Sandbox sandbox(work);
    const std::string mounted = sandbox.mount();
    if (!mounted.empty()) return mounted;
    const TerminalRun run = runOnTerminal({"-fileTree=" + kDemo},
                                          {{"I accept the licence ([no] or yes):", "yes\r"},
                                           {"Install into: [/opt/zyndo-demo]:", "/etc/passwd\r"},
                                           {"Install into: [/opt/zyndo-demo]:", "\x03"}},
                                          sandbox.environment());
    CHECK(run.missed.empty() && run.status == 255, transcript(run));
    CHECK(contains(run.out, "The specified path FAILED validation - it is invalid or inaccessible path."),
          transcript(run));
    CHECK(!std::filesystem::exists("/opt/zyndo-demo"), "installed after a cancel");
    return "";
}

// An installation that fails after it installed a file is rolled back from
// its action log, as an uninstall is; its last line still names the
// installation. The file in the way stays as it was.
std::string aRolledBackRunEndsWithTheInstallationLine(const std::string& work) {
    Sandbox sandbox(work);
    const std::string mounted = sandbox.mount();
    if (!mounted.empty()) return mounted;
    writeWholeFile("/opt/zyndo-blocker", "not a folder\n");
    const ProcessResult run = runProgram(kInstaller,
                                         {"-fileTree=" + kData + "/failing", "-VARIABLE_SECOND_DIR=/opt/zyndo-blocker"},
                                         "", sandbox.environment(), 60);
    const std::string all = run.out + run.err;
    CHECK(run.status == 255, "exit " + std::to_string(run.status) + "\n" + all);
    CHECK(contains(all, "The installation did not complete successfully. First failure: FAILED to create the "
                        "folder /opt/zyndo-blocker/"),
          all);
    CHECK(!contains(all, "The uninstall did not complete"), all);
    CHECK(!std::filesystem::exists("/opt/zyndo-failing/one.txt"), "not rolled back:\n" + all);
    CHECK(readWholeFile("/opt/zyndo-blocker") == "not a folder\n", "the file in the way changed:\n" + all);
    return "";
}

TEST(RunOutcomes, ARolledBackInstallationEndsWithTheInstallationLine) {
    TempDir work("zyndo-outcomes");
    EXPECT_PRIVATE_MOUNTS_OK([&] { return aRolledBackRunEndsWithTheInstallationLine(work.path()); });
}

TEST(RunOutcomes, AFailedDemoRunIsRolledBackAndItsLastPageSaysSo) {
    TempDir work("zyndo-outcomes");
    EXPECT_PRIVATE_MOUNTS_OK([&] { return aFailedRunSaysSo(work.path()); });
}

TEST(RunOutcomes, TheDemoLicenceMustBeAcceptedOnTheConsole) {
    TempDir work("zyndo-outcomes");
    EXPECT_PRIVATE_MOUNTS_OK([&] { return theLicenceMustBeAccepted(work.path()); });
}

TEST(RunOutcomes, TheDemoDirectoryFieldRefusesAFile) {
    TempDir work("zyndo-outcomes");
    EXPECT_PRIVATE_MOUNTS_OK([&] { return theDirectoryFieldRefusesAFile(work.path()); });
}

}  // namespace

namespace {

// ---- samples/demo: what the console says of the answers and of the end -----------------

// The fields page and the summary on the console: the password is asked only
// when its protection is on (its Enable condition), and the summary page
// shows every answer, a password as stars. The run then installs.
std::string theSummaryShowsTheAnswers(const std::string& work, bool protect) {
    Sandbox sandbox(work);
    const std::string mounted = sandbox.mount();
    if (!mounted.empty()) return mounted;
    std::filesystem::create_directories("/usr/local/bin");
    std::vector<TerminalStep> steps = {{"I accept the licence ([no] or yes):", "yes\r"},
                                       {"Install into: [/opt/zyndo-demo]:", "\r"},
                                       {"Your name:", "Kay\r"}};
    if (protect) {
        steps.push_back({"Protect the demo with a password ([no] or yes):", "yes\r"});
        steps.push_back({"Password:", "s3cret\r"});
    } else {
        steps.push_back({"Protect the demo with a password ([no] or yes):", "\r"});
    }
    // The two choices take their defaults.
    steps.push_back({"Enter your choice", "\r"});
    steps.push_back({"Enter your choice", "\r"});
    const TerminalRun run = runOnTerminal({"-fileTree=" + kDemo}, steps, sandbox.environment(), 120);
    CHECK(run.missed.empty() && run.status == 0, transcript(run));
    const size_t fields = run.out.find("Protect the demo with a password");
    const size_t summary = run.out.find("Ready to install");
    CHECK(fields != std::string::npos && summary != std::string::npos, transcript(run));
    const bool asked = run.out.substr(fields, summary - fields).find("Password:") != std::string::npos;
    CHECK(asked == protect, std::string("the password was ") + (asked ? "" : "not ") + "asked\n" + transcript(run));
    const std::string lines = std::string("Ready to install\r\nInstall into: /opt/zyndo-demo\r\nYour name: Kay\r\n") +
                              (protect ? "Password: ********\r\nEdition: Standard\r\nProtected: Yes\r\n"
                                       : "Password: \r\nEdition: Standard\r\nProtected: No\r\n") +
                              "Setup type: Typical\r\nNext step: Next installs the files\r\n";
    CHECK(contains(run.out, lines), "no summary\n" + lines + "\n" + transcript(run));
    CHECK(!contains(run.out, "s3cret"), "the password was shown\n" + transcript(run));
    return "";
}

// CTRL-C before anything was installed ends the run as the user asked: the
// message says so, as information, not as an error; the exit status is
// that of a cancelled run.
std::string ownCtrlCIsNoError(const std::string& work) {
    Sandbox sandbox(work);
    const std::string mounted = sandbox.mount();
    if (!mounted.empty()) return mounted;
    const TerminalRun run =
        runOnTerminal({"-fileTree=" + kDemo}, {{"I accept the licence ([no] or yes):", "\x03"}}, sandbox.environment());
    CHECK(run.missed.empty() && run.status == 255, transcript(run));
    CHECK(contains(run.out, "[CTRL-C] Aborting installation..."), transcript(run));
    // On a terminal the title comes in its colour.
    CHECK(contains(run.out, "[Zyndo Installer Information]\x1B[0m\r\nThe installation was aborted."), transcript(run));
    CHECK(!contains(run.out, "Zyndo Installer Error"), transcript(run));
    return "";
}

// A target on a read-only file system: the first failure named is the
// folder that could not be made, with the system's reason.
std::string aReadOnlyTargetIsNamed(const std::string& work) {
    Sandbox sandbox(work);
    const std::string mounted = sandbox.mount();
    if (!mounted.empty()) return mounted;
    std::filesystem::create_directories("/opt/read-only");
    if (!mountTmpfs("/opt/read-only", "ro")) return "cannot mount a read-only tmpfs";
    const ProcessResult run = runProgram(
        kInstaller, {"-fileTree=" + kDemo, "-auto", "-VARIABLE_INSTALL_DIR=/opt/read-only/demo"}, "",
        sandbox.environment(), 120);
    const std::string all = run.out + run.err;
    CHECK(run.status == 255, "exit " + std::to_string(run.status) + "\n" + all);
    CHECK(contains(all, "First failure: FAILED to create the folder /opt/read-only/demo/") &&
              contains(all, "cannot create /opt/read-only/demo: Read-only file system\n"),
          all);
    return "";
}

// An answers file with a mistyped name warns of it, as an unknown
// -VARIABLE_ option does; the names the installation knows draw no warning
// (as in the answers file the installer writes itself).
std::string aMistypedAnswerIsWarnedOf(const std::string& work) {
    Sandbox sandbox(work);
    const std::string mounted = sandbox.mount();
    if (!mounted.empty()) return mounted;
    std::filesystem::create_directories("/usr/local/bin");
    const std::string answers = sandbox.work() + "/answers.xml";
    writeWholeFile(answers,
                   "<DefValues>\n"
                   " <Value Name=\"INSTAL_DIR\" DataType=\"value\">/opt/elsewhere</Value>\n"
                   " <Value Name=\"INSTALL_DIR\" DataType=\"value\">/opt/zyndo-demo</Value>\n"
                   " <Value Name=\"SHOULD_UNINSTALL\" DataType=\"value\">0</Value>\n"
                   " <Value Name=\"DEMO_GREETING\" DataType=\"value\"></Value>\n"
                   " <Value Name=\"DEMO_LICENCE\" DataType=\"value\">1</Value>\n"
                   "</DefValues>\n");
    const ProcessResult run =
        runProgram(kInstaller, {"-fileTree=" + kDemo, "-configFile=" + answers}, "", sandbox.environment(), 120);
    const std::string all = run.out + run.err;
    CHECK(run.status == 0, "exit " + std::to_string(run.status) + "\n" + all);
    const std::string line = "WARNING: The answers file " + answers +
                             " sets INSTAL_DIR, which the installation does not know (a mistyped name?); the value "
                             "is not used.\n";
    CHECK(contains(all, line), "no warning\n" + all);
    CHECK(all.find("WARNING: The answers file") == all.find(line), "other names warned of\n" + all);
    return "";
}

TEST(RunOutcomes, TheConsoleAsksNoPasswordWithoutProtectionAndTheSummaryShowsTheAnswers) {
    TempDir work("zyndo-outcomes");
    EXPECT_PRIVATE_MOUNTS_OK([&] { return theSummaryShowsTheAnswers(work.path(), false); });
}

TEST(RunOutcomes, TheConsoleAsksThePasswordWithProtectionAndTheSummaryHidesIt) {
    TempDir work("zyndo-outcomes");
    EXPECT_PRIVATE_MOUNTS_OK([&] { return theSummaryShowsTheAnswers(work.path(), true); });
}

TEST(RunOutcomes, TheUsersOwnCtrlCIsToldAsInformation) {
    TempDir work("zyndo-outcomes");
    EXPECT_PRIVATE_MOUNTS_OK([&] { return ownCtrlCIsNoError(work.path()); });
}

TEST(RunOutcomes, AReadOnlyTargetIsNamedAsTheFirstFailure) {
    TempDir work("zyndo-outcomes");
    EXPECT_PRIVATE_MOUNTS_OK([&] { return aReadOnlyTargetIsNamed(work.path()); });
}

TEST(RunOutcomes, AMistypedNameInAnAnswersFileIsWarnedOf) {
    TempDir work("zyndo-outcomes");
    EXPECT_PRIVATE_MOUNTS_OK([&] { return aMistypedAnswerIsWarnedOf(work.path()); });
}

// Plain -help lists the uninstall options (the ones a user needs when the
// registered uninstall command is gone).
TEST(RunOutcomes, PlainHelpListsTheUninstallOptions) {
    const ProcessResult run = runProgram(kInstaller, {"-gui=0", "-help"}, "", {"DISPLAY"}, 30);
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("-log=<filename> or -uninstall=<filename>"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("-uninstallApp=<name_of_application>"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("-binaryOffset"), std::string::npos) << run.out;
}

}  // namespace
