// LinuxInstaller: program launch. runProgram and the pieces it starts the
// child with (createProcess, asynchronousRunProgram, the child callback).
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <thread>

#include "installer/core/installer_ui.h"
#include "foundation/paths.h"
#include "installer/actions/linux_installer.h"
#include "installer/actions/program_launch.h"
#include "platform/desktop_launch.h"

// Launching is a chain: runProgram settles the program, environment and identity of the child,
// then createProcess starts it, either directly or on a worker thread while asynchronousRunProgram
// keeps the user interface responsive. processChildCallback is installed as the pre-exec hook,
// where it changes identity and reports failures through a pipe that runProgram reads after the
// launch. Results travel in the ErrorChain, and a non-zero exit code of a child that is waited for
// counts as an error too. The caller's RunProgramOptions are modified for the launch, so
// runProgram must put the changed fields back before it returns.
extern char** environ;

namespace {

// Fills the fixed-size record with a plain loop, without heap or formatting calls, because it
// serves the hook that runs in the child before exec. Longer text is cut to leave room for the
// terminator.
void copyFailureText(ZUtils::PreExecFailure& failure, int32_t code, const char* text) {
    failure.context = "processChildCallback";
    failure.code = code;
    size_t length = 0;
    while (text[length] != '\0' && length + 1 < sizeof failure.message) {
        failure.message[length] = text[length];
        ++length;
    }
    failure.message[length] = '\0';
}

// Collects a child started without RUN_WAIT once it ends, so it never stays
// behind as a zombie. The installer neither waits for it nor stops it.
void reapInBackground(pid_t pid) {
    // waitpid takes 0 and negative numbers as groups of children, so such a pid could collect a
    // child that other code is waiting for.
    if (pid <= 0) return;
    try {
        std::thread([pid] {
            int status = 0;
            // A signal can interrupt the wait; giving up then would leave the zombie this thread
            // exists to prevent.
            while (::waitpid(pid, &status, 0) == -1 && errno == EINTR) {
            }
        }).detach();
    } catch (const std::system_error&) {
        // No thread to spare: the child is collected at the installer's exit.
    }
}

// The longest text a RefString holds.
constexpr size_t kMaxCapture = static_cast<size_t>(INT32_MAX);

// With no captured text the target keeps what it held before; it is not cleared.
void storeCapture(const std::string& text, RefString* target) {
    if (target == nullptr || text.empty()) return;
    *target = RefString(std::string_view(text.data(), std::min(text.size(), kMaxCapture)));
}

// The environment of a child that takes on the starting user's identity:
// the caller's entries, or the installer's whole environment, with HOME set
// to the user's home unless the caller's entries name HOME themselves.
void addHomeEntry(std::vector<ZUtils::EnvOverride>& entries, const RefString& home) {
    // An empty list stands for the inherited environment. Adding HOME alone would make it
    // non-empty and leave the child with that single variable, so the installer's variables are
    // copied in first.
    if (entries.empty()) {
        for (char** variable = environ; variable != nullptr && *variable != nullptr; ++variable) {
            const std::string_view text(*variable);
            const size_t equals = text.find('=');
            if (equals == std::string_view::npos || text.substr(0, equals) == "HOME") continue;
            entries.push_back({0, RefString(text.substr(0, equals)), RefString(text.substr(equals + 1))});
        }
    } else {
        for (const ZUtils::EnvOverride& entry : entries) {
            if (entry.name == "HOME") return;
        }
    }
    entries.push_back({0, RefString("HOME"), home});
}

}  // namespace

// ---------------------------------------------------------------------------
// Helpers

