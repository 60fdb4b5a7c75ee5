#include "foundation/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <linux/close_range.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "foundation/paths.h"
#include "foundation/test_hooks.h"

extern char** environ;

namespace ZUtils {

namespace {

// The errno text of messages: "(n) system text".
RefString errnoMessage(int errorNumber) {
    RefString text = errnoToString(errorNumber);
    if (text.empty()) text = "<unknown>";
    return text;
}

int32_t clampCount(ssize_t count) {
    if (count <= 0) return 0;
    return count > INT32_MAX ? INT32_MAX : static_cast<int32_t>(count);
}

}  // namespace

// ---------------------------------------------------------------------------
// PipeStream

PipeStream::~PipeStream() {
    ErrorChain dropped;
    (void)Close(dropped);
}

bool PipeStream::open(int32_t flags, ErrorChain& err) {
    if (IsOpen()) {
        makeError(err, "open", -1, "Pipe stream is already open");
        return false;
    }
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        const int error = errno;
        makeError(err, "open", error, "pipe(..) failed: %s", errnoMessage(error).c_str());
        return false;
    }
    if (flags & kPipeNonBlocking) {
        const int own = (flags & kPipeOwnEndWrite) ? fds[1] : fds[0];
        const int status = fcntl(own, F_GETFL);
        if (status == -1 || fcntl(own, F_SETFL, status | O_NONBLOCK) == -1) {
            const int error = errno;
            ::close(fds[0]);
            ::close(fds[1]);
            makeError(err, "open", error, "fcntl(..) failed: %s", errnoMessage(error).c_str());
            return false;
        }
    }
    mode_ = flags;
    fds_[0] = fds[0];
    fds_[1] = fds[1];
    return true;
}

bool PipeStream::Open(ErrorChain& err) { return open(0, err); }

bool PipeStream::closeHandle(int& descriptor, ErrorChain& err) {
    if (descriptor == -1) return true;
    const int result = ::close(descriptor);
    const int error = errno;
    descriptor = -1;  // closed either way: retrying close after EINTR could close a reused number
    if (result != 0) {
        makeError(err, "closeHandle", error, "close(..) failed: %s", errnoMessage(error).c_str());
        return false;
    }
    return true;
}

bool PipeStream::Close(ErrorChain& err) {
    ErrorChain readError;
    ErrorChain writeError;
    const bool readClosed = closeHandle(fds_[0], readError);
    const bool writeClosed = closeHandle(fds_[1], writeError);
    mode_ = 0;
    if (!writeClosed) {
        err = std::move(writeError);
        return false;
    }
    if (!readClosed) {
        err = std::move(readError);
        return false;
    }
    return true;
}

bool PipeStream::Flush(ErrorChain& err) {
    makeError(err, "Flush", -1, "Not applicable for pipe stream");
    return false;
}

bool PipeStream::Seek(int64_t, ErrorChain& err) {
    makeError(err, "Seek", -1, "Not applicable for pipe stream");
    return false;
}

bool PipeStream::SeekOff(int64_t, ErrorChain& err) {
    makeError(err, "SeekOff", -1, "Not applicable for pipe stream");
    return false;
}

bool PipeStream::SeekEnd(int64_t, ErrorChain& err) {
    makeError(err, "SeekEnd", -1, "Not applicable for pipe stream");
    return false;
}

bool PipeStream::Write(const void* data, int32_t length, int32_t& n, ErrorChain& err) {
    n = 0;
    if (fds_[1] == -1) {
        makeError(err, "Write", -1, "Invalid handle. Stream is not open for writing.");
        return false;
    }
    if (length <= 0) return true;

    // A write to a pipe whose reader has gone raises SIGPIPE, which would end
    // the installer. Block it on this thread for the call and take back a
    // signal the call raised, so the failure arrives as EPIPE instead.
    sigset_t pipeSignal;
    sigset_t previousMask;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, &previousMask);
    sigset_t pending;
    sigemptyset(&pending);
    sigpending(&pending);
    const bool wasPending = sigismember(&pending, SIGPIPE) == 1;

    const ssize_t result = ::write(fds_[1], data, static_cast<size_t>(length));
    const int error = errno;

    if (result < 0 && error == EPIPE && !wasPending) {
        const timespec noWait{0, 0};
        while (sigtimedwait(&pipeSignal, nullptr, &noWait) == -1 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);

    n = clampCount(result);
    if (result >= 0) return true;
    if (error == EINTR || (error == EAGAIN && (mode_ & kPipeNonBlocking))) return true;
    makeError(err, "Write", error, "write(..) failed: %s", errnoMessage(error).c_str());
    return false;
}

