// Program launch: exit codes, capture of output and error, standard input,
// asynchronous starts, documents, the child's identity and reaping.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "installer/core/installer_ui.h"
#include "foundation/console.h"
#include "installer/actions/linux_installer.h"
#include "installer/actions/program_launch.h"
#include "tests/support/capture_console.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_ui.h"

namespace {

// Stands in for a UI during a wait: it keeps each progress value and counts the event rounds, and
// the other overrides do nothing. Comparing the two records shows how often the wait loop came
// round.
class RecordingUI : public TestUI {
public:
    using TestUI::TestUI;
    void showSplashScreen(SplashImageData, int32_t, int32_t) override {}
    ErrorChain createExitConfirmationControls() override { return {}; }
    void processEvents() override { ++events; }
    int32_t setProgress(int32_t percent) override {
        progress.push_back(percent);
        return 0;
    }
    int32_t keepAlive() override { return 0; }
    int32_t addLogLine(const char*, bool) override { return 0; }
    std::vector<int32_t> progress;
    int events = 0;
};

// The vector owns the strings that runProgram receives as a bare pointer and count. Keep it in a
// named variable, or within the calling expression, until the call has returned.
std::vector<RefString> args(std::initializer_list<const char*> list) {
    std::vector<RefString> result;
    for (const char* text : list) result.emplace_back(text);
    return result;
}

// Everything the fixture saves and puts back. PATH is on the list because some tests replace it to
// bring their own programs to the front.
const char* const kIdentityVariables[] = {"ZYNDO_INSTALL_ORIGINAL_UID",  "ZYNDO_INSTALL_ORIGINAL_GID",
                                          "ZYNDO_INSTALL_ORIGINAL_EGID", "ZYNDO_INSTALL_ORIGINAL_HOME",
                                          "ZYNDO_INSTALL_ORIGINAL_USER_NAME", "SUDO_UID", "SUDO_GID", "SUDO_USER",
                                          "PATH"};

class ProgramLaunchTest : public ::testing::Test {
protected:
    // Clears the variables that tell who started the installer, so a run under sudo begins in the
    // same state as a plain one. PATH stays, since shells and tools are still looked up on it.
    void SetUp() override {
        for (const char* name : kIdentityVariables) {
            // A variable that is not set gets no entry, while one set to an empty text does.
            // TearDown depends on this difference to restore each of them exactly.
            if (const char* value = std::getenv(name)) saved_[name] = value;
            if (std::string(name) != "PATH") ::unsetenv(name);
        }
        user_.setLogConsole(&console_, 0);
        admin_.setLogConsole(&console_, 0);
    }
    void TearDown() override {
        // Unset first, then restore: otherwise a variable that a test introduced, and that was not
        // set before, would leak into the next test.
        for (const char* name : kIdentityVariables) ::unsetenv(name);
        for (const auto& [name, value] : saved_) ::setenv(name.c_str(), value.c_str(), 1);
    }
    // The starting user is nobody (65534), home `home`.
    static void setStartingUser(const std::string& home) {
        ::setenv("ZYNDO_INSTALL_ORIGINAL_UID", "65534", 1);
        ::setenv("ZYNDO_INSTALL_ORIGINAL_GID", "65534", 1);
        ::setenv("ZYNDO_INSTALL_ORIGINAL_EGID", "65534", 1);
        ::setenv("ZYNDO_INSTALL_ORIGINAL_HOME", home.c_str(), 1);
        ::setenv("ZYNDO_INSTALL_ORIGINAL_USER_NAME", "nobody", 1);
    }
    // Runs `program` with RUN_WAIT (plus `flags`) on `installer` and answers
    // its standard output.
    std::string run(LinuxInstaller& installer, const char* program, const std::vector<RefString>& arguments,
                    uint32_t flags, ErrorChain& err) {
        // Starts out empty, so a program that prints nothing, or that is never started, gives "".
        // Callers have to look at err to tell these two apart.
        RefString output;
        installer.runProgram(err, program, arguments.data(), static_cast<int32_t>(arguments.size()), flags | RUN_WAIT,
                             nullptr, nullptr, 0, &output, nullptr);
        return output.str();
    }

    TempDir dir_;
    CaptureConsole console_;
    // The two installers differ only in the third argument. With 0 children keep the identity of
    // this process; with 1 they take on the starting user unless RUN_AS_ROOT is given, as
    // ChildIdentity checks.
    LinuxInstaller user_{0, 0, 0, dir_.file("registry").c_str()};
    LinuxInstaller admin_{0, 0, 1, dir_.file("registry").c_str()};

private:
    std::map<std::string, std::string> saved_;
};

}  // namespace