std::string findProgramOnPath(const char* name) {
    if (name == nullptr || *name == '\0') return {};
    // A name with a slash is returned as it is, without checking that the file exists.
    if (std::strchr(name, '/') != nullptr) return name;
    const char* path = std::getenv("PATH");
    if (path == nullptr) path = "/usr/local/bin:/usr/bin:/bin";
    const std::string_view directories(path);
    size_t start = 0;
    // The comparison includes the end so that a trailing empty element counts: "/bin:" has size 5,
    // the second round starts at 5, and the empty candidate becomes the current directory.
    while (start <= directories.size()) {
        size_t end = directories.find(':', start);
        if (end == std::string_view::npos) end = directories.size();
        std::string candidate(directories.substr(start, end - start));
        if (candidate.empty()) candidate = ".";
        candidate += '/';
        candidate += name;
        struct stat info {};
        // The regular-file test is needed because a directory with search permission also passes
        // X_OK.
        if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(candidate.c_str(), X_OK) == 0) {
            if (candidate[0] != '/' && candidate[0] != '.') candidate.insert(0, "./");
            return candidate;
        }
        start = end + 1;
    }
    return {};
}

bool isOpenableDocument(const char* text) {
    // A leading '-' is refused because the opener program would take the text for an option.
    if (text == nullptr || *text == '\0' || *text == '-') return false;
    const std::string_view view(text);
    // A scheme is a letter followed by letters, digits, '+', '-' or '.', then ':'.
    size_t length = 0;
    if (std::isalpha(static_cast<unsigned char>(view[0]))) {
        // For "mailto:a@b" the scan stops at 6, on the ':', so there is a scheme to check.
        // "notes.txt" is consumed to its end and "/home/a:b" never starts a scan, so both are
        // local documents. A relative name such as "report:1.txt" reads as scheme "report" and is
        // refused.
        length = 1;
        while (length < view.size() && (std::isalnum(static_cast<unsigned char>(view[length])) ||
                                        view[length] == '+' || view[length] == '-' || view[length] == '.')) {
            ++length;
        }
    }
    if (length == 0 || length >= view.size() || view[length] != ':') return true;  // a local document
    std::string scheme(view.substr(0, length));
    // Schemes are compared in lower case, so "HTTPS:" is accepted like "https:".
    for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return scheme == "http" || scheme == "https" || scheme == "mailto" || scheme == "file";
}

// ---------------------------------------------------------------------------
// The child callback

bool processChildCallback(void* userData, ZUtils::PreExecFailure& failure) {
    auto* data = static_cast<ChildCallbackData*>(userData);
    if (data == nullptr || data->installer == nullptr) {
        copyFailureText(failure, 2, "Expected valid parameters");
        return false;
    }
    // Without the flag the child keeps the installer's identity, as there is no privilege to give
    // up.
    if (data->adminAccess) {
        if ((data->runFlags & RUN_AS_ROOT) != 0) {
            (void)::setuid(0);
            (void)::setgid(0);
        } else {
            // A mask of 0 means every identity step worked; other values carry the failed steps.
            const int32_t mask = applyOriginalUser(data->identity);
            if (mask != 0) {
                if (data->failureDescriptor >= 0) {
                    // The child has no use of the installer's log, so the mask goes to the parent,
                    // which formats and prints it. The write result is ignored because the launch
                    // fails anyway through the return value.
                    ssize_t ignored = ::write(data->failureDescriptor, &mask, sizeof mask);
                    (void)ignored;
                }
                copyFailureText(failure, 1, "Failed restoring user environment");
                return false;
            }
        }
    }
    if ((data->runFlags & RUN_NO_STDERR) != 0) ::close(STDERR_FILENO);
    return true;
}

// ---------------------------------------------------------------------------
// Starting the child

