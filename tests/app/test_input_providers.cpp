// The input providers: the interactive one through a pipe and a
// pseudo-terminal, the unattended one with answers files and URLs, and how
// GenericUI chooses between them.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <pty.h>
#include <sys/stat.h>
#include <termios.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "app/console_ui.h"
#include "app/input_provider.h"
#include "app/signals.h"
#include "app_test_support.h"
#include "tests/support/temp_dir.h"

namespace {

DynArray<RefString> items(std::initializer_list<const char*> texts) {
    DynArray<RefString> list;
    for (const char* t : texts) list.append(RefString(t));
    return list;
}

DynArray<bool> flags(std::initializer_list<bool> values) {
    DynArray<bool> list;
    for (bool v : values) list.append(v);
    return list;
}

void writeFile(const std::string& path, const std::string& text, mode_t mode = 0644) {
    // The temporary stream is destroyed at the end of this statement, so the text is flushed and
    // the file closed before the mode changes. The download scripts depend on that: Linux refuses
    // to execute a file still open for writing.
    std::ofstream(path) << text;
    ::chmod(path.c_str(), mode);
}

}  // namespace

TEST(UserProvider, YesNoAndChoiceEdgeCases) {
    struct Case {
        const char* label;
        std::string input;
        // askYesNo when items is empty, else askChoice
        int32_t defaultIndex;
        const char* first;
        const char* second;
        bool caseSensitive;
        bool prefixes;
        std::vector<const char*> choiceItems;
        // An empty list disables nothing: the cases that pass {} with three items can still pick
        // each item they name.
        std::vector<bool> enabled;
        // Zero-based index of the answer, or -1 when the input ends without one. Choices are typed
        // one-based, so "1" gives 0 and "3" gives 2.
        int32_t expected;
        const char* outputHas;
        const char* outputLacks;
    };
    // Rejected lines are followed by another question, so one input can hold several tries. With
    // "2\n3\n", default index 1 is the disabled b and must not be offered; "2" names b again and
    // is refused, and "3" gives index 2. In the ambiguous case the empty line is a prefix of both
    // "ab" and "ac", "x" fits neither, and the end of input then gives -1.
    const std::vector<Case> cases = {
        {"OK/Cancel prefix C", "C\n", 0, "OK", "Cancel", true, true, {}, {}, 1, "([OK] or Cancel): ", nullptr},
        {"OK/Cancel lower-case ok asks again", "ok\n\n", 0, "OK", "Cancel", true, true, {}, {}, 0,
         "Please, answer with OK or Cancel: ", nullptr},
        {"no/yes empty asks again, YES", "\nYES\n", -1, "no", "yes", false, false, {}, {}, 1, "(no or yes): ",
         nullptr},
        {"no/yes default 1", "\n", 1, "no", "yes", false, false, {}, {}, 1, "(no or [yes]): ", nullptr},
        {"prefix matching both is ambiguous", "\nx\n", -1, "ab", "ac", true, true, {}, {}, -1, nullptr, nullptr},
        {"end of input aborts", "", 0, "yes", "no", false, false, {}, {}, -1, nullptr, nullptr},
        {"disabled default dropped, 2 disabled", "2\n3\n", 1, nullptr, nullptr, false, false, {"a", "b", "c"},
         {true, false, true}, 2, "Choice 2 is disabled, choose something else!\n", ", default is"},
        {"choice default", "\n", 2, nullptr, nullptr, false, false, {"a", "b", "c"}, {}, 2,
         "Enter your choice [1-3, default is 3]: ", nullptr},
        {"choice out of range and not a number", "0\nx\n4\n1\n", -1, nullptr, nullptr, false, false,
         {"a", "b", "c"}, {}, 0, "Please, answer with a number (1 to 3)\n", nullptr},
        {"choice disabled item in red", "1\n", -1, nullptr, nullptr, false, false, {"a", "b"}, {true, false}, 0,
         "\033[31m  2) b\n", nullptr},
    };
    for (const Case& c : cases) {
        int32_t result = 0;
        std::string output;
        {
            StdinFromText input(c.input);
            CapturedStdout captured;
            User user(0);
            if (c.choiceItems.empty()) {
                result = user.askYesNo("Q", c.defaultIndex, c.first, c.second, c.caseSensitive, c.prefixes);
            } else {
                DynArray<RefString> list;
                for (const char* t : c.choiceItems) list.append(RefString(t));
                DynArray<bool> enabled;
                for (bool v : c.enabled) enabled.append(v);
                result = user.askChoice("Pick", c.defaultIndex, list, enabled);
            }
            // Copied out while the capture still exists, since it ends with this block; the checks
            // below work on the copy.
            output = captured.text();
        }
        EXPECT_EQ(result, c.expected) << c.label;
        if (c.outputHas != nullptr) {
            EXPECT_NE(output.find(c.outputHas), std::string::npos) << c.label << output;
        }
        if (c.outputLacks != nullptr) {
            EXPECT_EQ(output.find(c.outputLacks), std::string::npos) << c.label << output;
        }
    }
}