TEST_F(ProgramLaunchTest, ExitCodeBecomesTheErrorOnlyWhenWaiting) {
    ErrorChain err;
    const auto exit3 = args({"-c", "exit 3"});
    user_.runProgram(err, "/bin/sh", exit3.data(), 2, RUN_WAIT, nullptr, nullptr, 0, nullptr, nullptr);
    ASSERT_TRUE(err);
    EXPECT_EQ(err.head()->code, 3);
    EXPECT_STREQ(err.head()->message, "Created process exited with error code: 3");
    EXPECT_STREQ(err.head()->context, "createProcess");

    // Without RUN_WAIT the exit status 3 is not collected, so it cannot become an error. The same
    // call also empties the chain, which still held the failure of the first run.
    user_.runProgram(err, "/bin/sh", exit3.data(), 2, 0, nullptr, nullptr, 0, nullptr, nullptr);
    EXPECT_FALSE(err);

    user_.runProgram(err, "", nullptr, 0, RUN_WAIT, nullptr, nullptr, 0, nullptr, nullptr);
    ASSERT_TRUE(err);
    EXPECT_STREQ(err.head()->message, "Empty command line!");
    EXPECT_STREQ(err.head()->context, "runProgram");
    EXPECT_EQ(err.head()->code, -1);

    // Called directly, past the empty command check of runProgram, so the missing program has to
    // be caught here and reported under this function's own context.
    createProcess(err, nullptr, nullptr, 0, nullptr, RUN_WAIT, nullptr);
    ASSERT_TRUE(err);
    EXPECT_STREQ(err.head()->context, "createProcess");
}

TEST_F(ProgramLaunchTest, CapturesLargeOutputWhole) {
    ErrorChain err;
    const std::string output =
        run(user_, "/bin/sh", args({"-c", "head -c 1048576 /dev/zero | tr '\\0' a; printf end"}), 0, err);
    EXPECT_FALSE(err);
    // One MiB is far more than a Linux pipe holds by default, so the child can finish only if the
    // parent keeps reading while it runs. The three extra bytes are "end", written without a
    // newline; a lost tail would show there.
    ASSERT_EQ(output.size(), 1048576u + 3);
    EXPECT_EQ(output.find_first_not_of('a'), 1048576u);
    EXPECT_EQ(output.substr(1048576), "end");
}

TEST_F(ProgramLaunchTest, FeedsInputWhileReadingOutput) {
    // The child writes 300 kB before it reads: with input written first
    // this would block both sides.
    std::string input(400000, 'i');
    for (size_t i = 0; i < input.size(); i += 1000) input[i] = '\n';
    RefString inputText(std::string_view{input});
    // Prefilled to show that a capture replaces the text: neither result below contains "kept".
    RefString output("kept");
    RefString errors("kept");
    RunProgramOptions options;
    // Kind 2 joins a stream to a string: here input comes from stdinText and standard error goes
    // to `errors`. Standard output is left unset in the options, so the separate output argument
    // of runProgram takes it.
    options.stdinSpec.kind = 2;
    options.stdinText = &inputText;
    options.stderrSpec.kind = 2;
    options.stderrString = &errors;
    const auto script = args({"-c", "head -c 300000 /dev/zero | tr '\\0' z; cat; echo oops >&2"});
    ErrorChain err;
    user_.runProgram(err, "/bin/sh", script.data(), 2, RUN_WAIT, nullptr, nullptr, 0, &output, &options);
    ASSERT_FALSE(err) << err.head()->message;
    // 300000 bytes of z from head, then the 400000 bytes of input echoed by cat, make 700000.
    // Comparing the text from offset 300000 on shows that none of the input was lost or reordered.
    ASSERT_EQ(output.length(), 300000 + static_cast<int32_t>(input.size()));
    EXPECT_EQ(output.view().substr(300000), input);
    EXPECT_EQ(errors, "oops\n");
    // The caller's record is handed back as it was given.
    EXPECT_EQ(options.stdoutSpec.kind, -1);
    EXPECT_EQ(options.stdoutString, nullptr);
    EXPECT_EQ(options.preExec, nullptr);
}

