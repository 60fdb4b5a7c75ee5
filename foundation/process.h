// Child processes and pipes.
//
// ZUtils::Process starts one child program (fork, then execve or a PATH
// search) with optional redirection of its standard streams to files or
// pipes, an environment of its own and a working directory, and reports how
// it ended. A private close-on-exec result pipe carries any failure that
// happens in the child before its program takes over, so the parent reports
// it as the result of create. ZUtils::PipeStream is the PStream over one
// anonymous pipe; a Process hands out the installer's ends of its pipe
// redirections as PipeStreams.
//
// The installer's createProcess is the caller: it fills a ProcessOptions
// record, calls Process::create, writes the input text to the child's
// standard input, polls Process::wait with a short timeout while it reads
// the output streams, and finally asks Process::getExitCode.
//
// Every descriptor opened here is close-on-exec; the child keeps only the
// standard streams it is meant to have. Between fork and exec the child calls
// only async-signal-safe functions: everything it needs (argument vector,
// environment, the candidate paths of a PATH search, messages) is prepared
// before the fork.
//
// A Process and its streams are used by one thread at a time.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/errors.h"
#include "foundation/refstring.h"
#include "foundation/stream.h"

namespace ZUtils {

// PipeStream::open flags.
constexpr int32_t kPipeOwnEndWrite = 0x1;    // the stream's own end is the write end (else the read end)
constexpr int32_t kPipeNonBlocking = 0x2;    // the own end is non-blocking

// A PStream over an anonymous pipe. The object owns both descriptors.
// Operations act on the read end (Read) or the write end (Write) whatever the
// own end is; the own end decides IsOpen. Errors carry errno as their code and
// "<call>(..) failed: (errno) text" as their message.
class PipeStream : public PStream {
public:
    PipeStream() = default;
    // Close, errors dropped.
    ~PipeStream() override;

    // Creates the pipe (both ends close-on-exec). Fails (context "open") with
    // -1 "Pipe stream is already open" when open, "pipe(..) failed: %s", or,
    // with kPipeNonBlocking, "fcntl(..) failed: %s" (both new descriptors are
    // closed again).
    [[nodiscard]] bool open(int32_t flags, ErrorChain& err);
    // open(0): the own end is the read end, blocking.
    [[nodiscard]] bool Open(ErrorChain& err) override;
    // Closes the read end, then the write end, and resets the flags. When both
    // fail the write end's error is returned.
    [[nodiscard]] bool Close(ErrorChain& err) override;
    // Closes one of this stream's descriptors; -1 does nothing. The
    // descriptor reads -1 afterwards whatever the result. Failure (context
    // "closeHandle"): "close(..) failed: %s".
    [[nodiscard]] bool closeHandle(int& descriptor, ErrorChain& err);

    // Flush, Seek, SeekOff, SeekEnd: always -1 "Not applicable for pipe stream".
    [[nodiscard]] bool Flush(ErrorChain& err) override;
    [[nodiscard]] bool Seek(int64_t position, ErrorChain& err) override;
    [[nodiscard]] bool SeekOff(int64_t offset, ErrorChain& err) override;
    [[nodiscard]] bool SeekEnd(int64_t offset, ErrorChain& err) override;

    // One write(2) on the write end; `n` = bytes written (a short write is
    // success). EINTR, and EAGAIN on a non-blocking own end, are success with
    // 0 written. A reader that has gone away is the error EPIPE, never a
    // SIGPIPE that ends the installer. Errors (context "Write"): -1 "Invalid
    // handle. Stream is not open for writing.", "write(..) failed: %s".
    [[nodiscard]] bool Write(const void* data, int32_t length, int32_t& n, ErrorChain& err) override;
    // Writes the whole text (a null or empty text writes nothing), retrying
    // short writes and interruptions and waiting while a non-blocking pipe is
    // full. Errors are those of Write, also for an empty text.
    [[nodiscard]] bool WriteBuffer(const char* text, ErrorChain& err) override;
    // One read(2) on the read end; `n` = bytes read, 0 at the end of the data,
    // after EINTR, or, on a non-blocking own end, when nothing is there yet
    // (EAGAIN). Errors (context "Read"): -1 "Invalid handle. Stream is not
    // open for reading.", "read(..) failed: %s".
    [[nodiscard]] bool Read(void* buffer, int32_t length, int32_t& n, ErrorChain& err) override;

