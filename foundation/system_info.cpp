/*
 * Answers questions about the running process and its machine from environment variables, the
 * account database, the output of child commands and the platform layer behind systemServices().
 * The executable path and the line limit for ps are kept in static state after the first request:
 * the path is filled under a once_flag, the limit under a mutex. The process search first settles
 * that limit, then reads the ps listing line by line and asks the platform layer for the
 * executable of likely candidates only. Text for caller buffers is bounded by the given size, and
 * a path that does not fit counts as a failure rather than a shorter answer.
 */
#include "foundation/system_info.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/system.h"

namespace {

// Paths longer than this are not served: the original interface hands them
// over in buffers of this size, and a cut path names another file.
constexpr size_t kPathBufferSize = 4096;

// Copies `text` into `buffer` cut to size-1 characters; answers whether all
// of it fitted. Nothing is written for size <= 0.
bool copyOut(const std::string& text, char* buffer, int32_t size) {
    // The size is checked before size - 1 becomes a size_t, since a negative value would turn into
    // a huge count. With size 5, "/usr/bin" leaves "/usr" plus the NUL and answers false.
    if (!buffer || size <= 0) return false;
    size_t count = std::min(text.size(), static_cast<size_t>(size - 1));
    std::memcpy(buffer, text.data(), count);
    buffer[count] = '\0';
    return count == text.size();
}

// Unlike std::isspace, this list does not depend on the locale and is defined for negative char
// values, as bytes of UTF-8 text can be.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// The result is a view into the caller's text, so it is valid only as long as that text; a text of
// blanks alone gives an empty view.
std::string_view trimmed(std::string_view text) {
    while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
    return text;
}

// A decimal number made of digits only, within 1..limit; 0 otherwise.
int64_t parsePositiveDecimal(std::string_view text, int64_t limit) {
    // Eighteen digits give at most 10^18 - 1, which fits int64_t, so the loop below needs no
    // overflow check. Leading zeros count towards the eighteen.
    if (text.empty() || text.size() > 18) return 0;
    int64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return 0;
        value = value * 10 + (c - '0');
    }
    return value <= limit ? value : 0;
}

// known stays false when the single lookup gave no usable path; the failure is then as permanent
// as a success, because once never runs again.
struct ExecutablePathCache {
    std::once_flag once;
    bool known = false;
    std::string path;
};

ExecutablePathCache& executableCache() {
    static ExecutablePathCache cache;
    return cache;
}

// The home directory of the current account; "" when there is none.
std::string accountHome() {
    // sysconf answers -1 when the system names no size, hence the fixed 16384.
    long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::string buffer(suggested > 0 ? static_cast<size_t>(suggested) : 16384, '\0');
    passwd entry{};
    passwd* result = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &result) != 0 || !result || !entry.pw_dir) {
        return {};
    }
    // pw_dir points into the local buffer, so the text is copied into the returned string before
    // the buffer goes away.
    return entry.pw_dir;
}

}  // namespace

// ---------------------------------------------------------------------------
// Executable, module and directories

bool getExecutablePath(char* buffer, int32_t size, pid_t pid) {
    // Paths of other processes are asked for anew on each call, because a pid can be reused by a
    // different program.
    if (pid != 0) {
        std::string path = systemServices().executablePath(pid);
        if (path.empty() || path.size() >= kPathBufferSize) return false;
        if (size <= 0) return true;
        return copyOut(path, buffer, size);
    }

    ExecutablePathCache& cache = executableCache();
    std::call_once(cache.once, [&cache] {
        std::string path = systemServices().executablePath(0);
        if (!path.empty() && path.size() < kPathBufferSize) {
            cache.path = std::move(path);
            cache.known = true;
        }
    });
    // call_once makes the finished cache visible to every thread that passes it, so path and known
    // are read here without a lock.
    if (!cache.known) return false;
    if (size <= 0) return true;
    // A cut path would open another file: answer false when it did not fit.
    return copyOut(cache.path, buffer, size);
}