TEST_F(ProgramLaunchTest, CallersFileRedirectionWinsAndEmptyCaptureKeepsTheString) {
    RunProgramOptions options;
    // Kind 1 sends the stream to a file. As the caller has already chosen a target, the output
    // argument is passed over and its string keeps the old text.
    options.stdoutSpec.kind = 1;
    options.stdoutSpec.path = dir_.file("out.txt").c_str();
    RefString output("kept");
    const auto hello = args({"-c", "echo hello"});
    ErrorChain err;
    user_.runProgram(err, "/bin/sh", hello.data(), 2, RUN_WAIT, nullptr, nullptr, 0, &output, &options);
    EXPECT_FALSE(err);
    EXPECT_EQ(output, "kept");
    EXPECT_EQ(readWholeFile(dir_.file("out.txt")), "hello\n");

    const auto silent = args({"-c", "true"});
    user_.runProgram(err, "/bin/sh", silent.data(), 2, RUN_WAIT, nullptr, nullptr, 0, &output, nullptr);
    EXPECT_FALSE(err);
    // An empty capture does not clear the string. A caller that has to recognise silence must
    // empty it first, as this test does before its last run.
    EXPECT_EQ(output, "kept");

    // RUN_NO_STDERR: the child's standard error is closed before it runs.
    RunProgramOptions quiet;
    RefString errors("kept");
    quiet.stderrSpec.kind = 2;
    quiet.stderrString = &errors;
    const auto noisy = args({"-c", "echo lost >&2; echo out"});
    output = "";
    // The first echo fails on the closed descriptor, but the shell goes on to the second one, so
    // standard output still arrives. Nothing was captured for standard error, hence its string is
    // unchanged.
    user_.runProgram(err, "/bin/sh", noisy.data(), 2, RUN_WAIT | RUN_NO_STDERR, nullptr, nullptr, 0, &output, &quiet);
    EXPECT_EQ(output, "out\n");
    EXPECT_EQ(errors, "kept");
}

TEST_F(ProgramLaunchTest, AsynchronousStartReportsProgress) {
    RecordingUI ui;
    const auto sleeper = args({"-c", "sleep 0.3; echo done; exit 4"});
    RefString output;
    ErrorChain err;
    // With RUN_ASYNCHRONOUS the wait is a polling loop that serves the UI between looks at the
    // child. The sleep of 0.3 seconds gives the loop time for several rounds at the interval of
    // 10.
    user_.runProgram(err, "/bin/sh", sleeper.data(), 2, RUN_WAIT | RUN_ASYNCHRONOUS | RUN_PROGRESS, nullptr, &ui, 10,
                     &output, nullptr);
    ASSERT_TRUE(err);
    // Polling loses nothing compared with a plain wait: the exit code still becomes the error, and
    // the output is still complete.
    EXPECT_EQ(err.head()->code, 4);
    EXPECT_EQ(output, "done\n");
    ASSERT_GE(ui.progress.size(), 5u);
    // The length of the run is unknown, so the value is just the round number held at 100: the
    // third report is 2, and the 150th would be 100.
    for (size_t i = 0; i < ui.progress.size(); ++i) EXPECT_EQ(ui.progress[i], static_cast<int32_t>(std::min<size_t>(i, 100)));
    // Events are handled exactly once per report, which keeps a UI responsive for as long as the
    // child runs.
    EXPECT_EQ(ui.events, static_cast<int>(ui.progress.size()));

    // No UI, no interval: polls until the child ends.
    const auto quick = args({"-c", "exit 0"});
    user_.runProgram(err, "/bin/sh", quick.data(), 2, RUN_WAIT | RUN_ASYNCHRONOUS, nullptr, nullptr, 0, nullptr,
                     nullptr);
    EXPECT_FALSE(err);
}

TEST_F(ProgramLaunchTest, ChildrenStartedWithoutWaitingAreReaped) {
    const auto quick = args({"-c", "exit 0"});
    ErrorChain err;
    // Nobody asks for the status of these children. Unless something reaps them, each would stay
    // in the process table as a zombie until this process ends.
    for (int i = 0; i < 3; ++i) {
        user_.runProgram(err, "/bin/sh", quick.data(), 2, 0, nullptr, nullptr, 0, nullptr, nullptr);
        ASSERT_FALSE(err);
    }
    // A zombie child of this process shows state 'Z' with our pid as parent.
    const auto zombies = [] {
        int count = 0;
        DIR* proc = ::opendir("/proc");
        while (dirent* entry = ::readdir(proc)) {
            std::ifstream stat(std::string("/proc/") + entry->d_name + "/stat");
            std::string line;
            // Entries of /proc that are no processes have no readable stat line, and a process can
            // vanish between the listing and the open. Both are skipped.
            if (!std::getline(stat, line)) continue;
            // The command name stands in parentheses and may itself hold blanks or a ')'. Reading
            // on from the last ')' keeps the fields in place: for "812 (a) b) Z 400" the scan sees
            // " Z 400", state Z and parent 400.
            const size_t close = line.rfind(')');
            if (close == std::string::npos) continue;
            char state = 0;
            int parent = 0;
            if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &parent) == 2 && state == 'Z' &&
                parent == ::getpid()) {
                ++count;
            }
        }
        ::closedir(proc);
        return count;
    };
    int left = -1;
    // Reaping happens at some moment after the exit, so the count is polled for about a second, 50
    // rounds of 20 ms. The initial -1 makes sure that it is taken at least once.
    for (int attempt = 0; attempt < 50 && left != 0; ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        left = zombies();
    }
    EXPECT_EQ(left, 0);
}