    // A pipe has no size and no position: -1.
    int64_t GetSize() override;
    int64_t Tell() override;
    // Not IsOpen.
    int32_t IsEOF() override;
    // Non-zero while the own end is open.
    int32_t IsOpen() override;

    int32_t mode() const { return mode_; }
    int readDescriptor() const { return fds_[0]; }
    int writeDescriptor() const { return fds_[1]; }

private:
    friend struct ProcessPipe;  // closes the child's end after a fork
    friend class Process;       // makes an input pipe non-blocking for communicate

    int32_t mode_ = 0;
    int fds_[2] = {-1, -1};  // [0] read end, [1] write end
};

// How one standard stream of the child is set up.
struct RedirectSpec {
    int32_t kind = -1;  // -1 inherited; 1 file (`path`); 2 pipe; other kinds leave the stream unset up
    RefString path;     // the file of kind 1
};

// One entry of the child's environment. Entry texts are never joined with a
// separator:
//   0  name=value
//   1  name=<current value of name in the installer's environment, "" when unset>
//   2  name=<current value><value>   (append)
//   3  name=<value><current value>   (prepend)
struct EnvOverride {
    int32_t mode = 0;
    RefString name;
    RefString value;
};

// What a preExec function reports when it fails: written into fixed storage,
// since the child of a multi-threaded process must not allocate (the heap
// lock may be held by a thread that does not exist in the child).
struct PreExecFailure {
    const char* context = nullptr;  // a constant text, such as "setIdentity"; may stay null
    int32_t code = 0;               // the error code, an errno value where a system call failed
    char message[256] = {};         // NUL-terminated; cut to fit
};

// Runs in the child after the working directory was changed and just before
// the program is executed. It runs in a forked copy of a multi-threaded
// process: keep to async-signal-safe calls and allocate nothing. Answers true
// to go on; false fills `failure`, ends the child and reaches the parent as
// the result of create ("[context] code: message" as the custom error text,
// the code as the error code).
using PreExecFunction = bool (*)(void* userData, PreExecFailure& failure);

struct ProcessOptions {
    // Not empty: the child's whole environment (nothing else is passed on).
    std::vector<EnvOverride> envEntries;
    RedirectSpec stdinSpec;
    RedirectSpec stdoutSpec;
    RedirectSpec stderrSpec;
    PreExecFunction preExec = nullptr;
    void* preExecData = nullptr;
};

// One redirected standard stream of a child: a pipe or a file.
struct ProcessPipe {
    ProcessPipe() = default;
    ~ProcessPipe() { close(); }
    ProcessPipe(const ProcessPipe&) = delete;
    ProcessPipe& operator=(const ProcessPipe&) = delete;

    // Sets up the redirection (context "init"). Kind 1: opens the file (0644,
    // close-on-exec): for input read-only and created empty when missing, for
    // output write-only, created or truncated; errors code 4 "Empty file
    // name for file pipe of the process" and "open(..) failed: %s". Kind 2:
    // a new pipe whose installer end is the write end (blocking) for input
    // and the read end (non-blocking) for output. Other kinds open nothing.
    [[nodiscard]] bool init(const RedirectSpec& redirect, bool input, ErrorChain& err);
    // Closes the pipe and the file descriptors; errors are dropped.
    void close();
    // The descriptor the child takes: the pipe's read end or the input file
    // for input, the pipe's write end or the output file for output; -1 when
    // there is none.
    int childSide() const;
    // Closes the child's side in the installer after the fork.
    void closeChildSide();