TEST(UserProvider, TextDefaultsEchoAndEndOfInput) {
    char buffer[16];
    {
        StdinFromText input("\n");
        CapturedStdout captured;
        User user(0);
        // The current value is empty, so the alternative is shown in the brackets and Enter
        // accepts it. The unattended provider differs: given an empty default it answers with the
        // empty text and ignores the alternative.
        EXPECT_TRUE(user.askText("Dir", buffer, sizeof buffer, "", "/opt/alt", true));
        EXPECT_STREQ(buffer, "/opt/alt");
        EXPECT_EQ(captured.text(), "Dir [/opt/alt]:");
    }
    {
        // Without echo the current value is never shown.
        StdinFromText input("\n");
        CapturedStdout captured;
        User user(0);
        EXPECT_TRUE(user.askText("Password", buffer, sizeof buffer, "old-secret", nullptr, false));
        EXPECT_STREQ(buffer, "old-secret");
        EXPECT_EQ(captured.text().find("old-secret"), std::string::npos);
    }
    {
        // A line longer than the buffer is cut; its rest does not answer the
        // next question.
        StdinFromText input("0123456789012345678901234\nsecond\n");
        CapturedStdout captured;
        User user(0);
        // Size 8 leaves room for seven characters and the terminating zero: of the 25 typed,
        // "0123456" is kept and the other 18 are dropped with their newline.
        EXPECT_TRUE(user.askText("A", buffer, 8, nullptr, nullptr, true));
        EXPECT_STREQ(buffer, "0123456");
        EXPECT_TRUE(user.askText("B", buffer, sizeof buffer, nullptr, nullptr, true));
        EXPECT_STREQ(buffer, "second");
    }
    {
        // The end of input aborts: every later question returns at once.
        StdinFromText input("");
        CapturedStdout captured;
        User user(0);
        // The end of input is not the same as an empty line: the default "d" is not taken and the
        // call fails. The questions below then answer -1 although both have a valid default index.
        EXPECT_FALSE(user.askText("A", buffer, sizeof buffer, "d", nullptr, true));
        EXPECT_FALSE(user.isActive());
        EXPECT_EQ(user.askYesNo("Q", 0, "yes", "no", false, false), -1);
        EXPECT_EQ(user.askChoice("Q", 0, items({"a"}), flags({})), -1);
    }
}