// A text with a scheme passes only if the scheme is a known one, in any case of letters; a text
// without one counts as a path. A leading '-' is refused because the opener would read it as an
// option, and an empty text names nothing.
TEST(OpenableDocument, RefusesOtherSchemesAndOptions) {
    const struct {
        const char* text;
        bool openable;
    } cases[] = {
        {"https://example.com/a?b=c", true}, {"HTTP://example.com", true}, {"mailto:someone@example.com", true},
        {"file:///tmp/x.pdf", true},         {"/tmp/My \"quoted\" file.txt", true}, {"docs/readme.txt", true},
        {"javascript:alert(1)", false},      {"ftp://example.com/x", false},      {"-x", false},
        {"--help", false},                   {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(isOpenableDocument(c.text), c.openable) << c.text;
}

TEST_F(ProgramLaunchTest, DocumentsReachTheOpenerUnchangedAsTheStartingUser) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to take on another user";
    // A stand-in opener first on PATH, readable and runnable by nobody.
    ASSERT_EQ(::chmod(dir_.path().c_str(), 0755), 0);
    const std::string opener = dir_.file("xdg-open");
    // Prints one line each for user id, groups, HOME, number of arguments and first argument, so a
    // single capture shows both who ran the opener and what it was given.
    writeWholeFile(opener, "#!/bin/sh\nid -u\nid -G\necho \"$HOME\"\necho \"$#\"\nprintf '%s\\n' \"$1\"\n");
    ASSERT_EQ(::chmod(opener.c_str(), 0755), 0);
    ::setenv("PATH", (dir_.path() + ":/usr/bin:/bin").c_str(), 1);
    setStartingUser("/home/starter");

    const char* document = "/tmp/My \"quoted\" file.txt";
    RefString output;
    ErrorChain err;
    // RUN_AS_ROOT is ignored for documents: the opener acts for the user.
    admin_.runProgram(err, document, nullptr, 0, RUN_DOCUMENT | RUN_WAIT | RUN_AS_ROOT, nullptr, nullptr, 0, &output,
                      nullptr);
    ASSERT_FALSE(err) << err.head()->message;
    // The 1 is the argument count: blanks and quotes in the name did not split it, so no shell
    // took the text apart on the way. The two 65534 lines show that user and groups were both
    // changed.
    EXPECT_EQ(output, std::string("65534\n65534\n/home/starter\n1\n") + document + "\n");

    RecordingUI gui(true);  // its openDocument fails: the opener is used
    // The UI is asked first. Its failure costs only a warning in the log, and the error chain
    // stays empty because the opener then succeeds.
    admin_.runProgram(err, "https://example.com/", nullptr, 0, RUN_DOCUMENT | RUN_WAIT, nullptr, &gui, 0, &output,
                      nullptr);
    EXPECT_FALSE(err);
    EXPECT_NE(console_.captured.find("WARNING: Failed opening a document with current user interface implementation"),
              std::string::npos);

    output = "untouched";
    admin_.runProgram(err, "javascript:alert(1)", nullptr, 0, RUN_DOCUMENT | RUN_WAIT, nullptr, nullptr, 0, &output,
                      nullptr);
    ASSERT_TRUE(err);
    // The refusal comes before anything is started, so there is no capture that could replace the
    // old text.
    EXPECT_EQ(output, "untouched");
}

TEST_F(ProgramLaunchTest, ChildIdentity) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to take on another user";
    const auto identity = args({"-c", "id -u; id -g; id -G"});
    ErrorChain err;

    // Without administrator access the identity is the installer's.
    setStartingUser("/home/starter");
    // A starting user is set, but this installer ignores it. The expected groups are those of this
    // process, obtained from a second run, because they differ between machines.
    EXPECT_EQ(run(user_, "/bin/sh", identity, RUN_AS_ROOT, err), "0\n0\n" + run(user_, "id", args({"-G"}), 0, err));
    EXPECT_FALSE(err);

    // With it: the starting user and only that user's groups, or root when asked.
    EXPECT_EQ(run(admin_, "/bin/sh", identity, 0, err), "65534\n65534\n65534\n");
    EXPECT_FALSE(err);
    // HOME has to change together with the user id, or a program would look for its settings in
    // root's home. The bare name also shows that the PATH search works for a child with another
    // identity.
    EXPECT_EQ(run(admin_, "sh", args({"-c", "id -u; echo $HOME"}), 0, err), "65534\n/home/starter\n");
    EXPECT_EQ(run(admin_, "/bin/sh", args({"-c", "id -u"}), RUN_AS_ROOT, err), "0\n");
    run(admin_, "zyndo-no-such-program", {}, 0, err);
    ASSERT_TRUE(err);
    // The failed start comes back as the system's own error number, not as an exit status of a
    // child.
    EXPECT_EQ(err.head()->code, ENOENT);

    // A starting user that cannot be known: nothing is started.
    for (const char* name : kIdentityVariables) {
        if (std::string(name) != "PATH") ::unsetenv(name);
    }
    // Emptied so that the warning searched for below can only come from the next run.
    console_.captured.clear();
    // Without a known user the start is given up. Going on would run the program with the root
    // rights of the installer, which the caller did not ask for.
    EXPECT_EQ(run(admin_, "/bin/sh", identity, 0, err), "");
    ASSERT_TRUE(err);
    EXPECT_EQ(err.head()->code, 1);
    EXPECT_STREQ(err.head()->message, "Failed restoring user environment");
    EXPECT_NE(console_.captured.find("WARNING: Could not restore user environment because of missing variables for {uid, "),
              std::string::npos)
        << console_.captured;
}

