#include "installer/actions/installs_registry.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>
#include <chrono>
#include <mutex>

#include "foundation/durable_file.h"
#include "foundation/install_fs.h"
#include "foundation/paths.h"
#include "foundation/process.h"
#include "installer/core/installer_errors.h"
#include "installer/actions/linux_installer.h"
#include "installer/core/original_user.h"

namespace {

constexpr const char* kRegistryHeader =
    "# This file holds ZyndoGroup Ltd. applications' installation info.\n"
    "# DO NOT EDIT IT! or you might not be able to uninstall our apps.\n"
    "\n";

// The longest path the action-log lookup hands out.
constexpr size_t kMaxLogPathLength = 1559;

// Reads the whole registry. 0 on success, else the errno of the failing call
// (ENOENT for a missing file).
int readRegistry(const char* path, std::string& content) {
    content.clear();
    if (path == nullptr || *path == '\0') return ENOENT;
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno;
    char chunk[8192];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            const int error = errno;
            ::close(fd);
            return error;
        }
        content.append(chunk, static_cast<size_t>(n));
    }
    ::close(fd);
    return 0;
}

// One line of the registry without its LF, and whether the reader takes it.
struct RegistryLine {
    std::string_view text;
    bool usable = false;  // not over-long
};

// Calls `visit(line)` for every line in order.
template <class Visit>
void forEachLine(std::string_view content, Visit&& visit) {
    size_t start = 0;
    while (start < content.size()) {
        size_t end = content.find('\n', start);
        const bool hasLineFeed = end != std::string_view::npos;
        if (!hasLineFeed) end = content.size();
        RegistryLine line;
        line.text = content.substr(start, end - start);
        line.usable = line.text.size() + (hasLineFeed ? 1 : 0) <= static_cast<size_t>(kRegistryLineLimit);
        visit(line);
        start = hasLineFeed ? end + 1 : end;
    }
}

// Splits an application line into name and value; false for a comment or a
// line without '='.
bool splitApplicationLine(std::string_view line, std::string_view& name, std::string_view& value) {
    if (!line.empty() && line.front() == '#') return false;
    const size_t equals = line.find('=');
    if (equals == std::string_view::npos) return false;
    name = line.substr(0, equals);
    value = line.substr(equals + 1);
    return true;
}

// The marker of an uninstall-command value ("[UN]<command>"); any other
// value, whatever it begins with, is an installation directory.
constexpr std::string_view kCommandMarker = "[UN]";

bool isCommandValue(std::string_view value) { return value.starts_with(kCommandMarker); }

struct FoundApplication {
    bool found = false;
    bool hasDirectory = false;
    bool hasCommand = false;
    std::string_view directory;
    std::string_view command;
};

FoundApplication findIn(std::string_view content, std::string_view wanted) {
    FoundApplication result;
    forEachLine(content, [&](const RegistryLine& line) {
        if (!line.usable) return;
        std::string_view name, value;
        if (!splitApplicationLine(line.text, name, value) || name != wanted) return;
        result.found = true;
        if (isCommandValue(value)) {
            result.hasCommand = true;
            result.command = value.substr(kCommandMarker.size());
        } else {
            result.hasDirectory = true;
            result.directory = value;
        }
    });
    return result;
}

// The end of a double-quoted text that starts at `from`: the first '"' not
// preceded by a backslash; npos when there is none.
size_t findClosingQuote(std::string_view text, size_t from) {
    for (size_t i = from; i < text.size(); ++i) {
        if (text[i] == '"' && (i == 0 || text[i - 1] != '\\')) return i;
    }
    return std::string_view::npos;
}

bool holdsLineBreak(std::string_view text) { return text.find_first_of("\r\n") != std::string_view::npos; }

bool writeRegistry(const char* path, const std::string& content) {
    ErrorChain err;
    return writeFileDurably(path, content, 0644, err);
}

}  // namespace

RefString getInstallsRegistryPath(bool adminAccess) {
    if (adminAccess) return RefString("/var/log/zyndo_installs");
    const char* home = perUserRecordsHome();
    if (home == nullptr || *home == '\0') home = ".";
    // Joined by hand: joinPath(".", name) yields "/name", a path under the root.
    return normalizePath(std::string(home) + "/.Zyndo/zyndo_installs");
}

void listInstalledApplications(const char* registryPath, DynArray<RefString>& names) {
    names.clear();
    std::string content;
    if (readRegistry(registryPath, content) != 0) return;
    forEachLine(content, [&](const RegistryLine& line) {
        if (!line.usable) return;
        std::string_view name, value;
        if (!splitApplicationLine(line.text, name, value)) return;
        if (value.empty() || isCommandValue(value)) return;
        names.append(RefString(name));
    });
}

