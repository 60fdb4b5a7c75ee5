// Process environment and system information: where the executable and the
// code module are, which directories hold temporary and work files, the
// current user, the terminal size, which processes with a given name run,
// the CPU count, cached settings from environment variables, bounded C-string
// formatting, and the task-scheduler stubs of this platform.
//
// The payload locator opens the executable, the predefined variables report
// the user and the installer's directory, the installing run looks for
// running applications, the console sizes its output, the usage-tracking
// settings find the work directory. The clocks (SystemTime, PerfTimer,
// getTickCountMs) live in foundation/paths.h, included here.
//
// Answers that come from the machine go through the platform layer
// (platform/system.h), which tests replace in-process.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <mutex>
#include <vector>

#include "foundation/errors.h"
#include "foundation/paths.h"
#include "foundation/refstring.h"

// ---------------------------------------------------------------------------
// Executable, module and directories

// The executable of process `pid` (0 = this process) into `buffer`, cut to
// size-1 characters and terminated. For this process the path is computed
// once and cached; a size <= 0 copies nothing and only answers. Answers true
// when a path is known and fitted the buffer whole: a cut path names another
// file, so it is answered false (the buffer then holds the cut text).
bool getExecutablePath(char* buffer, int32_t size, pid_t pid);

// getExecutablePath for this process, cut after its last '/' or '\\' so the
// directory keeps its trailing separator ("/A.app/Contents/MacOS/x" ->
// "/A.app/Contents/MacOS/"). The buffer is left as it was when the path is
// unknown.
void getExecutableDirectory(char* buffer, int32_t size);

// The path of the loaded image (executable or library) holding `address`, or
// holding getModulePath itself when null. -2 when the address is in no image
// (`out` unchanged); 0 otherwise, `out` the path or null when the image has
// none.
int32_t getModulePath(RefString& out, const void* address);

// The temporary directory into `buffer`: the first of TMPDIR, TEMP, TMP that
// is set decides (a set but empty one stops the search); empty or none set
// gives "/tmp". Cut to the buffer, trailing '/' removed. Nothing for size <= 0.
void getTempDirectory(char* buffer, int32_t size);

// The work directory: ZYNDO_WORK_DIR (read once per process) when not empty,
// else HOME (or the account's home when HOME is unset or empty) joined with
// ".Zyndo"; null when neither exists.
void getWorkDirectory(RefString& out);

// ---------------------------------------------------------------------------
// User

// The current account (getuid): kind 1 gives the full-name field, any other
// kind the login name. Errors (context "getSystemUserName"): -1 "Could not
// find user details" when there is no entry; errno and "Failed getting user
// details: <errnoToString>" when the lookup fails.
[[nodiscard]] bool getSystemUserName(int32_t kind, RefString& name, ErrorChain& err);

// ---------------------------------------------------------------------------
// Environment

// A cached integer setting from the environment. Declare one static instance
// per variable; load() reads it once, later calls do nothing.
struct EnvIntVariable {
    const char* name;
    int32_t value;
    int32_t defaultValue;
    bool loaded;
    bool present;

    constexpr EnvIntVariable(const char* variableName, int32_t fallback)
        : name(variableName), value(fallback), defaultValue(fallback), loaded(false), present(false) {}

    // present = set to a non-empty text; value = the number ("%i": decimal,
    // 0x hexadecimal, 0 octal), or defaultValue when unset, empty or not a
    // number.
    void load();
};

// A cached text setting from the environment. The first get() caches the
// variable's text when set and not empty, else the default; later changes of
// the environment are not seen.
class EnvStringVariable {
public:
    explicit EnvStringVariable(const char* variableName, const char* defaultValue = nullptr)
        : name_(variableName), defaultValue_(defaultValue) {}
    // A new reference to the cached value (null when there is none).
    void get(RefString& out);
    const char* name() const noexcept { return name_; }

private:
    std::mutex mutex_;  // the first get() may come from any thread
    const char* name_;
    bool loaded_ = false;
    RefString value_;
    RefString defaultValue_;
};

// setenv with overwrite (its result) when `value` is not null; unsetenv and 0
// when it is null; -1 for a null or empty name.
int32_t setEnvVariable(const char* name, const char* value);

// ---------------------------------------------------------------------------
// Processes, CPU, terminal

// The ids of the running processes whose executable's file name is `name`
// (exactly, case-sensitive), in the order ps lists them; a process that ps
// shows as "[name]" or "(name)" matches too. `ids` is emptied first.
// Errors (context "uniListProcessesMatching"): 1 "Empty input process name";
// 3 "Failed to open pipe command" when getconf or ps cannot be started.
[[nodiscard]] bool uniListProcessesMatching(const char* name, std::vector<int32_t>& ids, ErrorChain& err);

// The number of available CPUs; 0 when the system does not say.
int32_t getCpuCount();

// Turns the process into a foreground application; answers the system's
// status (0 = done).
int32_t makeForegroundApplication();

// Grows the process's table of descriptors to hold `slots` of them (at most
// the limit on open files), so that it does not grow again while a run holds
// hundreds of folders and files open. The table never shrinks; while other
// threads run, each growth waits for every processor to pass a quiescent
// point (milliseconds, more on a loaded machine), so this belongs at the
// start of the process, before any thread.
void reserveDescriptorSlots(int32_t slots);
// What the installer reserves at its start: the folders an unpack or a
// root install holds open and the files in flight, for trees of a few
// thousand folders.
constexpr int32_t kReservedDescriptorSlots = 4096;

// The window size of the terminal on standard input. The outputs are set
// only when the answer is true.
bool getTerminalSize(int32_t& columns, int32_t& rows);

// ---------------------------------------------------------------------------
// C strings

// vsnprintf into `buffer`, always terminated. Answers the length, -1 when
// vsnprintf fails or the text did not fit whole, 0 for size <= 0.
int32_t snprintfChecked(char* buffer, int32_t size, const char* format, ...) ZYNDO_PRINTF(3, 4);

// Zeroes `length` bytes at `address`.
void zeroMemory(void* address, size_t length);

// ---------------------------------------------------------------------------
// Task scheduler: not available on this platform. Every operation fails with
// code -1 "TaskScheduler is only implemented on Windows", the context being
// the operation's name.
class TaskScheduler {
public:
    struct TaskParameters {
        RefString name;
        RefString folder;
        RefString command;
        RefString arguments;
    };

    [[nodiscard]] bool initialize(ErrorChain& err);
    [[nodiscard]] bool registerTask(const TaskParameters& task, ErrorChain& err);
    [[nodiscard]] bool runTask(const char* name, const char* folder, ErrorChain& err);
    [[nodiscard]] bool stopTask(const char* name, const char* folder, ErrorChain& err);
    [[nodiscard]] bool deleteTask(const char* name, const char* folder, ErrorChain& err);
    // Empties `names` first.
    [[nodiscard]] bool listTasks(std::vector<RefString>& names, const char* folder, ErrorChain& err);
};
