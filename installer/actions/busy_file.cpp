// removeBusyFile (installing_run.h): removing a file that a running program
// may hold.
//
// Only the processes whose executable is that very file are asked to end:
// the file's device and inode are compared with those of /proc/<pid>/exe,
// which still names the image when the file was renamed or removed. A
// process of the same base name elsewhere on the system is left alone.
#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "installer/core/installer_ui.h"
#include "installer/actions/installing_run.h"
#include "installer/core/installer.h"

namespace {

// The processes (other than this one) whose executable is the file `info`.
std::vector<pid_t> processesRunning(const struct stat& info) {
    std::vector<pid_t> found;
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) return found;
    const pid_t self = ::getpid();
    while (const dirent* entry = ::readdir(proc)) {
        char* end = nullptr;
        const long id = std::strtol(entry->d_name, &end, 10);
        if (end == entry->d_name || *end != '\0' || id <= 0 || id == self) continue;
        const std::string exe = std::string("/proc/") + entry->d_name + "/exe";
        struct stat image {};
        if (::stat(exe.c_str(), &image) != 0) continue;
        if (image.st_dev == info.st_dev && image.st_ino == info.st_ino) found.push_back(static_cast<pid_t>(id));
    }
    ::closedir(proc);
    return found;
}

}  // namespace

bool removeBusyFile(Installer& installer, InstallerUI* ui, const char* path, int32_t timeoutMs) {
    if (path == nullptr || path[0] == '\0') return false;
    struct stat info {};
    // A link is removed itself; what it points to is no concern here.
    if (::lstat(path, &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & S_IXUSR) != 0) {
        std::vector<pid_t> running = processesRunning(info);
        bool signalled = false;
        for (pid_t id : running) {
            if (::kill(id, SIGTERM) == 0) {
                signalled = true;
            } else {
                installer.logLine("WARNING: Failed to send kill signal to %d (%s)", static_cast<int>(id), path);
            }
        }
        if (signalled) {
            int32_t step = timeoutMs / 20;
            if (step > 50) step = 50;
            if (step < 1) step = 1;
            for (int32_t waited = 0; waited <= timeoutMs && !processesRunning(info).empty(); waited += step) {
                ::usleep(static_cast<useconds_t>(step) * 1000);
                if (ui != nullptr) ui->processEvents();
            }
        }
    }
    return ::remove(path) == 0;
}