void getExecutableDirectory(char* buffer, int32_t size) {
    char path[kPathBufferSize];
    if (!getExecutablePath(path, sizeof path, 0)) return;
    std::string directory(path);
    size_t separator = directory.find_last_of("/\\");
    // The separator itself stays. A path without one names no directory, so erasing from 0 leaves
    // an empty text, which is still copied out.
    directory.erase(separator == std::string::npos ? 0 : separator + 1);
    // A directory that does not fit leaves the buffer untouched instead of cut: "/opt/app/" has 9
    // characters and needs a size of at least 10.
    if (!buffer || size <= 0 || directory.size() >= static_cast<size_t>(size)) return;
    copyOut(directory, buffer, size);
}

int32_t getModulePath(RefString& out, const void* address) {
    Dl_info info{};
    const void* lookup = address ? address : reinterpret_cast<const void*>(&getModulePath);
    // dladdr reports failure with 0, the reverse of most system calls.
    if (::dladdr(lookup, &info) == 0) return -2;
    if (info.dli_fname && info.dli_fname[0]) {
        out = info.dli_fname;
    } else {
        out.release();
    }
    return 0;
}

void getTempDirectory(char* buffer, int32_t size) {
    if (!buffer || size <= 0) return;
    const char* chosen = nullptr;
    for (const char* name : {"TMPDIR", "TEMP", "TMP"}) {
        chosen = std::getenv(name);
        if (chosen) break;  // set, even to "", decides
    }
    std::string directory = chosen && *chosen ? chosen : "/tmp";
    // A cut directory would be another directory; /tmp is the fallback.
    if (!copyOut(directory, buffer, size)) copyOut("/tmp", buffer, size);
    stripTrailingSeparator(buffer, size);
}

void getWorkDirectory(RefString& out) {
    // Being static, this keeps the first answer for the life of the process, while HOME below is
    // read again on every call.
    static EnvStringVariable workDirectory("ZYNDO_WORK_DIR");
    RefString configured;
    workDirectory.get(configured);
    if (!configured.empty()) {
        out = configured;
        return;
    }
    std::string home;
    const char* variable = std::getenv("HOME");
    if (variable && *variable) {
        home = variable;
    } else {
        home = accountHome();
    }
    if (home.empty()) {
        out.release();
        return;
    }
    out = joinPath(home, ".Zyndo");
}

// ---------------------------------------------------------------------------
// User

bool getSystemUserName(int32_t kind, RefString& name, ErrorChain& err) {
    static const char* const context = "getSystemUserName";
    passwd entry{};
    passwd* result = nullptr;
    std::string buffer(1024, '\0');
    int status = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &result);
    // ERANGE means the entry's texts did not fit in 1024 bytes. The lookup is repeated once with
    // the size the system suggests; a second ERANGE is reported as an error below.
    if (status == ERANGE) {
        long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
        buffer.assign(suggested > 0 ? static_cast<size_t>(suggested) : 32768, '\0');
        status = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &result);
    }
    // getpwuid_r returns the error number itself instead of setting errno. An account without an
    // entry can also come back as status 0 with a null result, which is why that is tested
    // separately.
    if (status != 0) {
        makeError(err, context, status, "Failed getting user details: %s", errnoToString(status).c_str());
        return false;
    }
    if (!result) {
        makeError(err, context, -1, "Could not find user details");
        return false;
    }
    const char* text = kind == 1 ? entry.pw_gecos : entry.pw_name;
    name = RefString(text ? text : "");
    return true;
}

// ---------------------------------------------------------------------------
// Environment

void EnvIntVariable::load() {
    if (loaded) return;
    loaded = true;
    const char* text = std::getenv(name);
    // present tells only that there is some text. For "abc" it is true while value remains the
    // default.
    present = text && *text;
    value = defaultValue;
    if (!present) return;
    // "%i": decimal, 0x hexadecimal or 0 octal, with an optional sign; text
    // after the number is ignored. A number outside int32 is not a number.
    char* end = nullptr;
    // strtoll sets errno on overflow but never clears it, so an old ERANGE would otherwise reject
    // a good number. Base 0 reads "0x10" as 16, "010" as 8 and "12abc" as 12.
    errno = 0;
    long long parsed = std::strtoll(text, &end, 0);
    if (end == text || errno == ERANGE || parsed < INT32_MIN || parsed > INT32_MAX) return;
    value = static_cast<int32_t>(parsed);
}