bool PipeStream::WriteBuffer(const char* text, ErrorChain& err) {
    if (text == nullptr || text[0] == '\0') {
        // Nothing to write, but a closed write end is still reported.
        int32_t written = 0;
        return Write(text, 0, written, err);
    }
    const char* position = text;
    size_t left = std::strlen(text);
    while (left > 0) {
        const int32_t chunk = static_cast<int32_t>(std::min<size_t>(left, INT32_MAX));
        int32_t written = 0;
        if (!Write(position, chunk, written, err)) return false;
        if (written == 0) {
            // Interrupted, or a full non-blocking pipe: wait until it drains.
            pollfd writable{fds_[1], POLLOUT, 0};
            (void)poll(&writable, 1, 100);
            continue;
        }
        position += written;
        left -= static_cast<size_t>(written);
    }
    return true;
}

bool PipeStream::Read(void* buffer, int32_t length, int32_t& n, ErrorChain& err) {
    n = 0;
    if (fds_[0] == -1) {
        makeError(err, "Read", -1, "Invalid handle. Stream is not open for reading.");
        return false;
    }
    if (length <= 0) return true;
    const ssize_t result = ::read(fds_[0], buffer, static_cast<size_t>(length));
    const int error = errno;
    n = clampCount(result);
    if (result >= 0) return true;
    if (error == EINTR || (error == EAGAIN && (mode_ & kPipeNonBlocking))) return true;
    makeError(err, "Read", error, "read(..) failed: %s", errnoMessage(error).c_str());
    return false;
}

int64_t PipeStream::GetSize() { return -1; }
int64_t PipeStream::Tell() { return -1; }
int32_t PipeStream::IsEOF() { return IsOpen() ? 0 : 1; }
int32_t PipeStream::IsOpen() { return fds_[mode_ & kPipeOwnEndWrite] != -1 ? 1 : 0; }

// ---------------------------------------------------------------------------
// ProcessPipe

bool ProcessPipe::init(const RedirectSpec& redirect, bool input, ErrorChain& err) {
    isInput = input;
    if (redirect.kind == 1) {
        if (redirect.path.empty()) {
            makeError(err, "init", 4, "Empty file name for file pipe of the process");
            return false;
        }
        const int flags = input ? (O_RDONLY | O_CREAT) : (O_WRONLY | O_CREAT | O_TRUNC);
        const int descriptor = ::open(redirect.path.c_str(), flags | O_CLOEXEC | O_NOCTTY, 0644);
        if (descriptor == -1) {
            const int error = errno;
            makeError(err, "init", error, "open(..) failed: %s", errnoMessage(error).c_str());
            return false;
        }
        int& slot = fds[input ? 0 : 1];
        if (slot != -1) ::close(slot);
        slot = descriptor;
        return true;
    }
    if (redirect.kind == 2) {
        stream = std::make_unique<PipeStream>();
        return stream->open(input ? kPipeOwnEndWrite : kPipeNonBlocking, err);
    }
    return true;
}

void ProcessPipe::close() {
    if (stream) {
        ErrorChain dropped;
        (void)stream->Close(dropped);
        stream.reset();
    }
    for (int& descriptor : fds) {
        if (descriptor != -1) ::close(descriptor);
        descriptor = -1;
    }
}

int ProcessPipe::childSide() const {
    if (stream) return isInput ? stream->readDescriptor() : stream->writeDescriptor();
    return isInput ? fds[0] : fds[1];
}

void ProcessPipe::closeChildSide() {
    ErrorChain dropped;
    if (stream) {
        // The stream keeps its own end; the child's end is closed here.
        (void)stream->closeHandle(stream->fds_[isInput ? 0 : 1], dropped);
        return;
    }
    int& descriptor = fds[isInput ? 0 : 1];
    if (descriptor != -1) ::close(descriptor);
    descriptor = -1;
}

}  // namespace ZUtils

// ---------------------------------------------------------------------------
// Process