namespace {

// Runs `body` in a child on a pseudo-terminal; answers the child's pid and
// the master side.
pid_t startOnTerminal(int& master, int (*body)()) {
    struct winsize size = {24, 100, 0, 0};
    // The child gets the slave side as its controlling terminal and as standard input, output and
    // error. A failed fork answers -1, which callers must check before using the master, and they
    // also close it.
    const pid_t pid = ::forkpty(&master, nullptr, nullptr, &size);
    // The child must not return into the test runner, or it would run the remaining tests a second
    // time. _exit also skips the flushing of stdio, so each body has to flush what it printed.
    if (pid == 0) ::_exit(body());
    return pid;
}

// Reads from the terminal until `text` appeared or the time is up.
std::string readUntil(int master, const std::string& text, int timeoutMs = 60000) {
    std::string seen;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // Polling in steps of 100 ms lets the deadline be checked even when the child is silent. The
    // result may run past the text, or lack it after a timeout, so callers search it themselves.
    while (seen.find(text) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        struct pollfd fd = {master, POLLIN, 0};
        if (::poll(&fd, 1, 100) <= 0) continue;
        char buffer[512];
        const ssize_t n = ::read(master, buffer, sizeof buffer);
        // On Linux, reading the master fails once the child's side is closed and drained; that
        // ends the wait early instead of running into the deadline.
        if (n <= 0) break;
        seen.append(buffer, static_cast<size_t>(n));
    }
    return seen;
}

// Answers the exit code, 128 plus the signal number for a child that a signal ended, or -1 when
// the time is up. In that last case the child is killed and reaped, so a hung prompt does not
// outlive its test.
int waitExit(pid_t pid, int timeoutMs = 60000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    int status = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        if (::waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        ::usleep(10000);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return -1;
}

int askPassword() {
    User user(0);
    char buffer[64];
    const bool ok = user.askText("Password", buffer, sizeof buffer, nullptr, nullptr, false);
    // The terminal mode must be back to echo after the question.
    struct termios mode = {};
    ::tcgetattr(0, &mode);
    // Both flags count: ECHO shows what is typed, and ICANON makes the terminal hand over whole,
    // editable lines.
    const bool echoBack = (mode.c_lflag & ECHO) != 0 && (mode.c_lflag & ICANON) != 0;
    // The child can report only through its output and exit code. The brackets mark the exact ends
    // of the answer, so a stray character left by the editing would show.
    std::printf("\nRESULT[%s]%s\n", buffer, echoBack ? "echo-restored" : "echo-lost");
    // Needed because the child leaves through _exit; when standard output is a pipe, the buffered
    // result would otherwise be lost.
    std::fflush(stdout);
    return ok ? 0 : 1;
}

int askUntilCancelled() {
    installSignalHandlers();
    // Static, so that the cancel handler can reach it without capturing anything: a lambda with
    // captures would not convert to a plain function pointer.
    static User user(0);
    setCancelHandler([](void*) { user.abort(); }, nullptr);
    char buffer[64];
    const bool ok = user.askText("Your name", buffer, sizeof buffer, nullptr, nullptr, true);
    std::printf("\nDONE %s\n", ok ? "answered" : "aborted");
    std::fflush(stdout);
    // 3 tells an aborted question apart from death by the signal itself, which waitExit would
    // report as 128 + 2 = 130.
    return ok ? 0 : 3;
}

}  // namespace

TEST(UserProviderTerminal, PasswordWithBackspacesEchoesNothing) {
    int master = -1;
    const pid_t pid = startOnTerminal(master, askPassword);
    ASSERT_GT(pid, 0);
    std::string seen = readUntil(master, "Password:");
    ASSERT_NE(seen.find("Password:"), std::string::npos) << seen;
    // Type only once the prompt has switched echo off (the terminal settings
    // read on the master side are the slave's).
    for (int i = 0; i < 500; ++i) {
        struct termios mode = {};
        if (::tcgetattr(master, &mode) == 0 && (mode.c_lflag & ECHO) == 0) break;
        ::usleep(10000);
    }
    // DEL removes the x and the backspace removes the e, so "sex" shrinks to "s" and "cret" makes
    // it "scret". The literal is split because c is a hexadecimal digit and would be read as part
    // of the \x08 escape. The carriage return is what the Enter key sends.
    const std::string typed = "sex\x7f\x08" "cret\r";
    ASSERT_EQ(::write(master, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
    seen = readUntil(master, "RESULT");
    // The first read may stop in the middle of the result line; this one collects the rest, and
    // waits at most two seconds if the line had already arrived whole.
    seen += readUntil(master, "\n", 2000);
    EXPECT_EQ(waitExit(pid), 0);
    ::close(master);
    EXPECT_NE(seen.find("RESULT[scret]echo-restored"), std::string::npos) << seen;
    // Nothing typed appeared before the result line.
    const std::string beforeResult = seen.substr(0, seen.find("RESULT"));
    EXPECT_EQ(beforeResult.find("se"), std::string::npos) << beforeResult;
    EXPECT_EQ(beforeResult.find("cret"), std::string::npos) << beforeResult;
}

namespace {

// The password prompt is written to a pipe that is already full, so the
// child stays inside the prompt's write: by then echo must already be off,
// or an answer typed as soon as the prompt shows would be echoed.
int promptPipe[2] = {-1, -1};

// Only standard output is redirected; standard input remains the pseudo-terminal, where the answer
// is typed and the echo mode is read. The pipe comes from a global because startOnTerminal takes a
// function without arguments, and the fork copies its descriptors.
int askPasswordThroughThePipe() {
    ::dup2(promptPipe[1], STDOUT_FILENO);
    return askPassword();
}

}  // namespace

// The order matters: fill the pipe, start the child, wait until its write blocks, sample the
// terminal mode, and only then drain. Draining sooner would let the prompt through before the mode
// was read.
TEST(UserProviderTerminal, EchoIsOffBeforeThePasswordPromptShows) {
    ASSERT_EQ(::pipe(promptPipe), 0);
    const int flags = ::fcntl(promptPipe[1], F_GETFL);
    // Non-blocking only while filling, so that the loop ends when the pipe is full. The flag
    // belongs to the open pipe and would be shared with the child, whose write would then fail
    // instead of blocking; it is therefore restored before the fork.
    ASSERT_EQ(::fcntl(promptPipe[1], F_SETFL, flags | O_NONBLOCK), 0);
    // Linux writes up to 4096 bytes to a pipe whole or not at all, so the count of filler bytes
    // stays exact. The check of the prompt's position relies on it.
    const std::string filler(4096, '.');
    size_t filled = 0;
    while (::write(promptPipe[1], filler.data(), filler.size()) > 0) filled += filler.size();
    ASSERT_EQ(::fcntl(promptPipe[1], F_SETFL, flags), 0);

    int master = -1;
    const pid_t pid = startOnTerminal(master, askPasswordThroughThePipe);
    ASSERT_GT(pid, 0);
    // Wait for the child to block writing to standard output.
    const std::string syscallFile = "/proc/" + std::to_string(pid) + "/syscall";
    bool blocked = false;
    for (int i = 0; i < 6000 && !blocked; ++i) {
        std::ifstream in(syscallFile);
        std::string number, descriptor;
        in >> number >> descriptor;
        // The file gives the number of the system call the process is blocked in, then its
        // arguments in hexadecimal: on x86-64, 1 is write, and 0x1 is the descriptor of standard
        // output.
        blocked = number == "1" && descriptor == "0x1";
        if (!blocked) ::usleep(10000);
    }
    // Sampled while the child is stuck in the write, so the mode cannot change in between. The
    // result means something only if the child was seen blocked, which is checked separately
    // below.
    struct termios mode = {};
    const bool read = ::tcgetattr(master, &mode) == 0;
    const bool echoOff = read && (mode.c_lflag & ECHO) == 0;

    // Let the child go on: drain the pipe, answer, and read the result.
    std::string out;
    // A thread of its own, because waitExit keeps this one busy while the child needs room in the
    // pipe. The loop ends when every write end is closed: the child's at its exit and this
    // process's after waitExit. The text may be read only after the join.
    std::thread drain([&] {
        char buffer[4096];
        ssize_t n;
        while ((n = ::read(promptPipe[0], buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<size_t>(n));
    });
    const std::string typed = "s3cret\r";
    EXPECT_EQ(::write(master, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
    const int status = waitExit(pid);
    ::close(promptPipe[1]);
    drain.join();
    ::close(promptPipe[0]);
    ::close(master);

    EXPECT_TRUE(blocked) << "the child never wrote its prompt";
    EXPECT_TRUE(echoOff) << "echo was still on while the prompt was written";
    EXPECT_EQ(status, 0);
    // Past the filler the prompt must be the very first output, hence position 0.
    EXPECT_EQ(out.substr(filled).find("Password:"), 0u) << out.substr(filled);
    EXPECT_NE(out.find("RESULT[s3cret]echo-restored"), std::string::npos) << out.substr(filled);
}

TEST(UserProviderTerminal, SigintEndsABlockedPrompt) {
    int master = -1;
    const pid_t pid = startOnTerminal(master, askUntilCancelled);
    ASSERT_GT(pid, 0);
    // Seeing the prompt proves that the signal and cancel handlers are in place, since the child
    // sets them before it asks. An earlier SIGINT could simply kill it.
    std::string seen = readUntil(master, "Your name:");
    ASSERT_NE(seen.find("Your name:"), std::string::npos) << seen;
    ::kill(pid, SIGINT);
    seen = readUntil(master, "DONE");
    EXPECT_EQ(waitExit(pid), 3);
    ::close(master);
    EXPECT_NE(seen.find("DONE aborted"), std::string::npos) << seen;
}

TEST(AutomatedProvider, AnswersWithDefaultsAndReportsTheResult) {
    CapturedStdout captured;
    Automated automated(nullptr, 1);
    EXPECT_TRUE(automated.start());
    char buffer[8] = "junk";
    // The empty default replaces the old "junk" and the alternative is not used. In the next call
    // size 4 cuts "defaults" to "def" and the terminating zero.
    EXPECT_TRUE(automated.askText("A", buffer, sizeof buffer, "", "alt", true));
    EXPECT_STREQ(buffer, "");
    EXPECT_TRUE(automated.askText("A", buffer, 4, "defaults", nullptr, true));
    EXPECT_STREQ(buffer, "def");
    EXPECT_EQ(automated.askYesNo("Q", 1, "a", "b", false, false), 1);
    EXPECT_EQ(automated.askChoice("Q", 2, items({"a", "b", "c"}), flags({})), 2);
    // Inactive although it has just answered every question; for the interactive provider the same
    // value follows an aborted prompt.
    EXPECT_FALSE(automated.isActive());
    // True reports a failure, as the ERROR line expected below shows; the 1 given to the
    // constructor selects the wording for uninstallation.
    automated.finish(true);
    const std::string out = captured.text();
    EXPECT_NE(out.find("Automatic uninstallation in progress...\n"), std::string::npos) << out;
    EXPECT_NE(out.find("The automatic uninstaller has encountered an ERROR!\n"), std::string::npos) << out;
}

TEST(GenericUIProvider, BrokenAnswersFilesFallBackToTheUser) {
    TempDir dir;
    writeFile(dir.file("invalid.xml"), "<DefValues><Value>");
    writeFile(dir.file("nodefvalues.xml"), "<Other/>");
    writeFile(dir.file("good.xml"), "<DefValues><Value Name=\"A\" DataType=\"value\">1</Value></DefValues>");
    struct Case {
        std::string mode;
        bool automated;
        const char* message;
    };
    // A file can fail by being absent, by not being well-formed, or by having a root other than
    // DefValues. "autoInstall" needs no file, and an empty mode chooses the user without a
    // message.
    const std::vector<Case> cases = {
        {dir.file("missing.xml"), false, "does not exist! Please specify existing file!"},
        {dir.file("invalid.xml"), false, "is not a valid XML installation configuration file"},
        {dir.file("nodefvalues.xml"), false, "is not a valid XML installation configuration file"},
        {dir.file("good.xml"), true, "Automatic installation in progress..."},
        {"autoInstall", true, "Automatic installation in progress..."},
        {"", false, nullptr},
    };
    for (const Case& c : cases) {
        CapturedStdout captured;
        ConsoleUI ui(0, 0, 0);
        // 0 is expected for the broken files too: falling back to the user counts as success, so
        // only the provider's type and the message tell the cases apart.
        EXPECT_EQ(ui.createInputProvider(c.mode.c_str()), 0) << c.mode;
        EXPECT_EQ(dynamic_cast<Automated*>(ui.getInputProvider()) != nullptr, c.automated) << c.mode;
        const std::string out = captured.text();
        if (c.message != nullptr) {
            EXPECT_NE(out.find(c.message), std::string::npos) << c.mode << out;
        }
    }
}

TEST(GenericUIProvider, UrlAnswersFileGoesToAPrivateDirectory) {
    TempDir dir;
    const std::string good = dir.file("good.xml");
    writeFile(good, "<DefValues/>");
    const std::string argsLog = dir.file("wget-args");
    // A stand-in for wget that records its arguments and copies the file.
    writeFile(dir.file("wget-ok"), "#!/bin/sh\necho \"$@\" > " + argsLog + "\ncp " + good + " \"$3\"\n", 0755);
    writeFile(dir.file("wget-fail"), "#!/bin/sh\nexit 8\n", 0755);

    // Declared outside the block because the path is needed after the UI is gone, to see that the
    // file went with it.
    std::string downloaded;
    {
        CapturedStdout captured;
        // The setting is static and outlives each UI, so it is reset with nullptr before the
        // default program is tried.
        GenericUI::setDownloadProgram(dir.file("wget-ok").c_str());
        ConsoleUI ui(0, 0, 0);
        EXPECT_EQ(ui.createInputProvider("https://user:pw@example.com/config.xml"), 0);
        auto* automated = dynamic_cast<Automated*>(ui.getInputProvider());
        ASSERT_NE(automated, nullptr);
        downloaded = automated->answersFile().str();
        EXPECT_NE(downloaded, "/tmp/config.xml");
        struct stat info = {};
        ASSERT_EQ(::stat(downloaded.substr(0, downloaded.rfind('/')).c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0700u);
        std::ifstream recorded(argsLog);
        std::string line;
        std::getline(recorded, line);
        EXPECT_EQ(line, "https://user:pw@example.com/config.xml -O " + downloaded);
    }
    // Removed with the UI.
    EXPECT_FALSE(std::ifstream(downloaded).good());
    {
        CapturedStdout captured;
        GenericUI::setDownloadProgram(dir.file("wget-fail").c_str());
        ConsoleUI ui(0, 0, 0);
        EXPECT_EQ(ui.createInputProvider("ftp://example.com/config.xml"), 0);
        EXPECT_NE(dynamic_cast<User*>(ui.getInputProvider()), nullptr);
        // The same UI is asked again: a program that cannot be started ends with the user as
        // provider, just like one that exits with an error.
        GenericUI::setDownloadProgram(dir.file("missing-program").c_str());
        EXPECT_EQ(ui.createInputProvider("http://example.com/config.xml"), 0);
        EXPECT_NE(dynamic_cast<User*>(ui.getInputProvider()), nullptr);
    }
    GenericUI::setDownloadProgram(nullptr);
    {
        // The default program is "wget" along PATH: a failing one there.
        std::filesystem::create_directory(dir.file("bin"));
        // The marker file is what proves that this script ran. The fallback to the user alone
        // would look the same if no wget had been found.
        writeFile(dir.file("bin/wget"), "#!/bin/sh\ntouch " + dir.file("wget-ran") + "\nexit 4\n", 0755);
        // Copied into a string, since setenv may invalidate the pointer that getenv returned.
        const std::string oldPath = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
        ::setenv("PATH", (dir.file("bin") + ":" + oldPath).c_str(), 1);
        CapturedStdout captured;
        ConsoleUI ui(0, 0, 0);
        EXPECT_EQ(ui.createInputProvider("https://example.com/config.xml"), 0);
        ::setenv("PATH", oldPath.c_str(), 1);
        EXPECT_NE(dynamic_cast<User*>(ui.getInputProvider()), nullptr);
        EXPECT_TRUE(std::filesystem::exists(dir.file("wget-ran")));
    }
}