TEST(ProcessChildCallback, RefusesMissingData) {
    ZUtils::PreExecFailure failure;
    // With null data it returns false and fills the failure record, so the reason reaches the
    // caller through the record rather than through an error chain.
    EXPECT_FALSE(processChildCallback(nullptr, failure));
    EXPECT_EQ(failure.code, 2);
    EXPECT_STREQ(failure.message, "Expected valid parameters");
    EXPECT_STREQ(failure.context, "processChildCallback");
}

// A name with a slash is handed back as it stands, without a search; "./local" need not exist for
// that. A bare name gives the full path of the match, and an empty string means that none was
// found.
TEST(FindProgramOnPath, SearchesLikeExecvp) {
    EXPECT_EQ(findProgramOnPath("/bin/sh"), "/bin/sh");
    EXPECT_EQ(findProgramOnPath("./local"), "./local");
    const std::string sh = findProgramOnPath("sh");
    EXPECT_FALSE(sh.empty());
    EXPECT_EQ(sh[0], '/');
    EXPECT_EQ(findProgramOnPath("zyndo-no-such-program"), "");
}

// ---------------------------------------------------------------------------
// The platform slots around the registry, uninstallers and processes.

#include "foundation/system_info.h"
#include "installer/actions/installs_registry.h"
#include "installer/actions/uninstaller_launch.h"

namespace {

// Returns void because the ASSERT macros need that. A failed ASSERT leaves only this helper and
// not the test that called it, so the test would go on with a script that cannot be run.
void writeScript(const std::string& path, const std::string& text) {
    writeWholeFile(path, text);
    ASSERT_EQ(::chmod(path.c_str(), 0755), 0);
}

}  // namespace

TEST_F(ProgramLaunchTest, RegisterWritesQuotedDirectoryAndCommand) {
    ErrorChain err;
    // Has to come before declareVariable and registerApplication, as the uninstall command
    // contains [INSTALL_DIR] and is expanded through these variables.
    ASSERT_TRUE(user_.variables.init("HostInstallation", &user_, nullptr, err));
    const std::string tree = dir_.file("tree");
    ASSERT_EQ(::mkdir(tree.c_str(), 0755), 0);
    writeWholeFile(tree + "/zyndo_install.xml",
                   "<ZyndoGroupInstallation><ProductDesc><Fullname>Zyndo Demo</Fullname></ProductDesc>"
                   "<Installation><Uninstall><InstallLogFile>/var/log/zyndo-demo.log</InstallLogFile>"
                   "<UninstallCmd>[INSTALL_DIR]/uninstall/uninstall</UninstallCmd></Uninstall></Installation>"
                   "</ZyndoGroupInstallation>");
    // Loads the description from the zyndo_install.xml just written into the tree. Product name,
    // log file and uninstall command of the registration all come from there.
    user_.initFileManager(err, tree.c_str(), 0, 0, kInitDirectoryTree, nullptr);
    ASSERT_FALSE(err) << err.head()->message;
    user_.variables.declareVariable("INSTALL_DIR", "/opt/my apps/zyndo");

    const std::string registry = dir_.file("registry");
    EXPECT_EQ(user_.isApplicationInstalled(nullptr, 0), 0);
    ASSERT_FALSE(user_.registerApplication());
    ASSERT_FALSE(user_.registerApplication());  // registering again replaces the lines
    const std::string text = readWholeFile(registry);
    // An entry is two lines under the same name: the quoted directory, then [UN] with the command.
    // The quotes keep "/opt/my apps" in one piece when the line is split again at uninstall time.
    EXPECT_NE(text.find("\n\nZyndo Demo=\"/opt/my apps/zyndo\"\n"
                        "Zyndo Demo=[UN]\"/opt/my apps/zyndo/uninstall/uninstall\" -uninstallApp=\"Zyndo Demo\" "
                        "-log=\"/var/log/zyndo-demo.log\"\n"),
              std::string::npos)
        << text;
    // Registered twice, counted once: the second call has replaced both lines of the first.
    EXPECT_EQ(user_.countInstallations(), 1);
    EXPECT_NE(user_.isApplicationInstalled(nullptr, 0), 0);
    char log[1560];
    EXPECT_NE(user_.getApplicationLogFile("Zyndo Demo", log, sizeof log), 0);
    EXPECT_STREQ(log, "/var/log/zyndo-demo.log");
    EXPECT_TRUE(user_.unregisterApplication("Zyndo Demo"));
    EXPECT_EQ(user_.countInstallations(), 0);
    // The entry is already gone, so removing it again reports false and leaves the registry
    // without installations.
    EXPECT_FALSE(user_.unregisterApplication("Zyndo Demo"));
}