void createProcess(ErrorChain& err, const char* program, const RefString* arguments, int32_t count,
                   const char* workDirectory, uint32_t runFlags, RunProgramOptions* options) {
    err.reset();
    if (program == nullptr || *program == '\0') {
        makeError(err, "createProcess", -1, "Empty command line!");
        return;
    }
    int32_t processFlags = 0;
    if ((runFlags & RUN_QUOTE_ARGUMENTS) == 0) processFlags |= 1;
    if ((runFlags & RUN_HIDE_CONSOLE) != 0) processFlags |= 4;
    // A program the installer waits for acts under its lock (another
    // installer it starts shares it); one that lives on does not keep it.
    if ((runFlags & RUN_WAIT) != 0) processFlags |= ZUtils::kProcessInheritDescriptor;

    ZUtils::Process process;
    // A null array or a count of 0 or less gives an empty list, so callers may pass either for "no
    // arguments".
    const std::span<const RefString> argumentList(arguments, arguments != nullptr && count > 0 ? count : 0);
    if (!process.create(program, processFlags, argumentList, options, workDirectory, err)) return;

    // Without RUN_WAIT success means only that the child started: its exit code is never looked at
    // and no output is stored.
    if ((runFlags & RUN_WAIT) == 0) {
        // The installer's pipe ends close with the Process; the child lives on.
        reapInBackground(process.pid());
        return;
    }

    ZUtils::PipeStream* input = process.getStdinStream();
    ZUtils::PipeStream* output = process.getStdoutStream();
    ZUtils::PipeStream* errors = process.getStderrStream();
    std::string outputText;
    std::string errorText;
    // With no pipes there is nothing to exchange and waiting is enough. With pipes the data must
    // move while the child runs, since a child that fills an unread pipe blocks and would never
    // end.
    if (input == nullptr && output == nullptr && errors == nullptr) {
        process.wait(-1);
    } else {
        std::string_view inputText;
        if (options != nullptr && options->stdinText != nullptr) inputText = options->stdinText->view();
        if (!process.communicate(inputText, &outputText, &errorText, err)) return;
    }
    // Stored before the exit code is examined, so the caller also gets the output of a program
    // that failed.
    if (options != nullptr) {
        storeCapture(outputText, options->stdoutString);
        storeCapture(errorText, options->stderrString);
    }

    int32_t exitCode = 0;
    if (!process.getExitCode(exitCode, err)) return;
    // The exit code becomes the error code: a program ending with 3 yields an error with code 3.
    if (exitCode != 0) makeError(err, "createProcess", exitCode, "Created process exited with error code: %d", exitCode);
}

// ---------------------------------------------------------------------------
// Asynchronous start

namespace AsynchronousRunProgram {

RunProgramThread::~RunProgramThread() = default;

// The job and the arguments and options it points to belong to the starting thread, which keeps
// them alive by staying in its polling loop until done_ is set.
void RunProgramThread::run(void* userData) {
    auto* job = static_cast<RunProgramJob*>(userData);
    ErrorChain result;
    createProcess(result, job->program.c_str(), job->arguments, job->count,
                  job->workDirectory.isNull() ? nullptr : job->workDirectory.c_str(), job->runFlags, job->options);
    // Taken only after the program has been run, so isDone can answer at once during a long
    // launch.
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    result_ = std::move(result);
    // Set under the same lock as result_, so whoever sees true from isDone finds the complete
    // result in takeResult.
    done_ = true;
    // Nothing of this object is touched after the lock is released.
}

bool RunProgramThread::isDone() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return done_;
}

ErrorChain RunProgramThread::takeResult() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return result_;
}

}  // namespace AsynchronousRunProgram