namespace ZUtils {

namespace {

// The record a child writes into the result pipe when it fails before its
// program runs: marker, code, length of the text that follows.
struct ChildResult {
    int32_t marker;
    int32_t code;
    int32_t length;
};
static_assert(sizeof(ChildResult) == 12);

constexpr int32_t kMarkerExecFailed = -1;      // code = errno of the exec call
constexpr int32_t kMarkerCustomError = -2;     // code = the error's code; text = the chain
constexpr int32_t kMarkerDupFailed = -3;       // code = errno of dup2; the parent words the error
constexpr int32_t kMarkerChdirFailed = -4;     // code = errno of chdir; the parent words the error
constexpr int32_t kMaxResultText = 4096;

// Everything the child needs, prepared before the fork so that the child
// allocates nothing and calls only async-signal-safe functions.
struct ChildPlan {
    int resultRead = -1;
    int resultWrite = -1;
    bool redirected[3] = {false, false, false};  // by target descriptor 0, 1, 2
    int childSide[3] = {-1, -1, -1};
    const char* workDirectory = nullptr;
    PreExecFunction preExec = nullptr;
    void* preExecData = nullptr;
    bool quietFailure = false;
    int inherited = -1;  // kept open across the exec
    // execve of `program` with `environment` when it is set; otherwise each
    // candidate of the PATH search in turn with the installer's environment.
    const char* program = nullptr;
    char** argv = nullptr;
    char** environment = nullptr;
    std::vector<const char*> candidates;
    char** shellArgv = nullptr;  // for candidates that are scripts without a #! line: [1] is set per candidate
    char** installerEnvironment = nullptr;
};

// Async-signal-safe helpers of the child.

void writeAllInChild(int descriptor, const void* data, size_t size) {
    const char* position = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t written = ::write(descriptor, position, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            return;
        }
        position += written;
        size -= static_cast<size_t>(written);
    }
}

[[noreturn]] void failInChild(const ChildPlan& plan, int32_t marker, int32_t code, const char* text, int32_t length) {
    const ChildResult record{marker, code, length};
    writeAllInChild(plan.resultWrite, &record, sizeof record);
    if (length > 0) writeAllInChild(plan.resultWrite, text, static_cast<size_t>(length));
    // _exit: the installer's at-exit clean-up (thread manager, buffered
    // console output) must not run in this copy of the process.
    _exit(plan.quietFailure ? 0 : code);
}

// Appends text to a fixed buffer, cutting at its end.
void appendInChild(char* buffer, int32_t& length, int32_t capacity, const char* text) {
    while (*text && length < capacity) buffer[length++] = *text++;
}

void appendNumberInChild(char* buffer, int32_t& length, int32_t capacity, int32_t value) {
    char digits[12];
    int32_t count = 0;
    int64_t number = value;
    const bool negative = number < 0;
    if (negative) number = -number;
    do {
        digits[count++] = static_cast<char>('0' + number % 10);
        number /= 10;
    } while (number > 0);
    if (negative && length < capacity) buffer[length++] = '-';
    while (count > 0 && length < capacity) buffer[length++] = digits[--count];
}

// A preExec failure as errorToString words a one-link chain ("[context]
// code: message"), written into a fixed buffer without allocating.
int32_t formatFailureInChild(const PreExecFailure& failure, char* buffer, int32_t capacity) {
    int32_t length = 0;
    if (failure.context) {
        appendInChild(buffer, length, capacity, "[");
        appendInChild(buffer, length, capacity, failure.context);
        appendInChild(buffer, length, capacity, "] ");
    }
    appendNumberInChild(buffer, length, capacity, failure.code);
    // The message may fill its array without a terminator: never read past it.
    char message[sizeof failure.message + 1];
    for (size_t i = 0; i < sizeof failure.message; ++i) message[i] = failure.message[i];
    message[sizeof failure.message] = '\0';
    if (message[0]) {
        appendInChild(buffer, length, capacity, ": ");
        appendInChild(buffer, length, capacity, message);
    }
    return length;
}

// Marks every descriptor from 3 up close-on-exec, but `keep`. Without
// close_range(CLOSE_RANGE_CLOEXEC) (kernels before 5.11) the open
// descriptors are listed from /proc/self/fd with getdents64, which neither
// allocates nor stops at a fixed highest number.
void markDescriptorsCloseOnExec(int keep) {
    if (!zyndoTestHookNoCloseRange() && syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
    const int directory = ::open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory < 0) {
        // No /proc: the numbers up to the descriptor limit, one by one.
        const long limit = sysconf(_SC_OPEN_MAX);
        for (long descriptor = 3; descriptor < (limit > 0 ? limit : 65536); ++descriptor) {
            if (descriptor != keep) (void)fcntl(static_cast<int>(descriptor), F_SETFD, FD_CLOEXEC);
        }
        return;
    }
    alignas(8) char buffer[4096];
    for (;;) {
        const long got = syscall(SYS_getdents64, directory, buffer, sizeof buffer);
        if (got <= 0) break;
        for (long offset = 0; offset < got;) {
            // struct linux_dirent64: ino (8), off (8), reclen (2), type (1), name.
            unsigned short recordLength;
            std::memcpy(&recordLength, buffer + offset + 16, sizeof recordLength);
            const char* name = buffer + offset + 19;
            offset += recordLength;
            if (name[0] < '0' || name[0] > '9') continue;  // "." and ".."
            int descriptor = 0;
            for (const char* c = name; *c >= '0' && *c <= '9'; ++c) descriptor = descriptor * 10 + (*c - '0');
            // The listing's own descriptor is close-on-exec already.
            if (descriptor >= 3 && descriptor != keep && descriptor != directory) {
                (void)fcntl(descriptor, F_SETFD, FD_CLOEXEC);
            }
        }
    }
    ::close(directory);
}

// Gives a descriptor a number above the standard ones, so that putting the
// redirections on 0, 1 and 2 cannot overwrite it.
int liftAboveStandard(int descriptor) {
    if (descriptor < 0 || descriptor > 2) return descriptor;
    const int lifted = fcntl(descriptor, F_DUPFD_CLOEXEC, 3);
    return lifted == -1 ? descriptor : lifted;
}

[[noreturn]] void runChild(ChildPlan& plan) {
    ::close(plan.resultRead);
    plan.resultWrite = liftAboveStandard(plan.resultWrite);
    for (int& side : plan.childSide) side = liftAboveStandard(side);

    // Standard error first, so a later failure of the child's program set-up
    // already goes where the caller wanted it; then input, then output.
    for (int target : {STDERR_FILENO, STDIN_FILENO, STDOUT_FILENO}) {
        if (!plan.redirected[target]) continue;
        const int side = plan.childSide[target];
        if (side == -1) {
            static const char kText[] = "[redirect] 1: The requested file handle for duplication was not initialized.";
            failInChild(plan, kMarkerCustomError, 1, kText, static_cast<int32_t>(sizeof kText - 1));
        }
        int result = -1;
        for (int call = 0; call < 17; ++call) {
            result = dup2(side, target);
            if (result != -1 || errno != EINTR) break;
        }
        if (result == -1) failInChild(plan, kMarkerDupFailed, errno, nullptr, 0);
        ::close(side);
    }

    // The program gets its standard streams and nothing else of ours: every
    // other descriptor is closed when it is executed.
    markDescriptorsCloseOnExec(plan.resultWrite);
    if (plan.inherited > 2) (void)fcntl(plan.inherited, F_SETFD, 0);

    if (plan.workDirectory && plan.workDirectory[0] != '\0' && chdir(plan.workDirectory) != 0) {
        failInChild(plan, kMarkerChdirFailed, errno, nullptr, 0);
    }

    if (plan.preExec) {
        // The failure record lives on this stack: nothing is allocated.
        PreExecFailure failure;
        if (!plan.preExec(plan.preExecData, failure)) {
            char text[kMaxResultText];
            const int32_t length = formatFailureInChild(failure, text, kMaxResultText);
            failInChild(plan, kMarkerCustomError, failure.code, text, length);
        }
    }

    if (plan.environment) {
        execve(plan.program, plan.argv, plan.environment);
        failInChild(plan, kMarkerExecFailed, errno, nullptr, 0);
    }

    // The PATH search of execvp, over candidates prepared before the fork.
    bool permissionDenied = false;
    int lastError = ENOENT;
    for (const char* candidate : plan.candidates) {
        execve(candidate, plan.argv, plan.installerEnvironment);
        lastError = errno;
        if (lastError == ENOEXEC) {
            // A script without a "#!" line runs under the shell, as execvp does.
            plan.shellArgv[1] = const_cast<char*>(candidate);
            execve("/bin/sh", plan.shellArgv, plan.installerEnvironment);
            lastError = errno;
            break;
        }
        if (lastError == EACCES) {
            permissionDenied = true;
            continue;
        }
        if (lastError == ENOENT || lastError == ENOTDIR || lastError == ESTALE || lastError == ENODEV ||
            lastError == ETIMEDOUT) {
            continue;
        }
        break;  // any other failure ends the search
    }
    if (permissionDenied && (lastError == ENOENT || lastError == ENOTDIR)) lastError = EACCES;
    failInChild(plan, kMarkerExecFailed, lastError, nullptr, 0);
}

// The places execvp would try for `program`, in order.
std::vector<std::string> searchCandidates(const char* program) {
    if (std::strchr(program, '/') != nullptr) return {program};
    const char* searchPath = std::getenv("PATH");
    if (searchPath == nullptr) searchPath = "/bin:/usr/bin";
    std::vector<std::string> candidates;
    std::string_view rest(searchPath);
    for (;;) {
        const size_t colon = rest.find(':');
        const std::string_view directory = rest.substr(0, colon);
        if (directory.empty()) {
            candidates.emplace_back(program);  // an empty entry is the working directory
        } else {
            candidates.emplace_back(std::string(directory) + "/" + program);
        }
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    return candidates;
}

bool readFullyFromChild(int descriptor, void* buffer, size_t size, size_t& got) {
    got = 0;
    char* position = static_cast<char*>(buffer);
    while (got < size) {
        const ssize_t result = ::read(descriptor, position + got, size - got);
        if (result < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (result == 0) break;
        got += static_cast<size_t>(result);
    }
    return true;
}

void reapFailedChild(pid_t child) {
    while (waitpid(child, nullptr, 0) == -1 && errno == EINTR) {
    }
}

}  // namespace

Process::~Process() {
    if (stdinPipe_) stdinPipe_->close();
    if (stdoutPipe_) stdoutPipe_->close();
    if (stderrPipe_) stderrPipe_->close();
    pid_ = -1;
    state_ = -1;
}

namespace {
std::atomic<int> gInheritedDescriptor{-1};
}  // namespace

void setInheritedDescriptor(int descriptor) { gInheritedDescriptor.store(descriptor); }

int inheritedDescriptor() { return gInheritedDescriptor.load(); }

bool Process::create(const char* program, int32_t flags, std::span<const RefString> arguments,
                     const ProcessOptions* options, const char* workDirectory, ErrorChain& err) {
    if (pid_ != -1 && state_ != -1) {
        makeError(err, "create", 2, "Process may be created only once. Another process was already started with ID: %lld",
                  static_cast<long long>(pid_));
        return false;
    }
    if (program == nullptr || program[0] == '\0') {
        makeError(err, "create", 4, "Empty process name");
        return false;
    }

    // Nothing of an earlier, failed attempt is carried over: a stream this
    // call does not redirect must not keep a redirection of the last one.
    stdinPipe_.reset();
    stdoutPipe_.reset();
    stderrPipe_.reset();

    bool redirected = false;
    if (options) {
        struct Stream {
            const RedirectSpec& redirect;
            std::unique_ptr<ProcessPipe>& pipe;
            bool input;
        } streams[] = {{options->stdinSpec, stdinPipe_, true},
                       {options->stdoutSpec, stdoutPipe_, false},
                       {options->stderrSpec, stderrPipe_, false}};
        for (Stream& stream : streams) {
            if (stream.redirect.kind == -1) continue;
            redirected = true;
            stream.pipe.reset();  // closes an earlier redirection of this stream
            stream.pipe = std::make_unique<ProcessPipe>();
            if (!stream.pipe->init(stream.redirect, stream.input, err)) return false;
        }
    }

    // The environment block and the argument vector, built before the fork.
    std::vector<std::string> environmentTexts;
    std::vector<char*> environment;
    const bool ownEnvironment = options && !options->envEntries.empty();
    if (ownEnvironment) {
        if (program[0] != '/' && program[0] != '.') {
            makeError(err, "create", 4,
                      "Starting a process with overridden environment requires an absolute or relative process name "
                      "path on OSX!");
            return false;
        }
        environmentTexts.reserve(options->envEntries.size());
        for (const EnvOverride& entry : options->envEntries) {
            const char* current = entry.name.isNull() ? nullptr : std::getenv(entry.name.c_str());
            std::string text(entry.name.view());
            text += '=';
            switch (entry.mode) {
                case 1:
                    text += current ? current : "";
                    break;
                case 2:
                    text += current ? current : "";
                    text += entry.value.view();
                    break;
                case 3:
                    text += entry.value.view();
                    text += current ? current : "";
                    break;
                default:
                    text += entry.value.view();
                    break;
            }
            environmentTexts.push_back(std::move(text));
        }
        for (std::string& text : environmentTexts) environment.push_back(text.data());
        environment.push_back(nullptr);
    }

    std::vector<std::string> argumentTexts;
    argumentTexts.reserve(arguments.size() + 1);
    argumentTexts.emplace_back(program);
    for (const RefString& argument : arguments) argumentTexts.emplace_back(argument.view());
    std::vector<char*> argv;
    for (std::string& text : argumentTexts) argv.push_back(text.data());
    argv.push_back(nullptr);

    std::vector<std::string> candidateTexts;
    std::vector<char*> shellArgv;
    ChildPlan plan;
    if (!ownEnvironment) {
        candidateTexts = searchCandidates(program);
        for (const std::string& text : candidateTexts) plan.candidates.push_back(text.c_str());
        shellArgv.push_back(const_cast<char*>("/bin/sh"));
        shellArgv.push_back(nullptr);  // the candidate, set in the child
        for (size_t i = 1; i < argv.size(); ++i) shellArgv.push_back(argv[i]);
        plan.shellArgv = shellArgv.data();
        plan.installerEnvironment = environ;
    }
    plan.program = program;
    plan.argv = argv.data();
    plan.environment = ownEnvironment ? environment.data() : nullptr;
    plan.workDirectory = workDirectory;
    plan.preExec = options ? options->preExec : nullptr;
    plan.preExecData = options ? options->preExecData : nullptr;
    plan.quietFailure = (flags & kProcessFailQuietly) != 0;
    if ((flags & kProcessInheritDescriptor) != 0) plan.inherited = inheritedDescriptor();
    const std::unique_ptr<ProcessPipe>* pipes[3] = {&stdinPipe_, &stdoutPipe_, &stderrPipe_};
    for (int target = 0; target < 3; ++target) {
        if (redirected && *pipes[target]) {
            plan.redirected[target] = true;
            plan.childSide[target] = (*pipes[target])->childSide();
        }
    }

    int resultPipe[2];
    if (pipe2(resultPipe, O_CLOEXEC) != 0) {
        const int error = errno;
        makeError(err, "create", error, "pipe(..) for executing \"%s\" failed: %s", program,
                  errnoMessage(error).c_str());
        return false;
    }
    plan.resultRead = resultPipe[0];
    plan.resultWrite = resultPipe[1];

    const pid_t child = fork();
    if (child == -1) {
        const int error = errno;
        ::close(resultPipe[0]);
        ::close(resultPipe[1]);
        makeError(err, "create", error, "fork() for executing \"%s\" failed: %s", program, errnoMessage(error).c_str());
        return false;
    }
    if (child == 0) runChild(plan);

    // The parent. Its copy of the write end must go, or the read below would
    // never see the end of the pipe when the program is executed.
    ::close(resultPipe[1]);
    for (const std::unique_ptr<ProcessPipe>* pipe : pipes) {
        if (*pipe) (*pipe)->closeChildSide();
    }

    // Blocks until the child executes its program (the close-on-exec write
    // end disappears: 0 bytes) or reports a failure.
    ChildResult record{};
    size_t got = 0;
    const bool readOk = readFullyFromChild(resultPipe[0], &record, sizeof record, got);
    const int readError = errno;
    bool started = false;
    if (!readOk || (got != 0 && got != sizeof record)) {
        const int error = readOk ? EIO : readError;
        makeError(err, "create", error, "Failed reading child result pipe: %s", errnoMessage(error).c_str());
    } else if (got == 0) {
        started = true;
    } else if (record.marker == kMarkerExecFailed) {
        makeError(err, "create", record.code, "Failed executing \"%s\" with system error: %s", program,
                  errnoMessage(record.code).c_str());
    } else {
        // The child's own error chain, as text.
        RefString text;
        if (record.marker == kMarkerDupFailed) {
            ErrorChain inner;
            makeError(inner, "redirect", record.code, "dup2(..) failed: %s", errnoMessage(record.code).c_str());
            errorToString(text, inner);
        } else if (record.marker == kMarkerChdirFailed) {
            ErrorChain inner;
            makeError(inner, "create", record.code, "Failed changing current directory to \"%s\": %s",
                      workDirectory ? workDirectory : "", errnoMessage(record.code).c_str());
            errorToString(text, inner);
        } else if (record.length > 0 && record.length <= kMaxResultText) {
            std::string received(static_cast<size_t>(record.length), '\0');
            size_t textGot = 0;
            if (readFullyFromChild(resultPipe[0], received.data(), received.size(), textGot) &&
                textGot == received.size()) {
                text = RefString(std::string_view(received));
            }
        }
        if (!text.empty()) {
            makeError(err, "create", record.code, "Failed executing \"%s\" with custom error: %s", program,
                      text.c_str());
        } else {
            makeError(err, "create", record.code, "Failed executing \"%s\" with custom error value: %d", program,
                      record.code);
        }
    }
    ::close(resultPipe[0]);

    if (!started) {
        // The child has ended by itself; collect it so it leaves no zombie.
        reapFailedChild(child);
        return false;
    }
    pid_ = child;
    state_ = 0;
    status_ = -1;
    return true;
}

int32_t Process::wait(int32_t timeoutMs) {
    if (pid_ == -1 || state_ == -1 || state_ == 1) return 0;
    int32_t remaining = timeoutMs;
    for (;;) {
        int status = 0;
        const pid_t result = waitpid(pid_, &status, timeoutMs == -1 ? 0 : WNOHANG);
        if (result > 0) {
            status_ = status;
            state_ = 1;
            return 0;
        }
        if (result == -1) {
            const int error = errno;
            if (error == EINTR) {
                if (timeoutMs == -1 || remaining > 0) continue;
                return 1;
            }
            status_ = error;
            state_ = 2;
            return 2;
        }
        if (remaining > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(std::min(remaining, 20)));
            remaining -= 20;
        }
        if (remaining > 0) continue;
        return 1;
    }
}

bool Process::getExitCode(int32_t& exitCode, ErrorChain& err) {
    if (pid_ == -1 || state_ == -1) {
        makeError(err, "getExitCode", 4, "The process is not started or was already cleared");
        return false;
    }
    if (state_ == 2 && status_ != 0) {
        makeError(err, "getExitCode", status_, "Process failed from previous operation. Error: %s",
                  errnoMessage(status_).c_str());
        return false;
    }
    if (state_ == 0) {
        int status = 0;
        const pid_t result = waitpid(pid_, &status, WNOHANG | WUNTRACED);
        if (result == 0) {
            makeError(err, "getExitCode", 3, "The process is still running");
            return false;
        }
        if (result == -1) {
            const int error = errno;
            status_ = error;
            if (error != EINTR) state_ = 2;
            makeError(err, "getExitCode", error, "waitpid(..) failed: %s", errnoMessage(error).c_str());
            return false;
        }
        status_ = status;
        // A stopped child has not ended: it stays running, so that a later
        // wait or getExitCode collects it when it does end.
        if (!WIFSTOPPED(status)) state_ = 1;
    }
    const int status = status_;
    if (status == 0) {
        exitCode = 0;
    } else if ((status & 0x7F) == 0x7F) {
        exitCode = status;  // reported stopped
    } else if ((status & 0x7F) != 0) {
        exitCode = status & 0x7F;  // ended by this signal
    } else {
        exitCode = (status >> 8) & 0xFF;
    }
    return true;
}

bool Process::communicate(std::string_view input, std::string* output, std::string* errors, ErrorChain& err) {
    PipeStream* in = getStdinStream();
    if (in && in->writeDescriptor() == -1) in = nullptr;  // the caller closed it already
    PipeStream* outputs[2] = {getStdoutStream(), getStderrStream()};
    std::string* targets[2] = {output, errors};
    if (in) {
        // The input end becomes non-blocking: a write takes what fits, and
        // the loop reads output before it writes more.
        const int descriptor = in->writeDescriptor();
        const int flags = descriptor >= 0 ? fcntl(descriptor, F_GETFL) : -1;
        if (flags != -1 && fcntl(descriptor, F_SETFL, flags | O_NONBLOCK) != -1) in->mode_ |= kPipeNonBlocking;
    }
    size_t written = 0;
    auto closeInput = [&] {
        if (!in) return;
        ErrorChain dropped;
        (void)in->closeHandle(in->fds_[1], dropped);
        in = nullptr;
    };
    if (in && input.empty()) closeInput();

    char buffer[65536];
    // Reads what is there now; false on a read error (in `err`).
    auto drain = [&](int index, bool& open) {
        for (;;) {
            int32_t got = 0;
            if (!outputs[index]->Read(buffer, sizeof buffer, got, err)) return false;
            if (got == 0) {
                // Nothing there yet, or the end: poll tells them apart.
                pollfd probe{outputs[index]->readDescriptor(), POLLIN, 0};
                if (poll(&probe, 1, 0) == 1 && (probe.revents & (POLLHUP | POLLERR)) && !(probe.revents & POLLIN))
                    open = false;
                return true;
            }
            if (targets[index]) targets[index]->append(buffer, static_cast<size_t>(got));
        }
    };

    bool outputOpen[2] = {outputs[0] != nullptr && outputs[0]->readDescriptor() != -1,
                          outputs[1] != nullptr && outputs[1]->readDescriptor() != -1};
    for (;;) {
        const int32_t state = wait(0);
        if (state == 2) {
            closeInput();
            makeError(err, "communicate", status_, "waiting for the child failed: %s", errnoMessage(status_).c_str());
            return false;
        }
        if (state == 0) {
            // Ended: what it wrote before is in the pipes. Take it without
            // waiting for an end of file that a program it started itself
            // could hold off for ever.
            closeInput();
            for (int index = 0; index < 2; ++index) {
                if (outputOpen[index] && !drain(index, outputOpen[index])) return false;
            }
            return true;
        }

        pollfd watched[3];
        int kinds[3];
        nfds_t count = 0;
        if (in) {
            watched[count] = {in->writeDescriptor(), POLLOUT, 0};
            kinds[count++] = -1;
        }
        for (int index = 0; index < 2; ++index) {
            if (!outputOpen[index]) continue;
            watched[count] = {outputs[index]->readDescriptor(), POLLIN, 0};
            kinds[count++] = index;
        }
        // A short timeout: the child's end shows only through wait.
        const int ready = poll(watched, count, 20);
        if (ready < 0) {
            const int error = errno;
            if (error == EINTR) continue;
            closeInput();
            makeError(err, "communicate", error, "poll(..) failed: %s", errnoMessage(error).c_str());
            return false;
        }
        for (nfds_t i = 0; i < count; ++i) {
            if (watched[i].revents == 0) continue;
            if (kinds[i] >= 0) {
                if (!drain(kinds[i], outputOpen[kinds[i]])) {
                    closeInput();
                    return false;
                }
                continue;
            }
            if (watched[i].revents & (POLLERR | POLLHUP)) {
                closeInput();  // the child closed its input: the rest is dropped
                continue;
            }
            const size_t left = input.size() - written;
            int32_t n = 0;
            ErrorChain writeError;
            if (!in->Write(input.data() + written, static_cast<int32_t>(std::min<size_t>(left, INT32_MAX)), n,
                           writeError)) {
                closeInput();
                if (getErrorCode(writeError) == EPIPE) continue;  // stopped reading: the rest is dropped
                err = std::move(writeError);
                return false;
            }
            written += static_cast<size_t>(n);
            if (written == input.size()) closeInput();
        }
    }
}

PipeStream* Process::getStdinStream() const { return stdinPipe_ ? stdinPipe_->stream.get() : nullptr; }
PipeStream* Process::getStdoutStream() const { return stdoutPipe_ ? stdoutPipe_->stream.get() : nullptr; }
PipeStream* Process::getStderrStream() const { return stderrPipe_ ? stderrPipe_->stream.get() : nullptr; }

}  // namespace ZUtils
