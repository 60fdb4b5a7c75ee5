// Child processes and program launch: how the installer starts every
// program, document and URL.
//
// LinuxInstaller::runProgram is the one entry point. It turns run flags into
// a child started through ZUtils::Process: documents and URLs go to the UI or
// to the system's opener, the child is started inline (createProcess) or on a
// worker thread while the caller keeps its UI alive (asynchronousRunProgram),
// standard input is fed from text, standard output and error are collected
// into strings, a non-zero exit code becomes an error, and the child's
// identity is prepared before its program is loaded (processChildCallback):
// root where an action asks for it, otherwise the user who started the
// installer. Run actions and their extended parameters are the callers; the
// run flags and RunProgramOptions are the interface between them.
//
// Programs always receive argument vectors, never a shell line.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "foundation/errors.h"
#include "foundation/process.h"
#include "foundation/refstring.h"
#include "foundation/stream.h"
#include "foundation/threads.h"
#include "installer/core/original_user.h"

class InstallerUI;
class LinuxInstaller;

// Run flags.
constexpr uint32_t RUN_DOCUMENT = 0x1;          // the program text is a document or URL to open
constexpr uint32_t RUN_WAIT = 0x2;              // wait for the child: input, capture and exit code
constexpr uint32_t RUN_AS_ROOT = 0x4;           // keep root in the child (with administrator access)
constexpr uint32_t RUN_ASYNCHRONOUS = 0x8;      // start and wait on a worker, the caller's UI kept alive
constexpr uint32_t RUN_PROGRESS = 0x10;         // drive the UI's progress 0..100 while waiting asynchronously
constexpr uint32_t RUN_NO_STDERR = 0x20;        // the child closes its standard error first
constexpr uint32_t RUN_CAPTURE_OUTPUT = 0x40;   // standard output goes to a variable (informational)
constexpr uint32_t RUN_QUOTE_ARGUMENTS = 0x80;  // the process service's quoting option (no effect here)
constexpr uint32_t RUN_HIDE_CONSOLE = 0x100;    // the process service's console option (no effect here)

// One signature requirement of an extended run action (not used to start
// the child on this platform).
struct SignatureEntry {
    RefString text;
    std::vector<uint8_t> thumbprint;
};

// The options of one start: the process service's record (environment,
// redirections, child callback) and what the installer adds around it.
// Redirection kinds: -1 inherited, 0 void, 1 file (path), 2 pipe.
struct RunProgramOptions : ZUtils::ProcessOptions {
    RefString* stdoutString = nullptr;  // receives the captured standard output (null: not stored)
    RefString* stderrString = nullptr;  // receives the captured standard error (null: not stored)
    RefString* stdinText = nullptr;     // written to the child's standard-input pipe (null: none)
    uint32_t systemErrorMode = 0;       // recorded only; no meaning on this platform
    bool hasSystemErrorMode = false;
    std::vector<SignatureEntry> signatureEntries;
    std::unique_ptr<PStream> attachedStream;  // owned; nothing reads it
};

// What the child callback needs, resolved in the installer before the fork
// (the child may only make async-signal-safe calls).
struct ChildCallbackData {
    LinuxInstaller* installer = nullptr;
    uint32_t runFlags = 0;
    bool adminAccess = false;
    OriginalUserPlan identity;     // taken on unless RUN_AS_ROOT
    int failureDescriptor = -1;    // the child writes its failure mask here (int32), or -1
};

// The child callback that runProgram installs (a ZUtils::PreExecFunction):
// with administrator access keeps root (RUN_AS_ROOT: user id 0, then group
// id 0) or takes on the starting user's identity; with RUN_NO_STDERR closes
// standard error. Failures: 2 "Expected valid parameters" (no data or no
// installer), 1 "Failed restoring user environment" (the identity could not
// be taken on; the mask goes to `failureDescriptor` for the installer to
// log). Context "processChildCallback".
bool processChildCallback(void* userData, ZUtils::PreExecFailure& failure);

// Starts the child on the calling thread (context "createProcess"):
// "Empty command line!" (-1) for an empty program; the process service's
// error when it cannot start. Without RUN_WAIT it answers at once (the child
// is reaped in the background when it ends). With RUN_WAIT it writes the
// options' stdin text to the input pipe while reading both output pipes
// until the child has ended and they are drained (nothing is lost, and a
// child that writes before it reads cannot block), stores non-empty output
// into the options' strings (an empty capture leaves them untouched), and
// fails with "Created process exited with error code: %d" (code = the exit
// code) for a non-zero exit.
void createProcess(ErrorChain& err, const char* program, const RefString* arguments, int32_t count,
                   const char* workDirectory, uint32_t runFlags, RunProgramOptions* options);

// createProcess on a worker of the installer's thread manager while the
// calling thread pumps the UI every `intervalMs` (0: polls without sleeping):
// with a UI and RUN_PROGRESS it sends the progress 0, 1, 2, ... up to 100.
// Context "asynchronousRunProgram": "Failed starting thread for asynchronous
// process creation" (-1) when no worker can be had; else createProcess's
// result.
void asynchronousRunProgram(ErrorChain& err, InstallerUI* ui, int32_t intervalMs, const char* program,
                            const RefString* arguments, int32_t count, const char* workDirectory,
                            uint32_t runFlags, RunProgramOptions* options);

// What an asynchronous start hands to its worker; both strings are released
// when the job ends, the arguments and options are the caller's.
struct RunProgramJob {
    RefString program;
    const RefString* arguments = nullptr;
    int32_t count = 0;
    RefString workDirectory;
    uint32_t runFlags = 0;
    RunProgramOptions* options = nullptr;
};

namespace AsynchronousRunProgram {

// The worker side of asynchronousRunProgram. The done flag and the result
// are written by the worker and read by the waiting thread under `mutex_`;
// the worker touches nothing of the object after it released the mutex
// with the flag set, so the waiter may then delete it.
class RunProgramThread : public ZUtils::ThreadProcedure {
public:
    RunProgramThread() = default;
    ~RunProgramThread() override;
    // Runs createProcess for the RunProgramJob at `userData`.
    void run(void* userData) override;
    const char* getName() const override { return "InstallerRunProgramThread"; }

    bool isDone();
    // A new reference to the result chain.
    ErrorChain takeResult();

private:
    std::recursive_mutex mutex_;
    bool done_ = false;
    ErrorChain result_;
};

}  // namespace AsynchronousRunProgram

// The program path that a PATH search would execute for `name`: `name`
// itself when it holds a '/', else the first executable regular file
// "<dir>/<name>" along PATH (an empty entry is the working directory),
// made to start with '/' or '.'; "" when none is found.
std::string findProgramOnPath(const char* name);

// Whether runProgram may hand `text` to the document opener: a local
// document (no URL scheme), or a URL whose scheme is http, https, mailto or
// file (case-insensitive); never a text that starts with '-', which the
// opener would read as an option.
bool isOpenableDocument(const char* text);