// Asynchronous only for the user interface: the call itself returns when the worker has finished.
// With RUN_WAIT that is the end of the program, without it shortly after the start.
void asynchronousRunProgram(ErrorChain& err, InstallerUI* ui, int32_t intervalMs, const char* program,
                            const RefString* arguments, int32_t count, const char* workDirectory,
                            uint32_t runFlags, RunProgramOptions* options) {
    err.reset();
    ZUtils::ThreadManager* manager = getInstallerThreadManager();
    // Lives on this stack frame while the worker reads it, so this function must not return
    // between a successful start and isDone answering true.
    RunProgramJob job;
    job.program = program;
    job.arguments = arguments;
    job.count = count;
    job.workDirectory = workDirectory;
    job.runFlags = runFlags;
    job.options = options;
    auto* thread = new AsynchronousRunProgram::RunProgramThread();
    // When the start fails no worker uses the object, so it is deleted here; otherwise it is
    // deleted after the result has been taken.
    if (manager == nullptr || manager->startProcedure(thread, &job) != 0) {
        delete thread;
        makeError(err, "asynchronousRunProgram", -1, "Failed starting thread for asynchronous process creation");
        return;
    }
    int32_t progress = 0;
    while (!thread->isDone()) {
        if (ui != nullptr) {
            ui->processEvents();
            if ((runFlags & RUN_PROGRESS) != 0) {
                // The value counts polls, not real progress, and stays at 100 once there. With an
                // interval of 200 ms that takes about 20 seconds.
                ui->setProgress(progress);
                if (progress < 100) ++progress;
            }
        }
        // An interval of 0 or less polls without a pause.
        if (intervalMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(intervalMs));
    }
    err = thread->takeResult();
    delete thread;
}

// ---------------------------------------------------------------------------
// The entry point

