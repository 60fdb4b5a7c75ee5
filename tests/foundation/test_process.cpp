/*
 * Starts real child processes, mostly small shell scripts, and checks how they are launched, fed,
 * read, waited for and reported. A test fills ProcessOptions, calls create, exchanges data through
 * pipes or files, then waits and reads the exit code; runCaptured bundles these steps for the
 * tests that need just the result. Failures are judged by the code, message and context at the
 * head of an ErrorChain. Some tests change state of the whole test process, such as descriptors,
 * environment variables or the close_range switch, and the later ones depend on descriptors and
 * switch being put back.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/process.h"
#include "foundation/test_hooks.h"
#include "tests/support/temp_dir.h"

namespace {

// Read by the hook below, which stands between two unnamed namespaces because a function that
// other code links to needs external linkage.
std::atomic<bool> noCloseRange{false};

}  // namespace

// The child set-up asks this before it uses close_range.
extern "C" int zyndoTestHookNoCloseRange() { return noCloseRange.load() ? 1 : 0; }

namespace {

using ZUtils::PipeStream;
using ZUtils::Process;
using ZUtils::ProcessOptions;

std::string chainText(const ErrorChain& err) {
    RefString text;
    errorToString(text, err);
    return text.str();
}

std::vector<RefString> args(std::initializer_list<const char*> list) {
    std::vector<RefString> out;
    for (const char* text : list) out.emplace_back(text);
    return out;
}

// Runs `program` to its end with standard output and error captured through
// pipes, reading while the child writes, as the installer does.
struct RunResult {
    // When the start fails, only this flag and the error carry meaning; the other fields keep
    // their initial values.
    bool started = false;
    ErrorChain error;
    std::string output;
    std::string errors;
    int32_t exitCode = -1;
};

RunResult runCaptured(const char* program, const std::vector<RefString>& arguments, ProcessOptions options = {},
                      const char* workDirectory = nullptr, const char* input = nullptr) {
    RunResult result;
    // Kind -1 means not set, so a redirection chosen by the caller is kept and just the open ones
    // become pipes, kind 2. Kind 1 is a file.
    if (options.stdoutSpec.kind == -1) options.stdoutSpec.kind = 2;
    if (options.stderrSpec.kind == -1) options.stderrSpec.kind = 2;
    // A null input leaves standard input as the options have it, while an empty text still creates
    // a pipe.
    if (input) options.stdinSpec.kind = 2;
    Process process;
    result.started = process.create(program, 0, arguments, &options, workDirectory, result.error);
    if (!result.started) return result;
    EXPECT_TRUE(process.communicate(input ? input : "", &result.output, &result.errors, result.error))
        << chainText(result.error);
    // getExitCode fails while the child is running, so this also checks that the child was
    // finished when communicate returned.
    EXPECT_TRUE(process.getExitCode(result.exitCode, result.error));
    return result;
}

// For a child killed by a signal the exit code is the bare signal number: kill -9 gives 9, where a
// shell would show 137.
TEST(Process, ExitCodesAndSignals) {
    struct Case {
        const char* script;
        int32_t expected;
    } cases[] = {
        {"exit 0", 0},
        {"exit 3", 3},
        {"exit 255", 255},
        {"kill -9 $$", 9},
        {"kill -15 $$", 15},
    };
    for (const Case& c : cases) {
        Process process;
        ErrorChain err;
        ASSERT_TRUE(process.create("/bin/sh", 0, args({"-c", c.script}), nullptr, nullptr, err)) << c.script;
        EXPECT_EQ(process.wait(-1), 0);
        EXPECT_EQ(process.state(), 1);
        int32_t code = -1;
        ASSERT_TRUE(process.getExitCode(code, err));
        EXPECT_EQ(code, c.expected) << c.script;
        EXPECT_EQ(process.wait(0), 0) << "an ended child stays ended";
    }
}

TEST(Process, AStoppedChildReportsItsRawStatus) {
    Process process;
    ErrorChain err;
    ASSERT_TRUE(process.create("/bin/sh", 0, args({"-c", "kill -STOP $$; exit 5"}), nullptr, nullptr, err));
    int32_t code = -1;
    bool reported = false;
    // Polls for the stop, up to 500 times with 2 ms between tries, about a second in all. Until
    // then the one acceptable error is code 3, still running.
    for (int i = 0; i < 500 && !reported; ++i) {
        reported = process.getExitCode(code, err);
        if (!reported) {
            ASSERT_EQ(err.head()->code, 3) << err.head()->message;
            usleep(2000);
        }
    }
    ASSERT_TRUE(reported);
    // A stop is reported as the undecoded wait status, with 0x7F in the low byte and the signal in
    // the next. With SIGSTOP as 19 that is 19 * 256 + 127 = 4991, beyond any normal exit code.
    EXPECT_EQ(code, (SIGSTOP << 8) | 0x7F);
    EXPECT_EQ(process.state(), 0) << "stopped is not ended";
    // A wait that runs out of time returns 1; 0 means there is no child left to wait for.
    EXPECT_EQ(process.wait(0), 1);
    // Once it goes on and ends, it is collected: no zombie stays behind.
    const pid_t child = process.pid();
    kill(child, SIGCONT);
    EXPECT_EQ(process.wait(-1), 0);
    EXPECT_EQ(process.state(), 1);
    ASSERT_TRUE(process.getExitCode(code, err));
    EXPECT_EQ(code, 5);
    // ECHILD shows that wait(-1) already collected the child, since the system keeps no status for
    // it any more.
    EXPECT_EQ(waitpid(child, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

TEST(Process, ARetryAfterAFailedStartKeepsNoRedirectionOfIt) {
    TempDir dir;
    ProcessOptions failing;
    // The input pipe is valid and the output file is not, because its directory is missing. The
    // start therefore fails with one redirection that could be left over.
    failing.stdinSpec.kind = 2;
    failing.stdoutSpec = {1, RefString(dir.file("missing/out.txt"))};
    Process process;
    ErrorChain err;
    ASSERT_FALSE(process.create("/bin/true", 0, {}, &failing, nullptr, err));
    ProcessOptions outputOnly;
    outputOnly.stdoutSpec.kind = 2;
    // The script exits with 7 when its standard input is a pipe, which makes a leftover from the
    // failed start visible in the exit code.
    ASSERT_TRUE(process.create("/bin/sh", 0, args({"-c", "[ -p /dev/stdin ] && exit 7; exit 0"}), &outputOnly,
                               nullptr, err));
    EXPECT_EQ(process.getStdinStream(), nullptr) << "the failed attempt's input pipe was kept";
    EXPECT_EQ(process.wait(-1), 0);
    int32_t code = -1;
    ASSERT_TRUE(process.getExitCode(code, err));
    EXPECT_EQ(code, 0) << "the child got a standard-input pipe it never asked for";
}

TEST(Process, CommunicateFeedsAndReadsAMebibyteEachWayWithoutDeadlock) {
    // The child writes 1 MiB before it reads its 1 MiB of input: writing all
    // input first would block against a child blocked on its own output.
    ProcessOptions options;
    options.stdinSpec.kind = 2;
    options.stdoutSpec.kind = 2;
    options.stderrSpec.kind = 2;
    Process process;
    ErrorChain err;
    // wc reports on standard error how many input bytes arrived, so one run checks all three
    // streams.
    ASSERT_TRUE(process.create("/bin/sh", 0, args({"-c", "head -c 1048576 /dev/zero; wc -c >&2"}), &options,
                               nullptr, err));
    // A watchdog ends the child should the exchange hang, so the test fails
    // instead of hanging with it.
    std::atomic<bool> finished{false};
    std::atomic<bool> timedOut{false};
    const pid_t child = process.pid();
    std::thread watchdog([&] {
        // Gives the exchange 1000 steps of 10 ms, about ten seconds, and leaves early once it is
        // finished.
        for (int i = 0; i < 1000 && !finished.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (!finished.load()) {
            timedOut.store(true);
            kill(child, SIGKILL);
        }
    });
    const std::string input(1 << 20, 'i');
    std::string output, errors;
    const bool exchanged = process.communicate(input, &output, &errors, err);
    finished.store(true);
    // Joined before the first ASSERT, because returning with the thread still joinable would end
    // the whole test program.
    watchdog.join();
    // Checked ahead of the exchange result, so that a killed child is reported as a deadlock and
    // not as a puzzling read or write error.
    ASSERT_FALSE(timedOut.load()) << "the exchange deadlocked";
    ASSERT_TRUE(exchanged) << chainText(err);
    EXPECT_EQ(output.size(), size_t{1} << 20);
    EXPECT_EQ(errors, "1048576\n");
    int32_t code = -1;
    ASSERT_TRUE(process.getExitCode(code, err));
    EXPECT_EQ(code, 0);
}

TEST(Process, CommunicateDropsInputAChildDoesNotRead) {
    ProcessOptions options;
    options.stdinSpec.kind = 2;
    options.stdoutSpec.kind = 2;
    Process process;
    ErrorChain err;
    ASSERT_TRUE(process.create("/bin/sh", 0, args({"-c", "head -c 3; exit 2"}), &options, nullptr, err));
    std::string output;
    // The child takes 3 bytes and leaves, so most of the 1 MiB has no reader. communicate counts
    // that as success, unlike a direct WriteBuffer, and the exit code tells how the child fared.
    // The errors argument is null as standard error is not piped.
    ASSERT_TRUE(process.communicate(std::string(1 << 20, 'a'), &output, nullptr, err)) << chainText(err);
    EXPECT_EQ(output, "aaa");
    int32_t code = -1;
    ASSERT_TRUE(process.getExitCode(code, err));
    EXPECT_EQ(code, 2);
}

TEST(Process, WaitTimeoutsAndStateErrors) {
    Process process;
    ErrorChain err;
    int32_t code = 0;
    EXPECT_FALSE(process.getExitCode(code, err));
    EXPECT_EQ(err.head()->code, 4);
    EXPECT_STREQ(err.head()->message, "The process is not started or was already cleared");
    EXPECT_EQ(process.wait(-1), 0) << "no child";

    ASSERT_TRUE(process.create("sleep", 0, args({"1"}), nullptr, nullptr, err));
    EXPECT_EQ(process.wait(0), 1);
    auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(process.wait(60), 1);
    // The timeout is in milliseconds. The bound of 50 for a wait of 60 shows that the call really
    // waited instead of returning at once.
    EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(50));
    EXPECT_FALSE(process.getExitCode(code, err));
    EXPECT_EQ(err.head()->code, 3);
    EXPECT_STREQ(err.head()->message, "The process is still running");

    // The refused second start must leave the running child untouched, which is why its exit code
    // is still collected at the end.
    EXPECT_FALSE(process.create("true", 0, {}, nullptr, nullptr, err));
    EXPECT_EQ(err.head()->code, 2);
    EXPECT_EQ(std::string(err.head()->message),
              "Process may be created only once. Another process was already started with ID: " +
                  std::to_string(process.pid()));

    EXPECT_EQ(process.wait(-1), 0);
    ASSERT_TRUE(process.getExitCode(code, err));
    EXPECT_EQ(code, 0);
}

TEST(Process, StartFailuresReachTheCaller) {
    TempDir dir;
    struct Case {
        const char* label;
        const char* program;
        ProcessOptions options;
        const char* workDirectory;
        int32_t code;
        std::string message;
    };
    ProcessOptions overridden;
    overridden.envEntries.push_back({0, "A", "1"});
    ProcessOptions unknownKind;
    // Neither unset, file nor pipe, so the start has to refuse it.
    unknownKind.stdoutSpec.kind = 0;
    ProcessOptions emptyFile;
    emptyFile.stdoutSpec.kind = 1;
    ProcessOptions unwritableFile;
    unwritableFile.stderrSpec = {1, RefString(dir.file("missing/err.txt"))};
    ProcessOptions preExecFails;
    preExecFails.preExec = [](void*, ZUtils::PreExecFailure& failure) {
        failure.context = "setIdentity";
        failure.code = 13;
        // Seven bytes are the six of "no way" and its terminator.
        std::memcpy(failure.message, "no way", 7);
        return false;
    };
    const std::string missingDir = dir.file("missing");
    const std::string plainFile = dir.file("plain.txt");  // no execute bit for anyone
    writeWholeFile(plainFile, "text");
    // With no execute bit set at all, even root is denied, so the expected EACCES does not depend
    // on who runs the tests.
    chmod(plainFile.c_str(), 0644);
    // The messages show three stages. Bad arguments and files that cannot be opened are reported
    // directly, a failed program launch reads "with system error", and a failed set-up step reads
    // "with custom error" followed by its context and code. In the wrapped forms too, the head's
    // code is that of the cause, such as ENOENT.
    Case cases[] = {
        {"empty program", "", {}, nullptr, 4, "Empty process name"},
        {"missing program along PATH", "no-such-program-zyndo", {}, nullptr, ENOENT,
         "Failed executing \"no-such-program-zyndo\" with system error: (2) No such file or directory"},
        {"missing program by path", "/nonexistent/program", {}, nullptr, ENOENT,
         "Failed executing \"/nonexistent/program\" with system error: (2) No such file or directory"},
        {"not executable", plainFile.c_str(), {}, nullptr, EACCES,
         "Failed executing \"" + plainFile + "\" with system error: (13) Permission denied"},
        {"environment without a path", "env", overridden, nullptr, 4,
         "Starting a process with overridden environment requires an absolute or relative process name path on OSX!"},
        {"redirection of an unknown kind", "/bin/true", unknownKind, nullptr, 1,
         "Failed executing \"/bin/true\" with custom error: [redirect] 1: The requested file handle for duplication "
         "was not initialized."},
        {"empty redirection file", "/bin/true", emptyFile, nullptr, 4, "Empty file name for file pipe of the process"},
        {"redirection file that cannot be opened", "/bin/true", unwritableFile, nullptr, ENOENT,
         "open(..) failed: (2) No such file or directory"},
        {"missing work directory", "/bin/true", {}, missingDir.c_str(), ENOENT,
         "Failed executing \"/bin/true\" with custom error: [create] 2: Failed changing current directory to \"" +
             missingDir + "\": (2) No such file or directory"},
        {"preExec error", "/bin/true", preExecFails, nullptr, 13,
         "Failed executing \"/bin/true\" with custom error: [setIdentity] 13: no way"},
    };
    for (const Case& c : cases) {
        Process process;
        ErrorChain err;
        EXPECT_FALSE(process.create(c.program, 0, {}, &c.options, c.workDirectory, err)) << c.label;
        ASSERT_TRUE(err) << c.label;
        EXPECT_EQ(err.head()->code, c.code) << c.label;
        EXPECT_EQ(std::string(err.head()->message), c.message) << c.label;
        // No pid and nothing to wait for: a failed start must not leave a child behind, even where
        // the failure came late.
        EXPECT_EQ(process.pid(), -1) << c.label;
        EXPECT_EQ(process.wait(-1), 0) << c.label;
    }
    // A failed start may be retried on the same object.
    Process process;
    ErrorChain err;
    EXPECT_FALSE(process.create("no-such-program-zyndo", 0, {}, nullptr, nullptr, err));
    EXPECT_TRUE(process.create("true", 0, {}, nullptr, nullptr, err));
    EXPECT_EQ(process.wait(-1), 0);
}

TEST(Process, EnvironmentOverridesReplaceTheEnvironment) {
    setenv("ZYNDO_TEST_PATHLIKE", "/usr/bin", 1);
    unsetenv("ZYNDO_TEST_UNSET");
    ProcessOptions options;
    // The first field picks the rule: 0 takes the value as given, 1 copies the parent's value and
    // ignores the one given, 2 puts the given text after the parent's, 3 puts it before. The given
    // text brings its own ':', so "/usr/bin" with ":/opt/bin" becomes "/usr/bin:/opt/bin". An
    // unset variable copies as empty, and repeated names are all passed on in order.
    options.envEntries = {
        {0, "PLAIN", "x=y"},
        {1, "ZYNDO_TEST_UNSET", "ignored"},
        {2, "ZYNDO_TEST_PATHLIKE", ":/opt/bin"},
        {3, "ZYNDO_TEST_PATHLIKE", "/opt/bin:"},
        {1, "ZYNDO_TEST_PATHLIKE", ""},
    };
    // Given by path because a start with replaced environment entries refuses a bare name.
    RunResult run = runCaptured("/usr/bin/env", {}, options);
    ASSERT_TRUE(run.started) << run.error.head()->message;
    EXPECT_EQ(run.output,
              "PLAIN=x=y\n"
              "ZYNDO_TEST_UNSET=\n"
              "ZYNDO_TEST_PATHLIKE=/usr/bin:/opt/bin\n"
              "ZYNDO_TEST_PATHLIKE=/opt/bin:/usr/bin\n"
              "ZYNDO_TEST_PATHLIKE=/usr/bin\n");
    EXPECT_EQ(run.exitCode, 0);

    // Without entries the child inherits the installer's environment.
    RunResult inherited = runCaptured("sh", args({"-c", "echo $ZYNDO_TEST_PATHLIKE"}));
    EXPECT_EQ(inherited.output, "/usr/bin\n");
}

TEST(Process, CapturesAMegabyteWhileTheChildWrites) {
    // Far more than a pipe holds: the child blocks unless the caller reads
    // while it writes.
    RunResult run =
        runCaptured("sh", args({"-c", "head -c 1048576 /dev/zero | tr '\\0' a; head -c 100000 /dev/zero >&2; exit 4"}));
    ASSERT_TRUE(run.started);
    EXPECT_EQ(run.output.size(), 1048576u);
    // tr turned each zero byte into 'a', so any other character would mean damaged or misplaced
    // output.
    EXPECT_EQ(run.output.find_first_not_of('a'), std::string::npos);
    EXPECT_EQ(run.errors.size(), 100000u);
    EXPECT_EQ(run.exitCode, 4);

    // Input text reaches the child, which sees its end once the pipe closes.
    // (Kept below what the output pipe holds: the input is written whole
    // before any output is read.)
    std::string big(50000, 'z');
    RunResult echoed = runCaptured("cat", {}, {}, nullptr, big.c_str());
    EXPECT_EQ(echoed.output, big);
}

TEST(Process, FileRedirectionsAndWorkDirectory) {
    TempDir dir;
    ProcessOptions options;
    options.stdinSpec = {1, RefString(dir.file("in.txt"))};  // missing: created empty
    options.stdoutSpec = {1, RefString(dir.file("out.txt"))};
    writeWholeFile(dir.file("out.txt"), "old content that must go");
    Process process;
    ErrorChain err;
    ASSERT_TRUE(process.create("sh", 0, args({"-c", "cat; pwd"}), &options, dir.path().c_str(), err));
    EXPECT_EQ(process.getStdoutStream(), nullptr) << "file redirections hand out no stream";
    EXPECT_EQ(process.wait(-1), 0);
    EXPECT_TRUE(std::filesystem::exists(dir.file("in.txt")));
    // Just the line from pwd: cat copied an empty input, and the old content was cut off when the
    // file was opened.
    EXPECT_EQ(readWholeFile(dir.file("out.txt")), dir.path() + "\n");
    struct stat info {};
    ASSERT_EQ(stat(dir.file("in.txt").c_str(), &info), 0);
    EXPECT_EQ(info.st_size, 0);
}

TEST(Process, ChildGetsOnlyItsStandardStreams) {
    // A descriptor opened without close-on-exec by someone else, and the
    // library's own pipes, must not reach the program: with close_range, and
    // with the fallback for kernels without it, also above number 1023.
    struct rlimit limit {};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    // Number 1500 where the limit allows it, otherwise the highest number permitted; with a limit
    // of 1024 that is 1023.
    const int high = limit.rlim_cur > 1500 ? 1500 : static_cast<int>(limit.rlim_cur) - 1;
    // Opened without O_CLOEXEC on purpose, and dup2 clears that flag on the copy, so both would
    // pass to a child that does not close them.
    const int stray = open("/dev/null", O_RDONLY);
    ASSERT_GE(stray, 3);
    ASSERT_EQ(dup2(stray, high), high);
    for (bool fallback : {false, true}) {
        SCOPED_TRACE(fallback ? "fallback" : "close_range");
        noCloseRange.store(fallback);
        // `test -e` only stats, so the probe opens nothing itself.
        const std::string probe = "for n in 0 1 2 3 4 5 6 7 8 9 10 " + std::to_string(stray) + " " +
                                  std::to_string(stray + 8) + " " + std::to_string(high) +
                                  "; do [ -e /proc/$$/fd/$n ] && echo $n; done";
        RunResult run = runCaptured("sh", {RefString("-c"), RefString(probe.c_str())});
        // Reset before the ASSERT, as an early return would otherwise leave the fallback on for
        // the tests that follow.
        noCloseRange.store(false);
        ASSERT_TRUE(run.started);
        EXPECT_EQ(run.output, "0\n1\n2\n");
    }
    close(stray);
    close(high);
}

TEST(Process, RedirectionsWorkWhenTheInstallerHasNoStandardInput) {
    // With descriptor 0 closed, the next pipe takes number 0; putting the
    // redirections on 0, 1 and 2 must not overwrite it.
    const int savedInput = fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 10);
    ASSERT_GE(savedInput, 0);
    close(STDIN_FILENO);
    RunResult run = runCaptured("cat", {}, {}, nullptr, "through a low descriptor");
    // Standard input is put back before anything is asserted, so a failing check cannot leave
    // later tests without it.
    dup2(savedInput, STDIN_FILENO);
    close(savedInput);
    ASSERT_TRUE(run.started);
    EXPECT_EQ(run.output, "through a low descriptor");
    EXPECT_EQ(run.exitCode, 0);
}

TEST(Process, WritingToAChildThatStoppedReadingFailsWithoutSignal) {
    ProcessOptions options;
    options.stdinSpec.kind = 2;
    Process process;
    ErrorChain err;
    ASSERT_TRUE(process.create("true", 0, {}, &options, nullptr, err));
    // Waiting first makes sure that no reader is left, so the write meets a broken pipe every time
    // instead of racing the child.
    EXPECT_EQ(process.wait(-1), 0);
    std::string big(1 << 20, 'x');
    EXPECT_FALSE(process.getStdinStream()->WriteBuffer(big.c_str(), err));
    // A write to a pipe without readers normally raises SIGPIPE, which would end the test program.
    // Getting here with EPIPE shows that the signal was held off.
    EXPECT_EQ(err.head()->code, EPIPE);
    EXPECT_STREQ(err.head()->message, "write(..) failed: (32) Broken pipe");
    EXPECT_STREQ(err.head()->context, "Write");
}

TEST(PipeStream, OperationsOnOpenAndClosedPipes) {
    PipeStream never;
    ErrorChain err;
    EXPECT_TRUE(never.Close(err)) << "closing a never-opened pipe succeeds";
    EXPECT_TRUE(never.IsEOF());
    char byte = 0;
    // Starts at 7 so that the 0 expected below proves a failed Read resets the count.
    int32_t n = 7;
    EXPECT_FALSE(never.Read(&byte, 1, n, err));
    EXPECT_STREQ(err.head()->message, "Invalid handle. Stream is not open for reading.");
    EXPECT_EQ(n, 0);
    EXPECT_FALSE(never.Write("x", 1, n, err));
    EXPECT_STREQ(err.head()->message, "Invalid handle. Stream is not open for writing.");
    for (const char* nothing : {"", static_cast<const char*>(nullptr)}) {
        // A fresh chain for each text, so an error left by an earlier call cannot satisfy the
        // checks.
        ErrorChain closed;
        EXPECT_FALSE(never.WriteBuffer(nothing, closed)) << "an empty text still needs an open write end";
        ASSERT_TRUE(closed);
        EXPECT_STREQ(closed.head()->message, "Invalid handle. Stream is not open for writing.");
        EXPECT_STREQ(closed.head()->context, "Write");
    }

    struct NotApplicable {
        const char* context;
        // The lambdas capture nothing and therefore convert to this plain function pointer.
        bool (*call)(PipeStream&, ErrorChain&);
    } calls[] = {
        {"Flush", [](PipeStream& s, ErrorChain& e) { return s.Flush(e); }},
        {"Seek", [](PipeStream& s, ErrorChain& e) { return s.Seek(0, e); }},
        {"SeekOff", [](PipeStream& s, ErrorChain& e) { return s.SeekOff(0, e); }},
        {"SeekEnd", [](PipeStream& s, ErrorChain& e) { return s.SeekEnd(0, e); }},
    };
    for (const NotApplicable& c : calls) {
        EXPECT_FALSE(c.call(never, err));
        EXPECT_STREQ(err.head()->context, c.context);
        EXPECT_STREQ(err.head()->message, "Not applicable for pipe stream");
        EXPECT_EQ(err.head()->code, -1);
    }

    PipeStream pipe;
    // Without the non-blocking flag the first Read on the empty pipe would wait forever, as nobody
    // else writes to it.
    ASSERT_TRUE(pipe.open(ZUtils::kPipeNonBlocking, err));
    // The refused second open must leave the first pair of descriptors in use, which the reads and
    // writes below rely on.
    EXPECT_FALSE(pipe.open(0, err));
    EXPECT_STREQ(err.head()->message, "Pipe stream is already open");
    // Both ends close on exec, so a program started later does not inherit them and hold the pipe
    // open.
    EXPECT_TRUE(fcntl(pipe.readDescriptor(), F_GETFD) & FD_CLOEXEC);
    EXPECT_TRUE(fcntl(pipe.writeDescriptor(), F_GETFD) & FD_CLOEXEC);
    EXPECT_TRUE(pipe.Read(&byte, 1, n, err)) << "nothing there yet: success";
    EXPECT_EQ(n, 0);
    ASSERT_TRUE(pipe.Write("ab", 2, n, err));
    EXPECT_EQ(n, 2);
    char two[2];
    ASSERT_TRUE(pipe.Read(two, 2, n, err));
    // The buffer has no terminator, so the length is passed explicitly.
    EXPECT_EQ(std::string(two, 2), "ab");
    // closeHandle closes the descriptor it is given and marks it closed. A
    // descriptor of the test's own, so that the pipe's are closed once only.
    int own = open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(own, 0);
    // Kept because closeHandle overwrites its argument with -1, and the old number is needed to
    // ask the system whether it is closed.
    const int number = own;
    ErrorChain ignored;
    EXPECT_TRUE(pipe.closeHandle(own, ignored));
    EXPECT_EQ(own, -1);
    EXPECT_EQ(fcntl(number, F_GETFD), -1) << "the descriptor is closed";
    EXPECT_TRUE(pipe.closeHandle(own, ignored)) << "-1 does nothing";
}

TEST(PipeStream, ChildEndIsSeenOnlyThroughWait) {
    ProcessOptions options;
    options.stdoutSpec.kind = 2;
    Process process;
    ErrorChain err;
    ASSERT_TRUE(process.create("true", 0, {}, &options, nullptr, err));
    EXPECT_EQ(process.wait(-1), 0);
    PipeStream* out = process.getStdoutStream();
    char buffer[16];
    int32_t n = -1;
    // Repeated reads keep succeeding with 0 bytes, the same answer as for a child that is merely
    // silent. A reading loop therefore has to ask wait() whether the child ended; neither the
    // count nor IsEOF tells it.
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(out->Read(buffer, sizeof buffer, n, err));
        EXPECT_EQ(n, 0);
    }
    EXPECT_FALSE(out->IsEOF()) << "the installer's end is still open";
}

}  // namespace