void EnvStringVariable::get(RefString& out) {
    // The lock covers the copy to out as well as the first load, so no caller can see value_ half
    // assigned.
    std::lock_guard<std::mutex> lock(mutex_);
    if (!loaded_) {
        loaded_ = true;
        const char* text = std::getenv(name_);
        if (text && *text) {
            value_ = RefString(text);
        } else {
            value_ = defaultValue_;
        }
    }
    out = value_;
}

int32_t setEnvVariable(const char* name, const char* value) {
    if (!name || !*name) return -1;
    // Variables already cached by EnvIntVariable or EnvStringVariable keep their old value, so a
    // change meant for them must come before their first read.
    if (value) return ::setenv(name, value, 1);
    ::unsetenv(name);
    return 0;
}

// ---------------------------------------------------------------------------
// Processes, CPU, terminal

namespace {

// The longest ps line read whole; longer lines are cut and their rest is
// dropped (never read as a line of its own).
std::mutex lineSizeMutex;
// Guarded by lineSizeMutex; 0 means not determined yet. It is set only to positive values, so a
// failed popen leaves it 0 and the next call tries again.
int64_t processLineSize = 0;

constexpr int64_t kDefaultLineSize = 0x100000;

// Reads ARG_MAX once; answers false when getconf cannot be started.
bool loadLineSize() {
    std::lock_guard<std::mutex> lock(lineSizeMutex);
    if (processLineSize > 0) return true;
    FILE* pipe = ::popen("getconf ARG_MAX 2> /dev/null", "re");
    if (!pipe) return false;
    char line[32] = {};
    bool gotLine = std::fgets(line, sizeof line, pipe) != nullptr;
    ::pclose(pipe);
    // An answer such as "undefined", or a number above INT32_MAX, parses to 0 and leads to the
    // default.
    int64_t size = gotLine ? parsePositiveDecimal(trimmed(line), INT32_MAX) : 0;
    // No answer, no number or a silly one: a generous default, so that the
    // listing never quietly reads nothing.
    processLineSize = size > 0 ? size : kDefaultLineSize;
    return true;
}

// One line of the pipe, at most `limit` - 1 characters kept; false at the end.
bool readLine(FILE* pipe, std::string& line, int64_t limit) {
    line.clear();
    // An int, because EOF must stay distinct from the byte 0xFF.
    int c;
    bool any = false;
    while ((c = std::fgetc(pipe)) != EOF) {
        any = true;
        if (c == '\n') break;
        // Characters past the limit are still consumed up to the newline, so the next call starts
        // at a true line start. An empty line answers true with an empty text.
        if (static_cast<int64_t>(line.size()) + 1 < limit) line += static_cast<char>(c);
    }
    return any;
}

std::string fileNameOf(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

bool uniListProcessesMatching(const char* name, std::vector<int32_t>& ids, ErrorChain& err) {
    static const char* const context = "uniListProcessesMatching";
    ids.clear();
    if (!name || !*name) {
        makeError(err, context, 1, "Empty input process name");
        return false;
    }
    if (!loadLineSize()) {
        makeError(err, context, 3, "Failed to open pipe command");
        return false;
    }
    int64_t lineSize;
    {
        std::lock_guard<std::mutex> lock(lineSizeMutex);
        lineSize = processLineSize;
    }

    FILE* pipe = ::popen("ps ax -o pid,command 2> /dev/null", "re");
    if (!pipe) {
        makeError(err, context, 3, "Failed to open pipe command");
        return false;
    }
    const std::string_view wanted(name);
    std::string line;
    (void)readLine(pipe, line, lineSize);  // the header
    while (readLine(pipe, line, lineSize)) {
        std::string_view text = trimmed(line);
        size_t blank = text.find_first_of(" \t");
        if (blank == std::string_view::npos) continue;
        int64_t pid = parsePositiveDecimal(text.substr(0, blank), INT32_MAX);
        if (pid <= 0) continue;  // not a process line
        std::string_view command = trimmed(text.substr(blank + 1));
        // This cheap test spares an executable lookup for most lines. Since wanted is not empty,
        // passing it also proves command is not empty, which command[0] below relies on.
        if (command.find(wanted) == std::string_view::npos) continue;

        bool matches = false;
        if (command[0] == '[' || command[0] == '(') {
            // A process whose arguments the system does not show.
            char closing = command[0] == '[' ? ']' : ')';
            // For "kworker", the text "[kworker]" has 9 characters, 7 + 2, with the bracket at
            // index 8. Text after the bracket is allowed, so "[kworker] <defunct>" matches too.
            matches = command.size() >= wanted.size() + 2 && command.substr(1, wanted.size()) == wanted &&
                      command[wanted.size() + 1] == closing;
        } else {
            std::string executable = systemServices().executablePath(static_cast<pid_t>(pid));
            // The whole file name decides, so "foo" matches neither "foobar" nor a process that
            // merely has "foo" among its arguments.
            matches = !executable.empty() && fileNameOf(executable) == wanted;
        }
        if (matches) ids.push_back(static_cast<int32_t>(pid));
    }
    ::pclose(pipe);
    return true;
}

int32_t getCpuCount() {
    int32_t count = systemServices().cpuCount();
    return count > 0 ? count : 0;
}

void reserveDescriptorSlots(int32_t slots) {
    rlimit limit{};
    if (slots > 0 && ::getrlimit(RLIMIT_NOFILE, &limit) == 0) {
        // Descriptors at or above the soft limit are refused, so slots is lowered to it: with a
        // limit of 1024 the highest number asked for is 1023.
        if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < static_cast<rlim_t>(slots))
            slots = static_cast<int32_t>(limit.rlim_cur);
        // A descriptor at the table's last slot grows it; it is closed again
        // at once.
        const int probe = ::open("/", O_PATH | O_CLOEXEC);
        if (probe >= 0) {
            // F_DUPFD_CLOEXEC takes the lowest free descriptor not below slots - 1, so 4096 slots
            // ask for 4095 and no descriptor already open is replaced.
            const int last = slots > 1 ? ::fcntl(probe, F_DUPFD_CLOEXEC, slots - 1) : -1;
            if (last >= 0) ::close(last);
            ::close(probe);
        }
    }
}

int32_t makeForegroundApplication() { return systemServices().makeForegroundApplication(); }

bool getTerminalSize(int32_t& columns, int32_t& rows) {
    winsize size{};
    // The call fails when standard input is not a terminal, for example when it is a pipe or a
    // file.
    if (::ioctl(0, TIOCGWINSZ, &size) != 0) return false;
    columns = size.ws_col;
    rows = size.ws_row;
    return true;
}

// ---------------------------------------------------------------------------
// C strings

int32_t snprintfChecked(char* buffer, int32_t size, const char* format, ...) {
    if (!buffer || size <= 0) return 0;
    va_list args;
    va_start(args, format);
    int length = std::vsnprintf(buffer, static_cast<size_t>(size), format, args);
    va_end(args);
    if (length < 0) {
        buffer[0] = '\0';
        return -1;
    }
    // vsnprintf answers the length the whole text would have, without the NUL. With size 8, seven
    // characters fit; eight give -1 and leave the first seven in the buffer.
    return length >= size ? -1 : length;
}

void zeroMemory(void* address, size_t length) {
    if (address && length) std::memset(address, 0, length);
}

// ---------------------------------------------------------------------------
// Task scheduler

namespace {
// Always answers false, so an operation can record the error and return in one statement.
bool notAvailable(ErrorChain& err, const char* operation) {
    makeError(err, operation, -1, "TaskScheduler is only implemented on Windows");
    return false;
}
}  // namespace

bool TaskScheduler::initialize(ErrorChain& err) { return notAvailable(err, "initialize"); }
bool TaskScheduler::registerTask(const TaskParameters&, ErrorChain& err) { return notAvailable(err, "registerTask"); }
bool TaskScheduler::runTask(const char*, const char*, ErrorChain& err) { return notAvailable(err, "runTask"); }
bool TaskScheduler::stopTask(const char*, const char*, ErrorChain& err) { return notAvailable(err, "stopTask"); }
bool TaskScheduler::deleteTask(const char*, const char*, ErrorChain& err) { return notAvailable(err, "deleteTask"); }
bool TaskScheduler::listTasks(std::vector<RefString>& names, const char*, ErrorChain& err) {
    names.clear();
    return notAvailable(err, "listTasks");
}