bool findInstalledApplication(const char* registryPath, const char* name, RefString* directory,
                              RefString* command) {
    if (name == nullptr) return false;
    std::string content;
    if (readRegistry(registryPath, content) != 0 || content.empty()) return false;
    const FoundApplication found = findIn(content, name);
    if (found.hasDirectory && directory != nullptr) *directory = RefString(found.directory);
    if (found.hasCommand && command != nullptr) *command = RefString(found.command);
    return found.found;
}

bool getInstalledApplicationLogFile(const char* registryPath, const char* name, char* buffer, int32_t size) {
    if (buffer == nullptr || size <= 0) throw GenericError("ERROR: Invalid logfile parameter");
    std::string content;
    if (readRegistry(registryPath, content) != 0) {
        throw GenericError("ERROR: Unable to open app installations collection file");
    }
    if (content.empty() || name == nullptr) return false;
    const FoundApplication found = findIn(content, name);
    if (!found.hasCommand) return false;
    const std::string_view command = found.command;

    // The uninstaller's path, and the rest of the command after it.
    std::string_view program, rest;
    if (!command.empty() && command.front() == '"') {
        const size_t close = findClosingQuote(command, 1);
        if (close == std::string_view::npos) {
            program = command.substr(1);
        } else {
            program = command.substr(1, close - 1);
            rest = command.substr(close + 1);
        }
    } else {
        const size_t blank = command.find(' ');
        program = command.substr(0, blank);
        if (blank != std::string_view::npos) rest = command.substr(blank);
    }

    const size_t option = rest.find("-log=");
    if (option == std::string_view::npos) throw GenericError("ERROR: Missing log file arguement in installsfile.");
    std::string_view raw = rest.substr(option + 5);
    if (!raw.empty() && raw.front() == '"') raw.remove_prefix(1);
    size_t end = findClosingQuote(raw, 0);
    const size_t lineFeed = raw.find('\n');
    if (lineFeed < end) end = lineFeed;
    if (end != std::string_view::npos) raw = raw.substr(0, end);
    std::string logPath;
    logPath.reserve(raw.size());
    for (size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '\\' && i + 1 < raw.size() && raw[i + 1] == '"') continue;
        logPath.push_back(raw[i]);
    }

    const size_t capacity = std::min(static_cast<size_t>(size) - 1, kMaxLogPathLength);
    if (!logPath.empty() && logPath.front() == '/') {
        if (logPath.size() > capacity) {
            throw GenericError("ERROR: The action log path of %s does not fit in %zu characters", name, capacity);
        }
        std::memcpy(buffer, logPath.data(), logPath.size());
        buffer[logPath.size()] = '\0';
        return true;
    }

    const size_t directoryMark = program.find("uninstall/");
    if (directoryMark == std::string_view::npos) {
        throw GenericError("ERROR: Old format of uninstall string - no uninstall directory");
    }
    std::string resolved(program.substr(0, directoryMark + 10));
    resolved += logPath;
    if (resolved.size() > capacity) {
        throw GenericError("ERROR: The action log path of %s does not fit in %zu characters", name, capacity);
    }
    std::memcpy(buffer, resolved.data(), resolved.size());
    buffer[resolved.size()] = '\0';
    struct stat info;
    return ::stat(buffer, &info) == 0;
}

bool writeInstalledApplication(const char* registryPath, const char* name, const char* directory,
                               const char* command, const char* comment) {
    if (registryPath == nullptr || *registryPath == '\0') return false;
    if (name == nullptr || *name == '\0' || std::strchr(name, '=') != nullptr) return false;
    const std::string_view nameText = name;
    const std::string_view directoryText = directory ? directory : "";
    const std::string_view commandText = command ? command : "";
    const std::string_view commentText = comment ? comment : "";
    if (holdsLineBreak(nameText) || holdsLineBreak(directoryText) || holdsLineBreak(commandText) ||
        holdsLineBreak(commentText)) {
        return false;
    }
    // Each line with its LF must be read back whole.
    const size_t limit = static_cast<size_t>(kRegistryLineLimit);
    if (nameText.size() + 1 + directoryText.size() + 1 > limit) return false;
    if (nameText.size() + 5 + commandText.size() + 1 > limit) return false;
    if (comment != nullptr && 1 + commentText.size() + 1 > limit) return false;

    ErrorChain err;
    if (!createParentPath(registryPath, err, 0755)) return false;

    std::string content;
    const int readError = readRegistry(registryPath, content);
    if (readError == ENOENT) {
        content = kRegistryHeader;
    } else if (readError != 0) {
        return false;
    }
    // Appended lines start on a line of their own.
    if (!content.empty() && content.back() != '\n') content += '\n';
    if (comment != nullptr) {
        content += '#';
        content += commentText;
        content += '\n';
    }
    content.append(nameText).append("=").append(directoryText).append("\n");
    content.append(nameText).append("=[UN]").append(commandText).append("\n");
    return writeRegistry(registryPath, content);
}

