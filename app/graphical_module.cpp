#include "app/graphical_module.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "app/startup.h"
#include "platform/main_display.h"
#include "platform/native_alert.h"

namespace {

using ModuleInit = int (*)(int);
using ModuleAlert = void (*)(const char*, const char*);

// The outcome of the one attempt of the process.
enum class ModuleState { NotTried, Loaded, Failed };
ModuleState gState = ModuleState::NotTried;
std::string gFailure;
void* gHandle = nullptr;

// The executable as a real path, "" when /proc is not there.
std::string executablePath() {
    char buffer[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (length <= 0) return std::string();
    return std::string(buffer, static_cast<size_t>(length));
}

std::string directoryOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

bool isTrustedOwner(unsigned owner, unsigned executableOwner) { return owner == 0 || owner == executableOwner; }

bool loadGraphicalModuleOnce(std::string& reason) {
    const std::string executable = executablePath();
    struct stat executableInfo = {};
    if (executable.empty() || ::stat("/proc/self/exe", &executableInfo) != 0) {
        reason = "the installer's own path is unknown (/proc is not mounted)";
        return false;
    }
    for (const std::string& candidate : graphicalModuleCandidates(directoryOf(executable))) {
        struct stat link = {};
        if (::lstat(candidate.c_str(), &link) != 0) continue;
        // A symbolic link is followed only when it belongs to someone the
        // file it leads to would have to belong to anyway.
        if (S_ISLNK(link.st_mode) && !isTrustedOwner(link.st_uid, executableInfo.st_uid)) {
            reason = candidate + ": a symbolic link of user " + std::to_string(link.st_uid) +
                     ", not of root or of the installer's owner";
            return false;
        }
        return loadGraphicalModuleFrom(candidate, reason);
    }
    reason = std::string("no ") + kGraphicalModuleName + " beside " + executable;
    return false;
}

}  // namespace

std::vector<std::string> graphicalModuleCandidates(const std::string& executableDirectory) {
    return {executableDirectory + "/" + kGraphicalModuleName,
            executableDirectory + "/../lib/zyndo/" + kGraphicalModuleName};
}

bool isTrustedModuleFile(int fd, unsigned executableOwner, std::string& reason) {
    struct stat info = {};
    if (::fstat(fd, &info) != 0) {
        reason = std::strerror(errno);
        return false;
    }
    if (!S_ISREG(info.st_mode)) {
        reason = "not a regular file";
        return false;
    }
    if (!isTrustedOwner(info.st_uid, executableOwner)) {
        reason = "owned by user " + std::to_string(info.st_uid) + ", not by root or by the installer's owner";
        return false;
    }
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        reason = "writable by other users";
        return false;
    }
    return true;
}

bool loadGraphicalModuleFrom(const std::string& path, std::string& reason) {
    struct stat executableInfo = {};
    if (::stat("/proc/self/exe", &executableInfo) != 0) executableInfo.st_uid = 0;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        reason = path + ": " + std::strerror(errno);
        return false;
    }
    std::string why;
    const bool trusted = isTrustedModuleFile(fd, executableInfo.st_uid, why);
    ::close(fd);
    if (!trusted) {
        reason = path + ": " + why;
        return false;
    }
    // Every symbol is resolved now, so that a module of another build fails
    // here with the missing name instead of in the middle of the run.
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* error = ::dlerror();
        reason = error != nullptr ? error : path + ": cannot be loaded";
        return false;
    }
    auto init = reinterpret_cast<ModuleInit>(::dlsym(handle, kGraphicalModuleInitSymbol));
    if (init == nullptr) {
        reason = path + ": not the installer's graphical module (no " + kGraphicalModuleInitSymbol + ")";
        return false;
    }
    if (init(kGraphicalModuleInterface) != 0) {
        reason = path + ": built for another version of the installer";
        return false;
    }
    // The toolkit's libraries register types and exit handlers: the module
    // stays loaded until the process ends.
    gHandle = handle;
    return true;
}

bool loadGraphicalModule(std::string& reason) {
    if (gState == ModuleState::NotTried) {
        gState = loadGraphicalModuleOnce(gFailure) ? ModuleState::Loaded : ModuleState::Failed;
    }
    if (gState == ModuleState::Failed) reason = gFailure;
    return gState == ModuleState::Loaded;
}

void showNativeAlertThroughModule(const char* title, const char* text) {
    if (hasMainDisplay()) {
        std::string reason;
        if (loadGraphicalModule(reason)) {
            auto alert = reinterpret_cast<ModuleAlert>(::dlsym(gHandle, kGraphicalModuleAlertSymbol));
            if (alert != nullptr) {
                alert(title, text);
                return;
            }
            reason = std::string("the module has no ") + kGraphicalModuleAlertSymbol;
        }
        std::fprintf(stderr, "WARNING: The graphical user interface could not be loaded (%s).\n", reason.c_str());
    }
    std::fprintf(stderr, "%s: %s\n", title != nullptr ? title : "", text != nullptr ? text : "");
    std::fflush(stderr);
}

void useGraphicalModule() {
    setGraphicalUILoader(loadGraphicalModule);
    setNativeAlertHandler(showNativeAlertThroughModule);
}
