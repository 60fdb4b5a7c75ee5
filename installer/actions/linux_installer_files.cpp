// LinuxInstaller: temporary files, executable permissions, help, and ending
// processes by name.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include "installer/core/installer_ui.h"
#include "foundation/paths.h"
#include "foundation/system_info.h"
#include "installer/actions/linux_installer.h"
#include "installer/actions/uninstaller_launch.h"

namespace {

// Scratch files live in one private directory per process, made on first demand and removed at
// normal exit. A mutex-guarded record keeps its path and the process that made it, so a forked
// child that needs one makes its own. Creating a temporary file builds on that directory and hands
// back only the name. The remaining operations do not use it: they set mode 0755 on an installed
// regular file, pass a help request to the user interface, and send SIGTERM to processes picked by
// name and, if asked, by the directory of their executable.
struct RunDirectory {
    std::mutex mutex;
    std::string path;
    pid_t owner = 0;
};

RunDirectory& runDirectory() {
    // Constructed before the exit handler is registered, so it is destroyed after that handler has
    // run; the handler still finds a live mutex and path.
    static RunDirectory directory;
    return directory;
}

// Only the process that made the directory removes it: a forked child that
// exits normally must not take its parent's files away.
void removeRunDirectory() {
    RunDirectory& directory = runDirectory();
    std::lock_guard<std::mutex> lock(directory.mutex);
    if (directory.path.empty() || directory.owner != ::getpid()) return;
    std::error_code ignored;
    std::filesystem::remove_all(directory.path, ignored);
    directory.path.clear();
}

// Whether `pattern` occurs in `path` as whole path components.
bool containsComponents(const std::string& path, const std::string& pattern) {
    if (pattern.empty()) return true;
    size_t position = path.find(pattern);
    while (position != std::string::npos) {
        // With "/opt/app", the path "/opt/app/bin" matches because the character at end (8) is
        // '/', while "/opt/application" has 'l' there and does not.
        const size_t end = position + pattern.size();
        const bool startsClean = position == 0 || path[position - 1] == '/' || pattern.front() == '/';
        const bool endsClean = end == path.size() || path[end] == '/' || pattern.back() == '/';
        if (startsClean && endsClean) return true;
        position = path.find(pattern, position + 1);
    }
    return false;
}

}  // namespace

bool getRunTemporaryDirectory(std::string& out, ErrorChain& err) {
    RunDirectory& directory = runDirectory();
    std::lock_guard<std::mutex> lock(directory.mutex);
    // After a fork the child inherits the path but not the pid, so it falls through and makes a
    // directory of its own.
    if (!directory.path.empty() && directory.owner == ::getpid()) {
        out = directory.path;
        return true;
    }
    const char* base = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset. "/var/tmp//" becomes "/var/tmp/zyndo-installer.XXXXXX", and
    // a bare "/" gets no second slash.
    std::string pattern = base != nullptr && *base != '\0' ? base : "/tmp";
    while (pattern.size() > 1 && pattern.back() == '/') pattern.pop_back();
    if (pattern != "/") pattern += '/';
    pattern += "zyndo-installer.XXXXXX";
    // mkdtemp fills in the X characters in place, so from here on the pattern is the real path.
    if (::mkdtemp(pattern.data()) == nullptr) {
        const int error = errno;
        makeError(err, "getRunTemporaryDirectory", error, "Could not create a temporary directory from \"%s\": %s",
                  pattern.c_str(), errnoToString(error).c_str());
        return false;
    }
    static std::once_flag registered;
    // One registration is enough even across a fork: the child inherits both the handler and the
    // spent flag.
    std::call_once(registered, [] { std::atexit(removeRunDirectory); });
    directory.path = pattern;
    directory.owner = ::getpid();
    out = directory.path;
    return true;
}

int32_t LinuxInstaller::createTempFile(char* buffer, int32_t size) {
    if (buffer != nullptr && size > 0) buffer[0] = '\0';
    std::string directory;
    ErrorChain err;
    if (!getRunTemporaryDirectory(directory, err)) {
        if (logConsole != nullptr) logConsole->Print("ERROR: %s", err.head()->message);
        return -1;
    }
    std::string name = directory + "/praxtemp_XXXXXX";
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) return -1;
    ::close(fd);
    // A cut name would name another file: refuse it instead.
    if (buffer == nullptr || size <= 0 || name.size() > static_cast<size_t>(size - 1)) {
        ::unlink(name.c_str());
        return -1;
    }
    // The size check above leaves room for the terminator: a name of 49 characters needs a size of
    // at least 50.
    std::memcpy(buffer, name.c_str(), name.size() + 1);
    return 0;
}

int32_t LinuxInstaller::showHelp(InstallerUI* ui) {
    if (ui != nullptr) ui->showHelp();
    return 0;
}

int32_t LinuxInstaller::setExecutablePermission(const char* path, const FileRecord* file) {
    if (path == nullptr || file == nullptr || file->executable == 0) return 0;
    // The installed file itself: a symbolic link at the path is not followed
    // (chmod would change whatever the link points to).
    const int fd = ::open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat info {};
    // Type check and mode change use the same descriptor, so both act on one file even if the path
    // is replaced meanwhile. The non-blocking open keeps a FIFO from hanging the installer before
    // it is refused here.
    const int result = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) ? ::fchmod(fd, 0755) : -1;
    ::close(fd);
    return result;
}

// True means at least one process accepted the signal; nothing here waits for it to end.
bool LinuxInstaller::killProcesses(const char* name, int32_t, const char* directoryPattern) {
    if (name == nullptr) return false;
    std::vector<int32_t> ids;
    ErrorChain err;
    if (!uniListProcessesMatching(name, ids, err)) return false;

    std::string pattern;
    if (directoryPattern != nullptr) {
        std::vector<char> cleaned(directoryPattern, directoryPattern + std::strlen(directoryPattern) + 1);
        cleanPath(cleaned.data());
        pattern = cleaned.data();
    }
    const pid_t self = ::getpid();
    bool delivered = false;
    for (int32_t id : ids) {
        if (id == self) continue;  // never the installer itself
        if (directoryPattern != nullptr) {
            char path[4096];
            // A process whose executable cannot be determined is left alone, since it cannot be
            // shown to lie in the wanted directory.
            if (!getExecutablePath(path, sizeof path, id)) continue;
            cleanPath(path);
            if (!containsComponents(path, pattern)) continue;
        }
        if (::kill(id, SIGTERM) == 0) {
            delivered = true;
        } else if (logConsole != nullptr) {
            logConsole->Print("WARNING: Failed to send kill signal to %d (%s)", id, name);
        }
    }
    return delivered;
}