void LinuxInstaller::runProgram(ErrorChain& err, const char* program, const RefString* arguments,
                                int32_t argumentCount, uint32_t runFlags, const char* workDirectory,
                                InstallerUI* ui, int32_t intervalMs, RefString* output, RunProgramOptions* options) {
    err.reset();
    if (program == nullptr || *program == '\0') {
        makeError(err, "runProgram", -1, "Empty command line!");
        return;
    }

    std::string programPath = program;
    // Declared outside the branch because arguments may point to it until the launch is over.
    RefString document;
    if ((runFlags & RUN_DOCUMENT) != 0) {
        if (!isOpenableDocument(program)) {
            makeError(err, "runProgram", -1,
                      "Refusing to open \"%s\": only local documents and http, https, mailto and file links are opened",
                      program);
            return;
        }
        if (ui != nullptr && ui->isGUI()) {
            // An ErrorChain tests true when it holds an error, so !opened is success. On failure
            // the error is only logged and the external opener below gets its turn.
            ErrorChain opened = ui->openDocument(program, (runFlags & RUN_WAIT) != 0);
            if (!opened) return;
            if (logConsole != nullptr) {
                RefString text;
                errorToString(text, opened);
                logConsole->Print("WARNING: Failed opening a document with current user interface implementation: %s",
                                  text.empty() ? "<unknown>" : text.c_str());
            }
        }
        // The opener gets the text unchanged as its one argument, and never
        // runs as root: what it starts acts for the user.
        programPath = documentOpenerProgram();
        document = program;
        arguments = &document;
        argumentCount = 1;
        runFlags &= ~RUN_AS_ROOT;
    }

    // Stands in when the caller passes no options, so the code below can set hooks and
    // redirections without null checks.
    RunProgramOptions ownOptions;
    RunProgramOptions* used = options != nullptr ? options : &ownOptions;

    // A component without elevated privileges drops root like any child that
    // is not asked to run as root, and may not ask.
    if (childrenAsUser_) runFlags &= ~RUN_AS_ROOT;
    ChildCallbackData callback;
    callback.installer = this;
    callback.runFlags = runFlags;
    // childrenAsUser_ counts as well because such a component may report no administrator access
    // although the process is root; without it the callback would skip the change of user.
    callback.adminAccess = hasAdminAccess() || childrenAsUser_;
    int failurePipe[2] = {-1, -1};
    // Must match the branch in processChildCallback that calls applyOriginalUser: the identity
    // resolved here is the one applied there.
    const bool takesUser = callback.adminAccess && (runFlags & RUN_AS_ROOT) == 0;
    // Copied before HOME is added. It restores the caller's options later and still tells whether
    // the caller supplied an environment.
    const std::vector<ZUtils::EnvOverride> callerEntries = used->envEntries;
    if (takesUser) {
        resolveOriginalUser(callback.identity);
        if (callback.identity.mask != 0) {
            // Known before the fork: nothing is started.
            const int32_t mask = callback.identity.mask;
            if (logConsole != nullptr) {
                // Missing variables are logged as a warning and failed calls as an error, but both
                // stop the launch.
                const bool missing = (mask & kOriginalUserMissing) != 0;
                logConsole->Print("%s: Could not restore user environment because of %s %s",
                                  missing ? "WARNING" : "ERROR", missing ? "missing variables for" : "failed calls for",
                                  formatOriginalUserFailures(mask).c_str());
            }
            makeError(err, "processChildCallback", 1, "Failed restoring user environment");
            return;
        }
        // A failed pipe2 is tolerated: the descriptor stays -1 and the callback skips its report.
        // Close-on-exec keeps the pipe out of the launched program, and non-blocking mode lets the
        // final read return at once when nothing was written, although this process still holds
        // the write end.
        if (::pipe2(failurePipe, O_CLOEXEC | O_NONBLOCK) == 0) callback.failureDescriptor = failurePipe[1];
        // The user's home reaches the child through its environment, which
        // must then name the program by path.
        addHomeEntry(used->envEntries, callback.identity.home);
        // Tests the saved copy, because the live list now holds at least HOME.
        if (callerEntries.empty()) {
            std::string found = findProgramOnPath(programPath.c_str());
            if (found.empty()) {
                // As the PATH search of an inherited environment reports it.
                makeError(err, "create", ENOENT, "Failed executing \"%s\" with system error: %s", programPath.c_str(),
                          errnoToString(ENOENT).c_str());
                // This return skips the common restore step below, so the entries are put back and
                // the pipe is closed here.
                used->envEntries = callerEntries;
                if (failurePipe[0] >= 0) {
                    ::close(failurePipe[0]);
                    ::close(failurePipe[1]);
                }
                return;
            }
            programPath = found;
        }
    }

    const ZUtils::PreExecFunction savedCallback = used->preExec;
    void* const savedData = used->preExecData;
    // Replaces a hook the caller may have set; that hook does not run for this launch.
    used->preExec = processChildCallback;
    used->preExecData = &callback;

    const ZUtils::RedirectSpec savedOutput = used->stdoutSpec;
    RefString* const savedOutputString = used->stdoutString;
    // Output is captured only if the caller left the stdout redirection at -1. A redirection of
    // the caller's own wins, and `output` is then left untouched.
    const bool capturesOutput = output != nullptr && used->stdoutSpec.kind == -1;
    if (capturesOutput) {
        used->stdoutSpec.kind = 2;
        used->stdoutString = output;
    }

    if ((runFlags & RUN_ASYNCHRONOUS) != 0) {
        asynchronousRunProgram(err, ui, intervalMs, programPath.c_str(), arguments, argumentCount, workDirectory,
                               runFlags, used);
    } else {
        createProcess(err, programPath.c_str(), arguments, argumentCount, workDirectory, runFlags, used);
    }

    // The callback data is a local variable, so leaving its address in the caller's options would
    // give a later launch a dangling pointer.
    used->preExec = savedCallback;
    used->preExecData = savedData;
    if (capturesOutput) {
        used->stdoutSpec = savedOutput;
        used->stdoutString = savedOutputString;
    }
    if (takesUser) used->envEntries = callerEntries;

    if (failurePipe[0] >= 0) {
        int32_t mask = 0;
        // An empty pipe makes the read fail at once, which means the callback reported nothing.
        // Only a complete, non-zero mask is logged; the launch error itself is already in err.
        if (::read(failurePipe[0], &mask, sizeof mask) == static_cast<ssize_t>(sizeof mask) && mask != 0 &&
            logConsole != nullptr) {
            logConsole->Print("ERROR: Could not restore user environment because of failed calls for %s",
                              formatOriginalUserFailures(mask).c_str());
        }
        ::close(failurePipe[0]);
        ::close(failurePipe[1]);
    }
}