TEST_F(ProgramLaunchTest, UninstallRunsTheRegisteredUninstallerFromItsDirectory) {
    const std::string registry = dir_.file("registry");
    const std::string app = dir_.file("fake app");
    ASSERT_EQ(::mkdir(app.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((app + "/uninstall").c_str(), 0755), 0);
    // Records where and how it ran, then unregisters itself.
    writeScript(app + "/uninstall/uninstall",
                "#!/bin/sh\npwd > \"" + dir_.file("ran") + "\"\nprintf '%s\\n' \"$@\" >> \"" + dir_.file("ran") +
                    "\"\nsed -i '/^Fake=/d' \"" + registry + "\"\n");
    // The entry is written directly, without registerApplication, so the test decides on the exact
    // command text that has to be split and run.
    ASSERT_TRUE(writeInstalledApplication(
        registry.c_str(), "Fake", app.c_str(),
        ("\"" + app + "/uninstall/uninstall\" -uninstallApp=\"Fake\" -log=\"/var/log/fake.log\"").c_str()));
    // The second argument is 1 here. Its effect shows in the arguments recorded below, where -auto
    // is added after the registered ones.
    LinuxInstaller automated(0, 1, 0, registry.c_str());
    automated.setLogConsole(&console_, 0);
    const std::string before = std::filesystem::current_path().string();

    ErrorChain err = automated.unInstallApplication("Fake", 0, nullptr, nullptr);
    EXPECT_FALSE(err) << err.head()->message;
    // The first line is the working directory, which is that of the uninstaller itself. The quotes
    // around Fake and the log path were used up in splitting the command and do not reach the
    // program.
    EXPECT_EQ(readWholeFile(dir_.file("ran")), app + "/uninstall\n-uninstallApp=Fake\n-log=/var/log/fake.log\n-auto\n");
    // The change of directory has to stay inside the child: the installer's own relative paths
    // would break if it moved along.
    EXPECT_EQ(std::filesystem::current_path().string(), before);
    EXPECT_FALSE(findInstalledApplication(registry.c_str(), "Fake", nullptr, nullptr));

    // The script has deleted its own registry lines, so the same call now finds nothing to
    // uninstall and fails.
    err = automated.unInstallApplication("Fake", 0, nullptr, nullptr);
    ASSERT_TRUE(err);
    EXPECT_STREQ(err.head()->message, "Failed finding the installation to uninstall");
    EXPECT_NE(console_.captured.find("ERROR: Could not find installation to uninstall: Fake"), std::string::npos);

    // A registered command whose uninstaller fails: the launcher's code.
    writeScript(app + "/uninstall/broken", "#!/bin/sh\nexit 9\n");
    ASSERT_TRUE(writeInstalledApplication(registry.c_str(), "Broken", app.c_str(),
                                          ("\"" + app + "/uninstall/broken\" -x").c_str()));
    err = automated.unInstallApplication("Broken", 0, nullptr, nullptr);
    ASSERT_TRUE(err);
    // The exit status of the uninstaller passes through unchanged as the error code, so a caller
    // can tell it from a missing registration.
    EXPECT_EQ(err.head()->code, 9);
}

TEST_F(ProgramLaunchTest, UninstallStartsAnExternalUninstaller) {
    ErrorChain err;
    ASSERT_TRUE(user_.variables.init("HostInstallation", &user_, nullptr, err));
    const std::string marker = dir_.file("external ran");
    // Writes to a temporary name and renames it at the end. The marker thus appears only with its
    // full content, and the loop below, which merely checks that it exists, cannot read half a
    // file.
    writeScript(dir_.file("external"), "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" + marker + ".tmp\"\nmv \"" + marker +
                                           ".tmp\" \"" + marker + "\"\n");
    user_.variables.declareVariable("UNINSTALLER", dir_.file("external").c_str());
    user_.variables.declareVariable("MODE", "quiet mode");
    // With flags 2 the name is a program and not a registry entry. Variables are expanded before
    // the arguments are split, and the quotes hold "quiet mode" together, so three arguments
    // arrive.
    err = user_.unInstallApplication("[UNINSTALLER]", 2, nullptr, "--mode \"[MODE]\" -x");
    ASSERT_FALSE(err) << err.head()->message;
    // Started without waiting: the uninstaller finishes on its own.
    for (int attempt = 0; attempt < 100 && !std::filesystem::exists(marker); ++attempt)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(readWholeFile(marker), "--mode\nquiet mode\n-x\n");

    err = user_.unInstallApplication("", 2, nullptr, nullptr);
    ASSERT_TRUE(err);
    EXPECT_STREQ(err.head()->message, "Failed expanding the name for uninstallation without provided explicit AppName");
    // The quote is never closed, so the arguments cannot be split. The call fails and starts
    // nothing, rather than guess where the word ends.
    err = user_.unInstallApplication("[UNINSTALLER]", 2, nullptr, "\"unclosed");
    ASSERT_TRUE(err);
    EXPECT_NE(console_.captured.find("ERROR: Failed parsing expanded argument string for uninstalling application"),
              std::string::npos);
}

TEST_F(ProgramLaunchTest, UninstallerLauncherCodes) {
    const std::string app = dir_.file("with blanks");
    ASSERT_EQ(::mkdir(app.c_str(), 0755), 0);
    // Exits with 5 only if "a b" arrived as one argument and the working directory is the script's
    // own. Any other outcome gives 1, so the single code proves both.
    writeScript(app + "/uninstall", "#!/bin/sh\n[ \"$1\" = \"a b\" ] && [ \"$(pwd)\" = \"" + app + "\" ] && exit 5\nexit 1\n");
    // The negative codes tell the failures apart: -1 for a command that cannot be split into
    // program and arguments, including one without arguments; -2 when no usable directory precedes
    // the program name; -3 when that directory does not exist.
    const struct {
        std::string command;
        int32_t expected;
    } cases[] = {
        {"\"" + app + "/uninstall\" \"a b\"", 5},
        {"\"unterminated/uninstall -x", -1},
        {"/single-word-without-arguments", -1},
        {"uninstall -x", -2},
        {"/uninstall -x", -2},
        {dir_.file("missing/uninstall") + " -x", -3},
        {"\"" + app + "/uninstall\" \"open", -1},
    };
    for (const auto& c : cases) EXPECT_EQ(runUninstallerInTerminal(c.command.c_str(), false), c.expected) << c.command;

    // In a terminal: the script is written with every word quoted and handed
    // to the terminal program as one argument.
    const std::string bin = dir_.file("bin");
    ASSERT_EQ(::mkdir(bin.c_str(), 0755), 0);
    // Plays the terminal: it records its arguments one per line, then adds the content of the file
    // named by the second one, which is the generated script.
    writeScript(bin + "/x-terminal-emulator",
                "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" + dir_.file("terminal") + "\"\ncat \"$2\" >> \"" +
                    dir_.file("terminal") + "\"\n");
    ::setenv("PATH", (bin + ":/usr/bin:/bin").c_str(), 1);
    EXPECT_EQ(runUninstallerInTerminal(("\"" + app + "/uninstall\" -uninstallApp=\"A b\"").c_str(), true), 0);
    const std::string terminal = readWholeFile(dir_.file("terminal"));
    EXPECT_EQ(terminal.substr(0, 3), "-e\n");
    // The path ending in /run.command is the last argument line, so the script's text follows it
    // directly. It changes to the quoted directory first, which is why the next check finds the
    // uninstaller called as ./uninstall.
    EXPECT_NE(terminal.find("/run.command\n#!/bin/sh\ncd '" + app + "'\n"), std::string::npos) << terminal;
    EXPECT_NE(terminal.find("\nsudo ./uninstall -uninstallApp='A b'\n"), std::string::npos) << terminal;
}

TEST_F(ProgramLaunchTest, KillProcessesSignalsEveryCopyButNeverTheInstaller) {
    // The process id makes the name unique, so neither the count nor the signals can touch the
    // sleepers of another run on the same machine.
    const std::string name = "zyndo-sleeper-" + std::to_string(::getpid());
    const std::string program = dir_.file(name);
    std::filesystem::copy_file("/bin/sleep", program);
    ASSERT_EQ(::chmod(program.c_str(), 0755), 0);
    const auto longSleep = args({"30"});
    ErrorChain err;
    for (int i = 0; i < 2; ++i) {
        user_.runProgram(err, program.c_str(), longSleep.data(), 1, 0, nullptr, nullptr, 0, nullptr, nullptr);
        ASSERT_FALSE(err);
    }
    // Lists the matching processes anew on each call. A failed listing counts as whatever the
    // vector holds, since its error is not looked at here.
    const auto running = [&] {
        std::vector<int32_t> ids;
        ErrorChain listError;
        (void)uniListProcessesMatching(name.c_str(), ids, listError);
        return ids.size();
    };
    // A start without waiting returns before the child is sure to show up under its new name, so
    // poll until both are visible; a signal sent earlier could miss one.
    for (int attempt = 0; attempt < 3000 && running() < 2; ++attempt) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(running(), 2u);

    // A pattern matches whole path components only.
    const std::string partial = dir_.path().substr(0, dir_.path().size() - 1);
    EXPECT_FALSE(user_.killProcesses(name.c_str(), 0, partial.c_str()));
    EXPECT_EQ(running(), 2u);
    EXPECT_TRUE(user_.killProcesses(name.c_str(), 0, (dir_.path() + "/").c_str()));
    for (int attempt = 0; attempt < 3000 && running() > 0; ++attempt) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(running(), 0u);
    EXPECT_FALSE(user_.killProcesses(name.c_str(), 0, nullptr));  // nothing left to signal
    // Without a name there is nothing to match; the answer is false, the same as when no process
    // was found.
    EXPECT_FALSE(user_.killProcesses(nullptr, 0, nullptr));
}

TEST_F(ProgramLaunchTest, TemporaryFilesLiveInOnePrivateDirectory) {
    const char* saved = std::getenv("TMPDIR");
    // A copy, because changing TMPDIR may invalidate the pointer getenv returned. After that
    // `saved` serves only to tell whether the variable was set at all.
    const std::string savedText = saved ? saved : "";
    ::setenv("TMPDIR", "", 1);
    char first[1560];
    char second[1560];
    const int32_t firstResult = user_.createTempFile(first, sizeof first);
    const int32_t secondResult = user_.createTempFile(second, sizeof second);
    // Put back before the first ASSERT, so a failing test cannot leave the changed variable to
    // those after it.
    if (saved) ::setenv("TMPDIR", savedText.c_str(), 1); else ::unsetenv("TMPDIR");
    ASSERT_EQ(firstResult, 0);
    ASSERT_EQ(secondResult, 0);
    const std::filesystem::path a(first), b(second);
    EXPECT_EQ(a.parent_path(), b.parent_path());
    // An empty TMPDIR counts as not set: the private directory is made under /tmp and not relative
    // to the current directory.
    EXPECT_EQ(a.parent_path().parent_path(), "/tmp");
    EXPECT_EQ(a.filename().string().substr(0, 9), "praxtemp_");
    // The prefix praxtemp_ has 9 characters, and 6 more make each name unique.
    EXPECT_EQ(a.filename().string().size(), 15u);
    struct stat info {};
    ASSERT_EQ(::stat(a.parent_path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat(first, &info), 0);
    // The file exists already and is empty: the call creates it and does not merely propose a name
    // that something else could take in the meantime.
    EXPECT_EQ(info.st_size, 0);

    char tiny[8] = "x";
    // A buffer of 8 bytes cannot hold the path. The old "x" is overwritten with an empty string,
    // so a caller that overlooks the -1 does not go on with stale text.
    EXPECT_EQ(user_.createTempFile(tiny, sizeof tiny), -1);  // never a cut name
    EXPECT_STREQ(tiny, "");

    FileRecord plain;
    FileRecord executable;
    executable.executable = 1;
    ASSERT_EQ(::chmod(first, 0600), 0);
    // A record without the executable mark leaves the mode at 0600 and still reports success; with
    // the mark the file gets exactly 0755.
    EXPECT_EQ(user_.setExecutablePermission(first, &plain), 0);
    ASSERT_EQ(::stat(first, &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(user_.setExecutablePermission(first, &executable), 0);
    ASSERT_EQ(::stat(first, &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0755u);
}