    std::unique_ptr<PipeStream> stream;  // pipe redirection
    int fds[2] = {-1, -1};               // [0] input file, [1] output file
    bool isInput = false;
};

// Process::create flag: a child that fails before its program runs ends with
// exit status 0 instead of the error code (the parent still gets the error).
constexpr int32_t kProcessFailQuietly = 0x2;
// Process::create flag: the child keeps the descriptor named by
// setInheritedDescriptor open across its exec (every other descriptor of the
// installer is closed). For a program the caller waits for, which acts under
// what the installer holds (the installer lock); one that outlives the
// installer must not get it.
constexpr int32_t kProcessInheritDescriptor = 0x8;

// The descriptor that children started with kProcessInheritDescriptor keep;
// -1 (the start) for none. Set it before starting threads that create
// processes, or from the thread that does.
void setInheritedDescriptor(int descriptor);
int inheritedDescriptor();

class Process {
public:
    Process() = default;
    // Closes the installer's ends of the redirections. A running child is
    // neither signalled nor waited for.
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    // Starts `program` with `arguments` (not including the program; a null
    // entry passes an empty argument), optional `options` and working
    // directory (null or empty = the installer's). Without environment
    // entries the program is searched along PATH and inherits the
    // installer's environment; with them the program must be a path
    // starting with '/' or '.' and is executed as given. Errors (context
    // "create"):
    //   2 "Process may be created only once. Another process was already started with ID: %lld"
    //   4 "Empty process name"
    //   4 "Starting a process with overridden environment requires an absolute or relative process name path on OSX!"
    //   a redirection's init error
    //   errno "pipe(..) for executing \"%s\" failed: %s", "fork() for executing \"%s\" failed: %s",
    //         "Failed reading child result pipe: %s"
    //   errno "Failed executing \"%s\" with system error: %s" (the exec call failed)
    //   code  "Failed executing \"%s\" with custom error: %s" (a redirection, the change of
    //         directory or preExec failed in the child; the text is that error's chain)
    // A failed create starts nothing that lives on (a child that failed is
    // reaped) and may be called again; each call starts from no
    // redirections, so nothing of a failed attempt reaches the next child.
    [[nodiscard]] bool create(const char* program, int32_t flags, std::span<const RefString> arguments,
                              const ProcessOptions* options, const char* workDirectory, ErrorChain& err);

    // Waits for the child to end, at most `timeoutMs` (-1 = no limit; 0 polls
    // once). 0: ended (also with no child, or when already seen ended);
    // 1: still running; 2: waiting failed (getExitCode reports why).
    int32_t wait(int32_t timeoutMs);

    // The exit code: the exit status, the signal number for a child ended by
    // a signal, or the raw status of a stopped child. A stopped child still
    // counts as running: wait and getExitCode collect it once it has ended,
    // so it never stays behind as a zombie. Errors (context
    // "getExitCode"): 4 "The process is not started or was already cleared";
    // 3 "The process is still running"; errno "waitpid(..) failed: %s";
    // "Process failed from previous operation. Error: %s".
    [[nodiscard]] bool getExitCode(int32_t& exitCode, ErrorChain& err);

    // The installer's end of a pipe redirection; null when the stream is not
    // redirected through a pipe. Owned by the Process. Write to the first,
    // read from the others; output pipes are non-blocking.
    PipeStream* getStdinStream() const;
    PipeStream* getStdoutStream() const;
    PipeStream* getStderrStream() const;

    // Feeds `input` to the child's standard-input pipe while reading its
    // standard-output and standard-error pipes into `output` and `errors`
    // (either may be null: what arrives there is read and dropped), all in
    // one poll loop, so that a child which writes much before it reads its
    // input cannot block against the installer. The input pipe is closed
    // once the input is written (the child sees its end), or when the child
    // stops reading (the rest of the input is dropped). Returns when the
    // child has ended and both output pipes are drained, after what it
    // wrote before it ended; getExitCode then tells how it ended. Streams
    // not redirected through pipes are left alone (input without an input
    // pipe is ignored). Errors: a read error of an output pipe as Read
    // reports it; a write error other than a reader gone ("Write");
    // "poll(..) failed: %s" (context "communicate"); a wait that failed
    // (context "communicate", getExitCode says why).
    [[nodiscard]] bool communicate(std::string_view input, std::string* output, std::string* errors,
                                   ErrorChain& err);

    pid_t pid() const { return pid_; }
    // -1 not started, 0 running, 1 ended, 2 a wait failed.
    int32_t state() const { return state_; }

private:
    pid_t pid_ = -1;
    std::unique_ptr<ProcessPipe> stdinPipe_;
    std::unique_ptr<ProcessPipe> stdoutPipe_;
    std::unique_ptr<ProcessPipe> stderrPipe_;
    int32_t state_ = -1;
    int32_t status_ = -1;
};

}  // namespace ZUtils