bool removeInstalledApplication(const char* registryPath, const char* name) {
    if (name == nullptr) return false;
    std::string content;
    if (readRegistry(registryPath, content) != 0) return false;
    std::string kept;
    kept.reserve(content.size());
    bool removed = false;
    size_t start = 0;
    while (start < content.size()) {
        size_t end = content.find('\n', start);
        end = end == std::string::npos ? content.size() : end + 1;
        std::string_view line(content.data() + start, end - start);
        std::string_view text = line;
        if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
        std::string_view lineName, value;
        if (splitApplicationLine(text, lineName, value) && lineName == name) {
            removed = true;
        } else {
            kept.append(line);
        }
        start = end;
    }
    if (!removed) return false;
    return writeRegistry(registryPath, kept);
}

namespace {

// The variable that names, to an installer started by one that holds the
// lock, the descriptor of the lock it inherited.
constexpr const char* kLockVariable = "ZYNDO_INSTALLER_LOCK_FD";

// The descriptor that kLockVariable names, when it is the lock file that
// `own` has open (same file system and inode) and holding the lock through it
// succeeds: the installer that started this one holds the lock and shares it
// (flock belongs to the open file, which the child shares). Anything else,
// a number that names another file or a lock that another process holds,
// gives -1. A caller that names a descriptor of its own for the lock file
// gains nothing: either no one holds the lock and it is taken now, or the
// installer waits as it would without it.
int handedDownLock(int own) {
    const char* text = std::getenv(kLockVariable);
    if (text == nullptr || text[0] == '\0') return -1;
    long number = 0;
    for (const char* c = text; *c != '\0'; ++c) {
        if (*c < '0' || *c > '9' || number > 1000000) return -1;
        number = number * 10 + (*c - '0');
    }
    const int descriptor = static_cast<int>(number);
    if (descriptor <= 2 || descriptor == own) return -1;
    struct stat handed {};
    struct stat mine {};
    if (::fstat(descriptor, &handed) != 0 || ::fstat(own, &mine) != 0) return -1;
    if (!S_ISREG(handed.st_mode) || handed.st_dev != mine.st_dev || handed.st_ino != mine.st_ino) return -1;
    if (::flock(descriptor, LOCK_EX | LOCK_NB) != 0) return -1;
    // Not handed on to programs this installer does not wait for.
    (void)::fcntl(descriptor, F_SETFD, FD_CLOEXEC);
    return descriptor;
}

}  // namespace

bool lockInstallations(const char* registryPath, int32_t waitMilliseconds, std::string& reason) {
    // The init worker and the operations take it in turn, never at once;
    // the guard only keeps the process-wide state whole.
    static std::mutex guard;
    std::lock_guard<std::mutex> hold(guard);
    // Held once, held for the rest of the process; refused once, refused for
    // the rest of the process: the operations after the first do not wait
    // again.
    static bool held = false;
    static std::string refused;
    if (held) return true;
    if (!refused.empty()) {
        reason = refused;
        return false;
    }
    if (registryPath == nullptr || registryPath[0] == '\0') return true;
    const std::string path = std::string(registryPath) + ".lock";
    (void)createDirectories(path.c_str());
    // Never closed: the lock lasts as long as the process. Close-on-exec:
    // only the programs the installer waits for get it (process.h).
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        // A folder this installer cannot write to holds no lock of another
        // one either (nor a registry it could change): it goes on unlocked.
        return true;
    }
    if (const int handed = handedDownLock(fd); handed >= 0) {
        ::close(fd);
        fd = handed;
    } else {
        constexpr int32_t kStep = 100;
        for (int32_t waited = 0;; waited += kStep) {
            if (::flock(fd, LOCK_EX | LOCK_NB) == 0) break;
            if (errno != EWOULDBLOCK && errno != EINTR) {
                reason = "cannot lock " + path + ": " + std::strerror(errno);
                ::close(fd);
                return false;
            }
            if (waited >= waitMilliseconds) {
                reason = "another installer is running (it holds " + path +
                         "); nothing was changed. Run this one again when it has finished.";
                refused = reason;
                ::close(fd);
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(kStep));
        }
    }
    held = true;
    ZUtils::setInheritedDescriptor(fd);
    // The variable already stands in the environment (main() puts it there
    // before any thread starts), so this only replaces its value: the
    // environment's array is not reallocated under a thread reading it.
    (void)::setenv(kLockVariable, std::to_string(fd).c_str(), 1);
    return true;
}

RefString installsRegistryOf(Installer& installer) {
    auto* platform = dynamic_cast<LinuxInstaller*>(&installer);
    return platform != nullptr ? platform->getRegistryPath() : getInstallsRegistryPath(installer.hasAdminAccess());
}

ErrorChain lockInstallationsOf(Installer& installer) {
    // How long an installer waits for another one to finish.
    constexpr int32_t kLockWaitMs = 10000;
    ErrorChain err;
    const RefString registry = installsRegistryOf(installer);
    std::string reason;
    if (!lockInstallations(registry.c_str(), kLockWaitMs, reason))
        makeError(err, "lockInstallations", -1, "%s", reason.c_str());
    return err;
}
